/*
 * Reads and writes the compact debug information and builds module notes. MakeBinaryDebugInfo
 * writes the code segments, code publics and lines into a TMiniStream, followed by an optional
 * entry point. It then packs them with PackCompressedStr, enciphers them with a password built
 * from the packed length, and puts a header in front. LoadBinaryDebugInfo undoes those steps in
 * reverse, and ReadBody must read fields in exactly the order the writer wrote them. Once
 * mf.MinDebugInfo is set, it holds the length-and-checks text that loaded data must match.
 */
#include "crashreport/foundation/debuginfo/debug_compact.h"

#include <cstring>
#include <vector>

#include "crashreport/foundation/codecs/crypt.h"
#include "crashreport/foundation/modules/module_notes.h"
#include "crashreport/foundation/text/texts.h"
#include "crashreport/foundation/codecs/zip.h"

namespace txdv::vel {

namespace {

constexpr std::size_t S = kCompactSignatureSize;
// Six letters of our own; the password is made from them at run time.
constexpr char kPasswordWord[] = "Vrakel";

// Little-endian 32-bit read; the caller must already have checked that at + 4 bytes lie inside s.
std::uint32_t GetU32(const AnsiString& s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t{static_cast<unsigned char>(s[at + i])} << (8 * i);
    return v;
}

void PutU32(AnsiString& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i));
}

// Builds what UnpackCompressedStr reads: length, four zero bytes, CRC-32 of the text, then the
// deflate data. If deflate fails, n is 0 and only the 12-byte header comes back, which the reader
// rejects as too short.
AnsiString PackCompressedStr(const AnsiString& text) {
    const auto length = static_cast<std::uint32_t>(text.size());
    const std::uint32_t room = length + length / 10 + 64;
    AnsiString packed(room, '\0');
    const std::uint32_t n = DeflateBuffer(text.data(), packed.data(), length, room);
    AnsiString out;
    PutU32(out, length);
    PutU32(out, 0);
    PutU32(out, ~Crc32Update(0xFFFFFFFFu, text.data(), text.size()));
    out.append(packed, 0, n);
    return out;
}

// A resource of mf's module: a loaded one's (its memory, then its file), else its file's.
AnsiString ModuleResource(const TMapFile& mf, const WideString& type, const WideString& name) {
    return mf.ModuleHandle != 0 ? LoadModuleResource(mf.ModuleHandle, type, name)
                                : LoadFileResource(WideToUtf8(mf.ModuleFileName), type, name);
}

// The settings resource's "MinDebugInfo" property: a long string of 31 characters.
AnsiString MinDebugInfoOfSettings(const TMapFile& mf) {
    // The bytes that precede the value; the value is the 31 bytes right after the first match.
    static const AnsiString mark("\x0C" "MinDebugInfo" "\x0C\x1F\x00\x00\x00", 19);
    const AnsiString settings = ModuleResource(mf, u"RCDATA", u"TVELEXCEPT");
    const std::size_t at = settings.find(mark);
    // find succeeded, so at + mark.size() is within settings and the subtraction cannot wrap; a
    // value cut short by the resource's end gives empty text.
    if (at == AnsiString::npos || settings.size() - (at + mark.size()) < 31) return {};
    return settings.substr(at + mark.size(), 31);
}

// Segments carry start and length, then a flag byte when minimal or a packed name otherwise.
// Publics carry a name unless minimal, then the first address as Int32 and later ones as packed
// deltas. Any short read returns false, keeping what was already added.
bool ReadBody(TMapFile& mf, TMiniStream& body, bool minimal) {
    std::int32_t count;
    // Segments: every count is checked against what the body still holds, never preallocated.
    if (!body.ReadInt32(count) || count < 0) return false;
    for (std::int32_t i = 0; i < count; ++i) {
        std::int32_t start, length;
        if (!body.ReadInt32(start) || !body.ReadInt32(length)) return false;
        WideString unit;
        bool stripped = false;
        if (minimal) {
            std::uint8_t flag;
            if (body.Read(&flag, 1) != 1) return false;
            stripped = flag != 0;
            unit = u"segment%" + Utf8ToWide(std::to_string(i));
        } else if (!body.ReadPackedStr(unit)) {
            return false;
        }
        mf.AddSegment(mcCode, true, false, false, std::move(unit), static_cast<std::uint32_t>(length),
                      static_cast<std::uint32_t>(start));
        // Only minimal data carries the flag; it goes on the segment AddSegment just appended.
        if (minimal && !mf.Segments.empty()) mf.Segments.back().LinesStripped = stripped;
    }
    if (!body.ReadInt32(count) || count < 0) return false;
    std::uint32_t address = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        WideString name;
        if (minimal)
            name = u"public%" + Utf8ToWide(std::to_string(i));
        else if (!body.ReadPackedStr(name))
            return false;
        std::int32_t v;
        if (i == 0 ? !body.ReadInt32(v) : !body.ReadPackedInt(v)) return false;
        // Deltas are summed unsigned: publics at offsets 0x40 and 0x90 arrive as 0x40, then 0x50.
        address = i == 0 ? static_cast<std::uint32_t>(v) : address + static_cast<std::uint32_t>(v);
        mf.AddPublic(mcCode, std::move(name), false, address);
    }
    if (!body.ReadInt32(count) || count < 0) return false;
    if (count > 0) {
        std::int32_t line, offset;
        if (!body.ReadInt32(line) || !body.ReadInt32(offset)) return false;
        auto at = static_cast<std::uint32_t>(offset);
        mf.AddLine(line, mf.BaseOfCode + at, false);
        for (std::int32_t i = 1; i < count; ++i) {
            std::int32_t dl, da;
            if (!body.ReadPackedInt(dl) || !body.ReadPackedInt(da)) return false;
            line = static_cast<std::int32_t>(static_cast<std::uint32_t>(line) + static_cast<std::uint32_t>(dl));
            at += static_cast<std::uint32_t>(da);
            mf.AddLine(line, mf.BaseOfCode + at, false);
        }
    }
    std::int32_t entry;
    // The writer adds the entry point only when it is not 0, so exactly four leftover bytes mean
    // one was written; any other remainder is ignored.
    if (body.Remaining() == 4 && body.ReadInt32(entry)) mf.EntryPoint = mf.BaseOfCode + static_cast<std::uint32_t>(entry);
    return true;
}

} // namespace

// The password depends only on bodyLength: the word, the length in upper-case hex, the word again
// and the length in eight decimal digits, doubled, then enciphered with itself as key. Writer and
// reader both use the length stored in the header.
AnsiString BuildDebugInfoPassword(std::uint32_t bodyLength) {
    // UIntToHexPadA gives "$" and lower-case digits.
    AnsiString text(kPasswordWord);
    text += UpperA(UIntToHexPadA(bodyLength, 7, '0'));
    text += kPasswordWord;
    text += UIntToStrPadA(bodyLength, 8, '0');
    text += text;
    const AnsiString key = text;
    LegacyEncryptStr(text, key);
    return text;
}

AnsiString MinDebugInfoText(std::uint32_t dataLength, std::uint32_t checkA, std::uint32_t checkB) {
    return UIntToHexPadA(dataLength, 8, '0') + ", " + UIntToHexPadA(checkA, 8, '0') + ", " +
           UIntToHexPadA(checkB, 8, '0');
}

// The 8 bytes after the signature are checked before length and version are read, and the
// version-3 header size before its check values, so every GetU32 stays inside data.
bool LoadBinaryDebugInfo(TMapFile& mf, const AnsiString& data) {
    if (data.size() <= S + 8 || data.compare(0, S, kCompactSignature) != 0) return false;
    const std::uint32_t version = GetU32(data, S + 4);
    if (version != 2 && version != 3) return false;
    // The version-3 header runs to S + 20: the data must hold all of it.
    const std::size_t bodyStart = version == 3 ? S + 20 : S + 8;
    if (data.size() < bodyStart) return false;
    const std::uint32_t bodyLength = GetU32(data, S);
    if (bodyLength > data.size() - bodyStart) return false;
    const std::uint32_t checkA = version == 3 ? GetU32(data, S + 8) : 0;
    const std::uint32_t checkB = version == 3 ? GetU32(data, S + 12) : 0;
    // The flags word lies inside a version-2 body: version 2 has none.
    const std::uint32_t flags = version == 3 ? GetU32(data, S + 16) : 0;
    const bool hadText = !mf.MinDebugInfo.empty();
    // With text already set, the data's total size and both check values must match it; version 2
    // reads both checks as 0.
    if (hadText && MinDebugInfoText(static_cast<std::uint32_t>(data.size()), checkA, checkB) != mf.MinDebugInfo)
        return false;
    const bool minimal = (flags & cfMinimal) != 0;
    if (minimal) {
        // The settings name the full information (<base>.vel); this data is the fall-back. Data
        // read for that text does not look again.
        if (!hadText) {
            mf.MinDebugInfo = MinDebugInfoOfSettings(mf);
            // A successful read of the full files ends here; otherwise the minimal tables below
            // are decoded.
            if (!mf.MinDebugInfo.empty() && mf.ReadDebugFiles(true)) return true;
        }
    } else {
        mf.MinDebugInfo.clear();
    }
    AnsiString body = data.substr(bodyStart, bodyLength);
    // Deciphering precedes unpacking; a wrong password or a damaged body makes UnpackCompressedStr
    // return empty, which the size check below catches.
    LegacyDecryptStr(body, BuildDebugInfoPassword(bodyLength));
    TMiniStream stream(UnpackCompressedStr(body));
    if (stream.Size() == 0) return false;
    return ReadBody(mf, stream, minimal);
}

bool DebugInfoFromResource(TMapFile& mf) {
    const AnsiString data = ModuleResource(mf, u"VEL", u"EXCEPT");
    return !data.empty() && LoadBinaryDebugInfo(mf, data);
}

// Only code-class segments and publics are written, in mf's order; all lines are written.
// Addresses are stored as offsets from BaseOfCode.
AnsiString MakeBinaryDebugInfo(const TMapFile& mf, int version, bool minimal) {
    TMiniStream s;
    std::vector<const TMfSegment*> segments;
    for (const TMfSegment& seg : mf.Segments)
        if (seg.Class == mcCode) segments.push_back(&seg);
    s.WriteInt32(static_cast<std::int32_t>(segments.size()));
    for (const TMfSegment* seg : segments) {
        s.WriteInt32(static_cast<std::int32_t>(static_cast<std::uint32_t>(seg->Start - mf.BaseOfCode)));
        s.WriteInt32(static_cast<std::int32_t>(static_cast<std::uint32_t>(seg->Length)));
        if (minimal) {
            const char flag = seg->LinesStripped ? 1 : 0;
            s.Write(&flag, 1);
        } else {
            s.WritePackedStr(WideToUtf8(seg->Unit));
        }
    }
    std::vector<const TMfPublic*> publics;
    for (const TMfPublic& p : mf.Publics)
        if (p.Class == mcCode) publics.push_back(&p);
    s.WriteInt32(static_cast<std::int32_t>(publics.size()));
    std::uint32_t previous = 0;
    for (std::size_t i = 0; i < publics.size(); ++i) {
        if (!minimal) s.WritePackedStr(WideToUtf8(publics[i]->Name));
        const auto offset = static_cast<std::uint32_t>(publics[i]->Address - mf.BaseOfCode);
        if (i == 0)
            s.WriteInt32(static_cast<std::int32_t>(offset));
        else
            s.WritePackedInt(static_cast<std::int32_t>(offset - previous));
        previous = offset;
    }
    s.WriteInt32(static_cast<std::int32_t>(mf.Lines.size()));
    for (std::size_t i = 0; i < mf.Lines.size(); ++i) {
        const auto offset = static_cast<std::uint32_t>(mf.Lines[i].Address - mf.BaseOfCode);
        if (i == 0) {
            s.WriteInt32(mf.Lines[0].Line);
            s.WriteInt32(static_cast<std::int32_t>(offset));
        } else {
            s.WritePackedInt(static_cast<std::int32_t>(static_cast<std::uint32_t>(mf.Lines[i].Line) -
                                                       static_cast<std::uint32_t>(mf.Lines[i - 1].Line)));
            s.WritePackedInt(static_cast<std::int32_t>(offset - static_cast<std::uint32_t>(mf.Lines[i - 1].Address -
                                                                                          mf.BaseOfCode)));
        }
    }
    if (mf.EntryPoint != 0) s.WriteInt32(static_cast<std::int32_t>(static_cast<std::uint32_t>(mf.EntryPoint - mf.BaseOfCode)));

    AnsiString body = PackCompressedStr(s.Bytes);
    const auto bodyLength = static_cast<std::uint32_t>(body.size());
    LegacyEncryptStr(body, BuildDebugInfoPassword(bodyLength));
    // Header: signature, body length, version, then for version 3 check A, check B and flags. That
    // makes 20 bytes after the signature, the bodyStart LoadBinaryDebugInfo expects.
    AnsiString out(kCompactSignature, S);
    PutU32(out, bodyLength);
    PutU32(out, version == 2 ? 2 : 3);
    if (version != 2) {
        PutU32(out, ~Crc32Update(0xFFFFFFFFu, s.Bytes.data(), s.Bytes.size()));  // check value A: the table bytes
        PutU32(out, ~Crc32Update(0xFFFFFFFFu, body.data(), body.size()));        // check value B: the body as stored
        PutU32(out, minimal ? std::uint32_t{cfMinimal} : 0u);
    }
    return out + body;
}

// --- notes

namespace {

// Rounds up to a multiple of 4: 5 becomes 8, 8 stays 8.
std::size_t Align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

} // namespace

// Note layout: name size (owner plus its NUL), descriptor size, type, owner padded to 4,
// descriptor padded to 4. The descriptor is type and name, each NUL-ended and padded to 4, then
// payload; "VEL" and "EXCEPT" give 11 bytes, padded to 12.
AnsiString MakeNoteResource(const AnsiString& type, const AnsiString& name, const AnsiString& payload) {
    AnsiString desc = type + '\0' + name + '\0';
    desc.resize(Align4(desc.size()), '\0');
    desc += payload;
    AnsiString out;
    PutU32(out, static_cast<std::uint32_t>(kTxdvNoteOwner.size() + 1));
    PutU32(out, static_cast<std::uint32_t>(desc.size()));
    PutU32(out, kTxdvNoteType);
    out.append(kTxdvNoteOwner);
    out += '\0';
    out.resize(Align4(out.size()), '\0');
    out += desc;
    out.resize(Align4(out.size()), '\0');
    return out;
}

} // namespace txdv::vel
