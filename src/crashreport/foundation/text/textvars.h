#pragma once
// The text variables ("%appname%" and the rest) of settings texts, mail subjects and file
// names; the texts of an exception object; the closing period; the clipboard.
#include <atomic>
#include <cstdint>
#include <string>

#include "crashreport/foundation/text/strings.h"

namespace txdv::vel {

struct TLocalTime {
    int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

// Where the values of the variables come from. The defaults: module file names from the loader,
// the version text of the module's file (GetFileVersionText), the system description of
// GetOsText, the host name, the XDG folders and the local clock.
struct TTextVarProviders {
    // The full file name of a module (0: the executable).
    std::string (*ModuleFileName)(std::uintptr_t module);
    // A module's version text ("VersionVar" of its settings, else its file version), empty
    // when it has none.
    WideString (*ModuleVersion)(std::uintptr_t module);
    WideString (*OsText)();
    WideString (*ComputerName)();
    // A special folder by CSIDL number (vel_paths.h).
    WideString (*SpecialFolder)(int csidl, bool withSlash);
    void (*LocalNow)(TLocalTime& now);
};
TTextVarProviders DefaultTextVarProviders();
// The providers ExpandTextVars uses; the program puts its own in at start-up.
TTextVarProviders& TextVarProviders();

// Replaces the variables in text, in this order, every occurrence, any letter case:
// %appname% %modname% %appversion% %modversion% %exceptClass% %exceptMsg% (an empty message
// gives "Unknown") %bugReport% %LF% (CR LF) %date% (YYYY-MM-DD) %time% (HH:MM:SS, <ms>ms)
// %datetime% %computerName% %os% %errorDetails% %desktop% %userappdata% %commonappdata%
// (folders without their trailing "/"). Values are looked up only for variables the text holds.
// Variables inside an inserted value are replaced too when they come later in the order.
void ExpandTextVars(std::uintptr_t module, WideString& text, const WideString& exceptClass,
                    const WideString& errorDetails, const WideString& bugReport, const WideString& exceptMsg);
// The same with given providers.
void ExpandTextVarsWith(const TTextVarProviders& providers, std::uintptr_t module, WideString& text,
                        const WideString& exceptClass, const WideString& errorDetails, const WideString& bugReport,
                        const WideString& exceptMsg);

// The host name (gethostname).
WideString GetComputerNameText();

// The class name of a live object (vel_objects.h), else "Unknown".
WideString GetObjectClassText(const void* object);
// For an object deriving from std::exception its what(), else for a live object its class
// name; without the control characters other than CR and LF, trimmed; "Unknown" when empty.
WideString GetExceptMessageText(const void* object);

// Set: EndWithPeriod leaves texts as they are.
extern std::atomic<bool> PeriodSwitch;
// Removes every trailing '!' and '.' and appends one '.' (unless PeriodSwitch is set).
WideString EndWithPeriod(const WideString& text);

// The clipboard: null until the window layer sets it.
using TClipboardHook = void (*)(const WideString& text);
extern std::atomic<TClipboardHook> ClipboardHook;
// Puts the text on the clipboard through the hook; nothing without one.
void CopyTextToClipboard(const WideString& text);

} // namespace txdv::vel
