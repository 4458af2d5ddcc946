// Thread creation through the redirected import slots: a thread made while the hooks are in
// place is listed with its creator and name while it runs, has an alternate signal stack, and
// leaves no entry behind however it ends; removing the hooks gives every slot its old value.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "crashreport/capture/catching/holding.h"
#include "crashreport/capture/catching/thread_hooks.h"
#include "crashreport/foundation/modules/got.h"
#include "crashreport/foundation/modules/memory.h"
#include "crashreport/foundation/modules/module_list.h"
#include "crashreport/foundation/text/texts.h"
#include "crashreport/foundation/process/thread_info.h"
#include "crashreport/foundation/process/threads.h"
#include "crashreport/foundation/thread_waits.h"

namespace txdv::vel {
namespace {

// Raw values of every pthread_create and pthread_setname_np slot of every loaded module.
std::map<std::uintptr_t, std::uintptr_t> HookedSlots() {
    std::vector<std::uintptr_t> handles;
    ForEachLoadedModule([&](const TLoadedModule& m) {
        handles.push_back(m.Handle);
        return false;
    });
    std::map<std::uintptr_t, std::uintptr_t> values;
    for (std::uintptr_t h : handles) {
        std::vector<TImportSlot> slots;
        GetImportSlots(h, slots, {"pthread_create", "pthread_setname_np"});
        for (const TImportSlot& s : slots)
            if (s.Name == "pthread_create" || s.Name == "pthread_setname_np")
                values[s.Address] = *reinterpret_cast<const std::uintptr_t*>(s.Address);
    }
    return values;
}

struct TSeen {
    std::uint32_t Tid = 0;
    std::string Text;
    std::string Renamed;
    std::uintptr_t Creator = 0;
    std::uint32_t CreatorTid = 0;
    bool AltStack = false;
};

std::string DisplayOf(std::uint32_t tid, std::uintptr_t* creator = nullptr, std::uint32_t* creatorTid = nullptr) {
    std::uintptr_t c = 0;
    std::uint32_t ct = 0;
    const std::string text = WideToUtf8(GetThreadDisplayText(tid, true, c, ct));
    if (creator != nullptr) *creator = c;
    if (creatorTid != nullptr) *creatorTid = ct;
    return text;
}

void* Worker(void* data) {
    auto* seen = static_cast<TSeen*>(data);
    seen->Tid = CurrentThreadId();
    seen->Text = DisplayOf(seen->Tid, &seen->Creator, &seen->CreatorTid);
    stack_t alt{};
    // Ours, or one at least as large that was there before (the sanitizer's smaller one gives way).
    seen->AltStack = ::sigaltstack(nullptr, &alt) == 0 && (alt.ss_flags & SS_DISABLE) == 0 && alt.ss_size >= 65536;
    ::pthread_setname_np(::pthread_self(), "velworker");
    seen->Renamed = DisplayOf(seen->Tid);
    return nullptr;
}

void* ExitingWorker(void* data) {
    static_cast<TSeen*>(data)->Tid = CurrentThreadId();
    ::pthread_exit(nullptr);
}

bool Listed(std::uint32_t tid) { return DisplayOf(tid).find("(") != std::string::npos; }

struct THandles {
    TThreadHandle Listed, Read;
};

void* HandleWorker(void* data) {
    auto* seen = static_cast<THandles*>(data);
    const std::uint32_t tid = CurrentThreadId();
    {
        TThreadNameMapRec* map = ThreadNameMap();
        std::lock_guard<std::timed_mutex> lock(map->ListMutex);
        for (const TThreadInfoNode* n = map->Head.get(); n != nullptr; n = n->Next.get())
            if (n->ThreadId == tid) seen->Listed = n->Handle;
    }
    seen->Read = CurrentThreadHandle();
    return nullptr;
}

class ThreadHooks : public ::testing::Test {
protected:
    void SetUp() override { AcquireThreadNameMap(); }
    void TearDown() override {
        RemoveThreadCreationHooks();
        ReleaseThreadNameMap();
    }
};

TEST_F(ThreadHooks, AThreadIsListedWithItsCreatorWhileItRunsAndNotAfter) {
    const auto before = HookedSlots();
    ASSERT_FALSE(before.empty());
    ASSERT_TRUE(InstallThreadCreationHooks());
    EXPECT_GT(ThreadHookSlotCount(), 0);
    EXPECT_NE(HookedSlots(), before);

    TSeen seen;
    pthread_t thread;
    ASSERT_EQ(::pthread_create(&thread, nullptr, &Worker, &seen), 0);
    ::pthread_join(thread, nullptr);
    // The creator is the call in this program; the creating thread is this one.
    std::uintptr_t module = 0;
    std::string moduleName;
    ASSERT_TRUE(FindModuleOfAddr(seen.Creator, module, moduleName)) << seen.Text;
    EXPECT_EQ(module, ModuleInstance()) << moduleName;
    EXPECT_EQ(seen.CreatorTid, CurrentThreadId());
    EXPECT_TRUE(seen.AltStack);
    // Renaming reaches the list.
    EXPECT_NE(seen.Renamed.find("velworker ($"), std::string::npos) << seen.Renamed;
    EXPECT_FALSE(Listed(seen.Tid)) << DisplayOf(seen.Tid);

    // Ending by pthread_exit, and a thread the C++ library starts, leave nothing either.
    TSeen exited;
    ASSERT_EQ(::pthread_create(&thread, nullptr, &ExitingWorker, &exited), 0);
    ::pthread_join(thread, nullptr);
    EXPECT_FALSE(Listed(exited.Tid));
    TSeen library;
    std::thread([&] { Worker(&library); }).join();
    EXPECT_NE(library.Creator, 0u) << library.Text;
    EXPECT_TRUE(library.AltStack);
    EXPECT_FALSE(Listed(library.Tid));

    RemoveThreadCreationHooks();
    EXPECT_EQ(HookedSlots(), before);
    EXPECT_EQ(ThreadHookSlotCount(), 0);
    // A thread made afterwards is not ours.
    TSeen plain;
    ASSERT_EQ(::pthread_create(&thread, nullptr, &Worker, &plain), 0);
    ::pthread_join(thread, nullptr);
    EXPECT_EQ(plain.Creator, 0u) << plain.Text;
}

// The hook lists a thread with the handle its stat file gives, mostly without reading it.
TEST_F(ThreadHooks, AThreadIsListedWithItsOwnHandle) {
    ASSERT_TRUE(InstallThreadCreationHooks());
    for (int i = 0; i < 100; ++i) {
        THandles seen;
        pthread_t thread;
        ASSERT_EQ(::pthread_create(&thread, nullptr, &HandleWorker, &seen), 0);
        ::pthread_join(thread, nullptr);
        ASSERT_TRUE(seen.Read) << i;
        EXPECT_EQ(seen.Listed, seen.Read) << i;
    }
}

// Counts while it runs and meets the hold at each turn, as a message loop would.
struct TLoop {
    std::atomic<std::uint32_t> Tid{0};
    std::atomic<int> Count{0};
    std::atomic<bool> Stop{false};
    void Run() {
        Tid = CurrentThreadId();
        while (!Stop) {
            WaitWhileHeld();
            ++Count;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    bool Advances() const { return testkit::CountAdvances(Count); }
    // Held, it does not move in two seconds.
    bool StandsStill() const { return testkit::CountStandsStill(Count, std::chrono::seconds(2)); }
};

// The program's own call that starts the thread; the C++ library calls pthread_create for it.
__attribute__((noinline)) std::thread StartLoop(TLoop& loop) {
    std::thread thread(&TLoop::Run, &loop);
    asm volatile("");
    return thread;
}

TEST_F(ThreadHooks, AStdThreadOfTheProgramIsItsOwnCreatedByItsCallerAndHeld) {
    ASSERT_TRUE(InstallThreadCreationHooks());
    TLoop loop;
    std::thread thread = StartLoop(loop);
    while (loop.Count == 0) std::this_thread::yield();
    std::uintptr_t creator = 0;
    std::uint32_t creatorTid = 0;
    DisplayOf(loop.Tid, &creator, &creatorTid);
    std::uintptr_t module = 0;
    std::string moduleName;
    ASSERT_TRUE(FindModuleOfAddr(creator, module, moduleName));
    EXPECT_EQ(module, ModuleInstance()) << moduleName;
#ifdef __OPTIMIZE__
    // Unoptimised, the constructor of std::thread is a function of the program of its own.
    const auto start = reinterpret_cast<std::uintptr_t>(&StartLoop);
    EXPECT_TRUE(creator > start && creator < start + 512) << std::hex << creator << " " << start;
#endif
    EXPECT_EQ(creatorTid, CurrentThreadId());
    EXPECT_TRUE(IsLibraryThread(loop.Tid));

    HoldOtherThreads(true, 0);
    EXPECT_TRUE(loop.StandsStill());
    HoldOtherThreads(false, 0);
    EXPECT_TRUE(loop.Advances());
    loop.Stop = true;
    thread.join();
}

// Two places of the program make std::threads in turn: the first thread learns the runtime
// function's frame, the later ones are found from it. Each thread's creator is its own place,
// every time.
__attribute__((noinline)) std::uintptr_t CreatorOfAThreadFromHere() {
    std::uintptr_t creator = 0;
    std::thread([&] { DisplayOf(CurrentThreadId(), &creator); }).join();
    return creator;
}

__attribute__((noinline)) std::uintptr_t CreatorOfAThreadFromThere() {
    std::uintptr_t creator = 0;
    std::thread([&] { DisplayOf(CurrentThreadId(), &creator); }).join();
    return creator;
}

TEST_F(ThreadHooks, StdThreadsFromTwoPlacesAreCreatedByTheirPlaceEveryTime) {
    ASSERT_TRUE(InstallThreadCreationHooks());
    const std::uintptr_t here = CreatorOfAThreadFromHere(), there = CreatorOfAThreadFromThere();
    ASSERT_NE(here, 0u);
    ASSERT_NE(there, 0u);
    EXPECT_NE(here, there);
#ifdef __OPTIMIZE__
    const auto hereStart = reinterpret_cast<std::uintptr_t>(&CreatorOfAThreadFromHere);
    const auto thereStart = reinterpret_cast<std::uintptr_t>(&CreatorOfAThreadFromThere);
    EXPECT_TRUE(here > hereStart && here < hereStart + 512) << std::hex << here << " " << hereStart;
    EXPECT_TRUE(there > thereStart && there < thereStart + 512) << std::hex << there << " " << thereStart;
#endif
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(CreatorOfAThreadFromThere(), there) << i;
        EXPECT_EQ(CreatorOfAThreadFromHere(), here) << i;
    }
}

TEST_F(ThreadHooks, ASecondInstallDoesNothingAndASlotSomeoneElseTookStaysTheirs) {
    std::vector<TImportSlot> slots;
    GetImportSlots(ModuleInstance(), slots);
    std::uintptr_t slot = 0;
    for (const TImportSlot& s : slots)
        if (s.Name == "pthread_create") slot = s.Address;
    ASSERT_NE(slot, 0u) << "this program calls pthread_create";
    const std::uintptr_t original = *reinterpret_cast<const std::uintptr_t*>(slot);

    ASSERT_TRUE(InstallThreadCreationHooks());
    const int count = ThreadHookSlotCount();
    EXPECT_FALSE(InstallThreadCreationHooks());
    EXPECT_EQ(ThreadHookSlotCount(), count);
    // Someone redirects the slot after us, to a routine that works as well: it stays theirs.
    std::uintptr_t previous = 0;
    const auto theirs = reinterpret_cast<std::uintptr_t>(::dlsym(RTLD_DEFAULT, "pthread_create"));
    ASSERT_GT(PatchImportByName(ModuleInstance(), "pthread_create", theirs, previous), 0);
    RemoveThreadCreationHooks();
    EXPECT_EQ(*reinterpret_cast<const std::uintptr_t*>(slot), theirs);
    PatchImportByName(ModuleInstance(), "pthread_create", original, previous);
    EXPECT_EQ(*reinterpret_cast<const std::uintptr_t*>(slot), original);
}

} // namespace
} // namespace txdv::vel
