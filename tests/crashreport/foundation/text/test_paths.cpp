// Paths of the crash reporter: extensions, absolute paths (tables and posixpath.normpath on
// random cases), the private temporary folder and the special folders.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <random>
#include <sstream>

#include "crashreport/foundation/text/paths.h"
#include "crashreport/foundation/text/texts.h"
#include "platform/temp_folder.h"
#include "crashreport/foundation/vel_test_support.h"

namespace txdv::vel {
namespace {

namespace fs = std::filesystem;
using testkit::TempDir;

// U8 and W convert between WideString and UTF-8, so failure messages can print wide paths and
// cases can be built from narrow strings.
std::string U8(const WideString& w) { return WideToUtf8(w); }
WideString W(const std::string& s) { return Utf8ToWide(s); }

// Sets an environment variable for a scope (unsets it for nullopt).
class EnvVar {
public:
    // Any value already set is saved before it is changed, so the destructor can put back exactly
    // what was there; when the variable was unset, old_ stays empty and the destructor unsets it
    // again.
    EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    // Several EnvVar objects for the same name, as in SpecialFoldersFromXdg, are locals destroyed
    // in reverse order, so each one restores the value that the one before it set.
    ~EnvVar() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name has to outlive the object; the string literals used
    // here do.
    const char* name_;
    std::optional<std::string> old_;
};

// StripExtW cuts from the last dot to the end: "archive.tar.gz" loses only ".gz", and ".hidden"
// becomes empty because its dot is the first character.
TEST(VelPaths, StripExt) {
    const std::pair<WideString, WideString> cases[] = {
        {u"/opt/app/txdvostrane.exe", u"/opt/app/txdvostrane"},
        {u"archive.tar.gz", u"archive.tar"},
        {u"/a.b/file", u"/a"},  // the search does not stop at a folder
        {u"noext", u"noext"},
        {u".hidden", u""},
        {u"", u""},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(StripExtW(path), expected) << U8(path);
}

// A relative path is joined directly to the folder, which here ends in a slash. After that, only
// "/../" following a named folder and "/./" collapse. For example, "/a/../../x" first folds
// "/a/../" into "/", which leaves "/../x" with no folder for the second reference to take.
TEST(VelPaths, AbsolutePathRules) {
    const WideString folder = u"/opt/app/";
    const std::pair<WideString, WideString> cases[] = {
        {u"report.txt", u"/opt/app/report.txt"},             // relative: after the program's folder
        {u"", u"/opt/app/"},
        {u"../share/x", u"/opt/share/x"},
        {u"/var/log/a/../b", u"/var/log/b"},                  // a folder followed by a parent reference
        {u"/a/b/c/../../d", u"/a/d"},                         // nested references each take one folder
        {u"/a/../b/../c", u"/c"},
        {u"/a/./././b", u"/a/b"},                             // runs of "/./" collapse
        {u"/../x", u"/../x"},                                 // no folder before it: stays
        {u"/a/../../x", u"/../x"},
        {u"/a/b/..", u"/a/b/.."},                             // only "/../" and "/./" collapse
        {u"/a/b/.", u"/a/b/."},
        {u"/a//b", u"/a//b"},
        {u"/a/b/", u"/a/b/"},
        {u"//server/x", u"//server/x"},
        {u"./x/./y", u"/opt/app/x/y"},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(MakeAbsolutePathIn(path, folder), expected) << U8(path);
    // MakeAbsolutePathW uses the program's own folder, which the next check ties to the directory
    // of /proc/self/exe with a trailing slash.
    EXPECT_EQ(MakeAbsolutePathW(u"x"), ProgramFolderW() + u"x");
    EXPECT_EQ(U8(ProgramFolderW()), fs::read_symlink("/proc/self/exe").parent_path().string() + "/");
}

// The 2000 folder and path pairs are written as tab-separated lines, and the normpath helper
// answers them in one batch. Its output lines are then read back in the same order as the cases.
TEST(VelPaths, AbsolutePathsAgreeWithPythonNormpath) {
    // Cases where the rule and normpath mean the same: single slashes, a name last, and never
    // above the root.
    std::mt19937 rng(2024);
    // ".." and "." each appear twice among the nine names to make them frequent. pick(5) takes
    // only the first five, which are never pure dots, so folders and final names are always real
    // names.
    const char* names[] = {"a", "bb", "c.d", "e f", "x..y", ".", "..", "..", "."};
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    TempDir dir;
    std::ostringstream in;
    std::vector<std::pair<WideString, WideString>> cases;
    while (cases.size() < 2000) {
        std::string folder = "/";
        int depth = 0;
        // The folder has one to three levels, each a name with "d" appended, and depth counts
        // these levels.
        for (int i = pick(3) + 1; i > 0; --i, ++depth) folder += std::string(names[pick(5)]) + "d/";
        const bool absolute = pick(2) == 0;
        // An absolute path ignores the folder, so depth restarts at the root.
        if (absolute) depth = 0;
        std::string path = absolute ? "/" : "";
        bool ok = true;
        for (int i = pick(8); i > 0; --i) {
            const std::string name = names[pick(9)];
            // depth is the number of folders above the current point. A ".." at depth 0 would
            // climb above the root, where the rule keeps "/../" but normpath drops it, so ok
            // rejects such cases.
            depth += name == ".." ? -1 : name == "." ? 0 : 1;
            ok = ok && depth >= 0;
            path += name + "/";
        }
        // The path always ends in a real name, because a trailing "." or ".." is left uncollapsed
        // by the rule and would not match normpath.
        path += names[pick(5)];
        if (!ok) continue;
        in << folder << '\t' << path << '\n';
        cases.emplace_back(W(folder), W(path));
    }
    testkit::WriteFile(dir / "in", in.str());
    ASSERT_EQ(testkit::Check("normpath " + (dir / "in").string() + " " + (dir / "out").string()).Status, 0);
    std::istringstream out(testkit::ReadFile(dir / "out"));
    std::string expected;
    for (const auto& [folder, path] : cases) {
        // ASSERT stops the test at a short output instead of comparing against text that is no
        // longer there.
        ASSERT_TRUE(std::getline(out, expected));
        EXPECT_EQ(U8(MakeAbsolutePathIn(path, folder)), expected) << U8(folder) << " " << U8(path);
    }
}

TEST(VelPaths, PrivateFoldersRefuseSymlinksAndStrangers) {
    TempDir dir;
    const std::string base = dir.Path.string();
    // On success, MakePrivateFolderIn returns the folder with a trailing slash; every refusal
    // below returns an empty string.
    EXPECT_EQ(MakePrivateFolderIn(base, "app.velExcept"), base + "/app.velExcept/");
    struct stat st {};
    ASSERT_EQ(::stat((base + "/app.velExcept").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(MakePrivateFolderIn(base + "/", "app.velExcept"), base + "/app.velExcept/");  // an existing one is fine

    // A planted symlink to someone else's folder.
    fs::create_directory(dir / "victim");
    fs::create_directory_symlink(dir / "victim", dir / "planted.velExcept");
    // The symlink is refused instead of being followed into victim.
    EXPECT_EQ(MakePrivateFolderIn(base, "planted.velExcept"), "");
    // A folder others may write into, a file, a base that is a symlink, a name with a slash.
    fs::create_directory(dir / "open.velExcept");
    ::chmod((dir / "open.velExcept").c_str(), 0777);
    EXPECT_EQ(MakePrivateFolderIn(base, "open.velExcept"), "");
    testkit::WriteFile(dir / "file.velExcept", "x");
    EXPECT_EQ(MakePrivateFolderIn(base, "file.velExcept"), "");
    fs::create_directory_symlink(dir.Path, dir / "link");
    // The base folder itself may not be a symlink either.
    EXPECT_EQ(MakePrivateFolderIn((dir / "link").string(), "x"), "");
    EXPECT_EQ(MakePrivateFolderIn(base, "a/b"), "");
    // A missing base is not created.
    EXPECT_EQ(MakePrivateFolderIn((dir / "missing").string(), "x"), "");

    // The skip comes after the unprivileged checks so that they run for every user.
    if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
    fs::create_directory(dir / "foreign.velExcept");
    ::chmod((dir / "foreign.velExcept").c_str(), 0700);
    // The folder's mode is already 0700, so ownership by another user is the only reason left for
    // the refusal.
    ASSERT_EQ(::chown((dir / "foreign.velExcept").c_str(), 65534, 65534), 0);
    EXPECT_EQ(MakePrivateFolderIn(base, "foreign.velExcept"), "");
}

// ClearPrivateFolder removes the plain files and links directly inside the folder and then the
// folder itself. A link is unlinked, and its target is left untouched.
TEST(VelPaths, ClearingDeletesTheFilesThenTheFolder) {
    TempDir dir;
    const std::string folder = MakePrivateFolderIn(dir.Path.string(), "c.velExcept");
    ASSERT_FALSE(folder.empty());
    testkit::WriteFile(dir / "outside", "keep me");
    testkit::WriteFile(folder + "report.txt", "r");
    testkit::WriteFile(folder + "shot.png", "p");
    fs::create_symlink(dir / "outside", folder + "link");
    ClearPrivateFolder(folder);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(testkit::ReadFile(dir / "outside"), "keep me");  // a link goes, not what it points to

    // A folder with a subfolder keeps it (and itself); a symlinked folder is left alone.
    const std::string nested = MakePrivateFolderIn(dir.Path.string(), "n.velExcept");
    fs::create_directory(nested + "sub");
    testkit::WriteFile(nested + "f", "x");
    // The subfolder is not removed, so the folder cannot be removed either, while its plain files
    // still go.
    ClearPrivateFolder(nested);
    EXPECT_TRUE(fs::exists(nested + "sub"));
    EXPECT_FALSE(fs::exists(nested + "f"));
    fs::create_directory(dir / "target");
    testkit::WriteFile(dir / "target" / "precious", "x");
    fs::create_directory_symlink(dir / "target", dir / "s.velExcept");
    // A folder that is a symlink is not entered, so the target's file survives.
    ClearPrivateFolder((dir / "s.velExcept").string());
    EXPECT_TRUE(fs::exists(dir / "target" / "precious"));
    // A missing folder gives no expectation; the call only has to return.
    ClearPrivateFolder((dir / "never made").string());
}

// GetLibTempFolder is the platform temp folder plus the executable's stem and ".velExcept/", and
// it exists once asked for. ClearLibTempFolder removes it together with its files.
TEST(VelPaths, TheLibTempFolderLivesInTheProgramsPrivateFolder) {
    const std::string folder = U8(GetLibTempFolder());
    const std::string exe = fs::read_symlink("/proc/self/exe").stem().string();
    EXPECT_EQ(folder, platform::GetTempFolder() + exe + ".velExcept/");
    EXPECT_TRUE(fs::is_directory(folder));
    testkit::WriteFile(folder + "attachment", "x");
    ClearLibTempFolder();
    EXPECT_FALSE(fs::exists(folder));
    ClearLibTempFolder();  // nothing there: nothing happens
}

// Desktop comes from user-dirs.dirs under XDG_CONFIG_HOME with $HOME expanded. The two data
// folders come from XDG_DATA_HOME and XDG_DATA_DIRS, and withSlash adds or removes the final
// slash.
TEST(VelPaths, SpecialFoldersFromXdg) {
    TempDir dir;
    fs::create_directories(dir / "config");
    testkit::WriteFile(dir / "config" / "user-dirs.dirs",
                       "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
                       "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    const std::string home = (dir / "home").string();
    const EnvVar homeVar("HOME", home);
    const EnvVar config("XDG_CONFIG_HOME", (dir / "config").string());
    const EnvVar data("XDG_DATA_HOME", "/srv/data/");
    // The relative entry and the empty entry between "::" are passed over, so "/usr/share/custom"
    // is the first usable one.
    const EnvVar dirs("XDG_DATA_DIRS", "relative/ignored::/usr/share/custom:/usr/share");
    const WideString program = ProgramFolderW();
    const struct {
        int csidl;
        bool withSlash;
        WideString expected;
    } cases[] = {
        {CSIDL_DESKTOPDIRECTORY, false, W(home + "/Schreibtisch")},
        {CSIDL_DESKTOPDIRECTORY, true, W(home + "/Schreibtisch/")},
        {CSIDL_APPDATA, false, u"/srv/data"},
        {CSIDL_APPDATA, true, u"/srv/data/"},
        {CSIDL_COMMON_APPDATA, false, u"/usr/share/custom"},
        {99, true, program},
        {99, false, program.substr(0, program.size() - 1)},
    };
    for (const auto& c : cases) EXPECT_EQ(GetSpecialFolder(c.csidl, c.withSlash), c.expected) << c.csidl;

    // Unset or relative variables take their defaults below the home folder.
    const EnvVar noConfig("XDG_CONFIG_HOME", "relative");
    const EnvVar noData("XDG_DATA_HOME", std::nullopt);
    const EnvVar noDirs("XDG_DATA_DIRS", std::nullopt);
    // Without a usable config file, the desktop is $HOME/Desktop only when that folder exists;
    // otherwise it is home itself.
    EXPECT_EQ(GetSpecialFolder(CSIDL_DESKTOPDIRECTORY, false), W(home));  // no Desktop folder there
    fs::create_directories(dir / "home" / "Desktop");
    EXPECT_EQ(GetSpecialFolder(CSIDL_DESKTOPDIRECTORY, false), W(home + "/Desktop"));
    EXPECT_EQ(GetSpecialFolder(CSIDL_APPDATA, false), W(home + "/.local/share"));
    // With XDG_DATA_DIRS unset, the common data folder is /usr/local/share.
    EXPECT_EQ(GetSpecialFolder(CSIDL_COMMON_APPDATA, true), u"/usr/local/share/");
}

} // namespace
} // namespace txdv::vel
