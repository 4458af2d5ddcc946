// A send in the foreground holds the GUI thread in its socket waits; the progress alert it shows
// must be painted meanwhile, also when openbox frames it only after the send has begun. A mail
// server on 127.0.0.1 accepts the connection and stays silent; another thread finds the alert
// with xdotool and xwininfo and reads the screen with ImageMagick's import while the send waits.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QProgressBar>

#include "crashreport/delivery/mail/mail_attachments.h"
#include "crashreport/delivery/mail/smtp_client.h"
#include "crashreport/foundation/vel_test_support.h"
#include "crashreport/ui/progress_alert_window.h"
#include "support/x_session.h"

namespace txdv::vel {
namespace {

using testkit::Quote;
using testkit::TempDir;

// smtp_test_server.py in its "no-greeting" mode: it takes connections and never says a word.
class SilentMailServer {
public:
    SilentMailServer() {
        int out[2];
        if (::pipe(out) != 0) return;
        Pid = ::fork();
        if (Pid == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            const std::string script = std::string(TXDV_SCRIPTS_DIR) + "/smtp_test_server.py";
            ::execl("/usr/bin/python3", "python3", script.c_str(), Dir.Path.c_str(), "no-greeting",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        FILE* lines = ::fdopen(out[0], "r");
        char line[256];
        while (lines != nullptr && std::fgets(line, sizeof line, lines) != nullptr) {
            int port = 0;
            if (std::sscanf(line, "no-greeting %d", &port) == 1) Port = static_cast<std::uint16_t>(port);
            if (std::string(line).rfind("READY", 0) == 0) break;
        }
        if (lines != nullptr) std::fclose(lines);
    }
    ~SilentMailServer() { Stop(); }
    void Stop() {
        const pid_t pid = Pid.exchange(-1);
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    TempDir Dir;
    std::uint16_t Port = 0;

private:
    std::atomic<pid_t> Pid{-1};
};

QImage ImportArea(const QRect& r) {
    TempDir dir;
    const std::string file = (dir / "area.png").string();
    const std::string crop = std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" + std::to_string(r.x()) +
                             "+" + std::to_string(r.y());
    testkit::Run("import -window root -crop " + crop + " +repage " + Quote(file));
    return QImage(QString::fromStdString(file)).convertToFormat(QImage::Format_RGB32);
}

// The inside of the visible window named title as the server has it; empty while there is none.
QRect WindowOnScreen(const std::string& title) {
    const std::string display = ::getenv("DISPLAY");
    const std::string ids = txdv::test::RunOnDisplay({"xdotool", "search", "--onlyvisible", "--name", title}, display);
    if (ids.empty()) return {};
    const std::string info =
        txdv::test::RunOnDisplay({"xwininfo", "-id", ids.substr(0, ids.find('\n'))}, display);
    auto field = [&](const char* name) {
        std::smatch m;
        return std::regex_search(info, m, std::regex(std::string(name) + ":\\s*(-?\\d+)")) ? std::stoi(m[1]) : -1;
    };
    return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"));
}

// What the screen must show inside the alert once it is painted: mostly the window's face, dark
// letters in the label, and the bar's blue part.
struct TPaintCheck {
    QRect Label, Bar;
    QRgb Face;
    bool Painted(const QImage& shot) const {
        int face = 0, letters = 0, blue = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QRgb c = shot.pixel(x, y);
                if ((c & 0xFFFFFF) == (Face & 0xFFFFFF)) ++face;
                if (Label.contains(x, y) && qGray(c) < 100) ++letters;
                if (Bar.contains(x, y) && qBlue(c) > qRed(c) + 40) ++blue;
            }
        return face * 2 > shot.width() * shot.height() && letters >= 20 && blue >= 20;
    }
};

TEST(ProgressAlertPaint, AForegroundSendKeepsItsAlertPaintedWhileTheServerIsSilent) {
    InstallProgressAlertWindows();
    SilentMailServer server;
    ASSERT_NE(server.Port, 0);
    const TSendTexts texts;
    ProgressAlertPtr alert = CreateProgressAlert(texts.SendBoxTitle, 0, u"");
    alert->AddPhase(texts.PrepAttMsg, 100);
    alert->AddPhase(texts.ConnMsg, 100);
    alert->AddPhase(texts.SendMailMsg, 100);
    alert->AddPhase(texts.SendFinalMsg, 100);
    alert->SetCurrentPhase(1);  // attachments ready: the bar stands at a quarter
    ASSERT_TRUE(alert->Display(0, true));

    TProgressAlertWindow* window = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* a = qobject_cast<TProgressAlertWindow*>(w)) window = a;
    ASSERT_NE(window, nullptr);
    TPaintCheck check;
    check.Label = window->Label()->geometry();
    check.Bar = window->Bar()->geometry();
    check.Face = window->palette().color(QPalette::Window).rgb();

    // From here on the GUI thread is in the send until the server goes away.
    std::atomic<bool> painted{false};
    std::thread watcher([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!painted && std::chrono::steady_clock::now() < end) {
            const QRect inside = WindowOnScreen("^Sending bug report\\.\\.\\.$");
            if (inside.isValid() && check.Painted(ImportArea(inside))) painted = true;
            else std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        server.Stop();
    });
    TSmtpSend send;
    send.Recipients = u"crashes@example.test";
    send.Server = "127.0.0.1";
    send.Port = server.Port;
    send.From = u"txdv@example.test";
    send.Subject = u"A crash";
    send.Body = u"Report attached.";
    TNetSetup setup;
    setup.ConnectTimeoutMs = 5000;
    setup.ReadTimeoutMs = 60000;
    setup.ReplyDeadlineMs = 60000;
    const bool sent = SendMailViaSmtp(alert.get(), texts, send, setup);
    watcher.join();
    EXPECT_FALSE(sent);
    EXPECT_TRUE(painted) << "the alert showed no label or bar while the send waited";
    alert->Dismiss();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace
} // namespace txdv::vel
