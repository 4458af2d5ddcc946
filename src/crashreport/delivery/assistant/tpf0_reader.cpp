/*
 * Parses a TPF0 form stream with a single cursor that walks the buffer once. It hands each
 * object's names, properties and children to the sink in the order they appear. Every read goes
 * through Need, which throws TStop when too few bytes remain. ReadTpf0 catches that and returns
 * the status, value type and offset it carries. Objects are read recursively with a depth counter,
 * and each ends its property list and its child list with a zero byte.
 */
#include "crashreport/delivery/assistant/tpf0_reader.h"

#include <cstring>

#include "crashreport/foundation/text/texts.h"

namespace txdv::vel {
namespace {

// A fault ends the reading at once; the sink keeps what it was given.
struct TStop {
    // Thrown from inside the reader rather than returned, so no nested read has to check a result.
    TTpf0Result Result;
};

class TReader {
public:
    TReader(const std::uint8_t* data, std::size_t size, ITpf0Sink& sink) : Data(data), Size(size), Sink(sink) {}

    void ReadObject(int depth) {
        // Checked before any byte of the object is read, so an object at depth Tpf0MaxDepth + 1
        // reports TooDeep at its first byte.
        if (depth > Tpf0MaxDepth) Stop(TTpf0Status::TooDeep);
        const WideString className = ShortText(TCoding::Utf8);
        const WideString objectName = ShortText(TCoding::Utf8);
        Sink.BeginObject(className, objectName, depth);
        // A zero byte where a name's length would be ends the properties, so a property name is
        // never empty.
        while (PeekByte() != 0) {
            const WideString name = ShortText(TCoding::Utf8);
            const WideString value = Value();
            Sink.Property(name, value);
        }
        // Steps over the zero byte PeekByte just found.
        ++Pos;
        Sink.EndProperties();
        while (PeekByte() != 0) ReadObject(depth + 1);
        // Steps over the zero that ends the child list.
        ++Pos;
        Sink.EndObject();
    }

    [[noreturn]] void Stop(TTpf0Status status, std::uint8_t type = 0) const {
        throw TStop{{status, type, Pos}};
    }

private:
    // Every advance of Pos follows a Need, so Pos never passes Size and this cannot wrap.
    std::size_t Remaining() const { return Size - Pos; }

    void Need(std::uint64_t count) const {
        // Comparing in 64 bits means a 32-bit length near 4 GiB fails here, before anything is
        // allocated or read.
        if (count > Remaining()) Stop(TTpf0Status::Truncated);
    }

    std::uint8_t PeekByte() const {
        Need(1);
        return Data[Pos];
    }

    std::uint8_t Byte() {
        const std::uint8_t b = PeekByte();
        ++Pos;
        return b;
    }

    std::uint32_t UInt(int bytes) {
        Need(static_cast<std::uint64_t>(bytes));
        std::uint32_t v = 0;
        // Little-endian: the bytes 34 12 give 0x1234.
        for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint32_t>(Data[Pos + static_cast<std::size_t>(i)]) << (8 * i);
        Pos += static_cast<std::size_t>(bytes);
        return v;
    }

    std::string Bytes(std::uint64_t count) {
        Need(count);
        std::string s(reinterpret_cast<const char*>(Data + Pos), static_cast<std::size_t>(count));
        Pos += static_cast<std::size_t>(count);
        return s;
    }


    enum class TCoding { Utf8, Ansi };
    // Names and values are nearly always ASCII, which both codings leave as it is.
    WideString Text(std::uint64_t count, TCoding coding) {
        Need(count);
        const std::uint8_t* p = Data + Pos;
        const auto n = static_cast<std::size_t>(count);
        bool ascii = true;
        // Bytes all below 0x80 are copied one per unit with no decoding; any other byte sends the
        // whole run through the chosen decoder.
        for (std::size_t i = 0; i < n && ascii; ++i) ascii = p[i] < 0x80;
        if (!ascii) return coding == TCoding::Utf8 ? Utf8ToWide(Bytes(count)) : AnsiToWide(Bytes(count));
        Pos += n;
        return WideString(p, p + n);
    }
    WideString ShortText(TCoding coding) { return Text(Byte(), coding); }

    WideString Value() {
        const std::size_t typeAt = Pos;
        const std::uint8_t type = Byte();
        switch (type) {
            // The sign is restored by the narrow cast and then widened to 32 bits: FE FF read as
            // Int16 gives 0xFFFE, then -2.
            case Tpf0TypeInt8: return IntText(static_cast<std::int8_t>(UInt(1)));
            case Tpf0TypeInt16: return IntText(static_cast<std::int16_t>(UInt(2)));
            case Tpf0TypeInt32: return IntText(static_cast<std::int32_t>(UInt(4)));
            case Tpf0TypeString: return ShortText(TCoding::Ansi);
            case Tpf0TypeIdent: return ShortText(TCoding::Utf8);
            case Tpf0TypeFalse: return u"0";
            case Tpf0TypeTrue: return u"1";
            case Tpf0TypeLString: return Text(UInt(4), TCoding::Ansi);
            case Tpf0TypeWString: {
                const std::uint64_t units = UInt(4);
                // All units are checked up front, so a huge count fails before the string is
                // allocated.
                Need(units * 2);
                WideString w(static_cast<std::size_t>(units), u'\0');
                for (char16_t& c : w) c = static_cast<char16_t>(UInt(2));
                return w;
            }
            case Tpf0TypeUtf8String: return Text(UInt(4), TCoding::Utf8);
            default:
                // The position goes back to the type byte, so the reported offset points at the
                // unknown type, not past it.
                Pos = typeAt;
                Stop(TTpf0Status::InvalidType, type);
        }
    }

    static WideString IntText(std::int32_t v) { return IntToStrPadW(v, 0, u' '); }

    const std::uint8_t* Data;
    std::size_t Size;
    // Reading starts after the signature, which ReadTpf0 has already matched.
    std::size_t Pos = Tpf0Signature.size();
    ITpf0Sink& Sink;
};

} // namespace

TTpf0Result ReadTpf0(const std::uint8_t* data, std::size_t size, ITpf0Sink& sink) {
    // A null or short buffer fails here, which also keeps the starting Pos within Size.
    if (data == nullptr || size < Tpf0Signature.size() ||
        std::memcmp(data, Tpf0Signature.data(), Tpf0Signature.size()) != 0)
        return {TTpf0Status::NoSignature, 0, 0};
    TReader reader(data, size, sink);
    try {
        reader.ReadObject(1);
    } catch (const TStop& stop) {
        return stop.Result;
    }
    // Success gives a default result, Ok with offset 0. Bytes after the outermost object are never
    // looked at.
    return {};
}

} // namespace txdv::vel
