// The report's text assembly and the small texts of its header; the plug-in table and the
// process-wide values the report reads.
#include "crashreport/capture/report/report_text.h"

#include <time.h>

#include <atomic>
#include <mutex>

#include "crashreport/foundation/text/texts.h"

namespace txdv::vel {

namespace {

// A control character that would break a line of the text: it becomes a blank.
bool BreaksLine(char16_t c) { return c < 32 && c != u'\t'; }

// The header value on one line: CR LF, CR, LF and the other control characters each become one
// blank, and runs of blanks collapse to one.
void AppendHeaderValue(WideString& out, const WideString& value) {
    for (std::size_t i = 0; i < value.size(); ++i) {
        char16_t c = value[i];
        // A CR directly followed by LF skips the LF, so the pair becomes a single blank: "a\r\nb"
        // gives "a b".
        if (c == u'\r' && i + 1 < value.size() && value[i + 1] == u'\n') ++i;
        if (BreaksLine(c)) c = u' ';
        // The check looks at the whole output, including the ": " written before the value. A
        // blank at the start of the value therefore merges into it, and leading blanks vanish.
        if (c == u' ' && !out.empty() && out.back() == u' ') continue;
        out += c;
    }
}

// Replaces each control character except tab with one blank, without collapsing runs. The length
// stays the same, so the width measured before this call still holds.
WideString OneLine(const WideString& text) {
    WideString line = text;
    for (char16_t& c : line)
        if (BreaksLine(c)) c = u' ';
    return line;
}

// Appends CR LF and the line without its trailing blanks and control characters, "." for an
// empty one.
void AppendSectionLine(WideString& out, const WideString& content, std::size_t from, std::size_t to) {
    while (to > from && content[to - 1] <= 32) --to;
    // Trimming treats every code up to 32 as trailing, tabs included. The break is written first,
    // so the title line ends before the first content line.
    out += u"\r\n";
    // An empty line, or one made only of blanks and control characters, is written as ".".
    if (to == from) {
        out += u'.';
        return;
    }
    // Tabs inside a line are kept; other control characters become blanks.
    for (std::size_t i = from; i < to; ++i) out += BreaksLine(content[i]) ? u' ' : content[i];
}

WideString Pad(int value, int width) { return IntToStrPadW(value, width, u'0'); }

// A zero part gives nothing, so no gap is left. A part of 1 stays singular, larger counts get an
// "s", and every part ends in a blank: 2 and "hour" give "2 hours ".
WideString DurationPart(std::int64_t n, const char16_t* unit) {
    if (n == 0) return {};
    if (n == 1) return u"1 " + WideString(unit) + u" ";
    return AnsiToWide(std::to_string(n)) + u" " + unit + u"s ";
}

// Guards the table that Plugins() returns; each function below that touches the table holds this
// lock.
std::mutex pluginLock;
// The table is a function-local static, created on first use.
std::vector<TReportPlugin>& Plugins() {
    static std::vector<TReportPlugin> plugins;
    return plugins;
}

// Milliseconds of CLOCK_MONOTONIC; 0 until RecordReporterStartTime runs.
std::atomic<std::int64_t> startTime{0};
// Atomic, so any thread can read an id that another thread set; 0 means unset.
std::atomic<std::uint32_t> handlerThread{0}, antiFreezeThread{0};
std::atomic<bool> tracingProcess{false};

} // namespace

WideString AssembleReportText(const std::vector<TField>& header, const std::vector<TField>& sections) {
    WideString text;
    std::size_t width = 0;
    // The longest header name sets the column where every ": " starts.
    for (const TField& f : header) width = std::max(width, f.Name.size());
    for (const TField& f : header) {
        // The header fields are separated by comparing addresses, so fields with equal names still
        // get their own line.
        if (&f != &header.front()) text += u"\r\n";
        text += OneLine(f.Name);
        // With names "OS" and "Version" the width is 7, so "OS" gets five blanks before ": ".
        text.append(width - f.Name.size(), u' ');
        text += u": ";
        AppendHeaderValue(text, f.Content);
    }
    for (const TField& s : sections) {
        // Each section begins with an empty line. With no header fields, the text therefore starts
        // with two CR LF.
        text += u"\r\n\r\n";
        text += OneLine(s.Name);
        // A colon is added only when the title contains none anywhere.
        if (s.Name.find(u':') == WideString::npos) text += u':';
        const WideString& content = s.Content;
        std::size_t start = 0;
        // The loop runs to size() inclusive so the last line is written even without a closing
        // break. Empty content gives one "." line, and "a\n" gives "a" followed by ".".
        for (std::size_t i = 0; i <= content.size(); ++i) {
            if (i < content.size() && content[i] != u'\r' && content[i] != u'\n') continue;
            AppendSectionLine(text, content, start, i);
            // CR LF counts as one break, while a lone CR or LF counts as one each, so "\n\r" makes
            // two breaks. For "a\r\nb", i=1 writes "a", skips the LF, and sets start to 3.
            if (i + 1 < content.size() && content[i] == u'\r' && content[i + 1] == u'\n') ++i;
            start = i + 1;
        }
    }
    return text;
}

WideString DurationText(std::int64_t seconds) {
    // Negative input is clamped to 0, which yields an empty text.
    const std::int64_t s = std::max<std::int64_t>(seconds, 0);
    // For 93784 seconds, days is 1 and hours is 26 % 24 = 2, giving "1 day 2 hours ".
    const std::int64_t days = s / 86400, hours = s / 3600 % 24;
    // Once there are days, minutes and seconds are dropped, even when the hours are 0 ("1 day ").
    if (days > 0) return DurationPart(days, u"day") + DurationPart(hours, u"hour");
    const std::int64_t minutes = s / 60 % 60;
    if (hours > 0) return DurationPart(hours, u"hour") + DurationPart(minutes, u"minute");
    // For 45 seconds the minutes part is empty, leaving "45 seconds ".
    return DurationPart(minutes, u"minute") + DurationPart(s % 60, u"second");
}

WideString ReportDateTimeText(const TLocalTime& t) {
    return Pad(t.Year, 4) + u"-" + Pad(t.Month, 2) + u"-" + Pad(t.Day, 2) + u", " + Pad(t.Hour, 2) + u":" +
           Pad(t.Minute, 2) + u":" + Pad(t.Second, 2) + u", " + Pad(t.Millisecond, 0) + u"ms";
}

WideString FileDateTimeText(std::time_t time) {
    tm local{};
    ::localtime_r(&time, &local);
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets.
    return Pad(local.tm_year + 1900, 4) + u"-" + Pad(local.tm_mon + 1, 2) + u"-" + Pad(local.tm_mday, 2) + u" " +
           Pad(local.tm_hour, 2) + u":" + Pad(local.tm_min, 2) + u"\r\n";
}

WideString PhysicalMemoryText(std::uint64_t freeBytes, std::uint64_t totalBytes) {
    // Adding half a MB rounds to the nearest MB, halves up: 1572864 bytes gives 2, one byte fewer
    // gives 1.
    const auto mb = [](std::uint64_t bytes) { return AnsiToWide(std::to_string((bytes + 524288) / 1048576)); };
    return mb(freeBytes) + u"/" + mb(totalBytes) + u" MB (free/total)";
}

WideString CommandLineText(const std::vector<std::string>& arguments) {
    WideString line;
    // Starts at 1 to leave out arguments[0], the program's name.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const WideString arg = Utf8ToWide(arguments[i]);
        if (i > 1) line += u' ';
        // The quoting cases: "a b" becomes "\"a b\"", x"y becomes "x""y", and an empty argument
        // becomes "".
        if (!arg.empty() && arg.find_first_of(u" \t\"") == WideString::npos) {
            line += arg;
            continue;
        }
        line += u'"';
        for (char16_t c : arg) line += c == u'"' ? WideString(u"\"\"") : WideString(1, c);
        line += u'"';
    }
    return line;
}

void RegisterReportPlugin(const TReportPlugin& plugin) {
    std::lock_guard guard(pluginLock);
    Plugins().push_back(plugin);
}

void ClearReportPlugins() {
    std::lock_guard guard(pluginLock);
    Plugins().clear();
}

std::vector<TReportPlugin> PluginsNamed(const WideString& list, bool late) {
    std::vector<TReportPlugin> found;
    std::lock_guard guard(pluginLock);
    // Returns empty when no plug-ins are registered.
    if (Plugins().empty()) return found;
    // Items are counted from 1. Each item is trimmed, and names with no matching plug-in are
    // skipped.
    for (int i = 1, n = CountItemsW(list, u'|'); i <= n; ++i) {
        const WideString name = TrimCopyW(GetItemW(list, i, u'|'));
        for (const TReportPlugin& p : Plugins()) {
            // Only the first registered plug-in with this name and this Late flag is taken. A name
            // listed twice yields two copies.
            if (p.Late == late && EqualTextW(AnsiToWide(p.Name), name)) {
                found.push_back(p);
                break;
            }
        }
    }
    // The result holds copies, so the caller can use them after the lock is released.
    return found;
}

// The order of these checks decides which routine makes the value; with none set the value is
// empty.
WideString PluginValue(const TReportPlugin& plugin, IVEException* exception) {
    if (plugin.AnsiValue != nullptr) return AnsiToWide(plugin.AnsiValue());
    if (plugin.WideValue != nullptr) return plugin.WideValue();
    if (plugin.AnsiValueOf != nullptr) return AnsiToWide(plugin.AnsiValueOf(exception));
    if (plugin.WideValueOf != nullptr) return plugin.WideValueOf(exception);
    return {};
}

void RecordReporterStartTime() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    // 12 s and 345678901 ns give 12345 ms.
    startTime = static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}
std::int64_t ReporterStartTime() { return startTime; }

void SetHandlerThreadId(std::uint32_t tid) { handlerThread = tid; }
std::uint32_t HandlerThreadId() { return handlerThread; }
void SetAntiFreezeThreadId(std::uint32_t tid) { antiFreezeThread = tid; }
std::uint32_t AntiFreezeThreadId() { return antiFreezeThread; }
void SetTracingProcess(bool tracing) { tracingProcess = tracing; }
bool TracingProcess() { return tracingProcess; }

} // namespace txdv::vel
