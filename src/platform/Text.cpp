#include "platform/Text.h"

namespace Text {

std::vector<std::string> split(std::string_view text, char separator, bool keepEmpty)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t at = text.find(separator, start);
        const std::string_view part = text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
        if (keepEmpty || !part.empty())
            parts.emplace_back(part);
        if (at == std::string_view::npos)
            return parts;
        start = at + 1;
    }
}

}  // namespace Text
