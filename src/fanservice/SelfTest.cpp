/*
 * Runs a fixed list of checks against the codec functions it is handed, so another codec can be
 * put through the same list. A failed check is printed and remembered but does not stop the later
 * ones.
 */
#include "fanservice/SelfTest.h"

#include "smc/Codec.h"

namespace SelfTest {

CodecUnderTest programCodec() { return {Codec::encode, Codec::decode, Codec::clamp}; }

int run(std::ostream& out, const CodecUnderTest& codec)
{
    bool allPassed = true;
    auto check = [&](bool passed, const char* label) {
        out << (passed ? "[OK] " : "[FALHA] ") << label << '\n';
        if (!passed)
            allPassed = false;
    };
    using Bytes = std::vector<uint8_t>;
    const Fan testFan {0, 1200, 6000, "fpe2", 2};

    // fpe2 keeps two fraction bits, high byte first: 1200 * 4 = 4800 = 0x12c0, and below 0x12b0 =
    // 4784, which gives 4784 / 4 = 1196.
    check(codec.encode("fpe2", 1200) == Bytes {0x12, 0xc0}, "fpe2 1200 RPM");
    check(codec.encode("fpe2", 6500) == Bytes {0x65, 0x90}, "fpe2 6500 RPM");
    check(codec.decode("fpe2", Bytes {0x12, 0xb0}) == 1196.0, "fpe2 ida e volta");
    {
        auto bytes = codec.encode("fpe2", 6500);
        // Tested first, since an encode that returned nothing must not be dereferenced.
        check(bytes && codec.decode("fpe2", *bytes) == 6500.0, "fpe2 máximo 6500 RPM ida e volta");
    }
    {
        auto bytes = codec.encode("flt ", 3200);
        check(bytes && codec.decode("flt ", *bytes) == 3200.0, "flt ida e volta");
    }
    check(codec.clamp(800, testFan) == testFan.factoryMin, "não desce abaixo do mínimo de fábrica");
    check(codec.clamp(0, testFan) == testFan.factoryMin, "não desliga");
    check(codec.clamp(9000, testFan) == testFan.max, "não passa do máximo");
    check(!codec.encode("ui8 ", 1000), "tipo desconhecido recusado");
    out.flush();
    return allPassed ? 0 : 1;
}

}  // namespace SelfTest
