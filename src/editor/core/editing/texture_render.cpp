/*
 * Draws a texture's picture into a Bitmap for the image, alpha or mixed view. Every path first
 * copies or decodes pixels and then runs ApplyView, which gives 8-bit pictures their palette,
 * widens 16-bit A4R4G4B4 pixels to 32 bits and makes the alpha view grey or the mixed view scaled
 * by alpha. RenderTexture chooses between a decoded DXT level and the stored picture,
 * RenderPictureStretched samples to a new size before the view, and rawpixelcopy moves raw 8-bit
 * indexes between bitmaps.
 */
#include "editor/core/editing/texture_render.h"

#include <algorithm>
#include <cstring>

#include "common/checked.h"
#include "editor/core/dxt/dxt_tools.h"
#include "imaging/imaging.h"
#include "imaging/imaging_convert.h"

namespace txdv::editor {
namespace {

// Windows palette entries carry a flags byte where a colour would carry alpha.
constexpr std::uint32_t PaletteFlags = 0x01000000u;

// Fills as many entries as the target's palette has, reading 4 bytes per entry from the texture's
// palette. With alphaAsGrey an entry whose alpha is 0x80 becomes 0x01808080.
void SetPaletteFromTexture(const Ttxdimagepack& texture, Bitmap& target, bool alphaAsGrey) {
    auto& palette = target.Palette();
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const std::uint8_t* entry = &texture.Palette[4 * i];  // red, green, blue, alpha
        const std::uint32_t r = alphaAsGrey ? entry[3] : entry[0];
        const std::uint32_t g = alphaAsGrey ? entry[3] : entry[1];
        const std::uint32_t b = alphaAsGrey ? entry[3] : entry[2];
        palette[i] = PaletteFlags | r << 16 | g << 8 | b;
    }
}

// Replaces a 16-bit bitmap by 32-bit pixels made from each 16-bit value.
template <typename Convert>
void Expand16(Bitmap& target, Convert convert) {
    Bitmap wide(target.Width(), target.Height(), PixelFormat::Bit32);
    // Reads the pixels as one packed run of width times height 16-bit little-endian values.
    const std::size_t count = static_cast<std::size_t>(target.Width()) * static_cast<std::size_t>(target.Height());
    const std::uint8_t* src = target.Data();
    std::uint8_t* dst = wide.Data();
    for (std::size_t i = 0; i < count; ++i) {
        const auto v = static_cast<std::uint16_t>(src[2 * i] | src[2 * i + 1] << 8);
        const std::uint32_t bgra = convert(v);
        // memcpy stores the value in host byte order, which on a little-endian machine puts blue
        // first.
        std::memcpy(dst + 4 * i, &bgra, 4);
    }
    target = std::move(wide);
}

template <typename Change>
void ForEachPixel32(Bitmap& target, Change change) {
    std::uint8_t* p = target.Data();
    const std::size_t bytes = target.DataSize();
    for (std::size_t i = 0; i < bytes; i += 4) change(p + i);
}

// The view's treatment of what step one drew (the picture, or a decoded level at 32 bits).
void ApplyView(const Ttxdimagepack& texture, Bitmap& target, int view) {
    const PixelFormat format = target.Format();
    // The mixed view only changes 32-bit pixels; at other depths it falls through to the image
    // view's treatment.
    if (view == ViewMixed && format == PixelFormat::Bit32) {
        ForEachPixel32(target, [](std::uint8_t* p) {
            p[0] = ScaleByAlpha(p[0], p[3]);
            p[1] = ScaleByAlpha(p[1], p[3]);
            p[2] = ScaleByAlpha(p[2], p[3]);
        });
        return;
    }
    if (view == ViewAlpha) {
        switch (format) {
        case PixelFormat::Bit8: SetPaletteFromTexture(texture, target, true); break;
        case PixelFormat::Bit16:
            Expand16(target, [](std::uint16_t v) {
                // Only the top nibble, the alpha of A4R4G4B4, is kept: 0xA123 gives 0xA0 in all
                // four bytes.
                const std::uint32_t grey = (v & 0xF000u) >> 8;
                return grey | grey << 8 | grey << 16 | grey << 24;
            });
            break;
        case PixelFormat::Bit32:
            ForEachPixel32(target, [](std::uint8_t* p) { p[0] = p[1] = p[2] = p[3]; });
            break;
        default: break;
        }
        return;
    }
    // In the image view a 16-bit picture without alpha stays 16 bits, and 24-bit ones are left
    // unchanged.
    if (format == PixelFormat::Bit8) {
        SetPaletteFromTexture(texture, target, false);
    } else if (format == PixelFormat::Bit16 && texture.HasAlpha == 1) {
        Expand16(target, Argb4444ToBgra);
    }
}

// A stored level of a DXT texture at its own size; false when it cannot be decoded.
bool DrawLevel(const Ttxdimagepack& texture, int level, Bitmap& target, UiPort& ui) {
    imaging::TScopedImage holder;
    holder.Image = DecompressMipmapLevel(texture, level, ui);
    imaging::TImageData& image = holder.Image;
    // A level that does not decode comes back with no size; the caller then draws the picture
    // instead.
    if (image.Width <= 0 || image.Height <= 0) return false;
    imaging::ChangeImageFormat(image, imaging::ifA8R8G8B8);
    target.Reset(image.Width, image.Height, PixelFormat::Bit32, false);
    for (std::int32_t y = 0; y < image.Height; ++y) {
        std::uint8_t* row = target.ScanLine(y);
        for (std::int32_t x = 0; x < image.Width; ++x) imaging::ReadPixelBytes(image, x, y, row + 4 * x);
    }
    return true;
}

void CopyIndexes(const Bitmap& source, Bitmap& target, std::int32_t x, std::int32_t y) {
    if (x < 0 || y < 0 || x >= target.Width()) return;
    // Clips to the target: at x 24 and y 20 a 16x16 source on a 32x32 target copies 8 columns of
    // 12 rows. A negative position or x past the width copies nothing, and y past the height gives
    // zero rows.
    const std::int32_t rows = std::min(source.Height(), target.Height() - std::min(y, target.Height()));
    const auto columns = static_cast<std::size_t>(std::min(source.Width(), target.Width() - x));
    for (std::int32_t row = 0; row < rows && columns > 0; ++row)
        std::memcpy(target.ScanLine(y + row) + x, source.ScanLine(row), columns);
}

} // namespace

std::uint32_t Argb4444ToBgra(std::uint16_t v) {
    // Each 4-bit field moves to the top of its byte with a zero low nibble: 0xF8C4 gives alpha F0,
    // red 80, green C0, blue 40, that is 0xF080C040.
    const std::uint32_t alpha = (v & 0xF000u) >> 8;
    const std::uint32_t red = (v & 0x0F00u) >> 4;
    const std::uint32_t green = v & 0xF0u;
    const std::uint32_t blue = (static_cast<std::uint32_t>(v) << 4) & 0xFFu;
    return alpha << 24 | red << 16 | green << 8 | blue;
}

void RenderPicture(const Ttxdimagepack& texture, Bitmap& target, int view) {
    target = texture.Picture;
    ApplyView(texture, target, view);
}

Bitmap RenderPictureStretched(const Ttxdimagepack& texture, int view, std::int32_t width, std::int32_t height) {
    const Bitmap& picture = texture.Picture;
    if (picture.Empty() || width <= 0 || height <= 0) return {};
    // Sampling first and applying the view afterwards gives the same pixels, since every view
    // works on one pixel at a time.
    Bitmap target(width, height, picture.Format());
    const std::size_t bytes = picture.BytesPerPixel();
    const std::int64_t sourceWidth = picture.Width(), sourceHeight = picture.Height();
    for (std::int32_t y = 0; y < height; ++y) {
        const auto sy = static_cast<std::int32_t>((2 * std::int64_t{y} + 1) * sourceHeight / (2 * std::int64_t{height}));
        const std::uint8_t* source = picture.ScanLine(sy);
        std::uint8_t* row = target.ScanLine(y);
        for (std::int32_t x = 0; x < width; ++x) {
            const auto sx = static_cast<std::size_t>((2 * std::int64_t{x} + 1) * sourceWidth / (2 * std::int64_t{width}));
            std::memcpy(row + bytes * static_cast<std::size_t>(x), source + bytes * sx, bytes);
        }
    }
    // The palette is copied so SetPaletteFromTexture finds the picture's number of entries to
    // fill.
    target.Palette() = picture.Palette();
    ApplyView(texture, target, view);
    // Every stretched result is 32 bits, whatever depth the view left.
    if (target.Format() != PixelFormat::Bit32) target.SetPixelFormat(PixelFormat::Bit32);
    return target;
}

void RenderTexture(const Ttxdimagepack& texture, Bitmap& target, int view, bool thumbnail, int level, UiPort& ui) {
    // A decoded level is drawn only for a DXT texture, a level above 1 and a full-size view; in
    // any other case, or when decoding fails, the stored picture is drawn.
    if (texture.DxtKind != DxtNone && level > 1 && !thumbnail && DrawLevel(texture, level, target, ui)) {
        ApplyView(texture, target, view);
        return;
    }
    RenderPicture(texture, target, view);
}

void rawpixelcopy(const Bitmap& source, Bitmap& target, std::int32_t x, std::int32_t y, UiPort& ui) {
    // Each side that is not 8-bit gets its own message, so both can show; indexes are copied as
    // they are, without mapping between the two palettes.
    const bool sourceOk = source.Format() == PixelFormat::Bit8;
    const bool targetOk = target.Format() == PixelFormat::Bit8;
    if (!sourceOk) ui.ShowMessage("rawpixelcopy from error, not 8 bit image!");
    if (!targetOk) ui.ShowMessage("rawpixelcopy to error, not 8 bit image!");
    if (sourceOk && targetOk) CopyIndexes(source, target, x, y);
}

std::uint8_t PixelIndex8(const Bitmap& bitmap, std::int32_t x, std::int32_t y) {
    // Only x is checked against the width here; y goes to ScanLine as given.
    CheckIndex(x, bitmap.Width());
    return bitmap.ScanLine(y)[x];
}

} // namespace txdv::editor
