/*
 * Defines the constant opcode tables the decoder looks instructions up in, each holding one Entry
 * per opcode byte of its map (one-byte, 0F, 0F 38, 0F 3A). Where the opcode alone does not fix the
 * operation, its slot holds Grp() or Pfx() instead of a named entry, sending the lookup on to
 * kGroups, chosen by the ModR/M reg field, or to kVariants, chosen by the mandatory prefix. The
 * x87 escapes, the register forms of 0F 01 and the 3DNow! suffix bytes are named from their own
 * tables and from Amd3DNowName. All of it is static data, so an entry's position in its
 * initializer list is what ties it to an encoding.
 */
#include "crashreport/foundation/x86/disasm_tables.h"

namespace txdv::vel::detail {
namespace {

using E = Entry;

// Jcc, SETcc and CMOVcc share their condition names.
#define CC8(prefix, ops, f)                                                                                      \
    E(prefix "o", ops, f), E(prefix "no", ops, f), E(prefix "b", ops, f), E(prefix "ae", ops, f),              \
        E(prefix "e", ops, f), E(prefix "ne", ops, f), E(prefix "be", ops, f), E(prefix "a", ops, f)
// Sixteen entries for condition codes 0..15 in encoding order, CC8 giving the first eight. Where
// it is used (70, 0F 40, 0F 80, 0F 90) the condition is the opcode's low four bits: 74 is the
// fifth CC8 entry, so it is je, and 0F 4F, the last entry, is cmovg. The macro has to fill a whole
// row of sixteen, or every later entry of the table shifts.
#define CC16(prefix, ops, f)                                                                                     \
    CC8(prefix, ops, f), E(prefix "s", ops, f), E(prefix "ns", ops, f), E(prefix "p", ops, f),                 \
        E(prefix "np", ops, f), E(prefix "l", ops, f), E(prefix "ge", ops, f), E(prefix "le", ops, f),         \
        E(prefix "g", ops, f)
// The six ALU forms of 00..3D.
#define ALU(name, f)                                                                                             \
    E(name, "Eb,Gb", f), E(name, "Ev,Gv", f), E(name, "Gb,Eb", f), E(name, "Gv,Ev", f), E(name, "AL,Ib", f),   \
        E(name, "eAX,Iz", f)
// Eight identical entries for opcodes whose low three bits pick a register, such as 40..4F,
// 50..5F, B0..BF and 0F C8..CF; two R8 uses fill sixteen slots, so 4B falls in the second one and
// is dec.
#define R8(name, ops, f) E(name, ops, f), E(name, ops, f), E(name, ops, f), E(name, ops, f), E(name, ops, f), E(name, ops, f), E(name, ops, f), E(name, ops, f)
// Eight Bad() placeholders that keep a row at its full length so later entries stay at their
// opcodes; they also fill the D8..DF slots named through kX87 and the 0F 38..3F row whose escapes
// are taken before the table.
#define B8 Bad(), Bad(), Bad(), Bad(), Bad(), Bad(), Bad(), Bad()
// Sixteen placeholders. In kThree38 the run B8, B16, B16, B16 after 40..47 is 8 + 48 = 56 entries,
// and 0x48 + 56 = 0x80, so invept lands where the next row comment says; a miscounted run shifts
// every later opcode of that table.
#define B16 B8, B8

// Variant tables, by mandatory prefix: none, 66, F3, F2.
enum : int {
    // Indices into kVariants, in the same order as its rows: v10 is 0 and the first row, vAEr5 is
    // 43 and the last. The enum and the array are not linked by the compiler, so a new variant
    // needs its enumerator and its row inserted at the same place. The names give the opcode in
    // its map (v38F0 for 0F 38 F0), and for group slots the memory or register list and the reg
    // field: vC7m6 is the Pfx() at reg 6 of g9's first list, vC7r7 at reg 7 of its second.
    v10, v11, v12, v16, v2A, v2C, v2D, v2E, v2F, v5A, v5B, v6E, v6F, v70, v78, v79, v7C, v7D, v7E, v7F,
    vB8, vBC, vBD, vD0, vD6, vE6, vE7, vF0, vF7, v38F0, v38F1, v38F6, vC3, vC7m6, vC7r7, vAEr0, vAEr1, vAEr2,
    vAEr3, vAEm6, vAEm7, vAEr6, v1E, vAEr5,
};

} // namespace

// Indexed directly by the one-byte opcode, eight slots per row, each row comment the opcode of its
// first slot. The prefix bytes 26, 2E, 36, 3E, 64..67, F0, F2, F3 and the escape 0F hold Bad().
// The ALU macro fills six slots per operation, leaving slots 6 and 7 of each eight for the segment
// pushes and pops, the decimal-adjust operations and Bad(). Names joined with | are alternative
// spellings and always come with fSz, e.g. 98 offers cbw, cwde and cdqe.
const Entry kOneByte[256] = {
    /* 00 */ ALU("add", 0), E("push", "ES", fNW | fI64), E("pop", "ES", fI64),
    /* 08 */ ALU("or", 0), E("push", "CS", fNW | fI64), Bad(),
    /* 10 */ ALU("adc", 0), E("push", "SS", fNW | fI64), E("pop", "SS", fI64),
    /* 18 */ ALU("sbb", 0), E("push", "DS", fNW | fI64), E("pop", "DS", fI64),
    /* 20 */ ALU("and", 0), Bad(), E("daa", "", fI64, rA),
    /* 28 */ ALU("sub", 0), Bad(), E("das", "", fI64, rA),
    /* 30 */ ALU("xor", 0), Bad(), E("aaa", "", fI64, rA),
    /* 38 */ ALU("cmp", fNW), Bad(), E("aas", "", fI64, rA),
    /* 40 */ R8("inc", "Zv", fI64), R8("dec", "Zv", fI64),
    /* 50 */ R8("push", "Zv", fNW | fD64), R8("pop", "Zv", fD64),
    /* 60 */ E("pusha|pushad", "", fI64 | fSz), E("popa|popad", "", fI64 | fSz, rAll8),
    E("bound", "Gv,Ma", fNW | fI64 | fMem), E("arpl", "Ew,Gw", fI64), Bad(), Bad(), Bad(), Bad(),
    /* 68 */ E("push", "Iz", fNW | fD64), E("imul", "Gv,Ev,Iz"), E("push", "sIb", fNW | fD64), E("imul", "Gv,Ev,sIb"),
    E("insb", "", fStr, rDI), E("insw|insd", "", fStr | fSz, rDI), E("outsb", "", fStr, rSI),
    E("outsw|outsd", "", fStr | fSz, rSI),
    /* 70 */ CC16("j", "Jb", fNW | fD64),
    /* 80 */ Grp(g1, "Eb,Ib"), Grp(g1, "Ev,Iz"), Grp(g1, "Eb,Ib", fI64), Grp(g1, "Ev,sIb"),
    E("test", "Eb,Gb", fNW), E("test", "Ev,Gv", fNW), E("xchg", "Eb,Gb", fW2), E("xchg", "Ev,Gv", fW2),
    /* 88 */ E("mov", "Eb,Gb"), E("mov", "Ev,Gv"), E("mov", "Gb,Eb"), E("mov", "Gv,Ev"), E("mov", "Ev,Sw"),
    E("lea", "Gv,M", fMem), E("mov", "Sw,Ew"), Grp(g1a, "Ev", fD64),
    /* 90 */ E("nop"), E("xchg", "Zv,eAX", fW2), E("xchg", "Zv,eAX", fW2), E("xchg", "Zv,eAX", fW2),
    E("xchg", "Zv,eAX", fW2), E("xchg", "Zv,eAX", fW2), E("xchg", "Zv,eAX", fW2), E("xchg", "Zv,eAX", fW2),
    /* 98 */ E("cbw|cwde|cdqe", "", fSz, rA), E("cwd|cdq|cqo", "", fSz, rD), E("call", "Ap", fNW | fI64),
    E("wait"), E("pushf|pushfd|pushfq", "", fSz | fD64), E("popf|popfd|popfq", "", fSz | fD64), E("sahf"),
    E("lahf", "", 0, rA),
    /* A0 */ E("mov", "AL,Ob"), E("mov", "eAX,Ov"), E("mov", "Ob,AL"), E("mov", "Ov,eAX"),
    E("movsb", "", fStr, rSI | rDI), E("movsw|movsd|movsq", "", fStr | fSz, rSI | rDI),
    E("cmpsb", "", fStr, rSI | rDI), E("cmpsw|cmpsd|cmpsq", "", fStr | fSz, rSI | rDI),
    /* A8 */ E("test", "AL,Ib", fNW), E("test", "eAX,Iz", fNW), E("stosb", "", fStr, rDI),
    E("stosw|stosd|stosq", "", fStr | fSz, rDI), E("lodsb", "", fStr, rSI | rA),
    E("lodsw|lodsd|lodsq", "", fStr | fSz, rSI | rA), E("scasb", "", fStr, rDI), E("scasw|scasd|scasq", "", fStr | fSz, rDI),
    /* B0 */ R8("mov", "Zb,Ib", 0), R8("mov", "Zv,Iv", 0),
    /* C0 */ Grp(g2, "Eb,Ib"), Grp(g2, "Ev,Ib"), E("ret", "Iw", fNW | fD64), E("ret", "", fD64),
    E("les", "Gz,Mp", fMem | fI64), E("lds", "Gz,Mp", fMem | fI64), Grp(g11b, "Eb,Ib"), Grp(g11v, "Ev,Iz"),
    /* C8 */ E("enter", "Iw,Ib", fNW | fD64, rBP), E("leave", "", fD64, rBP), E("retf", "Iw", fNW), E("retf", "", fNW),
    E("int3"), E("int", "Ib", fNW, rA), E("into", "", fI64), E("iret|iretd|iretq", "", fSz),
    /* D0 */ Grp(g2, "Eb,1"), Grp(g2, "Ev,1"), Grp(g2, "Eb,CL"), Grp(g2, "Ev,CL"), E("aam", "Ib", fNW | fI64, rA),
    E("aad", "Ib", fNW | fI64, rA), E("salc", "", fI64, rA), E("xlatb", "", 0, rA),
    /* D8 */ B8,  // x87, decoded through kX87
    /* E0 */ E("loopne", "Jb", fNW | fD64, rC), E("loope", "Jb", fNW | fD64, rC), E("loop", "Jb", fNW | fD64, rC),
    E("jcxz|jecxz|jrcxz", "Jb", fNW | fASz | fD64), E("in", "AL,Ib"), E("in", "eAX,Ib"), E("out", "Ib,AL", fNW),
    E("out", "Ib,eAX", fNW),
    /* E8 */ E("call", "Jz", fNW | fD64), E("jmp", "Jz", fNW | fD64), E("jmp", "Ap", fNW | fI64), E("jmp", "Jb", fNW | fD64),
    E("in", "AL,DX"), E("in", "eAX,DX"), E("out", "DX,AL", fNW), E("out", "DX,eAX", fNW),
    /* F0 */ Bad(), E("int1"), Bad(), Bad(), E("hlt"), E("cmc"), Grp(g3b, "Eb"), Grp(g3v, "Ev"),
    /* F8 */ E("clc"), E("stc"), E("cli"), E("sti"), E("cld"), E("std"), Grp(g4, "Eb"), Grp(g5, "Ev"),
};

// Indexed by the byte after 0F. Slots whose operation depends on a mandatory prefix hold Pfx()
// with a kVariants index; other SSE slots such as 58 add, 51 sqrt or 14 unpckl give a stem with an
// fPS… flag instead, and MMX slots give the Pq,Qq form with fMX. The B8 at 38 stands for the
// three-byte escapes, and 0F 0F, the 3DNow! escape, holds Bad() here, its operations being named
// by their suffix byte through Amd3DNowName.
const Entry kTwoByte[256] = {
    /* 00 */ Grp(g6, "Ew"), Grp(g7), E("lar", "Gv,Ew"), E("lsl", "Gv,Ew"), Bad(), E("syscall", "", 0, rA | rC | rR11),
    E("clts"), E("sysret"),
    /* 08 */ E("invd"), E("wbinvd"), Bad(), Bad(), Bad(), Grp(gPrefetch, "M"), E("femms"), Bad(),
    /* 10 */ Pfx(v10), Pfx(v11), Pfx(v12), E("movl", "Mq,Vx", fPSPD | fMem), E("unpckl", "Vx,Wx", fPSPD),
    E("unpckh", "Vx,Wx", fPSPD), Pfx(v16), E("movh", "Mq,Vx", fPSPD | fMem),
    /* 18 */ Grp(g16, "M"), E("nop", "Ev"), E("nop", "Ev"), E("nop", "Ev"), E("nop", "Ev"), E("nop", "Ev"),
    Pfx(v1E, fOpSz66), Grp(gNop, "Ev"),
    /* 20 */ E("mov", "Ry,Cd", fIgnMod), E("mov", "Ry,Dd", fIgnMod), E("mov", "Cd,Ry", fIgnMod),
    E("mov", "Dd,Ry", fIgnMod), Bad(), Bad(), Bad(), Bad(),
    /* 28 */ E("mova", "Vx,Wx", fPSPD), E("mova", "Wx,Vx", fPSPD), Pfx(v2A), E("movnt", "Mx,Vx", fPSPD | fMem),
    Pfx(v2C), Pfx(v2D), Pfx(v2E), Pfx(v2F),
    /* 30 */ E("wrmsr"), E("rdtsc", "", 0, rA | rD), E("rdmsr", "", 0, rA | rD), E("rdpmc", "", 0, rA | rD),
    E("sysenter"), E("sysexit"), Bad(), E("getsec", "", 0, rA | rB | rC),
    /* 38 */ B8,  // three-byte escapes 38 and 3A are handled before the table
    /* 40 */ CC16("cmov", "Gv,Ev", 0),
    /* 50 */ E("movmsk", "Gd,Ux", fPSPD | fReg), E("sqrt", "Vx,Wx", fPSD), E("rsqrt", "Vx,Wx", fPSSS),
    E("rcp", "Vx,Wx", fPSSS), E("and", "Vx,Wx", fPSPD), E("andn", "Vx,Wx", fPSPD), E("or", "Vx,Wx", fPSPD),
    E("xor", "Vx,Wx", fPSPD),
    /* 58 */ E("add", "Vx,Wx", fPSD), E("mul", "Vx,Wx", fPSD), Pfx(v5A), Pfx(v5B), E("sub", "Vx,Wx", fPSD),
    E("min", "Vx,Wx", fPSD), E("div", "Vx,Wx", fPSD), E("max", "Vx,Wx", fPSD),
    /* 60 */ E("punpcklbw", "Pq,Qq", fMX), E("punpcklwd", "Pq,Qq", fMX), E("punpckldq", "Pq,Qq", fMX),
    E("packsswb", "Pq,Qq", fMX), E("pcmpgtb", "Pq,Qq", fMX), E("pcmpgtw", "Pq,Qq", fMX),
    E("pcmpgtd", "Pq,Qq", fMX), E("packuswb", "Pq,Qq", fMX),
    /* 68 */ E("punpckhbw", "Pq,Qq", fMX), E("punpckhwd", "Pq,Qq", fMX), E("punpckhdq", "Pq,Qq", fMX),
    E("packssdw", "Pq,Qq", fMX), E("punpcklqdq", "Vx,Wx", f66), E("punpckhqdq", "Vx,Wx", f66), Pfx(v6E), Pfx(v6F),
    /* 70 */ Pfx(v70), Grp(g12, "", fReg), Grp(g13, "", fReg), Grp(g14, "", fReg), E("pcmpeqb", "Pq,Qq", fMX),
    E("pcmpeqw", "Pq,Qq", fMX), E("pcmpeqd", "Pq,Qq", fMX), E("emms", "", fNP),
    /* 78 */ Pfx(v78), Pfx(v79), Bad(), Bad(), Pfx(v7C), Pfx(v7D), Pfx(v7E), Pfx(v7F),
    /* 80 */ CC16("j", "Jz", fNW | fD64),
    /* 90 */ CC16("set", "Eb", 0),
    /* A0 */ E("push", "FS", fNW | fD64), E("pop", "FS", fD64), E("cpuid", "", 0, rA | rB | rC | rD),
    E("bt", "Ev,Gv", fNW), E("shld", "Ev,Gv,Ib"), E("shld", "Ev,Gv,CL"), Bad(), Bad(),
    /* A8 */ E("push", "GS", fNW | fD64), E("pop", "GS", fD64), E("rsm"), E("bts", "Ev,Gv"), E("shrd", "Ev,Gv,Ib"),
    E("shrd", "Ev,Gv,CL"), Grp(g15), E("imul", "Gv,Ev"),
    /* B0 */ E("cmpxchg", "Eb,Gb", 0, rA), E("cmpxchg", "Ev,Gv", 0, rA), E("lss", "Gz,Mp", fMem), E("btr", "Ev,Gv"),
    E("lfs", "Gz,Mp", fMem), E("lgs", "Gz,Mp", fMem), E("movzx", "Gv,Eb"), E("movzx", "Gv,Ew"),
    /* B8 */ Pfx(vB8, fOpSz66), Bad(), Grp(g8, "Ev,Ib"), E("btc", "Ev,Gv"), Pfx(vBC, fOpSz66), Pfx(vBD, fOpSz66),
    E("movsx", "Gv,Eb"), E("movsx", "Gv,Ew"),
    /* C0 */ E("xadd", "Eb,Gb", fW2), E("xadd", "Ev,Gv", fW2), E("cmp", "Vx,Wx,Ib", fPSD), Pfx(vC3),
    E("pinsrw", "Pq,Edw,Ib", fMX), E("pextrw", "Gd,Nq,Ib", fMX | fReg), E("shuf", "Vx,Wx,Ib", fPSPD), Grp(g9, "M"),
    /* C8 */ R8("bswap", "Zy", 0),
    /* D0 */ Pfx(vD0), E("psrlw", "Pq,Qq", fMX), E("psrld", "Pq,Qq", fMX), E("psrlq", "Pq,Qq", fMX),
    E("paddq", "Pq,Qq", fMX), E("pmullw", "Pq,Qq", fMX), Pfx(vD6), E("pmovmskb", "Gd,Nq", fMX | fReg),
    /* D8 */ E("psubusb", "Pq,Qq", fMX), E("psubusw", "Pq,Qq", fMX), E("pminub", "Pq,Qq", fMX),
    E("pand", "Pq,Qq", fMX), E("paddusb", "Pq,Qq", fMX), E("paddusw", "Pq,Qq", fMX), E("pmaxub", "Pq,Qq", fMX),
    E("pandn", "Pq,Qq", fMX),
    /* E0 */ E("pavgb", "Pq,Qq", fMX), E("psraw", "Pq,Qq", fMX), E("psrad", "Pq,Qq", fMX), E("pavgw", "Pq,Qq", fMX),
    E("pmulhuw", "Pq,Qq", fMX), E("pmulhw", "Pq,Qq", fMX), Pfx(vE6), Pfx(vE7),
    /* E8 */ E("psubsb", "Pq,Qq", fMX), E("psubsw", "Pq,Qq", fMX), E("pminsw", "Pq,Qq", fMX), E("por", "Pq,Qq", fMX),
    E("paddsb", "Pq,Qq", fMX), E("paddsw", "Pq,Qq", fMX), E("pmaxsw", "Pq,Qq", fMX), E("pxor", "Pq,Qq", fMX),
    /* F0 */ Pfx(vF0), E("psllw", "Pq,Qq", fMX), E("pslld", "Pq,Qq", fMX), E("psllq", "Pq,Qq", fMX),
    E("pmuludq", "Pq,Qq", fMX), E("pmaddwd", "Pq,Qq", fMX), E("psadbw", "Pq,Qq", fMX), Pfx(vF7),
    /* F8 */ E("psubb", "Pq,Qq", fMX), E("psubw", "Pq,Qq", fMX), E("psubd", "Pq,Qq", fMX), E("psubq", "Pq,Qq", fMX),
    E("paddb", "Pq,Qq", fMX), E("paddw", "Pq,Qq", fMX), E("paddd", "Pq,Qq", fMX), Bad(),
};

// Indexed by the byte after 0F 38. Slots whose instruction has both an MMX form and a 66-prefixed
// XMM form use Pq,Qq with fMX; the others carry f66 or fNP. F0, F1 and F6 go through kVariants
// because movbe, crc32, adcx and adox share those opcodes under different prefixes. The long empty
// stretches are B8 and B16 runs whose lengths have to bring the count to the opcode in the
// following row comment.
const Entry kThree38[256] = {
    /* 00 */ E("pshufb", "Pq,Qq", fMX), E("phaddw", "Pq,Qq", fMX), E("phaddd", "Pq,Qq", fMX),
    E("phaddsw", "Pq,Qq", fMX), E("pmaddubsw", "Pq,Qq", fMX), E("phsubw", "Pq,Qq", fMX), E("phsubd", "Pq,Qq", fMX),
    E("phsubsw", "Pq,Qq", fMX),
    /* 08 */ E("psignb", "Pq,Qq", fMX), E("psignw", "Pq,Qq", fMX), E("psignd", "Pq,Qq", fMX),
    E("pmulhrsw", "Pq,Qq", fMX), Bad(), Bad(), Bad(), Bad(),
    /* 10 */ E("pblendvb", "Vx,Wx", f66), Bad(), Bad(), Bad(), E("blendvps", "Vx,Wx", f66), E("blendvpd", "Vx,Wx", f66),
    Bad(), E("ptest", "Vx,Wx", f66),
    /* 18 */ Bad(), Bad(), Bad(), Bad(), E("pabsb", "Pq,Qq", fMX), E("pabsw", "Pq,Qq", fMX), E("pabsd", "Pq,Qq", fMX), Bad(),
    /* 20 */ E("pmovsxbw", "Vx,Wq", f66), E("pmovsxbd", "Vx,Wd", f66), E("pmovsxbq", "Vx,Ww", f66),
    E("pmovsxwd", "Vx,Wq", f66), E("pmovsxwq", "Vx,Wd", f66), E("pmovsxdq", "Vx,Wq", f66), Bad(), Bad(),
    /* 28 */ E("pmuldq", "Vx,Wx", f66), E("pcmpeqq", "Vx,Wx", f66), E("movntdqa", "Vx,Mx", f66 | fMem),
    E("packusdw", "Vx,Wx", f66), Bad(), Bad(), Bad(), Bad(),
    /* 30 */ E("pmovzxbw", "Vx,Wq", f66), E("pmovzxbd", "Vx,Wd", f66), E("pmovzxbq", "Vx,Ww", f66),
    E("pmovzxwd", "Vx,Wq", f66), E("pmovzxwq", "Vx,Wd", f66), E("pmovzxdq", "Vx,Wq", f66), Bad(),
    E("pcmpgtq", "Vx,Wx", f66),
    /* 38 */ E("pminsb", "Vx,Wx", f66), E("pminsd", "Vx,Wx", f66), E("pminuw", "Vx,Wx", f66),
    E("pminud", "Vx,Wx", f66), E("pmaxsb", "Vx,Wx", f66), E("pmaxsd", "Vx,Wx", f66), E("pmaxuw", "Vx,Wx", f66),
    E("pmaxud", "Vx,Wx", f66),
    /* 40 */ E("pmulld", "Vx,Wx", f66), E("phminposuw", "Vx,Wx", f66), Bad(), Bad(), Bad(), Bad(), Bad(), Bad(),
    /* 48 */ B8, B16, B16, B16,
    /* 80 */ E("invept", "Gy,Mx", f66 | fNW), E("invvpid", "Gy,Mx", f66 | fNW), E("invpcid", "Gy,Mx", f66 | fNW),
    Bad(), Bad(), Bad(), Bad(), Bad(),
    /* 88 */ B8, B16, B16, B16,
    /* C0 */ B8,
    /* C8 */ E("sha1nexte", "Vx,Wx", fNP), E("sha1msg1", "Vx,Wx", fNP), E("sha1msg2", "Vx,Wx", fNP),
    E("sha256rnds2", "Vx,Wx", fNP), E("sha256msg1", "Vx,Wx", fNP), E("sha256msg2", "Vx,Wx", fNP), Bad(),
    E("gf2p8mulb", "Vx,Wx", f66),
    /* D0 */ Bad(), Bad(), Bad(), Bad(), Bad(), Bad(), Bad(), Bad(),
    /* D8 */ Bad(), Bad(), Bad(), E("aesimc", "Vx,Wx", f66), E("aesenc", "Vx,Wx", f66), E("aesenclast", "Vx,Wx", f66),
    E("aesdec", "Vx,Wx", f66), E("aesdeclast", "Vx,Wx", f66),
    /* E0 */ B16,
    /* F0 */ Pfx(v38F0, fOpSz66), Pfx(v38F1, fOpSz66), Bad(), Bad(), Bad(), Bad(), Pfx(v38F6), Bad(),
    /* F8 */ B8,
};

// Indexed by the byte after 0F 3A; every named entry here ends its operand string with Ib. At 68
// one B8 and five B16 make 8 + 80 = 88 slots, and 0x68 + 88 = 0xC0, matching the next row comment;
// the closing B16, B16 from E0 bring the table to exactly 256 entries.
const Entry kThree3A[256] = {
    /* 00 */ B8,
    /* 08 */ E("roundps", "Vx,Wx,Ib", f66), E("roundpd", "Vx,Wx,Ib", f66), E("roundss", "Vx,Wd,Ib", f66),
    E("roundsd", "Vx,Wq,Ib", f66), E("blendps", "Vx,Wx,Ib", f66), E("blendpd", "Vx,Wx,Ib", f66),
    E("pblendw", "Vx,Wx,Ib", f66), E("palignr", "Pq,Qq,Ib", fMX),
    /* 10 */ Bad(), Bad(), Bad(), Bad(), E("pextrb", "Eb,Vx,Ib", f66), E("pextrw", "Ew,Vx,Ib", f66),
    E("pextrd", "Ey,Vx,Ib", f66), E("extractps", "Ed,Vx,Ib", f66),
    /* 18 */ B8,
    /* 20 */ E("pinsrb", "Vx,Eb,Ib", f66), E("insertps", "Vx,Wd,Ib", f66), E("pinsrd", "Vx,Ey,Ib", f66), Bad(),
    Bad(), Bad(), Bad(), Bad(),
    /* 28 */ B8, B16,
    /* 40 */ E("dpps", "Vx,Wx,Ib", f66), E("dppd", "Vx,Wx,Ib", f66), E("mpsadbw", "Vx,Wx,Ib", f66), Bad(),
    E("pclmulqdq", "Vx,Wx,Ib", f66), Bad(), Bad(), Bad(),
    /* 48 */ B8, B16,
    /* 60 */ E("pcmpestrm", "Vx,Wx,Ib", f66), E("pcmpestri", "Vx,Wx,Ib", f66, rC), E("pcmpistrm", "Vx,Wx,Ib", f66),
    E("pcmpistri", "Vx,Wx,Ib", f66, rC), Bad(), Bad(), Bad(), Bad(),
    /* 68 */ B8, B16, B16, B16, B16, B16,
    /* C0 */ B8,
    /* C8 */ Bad(), Bad(), Bad(), Bad(), E("sha1rnds4", "Vx,Wx,Ib", fNP), Bad(), E("gf2p8affineqb", "Vx,Wx,Ib", f66),
    E("gf2p8affineinvqb", "Vx,Wx,Ib", f66),
    /* D0 */ B8,
    /* D8 */ Bad(), Bad(), Bad(), Bad(), Bad(), Bad(), Bad(), E("aeskeygenassist", "Vx,Wx,Ib", f66),
    /* E0 */ B16, B16,
};

// One row per v constant, four columns in the prefix order none, 66, F3, F2, the same numbering as
// TDecoded::column. For 0F 10, Pfx(v10), column 2 (F3) gives movss with Vx,Wd and column 3 (F2)
// movsd with Vx,Wq. Bad() marks prefixes under which the opcode has no form: popcnt exists only
// under F3. vBC and vBD repeat bsf or bsr in three columns so that only F3 gives tzcnt or lzcnt.
// The v6E and v7E rows again use |-joined names with fSz.
const Entry kVariants[][4] = {
    /* v10 */ {E("movups", "Vx,Wx"), E("movupd", "Vx,Wx"), E("movss", "Vx,Wd"), E("movsd", "Vx,Wq")},
    /* v11 */ {E("movups", "Wx,Vx"), E("movupd", "Wx,Vx"), E("movss", "Wd,Vx"), E("movsd", "Wq,Vx")},
    /* v12 */ {E("movlps", "Vx,Wq"), E("movlpd", "Vx,Mq"), E("movsldup", "Vx,Wx"), E("movddup", "Vx,Wq")},
    /* v16 */ {E("movhps", "Vx,Wq"), E("movhpd", "Vx,Mq"), E("movshdup", "Vx,Wx"), Bad()},
    /* v2A */ {E("cvtpi2ps", "Vx,Qq"), E("cvtpi2pd", "Vx,Qq"), E("cvtsi2ss", "Vx,Ey"), E("cvtsi2sd", "Vx,Ey")},
    /* v2C */ {E("cvttps2pi", "Pq,Wq"), E("cvttpd2pi", "Pq,Wx"), E("cvttss2si", "Gy,Wd"), E("cvttsd2si", "Gy,Wq")},
    /* v2D */ {E("cvtps2pi", "Pq,Wq"), E("cvtpd2pi", "Pq,Wx"), E("cvtss2si", "Gy,Wd"), E("cvtsd2si", "Gy,Wq")},
    /* v2E */ {E("ucomiss", "Vx,Wd"), E("ucomisd", "Vx,Wq"), Bad(), Bad()},
    /* v2F */ {E("comiss", "Vx,Wd"), E("comisd", "Vx,Wq"), Bad(), Bad()},
    /* v5A */ {E("cvtps2pd", "Vx,Wq"), E("cvtpd2ps", "Vx,Wx"), E("cvtss2sd", "Vx,Wd"), E("cvtsd2ss", "Vx,Wq")},
    /* v5B */ {E("cvtdq2ps", "Vx,Wx"), E("cvtps2dq", "Vx,Wx"), E("cvttps2dq", "Vx,Wx"), Bad()},
    /* v6E */ {E("movd|movd|movq", "Pq,Ey", fSz), E("movd|movd|movq", "Vx,Ey", fSz), Bad(), Bad()},
    /* v6F */ {E("movq", "Pq,Qq"), E("movdqa", "Vx,Wx"), E("movdqu", "Vx,Wx"), Bad()},
    /* v70 */ {E("pshufw", "Pq,Qq,Ib"), E("pshufd", "Vx,Wx,Ib"), E("pshufhw", "Vx,Wx,Ib"), E("pshuflw", "Vx,Wx,Ib")},
    /* v78 */ {E("vmread", "Ey,Gy", fD64), E("extrq", "Ux,Ib,Ib"), Bad(), E("insertq", "Vx,Ux,Ib,Ib")},
    /* v79 */ {E("vmwrite", "Gy,Ey", fD64), E("extrq", "Vx,Ux"), Bad(), E("insertq", "Vx,Ux")},
    /* v7C */ {Bad(), E("haddpd", "Vx,Wx"), Bad(), E("haddps", "Vx,Wx")},
    /* v7D */ {Bad(), E("hsubpd", "Vx,Wx"), Bad(), E("hsubps", "Vx,Wx")},
    /* v7E */ {E("movd|movd|movq", "Ey,Pq", fSz), E("movd|movd|movq", "Ey,Vx", fSz), E("movq", "Vx,Wq"), Bad()},
    /* v7F */ {E("movq", "Qq,Pq"), E("movdqa", "Wx,Vx"), E("movdqu", "Wx,Vx"), Bad()},
    /* vB8 */ {Bad(), Bad(), E("popcnt", "Gv,Ev"), Bad()},
    /* vBC */ {E("bsf", "Gv,Ev"), E("bsf", "Gv,Ev"), E("tzcnt", "Gv,Ev"), E("bsf", "Gv,Ev")},
    /* vBD */ {E("bsr", "Gv,Ev"), E("bsr", "Gv,Ev"), E("lzcnt", "Gv,Ev"), E("bsr", "Gv,Ev")},
    /* vD0 */ {Bad(), E("addsubpd", "Vx,Wx"), Bad(), E("addsubps", "Vx,Wx")},
    /* vD6 */ {Bad(), E("movq", "Wq,Vx"), E("movq2dq", "Vx,Nq", fReg), E("movdq2q", "Pq,Ux", fReg)},
    /* vE6 */ {Bad(), E("cvttpd2dq", "Vx,Wx"), E("cvtdq2pd", "Vx,Wq"), E("cvtpd2dq", "Vx,Wx")},
    /* vE7 */ {E("movntq", "Mq,Pq", fMem), E("movntdq", "Mx,Vx", fMem), Bad(), Bad()},
    /* vF0 */ {Bad(), Bad(), Bad(), E("lddqu", "Vx,Mx", fMem)},
    /* vF7 */ {E("maskmovq", "Pq,Nq", fReg), E("maskmovdqu", "Vx,Ux", fReg), Bad(), Bad()},
    /* v38F0 */ {E("movbe", "Gv,Mv", fMem), E("movbe", "Gv,Mv", fMem), Bad(), E("crc32", "Gd,Eb")},
    /* v38F1 */ {E("movbe", "Mv,Gv", fMem), E("movbe", "Mv,Gv", fMem), Bad(), E("crc32", "Gd,Ev")},
    /* v38F6 */ {Bad(), E("adcx", "Gy,Ey"), E("adox", "Gy,Ey"), Bad()},
    /* vC3 */ {E("movnti", "My,Gy", fMem), Bad(), Bad(), Bad()},
    /* vC7m6 */ {E("vmptrld", "Mq", fMem), E("vmclear", "Mq", fMem), E("vmxon", "Mq", fMem), Bad()},
    /* vC7r7 */ {E("rdseed", "Rv"), E("rdseed", "Rv"), E("rdpid", "Ry", fD64), Bad()},
    /* vAEr0 */ {Bad(), Bad(), E("rdfsbase", "Ry", fO64), Bad()},
    /* vAEr1 */ {Bad(), Bad(), E("rdgsbase", "Ry", fO64), Bad()},
    /* vAEr2 */ {Bad(), Bad(), E("wrfsbase", "Ry", fO64 | fNW), Bad()},
    /* vAEr3 */ {Bad(), Bad(), E("wrgsbase", "Ry", fO64 | fNW), Bad()},
    /* vAEm6 */ {E("xsaveopt", "M", fMem), E("clwb", "Mb", fMem), Bad(), Bad()},
    /* vAEm7 */ {E("clflush", "Mb", fMem), E("clflushopt", "Mb", fMem), Bad(), Bad()},
    /* vAEr6 */ {E("mfence"), Bad(), Bad(), Bad()},
    /* v1E */ {E("nop", "Ev"), E("nop", "Ev"), E("nop", "Ev"), E("nop", "Ev")},
    /* vAEr5 */ {E("lfence"), Bad(), E("incssp", "Ry", fNW), Bad()},
};

// Each group lists the eight operations an opcode selects by the ModR/M reg field: a first list, a
// second list and a flag. Every group with true leaves its second list empty; groups with false
// either give separate register-form entries there (g9, g12..g16) or leave it empty (g7,
// gPrefetch), g7's register forms being in k0F01Reg. Many entries have no operand string where the
// Grp() use in an opcode table supplies one, e.g. 80 /0 is add with Eb,Ib and 83 /7 cmp with
// Ev,sIb; g3b and g3v spell theirs out because only /0 and /1 take an immediate.
const Group kGroups[] = {
    /* g1 */ {{E("add"), E("or"), E("adc"), E("sbb"), E("and"), E("sub"), E("xor"), E("cmp", "", fNW)}, {}, true},
    /* g1a */ {{E("pop"), Bad(), Bad(), Bad(), Bad(), Bad(), Bad(), Bad()}, {}, true},
    /* g2 */ {{E("rol"), E("ror"), E("rcl"), E("rcr"), E("shl"), E("shr"), E("sal"), E("sar")}, {}, true},
    /* g3b */ {{E("test", "Eb,Ib", fNW), E("test", "Eb,Ib", fNW), E("not", "Eb"), E("neg", "Eb"),
                E("mul", "Eb", fNW, rA), E("imul", "Eb", fNW, rA), E("div", "Eb", fNW, rA), E("idiv", "Eb", fNW, rA)},
               {}, true},
    /* g3v */ {{E("test", "Ev,Iz", fNW), E("test", "Ev,Iz", fNW), E("not", "Ev"), E("neg", "Ev"),
                E("mul", "Ev", fNW, rA | rD), E("imul", "Ev", fNW, rA | rD), E("div", "Ev", fNW, rA | rD),
                E("idiv", "Ev", fNW, rA | rD)},
               {}, true},
    /* g4 */ {{E("inc"), E("dec"), Bad(), Bad(), Bad(), Bad(), Bad(), Bad()}, {}, true},
    /* g5 */ {{E("inc"), E("dec"), E("call", "Ev", fNW | fD64), E("call", "Mp", fNW | fMem),
               E("jmp", "Ev", fNW | fD64), E("jmp", "Mp", fNW | fMem), E("push", "Ev", fNW | fD64), Bad()},
              {}, true},
    /* g11b */ {{E("mov"), Bad(), Bad(), Bad(), Bad(), Bad(), Bad(), Bad()}, {}, true},
    /* g11v */ {{E("mov"), Bad(), Bad(), Bad(), Bad(), Bad(), Bad(), Bad()}, {}, true},
    /* g6 */ {{E("sldt"), E("str"), E("lldt", "", fNW), E("ltr", "", fNW), E("verr", "", fNW), E("verw", "", fNW), Bad(),
               Bad()},
              {}, true},
    /* g7 */ {{E("sgdt", "Ms", fNW), E("sidt", "Ms", fNW), E("lgdt", "Ms", fNW), E("lidt", "Ms", fNW), E("smsw", "Mw"),
               Bad(), E("lmsw", "Mw", fNW), E("invlpg", "Mb", fNW)},
              {}, false},
    /* g8 */ {{Bad(), Bad(), Bad(), Bad(), E("bt", "", fNW), E("bts"), E("btr"), E("btc")}, {}, true},
    /* g9 */ {{Bad(), E("cmpxchg8b|cmpxchg8b|cmpxchg16b", "Mq", fSz, rA | rD), Bad(), E("xrstors", "M"),
               E("xsavec", "M"), E("xsaves", "M"), Pfx(vC7m6), E("vmptrst", "Mq")},
              {Bad(), Bad(), Bad(), Bad(), Bad(), Bad(), E("rdrand", "Rv"), Pfx(vC7r7, fOpSz66)},
              false},
    /* g12 */ {{}, {Bad(), Bad(), E("psrlw", "Nq,Ib", fMX), Bad(), E("psraw", "Nq,Ib", fMX), Bad(),
                     E("psllw", "Nq,Ib", fMX), Bad()}, false},
    /* g13 */ {{}, {Bad(), Bad(), E("psrld", "Nq,Ib", fMX), Bad(), E("psrad", "Nq,Ib", fMX), Bad(),
                     E("pslld", "Nq,Ib", fMX), Bad()}, false},
    /* g14 */ {{}, {Bad(), Bad(), E("psrlq", "Nq,Ib", fMX), E("psrldq", "Ux,Ib", f66), Bad(), Bad(),
                     E("psllq", "Nq,Ib", fMX), E("pslldq", "Ux,Ib", f66)}, false},
    /* g15 */ {{E("fxsave", "M", fNP), E("fxrstor", "M", fNP), E("ldmxcsr", "Md", fNP), E("stmxcsr", "Md", fNP),
                E("xsave", "M", fNP), E("xrstor", "M", fNP), Pfx(vAEm6), Pfx(vAEm7)},
               {Pfx(vAEr0), Pfx(vAEr1), Pfx(vAEr2), Pfx(vAEr3), Bad(), Pfx(vAEr5), Pfx(vAEr6),
                E("sfence", "", fNP)},
               false},
    /* g16 */ {{E("prefetchnta", "Mb"), E("prefetcht0", "Mb"), E("prefetcht1", "Mb"), E("prefetcht2", "Mb"),
                E("nop", "Ev"), E("nop", "Ev"), E("nop", "Ev"), E("nop", "Ev")},
               {E("nop", "Ev"), E("nop", "Ev"), E("nop", "Ev"), E("nop", "Ev"), E("nop", "Ev"), E("nop", "Ev"),
                E("nop", "Ev"), E("nop", "Ev")},
               false},
    /* gPrefetch */ {{E("prefetch", "Mb"), E("prefetchw", "Mb"), E("prefetchwt1", "Mb"), Bad(), Bad(), Bad(), Bad(),
                      Bad()},
                     {}, false},
    /* gNop */ {{E("nop", "Ev", fNW), E("nop", "Ev", fNW), E("nop", "Ev", fNW), E("nop", "Ev", fNW), E("nop", "Ev", fNW),
                 E("nop", "Ev", fNW), E("nop", "Ev", fNW), E("nop", "Ev", fNW)},
                {}, true},
};

// Register forms of 0F 01, by the low six bits of the ModR/M byte.
const Entry k0F01Reg[64] = {
    /* C0 */ Bad(), E("vmcall"), E("vmlaunch"), E("vmresume"), E("vmxoff"), Bad(), Bad(), Bad(),
    /* C8 */ E("monitor"), E("mwait"), E("clac"), E("stac"), Bad(), Bad(), Bad(), E("encls"),
    /* D0 */ E("xgetbv", "", 0, rA | rD), E("xsetbv"), Bad(), Bad(), E("vmfunc"), E("xend"), E("xtest"), E("enclu"),
    /* D8 */ E("vmrun"), E("vmmcall"), E("vmload"), E("vmsave"), E("stgi"), E("clgi"), E("skinit"), E("invlpga"),
    /* E0 */ R8("smsw", "Rv", 0),
    /* E8 */ Bad(), Bad(), Bad(), Bad(), Bad(), Bad(), E("rdpkru", "", 0, rA | rD), E("wrpkru"),
    /* F0 */ R8("lmsw", "Ew", fNW),
    /* F8 */ E("swapgs", "", fO64), E("rdtscp", "", 0, rA | rC | rD), E("monitorx"), E("mwaitx"), E("clzero"), Bad(),
    Bad(), Bad(),
};

// Braces the eight memory forms of one x87 escape, one per reg field, into the escape's first
// list; the operand letter carries the memory size, so D8 /0 is fadd Md while DC /0 is fadd Mq.
#define X87MEM(a, b, c, d, e, f, g, h) {a, b, c, d, e, f, g, h}
// Eight register forms for one reg field with ST first, the low three bits of ModR/M choosing STi:
// D8 C1 has low six bits 1, the second slot of the first STI8, so it is fadd with ST,STi for i =
// 1.
#define STI8(name) E(name, "ST,STi"), E(name, "ST,STi"), E(name, "ST,STi"), E(name, "ST,STi"), E(name, "ST,STi"), E(name, "ST,STi"), E(name, "ST,STi"), E(name, "ST,STi")
// The same eight forms with STi first, as in the DC and DE register rows, where the result goes to
// STi instead of ST.
#define ITS8(name) E(name, "STi,ST"), E(name, "STi,ST"), E(name, "STi,ST"), E(name, "STi,ST"), E(name, "STi,ST"), E(name, "STi,ST"), E(name, "STi,ST"), E(name, "STi,ST")
// Eight one-operand register forms taking STi alone, such as fld, fxch, fcom and ffree.
#define ONE8(name) E(name, "STi"), E(name, "STi"), E(name, "STi"), E(name, "STi"), E(name, "STi"), E(name, "STi"), E(name, "STi"), E(name, "STi")

// One row per escape byte, in order D8..DF. The register list has 64 entries, eight groups of
// eight by reg field, matching the low six bits of a register-form ModR/M byte. Trace D9 E8: 0xE8
// & 0x3F = 40, which skips ONE8 fld, ONE8 fxch, the fnop eight, B8 and the fchs eight, so it is
// the first of the next eight, fld1. DC and DE list fsubr before fsub and fdivr before fdiv, the
// reverse of D8, so these rows must be edited by encoding, not copied from D8.
const X87Escape kX87[8] = {
    /* D8 */ {X87MEM(E("fadd", "Md"), E("fmul", "Md"), E("fcom", "Md"), E("fcomp", "Md"), E("fsub", "Md"),
                    E("fsubr", "Md"), E("fdiv", "Md"), E("fdivr", "Md")),
              {STI8("fadd"), STI8("fmul"), ONE8("fcom"), ONE8("fcomp"), STI8("fsub"), STI8("fsubr"), STI8("fdiv"),
               STI8("fdivr")}},
    /* D9 */ {X87MEM(E("fld", "Md"), Bad(), E("fst", "Md"), E("fstp", "Md"), E("fldenv", "M"), E("fldcw", "Mw"),
                    E("fnstenv", "M"), E("fnstcw", "Mw")),
              {ONE8("fld"), ONE8("fxch"),
               E("fnop"), Bad(), Bad(), Bad(), Bad(), Bad(), Bad(), Bad(), B8,
               E("fchs"), E("fabs"), Bad(), Bad(), E("ftst"), E("fxam"), Bad(), Bad(),
               E("fld1"), E("fldl2t"), E("fldl2e"), E("fldpi"), E("fldlg2"), E("fldln2"), E("fldz"), Bad(),
               E("f2xm1"), E("fyl2x"), E("fptan"), E("fpatan"), E("fxtract"), E("fprem1"), E("fdecstp"), E("fincstp"),
               E("fprem"), E("fyl2xp1"), E("fsqrt"), E("fsincos"), E("frndint"), E("fscale"), E("fsin"), E("fcos")}},
    /* DA */ {X87MEM(E("fiadd", "Md"), E("fimul", "Md"), E("ficom", "Md"), E("ficomp", "Md"), E("fisub", "Md"),
                    E("fisubr", "Md"), E("fidiv", "Md"), E("fidivr", "Md")),
              {STI8("fcmovb"), STI8("fcmove"), STI8("fcmovbe"), STI8("fcmovu"),
               B8, Bad(), E("fucompp"), Bad(), Bad(), Bad(), Bad(), Bad(), Bad(), B16}},
    /* DB */ {X87MEM(E("fild", "Md"), E("fisttp", "Md"), E("fist", "Md"), E("fistp", "Md"), Bad(), E("fld", "Mt"),
                    Bad(), E("fstp", "Mt")),
              {STI8("fcmovnb"), STI8("fcmovne"), STI8("fcmovnbe"), STI8("fcmovnu"),
               Bad(), Bad(), E("fnclex"), E("fninit"), Bad(), Bad(), Bad(), Bad(),
               STI8("fucomi"), STI8("fcomi"), B8}},
    /* DC */ {X87MEM(E("fadd", "Mq"), E("fmul", "Mq"), E("fcom", "Mq"), E("fcomp", "Mq"), E("fsub", "Mq"),
                    E("fsubr", "Mq"), E("fdiv", "Mq"), E("fdivr", "Mq")),
              {ITS8("fadd"), ITS8("fmul"), ONE8("fcom"), ONE8("fcomp"), ITS8("fsubr"), ITS8("fsub"), ITS8("fdivr"),
               ITS8("fdiv")}},
    /* DD */ {X87MEM(E("fld", "Mq"), E("fisttp", "Mq"), E("fst", "Mq"), E("fstp", "Mq"), E("frstor", "M"), Bad(),
                    E("fnsave", "M"), E("fnstsw", "Mw")),
              {ONE8("ffree"), ONE8("fxch"), ONE8("fst"), ONE8("fstp"), ONE8("fucom"), ONE8("fucomp"), B16}},
    /* DE */ {X87MEM(E("fiadd", "Mw"), E("fimul", "Mw"), E("ficom", "Mw"), E("ficomp", "Mw"), E("fisub", "Mw"),
                    E("fisubr", "Mw"), E("fidiv", "Mw"), E("fidivr", "Mw")),
              {ITS8("faddp"), ITS8("fmulp"), ONE8("fcomp"), Bad(), E("fcompp"), Bad(), Bad(), Bad(), Bad(), Bad(), Bad(),
               ITS8("fsubrp"), ITS8("fsubp"), ITS8("fdivrp"), ITS8("fdivp")}},
    /* DF */ {X87MEM(E("fild", "Mw"), E("fisttp", "Mw"), E("fist", "Mw"), E("fistp", "Mw"), E("fbld", "Mt"),
                    E("fild", "Mq"), E("fbstp", "Mt"), E("fistp", "Mq")),
              {ONE8("ffreep"), B8, B16, E("fnstsw", "AX"), Bad(), Bad(), Bad(), Bad(), Bad(), Bad(), Bad(),
               STI8("fucomip"), STI8("fcomip"), B8}},
};

// Names a 3DNow! operation by the suffix byte that follows the operands of 0F 0F, e.g. 0x9E gives
// pfadd and 0xB4 pfmul. The suffixes are sparse, so a switch takes the place of a 256-entry table;
// each result is a string literal with static storage, so a caller may keep the pointer.
const char* Amd3DNowName(std::uint8_t suffix) {
    switch (suffix) {
    case 0x0C: return "pi2fw";
    case 0x0D: return "pi2fd";
    case 0x1C: return "pf2iw";
    case 0x1D: return "pf2id";
    case 0x8A: return "pfnacc";
    case 0x8E: return "pfpnacc";
    case 0x90: return "pfcmpge";
    case 0x94: return "pfmin";
    case 0x96: return "pfrcp";
    case 0x97: return "pfrsqrt";
    case 0x9A: return "pfsub";
    case 0x9E: return "pfadd";
    case 0xA0: return "pfcmpgt";
    case 0xA4: return "pfmax";
    case 0xA6: return "pfrcpit1";
    case 0xA7: return "pfrsqit1";
    case 0xAA: return "pfsubr";
    case 0xAE: return "pfacc";
    case 0xB0: return "pfcmpeq";
    case 0xB4: return "pfmul";
    case 0xB6: return "pfrcpit2";
    case 0xB7: return "pmulhrw";
    case 0xBB: return "pswapd";
    case 0xBF: return "pavgusb";
    // Any suffix not listed gives nullptr, the only sign that the byte names no known operation,
    // so a caller has to test the result before printing or storing it as a name.
    default: return nullptr;
    }
}

} // namespace txdv::vel::detail
