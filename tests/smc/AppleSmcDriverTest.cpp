/*
 * Checks the driver-backed SMC by pointing it at a scratch folder of small text files and going
 * through the smc_ calls. The fixture fills the folder and names it in an environment variable;
 * the tests then change or add files and look at the keys, the bytes read and what a write leaves
 * on disk. The open backend is shared by the whole process, so it is closed before the folder
 * variable changes.
 */
#include "TestEnv.h"
#include "platform/FileIO.h"
#include "smc/AppleSmcDriver.h"
#include "smc/Smc.h"
#include "smc/SmcBackend.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class AppleSmcFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        smc_close();
        folder = TestEnv::makeFolder("applesmc");
        TestEnv::writeFile(folder + "/fan1_input", "1803\n");
        TestEnv::writeFile(folder + "/fan1_min", "1800\n");
        TestEnv::writeFile(folder + "/fan1_max", "5927\n");
        TestEnv::writeFile(folder + "/fan2_input", "1790\n");
        TestEnv::writeFile(folder + "/fan2_min", "1800\n");
        TestEnv::writeFile(folder + "/fan2_max", "6221\n");
        TestEnv::writeFile(folder + "/temp1_label", "TC0P\n");
        TestEnv::writeFile(folder + "/temp1_input", "45500\n");
        TestEnv::writeFile(folder + "/temp3_label", "TA0P\n");
        TestEnv::writeFile(folder + "/temp3_input", "-2000\n");
        setenv("TIDELARK_APPLESMC_DIR", folder.c_str(), 1);
        unsetenv("TIDELARK_SMC_EMULATOR");
    }
    void TearDown() override
    {
        smc_close();
        unsetenv("TIDELARK_APPLESMC_DIR");
    }

    std::vector<std::string> keys()
    {
        std::vector<std::string> out;
        const uint32_t n = smc_key_count();
        for (uint32_t i = 0; i < n; ++i) {
            // Room for the four characters of a key and a terminator.
            char key[5] = {};
            EXPECT_TRUE(smc_key_at(i, key));
            out.emplace_back(key);
        }
        return out;
    }

    std::string folder;
};

}  // namespace

TEST_F(AppleSmcFolder, BuildsASortedTableFromTheDriversFiles)
{
    // Files number fans from 1 and keys from 0, so fan2_max becomes F1Mx. The order is that of the
    // keys, not of the files: TA0P comes from temp3 yet stands before TC0P from temp1.
    const std::vector<std::string> expected = {"#KEY", "F0Ac", "F0Mn", "F0Mx", "F1Ac", "F1Mn",
                                               "F1Mx", "FNum", "TA0P", "TC0P"};
    EXPECT_EQ(keys(), expected);
    uint8_t b[2] = {};
    ASSERT_TRUE(smc_read_bytes("FNum", 1, b));
    EXPECT_EQ(b[0], 2);
    ASSERT_TRUE(smc_read_bytes("F1Mx", 2, b));
    // fpe2 has two fraction bits and puts the high byte first, so RPM is the 16-bit number divided
    // by 4: 24884 / 4 = 6221.
    EXPECT_EQ((b[0] << 8 | b[1]) / 4, 6221);
    ASSERT_TRUE(smc_read_bytes("TC0P", 2, b));  // 45.5 °C in sp78
    // The file counts thousandths of a degree and sp78 counts 1/256ths: 45.5 * 256 = 11648, which
    // is 0x2d80. Below zero it is two's complement, so -2 * 256 = -512 gives 0xfe00.
    EXPECT_EQ(b[0], 0x2d);
    EXPECT_EQ(b[1], 0x80);
    ASSERT_TRUE(smc_read_bytes("TA0P", 2, b));  // -2 °C
    EXPECT_EQ(b[0], 0xfe);
    EXPECT_EQ(b[1], 0x00);
    char type[5] = {};
    ASSERT_TRUE(smc_key_info("TC0P", nullptr, type));
    EXPECT_STREQ(type, "sp78");
}

TEST_F(AppleSmcFolder, ValuesAreReadAtEachCall)
{
    uint8_t b[2] = {};
    TestEnv::writeFile(folder + "/fan1_input", "2400\n");
    ASSERT_TRUE(smc_read_bytes("F0Ac", 2, b));
    EXPECT_EQ((b[0] << 8 | b[1]) / 4, 2400);
    // The backend is already open and has answered 2400, so a remembered value would show here as
    // a read that succeeds.
    TestEnv::writeFile(folder + "/fan1_input", "garbage\n");
    EXPECT_FALSE(smc_read_bytes("F0Ac", 2, b));
}

TEST_F(AppleSmcFolder, OnlyFanMinimaCanBeWritten)
{
    // 3000 * 4 = 12000, which is 0x2ee0.
    const uint8_t rpm3000[2] = {0x2e, 0xe0};
    EXPECT_TRUE(smc_write_bytes("F1Mn", 2, rpm3000));
    EXPECT_EQ(FileIO::readFile(folder + "/fan2_min"), "3000");
    EXPECT_FALSE(smc_write_bytes("F1Mx", 2, rpm3000));
    EXPECT_EQ(FileIO::readFile(folder + "/fan2_max"), "6221\n");
    // One byte does not fit a two-byte key, and F7Mn names a fan the folder does not have.
    EXPECT_FALSE(smc_write_bytes("F1Mn", 1, rpm3000));
    EXPECT_FALSE(smc_write_bytes("F7Mn", 2, rpm3000));
}

TEST_F(AppleSmcFolder, UsesTheDriversKeyIndexWhenItCanBeRead)
{
    TestEnv::writeFile(folder + "/key_count", "1\n");
    TestEnv::writeFile(folder + "/key_at_index", "0\n");
    TestEnv::writeFile(folder + "/key_at_index_name", "F0Mn\n");
    TestEnv::writeFile(folder + "/key_at_index_type", "flt \n");
    TestEnv::writeFile(folder + "/key_at_index_data_length", "4\n");
    // The length is passed because the data starts with zero bytes; taken as a C string it would
    // be empty.
    TestEnv::writeFile(folder + "/key_at_index_data", std::string("\x00\x00\x48\x45", 4));
    // The fan and temperature files are still in the folder, yet F0Ac and the rest are gone: the
    // index replaces the table built from file names.
    EXPECT_EQ(keys(), (std::vector<std::string> {"#KEY", "F0Mn"}));  // the count added when missing
    char type[5] = {};
    ASSERT_TRUE(smc_key_info("F0Mn", nullptr, type));
    EXPECT_STREQ(type, "flt ");
    uint8_t b[4] = {};
    ASSERT_TRUE(smc_read_bytes("F0Mn", 4, b));
    EXPECT_EQ(b[3], 0x45);
    // A write still goes to the fan's file, decoded with the key's own type.
    EXPECT_TRUE(smc_write_bytes("F0Mn", 4, b));
    // Read as a little-endian float the bytes are 0x45480000, or 3200. Taken as fpe2, the first
    // two bytes would have given 0.
    EXPECT_EQ(FileIO::readFile(folder + "/fan1_min"), "3200");
}

TEST_F(AppleSmcFolder, NoFolderMeansNoSmc)
{
    // A file where the folder should be is no driver either, even one whose name reads like a fan's.
    const std::string file = TestEnv::writeFile(folder + "/fan1_input", "1803\n");
    for (const std::string& path : {folder + "/absent", file}) {
        smc_close();
        setenv("TIDELARK_APPLESMC_DIR", path.c_str(), 1);
        EXPECT_FALSE(smc_open()) << path;
        EXPECT_EQ(smc_key_count(), 0u) << path;
    }
}
