#pragma once
// The state of the open dictionary, as the main window keeps it, and the small routines around it.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "editor/core/dictionary/texture.h"

namespace txdv::editor {

inline constexpr int MaxImages = 2048;

// Version stamps of the four games.
inline constexpr std::uint32_t RwVersionGTA3 = 0x0800FFFF;
inline constexpr std::uint32_t RwVersionGTAVC = 0x1003FFFF;
inline constexpr std::uint32_t RwVersionSA = 0x1803FFFF;
inline constexpr std::uint32_t RwVersionVCXbox = 0x1400FFFF;

// Items of the version box.
inline constexpr int GameIdGTA3 = 0;
inline constexpr int GameIdGTAVC = 1;
inline constexpr int GameIdSA = 2;
inline constexpr int GameIdVCXbox = 3;
inline constexpr int GameIdGTA3Android = 4;
// The texts of the version box, by item.
extern const std::array<const char*, 5> GameIdNames;

// The textures of the open dictionary, in file order. Slots 0..2047; indexing outside raises
// txdv::RangeError. A slot at or beyond ImageCount is empty (nullptr).
class ImageArray {
public:
    ImageArray() : slots_(MaxImages) {}
    std::unique_ptr<Ttxdimagepack>& operator[](int index) {
        CheckIndex(index, MaxImages);
        return slots_[static_cast<std::size_t>(index)];
    }
    const std::unique_ptr<Ttxdimagepack>& operator[](int index) const {
        CheckIndex(index, MaxImages);
        return slots_[static_cast<std::size_t>(index)];
    }
    // Frees every texture, from the last to the first.
    void FreeAll();

private:
    std::vector<std::unique_ptr<Ttxdimagepack>> slots_;
};

// The file dialogs that start where they were last used: those of the dictionary, of the IMG
// panel ("Abrir IMG", "Exportar", "Añadir", "Reemplazar") and of the models.
enum class FileDialog { OpenTxd, SaveTxdAs, Export, ExportAll, Import, ImgOpen, ImgExport, ImgAdd, ImgReplace, DffCheck, UVFlip };
inline constexpr std::size_t FileDialogCount = 11;

// The last file chosen in one file dialog, and the dictionary that was open then.
struct DialogChoice {
    std::filesystem::path Chosen;
    std::filesystem::path Dictionary;
};

struct EditorState {
    ImageArray Images;
    std::int32_t ImageCount = 0;
    // Full name of the open dictionary (<temp folder>temp.txd when taken out of an IMG archive).
    std::filesystem::path CurrentFile;
    std::uint8_t FileChanged = 0;
    // Set while textures are read, written or rebuilt; the texture list draws nothing meanwhile.
    std::uint8_t Busy = 0;
    // 0 image, 1 alpha as grey, 2 mixed.
    std::int32_t ViewMode = 0;
    // Set when the user declines to go on in the debug dump; ends the reading loop of that open.
    std::uint8_t StopLoading = 0;
    // While 1 the texture reader shows every header field before decoding.
    std::uint8_t DebugInfo = 0;
    // Version stamp used for writing.
    std::uint32_t RwVersion = RwVersionSA;
    // The open dictionary was taken out of the loaded IMG archive, at directory index ImgIndex.
    std::uint8_t FromImg = 0;
    std::int32_t ImgIndex = 0;
    // Set by opening a dictionary, cleared by opening an IMG archive; a dictionary from an
    // archive is written back only while set.
    std::uint8_t SameImgLoaded = 0;

    // What the windows show of this state.
    std::string Caption = "TXD vostrane";
    // The editing controls are enabled (after a dictionary is loaded or created).
    bool EditingEnabled = false;
    // Selected item of the version box, -1 for none.
    int GameIdIndex = -1;
    // Selected entry of the IMG archive list (the IMG panel keeps it up to date), -1 for none.
    std::int32_t ImgListIndex = -1;
    // Puts a file back into the loaded IMG archive at a directory index (set by the IMG panel).
    std::function<void(std::int32_t index, const std::filesystem::path& file)> ImgReplaceFile;
    // The folder of the loaded IMG archive (set when the IMG panel opens one), where the panel's
    // dialogs start, and the file dialogs for a dictionary taken out of it.
    std::filesystem::path ImgArchiveFolder;
    // Where each file dialog was last used; no part of the dictionary, so commands that only
    // read the dictionary still remember their dialog's choice.
    mutable std::array<DialogChoice, FileDialogCount> DialogChoices;
};

// Keeps Busy set for as long as textures are being read, written or rearranged, however that ends.
class BusyScope {
public:
    explicit BusyScope(EditorState& state) : state_(state) { state_.Busy = 1; }
    ~BusyScope() { state_.Busy = 0; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    EditorState& state_;
};

// Marks the dictionary changed.
void filehaschanged(EditorState& state);
// After a dictionary was loaded or created: editing on, caption "TXD Vostrane: <file name>".
void enableediting(EditorState& state);
// Sets the window caption from CurrentFile.
void SetCaptionFromFile(EditorState& state);
// A choice in the version box: the version stamp of items 0..3 (item 4 keeps it); marks the
// dictionary changed. Raises txdv::RangeError for an item outside 0..4.
void gameidChange(EditorState& state, int item);
// The version box item that shows a stamp read from a file. The four games' own stamps show their
// items; any other stamp goes by its library version (RwLibraryVersion): before 3.4 GTA3, 3.4
// GTAVC, and the rest (3.5 and later, or no 3.x version at all) item 2.
int GameIdForVersion(std::uint32_t version);

// "Renderware %d.%d.%d - binary: %d library: %d" for a version stamp. Raises txdv::RangeError
// for a stamp of 0x80000000 or more.
std::string VersionMessage(std::uint32_t version);

} // namespace txdv::editor
