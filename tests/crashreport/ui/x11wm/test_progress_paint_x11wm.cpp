// A send in the foreground holds the GUI thread in its socket waits; the progress alert it shows
// must be painted meanwhile, also when openbox frames it only after the send has begun. A mail
// server, or a web server, on 127.0.0.1 accepts the connection and stays silent; another thread
// finds the alert with xdotool and xwininfo and reads the screen with ImageMagick's import while
// the send waits.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QProgressBar>

#include "crashreport/delivery/mail/mail_attachments.h"
#include "crashreport/delivery/mail/net_setup.h"
#include "crashreport/delivery/mail/smtp_client.h"
#include "crashreport/delivery/web/multipart_upload.h"
#include "crashreport/foundation/text/texts.h"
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

// Covers the rectangle for a moment with a window above every other (xmessage, override-redirect)
// and takes it away: what lay under it has to be painted again by its program. Whether the cover
// was seen on the screen.
bool CoverForAMoment(const QRect& r) {
    const std::string display = ::getenv("DISPLAY");
    const std::string geometry = std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" +
                                 std::to_string(r.x()) + "+" + std::to_string(r.y());
    // An override-redirect window carries no name: it is the root's child of that geometry.
    auto mapped = [&] {
        std::istringstream children(txdv::test::RunOnDisplay({"xwininfo", "-root", "-children"}, display));
        for (std::string line; std::getline(children, line);) {
            const std::size_t at = line.find(" (has no name): ()  " + geometry + " ");
            if (at == std::string::npos) continue;
            const std::string id = line.substr(line.find("0x"), at - line.find("0x"));
            return txdv::test::RunOnDisplay({"xwininfo", "-id", id}, display).find("IsViewable") != std::string::npos;
        }
        return false;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool seen = false;
    {
        txdv::test::Child cover({"xmessage", "-name", "txdvcover", "-xrm", "*overrideRedirect: true", "-geometry",
                                 geometry, "covering"},
                                display);
        while (!(seen = mapped()) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    while (mapped() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return seen;
}

// Runs send on this thread (the GUI thread) with the activated alert shown. Another thread waits
// until waiting() returns (the send waits for its server then), covers the alert for a moment
// and reads the screen until it shows the alert painted again (two minutes at most: a safety
// net), then calls stop, which lets the send end. Empty when the alert was seen painted while the
// send still waited, else what the watcher saw.
std::string PaintedDuringSend(IProgressAlert& alert, const std::function<void()>& waiting, const std::function<void()>& stop,
                       const std::function<void()>& send) {
    TProgressAlertWindow* window = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* a = qobject_cast<TProgressAlertWindow*>(w)) window = a;
    if (window == nullptr) {
        stop();
        return "no alert window";
    }
    TPaintCheck check;
    check.Label = window->Label()->geometry();
    check.Bar = window->Bar()->geometry();
    check.Face = window->palette().color(QPalette::Window).rgb();
    const std::string title = "^" + std::regex_replace(WideToUtf8(alert.Title()), std::regex("\\."), "\\.") + "$";

    // From here on the GUI thread is in the send until stop ends it; a picture counts only when
    // the send still waited after it was taken.
    std::atomic<bool> painted{false}, sending{true};
    bool found = false, covered = false;
    int pictures = 0;
    std::thread watcher([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        if (waiting) waiting();
        QRect inside;
        while (!(inside = WindowOnScreen(title)).isValid() && sending && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        found = inside.isValid();
        if (found) covered = CoverForAMoment(inside);
        while (!painted && sending && std::chrono::steady_clock::now() < end) {
            inside = WindowOnScreen(title);
            ++pictures;
            if (inside.isValid() && check.Painted(ImportArea(inside)) && sending) painted = true;
            else std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        stop();
    });
    send();
    sending = false;
    watcher.join();
    if (painted) return {};
    return std::string(found ? "the alert found" : "no alert found") + (covered ? ", covered" : ", not covered") + ", " +
           std::to_string(pictures) + " pictures, none painted while the send waited";
}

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

    TSmtpSend send;
    send.Recipients = u"crashes@example.test";
    send.Server = "127.0.0.1";
    send.Port = server.Port;
    send.From = u"txdv@example.test";
    send.Subject = u"A crash";
    send.Body = u"Report attached.";
    TNetSetup setup;
    // The watcher ends the send; these are the safety net behind it.
    setup.ConnectTimeoutMs = 300000;
    setup.ReadTimeoutMs = 300000;
    setup.ReplyDeadlineMs = 300000;
    bool sent = true;
    EXPECT_EQ(PaintedDuringSend(
                  *alert, nullptr, [&] { server.Stop(); }, [&] { sent = SendMailViaSmtp(alert.get(), texts, send, setup); }),
              "");
    EXPECT_FALSE(sent);
    alert->Dismiss();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// An upload of a bug report to a web server that takes the whole request and never answers.
TEST(ProgressAlertPaint, AForegroundUploadKeepsItsAlertPaintedWhileTheServerIsSlow) {
    InstallProgressAlertWindows();
    RestrictToLoopback();
    testkit::SilentListener listener;
    ASSERT_GE(listener.Fd, 0);
    TempDir dir;
    const std::string report = (dir / "bugreport.txt").string();
    testkit::WriteFile(report, std::string(20000, 'r'));

    const TSendTexts texts;
    TPreparedAttachments prepared;
    prepared.Files = {Utf8ToWide(report)};
    prepared.SendAs = {u"bugreport.txt"};
    prepared.Fields = {u"BugReport"};
    // As the attachments' preparation makes it.
    ProgressAlertPtr alert = CreateProgressAlert(texts.SendBoxTitle, 0, u"");
    alert->AddPhase(texts.PrepAttMsg, 100);
    alert->AddPhase(texts.ConnMsg, 100);
    alert->AddPhase(texts.SendAttMsg, 100);
    alert->AddPhase(texts.SendFinalMsg, 100);
    ASSERT_TRUE(alert->Display(0, true));

    // The whole request has come once its body is there: the upload waits for the reply then.
    int connection = -1;
    auto requestIn = [&] {
        pollfd p{listener.Fd, POLLIN, 0};
        if (::poll(&p, 1, 120000) != 1) return;
        connection = ::accept4(listener.Fd, nullptr, nullptr, SOCK_CLOEXEC);
        std::string request;
        char buffer[65536];
        for (;;) {
            const std::size_t head = request.find("\r\n\r\n");
            std::smatch m;
            if (head != std::string::npos &&
                std::regex_search(request.cbegin(), request.cbegin() + static_cast<long>(head), m,
                                  std::regex("Content-Length: (\\d+)", std::regex::icase)) &&
                request.size() >= head + 4 + std::stoul(m[1]))
                return;
            pollfd c{connection, POLLIN, 0};
            if (::poll(&c, 1, 120000) != 1) return;
            const ssize_t n = ::read(connection, buffer, sizeof buffer);
            if (n <= 0) return;
            request.append(buffer, static_cast<std::size_t>(n));
        }
    };
    auto hangUp = [&] {
        if (connection >= 0) ::close(connection);
        listener.Close();
    };
    TWinHttpOptions options;
    options.Server = "127.0.0.1";
    options.Port = listener.Port;
    options.Progress = alert;
    options.Limits.ReplyDeadlineMs = 300000;  // the watcher ends the upload
    TWinHttp http(options);
    bool sent = true;
    EXPECT_EQ(PaintedDuringSend(*alert, requestIn, hangUp,
                                [&] {
                                    sent = UploadBugReportViaHttp(http, u"user@example.org", {{u"MailSubject", u"A crash"}},
                                                                  prepared, texts);
                                }),
              "");
    EXPECT_FALSE(sent);
    EXPECT_EQ(WideToUtf8(http.LastErrorText()), "Empty reply from server");
    alert->Dismiss();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace
} // namespace txdv::vel
