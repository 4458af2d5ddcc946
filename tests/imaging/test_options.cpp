/*
 * Tests the option table, which maps integer ids to the addresses of int32_t variables owned by
 * the caller. Start-up publishes default values, and AddOption registers an address so ReadOption
 * sees later changes to the variable. Unregistered or out-of-range ids read InvalidOption, the
 * table grows to fit large ids, and PushOptions/PopOptions save and restore the registered values.
 * The fixture clears the table before and after each test so registrations never carry over from
 * one test to the next.
 */
#include "imaging/imaging_options.h"

#include <gtest/gtest.h>

#include "imaging/formats/formats.h"
#include "imaging/imaging_types.h"

namespace txdv::imaging {
namespace {

class OptionsTest : public ::testing::Test {
protected:
    void SetUp() override { ClearOptions(); }
    void TearDown() override { ClearOptions(); }
};

TEST_F(OptionsTest, LibraryStartUpPublishesTheDefaults) {
    InitImageFileFormats();
    EXPECT_EQ(ReadOption(ImagingColorReductionMask), 255);
    EXPECT_EQ(ReadOption(ImagingLoadOverrideFormat), 0);
    EXPECT_EQ(ReadOption(ImagingSaveOverrideFormat), 0);
    EXPECT_EQ(ReadOption(ImagingMipMapFilter), 1);
    // Id 22 has no variable even after start-up, so it reads the same as id 300, which lies beyond
    // the table.
    EXPECT_EQ(ReadOption(22), InvalidOption);
    EXPECT_EQ(ReadOption(300), InvalidOption);
}

TEST_F(OptionsTest, RegisteredVariablesAreReadLiveById) {
    int32_t useRle = OptionTrue;
    int32_t filter = 1;
    EXPECT_EQ(OptionTableLength(), 0);
    EXPECT_EQ(ReadOption(12), InvalidOption);

    EXPECT_TRUE(AddOption(ImagingBitmapRLE, &useRle));
    EXPECT_TRUE(AddOption(ImagingMipMapFilter, &filter));
    // Ids 12 and 131 both fit in a first table of 256 slots.
    EXPECT_EQ(OptionTableLength(), 256);
    EXPECT_EQ(ReadOption(12), -1);
    EXPECT_EQ(ReadOption(131), 1);
    // The table holds the address, not a copy.
    useRle = OptionFalse;
    EXPECT_EQ(ReadOption(12), 0);

    // A later registration of the same id replaces the earlier one.
    int32_t other = 42;
    EXPECT_TRUE(AddOption(ImagingBitmapRLE, &other));
    EXPECT_EQ(ReadOption(12), 42);
}

TEST_F(OptionsTest, UnknownIdsAndTableGrowth) {
    int32_t v = 7;
    AddOption(131, &v);
    for (const int32_t id : {22, 255, 256, 300, -1, 1 << 30}) EXPECT_EQ(ReadOption(id), InvalidOption) << id;
    EXPECT_EQ(static_cast<uint32_t>(InvalidOption), 0x80000001u);

    int32_t far = 9;
    EXPECT_TRUE(AddOption(300, &far));
    // Id 300 lies past those 256 slots, so the table grows to 556 (300 + 256) and still keeps the
    // earlier registration at 131.
    EXPECT_EQ(OptionTableLength(), 556);
    EXPECT_EQ(ReadOption(300), 9);
    EXPECT_EQ(ReadOption(131), 7);

    EXPECT_FALSE(AddOption(-5, &far));
    EXPECT_THROW(AddOption(40, nullptr), EImagingAssertion);
    EXPECT_EQ(ReadOption(40), InvalidOption);
}

TEST_F(OptionsTest, PushAndPopRestoreValues) {
    int32_t a = 1, b = 2;
    AddOption(13, &a);
    AddOption(129, &b);
    EXPECT_FALSE(PopOptions());  // nothing saved yet

    ASSERT_TRUE(PushOptions());
    a = 10;
    b = 20;
    ASSERT_TRUE(PushOptions());
    a = 100;
    int32_t late = 5;  // registered after the pushes: nothing saved for it
    // A pop restores only variables that a push saved, so late keeps 5.
    AddOption(26, &late);

    ASSERT_TRUE(PopOptions());
    EXPECT_EQ(a, 10);
    EXPECT_EQ(b, 20);
    EXPECT_EQ(late, 5);
    ASSERT_TRUE(PopOptions());
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_FALSE(PopOptions());

    // Eight saves fit, the ninth does not.
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(PushOptions()) << i;
    EXPECT_FALSE(PushOptions());
}

}  // namespace
}  // namespace txdv::imaging
