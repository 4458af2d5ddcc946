// The modules of the own process by name, against /proc/self/maps and /proc/self/exe.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "crashreport/foundation/modules/module_list.h"

namespace txdv::vel {
namespace {

namespace fs = std::filesystem;

// Files mapped executable in /proc/self/maps: every loaded module's code is among them.
std::set<std::string> MappedCodeFiles() {
    std::set<std::string> files;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, perms, offset, dev, inode, path;
        if (fields >> range >> perms >> offset >> dev >> inode >> path && perms[2] == 'x' && path[0] == '/')
            files.insert(fs::path(path).filename().string());
    }
    return files;
}

TEST(VelModuleList, TheExecutableFirstThenEveryLoadedFile) {
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(GetModulePath(MainModule()), exe.string());
    EXPECT_EQ(ModuleInstance(), MainModule());  // the crash reporter is linked into the program

    const TDAModule list = GetModuleList();
    ASSERT_GE(list.size(), 3u);
    EXPECT_EQ(list.front().Handle, MainModule());
    EXPECT_EQ(list.front().FileName, exe.filename().string());
    std::set<std::string> files;
    for (const TModule& m : list) {
        const fs::path path = GetModulePath(m.Handle);
        EXPECT_EQ(path.filename().string(), m.FileName);
        files.insert(fs::canonical(path).filename().string());  // maps shows the file behind a soname link
    }
    EXPECT_EQ(files, MappedCodeFiles());

    EXPECT_EQ(GetModulePath(0x1000), "");  // no module there
}

} // namespace
} // namespace txdv::vel
