#pragma once
// The plain upload of a bug report over HTTP: the prepared attachment files are opened and
// weighed into the progress phases, then sent with the report's fields as one multipart form.
#include <vector>

#include "crashreport/delivery/progress_alert.h"
#include "crashreport/delivery/win_http.h"
#include "crashreport/foundation/vel_strings.h"

namespace txdv::vel {

// The three parallel lists the attachment preparation (PrepareAttachments) gives: file paths,
// send-as names and form field names.
struct TPreparedAttachments {
    std::vector<WideString> Files;
    std::vector<WideString> SendAsNames;
    std::vector<WideString> FieldNames;
};

// The settings texts of the progress phases (PrepAttMsg, ConnMsg, SendAttMsg, SendFinalMsg).
struct TUploadTexts {
    WideString PrepAttMsg;
    WideString ConnMsg;
    WideString SendAttMsg;
    WideString SendFinalMsg;
};

// The attachment files, open for reading while the object lives.
class TOpenedAttachments {
public:
    TOpenedAttachments() = default;
    ~TOpenedAttachments();
    TOpenedAttachments(const TOpenedAttachments&) = delete;
    TOpenedAttachments& operator=(const TOpenedAttachments&) = delete;

    // Opens each file that is a regular file we may read (others are skipped) and sets the
    // phases: PrepAttMsg 500, ConnMsg 5000, SendAttMsg with weight size / 16 per opened file,
    // SendFinalMsg 1000; then moves to the next phase. True when a file opened or the list is
    // empty.
    bool Open(IProgressAlert& progress, const TPreparedAttachments& attachments, const TUploadTexts& texts);
    // Open with the client's progress; a failure becomes the client's error.
    bool OpenFor(TWinHttp& http, const TPreparedAttachments& attachments, const TUploadTexts& texts);
    const std::vector<TUploadFile>& Files() const { return Opened; }
    void Close();

private:
    std::vector<TUploadFile> Opened;
};

// Opens the attachments, moves the progress on and uploads the fields and files to the client's
// base path, with sender in the From header and "MailFrom"/"MailAddr" reduced to bare addresses.
// The reply text is kept in the module state (LastUploadResponse). False when no attachment of a
// non-empty list opens or the upload fails (the client's error tells why).
bool UploadBugReportViaHttp(TWinHttp& http, const WideString& sender, const TFieldList& fields,
                            const TPreparedAttachments& attachments, const TUploadTexts& texts);

} // namespace txdv::vel
