/*
 * Drives the screenshot page. It shows the exception's screenshot and writes it to a temporary
 * bitmap file when the image is clicked. It then starts an outside editor on that file and, on
 * each timer tick, loads the file back when its stamp changed. A TEditRecord in the form's user
 * data holds the file's last stamp and the editor's process id between calls. The record exists
 * from the first successful save until the page closes. The editor program is kept behind a mutex
 * and chosen again at each start.
 */
#include "crashreport/delivery/assistant/screenshot_form.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "crashreport/foundation/text/paths.h"
#include "crashreport/foundation/text/texts.h"

extern char** environ;

namespace txdv::vel {
namespace {

// Function-local statics are built on first use, so they are ready whatever order static
// initialisers run in.
std::mutex& EditorLock() {
    static std::mutex lock;
    return lock;
}

std::string& EditorProgram() {
    static std::string program;
    return program;
}

// True when the editor has ended (and is reaped); an unknown child counts as ended.
bool EditorEnded(pid_t pid) {
    // With WNOHANG, waitpid returns 0 while the child runs, its pid once it has ended and been
    // reaped, and -1 on error, such as a pid that is not our child.
    const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
    return r == pid || r < 0;
}

// Kept in the page's user data while an edit is under way.
struct TEditRecord {
    TFileStamp Stamp;
    pid_t Editor = -1;

    TEditRecord() = default;
    TEditRecord(const TEditRecord&) = delete;
    TEditRecord& operator=(const TEditRecord&) = delete;
    // The editor is not ours to end; it is reaped in the background once the user closes it.
    ~TEditRecord() {
        // A still-running editor is waited on from a detached thread, so its exit is collected
        // without blocking whoever drops the record.
        if (Editor > 0 && !EditorEnded(Editor)) std::thread([pid = Editor] { ::waitpid(pid, nullptr, 0); }).detach();
    }
};

// The cast is unchecked, so this page's UserData must only ever hold a TEditRecord.
TEditRecord* RecordOf(const TNVForm& form) { return static_cast<TEditRecord*>(form.UserData.get()); }

void Beep() {
    if (const auto& beep = NVWindowHooks().Beep) beep();
}

} // namespace

bool GetScreenshotTempFile(WideString& path) {
    const WideString folder = GetLibTempFolder();
    if (folder.empty()) return false;
    // No separator is added, so the folder is used exactly as GetLibTempFolder returns it.
    path = folder + u"screenShot.bmp";
    return true;
}

TFileStamp GetFileModifiedTime(const WideString& path) {
    struct stat st{};
    if (::stat(WideToUtf8(path).c_str(), &st) != 0) return {};
    // Example: 10 s and 5 ns give 10000000005. The size is part of the stamp, so a rewrite that
    // keeps the same time still counts as a change.
    return {static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
            static_cast<std::int64_t>(st.st_size), true};
}

void SetScreenshotEditor(const std::string& program) {
    std::lock_guard<std::mutex> guard(EditorLock());
    EditorProgram() = program;
}

std::string ScreenshotEditor() {
    std::lock_guard<std::mutex> guard(EditorLock());
    if (!EditorProgram().empty()) return EditorProgram();
    const char* fromEnvironment = std::getenv("TXDV_BMP_EDITOR");
    // An empty variable counts as unset and falls through to xdg-open.
    return fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment : "xdg-open";
}

pid_t StartScreenshotEditor(const WideString& path) {
    std::string program = ScreenshotEditor();
    std::string file = WideToUtf8(path);
    // posix_spawnp takes mutable argument strings, so these local copies supply them and stay
    // alive through the call.
    char* argv[] = {program.data(), file.data(), nullptr};
    pid_t pid = -1;
    // The p variant searches PATH for a bare program name such as xdg-open.
    if (::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
    return pid;
}

void HandleScreenshotForm(TNVForm& form, int action, TNVItem* item, IAssistantException* exception) {
    if (exception == nullptr) return;
    TNVImage* image = form.ImageByName(u"ScrShotImg");
    TNVCheckBox* attach = form.CheckBoxByName(u"AttachCheck");
    switch (action) {
        case ActionLoaded:
            if (image != nullptr) image->SetBitmap(exception->ScreenShot());
            if (attach != nullptr) attach->SetChecked(exception->AppendScreenShot());
            break;
        case ActionClosing:
            // Dropping the record runs its destructor, which leaves a still-open editor to be
            // reaped in the background. The temporary file is removed only when an edit was
            // started.
            if (RecordOf(form) != nullptr) {
                form.UserData.reset();
                WideString path;
                if (GetScreenshotTempFile(path)) ::unlink(WideToUtf8(path).c_str());
            }
            // The flag is written back on every close, whether or not an edit happened.
            if (attach != nullptr) exception->SetAppendScreenShot(attach->Checked());
            break;
        case ActionChanged: {
            WideString path;
            if (!GetScreenshotTempFile(path)) return;
            if (item != nullptr) {
                // A change from any item other than an image that holds a bitmap is ignored.
                if (item->Kind() != TNVItemKind::Image || !static_cast<TNVImage*>(item)->Bitmap()) return;
                if (RecordOf(form) == nullptr) {
                    const NVBitmapPtr shot = exception->ScreenShot();
                    // The file is written only when no record exists yet. Later clicks reopen the
                    // editor on the file as it stands, earlier edits included.
                    if (!shot || !shot->SaveAsBmp(path)) return;
                    auto record = std::make_shared<TEditRecord>();
                    record->Stamp = GetFileModifiedTime(path);
                    form.UserData = std::move(record);
                }
                TEditRecord* record = RecordOf(form);
                // A finished editor is forgotten, so the next click starts a new one; while one
                // still runs, clicks start nothing.
                if (record->Editor > 0 && EditorEnded(record->Editor)) record->Editor = -1;
                if (record->Editor <= 0) {
                    record->Editor = StartScreenshotEditor(path);
                    if (record->Editor <= 0) Beep();
                }
            } else if (TEditRecord* record = RecordOf(form)) {
                // A null item is the timer tick, and nothing happens on it until a click has
                // created the record.
                const TFileStamp now = GetFileModifiedTime(path);
                // Unchanged time and size mean the editor has not saved since the last load.
                if (now == record->Stamp) return;
                // A file the editor is still writing, or garbage, fails to load: tried again next tick.
                NVBitmapPtr edited = LoadNVBitmap(path);
                if (!edited) return;
                // The stamp moves only after a successful load, so a failed attempt is repeated on
                // the next tick.
                record->Stamp = now;
                exception->SetScreenShot(edited);
                if (image != nullptr) image->SetBitmap(edited);
            }
            break;
        }
        default: break;
    }
}

} // namespace txdv::vel
