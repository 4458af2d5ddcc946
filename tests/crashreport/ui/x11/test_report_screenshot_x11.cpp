// The screenshot of a report made on the crash reporter's handler thread, on a real X server: the
// exception object asks for it there while the GUI thread waits for the report (as a thread that
// crashed does), and both the send and the assistant's screenshot page get the screen's pixels,
// compared with ImageMagick's import of the root window.
#include <gtest/gtest.h>

#include <thread>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QWidget>

#include "crashreport/capture/report/exception.h"
#include "crashreport/capture/report/exception_seam.h"
#include "crashreport/delivery/assistant_fixtures.h"
#include "crashreport/delivery/assistant/nv_form.h"
#include "crashreport/delivery/assistant/nv_settings_assistant.h"
#include "crashreport/foundation/vel_test_support.h"
#include "crashreport/ui/nv_bitmap_qt.h"
#include "crashreport/ui/nv_form_window.h"
#include "crashreport/ui/screen_capture.h"

namespace txdv::vel {
namespace {

using testkit::Quote;
using testkit::TempDir;

QImage ImportRoot(const TempDir& dir) {
    const std::string file = (dir / "root.png").string();
    const auto result = testkit::Run("import -window root " + Quote(file));
    EXPECT_EQ(result.Status, 0) << result.Output;
    return QImage(QString::fromStdString(file)).convertToFormat(QImage::Format_RGB32);
}

// The pixels of picture that differ from the screen's, outside the cursor's rectangle.
int DifferingPixels(const QImage& picture, const QImage& screen, const QRect& cursor) {
    if (picture.size() != screen.size()) return picture.width() * picture.height() + 1;
    int differing = 0;
    for (int y = 0; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x)
            if (!cursor.contains(x, y) && (picture.pixel(x, y) | 0xFF000000) != (screen.pixel(x, y) | 0xFF000000))
                ++differing;
    return differing;
}

NVBitmapPtr gSent;

TEST(ReportScreenshotX11, AReportMadeOnTheHandlerThreadCarriesTheScreenToTheSendAndThePage) {
    InstallAssistantWindows();
    TempDir dir;
    QWidget window;
    window.setGeometry(120, 90, 500, 320);
    window.setWindowTitle(QStringLiteral("TXD Vostrane"));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
    // --sync: back once the pointer stands there.
    ASSERT_EQ(testkit::Run("xdotool mousemove --sync 1200 1000").Status, 0);
    const QImage screen = ImportRoot(dir);
    QRect cursor;
    if (const auto c = ReadMouseCursor()) cursor = QRect(c->Position - c->HotSpot, c->Image.size());

    ExceptionSeam().CaptureScreen = &CaptureScreen;
    ExceptionSeam().SendBugReport = [](const WideString&, NVBitmapPtr shot, TWindowHandle, TSendThreadSlot*, bool,
                                       IVESettings*, bool, bool) {
        gSent = std::move(shot);
        return true;
    };
    auto exception = MakeIntf<TIVEException>(TIntf<IVEModuleSettings>(), TExceptionParams{});
    exception->SetCreateScreenshot(true);
    exception->SetAppendScreenshot(true);
    exception->SetScrShotAppOnly(false);
    // The handler thread takes the picture and sends; the GUI thread runs no events meanwhile.
    std::thread([&] {
        exception->ScreenshotBitmap();
        exception->SendReport(0);
    }).join();

    // What the send writes as the attachment.
    ASSERT_NE(gSent, nullptr);
    const std::string attachment = (dir / "screenShot.png").string();
    ASSERT_TRUE(gSent->SaveAsPng(Utf8ToWide(attachment), 0));
    EXPECT_EQ(DifferingPixels(QImage(QString::fromStdString(attachment)).convertToFormat(QImage::Format_RGB32), screen,
                              cursor),
              0);

    // The assistant's screenshot page, made on the GUI thread afterwards.
    NVFormPtr page = TNVForm::Create(nullptr, 1, 1, SettingsAssistantException(exception.get()),
                                     testkit::ScreenshotPageObject().Stream(), u"Bug report");
    TNVImage* image = page->ImageByName(u"ScrShotImg");
    ASSERT_NE(image, nullptr);
    ASSERT_NE(image->Bitmap(), nullptr);
    EXPECT_EQ(image->Bitmap(), gSent) << "the page shows the picture the report took";
    EXPECT_EQ(DifferingPixels(NVBitmapToImage(*image->Bitmap()), screen, cursor), 0);

    page.reset();
    gSent.reset();
    ExceptionSeam() = {};
}

} // namespace
} // namespace txdv::vel
