// The VEX and EVEX operations the decoder names: AVX, AVX2, the opmask instructions, BMI and the
// common AVX-512 operations. What is not here keeps its length and is listed as its bytes.
#include "crashreport/foundation/x86/disasm_tables.h"

namespace txdv::vel::detail {
namespace {

// Encodings a row applies to, as bits: V for VEX, E for EVEX, and VE as the union of both. One
// opcode often has a V row and an E row with different operands or names. At 0F 64 with 66, for
// example, the VEX row of vpcmpgtb writes a vector, while the EVEX row writes KG.
constexpr int V = 1, E = 2, VE = 3;
// Accepted vector lengths, as a mask where bit n admits length n. L0 and L1 admit one length each,
// L12 admits lengths 1 and 2, and LA admits all three. vzeroupper (L0) and vzeroall (L1) share
// opcode 0F 77 and are told apart only by this mask. A row may pass a bare mask instead: the 32x8
// and 64x4 inserts and extracts pass 4, which admits the third length alone.
constexpr int L0 = 1, L1 = 2, LV = 3, L12 = 6, LA = 7;
// These values follow the two-bit pp field of the VEX and EVEX prefixes: 0 for none, 1 for 66, 2
// for F3 and 3 for F2. They can be compared with that field without translation.
constexpr int P0 = 0, P66 = 1, PF3 = 2, PF2 = 3;

// Packs one table row. Most rows only need the first six arguments. The defaults are: no flags; no
// second name for W set; no broadcast size; all lengths; and reg -1. Rows that share map, prefix
// and opcode pass reg 0–7 to split on the ModRM reg field. For example, 0F 72 with 66 holds vprord
// at 0, vprold at 1, vpsrld at 2, vpsrad at 4 and vpslld at 6. ParseOps runs here, so it must be
// constexpr for kVexOps to build at compile time.
constexpr VexOp R(int enc, int map, int pp, int op, const char* name, const char* ops, std::uint16_t flags = 0,
                  const char* w1 = nullptr, int bcst = 0, int lens = LA, int reg = -1) {
    // Braced initialization fills VexOp's members in their declaration order, not in R's parameter
    // order. This list must therefore follow that order. Swapping two adjacent uint8_t entries
    // would still compile but would mislabel every row. A reg of -1 survives the cast to int8_t
    // unchanged.
    return VexOp{name,
                 w1,
                 ParseOps(ops),
                 static_cast<std::uint8_t>(enc),
                 static_cast<std::uint8_t>(map),
                 static_cast<std::uint8_t>(pp),
                 static_cast<std::uint8_t>(op),
                 static_cast<std::int8_t>(reg),
                 static_cast<std::uint8_t>(lens),
                 static_cast<std::uint8_t>(bcst),
                 flags};
}

// Integer operations of map 0F with the 66 prefix, the same in VEX and EVEX (AVX2, AVX512BW).
constexpr VexOp I(int op, const char* name) { return R(VE, 1, P66, op, name, "Vx,Hx,Wx"); }
// Doubleword (EVEX W0, broadcast) and quadword (EVEX W1) integer operations.
constexpr VexOp ID(int map, int op, const char* name) { return R(VE, map, P66, op, name, "Vx,Hx,Wx", vEW0, nullptr, 4); }
// This mirrors ID with W1 and an 8-byte broadcast element. It serves quadword-only operations such
// as vpaddq, vpmuludq and vpsubq, whose VEX rows are the same entries.
constexpr VexOp IQ(int map, int op, const char* name) { return R(VE, map, P66, op, name, "Vx,Hx,Wx", vEW1, nullptr, 8); }
// Operations whose VEX form has one name and whose EVEX form names its element size by W.
constexpr VexOp EDQ(int map, int op, const char* d, const char* q, const char* ops = "Vx,Hx,Wx") {
    // The row is EVEX only, and W chooses between the d and q names. It is meant to sit beside a
    // separate V row for the same opcode. At 0F DB with 66, VEX decodes as vpand, EVEX with W0 as
    // vpandd, and EVEX with W1 as vpandq.
    return R(E, map, P66, op, d, ops, 0, q, 4);
}

// Rows can appear in any order, because the index below regroups them by map and opcode. Within
// one opcode, however, the index keeps this table's order. Several rows per opcode are normal, and
// enc, pp, lens, reg, W and flags tell them apart. For example, vmovlps (vMem) and vmovhlps (vReg)
// at 0F 12 split on whether ModRM names memory or a register. map must stay within 1–3 (0F, 0F 38,
// 0F 3A) and op within 0–255. Otherwise BuildIndex would index past its arrays during constant
// evaluation and stop compilation.
constexpr VexOp kVexOps[] = {
    // ---- map 0F
    R(VE, 1, P0, 0x10, "vmovups", "Vx,Wx", vEW0), R(VE, 1, P66, 0x10, "vmovupd", "Vx,Wx", vEW1),
    R(VE, 1, PF3, 0x10, "vmovss", "Vo,Wd", vEW0 | vMem), R(VE, 1, PF3, 0x10, "vmovss", "Vo,Ho,Wd", vEW0 | vReg),
    R(VE, 1, PF2, 0x10, "vmovsd", "Vo,Wq", vEW1 | vMem), R(VE, 1, PF2, 0x10, "vmovsd", "Vo,Ho,Wq", vEW1 | vReg),
    R(VE, 1, P0, 0x11, "vmovups", "Wx,Vx", vEW0), R(VE, 1, P66, 0x11, "vmovupd", "Wx,Vx", vEW1),
    R(VE, 1, PF3, 0x11, "vmovss", "Wd,Vo", vEW0 | vMem), R(VE, 1, PF3, 0x11, "vmovss", "Wd,Ho,Vo", vEW0 | vReg),
    R(VE, 1, PF2, 0x11, "vmovsd", "Wq,Vo", vEW1 | vMem), R(VE, 1, PF2, 0x11, "vmovsd", "Wq,Ho,Vo", vEW1 | vReg),
    R(VE, 1, P0, 0x12, "vmovlps", "Vo,Ho,Wq", vEW0 | vMem, nullptr, 0, L0),
    R(VE, 1, P0, 0x12, "vmovhlps", "Vo,Ho,Wq", vEW0 | vReg, nullptr, 0, L0),
    R(VE, 1, P66, 0x12, "vmovlpd", "Vo,Ho,Wq", vEW1 | vMem, nullptr, 0, L0), R(VE, 1, PF3, 0x12, "vmovsldup", "Vx,Wx", vEW0),
    R(VE, 1, PF2, 0x12, "vmovddup", "Vo,Wq", vEW1, nullptr, 0, L0), R(VE, 1, PF2, 0x12, "vmovddup", "Vx,Wx", vEW1, nullptr, 0, L12),
    R(VE, 1, P0, 0x13, "vmovlps", "Wq,Vo", vEW0 | vMem, nullptr, 0, L0),
    R(VE, 1, P66, 0x13, "vmovlpd", "Wq,Vo", vEW1 | vMem, nullptr, 0, L0),
    R(VE, 1, P0, 0x16, "vmovhps", "Vo,Ho,Wq", vEW0 | vMem, nullptr, 0, L0),
    R(VE, 1, P0, 0x16, "vmovlhps", "Vo,Ho,Wq", vEW0 | vReg, nullptr, 0, L0),
    R(VE, 1, P66, 0x16, "vmovhpd", "Vo,Ho,Wq", vEW1 | vMem, nullptr, 0, L0), R(VE, 1, PF3, 0x16, "vmovshdup", "Vx,Wx", vEW0),
    R(VE, 1, P0, 0x17, "vmovhps", "Wq,Vo", vEW0 | vMem, nullptr, 0, L0),
    R(VE, 1, P66, 0x17, "vmovhpd", "Wq,Vo", vEW1 | vMem, nullptr, 0, L0),
    R(VE, 1, P0, 0x14, "vunpcklps", "Vx,Hx,Wx", vEW0, nullptr, 4), R(VE, 1, P66, 0x14, "vunpcklpd", "Vx,Hx,Wx", vEW1, nullptr, 8),
    R(VE, 1, P0, 0x15, "vunpckhps", "Vx,Hx,Wx", vEW0, nullptr, 4), R(VE, 1, P66, 0x15, "vunpckhpd", "Vx,Hx,Wx", vEW1, nullptr, 8),
    R(VE, 1, P0, 0x28, "vmovaps", "Vx,Wx", vEW0), R(VE, 1, P66, 0x28, "vmovapd", "Vx,Wx", vEW1),
    R(VE, 1, P0, 0x29, "vmovaps", "Wx,Vx", vEW0), R(VE, 1, P66, 0x29, "vmovapd", "Wx,Vx", vEW1),
    R(VE, 1, P0, 0x2B, "vmovntps", "Wx,Vx", vEW0 | vMem), R(VE, 1, P66, 0x2B, "vmovntpd", "Wx,Vx", vEW1 | vMem),
    R(VE, 1, PF3, 0x2A, "vcvtsi2ss", "Vo,Ho,Ey", vEr, nullptr, 0, LA), R(VE, 1, PF2, 0x2A, "vcvtsi2sd", "Vo,Ho,Ey", vEr, nullptr, 0, LA),
    R(VE, 1, PF3, 0x2C, "vcvttss2si", "Gy,Wd", vSae), R(VE, 1, PF2, 0x2C, "vcvttsd2si", "Gy,Wq", vSae),
    R(VE, 1, PF3, 0x2D, "vcvtss2si", "Gy,Wd", vEr), R(VE, 1, PF2, 0x2D, "vcvtsd2si", "Gy,Wq", vEr),
    R(VE, 1, P0, 0x2E, "vucomiss", "Vo,Wd", vEW0 | vSae), R(VE, 1, P66, 0x2E, "vucomisd", "Vo,Wq", vEW1 | vSae),
    R(VE, 1, P0, 0x2F, "vcomiss", "Vo,Wd", vEW0 | vSae), R(VE, 1, P66, 0x2F, "vcomisd", "Vo,Wq", vEW1 | vSae),
    R(VE, 1, P0, 0x51, "vsqrtps", "Vx,Wx", vEW0 | vEr, nullptr, 4), R(VE, 1, P66, 0x51, "vsqrtpd", "Vx,Wx", vEW1 | vEr, nullptr, 8),
    R(VE, 1, PF3, 0x51, "vsqrtss", "Vo,Ho,Wd", vEW0 | vEr), R(VE, 1, PF2, 0x51, "vsqrtsd", "Vo,Ho,Wq", vEW1 | vEr),
    R(V, 1, P0, 0x50, "vmovmskps", "Gd,Ux"), R(V, 1, P66, 0x50, "vmovmskpd", "Gd,Ux"),
    R(V, 1, P0, 0x52, "vrsqrtps", "Vx,Wx"), R(V, 1, PF3, 0x52, "vrsqrtss", "Vo,Ho,Wd"),
    R(V, 1, P0, 0x53, "vrcpps", "Vx,Wx"), R(V, 1, PF3, 0x53, "vrcpss", "Vo,Ho,Wd"),
    R(V, 1, P0, 0x54, "vandps", "Vx,Hx,Wx"), R(V, 1, P66, 0x54, "vandpd", "Vx,Hx,Wx"),
    R(V, 1, P0, 0x55, "vandnps", "Vx,Hx,Wx"), R(V, 1, P66, 0x55, "vandnpd", "Vx,Hx,Wx"),
    R(V, 1, P0, 0x56, "vorps", "Vx,Hx,Wx"), R(V, 1, P66, 0x56, "vorpd", "Vx,Hx,Wx"),
    R(V, 1, P0, 0x57, "vxorps", "Vx,Hx,Wx"), R(V, 1, P66, 0x57, "vxorpd", "Vx,Hx,Wx"),
#define TXDV_FP(op, n, more)                                                                                    \
    R(VE, 1, P0, op, n "ps", "Vx,Hx,Wx", vEW0 | more, nullptr, 4),                                               \
        R(VE, 1, P66, op, n "pd", "Vx,Hx,Wx", vEW1 | more, nullptr, 8),                                          \
        R(VE, 1, PF3, op, n "ss", "Vo,Ho,Wd", vEW0 | more), R(VE, 1, PF2, op, n "sd", "Vo,Ho,Wq", vEW1 | more)
    TXDV_FP(0x58, "vadd", vEr), TXDV_FP(0x59, "vmul", vEr), TXDV_FP(0x5C, "vsub", vEr), TXDV_FP(0x5D, "vmin", vSae),
    TXDV_FP(0x5E, "vdiv", vEr), TXDV_FP(0x5F, "vmax", vSae),
#undef TXDV_FP
    R(VE, 1, P0, 0x5A, "vcvtps2pd", "Vx,Wh", vEW0 | vSae, nullptr, 4), R(VE, 1, PF3, 0x5A, "vcvtss2sd", "Vo,Ho,Wd", vEW0 | vSae),
    R(VE, 1, PF2, 0x5A, "vcvtsd2ss", "Vo,Ho,Wq", vEW1 | vEr),
    R(VE, 1, P0, 0x5B, "vcvtdq2ps", "Vx,Wx", vEW0 | vEr, nullptr, 4), R(VE, 1, P66, 0x5B, "vcvtps2dq", "Vx,Wx", vEW0 | vEr, nullptr, 4),
    R(VE, 1, PF3, 0x5B, "vcvttps2dq", "Vx,Wx", vEW0 | vSae, nullptr, 4),
    I(0x60, "vpunpcklbw"), I(0x61, "vpunpcklwd"), ID(1, 0x62, "vpunpckldq"), I(0x63, "vpacksswb"),
    R(V, 1, P66, 0x64, "vpcmpgtb", "Vx,Hx,Wx"), R(V, 1, P66, 0x65, "vpcmpgtw", "Vx,Hx,Wx"),
    R(V, 1, P66, 0x66, "vpcmpgtd", "Vx,Hx,Wx"), R(E, 1, P66, 0x64, "vpcmpgtb", "KG,Hx,Wx"),
    R(E, 1, P66, 0x65, "vpcmpgtw", "KG,Hx,Wx"), R(E, 1, P66, 0x66, "vpcmpgtd", "KG,Hx,Wx", vW0, nullptr, 4),
    I(0x67, "vpackuswb"), I(0x68, "vpunpckhbw"), I(0x69, "vpunpckhwd"), ID(1, 0x6A, "vpunpckhdq"),
    ID(1, 0x6B, "vpackssdw"), IQ(1, 0x6C, "vpunpcklqdq"), IQ(1, 0x6D, "vpunpckhqdq"),
    R(VE, 1, P66, 0x6E, "vmovd", "Vo,Ey", 0, "vmovq", 0, L0),
    R(V, 1, P66, 0x6F, "vmovdqa", "Vx,Wx"), R(V, 1, PF3, 0x6F, "vmovdqu", "Vx,Wx"),
    R(E, 1, P66, 0x6F, "vmovdqa32", "Vx,Wx", 0, "vmovdqa64"), R(E, 1, PF3, 0x6F, "vmovdqu32", "Vx,Wx", 0, "vmovdqu64"),
    R(E, 1, PF2, 0x6F, "vmovdqu8", "Vx,Wx", 0, "vmovdqu16"),
    R(VE, 1, P66, 0x70, "vpshufd", "Vx,Wx,Ib", vEW0, nullptr, 4), R(VE, 1, PF3, 0x70, "vpshufhw", "Vx,Wx,Ib"),
    R(VE, 1, PF2, 0x70, "vpshuflw", "Vx,Wx,Ib"),
    R(VE, 1, P66, 0x71, "vpsrlw", "Hx,Wx,Ib", 0, nullptr, 0, LA, 2), R(VE, 1, P66, 0x71, "vpsraw", "Hx,Wx,Ib", 0, nullptr, 0, LA, 4),
    R(VE, 1, P66, 0x71, "vpsllw", "Hx,Wx,Ib", 0, nullptr, 0, LA, 6),
    R(E, 1, P66, 0x72, "vprord", "Hx,Wx,Ib", 0, "vprorq", 4, LA, 0), R(E, 1, P66, 0x72, "vprold", "Hx,Wx,Ib", 0, "vprolq", 4, LA, 1),
    R(VE, 1, P66, 0x72, "vpsrld", "Hx,Wx,Ib", vEW0, nullptr, 4, LA, 2), R(V, 1, P66, 0x72, "vpsrad", "Hx,Wx,Ib", 0, nullptr, 0, LA, 4),
    R(E, 1, P66, 0x72, "vpsrad", "Hx,Wx,Ib", 0, "vpsraq", 4, LA, 4),
    R(VE, 1, P66, 0x72, "vpslld", "Hx,Wx,Ib", vEW0, nullptr, 4, LA, 6),
    R(VE, 1, P66, 0x73, "vpsrlq", "Hx,Wx,Ib", vEW1, nullptr, 8, LA, 2), R(VE, 1, P66, 0x73, "vpsrldq", "Hx,Wx,Ib", 0, nullptr, 0, LA, 3),
    R(VE, 1, P66, 0x73, "vpsllq", "Hx,Wx,Ib", vEW1, nullptr, 8, LA, 6), R(VE, 1, P66, 0x73, "vpslldq", "Hx,Wx,Ib", 0, nullptr, 0, LA, 7),
    R(V, 1, P66, 0x74, "vpcmpeqb", "Vx,Hx,Wx"), R(V, 1, P66, 0x75, "vpcmpeqw", "Vx,Hx,Wx"),
    R(V, 1, P66, 0x76, "vpcmpeqd", "Vx,Hx,Wx"), R(E, 1, P66, 0x74, "vpcmpeqb", "KG,Hx,Wx"),
    R(E, 1, P66, 0x75, "vpcmpeqw", "KG,Hx,Wx"), R(E, 1, P66, 0x76, "vpcmpeqd", "KG,Hx,Wx", vW0, nullptr, 4),
    R(V, 1, P0, 0x77, "vzeroupper", "", 0, nullptr, 0, L0), R(V, 1, P0, 0x77, "vzeroall", "", 0, nullptr, 0, L1),
    R(V, 1, P66, 0x7C, "vhaddpd", "Vx,Hx,Wx"), R(V, 1, PF2, 0x7C, "vhaddps", "Vx,Hx,Wx"),
    R(V, 1, P66, 0x7D, "vhsubpd", "Vx,Hx,Wx"), R(V, 1, PF2, 0x7D, "vhsubps", "Vx,Hx,Wx"),
    R(VE, 1, P66, 0x7E, "vmovd", "Ey,Vo", 0, "vmovq", 0, L0), R(VE, 1, PF3, 0x7E, "vmovq", "Vo,Wq", vEW1, nullptr, 0, L0),
    R(V, 1, P66, 0x7F, "vmovdqa", "Wx,Vx"), R(V, 1, PF3, 0x7F, "vmovdqu", "Wx,Vx"),
    R(E, 1, P66, 0x7F, "vmovdqa32", "Wx,Vx", 0, "vmovdqa64"), R(E, 1, PF3, 0x7F, "vmovdqu32", "Wx,Vx", 0, "vmovdqu64"),
    R(E, 1, PF2, 0x7F, "vmovdqu8", "Wx,Vx", 0, "vmovdqu16"),
    R(V, 1, P0, 0xAE, "vldmxcsr", "Md", 0, nullptr, 0, L0, 2), R(V, 1, P0, 0xAE, "vstmxcsr", "Md", 0, nullptr, 0, L0, 3),
    R(V, 1, P0, 0xC2, "vcmp%ps", "Vx,Hx,Wx,Ib", vPred | vFpPred), R(V, 1, P66, 0xC2, "vcmp%pd", "Vx,Hx,Wx,Ib", vPred | vFpPred),
    R(V, 1, PF3, 0xC2, "vcmp%ss", "Vo,Ho,Wd,Ib", vPred | vFpPred), R(V, 1, PF2, 0xC2, "vcmp%sd", "Vo,Ho,Wq,Ib", vPred | vFpPred),
    R(E, 1, P0, 0xC2, "vcmp%ps", "KG,Hx,Wx,Ib", vW0 | vPred | vFpPred | vSae, nullptr, 4),
    R(E, 1, P66, 0xC2, "vcmp%pd", "KG,Hx,Wx,Ib", vW1 | vPred | vFpPred | vSae, nullptr, 8),
    R(E, 1, PF3, 0xC2, "vcmp%ss", "KG,Ho,Wd,Ib", vW0 | vPred | vFpPred | vSae),
    R(E, 1, PF2, 0xC2, "vcmp%sd", "KG,Ho,Wq,Ib", vW1 | vPred | vFpPred | vSae),
    R(VE, 1, P66, 0xC4, "vpinsrw", "Vo,Ho,Edw,Ib", 0, nullptr, 0, L0), R(VE, 1, P66, 0xC5, "vpextrw", "Gd,Wo,Ib", vReg, nullptr, 0, L0),
    R(VE, 1, P0, 0xC6, "vshufps", "Vx,Hx,Wx,Ib", vEW0, nullptr, 4), R(VE, 1, P66, 0xC6, "vshufpd", "Vx,Hx,Wx,Ib", vEW1, nullptr, 8),
    R(V, 1, P66, 0xD0, "vaddsubpd", "Vx,Hx,Wx"), R(V, 1, PF2, 0xD0, "vaddsubps", "Vx,Hx,Wx"),
    R(VE, 1, P66, 0xD1, "vpsrlw", "Vx,Hx,Wo"), R(VE, 1, P66, 0xD2, "vpsrld", "Vx,Hx,Wo", vEW0),
    R(VE, 1, P66, 0xD3, "vpsrlq", "Vx,Hx,Wo", vEW1), IQ(1, 0xD4, "vpaddq"), I(0xD5, "vpmullw"),
    R(VE, 1, P66, 0xD6, "vmovq", "Wq,Vo", vEW1, nullptr, 0, L0), R(V, 1, P66, 0xD7, "vpmovmskb", "Gd,Ux"),
    I(0xD8, "vpsubusb"), I(0xD9, "vpsubusw"), I(0xDA, "vpminub"), R(V, 1, P66, 0xDB, "vpand", "Vx,Hx,Wx"),
    EDQ(1, 0xDB, "vpandd", "vpandq"), I(0xDC, "vpaddusb"), I(0xDD, "vpaddusw"), I(0xDE, "vpmaxub"),
    R(V, 1, P66, 0xDF, "vpandn", "Vx,Hx,Wx"), EDQ(1, 0xDF, "vpandnd", "vpandnq"),
    I(0xE0, "vpavgb"), R(VE, 1, P66, 0xE1, "vpsraw", "Vx,Hx,Wo"), R(V, 1, P66, 0xE2, "vpsrad", "Vx,Hx,Wo"),
    R(E, 1, P66, 0xE2, "vpsrad", "Vx,Hx,Wo", 0, "vpsraq"), I(0xE3, "vpavgw"), I(0xE4, "vpmulhuw"), I(0xE5, "vpmulhw"),
    R(VE, 1, P66, 0xE7, "vmovntdq", "Wx,Vx", vEW0 | vMem), I(0xE8, "vpsubsb"), I(0xE9, "vpsubsw"), I(0xEA, "vpminsw"),
    R(V, 1, P66, 0xEB, "vpor", "Vx,Hx,Wx"), EDQ(1, 0xEB, "vpord", "vporq"), I(0xEC, "vpaddsb"), I(0xED, "vpaddsw"),
    R(VE, 1, PF3, 0xE6, "vcvtdq2pd", "Vx,Wh", vEW0, nullptr, 4), I(0xEE, "vpmaxsw"), R(V, 1, P66, 0xEF, "vpxor", "Vx,Hx,Wx"), EDQ(1, 0xEF, "vpxord", "vpxorq"),
    R(V, 1, PF2, 0xF0, "vlddqu", "Vx,Wx", vMem), R(VE, 1, P66, 0xF1, "vpsllw", "Vx,Hx,Wo"), R(VE, 1, P66, 0xF2, "vpslld", "Vx,Hx,Wo", vEW0),
    R(VE, 1, P66, 0xF3, "vpsllq", "Vx,Hx,Wo", vEW1), IQ(1, 0xF4, "vpmuludq"), I(0xF5, "vpmaddwd"), I(0xF6, "vpsadbw"),
    R(V, 1, P66, 0xF7, "vmaskmovdqu", "Vo,Ux", 0, nullptr, 0, L0),
    I(0xF8, "vpsubb"), I(0xF9, "vpsubw"), ID(1, 0xFA, "vpsubd"), IQ(1, 0xFB, "vpsubq"), I(0xFC, "vpaddb"),
    I(0xFD, "vpaddw"), ID(1, 0xFE, "vpaddd"),
    // Opmask instructions: the prefix and W give the mask size (none b/w... as below).
#define TXDV_K3(op, n)                                                                                          \
    R(V, 1, P0, op, n "w", "KG,KH,KR", 0, n "q", 0, L1), R(V, 1, P66, op, n "b", "KG,KH,KR", 0, n "d", 0, L1)
    TXDV_K3(0x41, "kand"), TXDV_K3(0x42, "kandn"), TXDV_K3(0x45, "kor"), TXDV_K3(0x46, "kxnor"),
    TXDV_K3(0x47, "kxor"), TXDV_K3(0x4A, "kadd"),
#undef TXDV_K3
    R(V, 1, P0, 0x44, "knotw", "KG,KR", 0, "knotq", 0, L0), R(V, 1, P66, 0x44, "knotb", "KG,KR", 0, "knotd", 0, L0),
    R(V, 1, P66, 0x4B, "kunpckbw", "KG,KH,KR", vW0, nullptr, 0, L1),
    R(V, 1, P0, 0x4B, "kunpckwd", "KG,KH,KR", 0, "kunpckdq", 0, L1),
    R(V, 1, P0, 0x90, "kmovw", "KG,KE", 0, "kmovq", 0, L0), R(V, 1, P66, 0x90, "kmovb", "KG,KE", 0, "kmovd", 0, L0),
    R(V, 1, P0, 0x91, "kmovw", "KE,KG", vMem, "kmovq", 0, L0), R(V, 1, P66, 0x91, "kmovb", "KE,KG", vMem, "kmovd", 0, L0),
    R(V, 1, P0, 0x92, "kmovw", "KG,Rd", vW0, nullptr, 0, L0), R(V, 1, P66, 0x92, "kmovb", "KG,Rd", vW0, nullptr, 0, L0),
    R(V, 1, PF2, 0x92, "kmovd", "KG,Rv", 0, "kmovq", 0, L0),
    R(V, 1, P0, 0x93, "kmovw", "Gd,KR", vW0, nullptr, 0, L0), R(V, 1, P66, 0x93, "kmovb", "Gd,KR", vW0, nullptr, 0, L0),
    R(V, 1, PF2, 0x93, "kmovd", "Gv,KR", 0, "kmovq", 0, L0),
    R(V, 1, P0, 0x98, "kortestw", "KG,KR", 0, "kortestq", 0, L0), R(V, 1, P66, 0x98, "kortestb", "KG,KR", 0, "kortestd", 0, L0),
    R(V, 1, P0, 0x99, "ktestw", "KG,KR", 0, "ktestq", 0, L0), R(V, 1, P66, 0x99, "ktestb", "KG,KR", 0, "ktestd", 0, L0),

    // ---- map 0F 38
    R(VE, 2, P66, 0x00, "vpshufb", "Vx,Hx,Wx"), R(V, 2, P66, 0x01, "vphaddw", "Vx,Hx,Wx"),
    R(V, 2, P66, 0x02, "vphaddd", "Vx,Hx,Wx"), R(V, 2, P66, 0x03, "vphaddsw", "Vx,Hx,Wx"),
    R(VE, 2, P66, 0x04, "vpmaddubsw", "Vx,Hx,Wx"), R(V, 2, P66, 0x05, "vphsubw", "Vx,Hx,Wx"),
    R(V, 2, P66, 0x06, "vphsubd", "Vx,Hx,Wx"), R(V, 2, P66, 0x07, "vphsubsw", "Vx,Hx,Wx"),
    R(V, 2, P66, 0x08, "vpsignb", "Vx,Hx,Wx"), R(V, 2, P66, 0x09, "vpsignw", "Vx,Hx,Wx"),
    R(V, 2, P66, 0x0A, "vpsignd", "Vx,Hx,Wx"), R(VE, 2, P66, 0x0B, "vpmulhrsw", "Vx,Hx,Wx"),
    R(VE, 2, P66, 0x0C, "vpermilps", "Vx,Hx,Wx", vW0, nullptr, 4), R(VE, 2, P66, 0x0D, "vpermilpd", "Vx,Hx,Wx", vEW1, nullptr, 8),
    R(V, 2, P66, 0x0E, "vtestps", "Vx,Wx", vW0), R(V, 2, P66, 0x0F, "vtestpd", "Vx,Wx", vW0),
    R(V, 2, P66, 0x13, "vcvtph2ps", "Vx,Wh", vW0), R(E, 2, P66, 0x13, "vcvtph2ps", "Vx,Wh", vW0 | vSae),
    R(V, 2, P66, 0x16, "vpermps", "Vx,Hx,Wx", vW0, nullptr, 0, L1), R(E, 2, P66, 0x16, "vpermps", "Vx,Hx,Wx", 0, "vpermpd", 4, L12),
    R(V, 2, P66, 0x17, "vptest", "Vx,Wx"),
    R(VE, 2, P66, 0x18, "vbroadcastss", "Vx,Wd", vW0), R(V, 2, P66, 0x19, "vbroadcastsd", "Vx,Wq", vW0, nullptr, 0, L1),
    R(E, 2, P66, 0x19, "vbroadcastsd", "Vx,Wq", vW1, nullptr, 0, L12),
    R(V, 2, P66, 0x1A, "vbroadcastf128", "Vx,Wo", vW0 | vMem, nullptr, 0, L1),
    R(E, 2, P66, 0x1A, "vbroadcastf32x4", "Vx,Wo", vMem, "vbroadcastf64x2", 0, L12),
    R(VE, 2, P66, 0x1C, "vpabsb", "Vx,Wx"), R(VE, 2, P66, 0x1D, "vpabsw", "Vx,Wx"),
    R(VE, 2, P66, 0x1E, "vpabsd", "Vx,Wx", vEW0, nullptr, 4), R(E, 2, P66, 0x1F, "vpabsq", "Vx,Wx", vW1, nullptr, 8),
    R(VE, 2, P66, 0x20, "vpmovsxbw", "Vx,Wh"), R(VE, 2, P66, 0x21, "vpmovsxbd", "Vx,Wf"),
    R(VE, 2, P66, 0x22, "vpmovsxbq", "Vx,We"), R(VE, 2, P66, 0x23, "vpmovsxwd", "Vx,Wh"),
    R(VE, 2, P66, 0x24, "vpmovsxwq", "Vx,Wf"), R(VE, 2, P66, 0x25, "vpmovsxdq", "Vx,Wh", vEW0),
    R(E, 2, P66, 0x26, "vptestmb", "KG,Hx,Wx", 0, "vptestmw"), R(E, 2, PF3, 0x26, "vptestnmb", "KG,Hx,Wx", 0, "vptestnmw"),
    R(E, 2, P66, 0x27, "vptestmd", "KG,Hx,Wx", 0, "vptestmq", 4), R(E, 2, PF3, 0x27, "vptestnmd", "KG,Hx,Wx", 0, "vptestnmq", 4),
    IQ(2, 0x28, "vpmuldq"), R(E, 2, PF3, 0x28, "vpmovm2b", "Vx,KR", 0, "vpmovm2w"),
    R(V, 2, P66, 0x29, "vpcmpeqq", "Vx,Hx,Wx"), R(E, 2, P66, 0x29, "vpcmpeqq", "KG,Hx,Wx", vW1, nullptr, 8),
    R(E, 2, PF3, 0x29, "vpmovb2m", "KG,Ux", 0, "vpmovw2m"),
    R(V, 2, P66, 0x2C, "vmaskmovps", "Vx,Hx,Wx", vW0 | vMem), R(V, 2, P66, 0x2D, "vmaskmovpd", "Vx,Hx,Wx", vW0 | vMem),
    R(V, 2, P66, 0x2E, "vmaskmovps", "Wx,Hx,Vx", vW0 | vMem), R(V, 2, P66, 0x2F, "vmaskmovpd", "Wx,Hx,Vx", vW0 | vMem),
    R(VE, 2, P66, 0x2A, "vmovntdqa", "Vx,Wx", vEW0 | vMem), ID(2, 0x2B, "vpackusdw"),
    R(VE, 2, P66, 0x30, "vpmovzxbw", "Vx,Wh"), R(VE, 2, P66, 0x31, "vpmovzxbd", "Vx,Wf"),
    R(VE, 2, P66, 0x32, "vpmovzxbq", "Vx,We"), R(VE, 2, P66, 0x33, "vpmovzxwd", "Vx,Wh"),
    R(VE, 2, P66, 0x34, "vpmovzxwq", "Vx,Wf"), R(VE, 2, P66, 0x35, "vpmovzxdq", "Vx,Wh", vEW0),
    R(V, 2, P66, 0x36, "vpermd", "Vx,Hx,Wx", vW0, nullptr, 0, L1), R(E, 2, P66, 0x36, "vpermd", "Vx,Hx,Wx", 0, "vpermq", 4, L12),
    R(V, 2, P66, 0x37, "vpcmpgtq", "Vx,Hx,Wx"), R(E, 2, P66, 0x37, "vpcmpgtq", "KG,Hx,Wx", vW1, nullptr, 8),
    R(E, 2, PF3, 0x38, "vpmovm2d", "Vx,KR", 0, "vpmovm2q"), R(E, 2, PF3, 0x39, "vpmovd2m", "KG,Ux", 0, "vpmovq2m"),
    R(VE, 2, P66, 0x38, "vpminsb", "Vx,Hx,Wx"), R(V, 2, P66, 0x39, "vpminsd", "Vx,Hx,Wx"),
    EDQ(2, 0x39, "vpminsd", "vpminsq"), R(VE, 2, P66, 0x3A, "vpminuw", "Vx,Hx,Wx"),
    R(V, 2, P66, 0x3B, "vpminud", "Vx,Hx,Wx"), EDQ(2, 0x3B, "vpminud", "vpminuq"),
    R(VE, 2, P66, 0x3C, "vpmaxsb", "Vx,Hx,Wx"), R(V, 2, P66, 0x3D, "vpmaxsd", "Vx,Hx,Wx"),
    EDQ(2, 0x3D, "vpmaxsd", "vpmaxsq"), R(VE, 2, P66, 0x3E, "vpmaxuw", "Vx,Hx,Wx"),
    R(V, 2, P66, 0x3F, "vpmaxud", "Vx,Hx,Wx"), EDQ(2, 0x3F, "vpmaxud", "vpmaxuq"),
    R(V, 2, P66, 0x40, "vpmulld", "Vx,Hx,Wx"), EDQ(2, 0x40, "vpmulld", "vpmullq"),
    R(V, 2, P66, 0x41, "vphminposuw", "Vo,Wo", 0, nullptr, 0, L0),
    R(VE, 2, P66, 0x45, "vpsrlvd", "Vx,Hx,Wx", 0, "vpsrlvq", 4), R(V, 2, P66, 0x46, "vpsravd", "Vx,Hx,Wx", vW0),
    EDQ(2, 0x46, "vpsravd", "vpsravq"), R(VE, 2, P66, 0x47, "vpsllvd", "Vx,Hx,Wx", 0, "vpsllvq", 4),
    R(VE, 2, P66, 0x58, "vpbroadcastd", "Vx,Wd", vW0), R(V, 2, P66, 0x59, "vpbroadcastq", "Vx,Wq", vW0),
    R(E, 2, P66, 0x59, "vpbroadcastq", "Vx,Wq", vW1), R(V, 2, P66, 0x5A, "vbroadcasti128", "Vx,Wo", vW0 | vMem, nullptr, 0, L1),
    R(E, 2, P66, 0x5A, "vbroadcasti32x4", "Vx,Wo", vMem, "vbroadcasti64x2", 0, L12),
    R(E, 2, P66, 0x64, "vpblendmd", "Vx,Hx,Wx", 0, "vpblendmq", 4), R(E, 2, P66, 0x66, "vpblendmb", "Vx,Hx,Wx", 0, "vpblendmw"),
    R(VE, 2, P66, 0x78, "vpbroadcastb", "Vx,Wb", vW0), R(VE, 2, P66, 0x79, "vpbroadcastw", "Vx,Ww", vW0),
    R(E, 2, P66, 0x7A, "vpbroadcastb", "Vx,Rd", vW0), R(E, 2, P66, 0x7B, "vpbroadcastw", "Vx,Rd", vW0),
    R(E, 2, P66, 0x7C, "vpbroadcastd", "Vx,Rv", 0, "vpbroadcastq"),
    R(V, 2, P66, 0x8C, "vpmaskmovd", "Vx,Hx,Wx", vMem, "vpmaskmovq"),
    R(V, 2, P66, 0x8E, "vpmaskmovd", "Wx,Hx,Vx", vMem, "vpmaskmovq"),
#define TXDV_FMA(op, n)                                                                                         \
    R(VE, 2, P66, op, n "ps", "Vx,Hx,Wx", vEr, n "pd", 4),                                                       \
        R(VE, 2, P66, op + 1, n "ss", "Vo,Ho,Wd", vW0 | vEr), R(VE, 2, P66, op + 1, n "sd", "Vo,Ho,Wq", vW1 | vEr)
#define TXDV_FMA_ORDER(base, order)                                                                             \
    R(VE, 2, P66, base, "vfmaddsub" order "ps", "Vx,Hx,Wx", vEr, "vfmaddsub" order "pd", 4),                    \
        R(VE, 2, P66, base + 1, "vfmsubadd" order "ps", "Vx,Hx,Wx", vEr, "vfmsubadd" order "pd", 4),            \
        TXDV_FMA(base + 2, "vfmadd" order), TXDV_FMA(base + 4, "vfmsub" order), TXDV_FMA(base + 6, "vfnmadd" order), \
        TXDV_FMA(base + 8, "vfnmsub" order)
    TXDV_FMA_ORDER(0x96, "132"), TXDV_FMA_ORDER(0xA6, "213"), TXDV_FMA_ORDER(0xB6, "231"),
#undef TXDV_FMA_ORDER
#undef TXDV_FMA
    R(V, 2, P66, 0xDB, "vaesimc", "Vo,Wo", 0, nullptr, 0, L0), R(V, 2, P66, 0xDC, "vaesenc", "Vx,Hx,Wx"),
    R(V, 2, P66, 0xDD, "vaesenclast", "Vx,Hx,Wx"), R(V, 2, P66, 0xDE, "vaesdec", "Vx,Hx,Wx"),
    R(V, 2, P66, 0xDF, "vaesdeclast", "Vx,Hx,Wx"),
    R(V, 2, P0, 0xF2, "andn", "Gy,By,Ey", 0, nullptr, 0, L0),
    R(V, 2, P0, 0xF3, "blsr", "By,Ey", 0, nullptr, 0, L0, 1), R(V, 2, P0, 0xF3, "blsmsk", "By,Ey", 0, nullptr, 0, L0, 2),
    R(V, 2, P0, 0xF3, "blsi", "By,Ey", 0, nullptr, 0, L0, 3),
    R(V, 2, P0, 0xF5, "bzhi", "Gy,Ey,By", 0, nullptr, 0, L0), R(V, 2, PF2, 0xF5, "pdep", "Gy,By,Ey", 0, nullptr, 0, L0),
    R(V, 2, PF3, 0xF5, "pext", "Gy,By,Ey", 0, nullptr, 0, L0), R(V, 2, PF2, 0xF6, "mulx", "Gy,By,Ey", 0, nullptr, 0, L0),
    R(V, 2, P0, 0xF7, "bextr", "Gy,Ey,By", 0, nullptr, 0, L0), R(V, 2, P66, 0xF7, "shlx", "Gy,Ey,By", 0, nullptr, 0, L0),
    R(V, 2, PF3, 0xF7, "sarx", "Gy,Ey,By", 0, nullptr, 0, L0), R(V, 2, PF2, 0xF7, "shrx", "Gy,Ey,By", 0, nullptr, 0, L0),

    // ---- map 0F 3A
    R(V, 3, P66, 0x00, "vpermq", "Vx,Wx,Ib", vW1, nullptr, 0, L1), R(E, 3, P66, 0x00, "vpermq", "Vx,Wx,Ib", vW1, nullptr, 8, L12),
    R(V, 3, P66, 0x01, "vpermpd", "Vx,Wx,Ib", vW1, nullptr, 0, L1), R(E, 3, P66, 0x01, "vpermpd", "Vx,Wx,Ib", vW1, nullptr, 8, L12),
    R(V, 3, P66, 0x02, "vpblendd", "Vx,Hx,Wx,Ib", vW0), R(E, 3, P66, 0x03, "valignd", "Vx,Hx,Wx,Ib", 0, "valignq", 4),
    R(VE, 3, P66, 0x04, "vpermilps", "Vx,Wx,Ib", vW0, nullptr, 4), R(VE, 3, P66, 0x05, "vpermilpd", "Vx,Wx,Ib", vEW1, nullptr, 8),
    R(V, 3, P66, 0x06, "vperm2f128", "Vx,Hx,Wx,Ib", vW0, nullptr, 0, L1),
    R(V, 3, P66, 0x08, "vroundps", "Vx,Wx,Ib"), R(V, 3, P66, 0x09, "vroundpd", "Vx,Wx,Ib"),
    R(V, 3, P66, 0x0A, "vroundss", "Vo,Ho,Wd,Ib"), R(V, 3, P66, 0x0B, "vroundsd", "Vo,Ho,Wq,Ib"),
    R(V, 3, P66, 0x0C, "vblendps", "Vx,Hx,Wx,Ib"), R(V, 3, P66, 0x0D, "vblendpd", "Vx,Hx,Wx,Ib"),
    R(V, 3, P66, 0x0E, "vpblendw", "Vx,Hx,Wx,Ib"), R(VE, 3, P66, 0x0F, "vpalignr", "Vx,Hx,Wx,Ib"),
    R(VE, 3, P66, 0x15, "vpextrw", "Edw,Vo,Ib", 0, nullptr, 0, L0), R(VE, 3, P66, 0x16, "vpextrd", "Ey,Vo,Ib", 0, "vpextrq", 0, L0),
    R(VE, 3, P66, 0x17, "vextractps", "Ed,Vo,Ib", vEW0, nullptr, 0, L0),
    R(V, 3, P66, 0x18, "vinsertf128", "Vx,Hx,Wo,Ib", vW0, nullptr, 0, L1),
    R(V, 3, P66, 0x19, "vextractf128", "Wo,Vx,Ib", vW0, nullptr, 0, L1),
    R(E, 3, P66, 0x18, "vinsertf32x4", "Vx,Hx,Wo,Ib", 0, "vinsertf64x2", 0, L12),
    R(E, 3, P66, 0x19, "vextractf32x4", "Wo,Vx,Ib", 0, "vextractf64x2", 0, L12),
    R(E, 3, P66, 0x1A, "vinsertf32x8", "Vx,Hx,Wh,Ib", 0, "vinsertf64x4", 0, 4),
    R(E, 3, P66, 0x1B, "vextractf32x8", "Wh,Vx,Ib", 0, "vextractf64x4", 0, 4),
    R(E, 3, P66, 0x23, "vshuff32x4", "Vx,Hx,Wx,Ib", 0, "vshuff64x2", 4, L12),
    R(E, 3, P66, 0x38, "vinserti32x4", "Vx,Hx,Wo,Ib", 0, "vinserti64x2", 0, L12),
    R(E, 3, P66, 0x39, "vextracti32x4", "Wo,Vx,Ib", 0, "vextracti64x2", 0, L12),
    R(E, 3, P66, 0x3A, "vinserti32x8", "Vx,Hx,Wh,Ib", 0, "vinserti64x4", 0, 4),
    R(E, 3, P66, 0x3B, "vextracti32x8", "Wh,Vx,Ib", 0, "vextracti64x4", 0, 4),
    R(E, 3, P66, 0x43, "vshufi32x4", "Vx,Hx,Wx,Ib", 0, "vshufi64x2", 4, L12),
    R(E, 3, P66, 0x1E, "vpcmp%ud", "KG,Hx,Wx,Ib", vPred, "vpcmp%uq", 4), R(E, 3, P66, 0x1F, "vpcmp%d", "KG,Hx,Wx,Ib", vPred, "vpcmp%q", 4),
    R(V, 3, P66, 0x1D, "vcvtps2ph", "Wh,Vx,Ib", vW0), R(E, 3, P66, 0x1D, "vcvtps2ph", "Wh,Vx,Ib", vW0 | vSae),
    R(VE, 3, P66, 0x21, "vinsertps", "Vo,Ho,Wd,Ib", vEW0, nullptr, 0, L0),
    R(VE, 3, P66, 0x22, "vpinsrd", "Vo,Ho,Ey,Ib", 0, "vpinsrq", 0, L0),
    R(E, 3, P66, 0x25, "vpternlogd", "Vx,Hx,Wx,Ib", 0, "vpternlogq", 4),
    R(V, 3, P66, 0x30, "kshiftrb", "KG,KR,Ib", 0, "kshiftrw", 0, L0), R(V, 3, P66, 0x31, "kshiftrd", "KG,KR,Ib", 0, "kshiftrq", 0, L0),
    R(V, 3, P66, 0x32, "kshiftlb", "KG,KR,Ib", 0, "kshiftlw", 0, L0), R(V, 3, P66, 0x33, "kshiftld", "KG,KR,Ib", 0, "kshiftlq", 0, L0),
    R(V, 3, P66, 0x38, "vinserti128", "Vx,Hx,Wo,Ib", vW0, nullptr, 0, L1),
    R(V, 3, P66, 0x39, "vextracti128", "Wo,Vx,Ib", vW0, nullptr, 0, L1),
    R(E, 3, P66, 0x3E, "vpcmp%ub", "KG,Hx,Wx,Ib", vPred, "vpcmp%uw"), R(E, 3, P66, 0x3F, "vpcmp%b", "KG,Hx,Wx,Ib", vPred, "vpcmp%w"),
    R(V, 3, P66, 0x40, "vdpps", "Vx,Hx,Wx,Ib"), R(V, 3, P66, 0x41, "vdppd", "Vo,Ho,Wo,Ib", 0, nullptr, 0, L0),
    R(V, 3, P66, 0x42, "vmpsadbw", "Vx,Hx,Wx,Ib"), R(V, 3, P66, 0x44, "vpclmulqdq", "Vx,Hx,Wx,Ib"),
    R(V, 3, P66, 0x4A, "vblendvps", "Vx,Hx,Wx,Lx", vW0), R(V, 3, P66, 0x4B, "vblendvpd", "Vx,Hx,Wx,Lx", vW0),
    R(V, 3, P66, 0x4C, "vpblendvb", "Vx,Hx,Wx,Lx", vW0),
    R(V, 3, P66, 0x46, "vperm2i128", "Vx,Hx,Wx,Ib", vW0, nullptr, 0, L1),
    R(V, 3, P66, 0x60, "vpcmpestrm", "Vo,Wo,Ib", 0, nullptr, 0, L0), R(V, 3, P66, 0x61, "vpcmpestri", "Vo,Wo,Ib", 0, nullptr, 0, L0),
    R(V, 3, P66, 0x62, "vpcmpistrm", "Vo,Wo,Ib", 0, nullptr, 0, L0), R(V, 3, P66, 0x63, "vpcmpistri", "Vo,Wo,Ib", 0, nullptr, 0, L0),
    R(V, 3, P66, 0xDF, "vaeskeygenassist", "Vo,Wo,Ib", 0, nullptr, 0, L0),
    R(V, 3, PF2, 0xF0, "rorx", "Gy,Ey,Ib", 0, nullptr, 0, L0),
};

// The row count sizes both the index and the sorted copy. It has to stay below 65536, because
// positions and start offsets are held in uint16_t.
constexpr std::size_t kRowCount = sizeof kVexOps / sizeof kVexOps[0];

// The rows ordered by (map, opcode), found through a start index per opcode: built when the
// program is compiled.
struct Index {
    // order[j] is the kVexOps position of the row that comes j-th in (map, opcode) order. Rows
    // with the same key keep their table order.
    std::array<std::uint16_t, kRowCount> order{};
    // There is one slot per key, where key is (map - 1) * 256 + opcode, plus one extra slot.
    // start[key] is where that key's rows begin in order, and start[key + 1] - start[key] is their
    // count. The extra slot holds kRowCount, so the last key, 3 * 256 - 1, is counted by the same
    // subtraction as every other key.
    std::array<std::uint16_t, 3 * 256 + 1> start{};
};

// A counting sort run in three passes: count the rows per key, turn the counts into start offsets,
// then place each row.
constexpr Index BuildIndex() {
    // The {} member initializers zero both arrays. The counts rely on this because they only ever
    // increment, and constexpr evaluation forbids reading uninitialized members.
    Index x;
    // Each row is counted one slot ahead, at key + 1, so the prefix sum below gives the start of a
    // key rather than its end. The six rows of 0F 10 (vmovups, vmovupd, and two each of vmovss and
    // vmovsd) add 6 to start[17].
    for (const VexOp& row : kVexOps) ++x.start[static_cast<std::size_t>((row.map - 1) * 256 + row.op + 1)];
    // After this running sum, start[k] holds the number of rows whose key is below k. Map 0F has
    // nothing below opcode 10, and 0F 10 and 0F 11 have six rows each. This gives start[16] = 0,
    // start[17] = 6 and start[18] = 12. The last slot ends equal to kRowCount.
    for (std::size_t k = 1; k < x.start.size(); ++k) x.start[k] = static_cast<std::uint16_t>(x.start[k] + x.start[k - 1]);
    // fill counts how many rows of each key have been placed so far. It needs no extra slot
    // because it is indexed by key alone.
    std::array<std::uint16_t, 3 * 256> fill{};
    // The rows are walked in table order, which is what keeps rows of the same opcode in their
    // original relative order.
    for (std::size_t i = 0; i < kRowCount; ++i) {
        const std::size_t key = static_cast<std::size_t>((kVexOps[i].map - 1) * 256 + kVexOps[i].op);
        // Each row goes to its key's start plus the number of that key's rows already placed. For
        // key 16, vmovups (table position 0) lands at order[0], vmovupd at order[1], and so on up
        // to order[5].
        x.order[x.start[key] + fill[key]++] = static_cast<std::uint16_t>(i);
    }
    // Only ever evaluated at compile time, through kIndex.
    return x;
}

// Declaring this constexpr forces BuildIndex to run while compiling, so a row with an out-of-range
// key becomes a build error rather than a runtime fault.
constexpr Index kIndex = BuildIndex();

// The rows in (map, opcode) order, so that each opcode's rows are consecutive.
struct Sorted {
    // Full copies of the rows. The index positions then address VexOp values directly, and each
    // opcode's rows form one contiguous run.
    std::array<VexOp, kRowCount> rows{};
};

// This turns the permutation in kIndex.order into a reordered copy of the table. Position i of the
// copy matches position i of order, so kIndex.start gives offsets into it unchanged.
constexpr Sorted BuildSorted() {
    // The {} zero-initializes rows, which a constexpr function needs before the assignments below
    // fill every slot.
    Sorted s{};
    // After this loop, rows[start[key]] up to rows[start[key + 1]] holds exactly the rows of key,
    // in table order.
    for (std::size_t i = 0; i < kRowCount; ++i) s.rows[i] = kVexOps[kIndex.order[i]];
    return s;
}

// This copy, together with kIndex.start, is all that VexOpsOf reads at run time. kIndex.order is
// used only while building it.
constexpr Sorted kSorted = BuildSorted();

} // namespace

// Returns a pointer into the sorted copy together with the number of rows stored for the map and
// opcode. The caller then chooses among those rows itself. A call for map 1, opcode 0x10 gives key
// 16, a pointer to the first sorted row, and a count of 6. A call for map 1, opcode 0x72 yields
// six rows, two of them vpsrad split only by enc.
VexRows VexOpsOf(int map, std::uint8_t opcode) {
    // Only maps 1–3 have keys. Any other map returns a null pointer with count 0 instead of
    // reading outside start.
    if (map < 1 || map > 3) return {nullptr, 0};
    // opcode is a uint8_t, so key can reach at most 767, and key + 1 at most 768, the last slot of
    // start.
    const std::size_t key = static_cast<std::size_t>((map - 1) * 256 + opcode);
    // An opcode with no rows still gets a non-null pointer, just with count 0. Callers should test
    // the count, not the pointer, to learn whether any row exists.
    return {kSorted.rows.data() + kIndex.start[key], static_cast<std::size_t>(kIndex.start[key + 1] - kIndex.start[key])};
}

} // namespace txdv::vel::detail
