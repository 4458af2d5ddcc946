#pragma once
// Pieces the three bug trackers share: posting an XML body (with a file streamed into it),
// reading the reply, and the value shapes of XML-RPC and SOAP.
#include <string>
#include <vector>

#include "crashreport/delivery/web/win_http.h"
#include "crashreport/delivery/web/xml_reader.h"

namespace txdv::vel {

// POSTs prefix, then the file as base64 when one is given, then suffix to path with
// "Content-Type: text/xml", again when the reply asks for a retry; then parses the reply into
// doc. A failed request or an unreadable reply fails (the client's error says why).
bool PostXml(TWinHttp& http, const AnsiString& path, const std::string& prefix, const TUploadFile* file,
             const std::string& suffix, TXmlDocument& doc);

// Reads a reply body into doc; a malformed one becomes the client's service error.
bool ParseReply(TWinHttp& http, TXmlDocument& doc);

// The text of a node, as a wide string.
WideString NodeText(const TXmlDocument& doc, int node);

// XML-RPC: the value of the member called name in a <struct> (or in the <struct> of a <value>),
// None when absent; the scalar text of a <value> (typed or not); the <value>s of an array value.
int RpcMember(const TXmlDocument& doc, int structOrValue, std::string_view name);
std::string RpcScalar(const TXmlDocument& doc, int value);
std::vector<int> RpcArray(const TXmlDocument& doc, int value);

// SOAP: an element standing for a multi-referenced one (href="#id") resolved, else itself.
int SoapResolve(const TXmlDocument& doc, int node);
// The <item> elements of a SOAP array, each resolved.
std::vector<int> SoapItems(const TXmlDocument& doc, int array);
// The text of a SOAP scalar (resolved); empty for an element with elements inside.
std::string SoapText(const TXmlDocument& doc, int node);
// The text of a child element of a SOAP struct (resolved), empty when absent or not a scalar.
std::string SoapField(const TXmlDocument& doc, int node, std::string_view name);

// The report's "operating system" value; for a report without one, the value its header would
// hold: the system's description, " build " and the build number.
WideString TrackerOsText(const WideString& reportValue);

// Sets the progress inside the current phase.
void SetTrackerProgress(TWinHttp& http, int perMille);

} // namespace txdv::vel
