#pragma once

#include "smc/Fan.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// The service's self-test: nine checks of the codec and the clamp, one line each, without the SMC.
namespace SelfTest {

struct CodecUnderTest {
    std::function<std::optional<std::vector<uint8_t>>(const std::string&, double)> encode;
    std::function<std::optional<double>(const std::string&, const std::vector<uint8_t>&)> decode;
    std::function<double(double, const Fan&)> clamp;
};

// The program's own codec.
CodecUnderTest programCodec();

// Prints "[OK] label" or "[FALHA] label" per check; returns the exit status (0 when all passed).
int run(std::ostream& out, const CodecUnderTest& codec = programCodec());

}  // namespace SelfTest
