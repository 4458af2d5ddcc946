// Bitmap files come back in through the imaging library's BMP reader, so every depth, bit-field
// layout, RLE form and row order it reads loads here too.
#include <cstring>
#include <exception>

#include "crashreport/delivery/pictures/nv_bitmap.h"
#include "crashreport/foundation/text/texts.h"
#include "imaging/file_format.h"
#include "imaging/formats/formats.h"
#include "imaging/imaging.h"
#include "imaging/imaging_convert.h"

namespace txdv::vel {

NVBitmapPtr LoadNVBitmap(const WideString& fileName) {
    if (fileName.empty()) return nullptr;
    try {
        imaging::InitImageFileFormats();
        imaging::TImageFileFormat* bmp = imaging::FileFormatForExtension("bmp");
        if (bmp == nullptr) return nullptr;
        imaging::TScopedImageArray images;
        if (!bmp->LoadFromFileName(WideToUtf8(fileName), images.Images, true) || images.Images.empty())
            return nullptr;
        imaging::TImageData& image = images.Images.front();
        if (!imaging::ChangeImageFormat(image, imaging::ifA8R8G8B8)) return nullptr;
        NVBitmapPtr bitmap = CreateNVBitmap(image.Width, image.Height);
        if (!bitmap) return nullptr;
        // The imaging library keeps rows top first; the bitmap keeps them bottom first.
        const auto rowBytes = static_cast<std::size_t>(image.Width) * 4;
        const auto* bits = static_cast<const std::uint8_t*>(image.Bits);
        for (std::int32_t y = 0; y < image.Height; ++y)
            std::memcpy(bitmap->TopDownRow(y), bits + static_cast<std::size_t>(y) * rowBytes, rowBytes);
        return bitmap;
    } catch (const std::exception&) {
        return nullptr;
    }
}

} // namespace txdv::vel
