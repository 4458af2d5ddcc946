#pragma once
// The assistant as the settings see it. The assistant's pages and items are built elsewhere; the
// settings only find an assistant by name and remember and restore what was typed into it.
#include <cstdint>
#include <vector>

#include "crashreport/capture/report/intf.h"
#include "crashreport/foundation/text/strings.h"

namespace txdv::vel {

class IVESettings;

enum class TAssistantItemKind { Edit, CheckBox, Other };

class INVAssistant : public virtual IInterface {
public:
    static constexpr TGuid IID = {0x14A3AFE4, 0xB39F, 0x4745, {0x8F, 0x85, 0x08, 0xFF, 0xAB, 0xE8, 0x77, 0x1C}};
    virtual int PageCount() = 0;
    // 1 when the page was left with Continue, 2 with Skip, 3 with Cancel.
    virtual int PageResult(int page) = 0;
    virtual int ItemCount(int page) = 0;
    virtual TAssistantItemKind ItemKind(int page, int item) = 0;
    virtual WideString ItemName(int page, int item) = 0;
    virtual WideString EditText(int page, int item) = 0;
    virtual void SetEditText(int page, int item, const WideString& text) = 0;
    virtual bool Checked(int page, int item) = 0;
    virtual void SetChecked(int page, int item, bool checked) = 0;
    virtual bool ContinueEnabled(int page) = 0;
    // Makes the page's Continue button its active control.
    virtual void FocusContinue(int page) = 0;
    // Where an edit or check box puts its input in the report: the output name (empty: nowhere)
    // and for an edit its output type (1: a section of its own, 0: the header) and line count.
    virtual WideString ItemOutputName(int /*page*/, int /*item*/) { return {}; }
    virtual int ItemOutputType(int /*page*/, int /*item*/) { return 0; }
    virtual int EditLines(int /*page*/, int /*item*/) { return 1; }
    // Runs the pages modally over the window owner (0: none); 1 when they were left with Continue.
    virtual int RunModal(std::uintptr_t /*owner*/) { return 0; }
};

// Builds an assistant with a title and pages from the form resources of module; exception is the
// exception object the assistant is for, or null. Null when it cannot be built.
using TLoadAssistantFn = TIntf<INVAssistant> (*)(std::uintptr_t module, const WideString& title,
                                                 const std::vector<WideString>& pages, IVESettings* exception);

} // namespace txdv::vel
