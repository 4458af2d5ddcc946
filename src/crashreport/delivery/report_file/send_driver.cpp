/*
 * Delivers one bug report by trying each transport the settings switch on until one succeeds.
 * SendBugReport either passes the job to a new thread, which later calls SendBugReportThreadProc,
 * or calls SendNow in the current thread. SendNow makes a temporary folder for this one send. It
 * writes the report copy and the screenshot into that folder and hands them, with the settings'
 * attachments, to PrepareAttachments. It then tries the web transports, SMTP, the mail composer
 * and mailto, in that order. The window hooks are kept in one store behind a mutex, and each send
 * reads a copy of them.
 */
#include "crashreport/delivery/report_file/send_driver.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

#include "crashreport/capture/report/fields.h"
#include "crashreport/capture/settings/settings.h"
#include "crashreport/delivery/report_file/bug_report_file.h"
#include "crashreport/delivery/mail/mail_addresses.h"
#include "crashreport/delivery/mail/mail_attachments.h"
#include "crashreport/delivery/mail/mail_fallbacks.h"
#include "crashreport/delivery/mail/smtp_client.h"
#include "crashreport/delivery/web/web_transport.h"
#include "crashreport/foundation/text/paths.h"
#include "crashreport/foundation/text/texts.h"
#include "crashreport/foundation/text/textvars.h"
#include "crashreport/foundation/process/threads.h"

namespace txdv::vel {

namespace {

// Guards HooksStore. Readers take a copy, so they never hold this lock while a hook runs.
std::mutex HooksLock;
TSendDriverHooks& HooksStore() {
    static TSendDriverHooks hooks;
    return hooks;
}

// Uses lstat, so a symbolic link counts as present even when it points nowhere.
bool FileExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The folder of one send inside the crash reporter's temporary folder ("/" at the end; empty when
// none can be made). Each send has its own: a new exception empties the temporary folder, and a
// background send of the previous report may still be reading its files.
std::string MakeSendFolder() {
    const std::string base = WideToUtf8(GetLibTempFolder());
    if (base.empty()) return {};
    std::string folder = base + "send-XXXXXX";
    // mkdtemp replaces the XXXXXX in place with a unique name, so two sends running at the same
    // time never share a folder.
    if (::mkdtemp(folder.data()) == nullptr) return {};
    return folder + "/";
}

// An SMTP port outside 0..65535 becomes 0. For example, 70000 or -1 gives 0, and 587 stays 587.
std::uint16_t PortOf(std::int32_t value) {
    return value >= 0 && value <= 65535 ? static_cast<std::uint16_t>(value) : 0;
}

// Records what was copied, so that the collected file is deleted after a send only when it still
// matches Stamp.
struct TReportCopy {
    std::string Original;     // the collected report file that was copied
    TReportFileStamp Stamp;
    bool DeleteAfterSend = false;
};

// The report file that goes along: a copy of the collected reports (with this one added unless it
// was saved there already) or this report alone, in the send's folder.
void AddReportFile(IVESettings& settings, IVEExceptionEx* marks, const WideString& report, const std::string& folder,
                   std::vector<TMailAttachment>& list, TReportCopy& copyInfo) {
    const WideString collected = CollectedBugReportFileName(settings.ModuleHandle(), settings.GetBugRepFile());
    const WideString name = PathFileNameW(collected);
    std::string copy = folder + WideToUtf8(name);
    const bool savedBefore = marks != nullptr && marks->ReportSaved();
    bool copied = false;
    // The collected file is copied only when the settings ask for it to be attached. Otherwise the
    // copy holds this report alone.
    if (settings.GetAttachBugRepFile()) {
        copied = CopyBugReportFile(WideToUtf8(collected), copy, copyInfo.Stamp);
        if (copied) {
            copyInfo.Original = WideToUtf8(collected);
            copyInfo.DeleteAfterSend = settings.GetDelBugRepFile();
        }
    }
    // Removes any partial copy, so that the save below starts a fresh file.
    if (!copied) ::unlink(copy.c_str());
    // This report is written into the copy when there is no copy, or when it was never saved to
    // the collected file. Otherwise the copy would lack it.
    if (!copied || !savedBefore) {
        if (!SaveBugReportFile(Utf8ToWide(copy), report, 0, &settings, true)) {
            const auto ticks = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count();
            // Second try under a name that starts with the current tick count, for the case where
            // the first name cannot be written.
            copy = folder + std::to_string(ticks) + WideToUtf8(name);
            if (!SaveBugReportFile(Utf8ToWide(copy), report, 0, &settings, true)) ::unlink(copy.c_str());
        }
    }
    // Writing into the send's copy is not a save of the report, so the mark goes back to unsaved
    // when it was unsaved before.
    if (marks != nullptr && !savedBefore) marks->SetReportSaved(false);
    if (FileExists(copy)) {
        list.push_back({Utf8ToWide(copy), settings.GetBugRepSendAs(), settings.GetBugRepZip(), u"BugReport"});
    } else {
        // Nothing goes along, so the collected file must not be deleted after the send.
        copyInfo.DeleteAfterSend = false;
    }
}

bool SendNow(const WideString& report, const NVBitmapPtr& screenShot, TWindowHandle owner, bool inBackground,
             IVESettings& settings, bool silent, const TSendDriverHooks& hooks) {
    // The settings object may also carry the report's saved and sent marks. marks is null when it
    // does not.
    TIntf<IVEExceptionEx> marks = TIntf<IVESettings>(&settings).As<IVEExceptionEx>();
    const WideString recipient = settings.GetMailAddr();
    const WideString sender = BugReportSender(settings.GetMailFrom(), recipient);
    WideString subject = settings.GetMailSubj(), body = settings.GetMailBody();
    const WideString exceptClass = GetReportHeaderValue(report, u"exception class");
    const WideString details = GetReportSection(report, u"error details");
    const WideString message = GetReportHeaderValue(report, u"exception message");
    // Fills the text variables in subject and body from the report's header values and its
    // error-details section.
    ExpandTextVars(settings.ModuleHandle(), subject, exceptClass, details, report, message);
    ExpandTextVars(settings.ModuleHandle(), body, exceptClass, details, report, message);

    const bool smtpServer = settings.GetMailAsSmtpServer(), smtpClient = settings.GetMailAsSmtpClient();
    const bool upload = settings.GetUploadViaHttp(), fogBugz = settings.GetFogBugz(), bugzilla = settings.GetBugZilla(),
               mantis = settings.GetMantis(), mapi = settings.GetMailViaMapi();
    const bool web = upload || fogBugz || bugzilla || mantis;
    const TSendTexts texts = SendTextsOf(settings);

    const std::string folder = MakeSendFolder();
    TPreparedAttachments prepared;
    TReportCopy reportCopy;
    std::string screenshotFile;
    // Attachments are prepared only when some transport that can carry files is switched on.
    if (smtpServer || smtpClient || web || mapi) {
        std::vector<TMailAttachment> list;
        if (settings.GetAttachBugRep() && !folder.empty()) AddReportFile(settings, marks.get(), report, folder, list, reportCopy);
        if (screenShot && !folder.empty()) {
            screenshotFile = folder + "screenShot.png";
            ::unlink(screenshotFile.c_str());
            if (screenShot->SaveAsPng(Utf8ToWide(screenshotFile), ScreenshotPngFormat(settings.GetScrShotDepth())))
                list.push_back({Utf8ToWide(screenshotFile), settings.GetScrShotSendAs(), settings.GetScrShotZip(), u"ScreenShot"});
        }
        if (TIntf<IVEAttachments> extra = settings.AdditionalAttachments()) {
            // The list is locked while it is read. ItemAt returns false past the last item, which
            // ends the loop.
            extra->EnterLock();
            WideString file, sendAs, zip, field;
            for (int i = 0; extra->ItemAt(i, file, sendAs, zip, field); ++i) list.push_back({file, sendAs, zip, field});
            extra->LeaveLock();
        }
        TPrepareSettings prepare;
        prepare.MailAsSmtpServer = smtpServer;
        prepare.MailAsSmtpClient = smtpClient;
        prepare.UploadViaHttp = upload;
        prepare.FogBugz = fogBugz;
        prepare.BugZilla = bugzilla;
        prepare.Mantis = mantis;
        prepare.AutoSendBox = settings.GetAutoSendBox();
        prepare.Texts = texts;
        TAttachmentEnv env;
        env.TempFolder = folder;
        env.IconModule = settings.ModuleHandle();
        env.ParentWindow = owner;
        prepared = PrepareAttachments(prepare, list, silent, inBackground, env);
    }

    TIntf<IVEFields> fields;
    // Works on a duplicate, so the values set below never change the settings' own fields. Without
    // any fields, a new empty set is used.
    if (TIntf<IVEFields> extra = settings.AdditionalFields()) fields = extra->Duplicate();
    if (!fields) {
        fields = MakeIntf<TIVEFields>(nullptr, nullptr);
        fields.As<IVEFieldsEx>()->Accept();
    }
    // Only values that are not empty are set, so empty ones never replace values already in the
    // fields.
    if (!sender.empty()) fields->SetValueOf(u"MailFrom", sender);
    if (!subject.empty()) fields->SetValueOf(u"MailSubject", subject);
    if (!body.empty()) fields->SetValueOf(u"MailBody", body);
    if (!recipient.empty()) fields->SetValueOf(u"MailAddr", recipient);

    bool sent = false;
    // The web transports go first, and SMTP runs only when none of them has sent the report.
    if (web) {
        const TReportValues values{GetReportHeaderValue(report, u"computer name"),
                                   GetReportHeaderValue(report, u"operating system"),
                                   GetReportHeaderValue(report, u"version"), GetReportHeaderValue(report, u"callstack crc")};
        sent = SendViaWebTransport(settings, values, sender, fields.get(), prepared, silent);
    }
    if (!sent && (smtpServer || smtpClient)) {
        TSmtpSend mail;
        mail.Recipients = recipient;
        mail.From = sender;
        mail.Subject = subject;
        mail.Body = body;
        mail.Files = prepared.Files;
        mail.Names = prepared.SendAs;
        // When both SMTP modes are on, acting as its own mail server takes precedence, and the
        // configured server settings are not used.
        if (smtpServer) {
            if (!recipient.empty() && IsOnline(!silent)) sent = SendMailViaSmtp(prepared.Progress.get(), texts, mail);
        } else {
            mail.Server = settings.GetSmtpServer();
            mail.Port = PortOf(settings.GetSmtpPort());
            mail.ImplicitSsl = settings.GetSmtpSsl();
            mail.UseTls = settings.GetSmtpTls();
            mail.Account = settings.GetSmtpAccount();
            mail.Password = settings.GetSmtpPassword();
            // The configured-server mode also needs a server name before it connects.
            if (!recipient.empty() && !mail.Server.empty() && IsOnline(!silent))
                sent = SendMailViaSmtp(prepared.Progress.get(), texts, mail);
        }
    }
    // The progress alert is closed before the composer or the mailto handler opens.
    if (prepared.Progress) prepared.Progress->Dismiss();
    // The screenshot is kept only while the composer may still need to attach it, that is, when
    // nothing has been sent yet and the composer is switched on.
    if (!screenshotFile.empty() && (sent || !mapi)) ::unlink(screenshotFile.c_str());

    bool composerHasFiles = false;
    if (!sent && mapi) {
        TMailProgramEnv env;
        env.TempFolder = folder;
        // Only a result of 1 counts as sent.
        sent = SendMailViaMapi(recipient, subject, body, prepared.Files, prepared.SendAs, silent, env) == 1;
        // The folder must outlive this call when the composer was given files, because it reads
        // them later.
        composerHasFiles = sent && !prepared.Files.empty();
    }
    if (!sent && settings.GetMailViaMailto() && !silent) {
        // A mailto message carries no files, so the collected report was never sent and must stay.
        reportCopy.DeleteAfterSend = false;
        if (owner != 0 && hooks.MakeNotTopmost) hooks.MakeNotTopmost(owner);
        // A mailto URL carries no files: the report itself goes as the text.
        sent = SendMailViaMailto(recipient, subject, prepared.Files.empty() ? body : report);
    }
    if (!sent && !silent && hooks.FailureBox) hooks.FailureBox(owner, settings.GetSendFailMsg());
    if (sent) {
        if (marks) marks->SetReportSent(true);
        // Both the copy's flag and the current setting must ask for deletion.
        if (reportCopy.DeleteAfterSend && settings.GetDelBugRepFile())
            DeleteBugReportFileIfUnchanged(reportCopy.Original, reportCopy.Stamp);
    }
    // The composer reads its files after it has started: they stay until the program ends and its
    // private temporary folder goes.
    if (!folder.empty() && !composerHasFiles) ClearPrivateFolder(folder);
    return sent;
}

} // namespace

// Returns a copy, so a caller can use the hooks while another thread replaces them.
TSendDriverHooks SendDriverHooks() {
    std::lock_guard lock(HooksLock);
    return HooksStore();
}

// Replaces all three hooks at once. Any hook left empty in hooks becomes null.
void SetSendDriverHooks(TSendDriverHooks hooks) {
    std::lock_guard lock(HooksLock);
    HooksStore() = std::move(hooks);
}

int ScreenshotPngFormat(int scrShotDepth) {
    switch (scrShotDepth) {
    case 4: return PngGrey;
    case 51200: return PngCap51200;
    case 102400: return PngCap102400;
    case 204800: return PngCap204800;
    case 307200: return PngCap307200;
    default: return PngColour;
    }
}

// MailFrom wins whenever it is set. Otherwise the first address of mailAddr gets the fixed display
// name.
WideString BugReportSender(const WideString& mailFrom, const WideString& mailAddr) {
    if (!mailFrom.empty()) return mailFrom;
    WideString list = mailAddr;
    if (CountMailAddresses(list) == 0) return {};
    return u"velExcept " + Utf8ToWide(EncodeMailAddress(MailAddressAt(list, 1), false));
}

// inBackground is true here, so SendBugReport sends in this thread and does not start yet another
// one. There is no window owner and no thread slot.
bool SendBugReportThreadProc(std::unique_ptr<TSendBugReportExRec> record) {
    return SendBugReport(record->Report, record->ScreenShot, 0, nullptr, true, record->Settings.get(), true,
                         record->Silent);
}

bool SendBugReport(const WideString& report, NVBitmapPtr screenShot, TWindowHandle owner, TSendThreadSlot* threadSlot,
                   bool inBackground, IVESettings* settings, bool sendInBackground, bool silent) {
    // An empty report is never sent.
    if (report.empty()) return false;
    TIntf<IVESettings> held(settings);
    // Without settings passed in, those of the calling module are used, and without those the send
    // fails.
    if (!held) held = GetCallerSettings(1);
    if (!held) return false;
    const TSendDriverHooks hooks = SendDriverHooks();
    // A thread is started only when one is asked for and this is not already a background send.
    if (sendInBackground && !inBackground) {
        // Waits at most 250 ms. A true result means no thread may start now, so the send runs in
        // this thread instead.
        const bool locked = hooks.LoaderLocked ? hooks.LoaderLocked(250) : IsLoaderLocked(250);
        if (!locked) {
            if (owner != 0 && hooks.MakeNotTopmost) hooks.MakeNotTopmost(owner);
            // The record takes its own copies of the report, the screenshot reference and the
            // settings, so the caller may return before the thread reads them.
            auto record = std::make_unique<TSendBugReportExRec>();
            record->Report = report;
            record->ScreenShot = screenShot;
            record->Silent = silent;
            record->Settings = held;
            try {
                // The std::thread constructor throws std::system_error when no thread can be
                // created, and the catch below then sends in this thread.
                std::thread thread([record = std::move(record)]() mutable { SendBugReportThreadProc(std::move(record)); });
                if (threadSlot != nullptr) {
                    threadSlot->Store(std::move(thread));
                } else {
                    thread.detach();
                }
                // True here means only that the job was handed over, not that the report was sent.
                return true;
            } catch (const std::system_error&) {
                // No thread to be had: the send runs here.
            }
        }
    }
    return SendNow(report, screenShot, owner, inBackground, *held, silent, hooks);
}

} // namespace txdv::vel
