#pragma once
// The main window's preview of the selected texture: the rendered picture, its size (automatic or
// zoomed), the mipmap-level slider and its label, as the window shows them.
#include <cstdint>
#include <string>

#include "editor/core/dictionary/bitmap.h"
#include "editor/core/window/editor_state.h"
#include "editor/core/window/ui_port.h"

namespace txdv::editor {

struct PreviewState {
    // txdview: sized to its picture while AutoSize is set; zooming turns that off and stretches.
    Bitmap Picture;
    bool AutoSize = true;
    bool Stretch = false;
    std::int32_t Width = 128;
    std::int32_t Height = 128;
    // mipmapbar: position p shows level p - 1.
    static constexpr int SliderMinimum = 1;
    int SliderPosition = 1;
    int SliderMaximum = 1;
    bool SliderEnabled = false;
    // lbl_mipmaplvl
    std::string Label = "No mipmaps";
};

// The preview refresh after a selection, a view or slider change, a load or an edit: automatic
// size again; with a selected texture the slider is kept within its level count (a count of 0 or
// 1 is one level: slider disabled, label "No mipmaps"; otherwise "%d / %d", position and count)
// and the texture is rendered in state.ViewMode at the slider's level. Without a valid selection
// the preview shows nothing: no picture, the slider off at 1, "No mipmaps".
void TxdListClick(const EditorState& state, PreviewState& preview, int selected, UiPort& ui);

// Zoom in doubles the preview while its width is below 7 times the picture's; zoom out halves it
// unless it is already half the picture's width (never below 1 pixel). Both stretch the picture.
void btn_zoominClick(PreviewState& preview);
void btn_zoomoutClick(PreviewState& preview);

// The three view buttons: ViewMode, then the refresh.
void SetViewMode(EditorState& state, PreviewState& preview, int view, int selected, UiPort& ui);

} // namespace txdv::editor
