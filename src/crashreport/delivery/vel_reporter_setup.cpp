#include "crashreport/delivery/vel_reporter_setup.h"

#include "crashreport/capture/vel_settings.h"
#include "crashreport/delivery/mail_password.h"
#include "crashreport/delivery/nv_settings_assistant.h"

namespace txdv::vel {

namespace {

// The settings ask with (password, account, server); the mail side takes (stored, server, account).
WideString DecipherStoredPassword(const WideString& password, const WideString& account, const AnsiString& server) {
    return DecipherSettingsPassword(password, server, account);
}

} // namespace

void InstallReporterDelivery() {
    SettingsHooks().DecipherSettingsPassword = &DecipherStoredPassword;
    InstallSettingsAssistants();
}

} // namespace txdv::vel
