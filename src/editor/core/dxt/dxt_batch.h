#pragma once
// Runs one piece of work per texture on several threads. The work of texture i runs on a working
// copy with its own message recorder; the calling thread takes the results back in list order,
// shows each texture's messages, lets the windows breathe and moves the progress bar, so the
// outcome is the same as doing the textures one after another. When the work of a texture raises,
// the textures before it keep their results, that texture keeps what the work left, the ones
// after it are untouched, and the error goes on to the caller.
#include <filesystem>
#include <functional>
#include <vector>

#include "editor/core/dictionary/texture.h"
#include "editor/core/window/ui_port.h"

namespace txdv::editor {

// The work on one texture, the index-th of the list. folder is a folder of the private temporary folder that no other
// work running at the same time uses.
using TextureWork = std::function<void(std::size_t index, Ttxdimagepack& texture, UiPort& ui, const std::filesystem::path& folder)>;

// threads 0 means one per core. With one thread the work runs on the textures themselves, on the
// calling thread. After each texture: ui.ProcessEvents(), then ui.ProgressPosition(n) with n the
// number of textures done so far.
void RunTextureWork(const std::vector<Ttxdimagepack*>& textures, const TextureWork& work, UiPort& ui,
                    unsigned threads);

// The cores this process may run on (at least 1).
unsigned UsableCores();

// How many threads RunTextureWork uses for a request and a number of textures.
unsigned TextureWorkThreads(unsigned requested, std::size_t textures);

} // namespace txdv::editor
