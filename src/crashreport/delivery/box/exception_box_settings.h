#pragma once
// What the exception box, the console and the error page read of the settings, read through the
// settings interface (the exception object is a settings object whose text variables are its own).
#include <cstdint>

#include "crashreport/capture/settings/settings_intf.h"
#include "crashreport/delivery/box/exception_box_subject.h"

namespace txdv::vel {

// What the texts need of the exception.
struct TBoxExceptionTexts {
    bool IsFreeze = false;
    bool CanContinue = true;
    WideString ExceptClass;
    WideString ExceptMessage;
    WideString ErrorDetails;
    // The module whose settings are read (its "VEIBIG" picture, its text variables).
    std::uintptr_t Module = 0;
};

// The box's snapshot: captions, messages (the exception message with its sentences broken onto
// lines, "FrozenMsg" with its variables filled), button texts and visibility, the automatic
// actions as due now, and the module's picture.
TBoxSettings ReadBoxSettings(IVESettings& settings, const TBoxExceptionTexts& exception);

// The console's line: "FrozenMsg" for a freeze, else "ExceptMsg", with the exception's texts.
WideString ReadConsoleMessage(IVESettings& settings, const TBoxExceptionTexts& exception);

THtmlPageSettings ReadHtmlPageSettings(IVESettings& settings, std::uintptr_t module);

// The settings the box writes back.
void WriteFocusedBtn(IVESettings& settings, std::int32_t id);
void WriteShowButtonHidden(IVESettings& settings);
// "AutoShowBugRep" on, "AutoContinue" off, "AutoRestart" and "AutoClose" 0.
void WriteReshowSettings(IVESettings& settings);

} // namespace txdv::vel
