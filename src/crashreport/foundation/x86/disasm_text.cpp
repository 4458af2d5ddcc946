// The text of a decoded instruction: prefixes, mnemonic and operands in Intel notation.
#include <cstring>
#include <string_view>

#include "crashreport/foundation/x86/disasm_detail.h"

namespace txdv::vel::detail {
namespace {

// Without a REX prefix, byte registers 4 to 7 are the high halves ah, ch, dh and bh. Gpr switches
// to kReg8Rex when any REX prefix is present, so those same numbers become spl, bpl, sil and dil.
constexpr const char* kReg8[] = {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"};
constexpr const char* kReg8Rex[] = {"al", "cl", "dl", "bl", "spl", "bpl", "sil", "dil"};
constexpr const char* kReg16[] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"};
constexpr const char* kReg32[] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
constexpr const char* kReg64[] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi"};
// Indexed by a segment register number. Numbers 6 and 7 name no segment register, so Operand's oSw
// case prints "?" for them.
constexpr const char* kSeg[] = {"es", "cs", "ss", "ds", "fs", "gs", "?", "?"};

// A register name made of a prefix and a number ("r12", "xmm3", "cr0").
std::string Numbered(const char* prefix, int n) {
    std::string s(prefix);
    s += std::to_string(n);
    return s;
}

// Registers 8 and up are named "r" plus the number, with a size suffix. For example, Gpr(12, 32,
// x) gives "r12d", and any size other than 8, 16 or 32 gives plain "r12". Lower numbers come from
// the tables, and every unlisted size falls to the 64-bit names.
std::string Gpr(int n, int bits, bool rex) {
    if (n >= 8) {
        std::string s = Numbered("r", n);
        if (bits == 8) s += 'b';
        else if (bits == 16) s += 'w';
        else if (bits == 32) s += 'd';
        return s;
    }
    switch (bits) {
    case 8: return rex ? kReg8Rex[n] : kReg8[n];
    case 16: return kReg16[n];
    case 32: return kReg32[n];
    default: return kReg64[n];
    }
}

// Immediates and displacements: up to 9 in decimal, larger as "$" and hexadecimal digits.
void AppendNumber(std::string& out, std::uint64_t v) {
    // A single digit needs no base mark. Anything from 10 up goes through AppendHex after a "$",
    // so 7 prints as "7" but 10 does not print as "10".
    if (v <= 9) {
        out += static_cast<char>('0' + v);
    } else {
        out += '$';
        AppendHex(out, v, 1);
    }
}

std::uint64_t Truncate(std::uint64_t v, int bits) {
    // The 64 case is kept apart because shifting 1 by 64 is undefined. For example,
    // Truncate(0xFFFFFFFFFFFFFFF0, 16) gives 0xFFF0.
    return bits >= 64 ? v : v & ((std::uint64_t{1} << bits) - 1);
}

std::int64_t Sext(std::uint64_t v, int bytes) {
    const int shift = 64 - bytes * 8;
    // Shifts the value's top byte up to bit 63, then shifts back as a signed value to copy the
    // sign. For example, Sext(0xF0, 1) shifts by 56 and gives -16. With 8 or more bytes the value
    // is only reinterpreted.
    return bytes >= 8 ? static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v << shift) >> shift;
}

// Picks the variant of "a|b|c" by index (the last one when there are fewer).
std::string Variant(const char* names, int index) {
    // Each pass drops one "|"-separated name. A missing bar stops the loop, so an index past the
    // end keeps the last name. For example, "a|b|c" with index 1 gives "b", and with index 5 gives
    // "c".
    std::string_view all(names);
    for (int i = 0; i < index; ++i) {
        const std::size_t bar = all.find('|');
        if (bar == std::string_view::npos) break;
        all.remove_prefix(bar + 1);
    }
    return std::string(all.substr(0, all.find('|')));
}

// Holds references to the decoded instruction and its record, so both must outlive the builder.
// secondByte_ is the only state it changes, and only Operands sets it, once before each operand it
// prints.
class TextBuilder {
public:
    TextBuilder(const TDecoded& d, const TInstructionRec& rec, unsigned flags) : d_(d), rec_(rec), flags_(flags) {}

    std::string Mnemonic() const {
        const Entry& e = d_.entry;
        std::string m;
        if (d_.lock) m += "lock ";
        // Rep prefixes are shown only on string instructions. F2 prints as "repne" and any other
        // rep value prints as "rep".
        if ((e.flags & fStr) && d_.rep) m += d_.rep == 0xF2 ? "repne " : "rep ";
        const char* name = d_.name != nullptr ? d_.name : "";
        std::string n;
        if (d_.vex != 0) {
            n = VexMnemonic();
        } else if (e.flags & fSz) {
            // Operand size 16 picks the first name, 32 the second, and anything else the third.
            // For a "16|32|64" entry with operand size 64, that is the third.
            n = Variant(name, d_.opsize == 16 ? 0 : d_.opsize == 32 ? 1 : 2);
        } else if (e.flags & fASz) {
            n = Variant(name, d_.adsize == 16 ? 0 : d_.adsize == 32 ? 1 : 2);
        } else {
            n = name;
            // column follows the mandatory prefix order none, 66, F3, F2. So an fPSD name gets ps,
            // pd, ss or sd; fPSPD gets pd only with 66; fPSSS gets ss only with F3.
            if (e.flags & fPSD) n += kSuffix[d_.column];
            else if (e.flags & fPSPD) n += d_.column == 1 ? "pd" : "ps";
            else if (e.flags & fPSSS) n += d_.column == 2 ? "ss" : "ps";
        }
        // The register forms of these two opcodes are different operations, so the name changes
        // when mod is 3.
        if (d_.mod == 3 && n == "movlps") n = "movhlps";
        if (d_.mod == 3 && n == "movhps") n = "movlhps";
        // FF /3 and /5 with a memory operand take a far pointer from memory, so the mnemonic says
        // "far". Their register forms and the other members of the group stay unmarked.
        if (d_.map == 0 && d_.op == 0xFF && d_.IsMem() && ((d_.reg & 7) == 3 || (d_.reg & 7) == 5)) n += " far";
        return m + n;
    }

    // VEX and EVEX operands come from the VexOp row. Legacy operands come from the opcode entry
    // and stop at the first oNone. This method is not const because it sets secondByte_ for each
    // operand.
    std::string Operands() {
        std::string out;
        if (d_.vex != 0) {
            VexOperands(out);
            return out;
        }
        const Entry& e = d_.entry;
        int count = 0;
        for (int i = 0; i < 4 && e.ops[i] != oNone; ++i) {
            if (count++ > 0) out += ", ";
            // Marks a byte immediate that directly follows another one. Operand then reads it from
            // imm2 instead of imm.
            secondByte_ = i > 0 && e.ops[i] == oIb && e.ops[i - 1] == oIb;
            Operand(e.ops[i], out);
        }
        return out;
    }

private:
    static constexpr const char* kSuffix[4] = {"ps", "pd", "ss", "sd"};

    // 2 for a scalar single (ss), 3 for a scalar double (sd) operation, else 0: their memory
    // operand is a dword or a qword, not a whole vector.
    int ScalarColumn() const {
        const std::uint32_t flags = d_.entry.flags;
        const int column = d_.column;
        // Only these column and flag pairs are scalar: fPSD with F3 or F2, and fPSSS with F3.
        // Every other form keeps the full-vector memory size.
        if ((flags & fPSD) && column >= 2) return column;
        if ((flags & fPSSS) && column == 2) return 2;
        return 0;
    }

    // The predicate a compare's immediate names ("lt" in vpcmpltub), or nullptr when the
    // immediate stays an operand.
    const char* Predicate() const {
        static constexpr const char* integer[8] = {"eq", "lt", "le", nullptr, "neq", "nlt", "nle", nullptr};
        static constexpr const char* fp[32] = {
            "eq",    "lt",    "le",    "unord",   "neq",    "nlt",    "nle",    "ord",
            "eq_uq", "nge",   "ngt",   "false",   "neq_oq", "ge",     "gt",     "true",
            "eq_os", "lt_oq", "le_oq", "unord_s", "neq_us", "nlt_uq", "nle_uq", "ord_s",
            "eq_us", "nge_uq", "ngt_uq", "false_os", "neq_os", "ge_oq", "gt_oq", "true_us"};
        // Integer compares have 8 predicates, with slots 3 and 7 empty; floating-point compares
        // have 32. An immediate with no name, or one out of range, returns nullptr, which leaves
        // the immediate printed as an operand.
        if (d_.vexOp == nullptr || !(d_.vexOp->flags & vPred)) return nullptr;
        if (d_.vexOp->flags & vFpPred) return d_.imm < 32 ? fp[d_.imm] : nullptr;
        return d_.imm < 8 ? integer[d_.imm] : nullptr;
    }

    std::string VexMnemonic() const {
        std::string n = d_.name != nullptr ? d_.name : "";
        const std::size_t mark = n.find('%');
        if (mark != std::string::npos) {
            const char* pred = Predicate();
            // Without a named predicate the "%" is simply removed. The immediate then shows among
            // the operands, because VexOperands skips oIb only when Predicate succeeds.
            n.replace(mark, 1, pred != nullptr ? pred : "");
        }
        return n;
    }

    void VexOperands(std::string& out) const {
        if (d_.vexOp == nullptr) return;
        const auto& ops = d_.vexOp->ops;
        const bool predicate = Predicate() != nullptr;
        int count = 0;
        for (int i = 0; i < 4 && ops[i] != oNone; ++i) {
            // An immediate already spelled into the mnemonic by VexMnemonic is not printed a
            // second time.
            if (ops[i] == oIb && predicate) continue;
            if (count++ > 0) out += ", ";
            VexOperand(ops[i], out);
            // The opmask and zeroing marks attach to the first operand, the destination. A mask
            // number of 0 prints no mask.
            if (i == 0 && d_.evexMask != 0) {
                out += " {k";
                out += static_cast<char>('0' + d_.evexMask);
                out += '}';
            }
            if (i == 0 && d_.evexZero) out += " {z}";
        }
        // With EVEX.b on a register form, b does not mean broadcast. It appends one extra operand:
        // vexL chooses the rounding mode when vEr is set (vexL 3 gives "{rz-sae}"), and otherwise
        // "{sae}" is added.
        if (d_.vex == 4 && d_.evexB && !d_.IsMem()) {
            static constexpr const char* rounding[4] = {"{rn-sae}", "{rd-sae}", "{ru-sae}", "{rz-sae}"};
            out += ", ";
            out += (d_.vexOp->flags & vEr) ? rounding[d_.vexL] : "{sae}";
        }
    }

    // The EVEX high bits add 16, which reaches registers 16 to 31. For example, reg 3 with evexRHi
    // set is register 19.
    int VecRegOfReg() const { return d_.reg | (d_.evexRHi ? 16 : 0); }
    int VecRegOfRm() const { return d_.rm | (d_.evexXHi ? 16 : 0); }

    void VexMemory(std::string& out) const {
        const int bytes = VexMemoryBytes(d_);
        // Sizes other than 16, 32 and 64 bytes take the general size names. SizeName returns ""
        // for unknown sizes, which drops the "ptr" lead.
        const char* size = bytes == 64 ? "zmmword" : bytes == 32 ? "ymmword" : bytes == 16 ? "xmmword" : SizeName(bytes * 8);
        Memory(size, out);
        if (d_.vex == 4 && d_.evexB) {
            // Elements of the whole vector, or of its half for a conversion from a narrower type.
            bool half = false;
            for (std::uint8_t o : d_.vexOp->ops) half = half || o == oWh;
            out += "{1to";
            // The vector is 16 bytes shifted left by vl, or half of that for a half-width source.
            // The count is that size divided by the element bytes. For example, vl 2 with 4-byte
            // elements gives 64 / 4, so "{1to16}"; the half-width case gives "{1to8}".
            out += std::to_string(((half ? 8 : 16) << d_.vl) / bytes);
            out += '}';
        }
    }

    void VexOperand(std::uint8_t o, std::string& out) const {
        switch (o) {
        case oVx: out += VecName(VecRegOfReg()); break;
        case oVo: out += Numbered("xmm", VecRegOfReg()); break;
        case oHx: out += VecName(d_.vexReg); break;
        case oHo: out += Numbered("xmm", d_.vexReg); break;
        case oUx: out += VecName(VecRegOfRm()); break;
        case oWx:
            if (d_.IsMem()) VexMemory(out);
            else out += VecName(VecRegOfRm());
            break;
        case oWh:
            if (d_.IsMem()) VexMemory(out);
            else out += Numbered(d_.vl == 2 ? "ymm" : "xmm", VecRegOfRm());
            break;
        case oWo: case oWq: case oWd: case oWw: case oWb: case oWf: case oWe:
            if (d_.IsMem()) VexMemory(out);
            else out += Numbered("xmm", VecRegOfRm());
            break;
        case oKG: out += Numbered("k", d_.reg); break;
        case oKH: out += Numbered("k", d_.vexReg); break;
        case oKR: out += Numbered("k", d_.rm); break;
        case oKE:
            if (d_.IsMem()) VexMemory(out);
            else out += Numbered("k", d_.rm);
            break;
        // The vvvv register is a general register here, sized by W: 64 bits when the operand size
        // is 64, else 32.
        case oBy: out += Gpr(d_.vexReg & 15, d_.opsize == 64 ? 64 : 32, true); break;
        // The register number sits in the immediate's top four bits, so an immediate of 0x50 names
        // register 5.
        case oLx: out += VecName(static_cast<int>(d_.imm >> 4)); break;
        case oEy:
            // The memory form of Ey is sized by VexMemoryBytes. The register form goes through the
            // legacy Operand path.
            if (d_.IsMem()) VexMemory(out);
            else Operand(o, out);
            break;
        default: Operand(o, out); break;
        }
    }

    std::string VecName(int n) const {
        // Legacy SSE operands (vex 0) are always xmm, whatever vl holds.
        if (d_.vex != 0 && d_.vl == 2) return Numbered("zmm", n);
        if (d_.vex != 0 && d_.vl == 1) return Numbered("ymm", n);
        return Numbered("xmm", n);
    }

    const char* VecMemSize() const { return "xmmword"; }

    int VSize() const { return d_.opsize; }
    int YSize() const { return d_.opsize == 64 ? 64 : 32; }

    // "size ptr " and the segment override, the part in front of a memory operand's brackets.
    void MemoryLead(const char* size, std::string& out) const {
        if (size != nullptr && size[0] != 0) {
            out += size;
            out += " ptr ";
        }
        if (d_.seg != 0) {
            // seg holds the prefix byte itself. Its position in this table is its kSeg index, so
            // 0x64 prints "fs:". Any byte missing from the table prints only the colon.
            static constexpr std::uint8_t segBytes[] = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65};
            for (int i = 0; i < 6; ++i)
                if (segBytes[i] == d_.seg) out += kSeg[i];
            out += ':';
        }
    }

    void Memory(const char* size, std::string& out) const {
        MemoryLead(size, out);
        out += '[';
        const int abits = d_.adsize;
        bool any = false;
        // RIP-relative addressing takes the place of a base register. It is named eip under 32-bit
        // addressing.
        if (d_.ripRel) {
            out += d_.adsize == 32 ? "eip" : "rip";
            any = true;
        } else if (d_.base >= 0) {
            out += Gpr(d_.base, abits, true);
            any = true;
        }
        if (d_.index >= 0) {
            if (any) out += '+';
            out += Gpr(d_.index, abits, true);
            // A scale of 1 is left implicit, so only 2, 4 or 8 is printed.
            if (d_.scale > 1) {
                out += '*';
                out += static_cast<char>('0' + d_.scale);
            }
            any = true;
        }
        if (d_.dispSize != 0) {
            // A displacement with no register is an absolute address. It prints in hexadecimal,
            // cut to 32 bits unless the code is 64-bit mode with 64-bit addressing. Otherwise it
            // prints as a signed offset, such as "[rbp-8]", and a zero displacement is omitted.
            if (!any) {
                out += '$';
                AppendHex(out, Truncate(static_cast<std::uint64_t>(d_.disp), d_.x64 && d_.adsize == 64 ? 64 : 32),
                          d_.adsize == 16 ? 4 : 8);
            } else if (d_.disp < 0) {
                out += '-';
                AppendNumber(out, static_cast<std::uint64_t>(-d_.disp));
            } else if (d_.disp > 0) {
                out += '+';
                AppendNumber(out, static_cast<std::uint64_t>(d_.disp));
            }
        }
        out += ']';
    }

    const char* SizeName(int bits) const {
        switch (bits) {
        case 8: return "byte";
        case 16: return "word";
        case 32: return "dword";
        case 48: return "fword";
        case 64: return "qword";
        case 80: return "tbyte";
        default: return "";
        }
    }

    void RmOperand(int bits, std::string& out) const {
        // mod 3 means the r/m field names a register, and REX decides between ah and spl for byte
        // register 4.
        if (d_.mod == 3) out += Gpr(d_.rm, bits, d_.rex != 0);
        else Memory(SizeName(bits), out);
    }

    void Target(std::string& out) const {
        // From the instruction itself: a call of the next instruction carries no branch
        // information in the record, and still names its target.
        const std::uintptr_t target = RelativeTargetOf(d_);
        if (flags_ & dtNameTargets) {
            std::string name = ExportNameOfAddr(0, target, true);
            if (name.empty()) {
                const TDebugNameHook hook = DebugNameHook.load();
                if (hook != nullptr) name = hook(target);
            }
            if (!name.empty()) {
                out += name;
                return;
            }
        }
        out += '$';
        AppendHex(out, target, d_.x64 ? 16 : 8);
    }

    void Operand(std::uint8_t o, std::string& out) const {
        const bool rex = d_.rex != 0;
        switch (o) {
        case oEb: RmOperand(8, out); break;
        case oEw: RmOperand(16, out); break;
        case oEd: RmOperand(32, out); break;
        case oEv: RmOperand(VSize(), out); break;
        case oEy: RmOperand(YSize(), out); break;
        case oEq: RmOperand(64, out); break;
        case oEdw:
            // The register form is a full 32-bit register, while the memory form reads only a
            // word.
            if (d_.mod == 3) out += Gpr(d_.rm, 32, rex);
            else Memory("word", out);
            break;
        case oM: Memory("", out); break;
        case oMb: Memory("byte", out); break;
        case oMw: Memory("word", out); break;
        case oMd: Memory("dword", out); break;
        case oMq: Memory("qword", out); break;
        case oMt: Memory("tbyte", out); break;
        // Far pointers are an offset plus a 2-byte selector: 4 bytes at operand size 16, 6 at 32,
        // and 10 at 64.
        case oMp: Memory(d_.opsize == 16 ? "dword" : d_.opsize == 32 ? "fword" : "tbyte", out); break;
        case oMs: Memory(d_.x64 ? "tbyte" : "fword", out); break;
        // Holds a pair of bounds, two words or two dwords.
        case oMa: Memory(d_.opsize == 16 ? "dword" : "qword", out); break;
        case oMx: Memory(VecMemSize(), out); break;
        case oMy: Memory(SizeName(YSize()), out); break;
        case oMv: Memory(SizeName(VSize()), out); break;
        case oRv: out += Gpr(d_.rm, VSize(), rex); break;
        case oRy: out += Gpr(d_.rm, d_.x64 ? 64 : 32, rex); break;
        case oRd: out += Gpr(d_.rm, 32, rex); break;
        case oGb: out += Gpr(d_.reg, 8, rex); break;
        case oGw: out += Gpr(d_.reg, 16, rex); break;
        case oGd: out += Gpr(d_.reg, 32, rex); break;
        case oGv: out += Gpr(d_.reg, VSize(), rex); break;
        case oGy: out += Gpr(d_.reg, YSize(), rex); break;
        case oGz: out += Gpr(d_.reg, d_.opsize == 16 ? 16 : 32, rex); break;
        case oSw: out += kSeg[d_.reg & 7]; break;
        case oCd: out += Numbered("cr", d_.reg); break;
        case oDd: out += Numbered("dr", d_.reg); break;
        // With the 66 prefix on an fMX opcode, these name an XMM register. Without it, they name
        // an MMX register numbered from the low three bits.
        case oPq: out += d_.xmm ? VecName(d_.reg) : Numbered("mm", d_.reg & 7); break;
        case oNq: out += d_.xmm ? VecName(d_.rm) : Numbered("mm", d_.rm & 7); break;
        case oQq:
            if (d_.mod == 3) out += d_.xmm ? VecName(d_.rm) : Numbered("mm", d_.rm & 7);
            else Memory(d_.xmm ? VecMemSize() : "qword", out);
            break;
        case oVx: out += VecName(d_.reg); break;
        case oUx: out += VecName(d_.rm); break;
        case oWx: case oWq: case oWd: case oWw: case oWb:
            if (d_.mod == 3) {
                out += VecName(d_.rm);
            } else {
                const char* size = o == oWx ? VecMemSize() : o == oWq ? "qword" : o == oWd ? "dword" : o == oWw ? "word" : "byte";
                // Scalar single and double forms read only one element from memory, so the size
                // becomes dword for ss and qword for sd.
                if (o == oWx && ScalarColumn()) size = ScalarColumn() == 2 ? "dword" : "qword";
                Memory(size, out);
            }
            break;
        // imm holds the first immediate only when it is a single byte and no byte immediate came
        // before it. Any other byte immediate comes from imm2.
        case oIb: AppendNumber(out, d_.immSize == 1 && !secondByte_ ? d_.imm : d_.imm2); break;
        case oIw: AppendNumber(out, d_.imm); break;
        // Sign-extended from its encoded width, then cut to the operand size. For example, a
        // 4-byte 0xFFFFFFFF at operand size 64 prints as sixteen hex F digits.
        case oIz: AppendNumber(out, Truncate(static_cast<std::uint64_t>(Sext(d_.imm, d_.immSize)), d_.opsize)); break;
        case oIv: AppendNumber(out, d_.imm); break;
        // For example, the byte 0xFF at operand size 32 prints as 0xFFFFFFFF in hexadecimal.
        case osIb: AppendNumber(out, Truncate(static_cast<std::uint64_t>(Sext(d_.imm, 1)), d_.opsize)); break;
        case oJb: case oJz: Target(out); break;
        case oAp:
            out += '$';
            // The selector sits above the offset in imm. With immSize 6, the selector is imm >> 32
            // and the offset is the low 32 bits.
            AppendHex(out, d_.imm >> ((d_.immSize - 2) * 8), 4);
            out += ":$";
            AppendHex(out, Truncate(d_.imm, (d_.immSize - 2) * 8), d_.immSize == 4 ? 4 : 8);
            break;
        case oOb: case oOv: {
            // A direct-address operand takes its address from the immediate, but still gets a size
            // and any segment override.
            MemoryLead(SizeName(o == oOb ? 8 : VSize()), out);
            out += "[$";
            AppendHex(out, d_.imm, d_.immSize * 2);
            out += ']';
            break;
        }
        case oOne: out += '1'; break;
        case oAL: out += "al"; break;
        case oCL: out += "cl"; break;
        case oDX: out += "dx"; break;
        case oAX: out += "ax"; break;
        case oeAX: out += Gpr(0, VSize(), rex); break;
        // oES through oGS are consecutive and in kSeg order, so the difference from oES is the
        // segment index.
        case oES: case oCS: case oSS: case oDS: case oFS: case oGS: out += kSeg[o - oES]; break;
        // The register comes from the opcode's low three bits, plus 8 when REX.B is set. For
        // example, opcode 0x51 with REX.B names r9.
        case oZb: out += Gpr((d_.op & 7) | ((d_.rex & 1) ? 8 : 0), 8, rex); break;
        case oZv: out += Gpr((d_.op & 7) | ((d_.rex & 1) ? 8 : 0), VSize(), rex); break;
        case oZy: out += Gpr((d_.op & 7) | ((d_.rex & 1) ? 8 : 0), YSize(), rex); break;
        case oST: out += "st"; break;
        case oSTi:
            // Numbered gives "st(" and the number; the closing parenthesis is added after it.
            out += Numbered("st(", d_.rm & 7);
            out += ')';
            break;
        default: break;
        }
    }

    const TDecoded& d_;
    const TInstructionRec& rec_;
    unsigned flags_;
    bool secondByte_ = false;
};

} // namespace

void InstructionText(const TDecoded& d, const TInstructionRec& rec, unsigned flags, std::string& out,
                     const std::string* label) {
    TextBuilder builder(d, rec, flags);
    out += builder.Mnemonic();
    // A caller's label replaces the operand text entirely.
    const std::string operands = label != nullptr ? *label : builder.Operands();
    // An instruction with no operands gets no padding and no trailing space.
    if (operands.empty()) return;
    const std::size_t column = MnemonicColumnEnd(d.x64 ? TCpuMode::X64 : TCpuMode::Ia32);
    // The column is compared with everything already in out, not just this mnemonic. Text at or
    // past the column gets a single space, unless it already ends with one.
    if (out.size() < column) out.append(column - out.size(), ' ');
    else if (out.back() != ' ') out += ' ';
    out += operands;
}

} // namespace txdv::vel::detail
