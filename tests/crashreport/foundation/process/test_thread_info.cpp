// The thread-information list: dual texts, the list rules, display texts and thread names.
#include <gtest/gtest.h>

#include <pthread.h>

#include <fstream>
#include <optional>
#include <thread>

#include "crashreport/foundation/text/texts.h"
#include "crashreport/foundation/process/thread_info.h"
#include "crashreport/foundation/parked_threads.h"

namespace txdv::vel {
namespace {

using testing::ParkedThreads;

struct NodeCopy {
    WideString Name, Second;
    std::uintptr_t CreatorAddr = 0;
    std::uint32_t CreatorThreadId = 0;
    TThreadHandle Handle;
};

std::optional<NodeCopy> NodeOf(std::uint32_t tid) {
    TThreadNameMapRec* map = ThreadNameMap();
    if (map == nullptr) return std::nullopt;
    std::lock_guard<std::timed_mutex> lock(map->ListMutex);
    for (const TThreadInfoNode* n = map->Head.get(); n != nullptr; n = n->Next.get())
        if (n->ThreadId == tid)
            return NodeCopy{ReadDualLocalStr(n->Name.get()), ReadDualLocalStr(n->SecondText.get()), n->CreatorAddr,
                            n->CreatorThreadId, n->Handle};
    return std::nullopt;
}

WideString Display(std::uint32_t tid, bool showAll = false) {
    std::uintptr_t addr;
    std::uint32_t creator;
    return GetThreadDisplayText(tid, showAll, addr, creator);
}

WideString Hex(std::uint32_t tid) { return UIntToHexPadW(tid, 1, u'0'); }

std::string CommOf(std::uint32_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string line;
    std::getline(in, line);
    return line;
}

class VelThreadInfo : public ::testing::Test {
protected:
    void SetUp() override { AcquireThreadNameMap(); }
    void TearDown() override { ReleaseThreadNameMap(); }
};

TEST(VelDualLocalStr, KeepsTheWidePartOnlyWhenAnsiLosesSomething) {
    struct Case {
        WideString text;
        std::size_t size;  // of the block
    };
    const Case cases[] = {
        {u"main thread", 12},
        {u"caf\u00e9", 5},                // é is in Windows-1252 and below 256
        {u"\u20ac 5", 4 + 2 * 4},         // € is in Windows-1252 but above 255
        {u"\u65e5\u672c", 3 + 2 * 3},     // not in Windows-1252 at all
        {u"a\u0081", 3},                  // a code Windows-1252 leaves undefined stands for itself
        {u"a\u0080", 3 + 2 * 3},          // U+0080 has no Windows-1252 code (0x80 is the euro)
    };
    for (const Case& c : cases) {
        const PLocalBlock block = NewDualLocalStr(c.text);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->Bytes.size(), c.size);
        EXPECT_EQ(ReadDualLocalStr(block.get()), c.text);
    }
    EXPECT_EQ(NewDualLocalStr(u""), nullptr);
    EXPECT_EQ(ReadDualLocalStr(nullptr), u"");
    const PLocalBlock ansi = NewLocalStrA("abc");
    ASSERT_NE(ansi, nullptr);
    EXPECT_EQ(ansi->Bytes.size(), 4u);
    EXPECT_EQ(ReadDualLocalStr(ansi.get()), u"abc");
    EXPECT_EQ(NewLocalStrA(""), nullptr);
}

TEST_F(VelThreadInfo, DisplayTexts) {
    ParkedThreads parked(6);
    struct Case {
        WideString name, second;
        bool showAll;
        WideString shown;  // "#" stands for the $-hex id
    };
    const Case cases[] = {
        {u"worker", u"", false, u"worker (#)"},
        {u"worker", u"ignored beside a name", false, u"worker (#)"},
        {u"-", u"from the pool", true, u"thread # (from the pool)"},
        {u"-", u"from the pool", false, u""},
        {u"velExcept - AntiFreezeThread", u"", false, u""},
        {u"velExcept - HandleExceptionThread", u"", true, u"velExcept - HandleExceptionThread (#)"},
    };
    for (int i = 0; i < parked.Count(); ++i) {
        const Case& c = cases[i];
        const std::uint32_t tid = parked.Tid(i);
        SetThreadInfo(tid, nullptr, c.name, MainThreadId(), 0x1234 + i, c.second);
        WideString expected = c.shown;
        ReplaceStrW(expected, u"#", Hex(tid), false);
        std::uintptr_t addr = 0;
        std::uint32_t creator = 0;
        EXPECT_EQ(GetThreadDisplayText(tid, c.showAll, addr, creator), expected) << i;
        EXPECT_EQ(addr, 0x1234u + i);
        EXPECT_EQ(creator, MainThreadId());
    }
    const std::uint32_t none = 0x7FFFFFF0u;
    EXPECT_EQ(Display(none), u"thread " + Hex(none));
}

TEST_F(VelThreadInfo, EmptyValuesKeepTheOldOnesAndAnEmptyCallRemovesTheNode) {
    ParkedThreads parked(1);
    const std::uint32_t tid = parked.Tid(0);
    SetThreadInfo(tid, nullptr, u"loader", 7, 0x5000, u"second");
    SetThreadInfo(tid, nullptr, u"", 0, 0x6000, u"");  // only a new creator address
    auto node = NodeOf(tid);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->Name, u"loader");
    EXPECT_EQ(node->Second, u"second");
    EXPECT_EQ(node->CreatorAddr, 0x6000u);
    EXPECT_EQ(node->CreatorThreadId, 7u);
    EXPECT_EQ(node->Handle, OpenThreadHandle(tid));

    SetThreadInfo(tid, nullptr, u"", 0, 0, u"");
    EXPECT_FALSE(NodeOf(tid));
    EXPECT_EQ(Display(tid), u"thread " + Hex(tid));

    // A thread that cannot be opened gets no node.
    const TThreadHandle gone{0x7FFFFFF0u, 1};
    SetThreadInfo(gone.Tid, &gone, u"ghost", 0, 0, u"");
    EXPECT_FALSE(NodeOf(gone.Tid));
}

// Puts a node straight into the list, as an earlier thread with that id would have left it.
void PushNode(std::uint32_t tid, const TThreadHandle& handle, const WideString& name) {
    TThreadNameMapRec* map = ThreadNameMap();
    std::lock_guard<std::timed_mutex> lock(map->ListMutex);
    auto node = std::make_unique<TThreadInfoNode>();
    node->ThreadId = tid;
    node->Name = NewDualLocalStr(name);
    node->Handle = handle;
    node->Next = std::move(map->Head);
    map->Head = std::move(node);
}

int ListLength() {
    TThreadNameMapRec* map = ThreadNameMap();
    std::lock_guard<std::timed_mutex> lock(map->ListMutex);
    int count = 0;
    for (const TThreadInfoNode* n = map->Head.get(); n != nullptr; n = n->Next.get()) ++count;
    return count;
}

std::uint32_t EndedThreadId() {
    std::uint32_t tid = 0;
    std::thread([&] { tid = CurrentThreadId(); }).join();
    return tid;
}

TEST_F(VelThreadInfo, NodesOfEndedThreadsGo) {
    // Threads named by themselves and by another thread live on among two stale nodes: one of
    // an id no thread has any more, one of an id a living thread has again (its start time
    // differs). The sweep goes round the list a node per call, so each stale node goes within
    // twice as many calls as the list has nodes, and no living thread's node goes. (The removal
    // runs inside the list's lock, so it must not take the lock again.)
    constexpr int kLiving = 20;
    ParkedThreads parked(kLiving + 1, [](int i) {
        if (i % 2 == 0 && i < kLiving) SetThreadName(CurrentThreadId(), u"names itself");
    });
    for (int i = 1; i < kLiving; i += 2) SetThreadInfo(parked.Tid(i), nullptr, u"named", 0, 0, u"");
    const std::uint32_t endedTid = EndedThreadId();
    PushNode(endedTid, {endedTid, 1}, u"finished");
    const std::uint32_t reusedTid = parked.Tid(kLiving);
    PushNode(reusedTid, {reusedTid, OpenThreadHandle(reusedTid).StartTime - 1}, u"earlier");

    const int bound = 2 * ListLength() + 2;
    int calls = 0;
    while ((NodeOf(endedTid) || NodeOf(reusedTid)) && calls < bound) {
        SetThreadInfo(parked.Tid(1), nullptr, u"named", 0, 0, u"");
        ++calls;
    }
    EXPECT_FALSE(NodeOf(endedTid)) << calls << " calls";
    EXPECT_FALSE(NodeOf(reusedTid)) << calls << " calls";
    for (int i = 0; i < 2 * bound; ++i) SetThreadInfo(parked.Tid(1), nullptr, u"named", 0, 0, u"");
    for (int i = 0; i < kLiving; ++i) EXPECT_TRUE(NodeOf(parked.Tid(i))) << i;

    // With the shut-down flag, stale nodes stay.
    const std::uint32_t second = EndedThreadId();
    PushNode(second, {second, 1}, u"");
    NoThreadInfoCleanup = true;
    for (int i = 0; i < 2 * bound; ++i) SetThreadInfo(parked.Tid(1), nullptr, u"alive again", 0, 0, u"");
    NoThreadInfoCleanup = false;
    EXPECT_TRUE(NodeOf(second));
}

TEST_F(VelThreadInfo, ANewThreadWithAnOldIdDoesNotInheritItsName) {
    ParkedThreads parked(2);
    const std::uint32_t tid = parked.Tid(0);
    const TThreadHandle current = OpenThreadHandle(tid);
    const TThreadHandle earlier{tid, current.StartTime - 1};  // an ended thread that had the same id
    SetThreadInfo(tid, nullptr, u"earlier", 0, 0, u"its text");
    {
        std::lock_guard<std::timed_mutex> lock(ThreadNameMap()->ListMutex);
        ThreadNameMap()->Head->Handle = earlier;
    }
    SetThreadInfo(tid, &current, u"", MainThreadId(), 0x42, u"");
    const auto node = NodeOf(tid);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->Name, u"");
    EXPECT_EQ(node->Second, u"");
    EXPECT_EQ(node->Handle, current);

    // Nor from a report while the sweep has not reached the old node yet.
    const std::uint32_t other = parked.Tid(1);
    PushNode(other, {other, OpenThreadHandle(other).StartTime - 1}, u"earlier");
    NoThreadInfoCleanup = true;
    std::uintptr_t addr = 1;
    std::uint32_t creator = 1;
    EXPECT_EQ(GetThreadDisplayText(other, true, addr, creator), u"thread " + Hex(other));
    EXPECT_EQ(addr, 0u);
    EXPECT_EQ(creator, 0u);
    NoThreadInfoCleanup = false;
}

TEST_F(VelThreadInfo, AThreadThatEndsTakesItsNodeAlongHoweverItEnds) {
    for (const bool byPthreadExit : {false, true}) {
        std::uint32_t tid = 0;
        std::thread([&] {
            tid = CurrentThreadId();
            SetThreadName(tid, u"short-lived");
            ASSERT_TRUE(NodeOf(tid));
            if (byPthreadExit) ::pthread_exit(nullptr);
        }).join();
        EXPECT_FALSE(NodeOf(tid)) << byPthreadExit;
    }
}

TEST_F(VelThreadInfo, NamesGoToCommExceptForTheMainThread) {
    ParkedThreads parked(4);
    struct Case {
        WideString name;
        std::string comm;
    };
    const Case cases[] = {
        {u"render", "render"},
        {u"0123456789abcdefghij", "0123456789abcde"},  // 15 bytes
        {u"abcdefghijklm\u00e9x", "abcdefghijklm\xc3\xa9"},
        {u"abcdefghijklmn\u00e9", "abcdefghijklmn"},  // never half a character
    };
    for (int i = 0; i < parked.Count(); ++i) {
        SetThreadName(parked.Tid(i), cases[i].name);
        EXPECT_EQ(CommOf(parked.Tid(i)), cases[i].comm) << i;
        EXPECT_EQ(Display(parked.Tid(i)), cases[i].name + u" (" + Hex(parked.Tid(i)) + u")");  // the full name
    }
    const std::string processName = CommOf(MainThreadId());
    SetThreadName(MainThreadId(), u"main thread");
    EXPECT_EQ(CommOf(MainThreadId()), processName);
    EXPECT_EQ(Display(MainThreadId()), u"main thread (" + Hex(MainThreadId()) + u")");
    SetThreadName(MainThreadId(), u"");
}

// Threads named by themselves after they started, past the list: the system's name is shown
// where the list has none; a thread nobody named carries the program's name and is shown by id.
TEST_F(VelThreadInfo, ANameTheListLacksComesFromTheSystem) {
    struct Case {
        const char* comm;   // set by the thread itself (nullptr: never named)
        WideString listed;  // the list's name ("" none)
        WideString shown;   // "%" stands for " ($id)"
        WideString hidden;  // shown unless showAll; "%" as above
    };
    const Case cases[] = {
        {"loader", u"", u"loader%", u"loader%"},
        {"loader", u"Texture loader", u"Texture loader%", u"Texture loader%"},
        {nullptr, u"", u"thread $", u"thread $"},
        {"loader", u"-", u"thread $", u""},                      // "-" says: no name
        {"velExcept - Tr", u"", u"velExcept - Tr%", u"velExcept - Tr%"},
        {"velExcept - Tra", u"", u"velExcept - Tra%", u""},      // our trace thread, cut to 15 bytes
    };
    const int count = static_cast<int>(std::size(cases));
    ParkedThreads parked(count, [&](int i) {
        if (cases[i].comm != nullptr) ::pthread_setname_np(::pthread_self(), cases[i].comm);
    });
    const auto expand = [](WideString text, std::uint32_t tid) {
        if (!text.empty() && text.back() == u'%') text = text.substr(0, text.size() - 1) + u" (" + Hex(tid) + u")";
        if (!text.empty() && text.back() == u'$') text = text.substr(0, text.size() - 1) + Hex(tid);
        return text;
    };
    for (int i = 0; i < count; ++i) {
        const std::uint32_t tid = parked.Tid(i);
        if (!cases[i].listed.empty()) SetThreadInfo(tid, nullptr, cases[i].listed, 0, 0, u"");
        EXPECT_EQ(Display(tid, true), expand(cases[i].shown, tid)) << i;
        EXPECT_EQ(Display(tid, false), expand(cases[i].hidden, tid)) << i;
    }
    // Without the record the system's name still names the thread.
    ReleaseThreadNameMap();
    EXPECT_EQ(Display(parked.Tid(0)), u"loader (" + Hex(parked.Tid(0)) + u")");
    AcquireThreadNameMap();
}

TEST_F(VelThreadInfo, WithoutTheRecordOrItsLockTheIdIsShown) {
    ParkedThreads parked(1);
    const std::uint32_t tid = parked.Tid(0);
    SetThreadInfo(tid, nullptr, u"named", 0, 0, u"");
    ASSERT_EQ(Display(tid), u"named (" + Hex(tid) + u")");

    std::atomic<int> phase{0};
    std::thread holder([&] {
        ThreadNameMap()->ListMutex.lock();
        phase = 1;
        while (phase != 2) std::this_thread::yield();
        ThreadNameMap()->ListMutex.unlock();
    });
    while (phase != 1) std::this_thread::yield();
    EXPECT_EQ(Display(tid), u"thread " + Hex(tid));  // gives up after 50 ms
    phase = 2;
    holder.join();

    // A second copy of the crash reporter joins the record; it lives until the last one leaves.
    EXPECT_EQ(AcquireThreadNameMap(), ThreadNameMap());
    ReleaseThreadNameMap();
    ASSERT_NE(ThreadNameMap(), nullptr);
    ReleaseThreadNameMap();
    EXPECT_EQ(ThreadNameMap(), nullptr);
    EXPECT_EQ(Display(tid), u"thread " + Hex(tid));
    SetThreadInfo(tid, nullptr, u"nowhere", 0, 0, u"");  // nothing without the record
    AcquireThreadNameMap();
    EXPECT_FALSE(NodeOf(tid));  // the last one leaving emptied the list
}

} // namespace
} // namespace txdv::vel
