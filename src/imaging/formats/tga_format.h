#pragma once
// Truevision Targa files (*.tga): colour-mapped, true-colour and grey images, raw or run-length
// encoded, with or without the extension area and footer.
#include <cstddef>
#include <cstdint>
#include <span>

#include "imaging/file_format.h"
#include "imaging/imaging_options.h"

namespace txdv::imaging {

class TTargaFileFormat : public TImageFileFormat {
public:
    TTargaFileFormat();

    // Option 13: write run-length encoded images.
    int32_t UseRLE = OptionFalse;

    bool ReadImages(TImagingHandle Handle, TDynImageDataArray& Images, bool OnlyFirst) override;
    bool WriteImages(TImagingHandle Handle, const TDynImageDataArray& Images, int32_t Index) override;
    void AdaptImageForSave(TImageData& Image, const TFormatDescriptor& Info) override;
    bool RecognizesData(TImagingHandle Handle) override;
};

namespace tga {

struct TRleDecodeResult {
    std::size_t Consumed = 0; // bytes of Data taken by whole or clipped packets
    std::size_t Pixels = 0;   // pixels produced; fewer than asked for when Data ran out
};

// Decodes packets into PixelCount pixels of BytesPerPixel bytes each. Never reads past Data and
// never writes past the last pixel: a packet reaching beyond it is clipped.
TRleDecodeResult DecodeRle(std::span<const std::uint8_t> Data, std::uint8_t* Pixels, std::size_t PixelCount,
                           std::int32_t BytesPerPixel);

// Most bytes one row can take once encoded: a one-pixel row needs a packet byte per pixel.
std::size_t RleRowBound(std::int32_t Width, std::int32_t BytesPerPixel);

// Encodes one row (packets never span two rows) into Out, which holds RleRowBound bytes.
// Returns the number of bytes written.
std::size_t EncodeRleRow(const std::uint8_t* Row, std::int32_t Width, std::int32_t BytesPerPixel,
                         std::uint8_t* Out);

} // namespace tga
} // namespace txdv::imaging
