#pragma once
// The opcode tables of the decoder: one entry per opcode, written in the operand notation of the
// Intel opcode maps ("Ev,Gv") and turned into codes when the program is compiled.
#include <array>
#include <cstddef>
#include <cstdint>

namespace txdv::vel::detail {

enum Opnd : std::uint8_t {
    oNone,
    // ModR/M r/m: register or memory (Edw: a 32-bit register or a word in memory)
    oEb, oEw, oEd, oEv, oEy, oEq, oEdw,
    // r/m, memory only (size for the text)
    oM, oMb, oMw, oMd, oMq, oMt, oMp, oMs, oMa, oMx, oMy, oMv,
    // r/m, register only
    oRv, oRy, oRd,
    // ModR/M reg
    oGb, oGw, oGd, oGv, oGy, oGz, oSw, oCd, oDd,
    // MMX and XMM
    oPq, oQq, oNq, oVx, oWx, oWq, oWd, oWw, oWb, oUx,
    // immediates and targets
    oIb, oIw, oIz, oIv, osIb, oJb, oJz, oAp, oOb, oOv, oOne,
    // fixed registers
    oAL, oCL, oDX, oeAX, oAX, oES, oCS, oSS, oDS, oFS, oGS, oZb, oZv, oZy, oST, oSTi,
    // VEX and EVEX: vector register from vvvv (H), XMM whatever the length (o), r/m of half, a
    // quarter or an eighth of the vector length (h, f, e), opmask registers (K: reg field, vvvv,
    // r/m register, r/m register or memory), general register from vvvv (By), vector register in
    // bits 7..4 of the immediate (Lx)
    oHx, oHo, oVo, oWo, oWh, oWf, oWe, oKG, oKH, oKR, oKE, oBy, oLx,
    oCount
};

enum : std::uint32_t {
    fI64 = 1u << 0,     // invalid in 64-bit mode
    fO64 = 1u << 1,     // only in 64-bit mode
    fD64 = 1u << 2,     // operand size 64 by default in 64-bit mode
    fMem = 1u << 3,     // r/m must be memory
    fReg = 1u << 4,     // r/m must be a register
    fNW = 1u << 5,      // the first operand is read, not written
    fW2 = 1u << 6,      // the first two operands are written
    fGrp = 1u << 7,     // an opcode group: the entry named by the ModR/M reg field
    fPfx = 1u << 8,     // variants by mandatory prefix (none, 66, F3, F2)
    fSz = 1u << 9,      // name variants "16|32|64" by operand size
    fASz = 1u << 10,    // name variants by address size
    fMX = 1u << 11,     // MMX without prefix, SSE (XMM operands) with 66
    fPSD = 1u << 12,    // name + ps/pd/ss/sd by prefix
    fPSPD = 1u << 13,   // name + ps/pd by prefix, no F3/F2 form
    fPSSS = 1u << 14,   // name + ps/ss, no 66/F2 form
    f66 = 1u << 15,     // only with the 66 prefix (SSE4 and later)
    fNP = 1u << 16,     // only without a mandatory prefix
    fStr = 1u << 17,    // string instruction: rep prefixes name it, rep writes ECX
    fBad = 1u << 18,    // invalid opcode
    fOpSz66 = 1u << 19, // in a variant table: 66 stays the operand size
    fModRM = 1u << 20,  // has a ModR/M byte though no operand shows it
    fIgnMod = 1u << 21, // ModR/M always names registers (mov to and from control registers)
};

// Implicit register writes, bit n = register n (EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI, R8..).
enum : std::uint16_t {
    rA = 1, rC = 2, rD = 4, rB = 8, rSP = 16, rBP = 32, rSI = 64, rDI = 128, rAll8 = 0xFF, rR11 = 1u << 11,
};

constexpr std::uint8_t OpndCode(const char* s, int n) {
    constexpr const char* names[] = {
        "", "Eb", "Ew", "Ed", "Ev", "Ey", "Eq", "Edw",
        "M", "Mb", "Mw", "Md", "Mq", "Mt", "Mp", "Ms", "Ma", "Mx", "My", "Mv",
        "Rv", "Ry", "Rd",
        "Gb", "Gw", "Gd", "Gv", "Gy", "Gz", "Sw", "Cd", "Dd",
        "Pq", "Qq", "Nq", "Vx", "Wx", "Wq", "Wd", "Ww", "Wb", "Ux",
        "Ib", "Iw", "Iz", "Iv", "sIb", "Jb", "Jz", "Ap", "Ob", "Ov", "1",
        "AL", "CL", "DX", "eAX", "AX", "ES", "CS", "SS", "DS", "FS", "GS", "Zb", "Zv", "Zy", "ST", "STi",
        "Hx", "Ho", "Vo", "Wo", "Wh", "Wf", "We", "KG", "KH", "KR", "KE", "By", "Lx",
    };
    for (int code = 0; code < oCount; ++code) {
        const char* name = names[code];
        int i = 0;
        while (i < n && name[i] == s[i]) ++i;
        if (i == n && name[i] == 0) return static_cast<std::uint8_t>(code);
    }
    throw "unknown operand";  // a typo in a table stops the build
}

constexpr std::array<std::uint8_t, 4> ParseOps(const char* s) {
    std::array<std::uint8_t, 4> ops{};
    int k = 0;
    while (*s != 0) {
        int n = 0;
        while (s[n] != 0 && s[n] != ',') ++n;
        ops[k++] = OpndCode(s, n);
        s += n;
        if (*s == ',') ++s;
    }
    return ops;
}

struct Entry {
    const char* name = nullptr;
    std::array<std::uint8_t, 4> ops{};
    std::uint32_t flags = fBad;
    std::uint16_t impl = 0;
    std::uint16_t index = 0;  // group or variant table

    constexpr Entry() = default;
    constexpr Entry(const char* n, const char* o = "", std::uint32_t f = 0, std::uint16_t i = 0)
        : name(n), ops(ParseOps(o)), flags(f), impl(i) {}
    constexpr bool Bad() const { return (flags & fBad) != 0; }
};

// An opcode group: with operands of its own, or those of the opcode (empty operand text).
constexpr Entry Grp(int index, const char* ops = "", std::uint32_t f = 0) {
    Entry e("", ops, f | fGrp);
    e.index = static_cast<std::uint16_t>(index);
    return e;
}
constexpr Entry Pfx(int index, std::uint32_t f = 0) {
    Entry e("", "", f | fPfx);
    e.index = static_cast<std::uint16_t>(index);
    return e;
}
constexpr Entry Bad() { return Entry(); }

struct Group {
    Entry mem[8];
    Entry reg[8];  // register forms; a bad entry with no name falls back to mem when regSame
    bool regSame;
};

struct X87Escape {
    Entry mem[8];
    Entry reg[64];
};

extern const Entry kOneByte[256];
extern const Entry kTwoByte[256];
extern const Entry kThree38[256];
extern const Entry kThree3A[256];
extern const Entry kVariants[][4];
extern const Group kGroups[];
extern const X87Escape kX87[8];
extern const Entry k0F01Reg[64];

enum GroupId : int {
    g1, g1a, g2, g3b, g3v, g4, g5, g11b, g11v, g6, g7, g8, g9, g12, g13, g14, g15, g16, gPrefetch, gNop, gCount
};

// 3DNow! operation names by their suffix byte; nullptr for suffixes that are no operation.
const char* Amd3DNowName(std::uint8_t suffix);

// A VEX or EVEX operation: where it sits in the maps, which encodings, lengths and W it takes,
// and its operands.
enum : std::uint16_t {
    vW0 = 1 << 0,    // W must be 0
    vW1 = 1 << 1,    // W must be 1
    vEW0 = 1 << 2,   // W must be 0 in the EVEX form
    vEW1 = 1 << 3,   // W must be 1 in the EVEX form
    vMem = 1 << 4,   // r/m must be memory
    vReg = 1 << 5,   // r/m must be a register
    vPred = 1 << 6,  // a compare whose immediate names the predicate ('%' in the name)
    vEr = 1 << 7,    // EVEX.b on a register form gives embedded rounding
    vSae = 1 << 8,   // EVEX.b on a register form suppresses exceptions
    vFpPred = 1 << 9,  // vPred with the 32 predicates of the floating-point compares
};

struct VexOp {
    const char* name;
    const char* nameW1;  // the name with W1 when W chooses the name, else nullptr
    std::array<std::uint8_t, 4> ops;
    std::uint8_t enc;    // 1 VEX, 2 EVEX, 3 both
    std::uint8_t map, pp, op;
    std::int8_t reg;     // the ModR/M reg field of a group member, -1 for any
    std::uint8_t lens;   // vector lengths: bit 0 128, bit 1 256, bit 2 512
    std::uint8_t bcst;   // EVEX broadcast element size (doubled by W1 when W chooses the name), 0 none
    std::uint16_t flags;
};

// The rows for one opcode of a VEX map (1 0F, 2 0F 38, 3 0F 3A), in table order.
struct VexRows {
    const VexOp* first;
    std::size_t count;
};
VexRows VexOpsOf(int map, std::uint8_t opcode);

} // namespace txdv::vel::detail
