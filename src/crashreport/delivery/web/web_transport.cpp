/*
 * Picks and runs the web delivery of a report from the settings: one of three bug trackers,
 * FogBugz before Bugzilla before Mantis, or else the plain multipart upload. MakeWebClient builds
 * the HTTP client from the server, the port and both sets of credentials. The helpers ending in Of
 * copy the settings, report values and form fields into the value types the senders take.
 */
#include "crashreport/delivery/web/web_transport.h"

#include "crashreport/delivery/mail/mail_addresses.h"

namespace txdv::vel {

std::unique_ptr<TWinHttp> MakeWebClient(IVESettings& settings, const ProgressAlertPtr& progress, bool bugTracker) {
    TWinHttpOptions o;
    o.Server = settings.GetHttpServer();
    // For trackers one trailing slash is dropped, since the scripts appended to the base path
    // start with '/'.
    if (bugTracker && !o.Server.empty() && o.Server.back() == '/') o.Server.pop_back();
    o.Ssl = settings.GetHttpSsl();
    const std::int32_t port = settings.GetHttpPort();
    // A port outside 0 to 65535 becomes 0.
    o.Port = port >= 0 && port <= 65535 ? static_cast<std::uint16_t>(port) : 0;
    o.HttpUser = settings.GetHttpAccount();
    o.HttpPassword = settings.GetHttpPassword();
    o.BugTrackerUser = settings.GetBugTrAccount();
    o.BugTrackerPassword = settings.GetBugTrPassword();
    o.Progress = progress;
    return std::make_unique<TWinHttp>(std::move(o));
}

TSendTexts SendTextsOf(IVESettings& settings) {
    TSendTexts t;
    t.SendBoxTitle = settings.GetSendBoxTitle();
    t.PrepAttMsg = settings.GetPrepAttMsg();
    t.MxLookMsg = settings.GetMxLookMsg();
    t.ConnMsg = settings.GetConnMsg();
    t.SendMailMsg = settings.GetSendMailMsg();
    t.SendAttMsg = settings.GetSendAttMsg();
    t.SendFinalMsg = settings.GetSendFinalMsg();
    return t;
}

TFieldList FieldListOf(IVEFields* fields) {
    TFieldList out;
    if (fields == nullptr) return out;
    // The fields stay locked while they are read, so names and values come from one state; each
    // value is looked up by its name.
    fields->EnterLock();
    for (int i = 0, n = fields->Count(); i < n; ++i) {
        const WideString name = fields->NameAt(i);
        out.emplace_back(name, fields->ValueOf(name));
    }
    fields->LeaveLock();
    return out;
}

TTrackerReport TrackerReportOf(IVESettings& settings, const TReportValues& values, const WideString& sender,
                               const TPreparedAttachments& prepared) {
    TTrackerReport r;
    r.Title = settings.GetBugTrTitle();
    r.Description = settings.GetBugTrDescr();
    r.Project = settings.GetBugTrProject();
    r.Area = settings.GetBugTrArea();
    r.AssignTo = settings.GetBugTrAssignTo();
    r.CallStack = values.CallStack;
    r.Sender = sender;
    r.ComputerName = values.ComputerName;
    r.Version = values.Version;
    r.OperatingSystem = values.OperatingSystem;
    r.Attachments = prepared;
    r.Texts = SendTextsOf(settings);
    return r;
}

bool SendViaWebTransport(IVESettings& settings, const TReportValues& values, const WideString& sender,
                         IVEFields* fields, const TPreparedAttachments& prepared, bool silent) {
    const bool fogBugz = settings.GetFogBugz(), bugzilla = settings.GetBugZilla(), mantis = settings.GetMantis();
    const bool tracker = fogBugz || bugzilla || mantis;
    // Returns false without trying when neither a tracker nor the HTTP upload is enabled, when no
    // server is set, or when IsOnline fails.
    if (!tracker && !settings.GetUploadViaHttp()) return false;
    if (settings.GetHttpServer().empty() || !IsOnline(!silent)) return false;
    ProgressAlertPtr progress = prepared.Progress;
    const auto http = MakeWebClient(settings, progress, tracker);
    // Only the first enabled tracker is used, and the plain upload is skipped whenever any tracker
    // is enabled.
    if (tracker) {
        const TTrackerReport report = TrackerReportOf(settings, values, sender, prepared);
        if (fogBugz) return SubmitToFogBugz(*http, report);
        if (bugzilla) return SubmitToBugzilla(*http, report);
        return SubmitToMantis(*http, report);
    }
    return UploadBugReportViaHttp(*http, sender, FieldListOf(fields), prepared, SendTextsOf(settings));
}

} // namespace txdv::vel
