// A three-page bug-report assistant as a user meets it: the contact page (typed in, and once with
// an address that is not valid yet), the screenshot page showing a screenshot of the program, and
// the page asking what happened; one PNG each into the folder given. Run by
// scripts/screenshots.sh under Xvfb; not part of the program.
#include <cstdio>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStatusBar>

#include "crashreport/delivery/assistant_fixtures.h"
#include "crashreport/delivery/assistant_test_support.h"
#include "crashreport/delivery/assistant/nv_form_stream.h"
#include "crashreport/ui/nv_page_script.h"
#include "crashreport/ui/screen_capture.h"

using namespace txdv::vel;
using namespace txdv::vel::testkit;

namespace {

// Waits 250 ms so the page has painted, then reads the screen area of the page's frame (not only
// its client area) with 12 pixels of margin on each side, saves it as a PNG, prints whether the
// write worked and returns that. For example, a frame at (100, 80) of 400x300 is taken as (88, 68)
// of 424x324.
bool ShootPage(TNVFormDialog& page, const QString& file) {
    QTest::qWait(250);
    const QRect area = page.frameGeometry().adjusted(-12, -12, 12, 12);
    const QPixmap shot = page.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    const bool ok = shot.save(file);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(file));
    return ok;
}

// Focuses the page's widget for the item and types the text as key presses, so the form reacts as
// it would to a user. Each newline becomes a Return press between lines: "a\nb" types "a", Return,
// "b". A second call on the same item goes on from wherever the caret stands.
void Type(TNVFormDialog& d, TNVItem* item, const char* text) {
    QWidget* w = d.WidgetOf(item);
    w->setFocus();
    const QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        if (i > 0) QTest::keyClick(w, Qt::Key_Return);
        QTest::keyClicks(w, lines[i]);
    }
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The output folder is the first argument, or the current directory; mkpath creates it, with
    // any missing parents, if it is not there.
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(folder);
    const auto path = [&](const char* name) { return QDir(folder).filePath(QString::fromLatin1(name)); };
    InstallAssistantWindows();
    PrivateKeyStore store;  // nothing remembered from an earlier run
    bool ok = true;

    // The program the report is about, so the screenshot shows something real.
    QMainWindow main;
    main.setWindowTitle(QStringLiteral("TXD Vostrane: vehicles.txd"));
    auto* list = new QListWidget;
    for (const char* name : {"admiral", "banshee", "cheetah", "infernus", "landstal", "sentinel", "stallion"})
        list->addItem(QString::fromLatin1(name));
    // Selects "infernus", so the program shows a current item in the screenshot page.
    list->setCurrentRow(3);
    main.setCentralWidget(list);
    main.statusBar()->showMessage(QStringLiteral("7 textures, 1.2 MB"));
    main.setGeometry(60, 60, 900, 640);
    main.show();
    // Without an exposed main window there is nothing real to capture, so the run fails at once.
    if (!QTest::qWaitForWindowExposed(&main)) return 1;
    QTest::qWait(200);

    auto exception = std::make_shared<FakeException>();
    // The screen is captured while only the program's window is up; this is the picture that the
    // screenshot page shows.
    exception->Shot = CaptureScreen(false);
    exception->Append = true;
    NVAssistantPtr assistant = TNVAssistant::Create(
        u"TXD Vostrane: bug report",
        {ContactPageObject().Stream(), ScreenshotPageObject().Stream(), MessagePageObject().Stream()}, exception);

    // One step per page, in page order; the result below counts on Done reaching 3, so each step
    // ends by pressing Continue to lead to the next page.
    PageScript script({
        [&](TNVFormDialog& d) {
            TNVForm& f = *assistant->Page(0);
            Type(d, f.EditByName(u"NameEdit"), "Jane Doe");
            // The address has no top-level part yet, so the first shot shows the page with an
            // address it does not accept; typing ".org" next extends the same address.
            Type(d, f.EditByName(u"EmailEdit"), "jane.doe@example");
            ok &= ShootPage(d, path("assistant_contact_invalid.png"));
            Type(d, f.EditByName(u"EmailEdit"), ".org");
            ok &= ShootPage(d, path("assistant_contact.png"));
            QTest::mouseClick(d.WidgetOf(f.ContinueButton()), Qt::LeftButton);
        },
        [&](TNVFormDialog& d) {
            TNVForm& f = *assistant->Page(1);
            // Puts focus on Continue, so the shot shows the button as the focused one.
            f.ContinueButton()->SetFocus();
            ok &= ShootPage(d, path("assistant_screenshot.png"));
            QTest::mouseClick(d.WidgetOf(f.ContinueButton()), Qt::LeftButton);
        },
        [&](TNVFormDialog& d) {
            TNVForm& f = *assistant->Page(2);
            // The newline makes this two lines in the edit, typed with a Return between them.
            Type(d, f.EditByName(u"StepsEdit"), "I opened vehicles.txd and chose Compress all.\nThe program stopped at the third texture.");
            ok &= ShootPage(d, path("assistant_message.png"));
            QTest::mouseClick(d.WidgetOf(f.ContinueButton()), Qt::LeftButton);
        },
    });
    // The program's window is passed as the owner of the modal assistant; the call returns only
    // after the pages' steps have run and Continue has been pressed on the last page.
    const int result = assistant->RunModal(reinterpret_cast<TNVWindowHandle>(&main));
    std::printf("assistant result %d, sender \"%s\"\n", result, QString::fromStdU16String(exception->Sender).toUtf8().constData());
    // Succeeds only when every PNG was written, the assistant ended with Continue, and all three
    // page steps ran.
    return ok && result == ResultContinue && script.Done == 3 ? 0 : 1;
}
