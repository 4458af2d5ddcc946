// What the program puts into the crash reporter before it starts: the settings read their stored
// passwords through the mail side's decipher, whose arguments come in another order.
#include <gtest/gtest.h>

#include "crashreport/capture/settings_test_support.h"
#include "crashreport/capture/report/exception_seam.h"
#include "crashreport/delivery/mail/mail_password.h"
#include "crashreport/delivery/report_file/reporter_setup.h"

namespace txdv::vel {
namespace {

using namespace testkit;

class ReporterSetup : public SettingsFixture {};

TEST_F(ReporterSetup, StoredPasswordsAreReadBackInPlain) {
    InstallReporterDelivery();
    EXPECT_NE(ExceptionSeam().CreateProgressAlert, nullptr);
    EXPECT_NE(ExceptionSeam().SaveBugReportFile, nullptr);
    EXPECT_NE(SettingsHooks().LoadAssistantFromResources, nullptr);
    const std::string stream =
        TStreamBuilder()
            .Ansi("SmtpServer", "smtp.example.com")
            .Ansi("SmtpAccount", "mailer")
            .Wide("SmtpPassword", EncipherSettingsPassword(u"s\u00e9cret", "smtp.example.com", u"mailer"))
            .Ansi("HttpServer", "tracker.example.org")
            .Ansi("BugTrAccount", "reporter")
            .Wide("BugTrPassword", EncipherSettingsPassword(u"tr4cker", "tracker.example.org", u"reporter"))
            .End();
    Modules.Main = Modules.Own = Modules.Add(stream);
    const auto settings = Load(Modules.Main);
    EXPECT_EQ(settings->ReadStrProp("SmtpPassword"), u"s\u00e9cret");
    EXPECT_EQ(settings->ReadStrProp("BugTrPassword"), u"tr4cker");
    ExceptionSeam() = {};
}

} // namespace
} // namespace txdv::vel
