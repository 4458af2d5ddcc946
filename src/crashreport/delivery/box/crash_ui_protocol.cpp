/*
 * Encodes and decodes the crash UI's framed messages and moves them over a socket. Payloads are
 * built by TWriter and parsed by TReader, both little-endian with 32-bit lengths. Each Decode
 * function reads fields in exactly the order its Encode writes them, and fails unless the payload
 * is consumed whole. TCrashUiReader buffers the bytes ReadSomeFd delivers and cuts whole frames
 * from the front. An over-long length marks it failed for good. WriteAllFd loops until every byte
 * is sent.
 */
#include "crashreport/delivery/box/crash_ui_protocol.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace txdv::vel {

namespace {

void PutU32(std::string& out, std::uint32_t v) {
    // Low byte first: 0x01020304 becomes 04 03 02 01.
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint32_t GetU32At(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t(static_cast<unsigned char>(s[at + i])) << (8 * i);
    return v;
}

class TWriter {
public:
    void U32(std::uint32_t v) { PutU32(Out, v); }
    void Bool(bool v) { Out += v ? '\1' : '\0'; }
    void Text(const WideString& t) {
        U32(static_cast<std::uint32_t>(t.size()));
        for (char16_t c : t) {
            // Each UTF-16 unit goes out as two bytes, low then high; the count written before the
            // text is in units, not bytes.
            Out += static_cast<char>(c & 0xFF);
            Out += static_cast<char>(c >> 8);
        }
    }
    void Bytes(const std::vector<std::uint8_t>& b) {
        U32(static_cast<std::uint32_t>(b.size()));
        Out.append(b.begin(), b.end());
    }
    std::string Out;
};

// Every read checks what remains; a short payload fails the whole decode.
class TReader {
public:
    explicit TReader(const std::string& s) : S(s) {}
    bool U32(std::uint32_t& v) {
        // At never passes S.size(), so the subtraction cannot wrap.
        if (S.size() - At < 4) return false;
        v = GetU32At(S, At);
        At += 4;
        return true;
    }
    bool I32(std::int32_t& v) {
        std::uint32_t u = 0;
        if (!U32(u)) return false;
        v = static_cast<std::int32_t>(u);
        return true;
    }
    bool Bool(bool& v) {
        if (At >= S.size()) return false;
        v = S[At++] != 0;
        return true;
    }
    bool Text(WideString& t) {
        std::uint32_t n = 0;
        // Halving the bytes left rejects a huge count before resize allocates for it: for example,
        // 7 bytes left allow at most 3 units.
        if (!U32(n) || (S.size() - At) / 2 < n) return false;
        t.resize(n);
        for (std::uint32_t i = 0; i < n; ++i)
            t[i] = static_cast<char16_t>(static_cast<unsigned char>(S[At + 2 * i]) |
                                         (static_cast<unsigned char>(S[At + 2 * i + 1]) << 8));
        At += 2 * std::size_t{n};
        return true;
    }
    bool Bytes(std::vector<std::uint8_t>& b) {
        std::uint32_t n = 0;
        // The length is checked against what remains before any copy is made.
        if (!U32(n) || S.size() - At < n) return false;
        b.assign(S.begin() + static_cast<long>(At), S.begin() + static_cast<long>(At + n));
        At += n;
        return true;
    }
    // Decoders call this last, so any bytes after the expected fields make the payload invalid.
    bool Done() const { return At == S.size(); }

private:
    const std::string& S;
    std::size_t At = 0;
};

} // namespace

std::string EncodeCrashUiFrame(TCrashUiMessage type, const std::string& payload) {
    std::string out;
    out.reserve(8 + payload.size());
    PutU32(out, static_cast<std::uint32_t>(type));
    PutU32(out, static_cast<std::uint32_t>(payload.size()));
    out += payload;
    return out;
}

std::string EncodeStart(const TCrashUiStart& start) {
    TWriter w;
    const TBoxSettings& b = start.Box;
    w.U32(static_cast<std::uint32_t>(start.Mode));
    w.Bool(start.Beep);
    // The order of these fields is the wire format. DecodeStart reads them back in the same
    // sequence, so both must change together.
    for (const WideString* t : {&b.Title, &b.FullMessage, &b.SmallMessage, &b.SmallCaption, &b.ExceptMessage}) w.Text(*t);
    for (int id = 0; id < BoxButtonCount; ++id) {
        w.Text(b.Texts[id]);
        w.Bool(b.Visible[id]);
    }
    w.Text(b.OkText);
    w.Text(b.DetailsText);
    for (bool v : {b.AutoShowBugRep, b.UglyBtns, b.AutoContinue, b.AutoCloseDue, b.AutoRestartDue, b.CanContinue, b.IsFreeze})
        w.Bool(v);
    // Signed values go out as their 32-bit pattern and come back through I32: -1 becomes FF FF FF
    // FF and then -1 again.
    w.U32(static_cast<std::uint32_t>(b.AutoDelay));
    w.U32(static_cast<std::uint32_t>(b.FocusedBtn));
    w.Bytes(b.Picture);
    w.Text(start.Report);
    return w.Out;
}

std::optional<TCrashUiStart> DecodeStart(const std::string& payload) {
    TReader r(payload);
    TCrashUiStart start;
    TBoxSettings& b = start.Box;
    std::int32_t mode = 0;
    // Mode goes out through U32 and comes back through I32, so negative modes round-trip.
    if (!r.I32(mode) || !r.Bool(start.Beep)) return std::nullopt;
    start.Mode = mode;
    for (WideString* t : {&b.Title, &b.FullMessage, &b.SmallMessage, &b.SmallCaption, &b.ExceptMessage})
        if (!r.Text(*t)) return std::nullopt;
    for (int id = 0; id < BoxButtonCount; ++id) {
        bool visible = false;
        if (!r.Text(b.Texts[id]) || !r.Bool(visible)) return std::nullopt;
        b.Visible[id] = visible;
    }
    if (!r.Text(b.OkText) || !r.Text(b.DetailsText)) return std::nullopt;
    for (bool* v : {&b.AutoShowBugRep, &b.UglyBtns, &b.AutoContinue, &b.AutoCloseDue, &b.AutoRestartDue, &b.CanContinue, &b.IsFreeze})
        if (!r.Bool(*v)) return std::nullopt;
    // Done must hold after the report, so a Start payload with anything appended is refused.
    if (!r.I32(b.AutoDelay) || !r.I32(b.FocusedBtn) || !r.Bytes(b.Picture) || !r.Text(start.Report) || !r.Done())
        return std::nullopt;
    return start;
}

std::string EncodeText(const WideString& text) {
    TWriter w;
    w.Text(text);
    return w.Out;
}

std::optional<WideString> DecodeText(const std::string& payload) {
    TReader r(payload);
    WideString text;
    if (!r.Text(text) || !r.Done()) return std::nullopt;
    return text;
}

std::string EncodeValue(std::int32_t value) {
    TWriter w;
    w.U32(static_cast<std::uint32_t>(value));
    return w.Out;
}

std::optional<std::int32_t> DecodeValue(const std::string& payload) {
    TReader r(payload);
    std::int32_t v = 0;
    if (!r.I32(v) || !r.Done()) return std::nullopt;
    return v;
}

void TCrashUiReader::Feed(const char* data, std::size_t size) {
    // Bytes fed after a failure are discarded.
    if (Failed) return;
    // Drop what was handed out before the buffer grows again.
    if (Start > 0 && Start * 2 > Buffer.size()) {
        Buffer.erase(0, Start);
        Start = 0;
    }
    Buffer.append(data, size);
}

std::optional<TCrashUiFrame> TCrashUiReader::Next() {
    // The first eight bytes are the type and length header; fewer than that is an incomplete
    // frame.
    if (Failed || Buffer.size() - Start < 8) return std::nullopt;
    const std::uint32_t type = GetU32At(Buffer, Start);
    const std::uint32_t length = GetU32At(Buffer, Start + 4);
    // The reader stops for good and drops everything buffered; Broken reports this from then on.
    if (length > CrashUiMaxFrame) {
        Failed = true;
        Buffer.clear();
        Start = 0;
        return std::nullopt;
    }
    // At least 8 bytes remain here, so the subtraction cannot wrap. A partial payload waits for
    // more Feed calls.
    if (Buffer.size() - Start - 8 < length) return std::nullopt;
    // The type is cast as received; values outside TCrashUiMessage pass through for the caller to
    // judge.
    TCrashUiFrame frame{static_cast<TCrashUiMessage>(type), Buffer.substr(Start + 8, length)};
    Start += 8 + std::size_t{length};
    // An emptied buffer is reset, so the next frame starts at offset 0 without an erase.
    if (Start == Buffer.size()) {
        Buffer.clear();
        Start = 0;
    }
    return frame;
}

bool WriteAllFd(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL makes a closed peer give an error instead of raising SIGPIPE.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte send also counts as failure, so the loop cannot spin without progress.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadSomeFd(int fd, TCrashUiReader& reader, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    int ready;
    do ready = ::poll(&p, 1, timeoutMs);
    while (ready < 0 && errno == EINTR);
    // A timeout is not an error: it returns true with nothing fed.
    if (ready == 0) return true;
    if (ready < 0) return false;
    char buffer[65536];
    ssize_t n;
    do n = ::read(fd, buffer, sizeof buffer);
    while (n < 0 && errno == EINTR);
    // 0 from read is the end of the stream and gives false, like an error.
    if (n <= 0) return false;
    reader.Feed(buffer, static_cast<std::size_t>(n));
    return true;
}

} // namespace txdv::vel
