/*
 * Runs the program's built-in self-test and compares its printed report and result, first with the
 * real codec and then with one whose fpe2 bytes are swapped.
 */
#include "fanservice/SelfTest.h"
#include "smc/Codec.h"

#include <gtest/gtest.h>

#include <sstream>

TEST(SelfTest, NineLinesAllPassing)
{
    std::ostringstream out;
    EXPECT_EQ(SelfTest::run(out), 0);
    EXPECT_EQ(out.str(),
              "[OK] fpe2 1200 RPM\n"
              "[OK] fpe2 6500 RPM\n"
              "[OK] fpe2 ida e volta\n"
              "[OK] fpe2 máximo 6500 RPM ida e volta\n"
              "[OK] flt ida e volta\n"
              "[OK] não desce abaixo do mínimo de fábrica\n"
              "[OK] não desliga\n"
              "[OK] não passa do máximo\n"
              "[OK] tipo desconhecido recusado\n");
}

TEST(SelfTest, ASwappedEncodingFailsTheFirstTwoChecks)
{
    // Both directions swap, so a round trip cancels the error out; only checks against known bytes
    // can see it. 1200 RPM is 4800, or 12c0, and becomes c012. Two checks fail while the result is
    // 1, so it is a status and not a count.
    SelfTest::CodecUnderTest swapped = SelfTest::programCodec();
    swapped.encode = [](const std::string& type, double rpm) {
        auto bytes = Codec::encode(type, rpm);
        if (bytes && type == "fpe2")
            std::swap((*bytes)[0], (*bytes)[1]);
        return bytes;
    };
    swapped.decode = [](const std::string& type, const std::vector<uint8_t>& bytes) {
        if (type != "fpe2" || bytes.size() < 2)
            return Codec::decode(type, bytes);
        return Codec::decode(type, {bytes[1], bytes[0]});
    };
    std::ostringstream out;
    EXPECT_EQ(SelfTest::run(out, swapped), 1);
    const std::string text = out.str();
    EXPECT_EQ(text.rfind("[FALHA] fpe2 1200 RPM\n[FALHA] fpe2 6500 RPM\n", 0), 0u) << text;
}
