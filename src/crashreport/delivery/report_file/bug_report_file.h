#pragma once
// The bug report file: the helpers that read a report's header lines and sections, and
// SaveBugReportFile, which appends a report to the file that collects every crash (one report per
// call stack and program, counted, the oldest dropped under a size cap), saves it where the user
// says, or writes the copy a send takes along.
//
// A save never leaves a half-written file in place of a good one: the new content is built in
// memory and written to a temporary file beside the target, synced and renamed over it, while a
// lock on "<file>.lock" keeps other writers (threads and processes) out. Only a plain append,
// which changes no byte already there, is written into the file itself.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "crashreport/capture/report/exception_intf.h"
#include "crashreport/capture/report/intf.h"
#include "crashreport/capture/settings/settings_intf.h"
#include "crashreport/delivery/progress/progress_alert.h"
#include "crashreport/foundation/text/strings.h"

namespace txdv::vel {

// --- Reading and changing a report's text

// The value of a header line name in the report's header block (the lines before the first empty
// line; the first line is never matched): the rest of the line after its ":", trimmed. A line
// counts only when nothing but blanks stands between name and the colon. Empty when absent.
WideString GetReportHeaderValue(const WideString& report, const WideString& name);
// The text of a section: everything after "<empty line>name:" up to the next empty line (or the
// end), starting with the line break after the title. Empty when absent.
WideString GetReportSection(const WideString& report, const WideString& name);
// Puts the header line "name: value" right after the header line of after, its colon under that
// line's colon. Nothing when that line (or its colon) is not in the header block.
void InsertReportHeaderLine(WideString& report, const WideString& name, const WideString& after,
                            const WideString& value);
// Whether both reports have the same value for name (two missing values are the same).
bool SameReportHeaderValue(const WideString& report1, const WideString& report2, const WideString& name);

// Creates the folder of fileName and every missing folder above it. False when the file name has
// no folder or it cannot be made.
bool CreateFolderPath(const WideString& fileName);

// --- What the save reaches outside through

// The user's Save As dialog, as the save asks for it.
struct TSaveDialogRequest {
    TWindowHandle Owner = 0;
    WideString Folder;              // where the dialog starts
    WideString FileName;            // the name it suggests
    WideString Title;               // "SaveBtnTxt"
    WideString Filter = u"*.txt";   // one entry, description and pattern alike
    WideString DefaultSuffix = u"txt";
};

struct TReportFileHooks {
    // The chosen file, or empty when the user cancelled. Null: no dialog can be shown (a program
    // without windows), so a save that needs the user saves nothing.
    std::function<WideString(const TSaveDialogRequest& request)> SaveDialog;
    // The warning sound given in place of a dialog that cannot be shown now.
    std::function<void()> Beep;
    // Whether loading a module or showing a window could deadlock now (waiting up to waitMs).
    // Null: IsLoaderLocked.
    std::function<bool(int waitMs)> LoaderLocked;
    // How a relative "BugRepFile" becomes absolute. Null: MakeAbsolutePathW (the program's folder).
    std::function<WideString(const WideString& path)> MakeAbsolutePath;
    // How long a save waits for another writer of the same file before it takes the fall-back name.
    int LockWaitMs = 5000;
};
// The hooks in use; the windowing layer puts its dialog and beep in at start-up.
TReportFileHooks ReportFileHooks();
void SetReportFileHooks(TReportFileHooks hooks);

// --- Saving

// How a save treats the file, read from the settings by SaveBugReportFile.
struct TBugReportFileRules {
    bool Append = true;               // "AppendBugReps": add to the reports already there
    std::int64_t SizeCap = 100000;    // "BugRepFileSize": 0 (or less) for no cap
    bool NoDupExcepts = true;
    bool NoDupFreezes = true;
    int DupExceptDef = 1;             // 0: first call-stack value, 1: first two, else all three
    int DupFreezeDef = 2;
    int LockWaitMs = 5000;
};

// Why a save did not write (for the fall-back name and for tests).
enum class TReportWriteResult {
    Written,
    NotOpened,   // locked by another writer too long, a symlink or no regular file, no folder, no rights
    WriteFailed, // opened, but the new content could not be written (the old file stays as it was)
};

// Writes report into fileName by rules (the work of SaveBugReportFile once the file is chosen).
TReportWriteResult WriteBugReportFile(const std::string& fileName, const WideString& report,
                                      const TBugReportFileRules& rules);

// The file a bare "BugRepFile" name moves to when the file cannot be opened where it is:
// "%userappdata%/<main module's name without extension>/<name>" with the text variables expanded
// (those of an exception left as they stand) and every ":" made ".".
WideString FallbackBugReportFileName(std::uintptr_t module, const WideString& bugRepFile);
// The report file of the settings: "BugRepFile" made absolute (the hooks' MakeAbsolutePath).
WideString AbsoluteBugReportFileName(const WideString& bugRepFile);
// Where the collected reports are: AbsoluteBugReportFileName, or the fall-back name when that
// file does not exist and "BugRepFile" names no folder.
WideString CollectedBugReportFileName(std::uintptr_t module, const WideString& bugRepFile);

// Saves report. With a file name, there; otherwise, when automatic, in "BugRepFile"; otherwise
// where the user picks in the Save As dialog (cancel, or no dialog now: false). A file that
// cannot be opened moves to FallbackBugReportFileName when "BugRepFile" names no folder. With
// "AppendBugReps" the report is added to the file: a report of the same call stack and program
// already there is replaced and the new one carries its "count" + 1; over "BugRepFileSize" the
// oldest reports are dropped until less than 3/4 of it remain. Without it the file holds only
// this report. An automatic save to "BugRepFile" marks the exception behind settings as saved.
// True when the report was written. settings null: those of the calling module.
bool SaveBugReportFile(const WideString& fileName, const WideString& report, TWindowHandle owner,
                       IVESettings* settings, bool automatic);

// The rules the settings give.
TBugReportFileRules BugReportFileRulesOf(IVESettings& settings);

// Copies the report file source to target (a new file) while no writer is changing it; the
// identity of what was copied goes to stamp, for DeleteBugReportFileIfUnchanged.
struct TReportFileStamp {
    std::uint64_t Device = 0, Inode = 0, Size = 0;
    std::int64_t ModifiedNs = 0;
};
bool CopyBugReportFile(const std::string& source, const std::string& target, TReportFileStamp& stamp);
// Deletes the report file when it is still the one stamp describes: a report saved since the copy
// was taken keeps the file. True when it was deleted.
bool DeleteBugReportFileIfUnchanged(const std::string& fileName, const TReportFileStamp& stamp);

} // namespace txdv::vel
