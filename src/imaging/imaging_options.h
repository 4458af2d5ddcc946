#pragma once
// The library's tunable settings live where they belong (core globals, fields of the format
// objects) and are published by id: the table holds the variable's address, so a read always sees
// the current value.
#include <cstdint>

namespace txdv::imaging {

// What ReadOption gives for an id that has no variable.
inline constexpr int32_t InvalidOption = static_cast<int32_t>(0x80000001u);

// Ids published by the file formats and the core.
inline constexpr int32_t ImagingBitmapRLE = 12;
inline constexpr int32_t ImagingTargaRLE = 13;
inline constexpr int32_t ImagingDDSLoadedCubeMap = 14;
inline constexpr int32_t ImagingDDSLoadedVolume = 15;
inline constexpr int32_t ImagingDDSLoadedMipMapCount = 16;
inline constexpr int32_t ImagingDDSLoadedDepth = 17;
inline constexpr int32_t ImagingDDSSaveCubeMap = 18;
inline constexpr int32_t ImagingDDSSaveVolume = 19;
inline constexpr int32_t ImagingDDSSaveMipMapCount = 20;
inline constexpr int32_t ImagingDDSSaveDepth = 21;
inline constexpr int32_t ImagingPNGPreFilter = 25;
inline constexpr int32_t ImagingPNGCompressLevel = 26;
inline constexpr int32_t ImagingPNGLoadAnimated = 27;
inline constexpr int32_t ImagingColorReductionMask = 128;
inline constexpr int32_t ImagingLoadOverrideFormat = 129;
inline constexpr int32_t ImagingSaveOverrideFormat = 130;
inline constexpr int32_t ImagingMipMapFilter = 131;

// 32-bit booleans store true as -1.
inline constexpr int32_t OptionTrue = -1;
inline constexpr int32_t OptionFalse = 0;

// Publishes Variable under OptionId (a later registration of the same id replaces the earlier).
// False for a negative id; a null Variable fails an assertion. The table grows as needed.
bool AddOption(int32_t OptionId, int32_t* Variable);
// The variable's current value, or InvalidOption for an unknown id.
int32_t ReadOption(int32_t OptionId);
// The variable registered under OptionId, nullptr when none.
int32_t* OptionVariable(int32_t OptionId);
// Forgets OptionId, for a variable that is about to go away.
void RemoveOption(int32_t OptionId);
// Entries of the table (0 before the first registration).
int32_t OptionTableLength();

// Saves the values of every registered option; up to eight saves are kept. False when full.
bool PushOptions();
// Restores the values of the last save. False when nothing is saved.
bool PopOptions();

// Empties the table and the option stack (shutdown, tests).
void ClearOptions();

// Publishes the core's own settings (ids 128-131) with their defaults: mask 255, no load or save
// conversion, linear mipmap filter. Later calls keep the current values.
void RegisterCoreOptions();

}  // namespace txdv::imaging
