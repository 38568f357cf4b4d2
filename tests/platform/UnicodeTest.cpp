/*
 * Checks the Unicode helpers on single code points and short UTF-8 strings: character classes,
 * lower case, composition, repair and the order used for names.
 */
#include "platform/Unicode.h"

#include <gtest/gtest.h>

namespace {

TEST(Unicode, Categories)
{
    EXPECT_TRUE(Unicode::isAlphanumeric(U'é'));
    EXPECT_TRUE(Unicode::isAlphanumeric(U'\u0301'));  // combining acute accent (M)
    EXPECT_TRUE(Unicode::isAlphanumeric(U'²'));       // No
    EXPECT_TRUE(Unicode::isAlphanumeric(U'日'));
    EXPECT_FALSE(Unicode::isAlphanumeric(U'-'));
    EXPECT_FALSE(Unicode::isAlphanumeric(U'🎉'));
    EXPECT_TRUE(Unicode::isControl(U'\n'));
    EXPECT_TRUE(Unicode::isControl(U'\0'));
    EXPECT_TRUE(Unicode::isControl(U'\u200B'));  // zero-width space (Cf)
    EXPECT_TRUE(Unicode::isControl(U'\u202E'));  // right-to-left override (Cf)
    EXPECT_FALSE(Unicode::isControl(U' '));
}

TEST(Unicode, LowerCaseAndComposition)
{
    EXPECT_EQ(Unicode::lowercased("Microsoft WORD"), "microsoft word");
    EXPECT_EQ(Unicode::lowercased("ÉCOLE İ"), "école i̇");
    EXPECT_EQ(Unicode::nfc("e\u0301"), "é");
    EXPECT_EQ(Unicode::repaired(std::string("a\xff")), "a\uFFFD");
    // The byte 0xc3 opens a two-byte sequence whose second byte is absent here.
    EXPECT_FALSE(Unicode::isValidUtf8(std::string("\xc3")));
    EXPECT_TRUE(Unicode::isValidUtf8("ção"));
}

TEST(Unicode, LocalizedStandardCompareIsCaseInsensitiveAndNumeric)
{
    // Digit runs compare by value: 2 comes before 10, although the character 2 sorts after 1.
    EXPECT_LT(Unicode::localizedStandardCompare("app 2", "App 10"), 0);
    EXPECT_LT(Unicode::localizedStandardCompare("apple", "Banana"), 0);
    EXPECT_EQ(Unicode::localizedStandardCompare("Safari", "safari"), 0);
}

}  // namespace
