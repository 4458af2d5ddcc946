// Module resources as "TXDV" ELF notes: the note reader over bytes, notes embedded at build time and
// found in memory, notes added to a file afterwards, and readelf's view of them.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <regex>

#include "crashreport/foundation/modules/elf_exports.h"
#include "crashreport/foundation/modules/module_notes.h"
#include "crashreport/foundation/modules/pe.h"
#include "crashreport/foundation/text/texts.h"
#include "crashreport/foundation/vel_test_support.h"

namespace txdv::vel {
namespace {

namespace fs = std::filesystem;
using testkit::Quote;
using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;

const std::string kPayload = ReadFile(std::string(TXDV_FIXTURES_DIR) + "/vel_note_payload.bin");

void Pad(std::string& s, std::size_t align) {
    while (s.size() % align != 0) s += '\0';
}

// One note as a linker lays it out.
std::string Note(std::string_view owner, std::uint32_t type, const std::string& desc, std::size_t align = 4) {
    std::string out(12, '\0');
    const std::uint32_t head[3] = {static_cast<std::uint32_t>(owner.size() + 1), static_cast<std::uint32_t>(desc.size()), type};
    std::memcpy(out.data(), head, sizeof head);
    out.append(owner).push_back('\0');
    Pad(out, align);  // the note starts aligned, so the description does too
    out += desc;
    Pad(out, align);
    return out;
}

std::string Desc(const std::string& type, const std::string& name, const std::string& payload) {
    std::string d = type + '\0' + name + '\0';
    Pad(d, 4);
    return d + payload;
}

bool Find(const std::string& notes, std::size_t align, const std::string& type, const std::string& name, std::string& payload) {
    // An exact-size copy, so that a read past the end is a fault the sanitizer sees.
    auto copy = std::make_unique<std::uint8_t[]>(notes.size() + 1);
    std::memcpy(copy.get(), notes.data(), notes.size());
    return FindTxdvNote(copy.get(), notes.size(), align, type, name, payload);
}

TEST(VelModuleNotes, ReaderFindsTheNoteAmongOthers) {
    const std::string gnu = Note("GNU", 3, std::string(20, '\x11'));
    const std::string wanted = Note("TXDV", kTxdvNoteType, Desc("SETTINGS", "Main", kPayload));
    const std::string notes = gnu + Note("TXDV", 2, Desc("SETTINGS", "Main", "other note type")) +
                              Note("TXDVX", kTxdvNoteType, Desc("SETTINGS", "Main", "other owner")) +
                              Note("TXDV", kTxdvNoteType, Desc("SETTINGS", "Mai", "other name")) + wanted;
    std::string payload;
    ASSERT_TRUE(Find(notes, 4, "SETTINGS", "Main", payload));
    EXPECT_EQ(payload, kPayload);
    EXPECT_FALSE(Find(notes, 4, "SETTINGS", "main", payload));  // names compare exactly
    EXPECT_FALSE(Find(notes, 4, "VERSION", "Main", payload));

    // 8-byte notes (as GNU property notes are laid out) pad owner and description to 8.
    const std::string wide = Note("GNU", 5, std::string(12, '\x22'), 8) +
                             Note("TXDV", kTxdvNoteType, Desc("T", "N", "x"), 8);
    ASSERT_TRUE(Find(wide, 8, "T", "N", payload));
    EXPECT_EQ(payload, "x");

    // An empty payload, and a description that ends in its name's zero without padding.
    ASSERT_TRUE(Find(Note("TXDV", kTxdvNoteType, std::string("T\0N\0", 4)), 4, "T", "N", payload));
    EXPECT_EQ(payload, "");
}

TEST(VelModuleNotes, TruncatedOrLyingNotesGiveNothing) {
    const std::string notes = Note("GNU", 3, "abcd") + Note("TXDV", kTxdvNoteType, Desc("SETTINGS", "Main", kPayload));
    std::string payload;
    // Every cut that loses part of the wanted note finds nothing; no cut reads past the end.
    for (std::size_t n = 0; n < notes.size(); ++n)
        EXPECT_FALSE(Find(notes.substr(0, n), 4, "SETTINGS", "Main", payload) && payload != kPayload) << n;
    auto withHead = [&](std::size_t at, std::uint32_t value) {
        std::string s = notes;
        std::memcpy(s.data() + at, &value, 4);
        return s;
    };
    const std::size_t second = Note("GNU", 3, "abcd").size();
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"first note's owner size past the end", withHead(0, 0xFFFFFFF0u)},
        {"first note's description size past the end", withHead(4, 0x7FFFFFFFu)},
        {"wanted note's description size past the end", withHead(second + 4, 0xFFFFFFFFu)},
        {"wanted note's description without the name's zero", withHead(second + 4, 10)},
        {"description that stops inside the type", withHead(second + 4, 3)},
    };
    for (const Case& c : cases) EXPECT_FALSE(Find(c.bytes, 4, "SETTINGS", "Main", payload)) << c.what;
}

// The notes of a file as readelf -n lists them: owner, then the description's size.
std::string ReadelfNotes(const std::string& path) {
    return testkit::Run("readelf -nW " + Quote(path)).Output;
}

TEST(VelModuleNotes, EmbeddedNotesAreFoundInMemoryAndByReadelf) {
    // This program carries one, made at build time.
    EXPECT_EQ(LoadModuleResource(0, u"SETTINGS", u"Main"), kPayload);
    EXPECT_EQ(LoadModuleResource(0, u"SETTINGS", u"Other"), "");
    const std::string listing = ReadelfNotes(fs::read_symlink("/proc/self/exe").string());
    EXPECT_NE(listing.find(".note.txdv.res"), std::string::npos) << listing;
    // Owner "TXDV", description = "SETTINGS\0Main\0" padded to 16, then the payload.
    char size[16];
    std::snprintf(size, sizeof size, "%08zx", 16 + kPayload.size());
    EXPECT_TRUE(std::regex_search(listing, std::regex(std::string("TXDV +0x") + size))) << listing;

    // A shared library carries two.
    void* lib = ::dlopen(TXDV_NOTE_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    const auto marker = reinterpret_cast<std::uintptr_t>(::dlsym(lib, "vel_note_module_marker"));
    std::uintptr_t module = 0;
    std::string file;
    ASSERT_TRUE(FindModuleOfAddr(marker, module, file));
    EXPECT_EQ(LoadModuleResource(module, u"TXDVTEST", u"Binary Blob"), kPayload);
    EXPECT_EQ(LoadModuleResource(module, u"VERSION", u"FileVersion"), " 3.1.4 (notes)\n");
    EXPECT_EQ(LoadModuleResource(module, u"SETTINGS", u"Main"), "");  // the program's, not the library's
    EXPECT_EQ(LoadModuleResource(module + 4096, u"TXDVTEST", u"Binary Blob"), "");  // no such module
    // Read from the file, the same; and the version note gives the file's version text.
    EXPECT_EQ(LoadFileResource(TXDV_NOTE_MODULE, u"TXDVTEST", u"Binary Blob"), kPayload);
    EXPECT_EQ(GetFileVersionText(Utf8ToWide(TXDV_NOTE_MODULE)), u"3.1.4 (notes)");
    EXPECT_EQ(GetFileVersionText(u"/proc/self/exe"), u"");
    ::dlclose(lib);
}

TEST(VelModuleNotes, NotesAddedAfterLinkingComeFromTheFile) {
    TempDir dir;
    const std::string notes = Note("TXDV", kTxdvNoteType, Desc("DEBUGINFO", "compact", "after linking"));
    WriteFile(dir / "note.bin", notes);
    const std::string copy = (dir / "libcopy.so").string();
    const auto r = testkit::Run("objcopy --add-section .note.txdv.dbg=" + Quote((dir / "note.bin").string()) + " " +
                       Quote(TXDV_NOTE_MODULE) + " " + Quote(copy));
    ASSERT_EQ(r.Status, 0) << r.Output;
    EXPECT_NE(ReadelfNotes(copy).find(".note.txdv.dbg"), std::string::npos);
    EXPECT_EQ(LoadFileResource(copy, u"DEBUGINFO", u"compact"), "after linking");

    // Loaded, the section is not in memory: the module's file gives it.
    void* lib = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    std::uintptr_t module = 0;
    std::string file;
    ASSERT_TRUE(FindModuleOfAddr(reinterpret_cast<std::uintptr_t>(::dlsym(lib, "vel_note_module_marker")), module, file));
    EXPECT_EQ(file, copy);
    EXPECT_EQ(LoadModuleResource(module, u"DEBUGINFO", u"compact"), "after linking");
    EXPECT_EQ(LoadModuleResource(module, u"TXDVTEST", u"Binary Blob"), kPayload);  // still from memory
    NoModuleFileMapping = true;
    EXPECT_EQ(LoadModuleResource(module, u"DEBUGINFO", u"compact"), "");
    NoModuleFileMapping = false;
    ::dlclose(lib);

    // Files that are no ELF file, or are cut short, have no notes.
    EXPECT_EQ(LoadFileResource((dir / "note.bin").string(), u"DEBUGINFO", u"compact"), "");
    EXPECT_EQ(LoadFileResource((dir / "missing").string(), u"DEBUGINFO", u"compact"), "");
    const std::string whole = ReadFile(copy);
    for (std::size_t cut : {std::size_t{64}, whole.size() / 2, whole.size() - 1}) {
        auto bytes = std::make_unique<std::uint8_t[]>(cut);
        std::memcpy(bytes.get(), whole.data(), cut);
        EXPECT_EQ(FileResource(bytes.get(), cut, u"DEBUGINFO", u"compact"), "") << cut;
    }
    // Bit flips in the file header, the section table and the notes: never a read outside.
    const auto table = [&] {
        Elf64_Ehdr eh;
        std::memcpy(&eh, whole.data(), sizeof eh);
        return static_cast<std::size_t>(eh.e_shoff);
    }();
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; ++i) {
        auto bytes = std::make_unique<std::uint8_t[]>(whole.size());
        std::memcpy(bytes.get(), whole.data(), whole.size());
        const std::size_t regions[] = {0, table, whole.size() - 256};
        const std::size_t at = std::min(whole.size() - 1, regions[i % 3] + rng() % 256);
        bytes[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        FileResource(bytes.get(), whole.size(), u"DEBUGINFO", u"compact");
    }
}

} // namespace
} // namespace txdv::vel
