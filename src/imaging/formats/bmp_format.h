#pragma once
// Windows bitmap files (*.bmp, *.dib): OS/2 and Windows info headers, 1 to 32 bits per pixel,
// bit fields, RLE4 and RLE8, bottom-up and top-down rows.
#include <cstdint>
#include <span>
#include <vector>

#include "imaging/file_format.h"
#include "imaging/imaging_options.h"

namespace txdv::imaging {

class TBitmapFileFormat : public TImageFileFormat {
public:
    TBitmapFileFormat();

    // Option 12: write indexed images with RLE8.
    int32_t UseRLE = OptionTrue;

    bool ReadImages(TImagingHandle Handle, TDynImageDataArray& Images, bool OnlyFirst) override;
    bool WriteImages(TImagingHandle Handle, const TDynImageDataArray& Images, int32_t Index) override;
    void AdaptImageForSave(TImageData& Image, const TFormatDescriptor& Info) override;
    bool RecognizesData(TImagingHandle Handle) override;
};

namespace bmp {

// Decodes RLE8 data (FourBit false) or RLE4 data (FourBit true) into one index byte per pixel.
// Pixels holds Height rows of Width bytes, top row first; the first row of the data is the top
// row when TopDown, else the bottom one. Decoding stops at the end-of-bitmap escape, at the end
// of Data and below the last row. A run that starts beyond its row's end raises txdv::RangeError.
void DecodeRle(std::span<const std::uint8_t> Data, bool FourBit, std::uint8_t* Pixels, std::int32_t Width,
               std::int32_t Height, bool TopDown);

// Appends the RLE8 packets of one row of Width indexes to Out (without the end-of-line escape).
void EncodeRle8Row(const std::uint8_t* Row, std::int32_t Width, std::vector<std::uint8_t>& Out);

} // namespace bmp
} // namespace txdv::imaging
