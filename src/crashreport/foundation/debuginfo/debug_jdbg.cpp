/*
 * Reads JDBG debug data into a TMapFile. A header gives the offsets of a source, a symbol and a
 * line table, plus an optional checksum. Each table is a run of variable-length numbers ended by
 * kEndOfTable, whose fields are deltas added to running totals. Names are references into a name
 * area that NameAt decodes. Segments are sorted and closed before the symbol pass, which looks up
 * each address's unit.
 */
#include "crashreport/foundation/debuginfo/debug_jdbg.h"

#include "crashreport/foundation/text/texts.h"

namespace txdv::vel {

namespace {

constexpr std::uint32_t kEndOfTable = 2147483647u;

std::uint32_t U32(std::string_view d, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t{static_cast<unsigned char>(d[at + i])} << (8 * i);
    return v;
}

class Table {
public:
    Table(std::string_view data, std::uint32_t offset) : d_(data), p_(offset) {}
    // The next number; false at the end of the data or for a number longer than 5 bytes.
    bool Next(std::uint32_t& value) {
        value = 0;
        for (int i = 0; i < 5; ++i) {
            if (p_ >= d_.size()) return false;
            const auto b = static_cast<unsigned char>(d_[p_++]);
            // Seven bits per byte, lowest first, with the high bit meaning more follow: 0x96 0x01
            // gives 0x16 + (1 << 7) = 150.
            value |= std::uint32_t{b & 0x7Fu} << (7 * i);
            if ((b & 0x80) == 0) return true;
        }
        return false;
    }

private:
    std::string_view d_;
    std::size_t p_;
};

// Codes 1–10 give digits, 11–36 upper-case and 37–62 lower-case letters, and 63 gives '_'; Unpack
// stops on code 0.
char PackedChar(unsigned code) {
    if (code <= 10) return static_cast<char>('0' + code - 1);
    if (code <= 36) return static_cast<char>('A' + code - 11);
    if (code <= 62) return static_cast<char>('a' + code - 37);
    return '_';
}

// Each 3 bytes give four 6-bit codes, lowest first; bytes past the data count as 0. Text stops at
// code 0, at 255 characters or at the data's end.
AnsiString Unpack(std::string_view d, std::size_t p) {
    AnsiString out;
    while (out.size() < 255) {
        unsigned codes[4];
        std::uint32_t bits = 0;
        for (int i = 0; i < 3; ++i) bits |= std::uint32_t{p + i < d.size() ? static_cast<unsigned char>(d[p + i]) : 0u} << (8 * i);
        for (int i = 0; i < 4; ++i) codes[i] = (bits >> (6 * i)) & 0x3F;
        for (unsigned c : codes) {
            if (c == 0 || out.size() >= 255) return out;
            out += PackedChar(c);
        }
        p += 3;
        if (p >= d.size()) return out;
    }
    return out;
}

// ref is 1-based and 0 means no name; the 64-bit sum cannot wrap back inside the data. First byte
// 1 means a NUL-ended string with each byte except 0xAA XORed with 0xAA, 2 means '@' plus packed
// text; otherwise packed text starts at that byte.
AnsiString NameAt(std::string_view d, std::uint32_t table, std::uint32_t ref) {
    if (ref == 0) return {};
    const std::uint64_t at = std::uint64_t{table} + ref - 1;
    if (at >= d.size()) return {};
    const auto p = static_cast<std::size_t>(at);
    const auto kind = static_cast<unsigned char>(d[p]);
    if (kind == 1) {
        AnsiString out;
        for (std::size_t i = p + 1; i < d.size() && d[i] != '\0' && out.size() < 1024; ++i) {
            const auto b = static_cast<unsigned char>(d[i]);
            out += static_cast<char>(b == 0xAA ? b : b ^ 0xAA);
        }
        return out;
    }
    if (kind == 2) {
        AnsiString out(1, '@');
        out += Unpack(d, p + 1);
        return out;
    }
    return Unpack(d, p);
}

WideString WithoutFolder(const AnsiString& path) { return PathFileNameW(Utf8ToWide(path)); }

} // namespace

bool ReadJdbgData(TMapFile& mf, std::string_view d) {
    if (d.size() < 35 || d.size() % 4 != 0 || d.substr(0, 4) != "JDBG" || d[4] != 1) return false;
    const std::uint32_t sources = U32(d, 9), symbols = U32(d, 13), lines = U32(d, 17), names = U32(d, 21);
    const std::uint32_t checksum = U32(d, 29);
    // A nonzero byte 33 asks for the check: the sum of all 32-bit words minus the stored value,
    // rotated right by 8, must equal it.
    if (d[33] != 0) {
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i + 4 <= d.size(); i += 4) sum += U32(d, i);
        sum -= checksum;
        if (((sum >> 8) | (sum << 24)) != checksum) return false;
    }

    Table src(d, sources);
    std::uint32_t address = 0, name = 0, v;
    for (;;) {
        if (!src.Next(v)) return false;
        if (v == kEndOfTable) break;
        address += v;
        if (!src.Next(v)) return false;
        name += v;
        mf.AddSegment(mcCode, true, false, false, WithoutFolder(NameAt(d, names, name)), 1, address);
    }
    mf.SortSegments();
    mf.CloseGaps(false);
    mf.EndLastSegmentAtTopOfCode();

    Table sym(d, symbols);
    std::uint32_t first = 0, second = 0;
    address = 0;
    for (;;) {
        if (!sym.Next(v)) return false;
        if (v == kEndOfTable) break;
        address += v;
        std::uint32_t d1, d2;
        if (!sym.Next(d1) || !sym.Next(d2)) return false;
        first += d1;
        second += d2;
        WideString text = Utf8ToWide(NameAt(d, names, first));
        // The second name is joined with a dot only when its running total is positive as a signed
        // number.
        if (static_cast<std::int32_t>(second) > 0) text += u"." + Utf8ToWide(NameAt(d, names, second));
        const TMfSegment* seg = mf.SegmentAt(mcCode, mf.BaseOfCode + address);
        // A unit prefix is dropped: unit "Main" and text "Main.TForm1" give "TForm1".
        if (seg != nullptr && !seg->Unit.empty() && text.size() > seg->Unit.size() && text[seg->Unit.size()] == u'.' &&
            StartsTextW(seg->Unit, text))
            text.erase(0, seg->Unit.size() + 1);
        mf.AddPublic(mcCode, std::move(text), false, address);
    }

    Table lin(d, lines);
    std::uint32_t line = 0;
    address = 0;
    for (;;) {
        // A table that ends before its marker fails the whole read, with earlier entries kept in
        // mf.
        if (!lin.Next(v)) return false;
        if (v == kEndOfTable) break;
        address += v;
        if (!lin.Next(v)) return false;
        line += v;
        mf.AddLine(static_cast<std::int32_t>(line), mf.BaseOfCode + address, false);
    }
    return true;
}

bool ReadJdbgFile(TMapFile& mf, const WideString& fileName) {
    AnsiString bytes;
    return ReadDebugFile(fileName, bytes) && ReadJdbgData(mf, bytes);
}

} // namespace txdv::vel
