/*
 * Keeps PreviewState in step with the selected texture and the zoom buttons. TxdListClick is the
 * one refresh: it turns automatic size back on, fits the slider to the texture's mipmap count,
 * renders into Picture, then copies the picture's size into Width and Height. Zooming changes only
 * those two and turns stretching on. SetViewMode stores the view and runs the same refresh.
 */
#include "editor/core/window/preview.h"

#include <algorithm>

#include "editor/core/editing/texture_render.h"

namespace txdv::editor {

namespace {

void FitToPicture(PreviewState& preview) {
    // After each refresh the preview is 1:1, so zooming always starts from the picture's own size.
    preview.Width = preview.Picture.Width();
    preview.Height = preview.Picture.Height();
}

} // namespace

void TxdListClick(const EditorState& state, PreviewState& preview, int selected, UiPort& ui) {
    preview.AutoSize = true;
    preview.Stretch = false;
    const Ttxdimagepack* texture =
        selected >= 0 && selected < state.ImageCount ? state.Images[selected].get() : nullptr;
    if (texture == nullptr) {
        // Nothing selected (an empty list among them): nothing of an earlier texture stays on show.
        preview.Picture.Clear();
        preview.SliderPosition = PreviewState::SliderMinimum;
        preview.SliderMaximum = PreviewState::SliderMinimum;
        preview.SliderEnabled = false;
        preview.Label = "No mipmaps";
        FitToPicture(preview);
        return;
    }
    // A count of 0 means level 0 only, like 1; the slider can never go below its minimum of 1.
    const int count = std::max<int>(texture->MipmapCount, 1);
    // The position is kept where it fits: position 5 on a 3-level texture becomes 3.
    preview.SliderPosition = std::clamp(preview.SliderPosition, PreviewState::SliderMinimum, count);
    preview.SliderMaximum = count;
    preview.SliderEnabled = count > 1;
    // Example: MipmapCount 4 at position 2 gives "2 / 4".
    preview.Label = preview.SliderEnabled
                        ? std::to_string(preview.SliderPosition) + " / " + std::to_string(texture->MipmapCount)
                        : "No mipmaps";
    RenderTexture(*texture, preview.Picture, state.ViewMode, false, preview.SliderPosition, ui);
    FitToPicture(preview);
}

void btn_zoominClick(PreviewState& preview) {
    preview.AutoSize = false;
    preview.Stretch = true;
    // The product is taken in 64 bits so 7 times a large width cannot overflow. Example: a picture
    // 64 wide grows 64, 128, 256, 512 and stops, since 512 is not below 448.
    if (std::int64_t{preview.Width} < 7 * std::int64_t{preview.Picture.Width()}) {
        preview.Width *= 2;
        preview.Height *= 2;
    }
}

void btn_zoomoutClick(PreviewState& preview) {
    preview.AutoSize = false;
    preview.Stretch = true;
    // Example: a 64-wide picture shown at 64 halves to 32, then stops, because 32 equals 64 / 2.
    if (preview.Width == preview.Picture.Width() / 2 || preview.Width <= 1 || preview.Height <= 1) return;
    preview.Width /= 2;
    preview.Height /= 2;
}

void SetViewMode(EditorState& state, PreviewState& preview, int view, int selected, UiPort& ui) {
    state.ViewMode = view;
    TxdListClick(state, preview, selected, ui);
}

} // namespace txdv::editor
