/*
 * Checks the text of byte counts, the choice of decimal separator and the key made from a name,
 * through tables of inputs and expected results. The size table passes its own separator, so it
 * doesn't depend on the locale variables. The separator test rewrites those variables for the
 * whole process.
 */
#include "ui/Bytes.h"
#include "ui/NormalizedKey.h"

#include <gtest/gtest.h>

namespace {

TEST(FormatBytes, FileStyleSteps)
{
    struct Case {
        int64_t bytes;
        const char* expected;
    };
    // KB takes no decimals, MB one and larger units up to two, without trailing zeros. Rounding
    // can move the unit: 999950000 is 999.95 MB, which rounds to 1000.0 and so reads 1 GB.
    // INT64_MIN has no positive int64_t counterpart, so plain negation can't drop its sign.
    const Case cases[] = {
        {0, "Zero KB"},
        {1, "1 byte"},
        {2, "2 bytes"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1499, "1 KB"},
        {1500, "2 KB"},          // halves to even
        {2500, "2 KB"},
        {999499, "999 KB"},
        {999500, "1 MB"},        // 1000 KB is written as the next unit
        {1000000, "1 MB"},
        {1250000, "1.2 MB"},
        {1350000, "1.4 MB"},
        {1234567, "1.2 MB"},
        {12345678, "12.3 MB"},
        {999950000, "1 GB"},
        {1234567890, "1.23 GB"},
        {1500000000, "1.5 GB"},
        {2000000000000, "2 TB"},
        {1234567890123456, "1.23 PB"},
        {INT64_MAX, "9.22 EB"},
        {-2048, "-2 KB"},
        {INT64_MIN, "-9.22 EB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatBytes(c.bytes, "."), c.expected) << c.bytes;
    EXPECT_EQ(formatBytes(1500000, ","), "1,5 MB");
}

TEST(FormatBytes, DecimalSeparatorFollowsTheSystemLocale)
{
    struct Case {
        const char* lcAll;
        const char* lcNumeric;
        const char* lang;
        const char* expected;
    };
    // The first of LC_ALL, LC_NUMERIC and LANG that is set and not empty decides, so C in LC_ALL
    // beats pt_BR in the others.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "."},
        {"C", "pt_BR.UTF-8", "pt_BR.UTF-8", "."},
        {"POSIX", nullptr, nullptr, "."},
        {nullptr, "pt_BR.UTF-8", "en_US.UTF-8", ","},
        {nullptr, nullptr, "de_DE.UTF-8", ","},
        {"en_US.UTF-8", "pt_BR.UTF-8", nullptr, "."},
        {"", "", "fr_FR@euro", ","},
    };
    for (const auto& c : cases) {
        // A null must unset the variable, or POSIX from the third row would still decide the
        // fourth.
        auto put = [](const char* name, const char* value) {
            if (value)
                setenv(name, value, 1);
            else
                unsetenv(name);
        };
        put("LC_ALL", c.lcAll);
        put("LC_NUMERIC", c.lcNumeric);
        put("LANG", c.lang);
        EXPECT_EQ(systemDecimalSeparator(), c.expected) << (c.lcAll ? c.lcAll : "-") << " " << (c.lang ? c.lang : "-");
    }
    setenv("LC_ALL", "pt_BR.UTF-8", 1);
    EXPECT_EQ(formatBytes(1500000), "1,5 MB");
}

TEST(NormalizedKey, KeepsLettersMarksAndDigitsLowerCased)
{
    struct Case {
        const char* text;
        const char* key;
    };
    // The superscript ² stays itself rather than becoming 2, and punctuation alone gives an empty
    // key.
    const Case cases[] = {
        {"Microsoft Word", "microsoftword"},
        {"com.Apple.Safari", "comapplesafari"},
        {"Café 2", "café2"},
        {"Cafe\u0301 2", "café2"},  // decomposed input gives the same key
        {" .-_ !", ""},
        {"", ""},
        {"Ünïcödé_Ñame-3²", "ünïcödéñame3²"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalizedKey(c.text), c.key) << c.text;
}

}  // namespace
