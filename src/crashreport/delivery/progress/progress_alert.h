#pragma once
// The progress alert: a small always-on-top window with a text, an optional 32x32 icon and a bar,
// shown while the crash reporter works. The alert keeps the phases and the progress; its window
// is an IProgressAlertView, made by the factory the windowing layer installs (none is installed
// in a program without windows, and then Display shows nothing).
//
// Threads: one thread drives an alert at a time. The window lives on the GUI thread: Display,
// progress, phase changes and Dismiss may come from any thread and reach the window as posted
// calls, in the order they were made; PumpMessages works only on the GUI thread.
#include <cstdint>
#include <memory>
#include <vector>

#include "crashreport/delivery/progress/progress_model.h"
#include "crashreport/foundation/text/strings.h"

namespace txdv::vel {

// A window of the host program (a QWidget* in the Qt build), 0 for none.
using TWindowHandle = std::uintptr_t;
// A loaded module, by its load address (its handle).
using TModuleHandle = std::uintptr_t;

class IProgressAlert {
public:
    virtual ~IProgressAlert() = default;

    virtual WideString Title() const = 0;
    // Also the window's caption while it is shown.
    virtual void SetTitle(const WideString& title) = 0;
    virtual int Progress() const = 0;
    // Progress 0..1000 within the current phase (clamped); the bar shows the overall progress.
    virtual void SetProgress(int value) = 0;
    virtual void AddPhase(const WideString& text, std::uint64_t weight) = 0;
    virtual void ClearPhases() = 0;
    virtual void NextPhase() = 0;
    virtual int CurrentPhase() const = 0;
    virtual void SetCurrentPhase(int index) = 0;
    // Handles the window's pending events; only on the GUI thread, elsewhere nothing.
    virtual void PumpMessages() = 0;
    // Disables parent and shows the window: centred and activated, or without activation in the
    // next free stacking slot above the work area's bottom-right corner. False, and nothing
    // changed, when the window is shown already (or cannot be shown: no windowing layer). From
    // another thread the window appears once the GUI thread runs its events.
    virtual bool Display(TWindowHandle parent, bool activate) = 0;
    // Closes the window (from any thread), re-enables the parent and activates it. The alert can
    // be displayed again.
    virtual void Dismiss() = 0;
};
using ProgressAlertPtr = std::shared_ptr<IProgressAlert>;

// What a window needs to show itself.
struct TProgressAlertShow {
    WideString Title;
    std::vector<WideString> LabelTexts;  // the label is sized for the largest of these
    WideString Label;                    // the text shown now
    std::vector<std::uint8_t> Icon;      // a 32x32 alert icon blob, empty for none
    int BarPosition = 0;
    TWindowHandle Parent = 0;
    bool Activate = false;
};

// The window of one alert. Show is called once per display; the rest may be called from any
// thread (the window posts to itself); destroying the view closes the window.
class IProgressAlertView {
public:
    virtual ~IProgressAlertView() = default;
    virtual bool Show(const TProgressAlertShow& show) = 0;
    virtual void SetTitle(const WideString& title) = 0;
    virtual void SetLabel(const WideString& text) = 0;
    virtual void SetBarPosition(int position) = 0;
    virtual void Pump() = 0;
};

using TProgressAlertViewFactory = std::unique_ptr<IProgressAlertView> (*)();
// Installed by the windowing layer; nullptr (the start) means no windows.
void SetProgressAlertViewFactory(TProgressAlertViewFactory factory);

// Finds a bitmap resource of a module by name: its bytes, or empty when it has none. This
// program's modules carry none, so without a finder every alert is without icon.
using TBitmapResourceFinder = std::vector<std::uint8_t> (*)(TModuleHandle module, const WideString& name);
void SetBitmapResourceFinder(TBitmapResourceFinder finder);

// A new alert without a window.
ProgressAlertPtr CreateProgressAlert(const WideString& title, TModuleHandle iconModule, const WideString& iconName);

// The phase Display adds when there is none.
inline const WideString DefaultAlertPhase = u"Please wait...";

} // namespace txdv::vel
