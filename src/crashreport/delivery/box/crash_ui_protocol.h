#pragma once
// What the crashed process and the crash UI's helper process say to each other over their socket:
// framed messages of a type, a length and a payload. The crashed process starts the helper's box
// with the settings snapshot and the report, then sends the report as it grows and the messages
// its exception object posts to the box; the helper sends back the user's commands and actions.
// Reading trusts nothing: a frame longer than the cap, or a payload that does not decode whole,
// is refused.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crashreport/delivery/box/exception_box_subject.h"

namespace txdv::vel {

enum class TCrashUiMessage : std::uint32_t {
    // crashed process -> helper
    Start = 1,     // TCrashUiStart
    Report = 2,    // the report text
    Post = 3,      // a message to the box (ExceptBoxClose ...): Value
    // helper -> crashed process
    Command = 10,  // a TBoxCommand: Value
    Action = 11,   // an action event: Value
    Focused = 12,  // "FocusedBtn" written: Value
    HideShow = 13,
    Reshow = 14,   // PrepareReshow
    Shown = 15,    // the box is on the screen
    Done = 16,     // the box loop has ended
};

// The largest frame either side accepts (a report of hundreds of thousands of lines fits).
inline constexpr std::uint32_t CrashUiMaxFrame = 64u << 20;

struct TCrashUiStart {
    int Mode = 0;
    bool Beep = true;
    TBoxSettings Box;
    WideString Report;
};

struct TCrashUiFrame {
    TCrashUiMessage Type = TCrashUiMessage::Done;
    std::string Payload;
};

// Frames: type (32-bit LE), payload length (32-bit LE), payload.
std::string EncodeCrashUiFrame(TCrashUiMessage type, const std::string& payload);
std::string EncodeStart(const TCrashUiStart& start);
std::string EncodeText(const WideString& text);
std::string EncodeValue(std::int32_t value);

std::optional<TCrashUiStart> DecodeStart(const std::string& payload);
std::optional<WideString> DecodeText(const std::string& payload);
std::optional<std::int32_t> DecodeValue(const std::string& payload);

// Collects bytes as they arrive and hands out whole frames.
class TCrashUiReader {
public:
    void Feed(const char* data, std::size_t size);
    // The next whole frame; nothing while it is incomplete. After a frame over the cap the reader is
    // broken for good.
    std::optional<TCrashUiFrame> Next();
    bool Broken() const { return Failed; }

private:
    std::string Buffer;
    std::size_t Start = 0;
    bool Failed = false;
};

// Whole writes and reads on a socket, retried on interruption. Read waits at most timeoutMs for
// data (-1: without limit) and gives false at the end of the stream or on an error.
bool WriteAllFd(int fd, const std::string& bytes);
bool ReadSomeFd(int fd, TCrashUiReader& reader, int timeoutMs);

} // namespace txdv::vel
