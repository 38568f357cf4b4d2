#pragma once

#include <string>
#include <string_view>

// Unicode helpers on ICU. Texts are UTF-8; invalid sequences decode as U+FFFD.
namespace Unicode {

bool isValidUtf8(std::string_view text);

// Unicode scalars of the text; `valid` (when given) is set to false when a sequence was invalid.
std::u32string scalars(std::string_view text, bool* valid = nullptr);

// UTF-8 of the scalars.
std::string utf8(std::u32string_view scalars);

// The text with every invalid sequence replaced by U+FFFD.
std::string repaired(std::string_view text);

// The default (locale-independent) full lower-case mapping.
std::string lowercased(std::string_view text);

// General categories L, M or N: letters, combining marks and numbers.
bool isAlphanumeric(char32_t scalar);

// General category L: letters.
bool isLetter(char32_t scalar);

// General categories Cc or Cf: control and format characters.
bool isControl(char32_t scalar);

// Canonical composition (NFC).
std::string nfc(std::string_view text);

// Finder-like comparison: case-insensitive, digits compared by value, in the current locale's
// collation. Negative, zero or positive.
int localizedStandardCompare(std::string_view a, std::string_view b);

// Case-insensitive comparison in the current locale's collation (digits compared as text).
int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b);

}  // namespace Unicode
