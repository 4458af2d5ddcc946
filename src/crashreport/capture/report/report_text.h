#pragma once
// The bug report's text: how the header fields and the sections become one text, the duration
// and date texts of the header, the plug-in table, and the process-wide values the report's
// header and sections read (start time, the reporter's own threads).
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "crashreport/capture/report/fields.h"
#include "crashreport/foundation/text/strings.h"
#include "crashreport/foundation/text/textvars.h"

namespace txdv::vel {

class IVEException;

// The placeholder of a value the completion fills later.
inline constexpr char16_t CalculatedSoon[] = u"will be calculated soon";
inline constexpr char16_t SectionCalculatedSoon[] = u">> will be calculated soon";
inline constexpr char16_t StackNotAccessible[] = u">> stack not accessible";
inline constexpr char16_t VelExceptVersion[] = u"4.0.18";

// Header lines (names padded to the longest, ": ", the value on one line with single blanks),
// then per section an empty line, the title with its colon and the content lines, every line
// without trailing blanks and an empty one written "."; CR LF between lines, none at the end.
// Control characters inside values and lines become blanks.
WideString AssembleReportText(const std::vector<TField>& header, const std::vector<TField>& sections);

// "1 day 2 hours ", "1 hour 2 minutes ", "45 seconds ": the two largest parts that are not 0;
// empty for 0 seconds (or fewer).
WideString DurationText(std::int64_t seconds);
// "2024-05-01, 13:04:05, 7ms".
WideString ReportDateTimeText(const TLocalTime& time);
// "2024-05-01 13:04" of a file time, local, followed by CR LF.
WideString FileDateTimeText(std::time_t time);
// Bytes to whole MB, rounded: "<free>/<total> MB (free/total)".
WideString PhysicalMemoryText(std::uint64_t freeBytes, std::uint64_t totalBytes);
// The program's arguments as one line: separated by blanks, an argument with a blank, a tab,
// a quote or nothing in it put in double quotes (a quote inside doubled). Empty without arguments
// beyond the program's name.
WideString CommandLineText(const std::vector<std::string>& arguments);

// --- plug-ins

// A value routine of a plug-in: the first one present (in this order) makes the value.
struct TReportPlugin {
    AnsiString Name;
    AnsiString (*AnsiValue)() = nullptr;
    WideString (*WideValue)() = nullptr;
    AnsiString (*AnsiValueOf)(IVEException* exception) = nullptr;
    WideString (*WideValueOf)(IVEException* exception) = nullptr;
    // Set: the value is a section made by the completion; clear: a header field.
    bool Late = false;
};
void RegisterReportPlugin(const TReportPlugin& plugin);
// Empties the table (at shutdown).
void ClearReportPlugins();
// For each name of a "|" list, in order, the first registered plug-in of that name (ignoring
// case) with that late flag.
std::vector<TReportPlugin> PluginsNamed(const WideString& list, bool late);
WideString PluginValue(const TReportPlugin& plugin, IVEException* exception);

// --- process-wide values

// Records now as the crash reporter's start (the "program up time" counts from it).
void RecordReporterStartTime();
// Milliseconds of CLOCK_MONOTONIC at the start; 0 before.
std::int64_t ReporterStartTime();

// The crash reporter's own threads: left out of the thread list of a report unless a process
// trace is being made. 0: none.
void SetHandlerThreadId(std::uint32_t tid);
std::uint32_t HandlerThreadId();
void SetAntiFreezeThreadId(std::uint32_t tid);
std::uint32_t AntiFreezeThreadId();
void SetTracingProcess(bool tracing);
bool TracingProcess();

} // namespace txdv::vel
