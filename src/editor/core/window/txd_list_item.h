#pragma once
// One entry of the main window's texture list, worked out without a window: its texts and where
// they go, its colours, the thumbnail's frame and the rectangle the thumbnail is stretched into.
// The list paints from this; thumbnails come from a cache, made once per change of a texture.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "editor/core/dictionary/bitmap.h"
#include "editor/core/dictionary/texture.h"

namespace txdv::editor {

inline constexpr int TxdListItemHeight = 48;
// What the large-preview button adds to each entry.
inline constexpr int TxdListLargePreviewExtra = 70;
inline constexpr int TxdListMinimumWidth = 100;

// 48, or 118 with large preview.
constexpr int TxdListItemHeightFor(bool largePreview) {
    return TxdListItemHeight + (largePreview ? TxdListLargePreviewExtra : 0);
}

// The names of the picture's pixel formats, indexed by PixelFormat.
extern const std::array<const char*, 9> PixelFormatNames;

// A rectangle with exclusive right and bottom edges, as the window system's rectangles.
struct ListRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool operator==(const ListRect&) const = default;
};

// The system colours an entry uses; the window maps them to its palette.
enum class ListColour { ButtonFace, Highlight, ButtonText, HighlightText, Red };

struct ListText {
    std::string Text;
    int X = 0, Y = 0;
    ListColour Colour = ListColour::ButtonText;
    bool Bold = false;
    // The text ends before this x; what does not fit is cut with an ellipsis.
    int Right = 0;
};

// Room left between the texts and the thumbnail's frame.
inline constexpr int TxdListTextGap = 4;

// Painted in this order: Fill in Background, the edge (sunken or raised) around Fill, the focus
// rectangle, Lines (each ending before the frame), the frame (a one-pixel outline with the inside filled in Background), the
// thumbnail stretched into Thumbnail, then BoldLines.
struct TxdListItemDrawing {
    ListRect Fill;
    ListColour Background = ListColour::ButtonFace;
    bool Sunken = false;
    bool FocusRect = false;
    // The item shrunk by 3 on each side, its left edge 2 further right: where the texts start.
    ListRect Inner;
    std::vector<ListText> Lines;
    ListRect Frame;
    ListRect Thumbnail;
    // The view the thumbnail is rendered in: mixed for a texture with alpha, else the image.
    int ThumbnailView = 0;
    std::vector<ListText> BoldLines;
};

// The entry of a texture drawn into item (its whole rectangle in the list). textHeight is the
// height of the text "|" in the list's font.
TxdListItemDrawing LayoutTxdListItem(const Ttxdimagepack& texture, ListRect item, bool selected, bool focused,
                                     bool largePreview, int textHeight);

// Thumbnails of the list, each rendered once and kept until its texture changes. The list's owner
// calls Clear (or Forget for one texture) whenever textures are changed, replaced or freed; a
// texture's pointer alone never vouches for its picture.
class ThumbnailCache {
public:
    // The thumbnail of texture in a view at width x height: 32-bit pixels (blue, green, red,
    // alpha, the alpha not to be drawn), empty for a texture without picture. The reference stays
    // valid until the next call to Get, Forget or Clear.
    const Bitmap& Get(const Ttxdimagepack& texture, int view, std::int32_t width, std::int32_t height);
    void Forget(const Ttxdimagepack& texture);
    void Clear();
    // Thumbnails rendered since construction.
    std::size_t Renders() const { return renders_; }
    std::size_t Size() const { return entries_.size(); }

private:
    // What a cheap look at the texture can tell: a picture replaced or resized, another format
    // or view. Changes in place (a flip, a palette edit) need Forget or Clear.
    struct Key {
        const std::uint8_t* Pixels;
        std::int32_t PictureWidth, PictureHeight;
        PixelFormat Format;
        std::uint8_t HasAlpha;
        int View;
        std::int32_t Width, Height;
        bool operator==(const Key&) const = default;
    };
    struct Entry {
        Key key;
        Bitmap thumbnail;
    };
    std::unordered_map<const Ttxdimagepack*, Entry> entries_;
    std::size_t renders_ = 0;
};

} // namespace txdv::editor
