/*
 * Expands the text variables of crash-report texts by asking a table of provider functions for
 * each value. It also supplies the default providers, the host name, the texts of an exception
 * object, the closing period and the clipboard hand-off. ExpandTextVars uses the process-wide
 * table that TextVarProviders builds on its first call, while ExpandTextVarsWith takes any table,
 * so callers can substitute their own values. Within one expansion the local clock is read at most
 * once, so %date%, %time% and %datetime% agree. PeriodSwitch and ClipboardHook are atomics, read
 * with load() on each use.
 */
#include "crashreport/foundation/text/textvars.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <ctime>

#include "crashreport/foundation/modules/memory.h"
#include "crashreport/foundation/modules/module_list.h"
#include "crashreport/foundation/process/objects.h"
#include "crashreport/foundation/modules/os.h"
#include "crashreport/foundation/text/paths.h"
#include "crashreport/foundation/modules/pe.h"
#include "crashreport/foundation/text/texts.h"

namespace txdv::vel {

std::atomic<bool> PeriodSwitch{false};
std::atomic<TClipboardHook> ClipboardHook{nullptr};

namespace {

// Cap on the bytes ReadMessage collects. The size is checked before each append of up to 256
// bytes, so the result can end up to 255 bytes past the cap.
constexpr std::size_t kMaxMessage = 64 * 1024;

// Module 0 is mapped to MainModule(), so the executable's own path comes back.
std::string DefaultModuleFileName(std::uintptr_t module) { return GetModulePath(module != 0 ? module : MainModule()); }

WideString ModuleFileVersion(std::uintptr_t module) { return GetFileVersionText(Utf8ToWide(DefaultModuleFileName(module))); }

WideString OsDescription() {
    TOS os;
    GetOsText(os);
    return os.Description;
}

// tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1. Milliseconds are the
// nanoseconds truncated: 123987654 ns gives 123.
void LocalClock(TLocalTime& now) {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    tm local{};
    ::localtime_r(&t.tv_sec, &local);
    now = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
           local.tm_min,         local.tm_sec,     static_cast<int>(t.tv_nsec / 1000000)};
}

// Zero-padded decimal: Pad(7, 2) gives "07".
WideString Pad(int value, int width) { return IntToStrPadW(value, width, u'0'); }

WideString DateText(const TLocalTime& t) { return Pad(t.Year, 4) + u"-" + Pad(t.Month, 2) + u"-" + Pad(t.Day, 2); }

// The milliseconds use width 0 and are not padded, so 5 ms gives "5ms", not "005ms".
WideString TimeText(const TLocalTime& t) {
    return Pad(t.Hour, 2) + u":" + Pad(t.Minute, 2) + u":" + Pad(t.Second, 2) + u", " + IntToStrPadW(t.Millisecond, 0, u' ') +
           u"ms";
}

WideString ModuleName(const TTextVarProviders& p, std::uintptr_t module) {
    return PathFileNameW(Utf8ToWide(p.ModuleFileName(module)));
}

WideString VersionOrMark(const TTextVarProviders& p, std::uintptr_t module) {
    const WideString version = p.ModuleVersion(module);
    return version.empty() ? u"?" : version;
}

WideString FolderText(const TTextVarProviders& p, int csidl) { return p.SpecialFolder(csidl, false); }

// Valid when decoding and re-encoding returns the same bytes. An invalid sequence decodes to
// U+FFFD, which re-encodes differently and so fails the comparison.
bool IsValidUtf8(const std::string& s) { return WideToUtf8(Utf8ToWide(s)) == s; }

// The zero-terminated text at p, read without faulting.
std::string ReadMessage(const char* p) {
    std::string text;
    std::uint8_t chunk[256];
    auto a = reinterpret_cast<std::uintptr_t>(p);
    while (a != 0 && text.size() < kMaxMessage) {
        const std::size_t got = SafeFetch(a, chunk, sizeof chunk);
        const auto* end = std::find(chunk, chunk + got, std::uint8_t{0});
        text.append(reinterpret_cast<const char*>(chunk), static_cast<std::size_t>(end - chunk));
        // A zero byte or a short read ends the text. Only a full 256-byte chunk without a zero
        // moves the address on to the next chunk.
        if (end != chunk + got || got < sizeof chunk) break;
        a += got;
    }
    return text;
}

} // namespace

// The order must match the field order of TTextVarProviders: file name, version, OS text, computer
// name, special folder, clock.
TTextVarProviders DefaultTextVarProviders() {
    return {DefaultModuleFileName, ModuleFileVersion, OsDescription, GetComputerNameText, GetSpecialFolder, LocalClock};
}

TTextVarProviders& TextVarProviders() {
    // This function-local static is built once, on first use. Every call returns the same table,
    // so a program that overwrites its fields changes what ExpandTextVars uses.
    static TTextVarProviders providers = DefaultTextVarProviders();
    return providers;
}

void ExpandTextVars(std::uintptr_t module, WideString& text, const WideString& exceptClass,
                    const WideString& errorDetails, const WideString& bugReport, const WideString& exceptMsg) {
    ExpandTextVarsWith(TextVarProviders(), module, text, exceptClass, errorDetails, bugReport, exceptMsg);
}

void ExpandTextVarsWith(const TTextVarProviders& p, std::uintptr_t module, WideString& text,
                        const WideString& exceptClass, const WideString& errorDetails, const WideString& bugReport,
                        const WideString& exceptMsg) {
    bool clockRead = false;
    TLocalTime now;
    // The clock is read lazily, only when a date or time variable is present. Both halves of
    // %datetime% then get the same reading.
    auto clock = [&]() -> const TLocalTime& {
        if (!clockRead) p.LocalNow(now);
        clockRead = true;
        return now;
    };
    // Each value is made only when its variable is in the text at its turn.
    auto replace = [&](const char16_t* variable, auto value) {
        // PosTextW is 1-based and gives 0 when the variable is absent. The value lambda therefore
        // runs only for a variable the text holds at that point.
        if (PosTextW(variable, text) > 0) ReplaceTextW(text, variable, value(), false);
    };
    replace(u"%appname%", [&] { return ModuleName(p, 0); });
    replace(u"%modname%", [&] { return ModuleName(p, module); });
    replace(u"%appversion%", [&] { return VersionOrMark(p, 0); });
    replace(u"%modversion%", [&] { return VersionOrMark(p, module); });
    replace(u"%exceptClass%", [&] { return exceptClass; });
    replace(u"%exceptMsg%", [&] { return exceptMsg.empty() ? WideString(u"Unknown") : exceptMsg; });
    replace(u"%bugReport%", [&] { return bugReport; });
    replace(u"%LF%", [] { return WideString(u"\r\n"); });
    replace(u"%date%", [&] { return DateText(clock()); });
    replace(u"%time%", [&] { return TimeText(clock()); });
    replace(u"%datetime%", [&] { return DateText(clock()) + u", " + TimeText(clock()); });
    replace(u"%computerName%", [&] { return p.ComputerName(); });
    replace(u"%os%", [&] { return p.OsText(); });
    replace(u"%errorDetails%", [&] { return errorDetails; });
    replace(u"%desktop%", [&] { return FolderText(p, CSIDL_DESKTOPDIRECTORY); });
    replace(u"%userappdata%", [&] { return FolderText(p, CSIDL_APPDATA); });
    replace(u"%commonappdata%", [&] { return FolderText(p, CSIDL_COMMON_APPDATA); });
}

WideString GetComputerNameText() {
    char name[HOST_NAME_MAX + 1] = {};
    // The buffer is zeroed and gethostname is given one byte less than its size, so a truncated
    // name still ends in a zero. On failure the result is empty.
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return Utf8ToWide(name);
}

WideString GetObjectClassText(const void* object) {
    std::string name;
    return IsLiveObject(object, &name) ? Utf8ToWide(name) : WideString(u"Unknown");
}

// A std::exception's what() is read through ReadMessage, which never faults on bad memory. Bytes
// that are not valid UTF-8 are taken as Windows-1252. Anything thrown leaves the text empty, which
// ends as "Unknown".
WideString GetExceptMessageText(const void* object) {
    WideString text;
    try {
        std::string className;
        if (const std::exception* e = AsStdException(object)) {
            const std::string message = ReadMessage(e->what());
            text = IsValidUtf8(message) ? Utf8ToWide(message) : AnsiToWide(message);
        } else if (IsLiveObject(object, &className)) {
            text = Utf8ToWide(className);
        }
    } catch (...) {
        text.clear();
    }
    // This also drops tabs and every other code below 0x20 except CR and LF.
    std::erase_if(text, [](char16_t c) { return c < 0x20 && c != u'\r' && c != u'\n'; });
    TrimW(text);
    return text.empty() ? WideString(u"Unknown") : text;
}

WideString EndWithPeriod(const WideString& text) {
    // Without the switch, "Done!." becomes "Done." and an empty text becomes ".".
    if (PeriodSwitch.load()) return text;
    WideString out = text;
    while (!out.empty() && (out.back() == u'!' || out.back() == u'.')) out.pop_back();
    return out + u".";
}

void CopyTextToClipboard(const WideString& text) {
    // The hook is loaded once, so the null test and the call use the same pointer.
    if (const TClipboardHook hook = ClipboardHook.load()) hook(text);
}

} // namespace txdv::vel
