#pragma once

#include <cstdint>
#include <string>

// Memory-style byte text: multiples of 1024; "Zero KB", "1 byte", "N bytes" below 1024; KB with no
// decimals, MB with at most one, GB and above with at most two, trailing zeros dropped, halves rounded
// to even. The decimal separator follows the system locale, as in the file-style byte text.
std::string formatMemory(uint64_t bytes);

// The same with the decimal separator given.
std::string formatMemory(uint64_t bytes, const std::string& decimalSeparator);
