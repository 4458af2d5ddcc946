// The decoder against Capstone on random bytes and on the code of real binaries: lengths and
// validity must agree, except where a deliberate rule below says why not.
// TXDV_FULL_CORPUS=1 decodes every function of every binary instead of a sample.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <tuple>

#include "crashreport/foundation/capstone_oracle.h"
#include "crashreport/foundation/objdump_oracle.h"
#include "crashreport/foundation/x86/disasm_detail.h"
#include "crashreport/foundation/elf_corpus.h"

namespace txdv::vel {
namespace {

using detail::TDecoded;

// The last legacy prefix in front of the opcode (a REX prefix between them skipped), 0 when none.
std::uint8_t LastLegacyPrefix(const TDecoded& d) {
    // Scans at most d.avail bytes from the start: each legacy prefix overwrites the result, a REX
    // byte (40 to 4F) is stepped over only in 64-bit code, and any other byte ends the scan. In
    // 32-bit code a 40 to 4F byte is an opcode, so it stops the scan there.
    std::size_t i = 0;
    std::uint8_t last = 0;
    for (; i < d.avail; ++i) {
        const std::uint8_t b = d.bytes[i];
        // The eleven legacy prefixes: operand and address size, LOCK, the two REP forms and the
        // six segment overrides.
        const bool legacy = b == 0x66 || b == 0x67 || b == 0xF0 || b == 0xF2 || b == 0xF3 || b == 0x26 || b == 0x2E ||
                            b == 0x36 || b == 0x3E || b == 0x64 || b == 0x65;
        if (legacy) last = b;
        else if (!(d.x64 && (b & 0xF0) == 0x40)) break;
    }
    // Example in 64-bit code: F3 48 66 0F gives F3, skips the REX 48, then gives 66, so the result
    // is 66.
    return last;
}

// One accepted kind of disagreement. Tally keys its counts by the pointer in what, so every rule
// needs its own string.
struct Deliberate {
    const char* what;
    const char* reason;
    // ours is our own validity (Compare passes d.valid). Rules testing !ours cover bytes we reject
    // and Capstone accepts; rules testing ours cover the reverse.
    bool (*applies)(const TDecoded& d, bool ours, bool x64);
};

// Each difference from Capstone is one of these.
const Deliberate kDeliberate[] = {
    {"0F 0B, 0F B9, 0F FF (UD2, UD1, UD0)",
     "defined to raise the invalid-opcode fault: code that reaches one is invalid code to the analyser",
     [](const TDecoded& d, bool ours, bool) { return !ours && d.map == 1 && (d.op == 0x0B || d.op == 0xB9 || d.op == 0xFF); }},
    {"0F 01 register forms of /0 to /3 and /5 in 32-bit code",
     "the 32-bit decoder's own validity rules reject them (VMX, SVM, MONITOR, XGETBV, PKRU)",
     [](const TDecoded& d, bool ours, bool x64) {
         // mod 3 selects the register form, and the low three bits of reg give the /digit,
         // whatever REX adds above them.
         return !x64 && !ours && d.map == 1 && d.op == 0x01 && d.mod == 3 && ((d.reg & 7) <= 3 || (d.reg & 7) == 5);
     }},
    {"0F 18 to 0F 1F with a register operand",
     "hint NOPs (and RDSSP of F3 0F 1E /1): the Intel map defines the register forms; Capstone 4 rejects most",
     [](const TDecoded& d, bool ours, bool) { return ours && d.map == 1 && d.op >= 0x18 && d.op <= 0x1F && d.mod == 3; }},
    {"D9 D8..DF, DF C8..DF, DB E0, E1, E4",
     "undocumented aliases of FSTP and FXCH, FENI and FDISI of the 8087, FSETPM of the 80287: not in the maps of the 387 "
     "and later",
     [](const TDecoded& d, bool ours, bool) {
         // These x87 forms are told apart by the whole ModRM byte, not by reg alone.
         const std::uint8_t m = d.modrmByte;
         // Map 0 is the one-byte opcode table; the rules use map 1 for the 0F table.
         return !ours && d.map == 0 &&
                ((d.op == 0xD9 && m >= 0xD8 && m <= 0xDF) || (d.op == 0xDF && m >= 0xC8 && m <= 0xDF) ||
                 (d.op == 0xDB && (m == 0xE0 || m == 0xE1 || m == 0xE4)));
     }},
    {"0F 0D /0 and /2", "PREFETCH (AMD) and PREFETCHWT1 (Intel); Capstone 4 knows only PREFETCHW",
     [](const TDecoded& d, bool ours, bool) { return ours && d.map == 1 && d.op == 0x0D && ((d.reg & 7) == 0 || (d.reg & 7) == 2); }},
    {"0F 01 register forms of later extensions", "RDPKRU, WRPKRU, CLZERO and others; Capstone 4 does not know them",
     [](const TDecoded& d, bool ours, bool) { return ours && d.map == 1 && d.op == 0x01 && d.mod == 3; }},
    {"F3 0F AE /5 with a register", "INCSSP of the shadow stack; Capstone 4 does not know it",
     [](const TDecoded& d, bool ours, bool) { return ours && d.map == 1 && d.op == 0xAE && d.mod == 3 && (d.reg & 7) == 5 && d.column == 2; }},
    {"C2 and CA after REX.W", "the immediate of RET is always 16 bits; Capstone 4 reads 32",
     [](const TDecoded& d, bool ours, bool x64) { return x64 && ours && d.map == 0 && (d.op == 0xC2 || d.op == 0xCA) && (d.rex & 8); }},
    {"66 0F 38 CF, 66 0F 3A CE and CF", "GFNI; Capstone 4 does not know it",
     [](const TDecoded& d, bool ours, bool) { return ours && ((d.map == 2 && d.op == 0xCF) || (d.map == 3 && (d.op & 0xFE) == 0xCE)); }},
    {"0F A6 and 0F A7", "VIA PadLock operations: in neither the Intel nor the AMD maps",
     [](const TDecoded& d, bool ours, bool) { return !ours && d.map == 1 && (d.op == 0xA6 || d.op == 0xA7); }},
    {"LOCK on a register destination or an instruction that cannot be locked",
     "raises the invalid-opcode fault; Capstone 4 accepts some of these",
     [](const TDecoded& d, bool ours, bool) { return !ours && d.lock; }},
    {"VEX and EVEX in 64-bit code",
     "decoded for their length whether the operation exists or not (one that is not named is listed as its bytes); "
     "Capstone 4 also rejects AVX512BW and most opmask instructions",
     [](const TDecoded& d, bool ours, bool x64) { return x64 && ours && d.vex != 0; }},
    {"C4 and C5 with a register operand in 32-bit code",
     "LES and LDS need a memory operand: the 32-bit decoder does not read VEX",
     [](const TDecoded& d, bool ours, bool x64) { return !x64 && !ours && d.map == 0 && (d.op == 0xC4 || d.op == 0xC5); }},
    {"8F /1 to /7", "AMD XOP encodings: not decoded (no Intel processor runs them)",
     [](const TDecoded& d, bool ours, bool) { return !ours && d.map == 0 && d.op == 0x8F; }},
    {"3DNow! (0F 0F) with a mandatory prefix", "Capstone 4 reads these as FEMMS",
     [](const TDecoded& d, bool, bool) { return d.map == 4 && (d.rep != 0 || d.has66); }},
    {"3DNow! with the operation byte 0E", "there is no such operation; Capstone 4 accepts it",
     [](const TDecoded& d, bool ours, bool) { return !ours && d.map == 4 && d.len > 0 && d.bytes[d.len - 1] == 0x0E; }},
    {"0F 01 F8 outside 64-bit code", "SWAPGS exists only in 64-bit mode; Capstone 4 accepts it in 32-bit code",
     [](const TDecoded& d, bool ours, bool x64) { return !x64 && !ours && d.map == 1 && d.op == 0x01 && d.modrmByte == 0xF8; }},
    {"a mandatory prefix with other prefixes after it",
     "processors apply 66, F2 and F3 wherever they stand among the prefixes; Capstone 4 only right before the opcode",
     [](const TDecoded& d, bool ours, bool) {
         // Indexed by d.column: 0 means no mandatory prefix, then 66, F3 and F2 for columns 1 to
         // 3.
         static constexpr std::uint8_t byColumn[] = {0, 0x66, 0xF3, 0xF2};
         // Applies when the prefix that chose the column was not the last one before the opcode.
         // Example: F3 66 0F with column 2 (F3) gives a last prefix of 66, not F3. VEX is excluded
         // because it carries its prefix inside.
         return ours && d.vex == 0 && d.column != 0 && LastLegacyPrefix(d) != byColumn[d.column];
     }},
    {"near branches with 66 or 67 and REX prefixes in 64-bit code",
     "the displacement size follows the operand size (REX.W wins over 66); Capstone 4 takes it from other prefixes",
     [](const TDecoded& d, bool ours, bool x64) { return x64 && ours && d.relative && d.rex != 0 && (d.has66 || d.adsize == 32); }},
    {"VEX and EVEX after 66, F2, F3, LOCK or REX", "raises the invalid-opcode fault; Capstone 4 accepts some",
     [](const TDecoded& d, bool ours, bool x64) {
         // Only bytes we reject whose opcode byte in map 0 is C4, C5 or 62 with one of these
         // prefixes in front.
         return x64 && !ours && d.map == 0 && (d.op == 0xC4 || d.op == 0xC5 || d.op == 0x62) &&
                (d.has66 || d.rep != 0 || d.rex != 0 || d.lock);
     }},
};

// Counts for one run: every instruction, those whose lengths agree, disagreements per rule, and up
// to 20 printed examples of unexplained ones. The deliberate map is ordered by pointer value, so
// the report lists rules in that order, not alphabetically.
struct Tally {
    std::uint64_t total = 0, agree = 0;
    std::map<const char*, std::uint64_t> deliberate;
    std::vector<std::string> unexplained;

    // Both lengths are also returned through the references, with 0 meaning the instruction was
    // rejected.
    void Compare(const std::uint8_t* bytes, std::size_t size, std::uint64_t address, bool x64,
                 testing::CapstoneOracle& cs, int& theirLength, int& ourLength) {
        TDecoded d;
        detail::DecodeBytes(static_cast<std::uintptr_t>(address), bytes, size, x64, d);
        // An invalid decode counts as length 0, so a rejection on both sides counts as agreement.
        ourLength = d.valid ? d.len : 0;
        theirLength = cs.Length(bytes, size, address);
        ++total;
        // Only disagreements reach the rules, so a broad rule can hide a real mismatch but never
        // an agreement.
        if (ourLength == theirLength) {
            ++agree;
            return;
        }
        // The first matching rule takes the disagreement, so the order of kDeliberate decides
        // which rule is counted.
        for (const Deliberate& rule : kDeliberate) {
            if (rule.applies(d, d.valid, x64)) {
                ++deliberate[rule.what];
                return;
            }
        }
        // Examples are capped at 20, but counting goes on past the cap.
        if (unexplained.size() < 20) {
            std::string hex;
            // At most 15 bytes are shown, the longest an x86 instruction can be.
            for (std::size_t i = 0; i < size && i < 15; ++i) {
                char b[4];
                // Four chars hold two hex digits, the blank and the terminator.
                std::snprintf(b, sizeof b, "%02x ", bytes[i]);
                hex += b;
            }
            unexplained.push_back(hex + "ours " + std::to_string(ourLength) + " capstone " + std::to_string(theirLength));
        }
    }

    // Prints the rate (0 when nothing was compared) and the per-rule counts. Only unexplained
    // differences fail the test; deliberate ones are only reported.
    void Report(const char* name) const {
        std::printf("%s: %llu of %llu instructions agree (%.4f%%)\n", name, static_cast<unsigned long long>(agree),
                    static_cast<unsigned long long>(total), total ? 100.0 * static_cast<double>(agree) / static_cast<double>(total) : 0.0);
        for (const auto& [what, n] : deliberate) std::printf("  deliberate: %-60s %llu\n", what, static_cast<unsigned long long>(n));
        std::string all;
        for (const std::string& u : unexplained) all += "\n  " + u;
        // Fails only when some difference matched no rule.
        EXPECT_TRUE(unexplained.empty()) << name << ": unexplained differences (at most 20 shown):" << all;
    }
};

// Only the first character is checked: "1" and "10" enable the full run, "true" does not.
bool FullCorpus() {
    const char* v = std::getenv("TXDV_FULL_CORPUS");
    return v != nullptr && *v == '1';
}

// Random instructions: plain random bytes, and random bytes behind the escape and the
// mandatory prefixes, so that every map is reached often.
void RandomRun(bool x64, int count, const char* name) {
    // The seed is fixed per mode, so a failure shows the same bytes on every run.
    testing::CapstoneOracle cs(x64);
    std::mt19937 rng(x64 ? 64 : 32);
    Tally tally;
    // The leads are used in turn by i modulo their count and overwrite the start of the random
    // bytes. Example: i = 13 gives lead 3, so F3 0F followed by 14 random bytes.
    static const std::vector<std::vector<std::uint8_t>> leads = {
        {}, {0x0F}, {0x66, 0x0F}, {0xF3, 0x0F}, {0xF2, 0x0F}, {0x0F, 0x38}, {0x66, 0x0F, 0x38}, {0x66, 0x0F, 0x3A}, {0x67}, {0xF0},
    };
    for (int i = 0; i < count; ++i) {
        std::uint8_t b[16];
        // Keeps the low byte of each 32-bit draw.
        for (auto& c : b) c = static_cast<std::uint8_t>(rng());
        const auto& lead = leads[static_cast<std::size_t>(i) % leads.size()];
        std::copy(lead.begin(), lead.end(), b);
        int theirs, ours;
        // Sixteen bytes are always more than one instruction can use, so the buffer never cuts a
        // decode short.
        tally.Compare(b, sizeof b, 0x401000, x64, cs, theirs, ours);
    }
    tally.Report(name);
}

// The full run takes ten times as many random instructions.
TEST(VelCapstone, RandomBytesIa32) { RandomRun(false, FullCorpus() ? 2000000 : 200000, "random bytes, IA-32"); }
// The sample here is half the IA-32 one; the full run is the same two million.
TEST(VelCapstone, RandomBytesX64) { RandomRun(true, FullCorpus() ? 2000000 : 100000, "random bytes, x86-64"); }

// Linear decoding of every function from its symbol's address to its end.
void CorpusRun(bool x64, const std::vector<std::string>& files, std::size_t sampleEvery, const char* name) {
    // Walks each function linearly, keeping both decoders on the instruction boundaries Capstone
    // chooses.
    testing::CapstoneOracle cs(x64);
    Tally tally;
    std::size_t functions = 0;
    for (const std::string& file : files) {
        // sampleEvery is 1 in the full run, so every function is taken; otherwise a sample.
        const auto fns = testing::ElfFunctions(file, sampleEvery);
        // In a void function ASSERT returns at once, so a missing or empty library fails the test
        // instead of passing with nothing compared.
        ASSERT_FALSE(fns.empty()) << file;
        for (const auto& f : fns) {
            ++functions;
            for (std::size_t off = 0; off < f.bytes.size();) {
                int theirs, ours;
                // Only the bytes left in the function are passed, so the last instruction cannot
                // read past its end.
                tally.Compare(f.bytes.data() + off, f.bytes.size() - off, f.address + off, x64, cs, theirs, ours);
                // Steps by Capstone's length, else ours, else one byte. Example: Capstone rejects
                // and we decode 3 bytes, so the walk advances 3; both reject, so it advances 1.
                off += static_cast<std::size_t>(theirs ? theirs : (ours ? ours : 1));
            }
        }
    }
    std::printf("%s: %zu functions\n", name, functions);
    tally.Report(name);
}

TEST(VelCapstone, RealCodeIa32) {
    // All-function sampling only in the full run, else a sample of every eighth step.
    CorpusRun(false, {"/usr/lib32/libc.so.6", "/usr/lib32/libstdc++.so.6", "/usr/lib32/libm.so.6", "/usr/lib32/libgcc_s.so.1"},
              FullCorpus() ? 1 : 8, "32-bit libraries");
}

TEST(VelCapstone, RealCodeX64) {
    // /proc/self/exe is this test's own executable, so its code is always present.
    CorpusRun(true,
              {"/proc/self/exe", "/lib/x86_64-linux-gnu/libc.so.6", "/usr/lib/x86_64-linux-gnu/libstdc++.so.6",
               "/usr/lib/x86_64-linux-gnu/libQt6Core.so.6", "/usr/lib/x86_64-linux-gnu/libQt6Gui.so.6",
               "/usr/lib/x86_64-linux-gnu/libQt6Widgets.so.6"},
              FullCorpus() ? 1 : 16, "64-bit binaries");
}


// ---- The text of VEX and EVEX instructions against Capstone's: the mnemonic as it is, the
// operands with the blanks removed and Capstone's "0x" written as our "$".

bool IsVexLead(const std::uint8_t* b, std::size_t n) {
    // Skips any run of legacy prefixes and 40 to 4F bytes in either mode, then checks whether the
    // next byte starts VEX (C4, C5) or EVEX (62).
    std::size_t i = 0;
    while (i < n && (b[i] == 0x66 || b[i] == 0x67 || b[i] == 0xF0 || b[i] == 0xF2 || b[i] == 0xF3 || b[i] == 0x26 ||
                     b[i] == 0x2E || b[i] == 0x36 || b[i] == 0x3E || b[i] == 0x64 || b[i] == 0x65 || (b[i] & 0xF0) == 0x40))
        ++i;
    return i < n && (b[i] == 0xC4 || b[i] == 0xC5 || b[i] == 0x62);
}

// Blanks removed, Capstone's "0x" as "$", and no leading zeros after "$" (we write an address
// without a base register with all its digits).
std::string Squeezed(const std::string& s, bool capstone) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == ' ') continue;
        // The hex marker is "0x" in Capstone's text and "$" in ours.
        const bool hex = capstone ? s[i] == '0' && i + 1 < s.size() && s[i + 1] == 'x' : s[i] == '$';
        if (hex) {
            out += '$';
            // Skips the marker. The loop then drops leading zeros but keeps the last digit:
            // "0x0010" becomes "$10", "$0000" becomes "$0".
            i += capstone ? 2 : 1;
            while (i + 1 < s.size() && s[i] == '0' && std::isxdigit(static_cast<unsigned char>(s[i + 1]))) ++i;
            // Steps back one because the for loop increments again before the next digit is
            // copied.
            --i;
            continue;
        }
        out += s[i];
    }
    return out;
}

// Our text of a decoded instruction as mnemonic and squeezed operands; empty when it is listed
// as its bytes.
std::pair<std::string, std::string> OurText(const TDecoded& d) {
    // Builds our full listing line with address 0.
    TInstructionRec rec;
    detail::FillRecord(d, nullptr, nullptr, rec);
    std::string line;
    detail::InstructionLine(d, rec, 0, line);
    // Cuts off the address field, which is the 64-bit address width plus three characters.
    const std::string text = line.substr(static_cast<std::size_t>(AddressDigits(TCpuMode::X64)) + 3);
    // A line starting "db " means the instruction is listed as its bytes; the empty pair is what
    // Compare counts as asBytes.
    if (text.rfind("db ", 0) == 0) return {};
    const std::size_t blank = text.find(' ');
    if (blank == std::string::npos) return {text, ""};
    // The operand text still starts with the blank, which Squeezed removes.
    return {text.substr(0, blank), Squeezed(text.substr(blank), false)};
}

// Our operands with every register name of one kind replaced as Capstone 4 misnames it.
std::string Replaced(std::string s, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement containing from cannot loop.
    // Each match is replaced, e.g. ymm by xmm.
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
}

// Capstone's operands with vector registers inside the brackets named as the general registers
// of the same number (or dropped where the SIB byte has no index, number 4).
std::string IndexAsGpr(const std::string& theirs) {
    // Only memory operands are rewritten; vector registers outside brackets stay as they are.
    static const char* const kGpr[] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi"};
    std::string out;
    bool inside = false;
    for (std::size_t i = 0; i < theirs.size(); ++i) {
        if (theirs[i] == '[') inside = true;
        if (theirs[i] == ']') inside = false;
        if (inside && theirs.compare(i, 3, "xmm") == 0) {
            std::size_t j = i + 3;
            int n = 0;
            while (j < theirs.size() && std::isdigit(static_cast<unsigned char>(theirs[j]))) n = n * 10 + (theirs[j++] - '0');
            if (n == 4) {  // no index: drop it with its scale and the '+' that joins it
                // Skips the "*s" scale, one digit after the star.
                if (j + 1 < theirs.size() && theirs[j] == '*') j += 2;
                // Removes the '+' before the index, or else the one after it. Example:
                // "[rax+xmm4*1]" becomes "[rax]".
                if (!out.empty() && out.back() == '+') out.pop_back();
                else if (j < theirs.size() && theirs[j] == '+') ++j;
            } else {
                // Registers 0 to 7 take the 64-bit legacy names and higher ones "r" plus the
                // number: "[rax+xmm12*2]" becomes "[rax+r12*2]".
                out += n < 8 ? kGpr[n] : "r" + std::to_string(n);
            }
            // Sets i so the loop's increment lands on the first character after the register and
            // scale.
            i = j - 1;
            continue;
        }
        out += theirs[i];
    }
    return out;
}

// A displacement as our text writes it after the base.
std::string DispText(std::int64_t v) {
    char b[24];
    // The magnitude with the sign written apart: up to 9 in decimal with no "$", above that in hex
    // after "$". Example: -8 gives "-8", 64 gives "+$40".
    const std::uint64_t m = static_cast<std::uint64_t>(v < 0 ? -v : v);
    if (m <= 9) std::snprintf(b, sizeof b, "%c%llu", v < 0 ? '-' : '+', static_cast<unsigned long long>(m));
    else std::snprintf(b, sizeof b, "%c$%llx", v < 0 ? '-' : '+', static_cast<unsigned long long>(m));
    return b;
}

// Like Deliberate, but it is given Capstone's length and both joined texts, "mnemonic operands",
// squeezed.
struct TextRule {
    const char* what;
    const char* reason;
    bool (*applies)(const TDecoded& d, int theirLength, const std::string& ours, const std::string& theirs);
};

// Each difference from Capstone 4 in VEX and EVEX text or length is one of these (binutils'
// objdump agrees with us on all of them).
const TextRule kTextRules[] = {
    {"EVEX memory index with EVEX.V' clear", "Capstone 4 names the index a vector register, as if the operand were VSIB",
     [](const TDecoded& d, int, const std::string& ours, const std::string& theirs) {
         // Accepts only when renaming Capstone's bracketed vector index as a general register
         // gives exactly our text.
         return d.vex == 4 && d.vexReg >= 16 && IndexAsGpr(theirs) == ours;
     }},
    {"EVEX operation of any W (WIG) with W1", "Capstone 4 takes the vector length as 128 bits",
     [](const TDecoded& d, int, const std::string& ours, const std::string& theirs) {
         // Applies to EVEX (vex 4) with W set.
         if (d.vex != 4 || !d.vexW) return false;
         // Maps all our vector registers to xmm to model a 128-bit length.
         std::string as128 = Replaced(Replaced(ours, "ymm", "xmm"), "zmm", "xmm");
         if (d.IsMem() && d.dispSize == 1)
             as128 = Replaced(as128, DispText(d.disp), DispText(static_cast<std::int8_t>(d.bytes[d.dispOff]) * 16));
         return as128 == theirs;
     }},
    {"{sae}", "Capstone 4 writes it after the destination, we as the last operand (where the assembler takes it)",
     [](const TDecoded& d, int, const std::string& ours, const std::string& theirs) {
         // Needs our text to end in ",{sae}", six characters.
         if (d.vex != 4 || !d.evexB || ours.size() < 6 || ours.compare(ours.size() - 6, 6, ",{sae}") != 0) return false;
         std::string moved = ours.substr(0, ours.size() - 6);
         // Moves it to just after the destination: "vucomiss xmm1,xmm2,{sae}" becomes "vucomiss
         // xmm1{sae},xmm2".
         moved.insert(moved.find(','), "{sae}");
         return moved == theirs;
     }},
    {"scalar memory operand", "Capstone 4 gives a dword or qword operand of a scalar operation as xmmword",
     [](const TDecoded& d, int, const std::string& ours, const std::string& theirs) {
         // (with the index of the rule above, where it applies too)
         const std::string t = d.vex == 4 && d.vexReg >= 16 ? IndexAsGpr(theirs) : theirs;
         // Tries both sizes, since either may be the scalar's size.
         return d.IsMem() && (Replaced(ours, "dwordptr", "xmmwordptr") == t || Replaced(ours, "qwordptr", "xmmwordptr") == t);
     }},
    {"RORX immediate", "Capstone 4 shows the rotation count as a signed byte",
     [](const TDecoded& d, int, const std::string& ours, const std::string& theirs) {
         // Only our named RORX with a count of 0x80 or more, which would read negative as a signed
         // byte. All operands except the last must match.
         return d.vexOp != nullptr && std::string(d.name) == "rorx" && d.imm >= 0x80 &&
                ours.substr(0, ours.rfind(',')) == theirs.substr(0, theirs.rfind(','));
     }},
    {"EVEX FMA of doubles", "Capstone 4 names a scalar double a single, and scales the displacement by 4 as for singles",
     [](const TDecoded& d, int, const std::string& ours, const std::string& theirs) {
         // Map 2 opcodes 96 to BF with W set, under EVEX.
         if (d.vex != 4 || d.map != 2 || d.op < 0x96 || d.op > 0xBF || !d.vexW) return false;
         // The trailing blank confines "sd " to the end of the mnemonic in the joined text.
         std::string single = Replaced(Replaced(ours, "sd ", "ss "), "qwordptr", "xmmwordptr");
         // A one-byte displacement is recomputed as the raw byte times 4.
         if (d.dispSize == 1) single = Replaced(single, DispText(d.disp), DispText(static_cast<std::int8_t>(d.bytes[d.dispOff]) * 4));
         const std::string t = d.vexReg >= 16 ? IndexAsGpr(theirs) : theirs;
         // Capstone's operand may show as xmmword or as qword, so both are accepted.
         return single == t || Replaced(single, "xmmwordptr", "qwordptr") == t;
     }},
    {"EVEX VCVTSI2SS and VCVTSI2SD with a register", "Capstone 4 names the source register wrongly (an MMX or XMM one, "
     "or one of 64 bits with W0)",
     [](const TDecoded& d, int, const std::string& ours, const std::string& theirs) {
         // Everything but the last operand, the source register, must match.
         return d.vex == 4 && d.map == 1 && d.op == 0x2A && d.mod == 3 &&
                ours.substr(0, ours.rfind(',')) == theirs.substr(0, theirs.rfind(','));
     }},
    {"EVEX register form Capstone 4 reads with embedded rounding",
     "Capstone 4 counts one more byte (also for EVEX.W1 scalar singles, which do not exist)",
     [](const TDecoded& d, int theirLength, const std::string&, const std::string& theirs) {
         // The match needs our decode valid, Capstone exactly one byte longer, and "sae}" in
         // Capstone's text.
         return d.vex == 4 && d.valid && d.mod == 3 && theirLength == d.len + 1 && theirs.find("sae}") != std::string::npos;
     }},
    {"compressed displacement of VPSLLVD, VPSRLVD, VPSRAVD", "Capstone 4 scales it by 16 whatever the vector length",
     [](const TDecoded& d, int, const std::string& ours, const std::string& theirs) {
         // Map 2 opcodes 45 to 47 with a one-byte displacement and no broadcast bit.
         if (d.vex != 4 || d.map != 2 || d.op < 0x45 || d.op > 0x47 || d.dispSize != 1 || d.evexB) return false;
         const std::int64_t raw = static_cast<std::int8_t>(d.bytes[d.dispOff]);
         // Our displacement text is replaced by the raw byte times 16 and must then match
         // Capstone's.
         return Replaced(ours, DispText(d.disp), DispText(raw * 16)) == theirs;
     }},
};

// Counts only VEX and EVEX instructions that Capstone decodes. asBytes counts same-length ones we
// list as bytes; theyReject counts ones we name that Capstone rejects.
struct TextTally {
    std::uint64_t total = 0, agree = 0, asBytes = 0, theyReject = 0;
    // Named by us and rejected by Capstone, or differing from Capstone by a rule: address, our
    // mnemonic and squeezed operands, for another judge.
    std::vector<std::tuple<std::uint64_t, std::string, std::string>> otherJudge;
    std::map<const char*, std::uint64_t> deliberate;
    // Keyed by Capstone's mnemonic, so the report shows which operations we list only as bytes.
    std::map<std::string, std::uint64_t> bytesByMnemonic;
    std::vector<std::string> unexplained;

    // Compares one instruction; returns its length (Capstone's, else ours, else 1).
    std::size_t Compare(const std::uint8_t* bytes, std::size_t size, std::uint64_t address, testing::CapstoneOracle& cs) {
        TDecoded d;
        detail::DecodeBytes(static_cast<std::uintptr_t>(address), bytes, size, true, d);
        const int theirs = cs.Length(bytes, size, address);
        // The step is Capstone's length, else our valid length, else 1, the same order CorpusRun
        // uses.
        const std::size_t step = theirs ? static_cast<std::size_t>(theirs) : d.valid ? d.len : 1;
        // Other instructions only move the walk on; the lead is looked for within the first 15
        // bytes.
        if (!IsVexLead(bytes, std::min<std::size_t>(size, 15))) return step;
        if (theirs == 0) {
            // Bytes that Capstone rejects and we name go to objdump; ones we reject too are
            // dropped.
            if (d.valid && d.vexOp != nullptr) {
                ++theyReject;
                auto [m, o] = OurText(d);
                otherJudge.emplace_back(address, std::move(m), std::move(o));
            }
            return step;
        }
        ++total;
        // Taken after the Length call on these bytes, so Last must stay after it.
        const std::string mnemonic = cs.Last().mnemonic;
        const std::string operands = Squeezed(cs.Last().op_str, true);
        const auto [ourMnemonic, ourOperands] = OurText(d);
        // Requires our decode to be valid; an invalid one never counts as the same length.
        const bool sameLength = d.valid && d.len == theirs;
        if (sameLength && ourMnemonic.empty()) {
            ++asBytes;
            ++bytesByMnemonic[mnemonic];
            return step;
        }
        if (sameLength && ourMnemonic == mnemonic && ourOperands == operands) {
            ++agree;
            return step;
        }
        for (const TextRule& rule : kTextRules) {
            // Rules are given the joined texts. Only a same-length match goes to objdump, at the
            // address of the instruction.
            if (rule.applies(d, theirs, ourMnemonic + " " + ourOperands, mnemonic + " " + operands)) {
                ++deliberate[rule.what];
                if (sameLength) otherJudge.emplace_back(address, ourMnemonic, ourOperands);
                return step;
            }
        }
        // With equal lengths our text is shown; otherwise our length, 0 when invalid.
        const std::string why = sameLength ? ourMnemonic + " " + ourOperands : "length " + std::to_string(d.valid ? d.len : 0);
        if (unexplained.size() < 30) {
            std::string hex;
            // The hex dump runs over Capstone's length, which is nonzero here.
            for (int i = 0; i < theirs; ++i) {
                char b[4];
                std::snprintf(b, sizeof b, "%02x ", bytes[i]);
                hex += b;
            }
            unexplained.push_back(hex + "capstone: " + mnemonic + " " + operands + "  ours: " + why);
        }
        return step;
    }

    // Reports the totals. The deliberate and as-bytes counts are informational; only unexplained
    // differences fail.
    void Report(const char* name) const {
        std::printf("%s: %llu VEX and EVEX instructions Capstone decodes: %llu the same text, %llu listed as bytes\n", name,
                    static_cast<unsigned long long>(total), static_cast<unsigned long long>(agree),
                    static_cast<unsigned long long>(asBytes));
        std::printf("  named by us and rejected by Capstone 4: %llu\n", static_cast<unsigned long long>(theyReject));
        for (const auto& [what, n] : deliberate) std::printf("  deliberate: %-60s %llu\n", what, static_cast<unsigned long long>(n));
        for (const auto& [what, n] : bytesByMnemonic) std::printf("  as bytes: %-20s %llu\n", what.c_str(), static_cast<unsigned long long>(n));
        std::string all;
        for (const std::string& u : unexplained) all += "\n  " + u;
        EXPECT_TRUE(unexplained.empty()) << name << ": differences (at most 30 shown):" << all;
    }
};

// Where Capstone 4 cannot decode (the opmask instructions, AVX512BW) or errs, binutils' objdump
// judges: every instruction we name must be at an address of its listing, with its text.
void CheckWithObjdump(const char* file, const std::vector<std::tuple<std::uint64_t, std::string, std::string>>& ours) {
    // With nothing to judge, objdump is not run.
    if (ours.empty()) return;
    std::map<std::uint64_t, std::pair<std::string, std::string>> wanted;
    // One entry per address; a repeated address keeps its last text.
    for (const auto& [address, m, o] : ours) wanted[address] = {m, o};
    std::size_t checked = 0;
    std::vector<std::string> differences;
    testing::ForEachObjdumpLine(file, 0, 0, [&](std::uint64_t address, const std::string& mnemonic, const std::string& operands) {
        const auto it = wanted.find(address);
        // Objdump lines at other addresses are ignored.
        if (it == wanted.end()) return;
        ++checked;
        // Our text must equal objdump's, mnemonic and operands alike. At most 30 differences are
        // kept.
        if ((mnemonic != it->second.first || operands != it->second.second) && differences.size() < 30)
            differences.push_back(std::to_string(address) + " objdump: " + mnemonic + " " + operands + "  ours: " +
                                  it->second.first + " " + it->second.second);
        // Erasing each matched address leaves in wanted only the ones objdump never listed.
        wanted.erase(it);
    });
    std::printf("%s: %zu instructions Capstone 4 rejects or errs on: the same text as objdump's\n", file, checked - differences.size());
    std::string all;
    for (const std::string& d : differences) all += "\n  " + d;
    EXPECT_TRUE(differences.empty()) << file << ": differences from objdump (at most 30 shown):" << all;
    // An address left over means objdump's instruction boundaries do not include one of ours.
    EXPECT_TRUE(wanted.empty()) << file << ": " << wanted.size() << " instructions not in objdump's listing";
}

// Every VEX and EVEX instruction of the system's C and C++ runtimes, decoded linearly through
// their executable sections.
TEST(VelCapstone, VexTextOfTheRuntimes) {
    testing::CapstoneOracle cs(true);
    TextTally tally;
    for (const char* file : {"/lib/x86_64-linux-gnu/libc.so.6", "/usr/lib/x86_64-linux-gnu/libstdc++.so.6"}) {
        const auto sections = testing::ElfCodeSections(file);
        ASSERT_FALSE(sections.empty()) << file;
        // The texts for objdump are kept per file, because CheckWithObjdump lists one file, while
        // the counts run over both.
        tally.otherJudge.clear();
        for (const auto& sec : sections)
            for (std::size_t off = 0; off < sec.bytes.size();)
                off += tally.Compare(sec.bytes.data() + off, sec.bytes.size() - off, sec.address + off, cs);
        CheckWithObjdump(file, tally.otherJudge);
    }
    tally.Report("libc and libstdc++");
    // Guards against the walk finding almost no VEX code, which would make the comparison
    // trivially pass.
    EXPECT_GT(tally.total, 1000u);
}

// Random VEX and EVEX instructions: every encoding field and map reached.
TEST(VelCapstone, VexTextOfRandomBytes) {
    testing::CapstoneOracle cs(true);
    // A fixed seed keeps the random instructions the same on every run.
    std::mt19937 rng(35);
    TextTally tally;
    const int count = FullCorpus() ? 2000000 : 200000;
    for (int i = 0; i < count; ++i) {
        std::uint8_t b[16];
        for (auto& c : b) c = static_cast<std::uint8_t>(rng());
        // Cycles through the two-byte VEX, three-byte VEX and EVEX leads.
        switch (i % 3) {
        case 0: b[0] = 0xC5; break;
        case 1:
            b[0] = 0xC4;
            // Keeps the top three bits of the second byte and sets the low five, the map selector,
            // to 1, 2 or 3.
            b[1] = static_cast<std::uint8_t>((b[1] & 0xE0) | (1 + rng() % 3));
            break;
        default:
            b[0] = 0x62;
            // Keeps the top four bits and sets the low four, the map field, to 1, 2 or 3.
            b[1] = static_cast<std::uint8_t>((b[1] & 0xF0) | (1 + rng() % 3));
            // Sets bit 2 of the third byte, the EVEX bit that must be 1.
            b[2] |= 0x04;
            break;
        }
        // Only the counts matter here; the returned step is unused because each buffer is one
        // instruction.
        tally.Compare(b, sizeof b, 0x401000, cs);
    }
    tally.Report("random VEX and EVEX");
}

} // namespace
} // namespace txdv::vel
