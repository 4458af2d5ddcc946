#pragma once
// Resampling: nearest and filtered stretching, rectangle copy/fill/replace, whole-image resize and
// mipmap chains.
#include <cstdint>
#include <vector>

#include "imaging/imaging_types.h"
#include "imaging/imaging_utility.h"  // MipLevelCount

namespace txdv::imaging {

// Kernel indexes of the filtered stretch (the value of the mipmap/scale filter option, except 0
// which there selects the nearest stretch).
enum TFilterKernel : std::int32_t {
    fkBox = 0,
    fkLinear = 1,
    fkCosine = 2,
    fkHermite = 3,
    fkQuadratic = 4,
    fkGaussian = 5,
    fkSpline = 6,
    fkLanczos = 7,
    fkMitchell = 8,
    fkCatmullRom = 9,
};
inline constexpr std::int32_t KernelCount = 10;
// Kernel used when the filter option holds something the kernel table doesn't have.
inline constexpr std::int32_t DefaultKernel = fkLinear;

// Filters of StretchImageRect and ResizeImageTo.
enum TResizeFilter : std::int32_t {
    rfNearest = 0,
    rfBilinear = 1,  // linear kernel
    rfBicubic = 2,   // Catmull-Rom kernel
};

// Kernel value at distance X (in source pixels); 0 for an index outside the table.
[[nodiscard]] float KernelValue(std::int32_t Kernel, float X);
// Support radius of a kernel; 0 for an index outside the table.
[[nodiscard]] float KernelRadius(std::int32_t Kernel);

// Fixed-point one of the 8-bit path's weights. Fine enough that a 4096:1 reduction still spreads
// its weight over the whole footprint, coarse enough that weights fit 16 bits.
inline constexpr std::int32_t IntWeightOne = 1 << 14;

// Source positions and weights that make each destination pixel along one axis. Flat layout:
// the contributors of destination pixel i are Items[First[i] .. First[i + 1]).
struct TContributor {
    std::int32_t Pos;     // absolute source position along the axis
    float Weight;
    std::int32_t IntWeight;  // Weight x IntWeightOne, for the 8-bit path; a pixel's sum is IntWeightOne
};
struct TContributorList {
    std::vector<std::int32_t> First;  // DstLength + 1 entries (empty for an empty list)
    std::vector<TContributor> Items;

    [[nodiscard]] std::int32_t Count() const noexcept {
        return First.empty() ? 0 : static_cast<std::int32_t>(First.size() - 1);
    }
};

// Contributor list for a source span [Start, Start + Length) of an axis ImageSize pixels long,
// stretched to DstLength pixels. EdgeFlag wraps positions outside the image around it.
[[nodiscard]] TContributorList BuildContributorList(std::int32_t Start, std::int32_t Length,
                                                    std::int32_t DstLength, std::int32_t ImageSize,
                                                    std::int32_t Kernel, bool EdgeFlag);

// Low-level stretchers: both images in the same, non-block format; rectangles inside the images.
void StretchPixelsNearest(const TImageData& Source, std::int32_t SrcX, std::int32_t SrcY,
                          std::int32_t SrcWidth, std::int32_t SrcHeight, TImageData& Dest,
                          std::int32_t DstX, std::int32_t DstY, std::int32_t DstWidth,
                          std::int32_t DstHeight);
// Neither image may be indexed; Filter is a kernel index.
void StretchFiltered(const TImageData& Source, std::int32_t SrcX, std::int32_t SrcY,
                     std::int32_t SrcWidth, std::int32_t SrcHeight, TImageData& Dest,
                     std::int32_t DstX, std::int32_t DstY, std::int32_t DstWidth,
                     std::int32_t DstHeight, std::int32_t Filter, bool EdgeFlag);

// Creates Dest at the new size from the whole Source with the mipmap/scale filter option.
void ScaleImageInto(const TImageData& Source, std::int32_t NewWidth, std::int32_t NewHeight,
                    TImageData& Dest);

bool ResizeImageTo(TImageData& Image, std::int32_t NewWidth, std::int32_t NewHeight,
                   std::int32_t Filter);
bool StretchImageRect(const TImageData& Source, std::int32_t SrcX, std::int32_t SrcY,
                      std::int32_t SrcWidth, std::int32_t SrcHeight, TImageData& Dest,
                      std::int32_t DstX, std::int32_t DstY, std::int32_t DstWidth,
                      std::int32_t DstHeight, std::int32_t Filter);
bool CopyImageRect(const TImageData& Source, std::int32_t SrcX, std::int32_t SrcY,
                   std::int32_t Width, std::int32_t Height, TImageData& Dest, std::int32_t DstX,
                   std::int32_t DstY);
// FillColor points to one pixel in the image's format (the default format for block images).
bool FillImageRect(TImageData& Image, std::int32_t X, std::int32_t Y, std::int32_t Width,
                   std::int32_t Height, const void* FillColor);
bool ReplaceRectColor(TImageData& Image, std::int32_t X, std::int32_t Y, std::int32_t Width,
                      std::int32_t Height, const void* OldColor, const void* NewColor);

// Levels <= 0 or above MipLevelCount give the full chain; every level is resampled from the
// full-size image.
bool BuildMipLevels(const TImageData& Image, std::int32_t Levels, TDynImageDataArray& MipMaps);

}  // namespace txdv::imaging
