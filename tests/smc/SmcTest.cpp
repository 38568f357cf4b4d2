/*
 * Checks the smc_ functions against a fake backend, and the packing of key names on its own. The
 * fixture installs a factory that makes a FakeBackend on opening; each call to it records the
 * request in the FakeSmc that g_fake points to and answers as that struct is set up. Tests change
 * those settings between calls, then compare what the function returned with what the backend saw.
 * The open connection is shared by the whole program, so the fixture closes it before and after
 * each test.
 */
#include "smc/Smc.h"
#include "smc/SmcBackend.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace {

// A backend that counts calls and answers from a small key table.
struct FakeSmc {
    // Counts every run of the factory, including those that return no backend.
    int opens = 0;
    int calls = 0;
    bool openFails = false;
    // When not 0, it is returned before anything is written to the output record.
    int kernelStatus = 0;
    // Goes into the output while the call still returns 0 and fills in its data, so a caller that
    // ignored the result byte would pick up plausible values.
    uint8_t resultByte = 0;
    uint32_t keyCountSize = 4;
    SmcRecord lastInput {};
    // Stays false once any call has been given an output record that was not all zeros.
    bool outputWasZero = true;
};

// The factory captures nothing and the backend takes no arguments, so both find the current test's
// state through this pointer. It is null between tests.
FakeSmc* g_fake = nullptr;

class FakeBackend : public SmcBackend {
public:
    int call(const SmcRecord& in, SmcRecord& out) override
    {
        FakeSmc& f = *g_fake;
        ++f.calls;
        f.lastInput = in;
        const SmcRecord zero {};
        f.outputWasZero = f.outputWasZero && std::memcmp(&out, &zero, sizeof out) == 0;
        if (f.kernelStatus != 0)
            return f.kernelStatus;
        out.result = f.resultByte;
        switch (in.command) {
        case kSmcKeyInfo:
            // Only "#KEY" has a size the tests can vary; any other name, known or not, is reported
            // as a 2-byte "fpe2" key.
            out.dataSize = in.key == smc_pack("#KEY") ? f.keyCountSize : 2;
            out.dataType = smc_pack(in.key == smc_pack("#KEY") ? "ui32" : "fpe2");
            break;
        case kSmcReadBytes:
            if (in.key == smc_pack("#KEY")) {
                // Big-endian 0x0000012c, which is 300.
                const uint8_t count[4] = {0x00, 0x00, 0x01, 0x2c};
                std::memcpy(out.bytes, count, 4);
            } else {
                // All 32 bytes are filled with 1 to 32 whatever length was asked for, so copying
                // too much shows in the caller's buffer.
                for (int i = 0; i < 32; ++i)
                    out.bytes[i] = static_cast<uint8_t>(i + 1);
            }
            break;
        case kSmcKeyAtIndex:
            out.key = smc_pack("TC0P");
            break;
        default:
            break;
        }
        return 0;
    }
};

class SmcFunctions : public ::testing::Test {
protected:
    // Closing first drops a connection left open earlier; otherwise the new factory would not be
    // asked for a backend.
    void SetUp() override
    {
        smc_close();
        g_fake = &fake;
        SmcBackends::setFactory([] () -> std::unique_ptr<SmcBackend> {
            ++g_fake->opens;
            if (g_fake->openFails)
                return nullptr;
            return std::make_unique<FakeBackend>();
        });
    }
    // The connection is closed while the fake still exists, and the factory is removed before the
    // pointer it relies on is cleared.
    void TearDown() override
    {
        smc_close();
        SmcBackends::setFactory(nullptr);
        g_fake = nullptr;
    }
    FakeSmc fake;
};

}  // namespace

TEST(SmcRecordLayout, PackingPutsTheFirstCharacterHighAndStopsAtNul)
{
    struct Case {
        const char* text;
        uint32_t packed;
    };
    // Short names are filled with zero bytes, so "ab" gives 0x61620000. In "a\0cd" the characters
    // after the NUL are dropped, while the trailing space of "flt " is kept as 0x20.
    const Case cases[] = {
        {"FNum", 0x464e756d},
        {"#KEY", 0x234b4559},
        {"ab", 0x61620000},
        {"a\0cd", 0x61000000},
        {"flt ", 0x666c7420},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(smc_pack(c.text), c.packed) << c.text;
        char back[5];
        smc_unpack(c.packed, back);
        // Compares up to the first NUL only, which for "a\0cd" is a single character. The fifth
        // byte must be the terminator.
        EXPECT_EQ(std::memcmp(back, c.text, std::strlen(c.text)), 0);
        EXPECT_EQ(back[4], '\0');
    }
}

TEST_F(SmcFunctions, LengthsOutsideOneToThirtyTwoNeverReachTheDriver)
{
    uint8_t buffer[40] = {};
    struct Case {
        uint32_t length;
        bool accepted;
    };
    // The edges on both sides of the range. An accepted length costs two backend calls, one for
    // the read and one for the write, so neither function looks up the key's info first; a
    // rejected one costs none.
    for (const Case c : {Case {0, false}, Case {33, false}, Case {1, true}, Case {32, true}}) {
        const int before = fake.calls;
        EXPECT_EQ(smc_read_bytes("F0Mn", c.length, buffer), c.accepted) << c.length;
        EXPECT_EQ(smc_write_bytes("F0Mn", c.length, buffer), c.accepted) << c.length;
        EXPECT_EQ(fake.calls - before, c.accepted ? 2 : 0) << c.length;
    }
}

TEST_F(SmcFunctions, ReadCopiesExactlyTheLengthAsked)
{
    uint8_t buffer[4] = {0xee, 0xee, 0xee, 0xee};
    ASSERT_TRUE(smc_read_bytes("F0Ac", 2, buffer));
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[1], 2);
    // The backend offered 32 bytes, so an untouched third byte proves the copy stopped at 2.
    EXPECT_EQ(buffer[2], 0xee);
    EXPECT_EQ(fake.lastInput.command, kSmcReadBytes);
    EXPECT_EQ(fake.lastInput.dataSize, 2u);
    EXPECT_EQ(fake.lastInput.key, smc_pack("F0Ac"));
}

TEST_F(SmcFunctions, WriteSendsTheBytesAtOffset48AndZerosElsewhere)
{
    const uint8_t value[2] = {0x12, 0xc0};
    ASSERT_TRUE(smc_write_bytes("F0Mn", 2, value));
    const SmcRecord& in = fake.lastInput;
    EXPECT_EQ(in.command, kSmcWriteBytes);
    EXPECT_EQ(in.dataSize, 2u);
    // Looks at the raw record because the layout itself matters to the driver. The loops skip
    // bytes 0 to 3 and 28 to 47, so the fields that are set, such as key, size and command, must
    // lie there.
    const auto* raw = reinterpret_cast<const uint8_t*>(&in);
    EXPECT_EQ(raw[48], 0x12);
    EXPECT_EQ(raw[49], 0xc0);
    for (size_t i = 4; i < 28; ++i)
        EXPECT_EQ(raw[i], 0) << i;
    for (size_t i = 50; i < 80; ++i)
        EXPECT_EQ(raw[i], 0) << i;
    EXPECT_TRUE(fake.outputWasZero);
}

TEST_F(SmcFunctions, KeyInfoStoresOnlyIntoThePlacesGiven)
{
    uint32_t size = 0;
    char type[5] = "xxxx";
    ASSERT_TRUE(smc_key_info("F0Mn", &size, nullptr));
    EXPECT_EQ(size, 2u);
    ASSERT_TRUE(smc_key_info("F0Mn", nullptr, type));
    EXPECT_STREQ(type, "fpe2");
    EXPECT_EQ(fake.lastInput.command, kSmcKeyInfo);
}

TEST_F(SmcFunctions, KeyCountNeedsAFourByteCount)
{
    EXPECT_EQ(smc_key_count(), 300u);
    // The fake still supplies the bytes for 300, so it is the reported size alone that turns the
    // count into 0.
    for (uint32_t size : {2u, 8u}) {
        fake.keyCountSize = size;
        EXPECT_EQ(smc_key_count(), 0u) << size;
    }
}

TEST_F(SmcFunctions, KeyAtIndexSendsTheIndexWithKeyZero)
{
    char key[5] = {};
    ASSERT_TRUE(smc_key_at(7, key));
    EXPECT_STREQ(key, "TC0P");
    EXPECT_EQ(fake.lastInput.index, 7u);
    EXPECT_EQ(fake.lastInput.key, 0u);
    EXPECT_EQ(fake.lastInput.command, kSmcKeyAtIndex);
}

TEST_F(SmcFunctions, AResultByteOrAKernelFailureIsAFailureAndTouchesNothing)
{
    // The first round fails through the result byte with status 0, the second through the status
    // with a zero result byte. Either must leave the caller's size, type, bytes and key as preset.
    for (int variant = 0; variant < 2; ++variant) {
        fake.resultByte = variant == 0 ? kSmcKeyNotFound : 0;
        fake.kernelStatus = variant == 1 ? kSmcCallFailed : 0;
        uint32_t size = 99;
        char type[5] = "zzzz";
        uint8_t bytes[2] = {0xaa, 0xbb};
        char key[5] = "kkkk";
        EXPECT_FALSE(smc_key_info("NOPE", &size, type));
        EXPECT_FALSE(smc_read_bytes("NOPE", 2, bytes));
        EXPECT_FALSE(smc_write_bytes("NOPE", 2, bytes));
        EXPECT_FALSE(smc_key_at(1, key));
        // The count has no separate failure flag, so a failure reads as 0 keys.
        EXPECT_EQ(smc_key_count(), 0u);
        EXPECT_EQ(size, 99u);
        EXPECT_STREQ(type, "zzzz");
        EXPECT_EQ(bytes[0], 0xaa);
        EXPECT_STREQ(key, "kkkk");
    }
}

TEST_F(SmcFunctions, OpensOnceAndTriesAgainAfterAFailedOpening)
{
    EXPECT_TRUE(smc_open());
    EXPECT_TRUE(smc_open());
    uint8_t b[2];
    EXPECT_TRUE(smc_read_bytes("F0Ac", 2, b));
    EXPECT_EQ(fake.opens, 1);

    smc_close();
    fake.openFails = true;
    // Failed openings are not remembered: this attempt is the second opening and the read below
    // the third. Once the factory works again, the next read opens for the fourth time and
    // succeeds without smc_open().
    EXPECT_FALSE(smc_open());
    EXPECT_FALSE(smc_read_bytes("F0Ac", 2, b));
    EXPECT_EQ(fake.opens, 3);
    fake.openFails = false;
    EXPECT_TRUE(smc_read_bytes("F0Ac", 2, b));
    EXPECT_EQ(fake.opens, 4);
}
