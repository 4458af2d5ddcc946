// A real exception object presented through its seam in the box of this process (offscreen): the
// box reads the object's settings and report, its buttons and keys run the object's actions, and
// fields added to the report come into the box's pages.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include <QApplication>
#include <QClipboard>
#include <QPointer>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include "crashreport/capture/exception_test_support.h"
#include "crashreport/delivery/box/exception_presentation.h"
#include "crashreport/ui/crash_ui_host.h"
#include "crashreport/ui/details_view.h"
#include "crashreport/ui/exception_box.h"

namespace txdv::vel {
namespace {

using testkit::SeamRecorder;
using testkit::TStreamBuilder;

std::string W(TBoxWindow window) { return " w" + std::to_string(window); }

QStringList TabNames(TExceptionBox& box) {
    QStringList names;
    for (int i = 0; i < box.Details()->Tabs()->count(); ++i) names << box.Details()->Tabs()->tabText(i);
    return names;
}

class ExceptionPresentation : public testkit::ExceptionFixture {
protected:
    void SetUp() override {
        ExceptionFixture::SetUp();
        // The recording fakes stay for delivery and events; the presentation is the real one.
        InstallExceptionPresentation();
        SetCrashUiRoute(TCrashUiRoute::Probe);
    }

    TIntf<TIVEException> MakeThrown(const TStreamBuilder& stream) {
        std::runtime_error thrown("Texture data runs past the end of the file");
        TExceptionParams params;
        params.Object = &thrown;
        return Make(stream, params);
    }

    // Presents e through the seam; each step runs inside the box's loop, again every 5 ms until it
    // says it is done. False when a step never finished: the steps wait for a report made in the
    // sanitizer build in seconds, so the net is two minutes.
    bool PresentWith(IVEException* e, std::vector<std::function<bool(TExceptionBox&)>> steps) {
        std::size_t next = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        QTimer driver;
        driver.setInterval(5);
        QObject::connect(&driver, &QTimer::timeout, [&] {
            const TBoxWindow w = FindExceptBoxWindow();
            if (w == 0 || next >= steps.size()) return;
            if (std::chrono::steady_clock::now() > until) {
                // Give up: the box goes, and the test fails on the count.
                SendExceptBoxMessage(w, ExceptBoxClose);
                next = steps.size() + 1;
                return;
            }
            if (steps[next](*reinterpret_cast<TExceptionBox*>(w))) ++next;
        });
        driver.start();
        ExceptionSeam().PresentException(e);
        driver.stop();
        return next == steps.size();
    }
};

TEST_F(ExceptionPresentation, BoxRunsTheObjectsActions) {
    auto e = MakeThrown(TStreamBuilder().Ansi("TitleBar", "txdvostrane").Bool("SaveBtnVis", true));
    TBoxWindow window = 0;
    const bool done = PresentWith(e.get(), {[&](TExceptionBox& box) {
                                                window = box.Window();
                                                EXPECT_EQ(box.windowTitle(), QStringLiteral("txdvostrane"));
                                                EXPECT_EQ(box.Details(), nullptr);
                                                QTest::keyClick(&box, Qt::Key_C, Qt::ControlModifier);
                                                EXPECT_EQ(QGuiApplication::clipboard()->text(),
                                                          QStringLiteral("Texture data runs past the end of the file."));
                                                QTest::mouseClick(box.Button(bbSave), Qt::LeftButton);
                                                return true;
                                            },
                                            [&](TExceptionBox& box) {
                                                // Escape with a continuable exception continues.
                                                QTest::keyClick(&box, Qt::Key_Escape);
                                                return true;
                                            }});
    EXPECT_TRUE(done);
    EXPECT_EQ(FindExceptBoxWindow(), 0u) << "continuing closed the box";
    const std::vector<std::string> expected = {"fire 1 1" + W(window), "save ''" + W(window) + " settings",
                                               "fire 1 7" + W(window), "fire 1 11" + W(window)};
    EXPECT_EQ(SeamRecorder::Get().Calls(), expected);
}

TEST_F(ExceptionPresentation, ShownReportFollowsTheObjectAndCloseEnds) {
    auto e = MakeThrown(TStreamBuilder().Ansi("TitleBar", "txdvostrane"));
    e->SetCreateBugReport(true);
    TBoxWindow first = 0, second = 0;
    const bool done = PresentWith(
        e.get(), {[&](TExceptionBox& box) {
                      first = box.Window();
                      QTest::mouseClick(box.Button(bbShow), Qt::LeftButton);
                      return true;
                  },
                  [&](TExceptionBox& box) {
                      // The box is back (in the same place of the loop, so with the same handle) with
                      // the report and without the show button, as the object's settings now say.
                      if (box.Details() == nullptr) return false;
                      second = box.Window();
                      EXPECT_EQ(box.Button(bbShow), nullptr);
                      EXPECT_EQ(TabNames(box).value(0), QStringLiteral("general"));
                      EXPECT_EQ(TabNames(box).value(1), QStringLiteral("call stack"));
                      e->SectionFields()->SetValueOf(u"editor notes", u"the dictionary was open");
                      return true;
                  },
                  [&](TExceptionBox& box) { return TabNames(box).contains(QStringLiteral("editor notes")); },
                  [&](TExceptionBox& box) {
                      QTest::mouseClick(box.Button(bbClose), Qt::LeftButton);
                      return true;
                  }});
    EXPECT_TRUE(done);
    EXPECT_TRUE(e->GetAutoShowBugRep());
    EXPECT_FALSE(e->GetShowBtnVis());
    const std::vector<std::string> calls = SeamRecorder::Get().Calls();
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls.front(), "fire 1 9" + W(first));
    // Close: the action event, the box gone, the automatic actions, the end of the program.
    const std::vector<std::string> last(calls.end() - 3, calls.end());
    EXPECT_EQ(last, (std::vector<std::string>{"fire 1 13" + W(second), "auto actions waiting", "terminate"}));
    EXPECT_EQ(FindExceptBoxWindow(), 0u);
}

TEST_F(ExceptionPresentation, ShowSettingPicksTheBox) {
    // 1 names an assistant the settings do not have: the full box stands in.
    struct Case {
        std::uint8_t Show;
        bool Full;
        bool Details;
    };
    for (const Case& c : {Case{0, true, true}, Case{1, true, true}, Case{2, false, true}, Case{3, false, false}}) {
        auto e = MakeThrown(TStreamBuilder());
        e->SetShowSetting(c.Show);
        e->SetAssistantName(u"NoSuchAssistant");
        const bool done = PresentWith(e.get(), {[&](TExceptionBox& box) {
                                          EXPECT_EQ(box.Button(bbClose) != nullptr, c.Full) << int(c.Show);
                                          EXPECT_EQ(box.Button(bbShow) != nullptr, c.Details) << int(c.Show);
                                          EXPECT_NE(box.Button(bbContinue), nullptr) << int(c.Show);
                                          QTest::keyClick(&box, Qt::Key_Escape);
                                          return true;
                                      }});
        EXPECT_TRUE(done) << int(c.Show);
        // Escape continued the exception (OK in the small boxes).
        const std::vector<std::string> calls = SeamRecorder::Get().Calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().rfind("fire 1 11 w", 0), 0u) << calls.back();
        SeamRecorder::Get().Clear();
    }
}

TEST_F(ExceptionPresentation, HelperBoxHandleIsAWidgetAndTakesTheObjectsMessages) {
    // The host registers the helper's box; the object's actions find it, give it as the owner of
    // their windows (so it must be a widget) and send it their close message.
    std::vector<int> posts;
    const TBoxWindow window = RegisterBoxWindow([&](int message) { posts.push_back(message); });
    const QPointer<QWidget> owner(reinterpret_cast<QWidget*>(window));
    ASSERT_FALSE(owner.isNull());
    EXPECT_FALSE(owner->isVisible());
    EXPECT_EQ(FindExceptBoxWindow(), window);
    auto e = MakeThrown(TStreamBuilder());
    std::thread([&] {
        e->SaveReport(0);
        e->ContinueProgram(0);
    }).join();
    EXPECT_EQ(posts, std::vector<int>{ExceptBoxClose});
    const std::vector<std::string> expected = {"fire 1 1" + W(window), "save ''" + W(window) + " settings",
                                               "fire 1 7" + W(window), "fire 1 11" + W(window)};
    EXPECT_EQ(SeamRecorder::Get().Calls(), expected);
    UnregisterBoxWindow(window);
    EXPECT_EQ(FindExceptBoxWindow(), 0u);
    // The stand-in is free again for the next helper box.
    const TBoxWindow again = RegisterBoxWindow([](int) {});
    EXPECT_EQ(again, window);
    UnregisterBoxWindow(again);
}

TEST_F(ExceptionPresentation, GuiThreadHeldByAFreezeOrASignalOnIt) {
    const std::uint32_t gui = CurrentThreadId();
    ASSERT_EQ(GuiThreadId.load(), gui);
    TCpuContext context;
    struct Case {
        const char* Name;
        std::uint8_t Kind;
        bool WithContext;
        bool Held;
    };
    for (const Case& c : {Case{"exception on the GUI thread", ekException, false, false},
                          Case{"fatal signal on the GUI thread", ekException, true, true},
                          Case{"freeze", ekFreeze, false, true}}) {
        TExceptionParams params;
        params.Kind = c.Kind;
        params.ThreadId = gui;
        if (c.WithContext) params.Context = &context;
        auto e = Make(TStreamBuilder(), params);
        TExceptionPresentation presented(e.get());
        // Asked from the handler thread, as the catching code asks it.
        bool held = false;
        std::thread([&] { held = presented.GuiThreadHeld(); }).join();
        EXPECT_EQ(held, c.Held) << c.Name;
    }
}

} // namespace
} // namespace txdv::vel
