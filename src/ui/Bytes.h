#pragma once

#include <cstdint>
#include <string>

// File-style byte-count text: powers of 1000; "Zero KB", "1 byte", "N bytes" below 1000; KB with no
// decimals, MB with at most one, GB and above with at most two, trailing zeros dropped, halves rounded
// to even. The decimal separator follows the system locale (LC_ALL, else LC_NUMERIC, else LANG), not
// the interface language.
std::string formatBytes(int64_t bytes);

// The same with the decimal separator given.
std::string formatBytes(int64_t bytes, const std::string& decimalSeparator);

// The text of a byte count in powers of `base` (1000 for files, 1024 for memory) with the rules above;
// "N bytes" below one `base`.
std::string byteCountText(uint64_t magnitude, unsigned base, const std::string& decimalSeparator);

// The decimal separator of the system locale named by LC_ALL, else LC_NUMERIC, else LANG; "." for the
// C and POSIX locales and for names ICU does not know.
std::string systemDecimalSeparator();
