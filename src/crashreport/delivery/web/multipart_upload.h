#pragma once
// The plain upload of a bug report over HTTP: the prepared attachment files are opened and
// weighed into the progress phases (OpenAttachmentHandles), then sent with the report's fields as
// one multipart form.
#include <vector>

#include "crashreport/delivery/mail/mail_attachments.h"
#include "crashreport/delivery/web/win_http.h"
#include "crashreport/foundation/text/strings.h"

namespace txdv::vel {

// The prepared attachments open for an upload, with their names.
struct TUploadFiles {
    TOpenAttachments Handles;
    std::vector<TUploadFile> Files;  // the opened ones, in order
};

// OpenAttachmentHandles on the client's progress as the web transports do (no MX lookup, not SMTP:
// PrepAttMsg 500, ConnMsg 5000, SendAttMsg size / 16 per opened file, SendFinalMsg 1000, then the
// next phase); each opened file keeps its send-as name (its own name when that is empty) and its
// field name (the send-as name when empty). False, with the client's error set, when none of a
// non-empty list opens.
bool OpenUploadFiles(TWinHttp& http, const TPreparedAttachments& prepared, const TSendTexts& texts, TUploadFiles& out);

// Opens the attachments, moves the progress on and uploads the fields and files to the client's
// base path, with sender in the From header and "MailFrom"/"MailAddr" reduced to bare addresses.
// The reply text is kept in the module state (LastUploadResponse). False when no attachment of a
// non-empty list opens or the upload fails (the client's error tells why).
bool UploadBugReportViaHttp(TWinHttp& http, const WideString& sender, const TFieldList& fields,
                            const TPreparedAttachments& prepared, const TSendTexts& texts);

} // namespace txdv::vel
