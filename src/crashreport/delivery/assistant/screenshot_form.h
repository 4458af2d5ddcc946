#pragma once
// The screenshot page's handler: it shows the exception's screenshot, lets the user edit it in an
// outside bitmap editor, takes the edited picture back on the page's timer, and records whether
// the screenshot goes with the report.
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "crashreport/delivery/assistant/nv_form.h"

namespace txdv::vel {

// Loaded: "ScrShotImg" shows the screenshot, "AttachCheck" says whether it is sent. A click on the
// image saves the screenshot to "screenShot.bmp" in the crash reporter's temporary folder and
// opens it in the editor (one at a time; a beep when it cannot be started). Each timer tick
// reloads the file when its time or size changed. Closing: the file goes, "AttachCheck" decides.
// Nothing without an exception.
void HandleScreenshotForm(TNVForm& form, int action, TNVItem* item, IAssistantException* exception);

// "screenShot.bmp" in the crash reporter's temporary folder; false when there is no such folder.
bool GetScreenshotTempFile(WideString& path);

// What tells that a file was changed: its modification time in nanoseconds and its size; all 0
// when the file is missing.
struct TFileStamp {
    std::int64_t ModifiedNs = 0;
    std::int64_t Size = 0;
    bool Exists = false;
    friend bool operator==(const TFileStamp&, const TFileStamp&) = default;
};
TFileStamp GetFileModifiedTime(const WideString& path);

// The bitmap editor: the program set here, else the one named by $TXDV_BMP_EDITOR, else xdg-open
// (the desktop's handler for the file). It is started with the file's path as its one argument.
void SetScreenshotEditor(const std::string& program);
std::string ScreenshotEditor();
// Starts the editor on the file: its process id, or -1 when it could not be started.
pid_t StartScreenshotEditor(const WideString& path);

} // namespace txdv::vel
