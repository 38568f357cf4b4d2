#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

// The English text of every Portuguese interface text.
namespace Strings {

using Table = std::unordered_map<std::string, std::string>;

// The decoded built-in table; decoded on first use, from any thread.
const Table& table();

// Decodes a stored text; an empty table when it does not decode.
Table decode(std::string_view storedText);

// The built-in stored text.
std::string_view storedText();

}  // namespace Strings
