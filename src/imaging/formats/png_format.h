#pragma once
// The PNG file format object and the option fields it shares with the network-graphics family.
#include <array>
#include <cstdint>

#include "imaging/file_format.h"

namespace txdv::imaging {

class TNetworkGraphicsFileFormat : public TImageFileFormat {
public:
    TNetworkGraphicsFileFormat();

    std::int32_t PreFilter = 5;         // 0-4 one filter, 5 Paeth for colour, 6 adaptive
    std::int32_t CompressLevel = 5;     // zlib level 0-9
    std::int32_t LossyCompression = 0;  // selects the reduced writable set
    std::int32_t LossyAlpha = 0;
    std::int32_t Quality = 90;
    std::int32_t Progressive = 0;

    TImageFormatSet SupportedFormatSet() const override;
    void AdaptImageForSave(TImageData& Image, const TFormatDescriptor& Info) override;
    void ValidateOptions() override;
};

class TPNGFileFormat : public TNetworkGraphicsFileFormat {
public:
    TPNGFileFormat();

    std::int32_t LoadAnimated = -1;
    std::array<std::uint8_t, 8> Signature{};

    bool ReadImages(TImagingHandle Handle, TDynImageDataArray& Images, bool OnlyFirst) override;
    bool WriteImages(TImagingHandle Handle, const TDynImageDataArray& Images, std::int32_t Index) override;
    bool RecognizesData(TImagingHandle Handle) override;
};

}  // namespace txdv::imaging
