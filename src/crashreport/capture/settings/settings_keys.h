/*
 * Each consumer expands a list by passing its own X(kind, Key) macro, so a list has no effect
 * until it is expanded. The interfaces expand the lists in place, which makes entry order their
 * declaration order and so their virtual slot order: moving, inserting or removing an entry shifts
 * every later slot of that interface. A run of GetBool entries followed by SetBool entries, as for
 * SendBtnVis to CloseBtnVis, puts all seven getters before all seven setters, whereas a Bool entry
 * pairs them. HttpServer and SmtpServer are the only Ansi entries, so their getters and setters
 * use AnsiString.
 */
#pragma once
// The keyed operations of the settings interfaces, in interface order, as lists of X(kind, Key).
// The key text is the name: Get<Key> and Set<Key> read and write the setting "<Key>".
// Kinds: Bool, Int (integers and enumerations), Str (wide text), Ansi (Windows-1252 text) stand
// for a getter followed by its setter; GetBool, SetBool, GetInt, GetStr, SetStr for one of them.
// The interfaces declare their operations from these lists and TIVESettings implements them from
// the same lists, so the two can never disagree on a key.

// IVESettings, operations 2 to 8.
#define VEL_SETTINGS_OPS_2_TO_8(X)                                                                                     \
    X(Bool, AutoSave)                                                                                                  \
    X(Bool, AutoSaveIfNotSent)                                                                                         \
    X(Bool, AutoSend)                                                                                                  \
    X(Bool, AutoSendBox)                                                                                               \
    X(Bool, AutoClip)                                                                                                  \
    X(Bool, PauseThreads)                                                                                              \
    X(Bool, PlWaitBox)                                                                                                 \
    X(Bool, AutoContinue)                                                                                              \
    X(Int, AutoRestart)                                                                                                \
    X(Int, AutoClose)                                                                                                  \
    X(Int, AutoDelay)                                                                                                  \
    X(GetBool, SendBtnVis)                                                                                             \
    X(GetBool, SaveBtnVis)                                                                                             \
    X(GetBool, PrintBtnVis)                                                                                            \
    X(GetBool, ShowBtnVis)                                                                                             \
    X(GetBool, ContinueBtnVis)                                                                                         \
    X(GetBool, RestartBtnVis)                                                                                          \
    X(GetBool, CloseBtnVis)                                                                                            \
    X(SetBool, SendBtnVis)                                                                                             \
    X(SetBool, SaveBtnVis)                                                                                             \
    X(SetBool, PrintBtnVis)                                                                                            \
    X(SetBool, ShowBtnVis)                                                                                             \
    X(SetBool, ContinueBtnVis)                                                                                         \
    X(SetBool, RestartBtnVis)                                                                                          \
    X(SetBool, CloseBtnVis)                                                                                            \
    X(Int, FocusedBtn)                                                                                                 \
    X(Str, SendAssis)                                                                                                  \
    X(Str, SaveAssis)                                                                                                  \
    X(Str, PrintAssis)                                                                                                 \
    X(Bool, AutoShowBugRep)                                                                                            \
    X(Bool, UglyBtns)                                                                                                  \
    X(Bool, SendInBackgr)                                                                                              \
    X(Str, MailAddr)                                                                                                   \
    X(Bool, FogBugz)                                                                                                   \
    X(Bool, BugZilla)                                                                                                  \
    X(Bool, Mantis)                                                                                                    \
    X(Bool, UploadViaHttp)                                                                                             \
    X(Ansi, HttpServer)                                                                                                \
    X(Bool, HttpSsl)                                                                                                   \
    X(Int, HttpPort)                                                                                                   \
    X(Str, HttpAccount)                                                                                                \
    X(Str, HttpPassword)                                                                                               \
    X(Str, BugTrAccount)                                                                                               \
    X(Str, BugTrPassword)                                                                                              \
    X(Str, BugTrProject)                                                                                               \
    X(Str, BugTrArea)                                                                                                  \
    X(Str, BugTrAssignTo)                                                                                              \
    X(Bool, MailAsSmtpServer)                                                                                          \
    X(Bool, MailAsSmtpClient)                                                                                          \
    X(Ansi, SmtpServer)                                                                                                \
    X(Bool, SmtpSsl)                                                                                                   \
    X(Bool, SmtpTls)                                                                                                   \
    X(Int, SmtpPort)                                                                                                   \
    X(Str, SmtpAccount)                                                                                                \
    X(Str, SmtpPassword)                                                                                               \
    X(Bool, MailViaMapi)                                                                                               \
    X(Bool, MailViaMailto)                                                                                             \
    X(Str, MailFrom)

// IVESettings, operation 10.
#define VEL_SETTINGS_OPS_10(X)                                                                                         \
    X(Bool, AttachBugRep)                                                                                              \
    X(Bool, AttachBugRepFile)                                                                                          \
    X(Bool, DelBugRepFile)                                                                                             \
    X(Str, BugRepSendAs)                                                                                               \
    X(Str, BugRepZip)                                                                                                  \
    X(Int, ScrShotDepth)                                                                                               \
    X(Bool, ScrShotAppOnly)                                                                                            \
    X(Str, ScrShotSendAs)                                                                                              \
    X(Str, ScrShotZip)

// IVESettings, operation 12.
#define VEL_SETTINGS_OPS_12(X)                                                                                         \
    X(Str, BugRepFile)                                                                                                 \
    X(Bool, AppendBugReps)                                                                                             \
    X(Int, BugRepFileSize)                                                                                             \
    X(Bool, NoDupExcepts)                                                                                              \
    X(Bool, NoDupFreezes)                                                                                              \
    X(Int, DupExceptDef)                                                                                               \
    X(Int, DupFreezeDef)                                                                                               \
    X(Bool, ListThreads)                                                                                               \
    X(Bool, CpuRegs)                                                                                                   \
    X(Bool, StackDump)                                                                                                 \
    X(Bool, ShowDisAsm)                                                                                                \
    X(Bool, HideUglyItems)                                                                                             \
    X(Bool, ShowRelAddrs)                                                                                              \
    X(Bool, ShowRelLines)                                                                                              \
    X(Bool, FormatDisAsm)                                                                                              \
    X(Int, LimitDisAsm)

// IVESettings, operations 16 to 19.
#define VEL_SETTINGS_OPS_16_TO_19(X)                                                                                   \
    X(Str, TitleBar)                                                                                                   \
    X(Str, ExceptMsg)                                                                                                  \
    X(Str, FrozenMsg)                                                                                                  \
    X(GetStr, SendBtnTxt)                                                                                              \
    X(GetStr, SaveBtnTxt)                                                                                              \
    X(GetStr, PrintBtnTxt)                                                                                             \
    X(GetStr, ShowBtnTxt)                                                                                              \
    X(GetStr, ContinueBtnTxt)                                                                                          \
    X(GetStr, RestartBtnTxt)                                                                                           \
    X(GetStr, CloseBtnTxt)                                                                                             \
    X(SetStr, SendBtnTxt)                                                                                              \
    X(SetStr, SaveBtnTxt)                                                                                              \
    X(SetStr, PrintBtnTxt)                                                                                             \
    X(SetStr, ShowBtnTxt)                                                                                              \
    X(SetStr, ContinueBtnTxt)                                                                                          \
    X(SetStr, RestartBtnTxt)                                                                                           \
    X(SetStr, CloseBtnTxt)                                                                                             \
    X(GetStr, OkBtnTxt)                                                                                                \
    X(GetStr, DetailsBtnTxt)                                                                                           \
    X(SetStr, OkBtnTxt)                                                                                                \
    X(SetStr, DetailsBtnTxt)                                                                                           \
    X(GetStr, PlWaitTitle)                                                                                             \
    X(GetStr, PlWaitText)                                                                                              \
    X(SetStr, PlWaitTitle)                                                                                             \
    X(SetStr, PlWaitText)                                                                                              \
    X(Str, BugTrTitle)                                                                                                 \
    X(Str, BugTrDescr)                                                                                                 \
    X(Str, MailSubj)                                                                                                   \
    X(Str, MailBody)                                                                                                   \
    X(Str, SendBoxTitle)                                                                                               \
    X(Str, PrepAttMsg)                                                                                                 \
    X(Str, MxLookMsg)                                                                                                  \
    X(Str, ConnMsg)                                                                                                    \
    X(Str, SendMailMsg)                                                                                                \
    X(Str, FieldMsg)                                                                                                   \
    X(Str, SendAttMsg)                                                                                                 \
    X(Str, SendFinalMsg)                                                                                               \
    X(Str, SendFailMsg)

// IVEModuleSettings, operation 2 and operation 5.
#define VEL_MODULE_SETTINGS_OPS_2(X) X(GetBool, Enabled)
// Expands to GetCheckFreeze, GetFreezeTimeout, GetWindowsLogo, SetWindowsLogo and GetReportLeaks.
// WindowsLogo is the only key here with a setter, so with VEL_DECLARE this list declares five
// virtuals, placed between MinDebugInfoWanted and CheckBufferOverruns in IVEModuleSettings.
// F1Classes and F2Classes have no Gn counterpart. Keys that exist as default rows but in no list,
// such as NoSettings, CrashOnOverrun and VersionVar, get no Get or Set operation generated from
// these lists.
#define VEL_MODULE_SETTINGS_OPS_5(X)                                                                                   \
    X(GetBool, CheckFreeze)                                                                                            \
    X(GetInt, FreezeTimeout)                                                                                           \
    X(Bool, WindowsLogo)                                                                                               \
    X(GetBool, ReportLeaks)

// IVEModuleSettings, operations 7 and 8: the exception filters.
#define VEL_MODULE_SETTINGS_OPS_7_8(X)                                                                                 \
    X(GetStr, F1Classes)                                                                                               \
    X(GetStr, F2Classes)                                                                                               \
    X(SetStr, F1Classes)                                                                                               \
    X(SetStr, F2Classes)                                                                                               \
    VEL_FILTER_OPS(X, Bool, NoBugRep)                                                                                  \
    VEL_FILTER_OPS(X, Bool, NoScrShot)                                                                                 \
    VEL_FILTER_OPS(X, Bool, NoSuspend)                                                                                 \
    VEL_FILTER_OPS(X, Bool, NoHandlers)                                                                                \
    VEL_FILTER_OPS(X, Int, ShowCfg)                                                                                    \
    VEL_FILTER_OPS(X, Str, Assis)

// The getters of F1<End>, F2<End> and Gn<End>, then their setters.
#define VEL_FILTER_OPS(X, type, End)                                                                                   \
    X(Get##type, F1##End)                                                                                              \
    X(Get##type, F2##End)                                                                                              \
    X(Get##type, Gn##End)                                                                                              \
    X(Set##type, F1##End)                                                                                              \
    X(Set##type, F2##End)                                                                                              \
    X(Set##type, Gn##End)

// Every keyed operation of IVEModuleSettings (with those of IVESettings), for code that walks them.
#define VEL_ALL_KEYED_OPS(X)                                                                                           \
    VEL_SETTINGS_OPS_2_TO_8(X)                                                                                         \
    VEL_SETTINGS_OPS_10(X)                                                                                             \
    VEL_SETTINGS_OPS_12(X)                                                                                             \
    VEL_SETTINGS_OPS_16_TO_19(X)                                                                                       \
    VEL_MODULE_SETTINGS_OPS_2(X)                                                                                       \
    VEL_MODULE_SETTINGS_OPS_5(X)                                                                                       \
    VEL_MODULE_SETTINGS_OPS_7_8(X)
