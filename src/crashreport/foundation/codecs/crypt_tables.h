#pragma once
// Blowfish's initial constants (the hexadecimal digits of the fraction of pi).
#include <cstdint>

namespace txdv::vel {

extern const std::uint32_t BlowfishInitP[18];
extern const std::uint32_t BlowfishInitS[4][256];

} // namespace txdv::vel
