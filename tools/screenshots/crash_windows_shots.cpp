// The crash reporter's progress alert as a user sees it: centred with an icon over a window it
// disabled (the alert alone), and three alerts stacked in the bottom-right corner; one PNG each
// into the folder given. Also a screenshot the reporter takes of the program's own windows, and
// the alert of a send and of an upload in the foreground while a mail or web server keeps it
// waiting. Run by scripts/screenshots.sh under Xvfb; not part of the program.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QScreen>
#include <QTest>

#include <xcb/xcb.h>

#include "crashreport/delivery/mail/mail_attachments.h"
#include "crashreport/delivery/mail/smtp_client.h"
#include "crashreport/delivery/web/multipart_upload.h"
#include "crashreport/foundation/text/texts.h"
#include "crashreport/ui/nv_bitmap_qt.h"
#include "crashreport/ui/progress_alert_window.h"
#include "crashreport/ui/screen_capture.h"
#include "crashreport/ui/screen_capture_x11.h"
#include "shoot.h"

using namespace txdv::vel;

namespace {

// A 32x32 alert icon blob: a round red badge with a soft edge and a white bar, alpha blended.
std::vector<std::uint8_t> BadgeIcon(TModuleHandle, const WideString&) {
    std::vector<std::uint8_t> blob(40, 0);
    blob[0] = 40;
    blob[4] = 32;
    blob[8] = 32;
    blob[12] = 1;
    blob[14] = 32;
    for (int row = 0; row < 32; ++row) {
        const int y = 31 - row;  // bottom-up rows
        for (int x = 0; x < 32; ++x) {
            const double d = std::hypot(x - 15.5, y - 15.5);
            const double a = std::clamp(15.5 - d, 0.0, 1.0);
            const bool bar = std::abs(y - 15.5) < 3 && std::abs(x - 15.5) < 9;
            const std::uint8_t r = bar ? 255 : 200, g = bar ? 255 : 40, b = bar ? 255 : 40;
            const auto alpha = static_cast<std::uint8_t>(a * 255);
            blob.insert(blob.end(), {b, g, r, alpha});
        }
    }
    return blob;
}

// Where the X server has window's top-level (the window itself, or the frame a window manager put
// it in) right now, border included; nothing when it is not on the screen. Through a connection of
// the caller's own, so it also works on a thread while the GUI thread is held by a send.
std::optional<QRect> PlaceOnScreen(WId id) {
    struct Disconnect {
        void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
    };
    struct Free {
        void operator()(void* p) const { std::free(p); }
    };
    const std::unique_ptr<xcb_connection_t, Disconnect> connection(xcb_connect(nullptr, nullptr));
    xcb_connection_t* c = connection.get();
    if (xcb_connection_has_error(c) != 0) return std::nullopt;
    auto window = static_cast<xcb_window_t>(id);
    for (int depth = 0; depth < 64; ++depth) {
        const std::unique_ptr<xcb_query_tree_reply_t, Free> tree(
            xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
        if (!tree) return std::nullopt;
        if (tree->parent != tree->root) {
            window = tree->parent;
            continue;
        }
        const std::unique_ptr<xcb_get_window_attributes_reply_t, Free> a(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
        const std::unique_ptr<xcb_get_geometry_reply_t, Free> g(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
        if (!a || !g || a->map_state != XCB_MAP_STATE_VIEWABLE) return std::nullopt;
        const int border = g->border_width;
        return QRect(g->x, g->y, g->width + 2 * border, g->height + 2 * border);
    }
    return std::nullopt;
}

// The pixels of the alert where the X server has it while they are taken: its place is asked for
// before and after the screen is read, and a picture of an alert that moved meanwhile, or that
// does not lie wholly on the screen, is not written. Safe on any thread.
bool ShootAlertAsPlaced(WId alert, const QString& file) {
    const std::optional<QRect> before = PlaceOnScreen(alert);
    const auto screen = x11::CaptureThroughOwnConnection(false);
    const std::optional<QRect> after = PlaceOnScreen(alert);
    if (!before || !screen || before != after || !screen->Area.contains(*before)) {
        std::printf("could not take the alert of %s where it stands\n", qPrintable(file));
        return false;
    }
    return screen->Shot.copy(before->translated(-screen->Area.topLeft())).save(file);
}

bool ShootArea(const QRect& area, const QString& file) {
    QTest::qWait(200);
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    const bool ok = shot.save(file);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(file));
    return ok;
}

TProgressAlertWindow* NewestAlert() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* a = qobject_cast<TProgressAlertWindow*>(w); a != nullptr && a->isVisible() && a->isActiveWindow())
            return a;
    return nullptr;
}

// A mail server on 127.0.0.1 that never answers: the system takes the connection into the
// listening queue and nobody ever reads it. Its port, or 0.
int SilentListener(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

// A send in the foreground holds the GUI thread in its socket waits; another thread takes the
// picture of its alert meanwhile, then closes the server, which ends the send.
bool ShootWhileSending(const QString& file, IProgressAlert& alert, int listener, const std::function<void()>& send) {
    alert.Display(0, true);
    alert.NextPhase();
    // Activation arrives from the X server a little later.
    TProgressAlertWindow* w = nullptr;
    (void)QTest::qWaitFor([&] { return (w = NewestAlert()) != nullptr; }, 5000);
    if (w == nullptr) {
        std::printf("could not find the alert of the foreground send\n");
        ::close(listener);
        return false;
    }
    const WId id = w->winId();
    bool ok = false;
    std::thread shooter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        // Through connections of this thread's own: the GUI thread is busy with the send.
        ok = ShootAlertAsPlaced(id, file);
        ::close(listener);
    });
    send();
    shooter.join();
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(file));
    alert.Dismiss();
    return ok;
}

// The alert as the attachments' preparation makes it, with the phase of the transport's sending.
ProgressAlertPtr SendAlert(const TSendTexts& texts, const WideString& sending) {
    ProgressAlertPtr alert = CreateProgressAlert(texts.SendBoxTitle, 0, u"ALERTICON");
    alert->AddPhase(texts.PrepAttMsg, 100);
    alert->AddPhase(texts.ConnMsg, 100);
    alert->AddPhase(sending, 100);
    alert->AddPhase(texts.SendFinalMsg, 100);
    return alert;
}

// A mail server that never answers.
bool ShootForegroundSend(const QString& file) {
    std::uint16_t port = 0;
    const int listener = SilentListener(port);
    if (listener < 0) return false;
    const TSendTexts texts;
    ProgressAlertPtr alert = SendAlert(texts, texts.SendMailMsg);
    TSmtpSend send;
    send.Recipients = u"support@example.org";
    send.Server = "127.0.0.1";
    send.Port = port;
    send.From = u"user@example.org";
    send.Subject = u"Bug report";
    TNetSetup setup;
    setup.ReadTimeoutMs = 30000;
    return ShootWhileSending(file, *alert, listener, [&] { SendMailViaSmtp(alert.get(), texts, send, setup); });
}

// A web server that takes the upload and never answers: the alert waits on its last phase.
bool ShootForegroundUpload(const QString& file) {
    std::uint16_t port = 0;
    const int listener = SilentListener(port);
    if (listener < 0) return false;
    const QString report = QDir(QDir::tempPath()).filePath(QStringLiteral("txdv-shot-bugreport.txt"));
    {
        QFile f(report);
        if (!f.open(QIODevice::WriteOnly)) return false;
        f.write(QByteArray(40000, 'r'));
    }
    const TSendTexts texts;
    ProgressAlertPtr alert = SendAlert(texts, texts.SendAttMsg);
    TPreparedAttachments prepared;
    prepared.Files = {Utf8ToWide(report.toStdString())};
    prepared.SendAs = {u"bugreport.txt"};
    prepared.Fields = {u"BugReport"};
    TWinHttpOptions options;
    options.Server = "127.0.0.1";
    options.Port = port;
    options.Progress = alert;
    TWinHttp http(options);
    const bool ok = ShootWhileSending(file, *alert, listener, [&] {
        UploadBugReportViaHttp(http, u"user@example.org", {{u"MailSubject", u"Bug report"}}, prepared, texts);
    });
    QFile::remove(report);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(folder);
    const auto path = [&](const char* name) { return QDir(folder).filePath(QString::fromLatin1(name)); };
    InstallProgressAlertWindows();
    SetBitmapResourceFinder(&BadgeIcon);
    bool ok = true;

    QWidget main;
    if (!ShowStandInProgram(main, QStringLiteral("An access violation was caught; the report is being made."))) return 1;

    ProgressAlertPtr tracing = CreateProgressAlert(u"velExcept", 0, u"ALERTICON");
    tracing->AddPhase(u"Tracing the call stacks of 12 threads...", 3);
    tracing->AddPhase(u"Reading the modules and their debug information...", 1);
    tracing->Display(WindowHandleOf(&main), true);
    tracing->SetProgress(640);
    QTest::qWait(200);
    if (TProgressAlertWindow* w = NewestAlert()) {
        const bool shot = ShootAlertAsPlaced(w->winId(), path("crash_progress_alert.png"));
        std::printf("%s %s\n", shot ? "wrote" : "could not write", qPrintable(path("crash_progress_alert.png")));
        ok &= shot;
        // What the reporter's own-windows screenshot holds now, scaled for a preview.
        if (NVBitmapPtr own = CaptureScreen(true)) {
            if (NVBitmapPtr preview = own->Resized(480, 360)) {
                const bool saved = NVBitmapToImage(*preview).save(path("crash_own_windows_capture.png"));
                std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path("crash_own_windows_capture.png")));
                ok &= saved;
            }
        }
    } else {
        ok = false;
    }
    tracing->Dismiss();
    QTest::qWait(100);
    ok &= ShootForegroundSend(path("crash_progress_alert_foreground_send.png"));
    QTest::qWait(100);
    ok &= ShootForegroundUpload(path("crash_progress_alert_foreground_upload.png"));

    std::vector<ProgressAlertPtr> sending;
    const char16_t* texts[] = {u"Sending the bug report to support@example.org...", u"Uploading the screenshot...",
                               u"Saving the bug report..."};
    for (const char16_t* text : texts) {
        sending.push_back(CreateProgressAlert(u"velExcept", 0, u""));
        sending.back()->AddPhase(text, 1000);
        sending.back()->Display(0, false);
        sending.back()->SetProgress(static_cast<int>(sending.size()) * 300);
    }
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    ok &= ShootArea(QRect(screen.right() - 420, screen.bottom() - 300, 421, 301), path("crash_progress_alerts_stacked.png"));
    sending.clear();
    QTest::qWait(50);
    return ok ? 0 : 1;
}
