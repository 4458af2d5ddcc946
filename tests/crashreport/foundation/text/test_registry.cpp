// Registry strings on the INI key store.
#include <gtest/gtest.h>

#include <cstdlib>

#include "crashreport/foundation/text/registry.h"
#include "crashreport/foundation/vel_test_support.h"

namespace txdv::vel {
namespace {

using testkit::TempDir;

// Each test points XDG_CONFIG_HOME at its own temporary folder, so the store file lands in
// dir_/txdvostrane/keys.ini and no values carry over between tests. TearDown puts the variable
// back, unsetting it when it was unset or empty.
class VelRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
        ::setenv("XDG_CONFIG_HOME", dir_.Path.c_str(), 1);
    }
    void TearDown() override {
        if (old_.empty()) ::unsetenv("XDG_CONFIG_HOME");
        else ::setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
    }
    TempDir dir_;
    std::string old_;
};

// A value with an embedded zero is stored only up to that zero. Removing returns true only when
// the value was present, and removing one value leaves the others in the key.
TEST_F(VelRegistry, StringsRoundTripAndGo) {
    const WideString key = u"Software\\torvek\\ContactForm";
    EXPECT_EQ(RegReadString(TRegRoot::CurrentUser, key, u"Name"), u"");
    EXPECT_TRUE(RegWriteString(TRegRoot::CurrentUser, key, u"Name", u"J\u00fcrgen \u65e5"));
    EXPECT_TRUE(RegWriteString(TRegRoot::CurrentUser, key, u"Cut", WideString(u"before\0after", 12)));
    EXPECT_EQ(RegReadString(TRegRoot::CurrentUser, key, u"Name"), u"J\u00fcrgen \u65e5");
    EXPECT_EQ(RegReadString(TRegRoot::CurrentUser, key, u"Cut"), u"before");  // up to the first zero
    EXPECT_EQ(RegReadString(TRegRoot::LocalMachine, key, u"Name"), u"");      // another root
    EXPECT_NE(testkit::ReadFile(dir_ / "txdvostrane" / "keys.ini").find("[HKEY_CURRENT_USER\\Software\\torvek\\ContactForm]"),
              std::string::npos);

    EXPECT_TRUE(RegRemoveValue(TRegRoot::CurrentUser, key, u"Name"));
    EXPECT_EQ(RegReadString(TRegRoot::CurrentUser, key, u"Name"), u"");
    EXPECT_FALSE(RegRemoveValue(TRegRoot::CurrentUser, key, u"Name"));
    EXPECT_FALSE(RegRemoveValue(TRegRoot::CurrentUser, u"Software\\nothing", u"Name"));
    EXPECT_EQ(RegReadString(TRegRoot::CurrentUser, key, u"Cut"), u"before");
}

TEST_F(VelRegistry, AStoreThatCannotBeWrittenGivesFalse) {
    // A file standing where the store's folder should be makes writing fail, and reading then
    // gives empty text.
    testkit::WriteFile(dir_ / "txdvostrane", "a file where the folder should be");
    EXPECT_FALSE(RegWriteString(TRegRoot::CurrentUser, u"k", u"v", u"x"));
    EXPECT_EQ(RegReadString(TRegRoot::CurrentUser, u"k", u"v"), u"");
}

} // namespace
} // namespace txdv::vel
