// The application object's catch: an exception out of an event handler is reported with its
// receiver and the program goes on; without the hooks it passes through as in a plain
// QApplication. This program makes its own application object, so it has a main of its own.
#include <gtest/gtest.h>

#include <QEvent>
#include <QThread>

#include <unistd.h>

#include <stdexcept>

#include "crashreport/capture/catching/intercept.h"
#include "crashreport/capture/catching/thread_hooks.h"
#include "crashreport/foundation/modules/memory.h"
#include "crashreport/foundation/modules/module_list.h"
#include "crashreport/foundation/text/texts.h"
#include "crashreport/foundation/process/thread_info.h"
#include "crashreport/ui/app_notify.h"

namespace txdv::vel {
namespace {

class Thrower : public QObject {
public:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) throw std::runtime_error("handler boom");
        return QObject::event(e);
    }
};

struct TSeen {
    int Count = 0;
    THookReport Report;
    std::string What;
} seen;

bool Record(const THookReport& r) {
    ++seen.Count;
    seen.Report = r;
    if (r.Object != nullptr) seen.What = static_cast<const std::exception*>(r.Object)->what();
    return true;
}

TEST(AppNotify, AnExceptionFromAnEventHandlerIsReportedWithItsReceiverAndTheProgramGoesOn) {
    Thrower thrower;
    QEvent event(QEvent::User);
    // Without the hooks: a plain QApplication, the exception reaches the sender.
    EXPECT_THROW(QCoreApplication::sendEvent(&thrower, &event), std::runtime_error);

    SetHookReportProc(&Record);
    ASSERT_TRUE(InstallInterceptors());
    EXPECT_FALSE(QCoreApplication::sendEvent(&thrower, &event));
    RemoveInterceptors();
    SetHookReportProc(&PipelineHookReport);

    ASSERT_EQ(seen.Count, 1);
    EXPECT_EQ(seen.Report.Source, srcAppHandleException);
    EXPECT_EQ(seen.Report.RelatedObject, &thrower);
    EXPECT_TRUE(seen.Report.CanContinue);
    EXPECT_EQ(seen.What, "handler boom");
    ASSERT_NE(seen.Report.Type, nullptr);
    EXPECT_EQ(*seen.Report.Type, typeid(std::runtime_error));
}

class TextureLoaderThread : public QThread {
public:
    std::string Seen;
    std::uint32_t Tid = 0;
    std::uintptr_t Creator = 0;
    std::uint32_t CreatorTid = 0;
    void run() override {
        Tid = CurrentThreadId();
        Seen = WideToUtf8(GetThreadDisplayText(Tid, true, Creator, CreatorTid));
    }
};

// The call of start() in this program, not QThread::start in Qt's library.
__attribute__((noinline)) void StartLoader(QThread& thread) {
    thread.start();
    asm volatile("");  // keeps the call from becoming a jump
}

TEST(QtThreadHooks, AQThreadIsListedByItsClassNameWhileItRuns) {
    AcquireThreadNameMap();
    ASSERT_TRUE(InstallThreadCreationHooks());
    TextureLoaderThread thread;
    StartLoader(thread);
    thread.wait();
    RemoveThreadCreationHooks();
    EXPECT_NE(thread.Seen.find("TextureLoaderThread ($"), std::string::npos) << thread.Seen;
    std::uintptr_t module = 0;
    std::string moduleName;
    ASSERT_TRUE(FindModuleOfAddr(thread.Creator, module, moduleName));
    EXPECT_EQ(module, ModuleInstance()) << moduleName;
    const auto start = reinterpret_cast<std::uintptr_t>(&StartLoader);
    // Sanitizer checks make the little function a few hundred bytes long.
    EXPECT_TRUE(thread.Creator > start && thread.Creator < start + 1024) << std::hex << thread.Creator - start;
    EXPECT_EQ(thread.CreatorTid, CurrentThreadId());
    // wait() returns once run() is over, while the thread may still be on its way out: its entry
    // goes when the thread itself has ended.
    const std::string task = "/proc/self/task/" + std::to_string(thread.Tid);
    for (int i = 0; i < 60000 && ::access(task.c_str(), F_OK) == 0; ++i) ::usleep(1000);
    std::uintptr_t creator = 0;
    std::uint32_t creatorTid = 0;
    EXPECT_EQ(WideToUtf8(GetThreadDisplayText(thread.Tid, true, creator, creatorTid)).find("TextureLoaderThread"),
              std::string::npos);
    ReleaseThreadNameMap();
}

} // namespace
} // namespace txdv::vel

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    txdv::vel::TVelApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
