#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

// The English table: Portuguese interface text (the key every screen passes to L) to its English text.
namespace Strings {

using Table = std::unordered_map<std::string, std::string>;

// The built-in table, decoded from storedText() on the first call (from any thread) and never changed.
// Empty when the stored text does not decode, so every lookup falls back to the Portuguese key.
const Table& table();

// Decodes a stored text: rows `"key": "English",` one per line, comment lines starting with "//" and
// blank lines ignored. Anything that is not a valid JSON object of texts gives an empty table.
Table decode(std::string_view storedText);

// The built-in stored text (UTF-8).
std::string_view storedText();

}  // namespace Strings
