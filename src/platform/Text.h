#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Text {

// The parts of the text between separators, in order; empty parts are kept only when asked.
std::vector<std::string> split(std::string_view text, char separator, bool keepEmpty);

// The same without copies: views into `text`, empty parts left out (runs of separators count as one, as
// between the columns of a command's table).
std::vector<std::string_view> words(std::string_view text, char separator);

// The value of one hexadecimal digit (either case), or -1 for any other character.
int hexDigit(char c);

}  // namespace Text
