// The screenshot page on a real X server: the exception's screenshot is the screen, the "editor"
// (a Pillow script) draws a square into the saved bitmap, and the next timer tick shows it on the
// page, as a grab of the screen read by Pillow tells.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QScreen>

#include "crashreport/delivery/assistant_fixtures.h"
#include "crashreport/delivery/assistant_test_support.h"
#include "crashreport/delivery/assistant/screenshot_form.h"
#include "crashreport/ui/nv_page_script.h"
#include "crashreport/ui/screen_capture.h"

namespace txdv::vel {
namespace {

using namespace testkit;

// The red, green and blue of a pixel of a PNG, as Pillow reads it.
std::string PillowPixel(const std::string& png, int x, int y) {
    const CommandResult r = testkit::Run("/usr/bin/python3 -c 'import sys; from PIL import Image; "
                                         "print(*Image.open(sys.argv[1]).convert(\"RGB\").getpixel((int(sys.argv[2]), "
                                         "int(sys.argv[3]))))' " +
                                         Quote(png) + " " + std::to_string(x) + " " + std::to_string(y));
    EXPECT_EQ(r.Status, 0) << r.Output;
    return r.Output;
}

TEST(ScreenshotPageX11, TheEditedScreenshotShowsOnTheNextTick) {
    InstallAssistantWindows();
    TempDir dir;
    const std::string editor = (dir / "editor").string();
    // The square lies at 100..499 of the full-size screenshot.
    WriteFile(editor, "#!/bin/sh\nexec /usr/bin/python3 " + Quote(std::string(TXDV_SCRIPTS_DIR) + "/bmp_square_editor.py") +
                          " \"$1\" 100 100 400\n");
    ::chmod(editor.c_str(), 0700);
    SetScreenshotEditor(editor);

    auto exception = std::make_shared<FakeException>();
    exception->Shot = CaptureScreen(false);
    ASSERT_TRUE(exception->Shot);
    const NVBitmapPtr original = exception->Shot;
    exception->Append = true;
    NVFormPtr page = TNVForm::Create(nullptr, 1, 1, exception, ScreenshotPageObject().Stream(), u"Bug report");
    TNVImage* image = page->ImageByName(u"ScrShotImg");

    std::string before, after;
    bool edited = false;
    PageScript script({[&](TNVFormDialog& d) {
        QWidget* picture = d.WidgetOf(image);
        const TNVRect area = image->PictureRect();
        const double scale = static_cast<double>(image->Bitmap()->Width()) / original->Width();
        const QPoint probe = d.mapToGlobal(QPoint(area.Left + static_cast<int>(300 * scale), area.Top + static_cast<int>(300 * scale)));
        const auto grabProbe = [&](const char* name) {
            QTest::qWait(100);
            const std::string file = (dir / name).string();
            EXPECT_TRUE(d.screen()->grabWindow(0).save(QString::fromStdString(file)));
            return PillowPixel(file, probe.x(), probe.y());
        };
        before = grabProbe("before.png");
        QTest::mouseClick(picture, Qt::LeftButton, {}, QPoint(20, 20));
        edited = QTest::qWaitFor([&] { return exception->Shot != original; }, 60000);
        // The page paints the edited picture on its next tick: read the screen until it shows it.
        (void)QTest::qWaitFor([&] { return (after = grabProbe("after.png")) == "255 0 0\n"; }, 60000);
        QTest::mouseClick(d.WidgetOf(page->ContinueButton()), Qt::LeftButton);
    }});
    EXPECT_EQ(page->RunModal(0), ResultContinue);
    ASSERT_TRUE(edited);
    EXPECT_NE(before, "255 0 0\n");
    EXPECT_EQ(after, "255 0 0\n");
    // The exception's screenshot is the edited one, at full size.
    ASSERT_EQ(exception->Shot->Width(), original->Width());
    const std::uint8_t* p = exception->Shot->TopDownRow(300) + 300 * 4;
    EXPECT_EQ((std::array<int, 3>{p[2], p[1], p[0]}), (std::array<int, 3>{255, 0, 0}));
    EXPECT_TRUE(exception->Append);
    WideString temp;
    ASSERT_TRUE(GetScreenshotTempFile(temp));
    EXPECT_FALSE(GetFileModifiedTime(temp).Exists);  // gone with the page
    SetScreenshotEditor("");
    SetNVWindowHooks({});
}

} // namespace
} // namespace txdv::vel
