#include "crashreport/delivery/report_file/reporter_setup.h"

#include "crashreport/capture/report/events.h"
#include "crashreport/capture/report/exception_seam.h"
#include "crashreport/capture/settings/settings.h"
#include "crashreport/delivery/box/exception_presentation.h"
#include "crashreport/delivery/mail/mail_password.h"
#include "crashreport/delivery/assistant/nv_settings_assistant.h"
#include "crashreport/delivery/progress/progress_alert.h"
#include "crashreport/delivery/report_file/report_actions.h"

namespace txdv::vel {

namespace {

// The settings ask with (password, account, server); the mail side takes (stored, server, account).
WideString DecipherStoredPassword(const WideString& password, const WideString& account, const AnsiString& server) {
    return DecipherSettingsPassword(password, server, account);
}

// The report's completion drives the progress alert through the part of it that it needs.
class TReportProgressAlert final : public IReportProgress {
public:
    explicit TReportProgressAlert(ProgressAlertPtr alert) : alert_(std::move(alert)) {}
    void AddPhase(const WideString& text, std::uint64_t weight) override { alert_->AddPhase(text, weight); }
    void NextPhase() override { alert_->NextPhase(); }
    void SetProgress(int thousandths) override { alert_->SetProgress(thousandths); }
    bool Display(TWindowHandle parent, bool activate) override { return alert_->Display(parent, activate); }
    void PumpMessages() override { alert_->PumpMessages(); }
    void Dismiss() override { alert_->Dismiss(); }

private:
    ProgressAlertPtr alert_;
};

ReportProgressPtr CreateReportProgress(const WideString& title, std::uintptr_t iconModule, const WideString& iconName) {
    ProgressAlertPtr alert = CreateProgressAlert(title, iconModule, iconName);
    return alert ? std::make_shared<TReportProgressAlert>(std::move(alert)) : nullptr;
}

} // namespace

void InstallReporterDelivery() {
    SettingsHooks().DecipherSettingsPassword = &DecipherStoredPassword;
    InstallSettingsAssistants();
    InstallReportFileActions();
    ExceptionSeam().CreateProgressAlert = &CreateReportProgress;
    // Until the program has windows (a command-line job, a console program) an exception is shown
    // on the console; the window layer puts the box in later.
    ExceptionSeam().PresentException = static_cast<void (*)(IVEException*)>(&PresentException);
    // What the user typed into the assistant the box ran goes into the report.
    PresentationHooks().CopyAssistantInputToReport = &CopyAssistantInputToReport;
}

} // namespace txdv::vel
