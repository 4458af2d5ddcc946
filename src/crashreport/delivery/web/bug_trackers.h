#pragma once
// Filing a bug report as a new case of a web bug tracker: FogBugz (its XML API), Bugzilla
// (XML-RPC) and Mantis (SOAP). Each logs in with the client's bug-tracker user, reads the
// tracker's lists, files the case and attaches the files, moving the progress (per mille) after
// each step. Every text sent is escaped for its place; replies are read with the bounded XML
// reader. A failure leaves the tracker's or the system's error text in the client.
#include "crashreport/delivery/web/multipart_upload.h"
#include "crashreport/delivery/web/win_http.h"
#include "crashreport/foundation/text/strings.h"

namespace txdv::vel {

// What is filed: settings texts (text variables already expanded) and the report's header values.
// For Bugzilla, CallStack is the report's value as it stands: the alias is made from it here.
struct TTrackerReport {
    WideString Title;            // BugTrTitle
    WideString Description;      // BugTrDescr
    WideString Project;          // BugTrProject
    WideString Area;             // BugTrArea (Mantis: the category)
    WideString AssignTo;         // BugTrAssignTo
    WideString CallStack;        // the report's "callstack crc"
    WideString Sender;           // the customer's address
    WideString ComputerName;     // the report's "computer name"
    WideString Version;          // the report's "version"
    WideString OperatingSystem;  // the report's "operating system" (empty: this system's)
    TPreparedAttachments Attachments;  // its Progress is not used: the client's is
    TSendTexts Texts;
};

bool SubmitToFogBugz(TWinHttp& http, const TTrackerReport& report);
bool SubmitToBugzilla(TWinHttp& http, const TTrackerReport& report);
bool SubmitToMantis(TWinHttp& http, const TTrackerReport& report);

// Looks wanted up in list ignoring case; with a project, only that project's entries count.
// Found: its index. Not found: the index of the first (of the project's) entries, or -1 when
// there is none.
struct TTrackerMatch {
    int Index = -1;
    bool Found = false;
};
TTrackerMatch MatchTrackerName(const TTrackerList& list, const WideString& wanted, const WideString* project = nullptr);

// Bugzilla's alias: the second "$" value of the call-stack text without "$" (eight hex digits),
// or the computer name when that value is "00000000" or the text has no such value yet.
WideString BugzillaAlias(const WideString& callStack, const WideString& computerName);
// Mantis' os: the text before "build" without the character in front of it, at most 31
// characters.
WideString MantisOsText(const WideString& os);
// A FogBugz parameter value: UTF-8 with every byte but ASCII letters and digits as "%XX".
AnsiString FogBugzEncode(const WideString& value);

} // namespace txdv::vel
