#pragma once
// What the exception object reaches outside this library: the presentation and delivery pieces
// (progress alert, screen capture, report file, sending, printing, restart and terminate, the
// exception box, the display mode) and the catching side's events and automatic actions. Every
// entry starts empty; the program fills them at start-up, tests put recording fakes in. An empty
// entry does nothing (terminate excepted: it ends the process with exit code 1).
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "crashreport/foundation/text/strings.h"

namespace txdv::vel {

class IVEException;
class IVESettings;
class INVBitmap;
using NVBitmapPtr = std::shared_ptr<INVBitmap>;

// A window of the host program (a QWidget* in the Qt build), 0 for none.
using TWindowHandle = std::uintptr_t;

// The messages the exception box understands.
enum : std::uint32_t {
    ReshowBoxMessage = 1802,  // show the box again (as the full box with the report)
    CloseBoxMessage = 1803,   // close the box
};

// Event kinds and the actions of action events.
enum : std::uint8_t {
    evException = 0,
    evAction = 1,
    evEarlyException = 2,
};
enum : std::uint8_t {
    acSend = 0,
    acSave = 1,
    acPrint = 2,
    acSent = 6,
    acSaved = 7,
    acPrinted = 8,
    acContinue = 11,
    acRestart = 12,
    acClose = 13,
};

// The progress alert as the report's completion drives it: one phase per traced thread,
// weighted by its stack's size, with the tracer's thousandths inside the phase.
class IReportProgress {
public:
    virtual ~IReportProgress() = default;
    virtual void AddPhase(const WideString& text, std::uint64_t weight) = 0;
    virtual void NextPhase() = 0;
    virtual void SetProgress(int thousandths) = 0;
    // False when it is shown already or cannot be shown.
    virtual bool Display(TWindowHandle parent, bool activate) = 0;
    virtual void PumpMessages() = 0;
    virtual void Dismiss() = 0;
};
using ReportProgressPtr = std::shared_ptr<IReportProgress>;

// Where the send driver keeps the thread of a background send. Closing lets the thread run on
// alone; waiting joins it. Any thread may use it; a send thread never waits for itself.
class TSendThreadSlot {
public:
    TSendThreadSlot() = default;
    ~TSendThreadSlot() { Close(); }
    TSendThreadSlot(const TSendThreadSlot&) = delete;
    TSendThreadSlot& operator=(const TSendThreadSlot&) = delete;

    // Keeps thread, closing the one kept before.
    void Store(std::thread thread);
    // Lets the kept thread go on without it.
    void Close();
    // Waits for the kept thread to end and lets it go; false when none is kept.
    bool Wait();
    bool Holds();

private:
    std::mutex lock_;
    std::thread thread_;
};

struct TExceptionSeam {
    // --- presentation and delivery
    // A progress alert with a title and the icon named iconName of module; null for none.
    ReportProgressPtr (*CreateProgressAlert)(const WideString& title, std::uintptr_t iconModule,
                                             const WideString& iconName) = nullptr;
    // A picture of the screen (of this program's windows only when asked); null on failure.
    NVBitmapPtr (*CaptureScreen)(bool ownWindowsOnly) = nullptr;
    // Writes the report into the report file (fileName empty: the one the settings name).
    bool (*SaveBugReportFile)(const WideString& fileName, const WideString& report, TWindowHandle owner,
                              IVESettings* settings, bool automatic) = nullptr;
    // Sends the report; a background send leaves its thread in threadSlot.
    bool (*SendBugReport)(const WideString& report, NVBitmapPtr screenshot, TWindowHandle owner,
                          TSendThreadSlot* threadSlot, bool inBackground, IVESettings* settings,
                          bool sendInBackground, bool silent) = nullptr;
    bool (*PrintBugReport)(const WideString& report, TWindowHandle owner, IVESettings* settings) = nullptr;
    // Starts the program anew (empty command line: this process's) and ends this one.
    void (*RestartApplication)(const WideString& commandLine, bool terminateAtOnce) = nullptr;
    // Ends the process with exit code 1. Empty: _exit(1).
    void (*TerminateApplication)() = nullptr;
    // Shows the exception to the user (box, assistant or console) and returns when it is dealt with.
    void (*PresentException)(IVEException* exception) = nullptr;
    // This process's exception box, or 0.
    TWindowHandle (*FindExceptBoxWindow)() = nullptr;
    void (*PostBoxMessage)(TWindowHandle window, std::uint32_t message) = nullptr;
    void (*SendBoxMessage)(TWindowHandle window, std::uint32_t message) = nullptr;
    // Puts the standard arrow back as the mouse cursor.
    void (*RestoreArrowCursor)() = nullptr;
    // "<width>x<height>, <bits> bit" of the screen; empty when there is no screen.
    WideString (*DisplayModeText)() = nullptr;

    // --- the catching side
    // Raises an exception or action event; handlers may set handled.
    void (*FireExceptEvent)(TWindowHandle window, std::uint8_t kind, std::uint8_t action, bool& handled,
                            IVEException* exception) = nullptr;
    // Saves, sends or copies the report as the settings ask, waiting for a background send when asked.
    void (*RunAutoActions)(IVEException* exception, bool waitForSend) = nullptr;
};

// The seam in use. Change it before any exception object exists (or between tests).
TExceptionSeam& ExceptionSeam();

} // namespace txdv::vel
