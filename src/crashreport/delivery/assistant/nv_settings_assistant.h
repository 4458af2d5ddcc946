#pragma once
// The assistants as the settings find them: the settings' form-resource loader builds TNVAssistant
// pages and hands them out as the settings' INVAssistant, so the settings can remember what was
// typed into them and put it back. The exception object reaches the pages as it is, unless a
// factory put in its place makes something else of it.
#include <cstdint>
#include <vector>

#include "crashreport/capture/report/assistant_seam.h"
#include "crashreport/capture/settings/settings_intf.h"
#include "crashreport/delivery/assistant/nv_form.h"

namespace txdv::vel {

// An assistant seen through the settings' interface.
class TNVSettingsAssistant final : public TInterfacedObject<INVAssistant> {
public:
    explicit TNVSettingsAssistant(NVAssistantPtr assistant) : Pages(std::move(assistant)) {}
    bool QueryInterface(const TGuid& iid, void** out) override;

    int PageCount() override { return Pages->PageCount(); }
    int PageResult(int page) override;
    int ItemCount(int page) override;
    TAssistantItemKind ItemKind(int page, int item) override;
    WideString ItemName(int page, int item) override;
    WideString EditText(int page, int item) override;
    void SetEditText(int page, int item, const WideString& text) override;
    bool Checked(int page, int item) override;
    void SetChecked(int page, int item, bool checked) override;
    bool ContinueEnabled(int page) override;
    void FocusContinue(int page) override;
    WideString ItemOutputName(int page, int item) override;
    int ItemOutputType(int page, int item) override;
    int EditLines(int page, int item) override;
    int RunModal(std::uintptr_t owner) override;

    const NVAssistantPtr& Assistant() const { return Pages; }

private:
    TNVItem* ItemAt(int page, int item) const;
    NVAssistantPtr Pages;
};

// The TNVAssistant behind an assistant the settings found; nil for any other.
NVAssistantPtr NVAssistantOf(INVAssistant* assistant);

// How the exception object (a settings object) becomes what the pages see. The default gives an
// exception object's sender ("MailFrom"), screenshot and append-screenshot flag; for a plain
// settings object only its sender, and neither a screenshot nor the flag that sends one.
using TAssistantExceptionFactory = NVExceptionPtr (*)(IVESettings* exception);
void SetAssistantExceptionFactory(TAssistantExceptionFactory factory);  // null: the default
NVExceptionPtr SettingsAssistantException(IVESettings* exception);

// The settings' loader (TLoadAssistantFn): LoadAssistantFromResources behind TNVSettingsAssistant.
TIntf<INVAssistant> LoadSettingsAssistant(std::uintptr_t module, const WideString& title,
                                          const std::vector<WideString>& pages, IVESettings* exception);
// Makes the settings build their assistants with LoadSettingsAssistant (at start-up, before any
// settings object exists).
void InstallSettingsAssistants();

} // namespace txdv::vel
