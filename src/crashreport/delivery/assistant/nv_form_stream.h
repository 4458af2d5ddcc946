#pragma once
// Assistant pages from their form streams and from the program's resources: the objects of a
// "TPF0" stream become a page's items and page properties; a page's handler is bound by name from
// an explicit table (the two built-in handlers and those the program registers), never looked up
// among the program's symbols.
#include <cstdint>
#include <string>
#include <vector>

#include "crashreport/delivery/assistant/nv_form.h"
#include "crashreport/delivery/assistant/tpf0_reader.h"

namespace txdv::vel {

// Reads the page's objects from stream (which begins with "TPF0"). A fault shows the message box
// "Internal error: Invalid assistant resource (...)." with caption "velExcept" and ends the
// reading; what was read before stays on the page. Gives the reader's result.
TTpf0Result ReadAssistantForm(TNVForm& form, const std::string& stream);

// The text of the message box for a fault of the reader ("$" and the value type in hex for an
// unknown type).
WideString InvalidAssistantResourceText(const TTpf0Result& result);

// The handler an "OnAction" text names: "velExcept.HandleContactForm" and
// "velExcept.HandleScreenshotForm" (any case) bind the built-ins; any other text is
// "unit.procedure" (or a procedure alone) and is looked up among the registered handlers. An empty
// handler when there is no such one.
TNVActionHandler FindAssistantHandler(const WideString& text);
// Registers a handler under a unit and a procedure name (compared exactly; a text without a unit
// finds the first procedure of that name). A second registration of the same names replaces it.
void RegisterAssistantHandler(const WideString& unit, const WideString& procedure, TNVActionHandler handler);
void UnregisterAssistantHandler(const WideString& unit, const WideString& procedure);

// The resource a page is stored in: type "RCDATA", name "TVE" + the page's name in upper case.
inline const WideString AssistantResourceType = u"RCDATA";
WideString AssistantResourceName(const WideString& pageName);

// An assistant with the title and a page for each name, read from the module's resources (0: the
// program). A missing resource gives a page with only its three buttons.
NVAssistantPtr LoadAssistantFromResources(std::uintptr_t module, const WideString& title,
                                          const std::vector<WideString>& pageNames, NVExceptionPtr exception);

} // namespace txdv::vel
