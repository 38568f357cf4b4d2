#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Text {

// The parts of the text between separators, in order; empty parts are kept only when asked.
std::vector<std::string> split(std::string_view text, char separator, bool keepEmpty);

}  // namespace Text
