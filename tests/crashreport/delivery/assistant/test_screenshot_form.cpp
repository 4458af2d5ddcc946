// The screenshot page's handler without windows: the edit through an outside program, reloading
// by file time and size, broken and vanished files, one editor at a time.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "crashreport/delivery/assistant_fixtures.h"
#include "crashreport/delivery/assistant_test_support.h"
#include "crashreport/delivery/assistant/screenshot_form.h"
#include "crashreport/foundation/text/texts.h"

namespace txdv::vel {
namespace {

using namespace testkit;

NVBitmapPtr Grey(int w, int h) {
    NVBitmapPtr b = CreateNVBitmap(w, h);
    std::fill(b->Pixels(), b->Pixels() + static_cast<std::size_t>(w) * h * 4, std::uint8_t{0x80});
    return b;
}

bool IsRed(const INVBitmap& b, int x, int y) {
    const std::uint8_t* p = b.TopDownRow(y) + x * 4;
    return p[2] == 255 && p[1] == 0 && p[0] == 0;
}

class ScreenshotPage : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(GetScreenshotTempFile(TempFile));
        Exception->Shot = Grey(320, 240);
        Exception->Append = true;
        Page = TNVForm::Create(nullptr, 1, 1, Exception, ScreenshotPageObject().Stream(), u"t");
    }
    void TearDown() override { SetScreenshotEditor(""); }

    void Click() { Page->RaiseAction(ActionChanged, Page->ImageByName(u"ScrShotImg")); }
    void Tick() { Page->RaiseAction(ActionChanged, nullptr); }
    // Ticks until the exception's screenshot is another one (60 s at most, a net).
    bool TickUntilChanged(const NVBitmapPtr& old) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (Exception->Shot == old && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            Tick();
        }
        return Exception->Shot != old;
    }
    std::string File() const { return WideToUtf8(TempFile); }
    // The process of the editor started last, once it has noted it in folder (60 s at most).
    static pid_t EditorPid(const fs::path& folder) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::string text;
        while ((text = ReadFile(folder / "pid")).find('\n') == std::string::npos && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
    }
    // True once the editor has ended (60 s at most). It is left unreaped, for the page to find; one
    // the page reaped already is gone.
    static bool Ended(pid_t editor) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(editor), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
            if (info.si_pid == editor) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    ScriptedWindows Windows;
    std::shared_ptr<FakeException> Exception = std::make_shared<FakeException>();
    NVFormPtr Page;
    WideString TempFile;
};

TEST_F(ScreenshotPage, AnEditShowsAndBecomesTheScreenshot) {
    EXPECT_EQ(Page->ImageByName(u"ScrShotImg")->Bitmap(), Exception->Shot);
    EXPECT_TRUE(Page->CheckBoxByName(u"AttachCheck")->Checked());
    EXPECT_EQ(Page->TimerInterval(), 500);

    SetScreenshotEditor(std::string(TXDV_SCRIPTS_DIR) + "/bmp_square_editor.py");
    const NVBitmapPtr original = Exception->Shot;
    Tick();  // no edit under way: nothing
    EXPECT_EQ(Exception->Shot, original);
    Click();
    EXPECT_EQ(Windows.Beeps, 0);
    ASSERT_TRUE(TickUntilChanged(original));
    const NVBitmapPtr edited = Exception->Shot;
    EXPECT_EQ(edited->Width(), 320);
    EXPECT_TRUE(IsRed(*edited, 10, 10));
    EXPECT_TRUE(IsRed(*edited, 49, 49));
    EXPECT_FALSE(IsRed(*edited, 50, 50));
    EXPECT_EQ(Page->ImageByName(u"ScrShotImg")->Bitmap(), edited);

    // Garbage or a vanished file leaves the screenshot as it is; a good file again is taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    WriteFile(File(), "BM this is no bitmap at all");
    Tick();
    EXPECT_EQ(Exception->Shot, edited);
    ::unlink(File().c_str());
    Tick();
    EXPECT_EQ(Exception->Shot, edited);
    ASSERT_TRUE(Grey(64, 48)->SaveAsBmp(TempFile));
    Tick();
    EXPECT_EQ(Exception->Shot->Width(), 64);

    // Leaving the page removes the file; "AttachCheck" decides whether the screenshot goes.
    Page->CheckBoxByName(u"AttachCheck")->SetChecked(false);
    Page->RaiseAction(ActionClosing, nullptr);
    EXPECT_FALSE(Exception->Append);
    EXPECT_FALSE(GetFileModifiedTime(TempFile).Exists);
    EXPECT_EQ(Page->UserData, nullptr);
}

TEST_F(ScreenshotPage, OneEditorAtATimeAndABeepWhenNoneStarts) {
    SetScreenshotEditor("/nonexistent/paint");
    Click();
    EXPECT_EQ(Windows.Beeps, 1);
    Click();  // tried again on the next click
    EXPECT_EQ(Windows.Beeps, 2);

    // The editor notes the file it got and its process, then runs until the test lets it go (or
    // its folder is gone).
    TempDir dir;
    const std::string log = (dir / "log").string();
    const fs::path go = dir / "go";
    const std::string editor = (dir / "editor").string();
    WriteFile(editor, "#!/bin/sh\necho \"$1\" >> " + Quote(log) + "\necho $$ > " + Quote((dir / "pid").string()) +
                          "\nwhile [ -d " + Quote(dir.Path.string()) + " ] && [ ! -e " + Quote(go.string()) +
                          " ]; do sleep 0.02; done\n");
    ::chmod(editor.c_str(), 0700);
    SetScreenshotEditor(editor);
    Click();
    Click();  // the editor still runs: nothing
    const pid_t first = EditorPid(dir.Path);
    ASSERT_GT(first, 0);
    WriteFile(go, "");
    ASSERT_TRUE(Ended(first));
    fs::remove(go);
    fs::remove(dir / "pid");
    Click();  // the editor has ended: the next one starts
    const pid_t second = EditorPid(dir.Path);
    ASSERT_GT(second, 0);
    EXPECT_EQ(ReadFile(log), File() + "\n" + File() + "\n");
    EXPECT_EQ(Windows.Beeps, 2);
    // Closing the page while the editor runs leaves it running and removes the file.
    Page->RaiseAction(ActionClosing, nullptr);
    EXPECT_FALSE(GetFileModifiedTime(TempFile).Exists);
    siginfo_t running{};
    EXPECT_EQ(::waitid(P_PID, static_cast<id_t>(second), &running, WEXITED | WNOHANG | WNOWAIT), 0);
    EXPECT_EQ(running.si_pid, 0) << "the editor was ended with the page";
    WriteFile(go, "");
    EXPECT_TRUE(Ended(second));
}

TEST_F(ScreenshotPage, OnlyImagesWithABitmapStartAnEdit) {
    SetScreenshotEditor("/nonexistent/paint");
    Page->RaiseAction(ActionChanged, Page->CheckBoxByName(u"AttachCheck"));
    Page->ImageByName(u"ScrShotImg")->SetBitmap(nullptr);
    Click();
    EXPECT_EQ(Windows.Beeps, 0);
    EXPECT_FALSE(GetFileModifiedTime(TempFile).Exists);

    // Without an exception the handler does nothing at all.
    NVFormPtr bare = TNVForm::Create(nullptr, 1, 1, nullptr, ScreenshotPageObject().Stream(), u"t");
    bare->ImageByName(u"ScrShotImg")->SetBitmap(Grey(8, 8));
    bare->RaiseAction(ActionChanged, bare->ImageByName(u"ScrShotImg"));
    EXPECT_EQ(Windows.Beeps, 0);
}

TEST(ScreenshotFiles, ChangesWithinASecondAreSeen) {
    TempDir dir;
    const WideString path = Utf8ToWide((dir / "f.bmp").string());
    EXPECT_EQ(GetFileModifiedTime(path), TFileStamp{});
    WriteFile(dir / "f.bmp", "first");
    const TFileStamp a = GetFileModifiedTime(path);
    EXPECT_TRUE(a.Exists);
    EXPECT_EQ(a.Size, 5);
    // Same size, a few milliseconds later: the packed DOS time (2-second steps) would miss it.
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    WriteFile(dir / "f.bmp", "other");
    const TFileStamp b = GetFileModifiedTime(path);
    EXPECT_NE(a, b);
}

} // namespace
} // namespace txdv::vel
