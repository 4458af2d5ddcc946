#pragma once
// Attachments of a bug report on their way out: grouping into zip archives in the crash
// reporter's temporary folder, opening the files for sending and their content types.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crashreport/delivery/progress/progress_alert.h"
#include "crashreport/foundation/text/strings.h"

namespace txdv::vel {

// The settings texts of the send phases (their built-in values to start with).
struct TSendTexts {
    WideString SendBoxTitle = u"Sending bug report...";
    WideString PrepAttMsg = u"Prepare attachments...";
    WideString MxLookMsg = u"Searching for mail server...";
    WideString ConnMsg = u"Connecting to server...";
    WideString SendMailMsg = u"Sending mail...";
    WideString SendAttMsg = u"Sending attachments...";
    WideString SendFinalMsg = u"Finalizing...";
};

// One entry of the attachment list: the file, the name it is sent as, the zip archive it goes
// into (empty: none) and the name of its form field.
struct TMailAttachment {
    WideString File;
    WideString SendAs;
    WideString Zip;
    WideString Field;
};

struct TPrepareSettings {
    bool MailAsSmtpServer = false;
    bool MailAsSmtpClient = false;
    bool UploadViaHttp = false;
    bool FogBugz = false;
    bool BugZilla = false;
    bool Mantis = false;
    bool AutoSendBox = false;
    TSendTexts Texts;
};

struct TPreparedAttachments {
    ProgressAlertPtr Progress;
    std::vector<WideString> Files;
    std::vector<WideString> SendAs;
    std::vector<WideString> Fields;
};

// The seams to the rest of the crash reporter: the private temporary folder (with a trailing
// "/"; empty: the crash reporter's own, GetLibTempFolder), how a relative file name becomes
// absolute (nullptr: MakeAbsolutePathW, against the program's folder), the module that holds the
// progress window's icon and the window the progress window belongs to.
struct TAttachmentEnv {
    std::string TempFolder;
    WideString (*MakeAbsolutePath)(const WideString& path) = nullptr;
    TModuleHandle IconModule = 0;
    TWindowHandle ParentWindow = 0;
};

// Creates the progress alert ("VEISEND32" icon) with the phases of the enabled transports,
// displayed (without taking the focus in a background send) unless an automatic send has
// AutoSendBox off; then goes through the attachments in order:
// files that do not exist are skipped; one without a zip name is kept as it is; the first one
// with a zip name collects every later one of that zip name (any case) into the archive of that
// name in env.TempFolder, each entry named by its send-as name, and the archive is kept as
// (zip file, zip name, zip name). Zip and entry names lose folders and ".." first; a zip that
// cannot be written is left out.
TPreparedAttachments PrepareAttachments(const TPrepareSettings& settings,
                                        const std::vector<TMailAttachment>& attachments, bool automatic,
                                        bool inBackground, const TAttachmentEnv& env);

// Open attachment files: a descriptor (-1 when the file could not be opened) and the 64-bit size
// of each. The destructor closes what is still open.
struct TOpenAttachments {
    bool Ok = false;
    int Opened = 0;
    int Phases = 0; // the progress phases set up

    std::vector<int> Handles;
    std::vector<std::uint64_t> Sizes;
    TOpenAttachments() = default;
    TOpenAttachments(TOpenAttachments&& other) noexcept;
    TOpenAttachments& operator=(TOpenAttachments&& other) noexcept;
    ~TOpenAttachments();
};

// Resets the progress phases (PrepAttMsg 500; MxLookMsg 500 when looking up mail servers; for
// SMTP ConnMsg 500 and SendMailMsg 100, else ConnMsg 5000), opens every regular file read-only
// (each opened one adds a SendAttMsg phase of size / 16), adds SendFinalMsg 1000 and moves to the
// next phase. Ok when at least one file opened or the list is empty.
TOpenAttachments OpenAttachmentHandles(IProgressAlert* progress, const TSendTexts& texts,
                                       const std::vector<WideString>& files, bool lookUpMx, bool smtp);
void CloseAttachmentHandles(TOpenAttachments& handles);

// The content type by extension (any case): text/plain for .txt, .mbr and .ini; image/jpeg,
// image/png, application/zip; application/octet-stream for everything else.
AnsiString MimeTypeForFile(const WideString& fileName);

// A send-as or zip name made safe as a file or entry name: the part after the last "/" or "\",
// without control characters; "." and ".." become empty.
WideString SafeFileName(const WideString& name);

} // namespace txdv::vel
