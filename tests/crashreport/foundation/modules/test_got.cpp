// Redirecting imports through GOT slots: the slots against readelf, calls going to the
// replacement until it is undone, lazily bound slots, and a module whose GOT is in RELRO.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "crashreport/foundation/modules/got.h"
#include "crashreport/foundation/modules/memory.h"
#include "crashreport/foundation/modules/module_list.h"
#include "crashreport/foundation/vel_test_support.h"

extern "C" int VelGotSampleSid();

namespace txdv::vel {
namespace {

using testkit::Quote;
using testkit::Run;

extern "C" pid_t FakeGetppid() { return 424242; }
extern "C" pid_t FakeGetpgrp() { return 515151; }
extern "C" pid_t FakeGetsid(pid_t) { return 626262; }

// readelf's JUMP_SLOT and GLOB_DAT relocations of a file: offset -> symbol (without version).
std::map<std::uintptr_t, std::string> ReadelfSlots(const std::string& file) {
    std::map<std::uintptr_t, std::string> slots;
    std::istringstream lines(Run("readelf -rW " + Quote(file)).Output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string offset, info, type, value, name;
        if (!(fields >> offset >> info >> type >> value >> name)) continue;
        if (type != "R_X86_64_JUMP_SLOT" && type != "R_X86_64_GLOB_DAT") continue;
        slots[std::stoull(offset, nullptr, 16)] = name.substr(0, name.find('@'));
    }
    return slots;
}

std::uintptr_t ModuleOf(const void* address) {
    std::uintptr_t module = 0;
    std::string file;
    FindModuleOfAddr(reinterpret_cast<std::uintptr_t>(address), module, file);
    return module;
}

std::uintptr_t Real(const char* name) { return reinterpret_cast<std::uintptr_t>(::dlsym(RTLD_DEFAULT, name)); }

std::uintptr_t AsAddress(auto* function) { return reinterpret_cast<std::uintptr_t>(function); }

const TImportSlot* SlotNamed(const std::vector<TImportSlot>& slots, const std::string& name) {
    for (const TImportSlot& s : slots)
        if (s.Name == name) return &s;
    return nullptr;
}

// The load bias of a PIE module is its handle: both are where its first segment is mapped.
void ExpectSlotsAsReadelfLists(std::uintptr_t module) {
    std::vector<TImportSlot> slots;
    ASSERT_TRUE(GetImportSlots(module, slots));
    std::map<std::uintptr_t, std::string> ours;
    for (const TImportSlot& s : slots) ours[s.Address - module] = s.Name;
    const auto theirs = ReadelfSlots(GetModulePath(module));
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(ours, theirs);
}

// Without a mappings scope the tables are copied out; with one they are read in place.
TEST(VelGot, ImportSlotsAreTheOnesReadelfLists) {
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "copied");
        std::optional<TMappingsScope> scope;
        if (inPlace) scope.emplace();
        ExpectSlotsAsReadelfLists(MainModule());
        ExpectSlotsAsReadelfLists(ModuleOf(reinterpret_cast<const void*>(&VelGotSampleSid)));
        // Asked by name: those slots only, with the targets the whole list gives them.
        std::vector<TImportSlot> all, named;
        ASSERT_TRUE(GetImportSlots(MainModule(), all));
        ASSERT_TRUE(GetImportSlots(MainModule(), named, {"getppid", "dlsym"}));
        std::vector<std::pair<std::uintptr_t, std::uintptr_t>> expected, got;
        for (const TImportSlot& s : all)
            if (s.Name == "getppid" || s.Name == "dlsym") expected.emplace_back(s.Address, s.Target);
        for (const TImportSlot& s : named) got.emplace_back(s.Address, s.Target);
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(got, expected);
    }
}

TEST(VelGot, EachImportCellNamesTheSymbolReadelfLists) {
    for (const std::uintptr_t module : {MainModule(), ModuleOf(reinterpret_cast<const void*>(&VelGotSampleSid))}) {
        const auto theirs = ReadelfSlots(GetModulePath(module));
        ASSERT_FALSE(theirs.empty());
        for (const auto& [offset, name] : theirs) EXPECT_EQ(ImportNameOfCell(module + offset), name) << std::hex << offset;
        EXPECT_EQ(ImportNameOfCell(module + theirs.begin()->first + 1), "");  // inside a cell, not at its start
    }
}

TEST(VelGot, CallsGoToTheReplacementUntilItIsUndone) {
    const std::uintptr_t exe = MainModule();
    const pid_t parent = static_cast<pid_t>(::syscall(SYS_getppid));
    const pid_t group = static_cast<pid_t>(::syscall(SYS_getpgid, 0));

    // By name. getppid has not been called yet here: its slot still leads to the PLT, and the
    // previous value handed back is the definition the loader would bind.
    std::vector<TImportSlot> slots;
    ASSERT_TRUE(GetImportSlots(exe, slots));
    const TImportSlot* slot = SlotNamed(slots, "getppid");
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->Target, Real("getppid"));
    const std::uintptr_t slotAddress = slot->Address;
    EXPECT_NE(*reinterpret_cast<std::uintptr_t*>(slotAddress), slot->Target);  // the test program binds lazily
    EXPECT_EQ(ReadelfSlots(GetModulePath(exe)).at(slotAddress - exe), "getppid");

    std::uintptr_t previous = 0;
    EXPECT_EQ(PatchImportByName(exe, "getppid", AsAddress(&FakeGetppid), previous), 1);
    EXPECT_EQ(previous, Real("getppid"));
    EXPECT_EQ(*reinterpret_cast<std::uintptr_t*>(slotAddress), AsAddress(&FakeGetppid));
    EXPECT_EQ(::getppid(), 424242);
    EXPECT_EQ(::getppid(), 424242);
    EXPECT_EQ(PatchImportTable(exe, AsAddress(&FakeGetppid), previous), 1);
    EXPECT_EQ(::getppid(), parent);

    // By value, through the list of modules.
    EXPECT_GE(PatchImportTables(GetModuleList(), Real("getpgrp"), AsAddress(&FakeGetpgrp)), 1);
    EXPECT_EQ(::getpgrp(), 515151);
    EXPECT_GE(PatchImportTables(GetModuleList(), AsAddress(&FakeGetpgrp), Real("getpgrp")), 1);
    EXPECT_EQ(::getpgrp(), group);
}

TEST(VelGot, ALazySlotLeadsWhereTheLoaderBindsItAlsoToAnInterposerWithoutVersion) {
    // libstdc++ calls pthread_create through a slot bound on the first call (the test has made no
    // thread yet); in the sanitizers' build their interceptor, which has no version, takes it.
    void* runtime = ::dlopen("libstdc++.so.6", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(runtime, nullptr);
    const std::uintptr_t lib = ModuleOf(::dlsym(runtime, "_ZSt9terminatev"));
    ::dlclose(runtime);
    ASSERT_NE(lib, 0u);
    std::vector<TImportSlot> slots;
    ASSERT_TRUE(GetImportSlots(lib, slots, {"pthread_create"}));
    const TImportSlot* slot = SlotNamed(slots, "pthread_create");
    ASSERT_NE(slot, nullptr);
    const auto* cell = reinterpret_cast<const std::uintptr_t*>(slot->Address);
    if (*cell == slot->Target) GTEST_SKIP() << "libstdc++ has made a thread in this process already";
    std::thread([] {}).join();
    EXPECT_EQ(*cell, slot->Target);
}

TEST(VelGot, SlotsInRelroPagesAreWrittenAndTheirProtectionComesBack) {
    const std::uintptr_t lib = ModuleOf(reinterpret_cast<const void*>(&VelGotSampleSid));
    ASSERT_NE(lib, 0u);
    std::vector<TImportSlot> slots;
    ASSERT_TRUE(GetImportSlots(lib, slots));
    const TImportSlot* slot = SlotNamed(slots, "getsid");
    ASSERT_NE(slot, nullptr);
    TMapping before;
    ASSERT_TRUE(FindMapping(slot->Address, before));
    EXPECT_FALSE(before.Write);  // bound at load and protected

    const int sid = VelGotSampleSid();
    std::uintptr_t previous = 0;
    EXPECT_EQ(PatchImportByName(lib, "getsid", AsAddress(&FakeGetsid), previous), 1);
    EXPECT_EQ(previous, Real("getsid"));
    EXPECT_EQ(VelGotSampleSid(), 626262);
    TMapping after;
    ASSERT_TRUE(FindMapping(slot->Address, after));
    EXPECT_FALSE(after.Write);
    EXPECT_EQ(PatchImportTable(lib, AsAddress(&FakeGetsid), previous), 1);
    EXPECT_EQ(VelGotSampleSid(), sid);
}

TEST(VelGot, NothingToPatchIsNoError) {
    std::vector<TImportSlot> slots;
    EXPECT_TRUE(GetImportSlots(0x1000, slots));  // no module there
    EXPECT_TRUE(slots.empty());
    EXPECT_EQ(PatchImportTable(0x1000, Real("getppid"), AsAddress(&FakeGetppid)), 0);
    std::uintptr_t previous = 1;
    EXPECT_EQ(PatchImportByName(MainModule(), "no_such_import", AsAddress(&FakeGetppid), previous), 0);
    EXPECT_EQ(previous, 0u);
    EXPECT_EQ(PatchImportTables(GetModuleList(), AsAddress(&FakeGetppid), Real("getppid")), 0);
}

} // namespace
} // namespace txdv::vel
