#pragma once
// The web transports as the send driver starts them from the crash reporter's settings: the
// client, the phase texts, the fields and the bug tracker's report, and the web step itself.
#include <memory>

#include "crashreport/capture/report/fields.h"
#include "crashreport/capture/settings/settings_intf.h"
#include "crashreport/delivery/web/bug_trackers.h"
#include "crashreport/delivery/mail/mail_attachments.h"
#include "crashreport/delivery/web/multipart_upload.h"
#include "crashreport/delivery/web/win_http.h"

namespace txdv::vel {

// The report's header values the web transports send.
struct TReportValues {
    WideString ComputerName;     // "computer name"
    WideString OperatingSystem;  // "operating system"
    WideString Version;          // "version"
    WideString CallStack;        // "callstack crc"
};

// A client made from HttpServer (for a bug tracker without one trailing "/"), HttpSsl, HttpPort (a
// value outside 0..65535 counts as 0), HttpAccount, HttpPassword, BugTrAccount and BugTrPassword,
// with the given progress.
std::unique_ptr<TWinHttp> MakeWebClient(IVESettings& settings, const ProgressAlertPtr& progress, bool bugTracker);
// The texts of the send phases.
TSendTexts SendTextsOf(IVESettings& settings);
// The fields of a list in order; none for a null list.
TFieldList FieldListOf(IVEFields* fields);
// BugTrTitle, BugTrDescr, BugTrProject, BugTrArea and BugTrAssignTo with the report's values, the
// sender and the prepared attachments.
TTrackerReport TrackerReportOf(IVESettings& settings, const TReportValues& values, const WideString& sender,
                               const TPreparedAttachments& prepared);

// The send driver's web step: when FogBugz, BugZilla, Mantis or UploadViaHttp is set, HttpServer is
// not empty and IsOnline says so, one client files the report with exactly one of FogBugz,
// Bugzilla and Mantis, in that priority, or else uploads it (sender, fields, prepared files). The
// progress is the prepared attachments'. False when no web transport applies or it failed (then
// HttpModuleState tells why).
bool SendViaWebTransport(IVESettings& settings, const TReportValues& values, const WideString& sender,
                         IVEFields* fields, const TPreparedAttachments& prepared, bool silent);

} // namespace txdv::vel
