#pragma once
// The binary form-stream layout ("TPF0") that the assistant's pages are stored in: objects with a
// class name, an object name, properties and child objects. The reader trusts nothing in the
// bytes: every length is checked against what remains before anything is read or allocated,
// objects nest at most Tpf0MaxDepth deep, and it never reads outside the buffer. It hands what it
// reads to a sink as it goes, so whatever came before a fault has been delivered.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "crashreport/foundation/text/strings.h"

namespace txdv::vel {

inline constexpr std::string_view Tpf0Signature = "TPF0";
inline constexpr int Tpf0MaxDepth = 32;

// Value types that the reader turns into text.
enum TTpf0ValueType : std::uint8_t {
    Tpf0TypeInt8 = 2,
    Tpf0TypeInt16 = 3,
    Tpf0TypeInt32 = 4,
    Tpf0TypeString = 6,     // length byte, Windows-1252
    Tpf0TypeIdent = 7,      // length byte, UTF-8
    Tpf0TypeFalse = 8,      // "0"
    Tpf0TypeTrue = 9,       // "1"
    Tpf0TypeLString = 12,   // 32-bit length, Windows-1252
    Tpf0TypeWString = 18,   // 32-bit count of UTF-16LE units
    Tpf0TypeUtf8String = 20 // 32-bit length, UTF-8
};

enum class TTpf0Status {
    Ok,
    NoSignature,   // the bytes do not begin with "TPF0"
    InvalidType,   // a value type the reader does not know (ValueType)
    Truncated,     // a length or a value runs past the end
    TooDeep,       // objects nested deeper than Tpf0MaxDepth
};

struct TTpf0Result {
    TTpf0Status Status = TTpf0Status::Ok;
    std::uint8_t ValueType = 0;  // for InvalidType
    std::size_t Offset = 0;      // where the fault was found
    bool Ok() const { return Status == TTpf0Status::Ok; }
};

class ITpf0Sink {
public:
    virtual ~ITpf0Sink() = default;
    // An object starts (depth 1 for the outermost); names are decoded from UTF-8.
    virtual void BeginObject(const WideString& className, const WideString& objectName, int depth) = 0;
    virtual void Property(const WideString& name, const WideString& value) = 0;
    // The object's properties are done; its children follow.
    virtual void EndProperties() {}
    virtual void EndObject() {}
};

// Reads one object (with its children) after the signature. Bytes after it are left alone.
TTpf0Result ReadTpf0(const std::uint8_t* data, std::size_t size, ITpf0Sink& sink);
inline TTpf0Result ReadTpf0(std::string_view bytes, ITpf0Sink& sink) {
    return ReadTpf0(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), sink);
}

} // namespace txdv::vel
