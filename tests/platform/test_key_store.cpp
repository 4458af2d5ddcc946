// The key store that stands in for the registry.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/key_store.h"
#include "platform/replace_file.h"
#include "platform/temp_folder.h"

namespace txdv::platform {
namespace {

namespace fs = std::filesystem;

// Removes whatever an earlier run left under this name but does not create the folder, so the
// store's first write has to make it.
fs::path Fresh(const std::string& name) {
    const fs::path folder = GetTempFolder() + name;
    fs::remove_all(folder);
    return folder;
}

TEST(KeyStore, ValuesRoundTripThroughTheFile) {
    // The "sub" level does not exist yet, so the first write must create missing folders before
    // the file.
    const fs::path file = Fresh("keys_round_trip") / "sub" / "keys.ini";
    KeyStore store(file);
    // With no file yet, reads and key checks report an empty store rather than failing.
    EXPECT_FALSE(store.Read("HKEY_CLASSES_ROOT\\.txd").has_value());
    EXPECT_FALSE(store.KeyExists("HKEY_CLASSES_ROOT\\.txd"));

    // Newlines, a carriage return, INI-like punctuation, a backslash and a control byte must all
    // come back from the file unchanged.
    const std::string odd = "line one\nline two\r% = [x] ; # @ \\ \x01";
    store.Write("HKEY_CLASSES_ROOT\\.txd", "", "txdfile");
    store.Write("HKEY_CLASSES_ROOT\\.txd", "Content Type", odd);
    // Brackets and a trailing '=' in a key name, and a value named "@", must not be taken for
    // section headers, separators or the default value.
    store.Write("Key [with] brackets=", "@", "named at");
    store.Write("Key [with] brackets=", "=x;", "");

    KeyStore again(file);  // reads the file afresh
    EXPECT_EQ(again.Read("HKEY_CLASSES_ROOT\\.txd"), "txdfile");
    EXPECT_EQ(again.Read("hkey_classes_root\\.TXD"), "txdfile");  // key names ignore case
    EXPECT_EQ(again.Read("HKEY_CLASSES_ROOT\\.txd", "content type"), odd);
    EXPECT_EQ(again.Read("Key [with] brackets=", "@"), "named at");
    EXPECT_EQ(again.Read("Key [with] brackets="), std::nullopt);  // "@" is a name, not the default
    // An empty value is stored and read back as "" rather than as absent.
    EXPECT_EQ(again.Read("Key [with] brackets=", "=x;"), "");

    // Written through the second object with a different case; the first object then reads the new
    // value, so a store does not keep serving what it read when it was constructed.
    again.Write("HKEY_CLASSES_ROOT\\.TXD", "", "other");
    EXPECT_EQ(store.Read("HKEY_CLASSES_ROOT\\.txd"), "other");
    store.DeleteKey("HKEY_CLASSES_ROOT\\.txd");
    EXPECT_FALSE(again.KeyExists("HKEY_CLASSES_ROOT\\.txd"));
    EXPECT_TRUE(again.KeyExists("Key [with] brackets="));
    // Deleting a key that was never written is expected to do nothing and not throw.
    store.DeleteKey("never there");
}

TEST(KeyStore, DeletingAKeyKeepsTheKeysBelowIt) {
    KeyStore store(Fresh("keys_delete") / "keys.ini");
    store.Write("a", "", "1");
    store.Write("a\\b", "", "2");
    // Keys are flat: "a\\b" is an entry of its own, so deleting "a" leaves it in place.
    store.DeleteKey("a");
    EXPECT_FALSE(store.KeyExists("a"));
    EXPECT_EQ(store.Read("a\\b"), "2");
}

TEST(KeyStore, DeletingAValueKeepsTheKeyAndItsOtherValues) {
    KeyStore store(Fresh("keys_delete_value") / "keys.ini");
    store.Write("k", "Name", "1");
    store.Write("k", "", "default");
    EXPECT_TRUE(store.DeleteValue("K", "name"));  // names ignore case, as the key's do
    EXPECT_EQ(store.Read("k", "Name"), std::nullopt);
    EXPECT_EQ(store.Read("k"), "default");
    // A second delete of the same name, or one under a missing key, returns false.
    EXPECT_FALSE(store.DeleteValue("k", "Name"));
    EXPECT_FALSE(store.DeleteValue("no key", "Name"));
    // Removing the default value (empty name) takes the last value but the key still exists.
    EXPECT_TRUE(store.DeleteValue("k", ""));
    EXPECT_TRUE(store.KeyExists("k"));
}

TEST(KeyStore, AFileThatCannotBeWrittenRaises) {
    const fs::path folder = Fresh("keys_blocked");
    fs::create_directories(folder);
    std::ofstream(folder / "plain").put('x');
    KeyStore store(folder / "plain" / "keys.ini");  // its folder would have to be a file
    // The failed write leaves no trace in memory either, so the key is still absent.
    EXPECT_THROW(store.Write("a", "", "1"), ReplaceFileError);
    EXPECT_FALSE(store.KeyExists("a"));
}

TEST(KeyStore, AFileThatCannotBeReplacedStaysAsItWas) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    const fs::path folder = Fresh("keys_read_only");
    KeyStore store(folder / "keys.ini");
    store.Write("a", "", "1");
    ::chmod(folder.c_str(), 0500);
    // With the folder read-only the replacement file cannot be created next to keys.ini, so the
    // write throws.
    EXPECT_THROW(store.Write("a", "", "2"), ReplaceFileError);
    ::chmod(folder.c_str(), 0700);
    EXPECT_EQ(store.Read("a"), "1");
    // Exactly one entry: the old keys.ini is intact and no temporary file was left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST(KeyStore, DefaultFileFollowsXdgConfigHome) {
    // These calls change the process environment for any test that runs after this one;
    // XDG_CONFIG_HOME is unset at the end, HOME is not restored.
    setenv("XDG_CONFIG_HOME", "/somewhere/config", 1);
    EXPECT_EQ(KeyStore::DefaultFile(), fs::path("/somewhere/config/txdvostrane/keys.ini"));
    setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored, as the base directory rules say
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(KeyStore::DefaultFile(), fs::path("/home/someone/.config/txdvostrane/keys.ini"));
    unsetenv("XDG_CONFIG_HOME");
}

} // namespace
} // namespace txdv::platform
