/*
 * Works out what one texture line of the main list draws, and keeps stretched thumbnails for those
 * lines. LayoutTxdListItem turns a texture and its rectangle into the fill, the text lines and the
 * thumbnail rectangles. ThumbnailCache keys its entries by the texture's address and renders anew
 * only when the picture, alpha flag, view or size differs from what was last rendered for that
 * address. Forget and Clear drop entries.
 */
#include "editor/core/window/txd_list_item.h"

#include "editor/core/editing/texture_render.h"

namespace txdv::editor {

// Indexed by the picture's format value; a value past "Custom" gets no name.
const std::array<const char*, 9> PixelFormatNames = {"device", "1Bit", "4Bit",  "8pp",   "15Bit",
                                                     "16Bit",  "24Bit", "32Bit", "Custom"};

namespace {

std::string Size(const Bitmap& picture) {
    return std::to_string(picture.Width()) + "*" + std::to_string(picture.Height());
}

} // namespace

TxdListItemDrawing LayoutTxdListItem(const Ttxdimagepack& texture, ListRect item, bool selected, bool focused,
                                     bool largePreview, int textHeight) {
    TxdListItemDrawing d;
    d.Fill = item;
    d.Background = selected ? ListColour::Highlight : ListColour::ButtonFace;
    d.Sunken = selected;
    d.FocusRect = focused;
    const ListColour text = selected ? ListColour::HighlightText : ListColour::ButtonText;
    // The left edge moves in 2 pixels further than the other sides.
    const ListRect r{item.Left + 3 + 2, item.Top + 3, item.Right - 3, item.Bottom - 3};
    d.Inner = r;

    // A compressed texture shows "Compressed DXT<n>" instead of a format name; DxtKind 1 gives
    // "Compressed DXT1".
    const std::string kind = texture.DxtKind != DxtNone ? "Compressed DXT" + std::to_string(texture.DxtKind) : "";
    const auto formatIndex = static_cast<std::size_t>(texture.Picture.Format());
    const std::string format =
        texture.DxtKind == DxtNone && formatIndex < PixelFormatNames.size() ? std::string(PixelFormatNames[formatIndex]) + " "
                                                                            : "";

    d.Lines.push_back({"Name: \"" + texture.Name + "\"", r.Left, r.Top, text, false});
    // Only HasAlpha exactly 1 counts as alpha; the alpha name is drawn in red.
    if (texture.HasAlpha == 1)
        d.Lines.push_back({"Alpha: \"" + texture.AlphaName + "\"", r.Left, r.Top + textHeight, ListColour::Red, false});
    else
        d.Lines.push_back({"No alpha channel", r.Left, r.Top + textHeight, text, false});

    // s is the item height less 4. The frame is s wide and s - 3 high, and the thumbnail sits one
    // pixel inside it on every side.
    const int s = TxdListItemHeightFor(largePreview) - 4;
    d.Frame = {r.Right - s - 2, r.Top, r.Right - 2, r.Top + s - 3};
    d.Thumbnail = {r.Right - s - 1, r.Top + 1, r.Right - 3, r.Top + s - 4};
    d.ThumbnailView = texture.HasAlpha == 1 ? ViewMixed : ViewImage;

    // Large lines split size with mipmaps and format over two lines; small ones put them on one,
    // such as "size: 64*64, 32Bit ".
    if (largePreview) {
        d.BoldLines.push_back({Size(texture.Picture) + ", " + std::to_string(texture.MipmapCount) + " Mipmaps", r.Left,
                               r.Top + 2 * textHeight, text, true});
        d.BoldLines.push_back({format + kind, r.Left, r.Top + 3 * textHeight, text, true});
    } else {
        d.BoldLines.push_back({"size: " + Size(texture.Picture) + ", " + format + kind, r.Left, r.Top + 2 * textHeight,
                               text, true});
    }
    // Long names would run under the thumbnail.
    for (auto* lines : {&d.Lines, &d.BoldLines})
        for (ListText& line : *lines) line.Right = d.Frame.Left - TxdListTextGap;
    return d;
}

const Bitmap& ThumbnailCache::Get(const Ttxdimagepack& texture, int view, std::int32_t width, std::int32_t height) {
    const Bitmap& picture = texture.Picture;
    // The key holds the pixel data pointer and the dimensions, so a replaced or resized picture
    // forces a fresh render.
    const Key key{picture.Data(), picture.Width(), picture.Height(), picture.Format(), texture.HasAlpha, view,
                  width, height};
    // For a new texture try_emplace adds an empty entry, and added forces the first render.
    auto [it, added] = entries_.try_emplace(&texture);
    if (added || !(it->second.key == key)) {
        it->second.key = key;
        it->second.thumbnail = RenderPictureStretched(texture, view, width, height);
        // renders_ counts real renders only, so a lookup that hits the cache leaves it unchanged.
        ++renders_;
    }
    return it->second.thumbnail;
}

void ThumbnailCache::Forget(const Ttxdimagepack& texture) { entries_.erase(&texture); }

void ThumbnailCache::Clear() { entries_.clear(); }

} // namespace txdv::editor
