// The about dialog's layout and the .txd association: keys in the key store and the desktop's
// registration, made and removed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "editor/core/window/about.h"
#include "platform/xdg_mime.h"
#include "editor/core/xdg_test_support.h"

namespace txdv::editor {
namespace {

namespace fs = std::filesystem;
using testing::TestFolder;

// Whole file as one string; a file that cannot be opened gives an empty string, so the find checks
// below fail rather than crash.
std::string ReadText(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// With credits 100 px tall: credits 108, OK button at 182 (74 below the credits height) and dialog
// 237 (55 below the OK top). The caption text is compared verbatim.
TEST(About, LayoutFollowsTheCreditsHeight) {
    const AboutLayout l = LayoutAbout(100);
    EXPECT_EQ(l.CreditsHeight, 108);
    EXPECT_EQ(l.DialogHeight, 237);
    EXPECT_EQ(l.OkTop, 182);
    EXPECT_EQ(AssociateCaption("txd", "TXD Vostrane"), "Asociate txd files with TXD Vostrane");
}

// Points the XDG homes at a private test folder; folder_ is its root, holding the config and data
// trees checked below.
class Association : public testing::PrivateXdgHomes {
protected:
    Association() : PrivateXdgHomes("association") {}
};

TEST_F(Association, CheckingWritesTheKeysAndRegistersTheProgram) {
    // The default key file must resolve under the private config home, so the test never touches
    // the real one.
    platform::KeyStore store(platform::KeyStore::DefaultFile());
    EXPECT_EQ(store.File(), folder_ / "config" / "txdvostrane" / "keys.ini");
    const fs::path program = "/opt/txd tools/txdvostrane";
    const FileAssociation a{"txd", AboutDescription, "TXD Vostrane", program};
    // Nothing is associated before Associate runs.
    EXPECT_FALSE(IsAssociated(store, "txd", program));

    Associate(store, a);
    EXPECT_TRUE(IsAssociated(store, "txd", program));
    // Every key Associate must write with its value; the icon and command values embed the program
    // path.
    const std::pair<const char*, std::string> keys[] = {
        {"HKEY_CLASSES_ROOT\\.txd", "txdfile"},
        {"HKEY_CLASSES_ROOT\\txd", "renderware texture dictionaries"},
        {"HKEY_CLASSES_ROOT\\txdfile\\DefaultIcon", program.string() + ",1"},
        {"HKEY_CLASSES_ROOT\\txdfile\\Shell", "Default"},
        {"HKEY_CLASSES_ROOT\\txdfile\\Shell\\Default", "Open"},
        {"HKEY_CLASSES_ROOT\\txdfile\\Shell\\Default\\command", program.string() + " %1"},
    };
    // Missing keys print as "<missing>", so a failure shows which key was absent.
    for (const auto& [key, value] : keys) EXPECT_EQ(store.Read(key).value_or("<missing>"), value) << key;

    // The desktop registration files Associate writes under the private data home.
    const fs::path desktop = folder_ / "data" / "applications" / "txdvostrane-txd.desktop";
    const fs::path mime = folder_ / "data" / "mime" / "packages" / "txdvostrane-txd.xml";
    const std::string entry = ReadText(desktop);
    // The program path contains a space, so the Exec line must quote it whole before the %f
    // argument.
    EXPECT_NE(entry.find("Exec=\"/opt/txd tools/txdvostrane\" %f\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("MimeType=application/x-txd;\n"), std::string::npos);
    const std::string package = ReadText(mime);
    EXPECT_NE(package.find("<glob pattern=\"*.txd\"/>"), std::string::npos) << package;
    EXPECT_NE(package.find("type=\"application/x-txd\""), std::string::npos);

    // The program moved: the association no longer counts.
    EXPECT_FALSE(IsAssociated(store, "txd", "/elsewhere/txdvostrane"));

    // Removal deletes the .txd and txd keys but leaves the command key in place with an empty
    // value; with either change the association no longer counts. Both registration files go too.
    RemoveAssociation(store, a);
    EXPECT_FALSE(IsAssociated(store, "txd", program));
    EXPECT_FALSE(store.KeyExists("HKEY_CLASSES_ROOT\\.txd"));
    EXPECT_FALSE(store.KeyExists("HKEY_CLASSES_ROOT\\txd"));
    EXPECT_TRUE(store.KeyExists("HKEY_CLASSES_ROOT\\txdfile\\Shell\\Default\\command"));
    EXPECT_EQ(store.Read("HKEY_CLASSES_ROOT\\txdfile\\Shell\\Default\\command"), "");
    EXPECT_FALSE(fs::exists(desktop));
    EXPECT_FALSE(fs::exists(mime));
}

// Checks the generated texts alone, writing no files.
TEST_F(Association, ExecQuotingKeepsOddPathsWhole) {
    const platform::MimeHandler h{"txd", "d", "T", "/a \"b\"/$c\\d`e"};
    const std::string entry = platform::DesktopEntryText(h);
    // Quoted with \" \$ \\ \` for the command line, then every backslash doubled for the value.
    EXPECT_NE(entry.find("Exec=\"/a \\\\\"b\\\\\"/\\\\$c\\\\\\\\d\\\\`e\" %f\n"), std::string::npos) << entry;
    // The description goes into the MIME package's comment element with its XML special characters
    // escaped as entities.
    const platform::MimeHandler x{"txd", "a <b> & \"c\"", "T", "/p"};
    EXPECT_NE(platform::MimePackageText(x).find("<comment>a &lt;b&gt; &amp; &quot;c&quot;</comment>"),
              std::string::npos);
}

} // namespace
} // namespace txdv::editor
