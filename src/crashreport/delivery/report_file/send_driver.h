#pragma once
// The send driver: delivers one bug report by the transports the settings switch on, in a fixed
// order, until one succeeds: a bug tracker or the HTTP upload, SMTP (as its own mail server or
// through a configured one), the user's mail composer with the attachments, and last the mailto
// handler. The report file, the screenshot and the settings' attachments go along, zipped and
// grouped as the settings say. It can hand the whole job to a background thread.
#include <functional>
#include <memory>

#include "crashreport/capture/report/exception_seam.h"
#include "crashreport/capture/settings/settings_intf.h"
#include "crashreport/delivery/pictures/nv_bitmap.h"
#include "crashreport/delivery/progress/progress_alert.h"
#include "crashreport/foundation/text/strings.h"

namespace txdv::vel {

// The background thread's own copy of a send.
struct TSendBugReportExRec {
    WideString Report;
    NVBitmapPtr ScreenShot;
    bool Silent = false;
    TIntf<IVESettings> Settings;
};

// What the driver asks of the windows; the crash UI host fills them in. Every member may be null.
struct TSendDriverHooks {
    // The message box of a failed send: the text, no caption, an error icon, owned by owner. It is
    // called in the thread that sends.
    std::function<void(TWindowHandle owner, const WideString& text)> FailureBox;
    // Lets other programs' windows come in front of owner.
    std::function<void(TWindowHandle owner)> MakeNotTopmost;
    // Whether a window or a thread may not be started now (waiting up to waitMs). Null:
    // IsLoaderLocked.
    std::function<bool(int waitMs)> LoaderLocked;
};
TSendDriverHooks SendDriverHooks();
void SetSendDriverHooks(TSendDriverHooks hooks);

// The PNG format "ScrShotDepth" asks for: 4 grey, 51200/102400/204800/307200 colour with that
// cap, any other value colour without one.
int ScreenshotPngFormat(int scrShotDepth);

// The sender: "MailFrom", else "velExcept <first address of MailAddr>", else empty.
WideString BugReportSender(const WideString& mailFrom, const WideString& mailAddr);

// Sends report (with screenShot, which may be null). With sendInBackground (and not already in
// the background, and a thread may be started now), owner stops being top-most, a thread takes a
// copy of the job and the result is true at once; the thread goes to threadSlot (may be null: it
// then runs on alone), where the end of the program waits for it.
// Otherwise the send runs here: the transports in order, the report's "sent" mark set on success
// (and the collected report file deleted when "DelBugRepFile" asks and nothing was saved to it
// since it was copied); on failure, unless silent, the mailto handler and the "SendFailMsg" box.
// The send's temporary files live in a folder of its own in the crash reporter's temporary folder,
// removed when it ends. settings null: those of the calling module.
bool SendBugReport(const WideString& report, NVBitmapPtr screenShot, TWindowHandle owner, TSendThreadSlot* threadSlot,
                   bool inBackground, IVESettings* settings, bool sendInBackground, bool silent);

// The background thread's work: the send of record, in the background, without a window.
bool SendBugReportThreadProc(std::unique_ptr<TSendBugReportExRec> record);

} // namespace txdv::vel
