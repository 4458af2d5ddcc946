// The built-in settings: what every key reads in a module without a settings resource. With
// them the crash reporter is disabled. Order and values are part of the behaviour (the first row
// of a key wins the linear search), so keep the rows in this order.
#include "crashreport/capture/settings/settings_records.h"

namespace txdv::vel {

namespace {

// Fills a row in field order key, type, boolean, integer, string; a Bool row keeps its value only
// in the boolean field, with the integer 0 and the string null.
constexpr TSettingsDefault Bool(const char* key, bool value) { return {key, ptBoolean, value, 0, nullptr}; }
// An Int row keeps its value in the integer field; for example Int("BugRepFileSize", 100000) gives
// boolean false, integer 100000 and no string.
constexpr TSettingsDefault Int(const char* key, std::int32_t value) { return {key, ptInteger, false, value, nullptr}; }
// Enumeration rows such as FocusedBtn or DupExceptDef keep their choice in the integer field, as
// Int does, with the boolean field false.
constexpr TSettingsDefault Enum(const char* key, std::int32_t value) { return {key, ptBoolean, false, value, nullptr}; }
// Without a second argument the string field is null, so Str("HttpServer") carries no text at all,
// while Str("BugRepSendAs", "bugreport.mbr") points at a literal that lasts as long as the
// program.
constexpr TSettingsDefault Str(const char* key, const char* value = nullptr) {
    return {key, ptString, false, 0, value};
}

} // namespace

// constinit makes the array filled during static initialization, so a lookup from another static
// initializer never sees it empty. A key written twice is never found at its second row, and a key
// left out makes FindSettingsDefault return null. Every key must be a non-null literal, because
// the search compares it as text.
constinit const TSettingsDefault SettingsDefaultRows[] = {
    // Start-up and capture
    Bool("Enabled", false),
    Bool("NoSettings", true),
    Bool("CheckFreeze", false),
    Int("FreezeTimeout", 60),
    Bool("WindowsLogo", false),
    Bool("ReportLeaks", false),
    Bool("CrashOnOverrun", false),
    Bool("CrashOnUnderrun", false),
    // Automatic actions and the exception box
    Bool("AutoSave", true),
    Bool("AutoSaveIfNotSent", true),
    Bool("AutoSend", false),
    Bool("AutoSendBox", false),
    Bool("AutoClip", true),
    Bool("PauseThreads", false),
    Bool("PlWaitBox", true),
    Bool("AutoContinue", false),
    Int("AutoRestart", 0),
    Int("AutoClose", 0),
    Int("AutoDelay", 60),
    Bool("SendBtnVis", true),
    Bool("SaveBtnVis", false),
    Bool("PrintBtnVis", false),
    Bool("ShowBtnVis", true),
    Bool("ContinueBtnVis", true),
    Bool("RestartBtnVis", true),
    Bool("CloseBtnVis", true),
    Enum("FocusedBtn", 0),
    Str("SendAssis"),
    Str("SaveAssis"),
    Str("PrintAssis"),
    // Box behaviour and background sending
    Bool("AutoShowBugRep", false),
    Bool("UglyBtns", false),
    Bool("SendInBackgr", true),
    // Delivery: HTTP upload, bug trackers, SMTP, MAPI, mailto, recipient
    Bool("UploadViaHttp", false),
    Str("HttpServer"),
    Bool("HttpSsl", false),
    Int("HttpPort", 0),
    Str("HttpAccount"),
    Str("HttpPassword"),
    Bool("FogBugz", false),
    Bool("BugZilla", false),
    Bool("Mantis", false),
    Str("BugTrAccount"),
    Str("BugTrPassword"),
    Str("BugTrProject"),
    Str("BugTrArea"),
    Str("BugTrAssignTo"),
    Bool("MailAsSmtpServer", false),
    Bool("MailAsSmtpClient", false),
    Str("SmtpServer"),
    Bool("SmtpSsl", false),
    Bool("SmtpTls", false),
    Int("SmtpPort", 0),
    Str("SmtpAccount"),
    Str("SmtpPassword"),
    Bool("MailViaMapi", true),
    Bool("MailViaMailto", true),
    Str("MailAddr"),
    // Attachments, sender and additional fields
    Bool("AttachBugRep", true),
    Bool("AttachBugRepFile", true),
    Bool("DelBugRepFile", true),
    Str("BugRepSendAs", "bugreport.mbr"),
    Str("BugRepZip"),
    Int("ScrShotDepth", 0),
    Bool("ScrShotAppOnly", true),
    Str("ScrShotSendAs", "screenshot.png"),
    Str("ScrShotZip"),
    Str("AddAttachs"),
    Str("MailFrom"),
    Str("AddFields"),
    // Bug report file and report contents
    Str("BugRepFile", "bugreport.mbr"),
    Bool("AppendBugReps", true),
    Int("BugRepFileSize", 100000),
    Bool("NoDupExcepts", true),
    Bool("NoDupFreezes", true),
    Enum("DupExceptDef", 1),
    Enum("DupFreezeDef", 2),
    Bool("ListThreads", true),
    Bool("CpuRegs", true),
    Bool("StackDump", true),
    Bool("ShowDisAsm", true),
    Bool("HideUglyItems", false),
    Bool("ShowRelAddrs", true),
    Bool("ShowRelLines", true),
    Bool("FormatDisAsm", false),
    Int("LimitDisAsm", 5),
    Str("Plugins", "modules|processes|hardware"),
    // Exception filters
    Str("F1Classes"),
    Bool("F1NoBugRep", false),
    Bool("F1NoScrShot", false),
    Bool("F1NoHandlers", false),
    Bool("F1NoSuspend", false),
    Enum("F1ShowCfg", 0),
    Str("F1Assis"),
    Str("F2Classes"),
    Bool("F2NoBugRep", false),
    Bool("F2NoScrShot", false),
    Bool("F2NoHandlers", false),
    Bool("F2NoSuspend", false),
    Enum("F2ShowCfg", 0),
    Str("F2Assis"),
    Bool("GnNoBugRep", false),
    Bool("GnNoScrShot", false),
    Bool("GnNoHandlers", false),
    Bool("GnNoSuspend", false),
    Enum("GnShowCfg", 0),
    Str("GnAssis"),
    // Texts
    Str("TitleBar", "%appname%"),
    Str("ExceptMsg", "An error occurred in the application."),
    Str("FrozenMsg", "The application seems to be frozen."),
    Str("SendBtnTxt", "send bug report"),
    Str("SaveBtnTxt", "save bug report"),
    Str("PrintBtnTxt", "print bug report"),
    Str("ShowBtnTxt", "show bug report"),
    Str("ContinueBtnTxt", "continue application"),
    Str("RestartBtnTxt", "restart application"),
    Str("CloseBtnTxt", "close application"),
    Str("OkBtnTxt", "&OK"),
    Str("DetailsBtnTxt", "&Details"),
    Str("PlWaitTitle", "Information"),
    Str("PlWaitText", "Please wait a moment..."),
    Str("BugTrTitle", "%appname%, %exceptMsg%"),
    Str("BugTrDescr", "error details: \r\n%errorDetails%"),
    Str("MailSubj", "bug report"),
    Str("MailBody", "please find the bug report attached"),
    Str("SendBoxTitle", "Sending bug report..."),
    Str("PrepAttMsg", "Prepare attachments..."),
    Str("MxLookMsg", "Searching for mail server..."),
    Str("ConnMsg", "Connecting to server..."),
    Str("SendMailMsg", "Sending mail..."),
    Str("FieldMsg", "Setting fields..."),
    Str("SendAttMsg", "Sending attachments..."),
    Str("SendFinalMsg", "Finalizing..."),
    Str("SendFailMsg", "Sorry, sending the bug report didn't work."),
    // Version
    Int("VersionVar", 0),
};

// Walks the rows from the first and stops at the first key that matches exactly, case included, so
// "enabled" finds nothing while "Enabled" finds the first row; the cost grows with the number of
// rows.
const TSettingsDefault* FindSettingsDefault(std::string_view key) {
    for (const TSettingsDefault& row : SettingsDefaultRows) {
        // row.Name is turned into a string_view for the comparison, which is why no row may have a
        // null key.
        if (key == row.Name) return &row;
    }
    // Null for an unknown key; otherwise the pointer refers into the static table and stays valid
    // for the whole run.
    return nullptr;
}

} // namespace txdv::vel
