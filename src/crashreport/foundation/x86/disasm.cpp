/*
 * Decodes one IA-32 or x64 instruction at a time into a TDecoded record, then turns it into the
 * TInstructionRec and the text line that the rest of the crash reporter uses. The Decoder walks
 * the bytes once, in this order: legacy and REX prefixes, the opcode map, a group or
 * mandatory-prefix variant from the tables, then ModR/M, SIB, displacement and immediates. VEX and
 * EVEX take their own path, which looks the operation up only after the length is known.
 * FillRecord marks the result as a call or jump and finds its target from the relative field, from
 * a memory cell read through SafeRead, or from register values kept in a TRegisterState. Track
 * keeps that state by clearing each register an instruction writes and recording the few constant
 * loads it recognises, so a caller passing one state along a run of instructions can resolve
 * indirect branches through a register.
 */
#include "crashreport/foundation/x86/disasm.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "crashreport/foundation/x86/disasm_detail.h"

namespace txdv::vel {

std::atomic<TDebugNameHook> DebugNameHook{nullptr};

namespace detail {
namespace {

// The operand kinds are compared as ranges, so these tests depend on the order of the kinds. Kinds
// from oEb to oUx, plus oSTi, come from the ModR/M byte. oM..oMv need a memory form, and oRv..oRd,
// oNq and oUx need a register form.
bool IsModrmOperand(std::uint8_t o) { return (o >= oEb && o <= oUx) || o == oSTi; }
bool IsMemOnly(std::uint8_t o) { return o >= oM && o <= oMv; }
bool IsRegOnly(std::uint8_t o) { return (o >= oRv && o <= oRd) || o == oNq || o == oUx; }

// Entries chosen by code rather than by the tables. movsxd replaces 0x63 in 64-bit code, xchg with
// r8 replaces 0x90 under REX.B, and pause is F3 90. xabort and xbegin are group 11 with ModR/M F8,
// and the endbr names replace F3 0F 1E FA/FB. The 3DNow! entry takes its name from the suffix
// byte.
const Entry kMovsxd("movsxd", "Gv,Ed");
const Entry kXchgR8("xchg", "Zv,eAX", fW2);
const Entry kPause("pause");
const Entry kXabort("xabort", "Ib", fNW);
const Entry kXbegin("xbegin", "Jz", fNW);
const Entry kEndbr64("endbr64");
const Entry kEndbr32("endbr32");
const Entry k3DNow("", "Pq,Qq");

// Builds the value from the last byte down, so bytes 34 12 with n 2 give 0x1234.
std::uint64_t ReadLE(const std::uint8_t* p, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// Shifts the value to the top of 64 bits and back arithmetically: 0xFE with one byte gives -2, and
// 0x7F gives 127.
std::int64_t SignExtend(std::uint64_t v, int bytes) {
    if (bytes >= 8) return static_cast<std::int64_t>(v);
    const int shift = 64 - bytes * 8;
    return static_cast<std::int64_t>(v << shift) >> shift;
}

// The decoder proper: walks the bytes once, never past avail or the 15-byte limit.
class Decoder {
public:
    // limit_ caps every read, so bytes near the end of readable memory are never read past avail.
    Decoder(const std::uint8_t* b, std::size_t avail, TDecoded& d)
        : b_(b), limit_(std::min(avail, kMaxInstrLen)), d_(d) {}

    // len counts the bytes consumed and is set only after both stages succeed; any failure goes
    // through Fail instead.
    void Run() {
        if (!Prefixes() || !Opcode()) return Fail();
        d_.len = static_cast<std::uint8_t>(p_);
        d_.valid = true;
    }

private:
    bool Byte(std::uint8_t& v) {
        if (p_ >= limit_) return false;
        v = b_[p_++];
        return true;
    }
    bool Take(int n, std::uint64_t& v) {
        if (p_ + static_cast<std::size_t>(n) > limit_) return false;
        v = ReadLE(b_ + p_, n);
        p_ += static_cast<std::size_t>(n);
        return true;
    }
    // At least one byte is reported, so a listing still steps past an undecodable byte; only when
    // no byte could be read is the length 0. A failure after reading 3 bytes gives len 3, and a
    // failure on the first byte gives 1.
    void Fail() {
        d_.valid = false;
        d_.len = static_cast<std::uint8_t>(std::max<std::size_t>(1, std::min(p_, limit_)));
        if (limit_ == 0) d_.len = 0;
    }

    // Consumes prefixes up to the first other byte, which is left for Opcode. A later F2/F3 or
    // segment prefix overwrites an earlier one, so the last wins. In 64-bit code a 0x4X byte is a
    // REX, and running out of bytes fails the instruction.
    bool Prefixes() {
        for (;;) {
            if (p_ >= limit_) return false;
            const std::uint8_t c = b_[p_];
            switch (c) {
            case 0x66: d_.has66 = true; break;
            case 0x67: has67_ = true; break;
            case 0xF0: d_.lock = true; break;
            case 0xF2: case 0xF3: d_.rep = c; break;
            case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x64: case 0x65: d_.seg = c; break;
            default:
                if (d_.x64 && (c & 0xF0) == 0x40) {
                    d_.rex = c;
                    ++p_;
                    continue;
                }
                return true;
            }
            d_.rex = 0;  // a REX prefix counts only right before the opcode
            ++p_;
        }
    }

    bool Opcode() {
        // The 67 prefix switches the default address size: 64 to 32 in 64-bit code, and 32 to 16
        // otherwise.
        d_.adsize = d_.x64 ? (has67_ ? 32 : 64) : (has67_ ? 16 : 32);
        std::uint8_t c;
        if (!Byte(c)) return false;
        const Entry* e;
        // The 0F escapes pick the map: 0F 38 is map 2, 0F 3A map 3, 0F 0F the 3DNow! map 4, and
        // any other second byte map 1.
        if (c == 0x0F) {
            std::uint8_t c2;
            if (!Byte(c2)) return false;
            if (c2 == 0x38 || c2 == 0x3A) {
                d_.map = c2 == 0x38 ? 2 : 3;
                if (!Byte(d_.op)) return false;
                e = &(d_.map == 2 ? kThree38 : kThree3A)[d_.op];
            } else if (c2 == 0x0F) {
                d_.map = 4;
                d_.op = 0x0F;
                e = &k3DNow;
            } else {
                d_.map = 1;
                d_.op = c2;
                e = &kTwoByte[c2];
            }
        } else if (d_.x64 && (c == 0xC4 || c == 0xC5 || c == 0x62)) {
            return Vex(c);
        } else {
            d_.op = c;
            // D8..DF go to the x87 tables, which are indexed through the ModR/M byte instead of
            // Resolve.
            if (c >= 0xD8 && c <= 0xDF) return X87();
            e = &kOneByte[c];
            if (d_.x64 && c == 0x63) e = &kMovsxd;
            if (c == 0x90 && (d_.rex & 1)) e = &kXchgR8;
            else if (c == 0x90 && d_.rep == 0xF3) e = &kPause;
        }
        return Resolve(e);
    }

    // Mandatory-prefix column: the last of F2/F3 wins over 66.
    int Column(bool sixtySixIsSize) const {
        // F3 gives column 2 and F2 column 3; 66 gives column 1 only when the entry does not take
        // it as the operand size.
        if (d_.rep == 0xF3) return 2;
        if (d_.rep == 0xF2) return 3;
        if (d_.has66 && !sixtySixIsSize) return 1;
        return 0;
    }

    // The entry chosen so far, kept as pointers into the tables: copying entries around costs
    // more than the decoding itself.
    struct Pick {
        const Entry* e;
        std::uint32_t flags;
        const std::array<std::uint8_t, 4>* ops;
    };

    // Group entries read the ModR/M byte here because its reg field picks the sub-entry. Group 7
    // register forms are indexed by the low six ModR/M bits, and group 11 with ModR/M F8 becomes
    // xabort or xbegin. A sub-entry without operands keeps the group's, and the group's fI64,
    // fD64, fReg and fNW flags carry over.
    bool Resolve(const Entry* e) {
        Pick pk{e, e->flags, &e->ops};
        if (e->flags & fGrp) {
            if (!ModRM(false)) return false;
            const Group& g = kGroups[e->index];
            const int r = d_.reg & 7;
            const Entry* sub;
            if (d_.mod == 3 && e->index == g7) {
                sub = &k0F01Reg[d_.modrmByte & 0x3F];
            } else if (d_.mod == 3 && (e->index == g11b || e->index == g11v) && d_.modrmByte == 0xF8) {
                sub = e->index == g11b ? &kXabort : &kXbegin;
            } else {
                sub = (d_.mod == 3 && !g.regSame) ? &g.reg[r] : &g.mem[r];
            }
            if (sub->Bad()) return false;
            pk.e = sub;
            pk.ops = sub->ops[0] == oNone ? &e->ops : &sub->ops;
            pk.flags = (sub->flags | (e->flags & (fI64 | fD64 | fReg | fNW))) & ~fGrp;
        }
        if (pk.flags & fBad) return false;
        if (!Finish(pk)) return false;
        // F3 0F 1E with ModR/M FA or FB is named endbr64 or endbr32, and the table entry's
        // operands are dropped so none are printed.
        if (d_.map == 1 && d_.op == 0x1E && d_.column == 2 && d_.mod == 3 && (d_.modrmByte == 0xFA || d_.modrmByte == 0xFB)) {
            d_.name = d_.modrmByte == 0xFA ? kEndbr64.name : kEndbr32.name;
            d_.entry.ops = {};
        }
        return true;
    }

    // The mod field of the ModR/M byte ahead, or -1 when it is not there or already read.
    int PeekMod() const {
        if (d_.hasModrm) return d_.mod;
        return p_ < limit_ ? b_[p_] >> 6 : -1;
    }

    // Whether an entry's operands allow the mod ahead. An unknown mod (-1) or an fIgnMod entry
    // fits either form; otherwise mod 3 rules out memory-only operands and any other mod rules out
    // register-only ones.
    static bool FitsMod(const Entry& e, int mod) {
        if (mod < 0 || (e.flags & fIgnMod)) return true;
        bool mem = (e.flags & fMem) != 0, reg = (e.flags & fReg) != 0;
        for (std::uint8_t o : e.ops) {
            mem = mem || IsMemOnly(o);
            reg = reg || IsRegOnly(o);
        }
        return mod == 3 ? !mem : !reg;
    }

    // Which mandatory-prefix columns an entry defines, for the operand form ahead.
    bool ColumnDefined(const Pick& pk, int col) const {
        // For fPfx entries the column must exist in kVariants and fit the operand form. Other
        // entries define columns by flag: fPSD all four, fPSPD and fMX columns 0 and 1, fPSSS 0
        // and 2, f66 only 1, and the rest only 0.
        if (pk.flags & fPfx) {
            const Entry& v = kVariants[pk.e->index][col];
            return !v.Bad() && FitsMod(v, PeekMod());
        }
        const std::uint32_t f = pk.flags;
        if (f & fPSD) return true;
        if (f & (fPSPD | fMX)) return col <= 1;
        if (f & fPSSS) return col == 0 || col == 2;
        if (f & f66) return col == 1;
        return col == 0;
    }

    // Picks the column of an entry with mandatory prefixes: the last of F2/F3 wins over 66; a
    // prefix the entry has no form for falls back to the form without it (66 then stays the
    // operand size), as the processors do.
    bool Variant(Pick& pk) {
        // Example: an fPSPD entry with F3 and no 66 asks for column 2, which it lacks. It falls
        // back to column 0, and the F3 is then cleared from the record.
        if (!(pk.flags & (fPfx | fMX | fPSD | fPSPD | fPSSS | f66 | fNP))) return true;
        const bool size66 = (pk.flags & fOpSz66) != 0;
        int col = Column(size66);
        if (!ColumnDefined(pk, col)) {
            if (col >= 2 && d_.has66 && !size66 && ColumnDefined(pk, 1)) col = 1;
            else if (ColumnDefined(pk, 0)) col = 0;
            else return false;
        }
        d_.column = static_cast<std::uint8_t>(col);
        // consumed66_ stops Finish from also taking this 66 as a 16-bit operand size.
        if (col == 1) consumed66_ = true;
        // A prefix used as the column is cleared, and so is F2/F3 on an entry that is not a string
        // instruction, so neither shows as rep.
        if (col >= 2 || (d_.rep != 0 && !(pk.flags & fStr))) d_.rep = 0;
        if (pk.flags & fPfx) {
            const std::uint32_t keep = pk.flags & (fI64 | fD64 | fReg);
            pk.e = &kVariants[pk.e->index][col];
            pk.flags = pk.e->flags | keep;
            pk.ops = &pk.e->ops;
        } else if (pk.flags & fMX) {
            d_.xmm = col == 1;
        }
        return !(pk.flags & fBad);
    }

    bool Finish(Pick pk) {
        // Variant runs first because the column it picks decides whether 66 still sets the operand
        // size.
        if (!Variant(pk)) return false;
        const std::uint32_t flags = pk.flags;
        const std::array<std::uint8_t, 4>& ops = *pk.ops;
        // fI64 entries are invalid in 64-bit code, and fO64 entries are valid only there. For the
        // operand size below, REX.W beats an unconsumed 66, which beats an fD64 default, so 66 48
        // 89 C0 decodes with 64 bits.
        if (d_.x64 && (flags & fI64)) return false;
        if (!d_.x64 && (flags & fO64)) return false;
        // Operand size.
        if (d_.x64 && (d_.rex & 8)) d_.opsize = 64;
        else if (d_.has66 && !consumed66_) d_.opsize = 16;
        else if (d_.x64 && (flags & fD64)) d_.opsize = 64;
        else d_.opsize = 32;
        // ModR/M is read here only when Resolve has not read it already; an fIgnMod entry reads it
        // as a register form whatever its mod bits say.
        bool needModrm = (flags & (fModRM | fIgnMod)) != 0;
        bool mem = (flags & fMem) != 0, reg = (flags & fReg) != 0;
        for (std::uint8_t o : ops) {
            if (IsModrmOperand(o)) needModrm = true;
            mem = mem || IsMemOnly(o);
            reg = reg || IsRegOnly(o);
        }
        if (needModrm && !d_.hasModrm && !ModRM((flags & fIgnMod) != 0)) return false;
        if (d_.hasModrm && (flags & fIgnMod)) ForceRegister();
        // An operand form the entry cannot take makes the whole instruction invalid rather than
        // printing a wrong operand.
        if (mem && d_.mod == 3) return false;
        if (reg && d_.mod != 3) return false;
        if (!ExtraRules(flags)) return false;
        // Immediates are taken in operand order, so the first goes to imm and any second, as in a
        // word followed by a byte, goes to imm2.
        for (std::uint8_t o : ops)
            if (!Immediate(o)) return false;
        if (d_.map == 4) {  // 3DNow!: the operation is the byte after the operands
            std::uint64_t suffix;
            if (!Take(1, suffix)) return false;
            d_.name = Amd3DNowName(static_cast<std::uint8_t>(suffix));
            if (d_.name == nullptr) return false;
        }
        d_.entry.name = pk.e->name;
        d_.entry.ops = ops;
        d_.entry.flags = flags;
        d_.entry.impl = pk.e->impl;
        d_.entry.index = pk.e->index;
        // A name set earlier, such as one taken from the 3DNow! suffix, is kept; otherwise the
        // chosen entry's name is used.
        if (d_.name == nullptr) d_.name = pk.e->name;
        return true;
    }

    // Rules the tables cannot say.
    bool ExtraRules(std::uint32_t flags) {
        // The segment-register moves reject a reg field of 6 or more. In 32-bit code the register
        // forms of 0F 01 with reg 0..3 or 5 are rejected.
        if (d_.map == 0 && (d_.op == 0x8C || d_.op == 0x8E) && d_.reg >= 6) return false;
        if (d_.map == 1 && d_.op == 0x01 && !d_.x64 && d_.mod == 3 && (d_.reg & 7) <= 3) return false;
        if (d_.map == 1 && d_.op == 0x01 && !d_.x64 && d_.mod == 3 && (d_.reg & 7) == 5) return false;
        if (d_.lock && !Lockable(flags)) return false;
        // The fences are defined with r/m 0 only.
        if (d_.map == 1 && d_.op == 0xAE && d_.mod == 3 && (d_.reg & 7) >= 5 && d_.column == 0 && (d_.rm & 7) != 0)
            return false;
        return true;
    }

    // LOCK is allowed only on read-modify-write instructions with a memory destination.
    bool Lockable(std::uint32_t flags) const {
        // Accepted forms: one-byte ALU ops whose low three opcode bits are 0 or 1, except cmp at
        // 38/39, and groups 80..83 except /7. Also xchg, F6/F7 /2 and /3, and FE/FF /0 and /1. On
        // map 1: AB, B3, BB, cmpxchg B0/B1, xadd C0/C1, BA /5../7 and C7 /1.
        if (!d_.IsMem() || (flags & fNW)) return false;
        const std::uint8_t op = d_.op;
        const int r = d_.reg & 7;
        if (d_.map == 0) {
            if (op < 0x40) return (op & 7) <= 1 && op != 0x38 && op != 0x39;
            if (op >= 0x80 && op <= 0x83) return r != 7;
            if (op == 0x86 || op == 0x87) return true;
            if (op == 0xF6 || op == 0xF7) return r == 2 || r == 3;
            if (op == 0xFE || op == 0xFF) return r <= 1;
            return false;
        }
        if (d_.map == 1) {
            switch (op) {
            case 0xAB: case 0xB3: case 0xBB: case 0xB0: case 0xB1: case 0xC0: case 0xC1: return true;
            case 0xBA: return r >= 5;
            case 0xC7: return r == 1;
            default: return false;
            }
        }
        return false;
    }

    bool Immediate(std::uint8_t o) {
        // Iz and Jz take 2 or 4 bytes, and Iv takes 8 only with a 64-bit operand size. Ap is an
        // offset plus a 2-byte selector. Ob and Ov take the address size, so 8 bytes in 64-bit
        // code without 67.
        int n = 0;
        switch (o) {
        case oIb: case osIb: case oJb: n = 1; break;
        case oIw: n = 2; break;
        case oIz: n = d_.opsize == 16 ? 2 : 4; break;
        case oIv: n = d_.opsize == 64 ? 8 : d_.opsize == 16 ? 2 : 4; break;
        case oJz: n = d_.opsize == 16 ? 2 : 4; break;
        case oAp: n = (d_.opsize == 16 ? 2 : 4) + 2; break;
        case oOb: case oOv: n = d_.adsize / 8; break;
        default: return true;
        }
        std::uint64_t v;
        const std::size_t at = p_;
        if (!Take(n, v)) return false;
        if (d_.immSize == 0) {
            d_.imm = v;
            d_.immSize = static_cast<std::uint8_t>(n);
            // immOff is the field's offset within the instruction; FillRecord adds it to the
            // address to get the branch's target field.
            d_.immOff = static_cast<std::uint8_t>(at);
            d_.relative = o == oJb || o == oJz;
        } else {
            d_.imm2 = v;
            d_.imm2Size = static_cast<std::uint8_t>(n);
        }
        return true;
    }

    // Undoes a memory decode for an fIgnMod entry whose ModR/M Resolve has already read. The
    // operand becomes the register in r/m, and p_ returns to just after the ModR/M byte, dropping
    // any SIB or displacement already taken.
    void ForceRegister() {
        d_.mod = 3;
        d_.rm = static_cast<std::uint8_t>((d_.modrmByte & 7) | ((d_.rex & 1) ? 8 : 0));
        d_.base = d_.index = -1;
        d_.hasSib = false;
        d_.dispSize = 0;
        d_.ripRel = false;
        p_ = modrmEnd_;
    }

    // reg gains bit 3 from REX.R, r/m and base from REX.B, and index from REX.X. VEX and EVEX
    // store their bits into rex, so the same code serves them.
    bool ModRM(bool registerOnly) {
        std::uint8_t m;
        if (!Byte(m)) return false;
        modrmEnd_ = p_;
        d_.hasModrm = true;
        d_.modrmByte = m;
        d_.mod = m >> 6;
        d_.reg = static_cast<std::uint8_t>(((m >> 3) & 7) | ((d_.rex & 4) ? 8 : 0));
        d_.rm = m & 7;
        if (registerOnly) d_.mod = 3;
        if (d_.mod == 3) {
            d_.rm = static_cast<std::uint8_t>(d_.rm | ((d_.rex & 1) ? 8 : 0));
            return true;
        }
        int dispSize = d_.mod == 1 ? 1 : 0;
        if (d_.adsize == 16) {
            // The 16-bit forms by r/m are BX+SI, BX+DI, BP+SI, BP+DI, SI, DI, BP and BX, kept as
            // register numbers: 3 is BX, 5 BP, 6 SI and 7 DI.
            static constexpr std::int8_t base16[8] = {3, 3, 5, 5, 6, 7, 5, 3};
            static constexpr std::int8_t index16[8] = {6, 7, 6, 7, -1, -1, -1, -1};
            d_.base = base16[d_.rm];
            d_.index = index16[d_.rm];
            if (d_.mod == 0 && d_.rm == 6) {
                d_.base = -1;
                dispSize = 2;
            } else if (d_.mod == 2) {
                dispSize = 2;
            }
        } else {
            if (d_.mod == 2) dispSize = 4;
            // r/m 4 means a SIB byte follows. An index of 4 without REX.X means no index, and base
            // 5 with mod 0 means no base and a 32-bit displacement.
            if (d_.rm == 4) {
                std::uint8_t s;
                if (!Byte(s)) return false;
                d_.hasSib = true;
                d_.scale = static_cast<std::uint8_t>(1u << (s >> 6));
                const int idx = ((s >> 3) & 7) | ((d_.rex & 2) ? 8 : 0);
                d_.index = static_cast<std::int8_t>(idx == 4 ? -1 : idx);
                if ((s & 7) == 5 && d_.mod == 0) {
                    d_.base = -1;
                    dispSize = 4;
                } else {
                    d_.base = static_cast<std::int8_t>((s & 7) | ((d_.rex & 1) ? 8 : 0));
                }
            } else if (d_.mod == 0 && d_.rm == 5) {
                d_.base = -1;
                dispSize = 4;
                d_.ripRel = d_.x64;
            } else {
                d_.base = static_cast<std::int8_t>(d_.rm | ((d_.rex & 1) ? 8 : 0));
            }
        }
        if (dispSize > 0) {
            // dispOff is kept so FillRecord can give the address of the displacement field.
            // Example: 8B 45 F8 has mod 1, r/m 5, base 5 and disp8 F8, which sign-extends to -8.
            d_.dispOff = static_cast<std::uint8_t>(p_);
            std::uint64_t v;
            if (!Take(dispSize, v)) return false;
            d_.disp = SignExtend(v, dispSize);
            d_.dispSize = static_cast<std::uint8_t>(dispSize);
        }
        return true;
    }

    bool X87() {
        // LOCK makes an x87 instruction invalid. Register forms are looked up by the low six
        // ModR/M bits, and memory forms by the reg field.
        if (!ModRM(false) || d_.lock) return false;
        const X87Escape& x = kX87[d_.op - 0xD8];
        const Entry e = d_.mod == 3 ? x.reg[d_.modrmByte & 0x3F] : x.mem[d_.reg & 7];
        if (e.Bad()) return false;
        d_.entry = e;
        d_.name = e.name;
        d_.opsize = 32;
        return true;
    }

    // VEX (C4, C5) and EVEX (62) in 64-bit code.
    bool Vex(std::uint8_t c) {
        d_.op = c;
        // A legacy 66, F2, F3, LOCK or REX before a VEX or EVEX prefix makes the instruction
        // invalid.
        if (d_.has66 || d_.rep || d_.rex || d_.lock) return false;
        std::uint8_t p0, p1, p2;
        bool r, x = false, bb = false, w = false;
        if (c == 0xC5) {
            if (!Byte(p0)) return false;
            // R, X, B and vvvv are stored inverted, so they are flipped here; the two-byte C5 form
            // implies map 1 and W 0.
            r = !(p0 & 0x80);
            d_.vexReg = static_cast<std::uint8_t>((~p0 >> 3) & 15);
            d_.vexL = (p0 >> 2) & 1;
            d_.vexPP = p0 & 3;
            d_.vexMap = 1;
            d_.vex = 2;
        } else if (c == 0xC4) {
            if (!Byte(p0) || !Byte(p1)) return false;
            r = !(p0 & 0x80);
            x = !(p0 & 0x40);
            bb = !(p0 & 0x20);
            d_.vexMap = p0 & 0x1F;
            // The three-byte C4 form accepts maps 1 to 3; any other map fails.
            if (d_.vexMap < 1 || d_.vexMap > 3) return false;
            w = (p1 & 0x80) != 0;
            d_.vexReg = static_cast<std::uint8_t>((~p1 >> 3) & 15);
            d_.vexL = (p1 >> 2) & 1;
            d_.vexPP = p1 & 3;
            d_.vex = 2;
        } else {
            if (!Byte(p0) || !Byte(p1) || !Byte(p2)) return false;
            // EVEX needs the two checked bits of the first payload byte to be zero and the fixed
            // bit of the second to be one. vvvv gains a fifth bit from V', and L'L gives two
            // length bits.
            if ((p0 & 0x0C) != 0 || (p1 & 0x04) == 0) return false;
            d_.vexMap = p0 & 3;
            if (d_.vexMap == 0) return false;
            r = !(p0 & 0x80);
            x = !(p0 & 0x40);
            bb = !(p0 & 0x20);
            w = (p1 & 0x80) != 0;
            d_.vexReg = static_cast<std::uint8_t>(((~p1 >> 3) & 15) | ((p2 & 8) ? 0 : 16));
            d_.vexL = (p2 >> 5) & 3;
            d_.vexPP = p1 & 3;
            d_.vex = 4;
            d_.evexRHi = !(p0 & 0x10);
            d_.evexXHi = !(p0 & 0x40);
            d_.evexMask = p2 & 7;
            d_.evexZero = (p2 & 0x80) != 0;
            d_.evexB = (p2 & 0x10) != 0;
        }
        d_.vexW = w;
        // R, X, B and W are folded into a REX byte, so ModRM and GprOf extend register numbers as
        // for legacy code. Example: C5 F8 gives rex 0x40, vvvv 0, L 0 and pp 0.
        d_.rex = static_cast<std::uint8_t>(0x40 | (w ? 8 : 0) | (r ? 4 : 0) | (x ? 2 : 0) | (bb ? 1 : 0));
        d_.map = d_.vexMap;
        if (!Byte(d_.op)) return false;
        // C5 77 has no ModR/M byte; every other operation here reads one.
        const bool noModrm = d_.map == 1 && d_.op == 0x77 && d_.vex == 2;
        if (!noModrm && !ModRM(false)) return false;
        const std::uint8_t op = d_.op;
        // Map 3 operations, and map 1 at 70..73, C2 and C4..C6, take one immediate byte, which the
        // length needs before the operation is named.
        const bool imm8 = d_.map == 3 ||
                          (d_.map == 1 && ((op >= 0x70 && op <= 0x73) || op == 0xC2 || (op >= 0xC4 && op <= 0xC6)));
        if (imm8 && !Immediate(oIb)) return false;
        // The pp field serves as the mandatory-prefix column, and opsize reflects only W.
        d_.opsize = w ? 64 : 32;
        d_.column = d_.vexPP;
        d_.entry = Entry();
        d_.entry.flags = 0;
        NameVex();
        return true;
    }

    // Finds the operation of a VEX or EVEX instruction whose length is known. One that is not
    // found keeps its length and stays without a name (and operands).
    void NameVex() {
        // The first row wins where all of these match: encoding bit (1 VEX, 2 EVEX), pp, the group
        // reg field, W, memory or register form, vector length or rounding, broadcast support and
        // operand ranges.
        const VexRows rows = VexOpsOf(d_.map, d_.op);
        const bool evex = d_.vex == 4;
        const bool mem = d_.IsMem();
        // EVEX.b on a register form selects rounding or SAE, which only rows with vEr or vSae
        // accept; the vector length is then taken as 2 whatever L'L holds.
        const bool rounding = evex && d_.evexB && !mem;
        if (evex && d_.evexZero && d_.evexMask == 0) return;  // {z} needs a mask
        for (std::size_t i = 0; i < rows.count; ++i) {
            const VexOp& r = rows.first[i];
            const std::uint16_t f = r.flags;
            if (!(r.enc & (evex ? 2 : 1)) || r.pp != d_.vexPP) continue;
            if (r.reg >= 0 && (d_.reg & 7) != r.reg) continue;
            if (((f & vW0) && d_.vexW) || ((f & vW1) && !d_.vexW)) continue;
            if (evex && (((f & vEW0) && d_.vexW) || ((f & vEW1) && !d_.vexW))) continue;
            if (((f & vMem) && !mem) || ((f & vReg) && mem && d_.hasModrm)) continue;
            if (rounding ? !(f & (vEr | vSae)) : !(r.lens & (1u << d_.vexL))) continue;
            if (evex && d_.evexB && mem && r.bcst == 0) continue;
            if (!VexOperandsFit(r, mem)) continue;
            d_.vexOp = &r;
            d_.name = r.nameW1 != nullptr && d_.vexW ? r.nameW1 : r.name;
            d_.entry.ops = r.ops;
            // vl feeds VexMemoryBytes, so the disp8 scaling below uses it: with a 64-byte operand
            // (vl 2), disp8 1 becomes 64.
            d_.vl = rounding ? 2 : d_.vexL;
            // EVEX scales an 8-bit displacement by the size of the memory operand.
            if (evex && d_.dispSize == 1 && VexMemoryBytes(d_) > 0) d_.disp *= VexMemoryBytes(d_);
            return;
        }
    }

    // Register ranges the operands can name, and vvvv unused unless an operand names it.
    bool VexOperandsFit(const VexOp& r, bool mem) const {
        // vexReg is already flipped, so an unused vvvv must read 0. Mask-register operands limit
        // vvvv, reg and r/m to values below 8, and general-register destinations reject EVEX R'.
        bool usesV = false;
        for (std::uint8_t o : r.ops) {
            switch (o) {
            case oHx: case oHo: case oBy: usesV = true; break;
            case oKH: usesV = true; if (d_.vexReg > 7) return false; break;
            case oKG: if (d_.reg > 7 || d_.evexRHi) return false; break;
            case oKR: if (mem || d_.rm > 7) return false; break;
            case oKE: if (!mem && d_.rm > 7) return false; break;
            case oUx: case oRd: case oRv: if (mem) return false; break;
            case oGd: case oGv: case oGy: if (d_.evexRHi) return false; break;
            default: break;
            }
        }
        return usesV || d_.vexReg == 0;
    }

    const std::uint8_t* b_;
    std::size_t limit_;
    std::size_t p_ = 0;
    std::size_t modrmEnd_ = 0;
    bool has67_ = false;
    bool consumed66_ = false;
    TDecoded& d_;
};

// E forms name a general register only with mod 3; G, R, Z and accumulator forms always do.
bool IsGprOperand(std::uint8_t o, const TDecoded& d) {
    switch (o) {
    case oEb: case oEw: case oEd: case oEv: case oEy: case oEq: case oEdw: return d.mod == 3;
    case oRv: case oRy: case oRd: case oGb: case oGw: case oGd: case oGv: case oGy: case oGz:
    case oZb: case oZv: case oZy: case oAL: case oeAX: case oAX: return true;
    default: return false;
    }
}

// The register number an operand names (for register-form operands only).
int GprOf(std::uint8_t o, const TDecoded& d) {
    // Z forms take the low three opcode bits plus REX.B, and accumulator forms fall to 0. Example:
    // B4 ib gives 4, which becomes 0 below, so writing AH counts as writing register 0.
    int n;
    switch (o) {
    case oEb: case oEw: case oEd: case oEv: case oEy: case oEq: case oEdw: case oRv: case oRy: case oRd: n = d.rm; break;
    case oGb: case oGw: case oGd: case oGv: case oGy: case oGz: n = d.reg; break;
    case oZb: case oZv: case oZy: n = (d.op & 7) | ((d.rex & 1) ? 8 : 0); break;
    default: n = 0; break;
    }
    // AH, CH, DH and BH are the high bytes of EAX..EBX when no REX prefix is present.
    if ((o == oEb || o == oGb || o == oZb) && d.rex == 0 && n >= 4 && n < 8) n -= 4;
    return n;
}

// A little-endian value of size bytes (2, 4 or 8) from a memory cell.
bool ReadCellValue(std::uintptr_t cell, std::size_t size, const TDATryRead* snapshot, std::uintptr_t& value) {
    // v starts at zero, so a 4-byte read leaves the upper half clear; a failed read leaves value
    // unchanged and returns false.
    std::uint64_t v = 0;
    if (!SafeRead(cell, &v, size, snapshot)) return false;
    value = static_cast<std::uintptr_t>(v);
    return true;
}

// Zero in a register state means unknown. Each written register is cleared first. Then only
// non-VEX, map-0, non-16-bit forms record a value: mov r, imm, C7 /0 to a register, a
// register-to-register mov (cut to 32 bits where needed), and lea of an absolute or RIP-relative
// address.
void Track(const TDecoded& d, const TInstructionRec& rec, TRegisterState& regs) {
    const std::uint32_t written = WrittenRegisters(d, rec);
    for (int i = 0; i < 16; ++i)
        if (written & (1u << i)) regs[static_cast<std::size_t>(i)] = 0;

    const std::uintptr_t mask = d.x64 ? ~std::uintptr_t{0} : 0xFFFFFFFFu;
    if (d.vex != 0 || d.map != 0 || d.opsize == 16) return;
    if (d.op >= 0xB8 && d.op <= 0xBF) {
        regs[static_cast<std::size_t>(GprOf(oZv, d))] = static_cast<std::uintptr_t>(d.imm) & mask;
    } else if (d.op == 0xC7 && d.mod == 3 && (d.reg & 7) == 0) {
        // With REX.W, C7 sign-extends its 32-bit immediate: 48 C7 C0 FF FF FF FF sets register 0
        // to all ones. In 32-bit code the mask keeps 32 bits.
        const std::uint64_t v = d.opsize == 64 ? static_cast<std::uint64_t>(SignExtend(d.imm, 4)) : d.imm;
        regs[d.rm] = static_cast<std::uintptr_t>(v) & mask;
    } else if ((d.op == 0x8B || d.op == 0x89) && d.mod == 3) {
        const int dst = d.op == 0x8B ? d.reg : d.rm;
        const int src = d.op == 0x8B ? d.rm : d.reg;
        const std::uintptr_t v = regs[static_cast<std::size_t>(src)];
        regs[static_cast<std::size_t>(dst)] = d.opsize == 32 ? (v & 0xFFFFFFFFu) : v;
    } else if (d.op == 0x8D && d.base < 0 && d.index < 0) {
        // Example: 48 8D 05 10 00 00 00 at 0x1000 records 0x1007 + 0x10 = 0x1017.
        regs[d.reg] = (d.ripRel ? d.Next() + static_cast<std::uintptr_t>(d.disp)
                                : static_cast<std::uintptr_t>(d.disp)) & (d.opsize == 32 ? 0xFFFFFFFFu : mask);
    }
}

} // namespace

// Builds a mask of the registers 0..15 an instruction may change. It includes the entry's implicit
// registers, its first operand unless fNW, and its second for fW2. It adds registers 0 and 8 for
// xchg with r8, the count register for a rep string, and for VEX the named destination.
std::uint32_t WrittenRegisters(const TDecoded& d, const TInstructionRec& rec) {
    const Entry& e = d.entry;
    std::uint32_t written = e.impl;
    if (d.vex == 0) {
        if (!(e.flags & fNW) && IsGprOperand(e.ops[0], d)) written |= 1u << GprOf(e.ops[0], d);
        if ((e.flags & fW2) && IsGprOperand(e.ops[1], d)) written |= 1u << GprOf(e.ops[1], d);
        if (d.op == 0x90 && d.map == 0 && (d.rex & 1)) written |= 1u | (1u << 8);
        if ((e.flags & fStr) && d.rep) written |= rC;
    } else if (d.vexOp != nullptr) {
        // A general register as the destination: BMI, vmovd/vmovq, vpmovmskb, kmov, vpextr.
        const std::uint8_t o = d.vexOp->ops[0];
        if (o == oGd || o == oGv || o == oGy) written |= 1u << d.reg;
        else if ((o == oEy || o == oEd || o == oEdw) && d.mod == 3) written |= 1u << d.rm;
        else if (o == oBy) written |= 1u << (d.vexReg & 15);
    } else if (d.map >= 2 && d.op >= 0xF0) {
        written |= (1u << d.reg) | (d.mod == 3 ? 1u << d.rm : 0u);  // unknown: what it may name
    }
    // Any call counts as changing registers 0..2, and in 64-bit code also RSI, RDI and registers
    // 8..11 (the 0x0F00 bits), so no value tracked in them survives the call.
    if (rec.IsCallInstr || (d.map == 0 && d.op == 0x9A))
        written |= d.x64 ? (rA | rC | rD | rSI | rDI | 0x0F00u) : (rA | rC | rD);
    return written;
}

void DecodeBytes(std::uintptr_t address, const std::uint8_t* bytes, std::size_t avail, bool x64, TDecoded& d) {
    new (&d) TDecoded();  // in place: a temporary and its copy cost more than the decoding
    d.addr = address;
    d.x64 = x64;
    // Only the first 16 bytes are kept in d.bytes for the listing; the decoder itself stops at
    // kMaxInstrLen.
    d.avail = static_cast<std::uint8_t>(std::min<std::size_t>(avail, 16));
    std::memcpy(d.bytes, bytes, d.avail);
    Decoder(bytes, avail, d).Run();
}

void DecodeAt(std::uintptr_t address, const TDATryRead* snapshot, bool x64, TDecoded& d) {
    std::uint8_t buffer[kMaxInstrLen];
    // Fewer bytes come back near unreadable memory; decoding then fails only if the instruction
    // needs more than were read.
    const std::size_t n = snapshot != nullptr ? snapshot->Fetch(address, buffer, kMaxInstrLen)
                                              : SafeFetch(address, buffer, kMaxInstrLen);
    DecodeBytes(address, buffer, n, x64, d);
}

void FillRecord(const TDecoded& d, TRegisterState* regs, const TDATryRead* snapshot, TInstructionRec& rec) {
    // rec is reset first, so an invalid instruction keeps only its address, its next address and
    // Valid false.
    rec = TInstructionRec{};
    rec.InstrAddr = d.addr;
    rec.NextAddr = d.addr + d.len;
    rec.Valid = d.valid;
    if (!d.valid) return;
    // OpcodeWord is the opcode byte for map 0, the escape pair alone for maps 2..4, and 0F plus
    // the byte for map 1.
    switch (d.map) {
    case 0: rec.OpcodeWord = d.op; break;
    case 2: rec.OpcodeWord = 0x0F38; break;
    case 3: rec.OpcodeWord = 0x0F3A; break;
    case 4: rec.OpcodeWord = 0x0F0F; break;
    default: rec.OpcodeWord = static_cast<std::uint16_t>(0x0F00 | d.op); break;
    }
    const std::uintptr_t next = d.Next();
    // For a relative branch the target field is the immediate inside the instruction. Only E8
    // counts as a call, and E0..E3 are the ones marked as loop branches.
    if (d.relative && d.vex == 0) {
        rec.RelativeTarget = true;
        rec.TargetFieldAddr = d.addr + d.immOff;
        rec.TargetFieldSize = d.immSize;
        rec.BranchTarget = RelativeTargetOf(d);
        rec.IsCallInstr = d.map == 0 && d.op == 0xE8;
        rec.IsJumpInstr = !rec.IsCallInstr;
        rec.NotLoopBranch = !(d.map == 0 && d.op >= 0xE0 && d.op <= 0xE3);
        if (d.map == 0 && d.op == 0xC7) rec.IsJumpInstr = false;  // XBEGIN names its abort path, not a jump
    } else if (d.map == 0 && d.vex == 0 && d.op == 0xFF && (d.reg & 7) >= 2 && (d.reg & 7) <= 5) {
        const int r = d.reg & 7;
        const bool nearForm = r == 2 || r == 4;
        rec.IsCallInstr = r <= 3;
        rec.IsJumpInstr = !rec.IsCallInstr;
        // A near cell holds a pointer; a far one (/3, /5) holds the offset, of the operand size,
        // followed by the selector.
        const std::size_t cellSize = nearForm ? (d.x64 ? 8 : 4) : d.opsize / 8u;
        // An absolute cell is a disp32 with no base or index, RIP-relative in 64-bit code.
        // Example: FF 25 00 10 00 00 at 0x1000 reads its target from 0x1006 + 0x1000 = 0x2006, and
        // TargetCellAddr is 0x1002, the displacement's address.
        if (d.mod != 3 && d.base < 0 && d.index < 0 && d.dispSize == 4) {
            const std::uintptr_t cell = d.ripRel ? next + static_cast<std::uintptr_t>(d.disp)
                                                 : static_cast<std::uintptr_t>(d.disp) & (d.x64 ? ~std::uintptr_t{0} : 0xFFFFFFFFu);
            rec.TargetCellAddr = d.addr + d.dispOff;
            rec.TargetFieldAddr = cell;
            rec.TargetFieldSize = static_cast<std::uint32_t>(cellSize);
            rec.TargetFetched = ReadCellValue(cell, cellSize, snapshot, rec.BranchTarget);
        } else if (regs != nullptr) {
            // A register form takes the tracked value itself, which is 0 when unknown; [reg]
            // without displacement reads the cell that a known register points to.
            if (d.mod == 3) {
                rec.BranchTarget = (*regs)[d.rm];
            } else if (d.index < 0 && d.dispSize == 0 && d.base >= 0 && (*regs)[static_cast<std::size_t>(d.base)] != 0) {
                const std::uintptr_t cell = (*regs)[static_cast<std::size_t>(d.base)];
                rec.TargetFieldAddr = cell;
                rec.TargetFieldSize = static_cast<std::uint32_t>(cellSize);
                rec.TargetFetched = ReadCellValue(cell, cellSize, snapshot, rec.BranchTarget);
            }
        }
    } else if (d.map == 0 && d.vex == 0 && (d.op == 0x9A || d.op == 0xEA)) {
        // Far direct calls and jumps get no target.
        rec.IsCallInstr = d.op == 0x9A;
        rec.IsJumpInstr = d.op == 0xEA;
    }
    if ((rec.IsCallInstr || rec.IsJumpInstr) && rec.RelativeTarget && rec.BranchTarget == next) {
        // A call of the next instruction only fetches its own address. (An import stub's cell
        // holds the next address until the loader binds it: that jump keeps its information.)
        rec = TInstructionRec{};
        rec.InstrAddr = d.addr;
        rec.NextAddr = next;
        rec.Valid = true;
        rec.OpcodeWord = d.map == 0 ? d.op : static_cast<std::uint16_t>(0x0F00 | d.op);
    }
    // Track runs after the record is final, so a call of the next instruction does not clear the
    // registers a real call would.
    if (regs != nullptr) Track(d, rec, *regs);
}

// Memory operand size in bytes, 0 when there is none or it is unknown. With EVEX broadcast it is
// one element: bcst, doubled for the W1 name. Otherwise it follows the operand kind: a full vector
// is 16 << vl (16, 32 or 64 bytes), and the h, f and e kinds are a half, quarter and eighth of it.
int VexMemoryBytes(const TDecoded& d) {
    if (d.vexOp == nullptr || !d.IsMem()) return 0;
    const VexOp& r = *d.vexOp;
    if (d.vex == 4 && d.evexB) return r.bcst * (r.nameW1 != nullptr && d.vexW ? 2 : 1);
    for (std::uint8_t o : r.ops) {
        switch (o) {
        case oWx: return 16 << d.vl;
        case oWh: return 8 << d.vl;
        case oWf: return 4 << d.vl;
        case oWe: return 2 << d.vl;
        case oWo: return 16;
        case oWq: return 8;
        case oWd: case oEd: case oMd: return 4;
        case oWw: case oEdw: return 2;
        case oWb: return 1;
        case oEy: return d.vexW ? 8 : 4;
        case oKE: {  // kmovb, kmovw, kmovd, kmovq
            // The kmov forms differ only by the last letter of their name.
            const char last = d.name[std::strlen(d.name) - 1];
            return last == 'b' ? 1 : last == 'w' ? 2 : last == 'd' ? 4 : 8;
        }
        default: break;
        }
    }
    return 0;
}

std::uintptr_t RelativeTargetOf(const TDecoded& d) {
    // The immediate is sign-extended from its own size and added to the next address, and 32-bit
    // code with a 16-bit operand size wraps to 16 bits. Example: EB FE at 0x1000 gives 0x1002 - 2
    // = 0x1000.
    const std::uintptr_t mask = d.x64 ? ~std::uintptr_t{0} : (d.opsize == 16 ? 0xFFFFu : 0xFFFFFFFFu);
    return (d.Next() + static_cast<std::uintptr_t>(SignExtend(d.imm, d.immSize))) & mask;
}

void AppendHex(std::string& out, std::uint64_t value, int digits) {
    // Digits are made lowest first, padded with zeros to digits, then appended in reverse: 0x2A
    // with 4 digits appends "002a". At most 16 digits are written.
    char buffer[17];
    int n = 0;
    do {
        buffer[n++] = "0123456789abcdef"[value & 15];
        value >>= 4;
    } while (value != 0 && n < 16);
    while (n < digits && n < 16) buffer[n++] = '0';
    while (n > 0) out += buffer[--n];
}

void InstructionLine(const TDecoded& d, const TInstructionRec& rec, unsigned flags, std::string& out,
                     const std::string* label) {
    // A decoded instruction prints its address, three spaces and InstructionText. An unnamed VEX
    // or EVEX instruction of known length prints its bytes on one db line instead.
    const int digits = AddressDigits(d.x64 ? TCpuMode::X64 : TCpuMode::Ia32);
    if (d.valid && d.vex != 0 && d.vexOp == nullptr) {
        // An operation the decoder cannot name: its length is known, so its bytes make one line.
        AppendHex(out, d.addr, digits);
        out += "   db ";
        for (std::size_t i = 0; i < d.len; ++i) {
            if (i > 0) out += ", ";
            AppendHex(out, d.bytes[i], 2);
        }
        return;
    }
    if (!d.valid) {
        // An undecodable instruction prints one db line per byte, at least one when any byte was
        // read, with lines joined by CRLF.
        const std::size_t n = std::max<std::size_t>(d.len, d.avail > 0 ? 1 : 0);
        for (std::size_t i = 0; i < n && i < d.avail; ++i) {
            if (i > 0) out += "\r\n";
            AppendHex(out, d.addr + i, digits);
            out += "   db ";
            AppendHex(out, d.bytes[i], 2);
        }
        return;
    }
    AppendHex(out, d.addr, digits);
    out += "   ";
    InstructionText(d, rec, flags, out, label);
}

} // namespace detail

void DecodeInstruction(std::uintptr_t address, TInstructionRec& rec, TCpuMode mode) {
    DecodeInstructionEx(address, rec, nullptr, mode);
}

void DecodeInstructionEx(std::uintptr_t address, TInstructionRec& rec, const TDATryRead* snapshot, TCpuMode mode) {
    DecodeInstructionTracked(address, nullptr, rec, snapshot, mode);
}

// With regs set, indirect targets come from the caller's register state and update it. Passing the
// same state along a run of instructions carries constant loads into later branches.
void DecodeInstructionTracked(std::uintptr_t address, TRegisterState* regs, TInstructionRec& rec,
                              const TDATryRead* snapshot, TCpuMode mode) {
    detail::TDecoded d;
    detail::DecodeAt(address, snapshot, mode == TCpuMode::X64, d);
    detail::FillRecord(d, regs, snapshot, rec);
}

int AddressDigits(TCpuMode mode) { return mode == TCpuMode::X64 ? 16 : 8; }

// The mnemonic column ends 11 characters after the address: at 27 in 64-bit listings and at 19 in
// 32-bit ones.
std::size_t MnemonicColumnEnd(TCpuMode mode) { return static_cast<std::size_t>(AddressDigits(mode)) + 11; }

void DecodeInstructionText(std::uintptr_t address, std::string& text, TRegisterState* regs, TInstructionRec& rec,
                           unsigned flags, const TDATryRead* snapshot, TCpuMode mode) {
    detail::TDecoded d;
    detail::DecodeAt(address, snapshot, mode == TCpuMode::X64, d);
    detail::FillRecord(d, regs, snapshot, rec);
    // text is replaced rather than appended to, and holds this one instruction's line or lines.
    text.clear();
    detail::InstructionLine(d, rec, flags, text);
}

} // namespace txdv::vel
