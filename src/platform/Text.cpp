/*
 * Stateless text helpers: two ways to cut a string at a separator character, and a digit reader
 * that depends on neither locale nor lookup tables.
 */
#include "platform/Text.h"

namespace Text {

std::vector<std::string> split(std::string_view text, char separator, bool keepEmpty)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t at = text.find(separator, start);
        // When no separator is left, the rest is the last part: "a,b," gives "a", "b" and, with
        // keepEmpty, a final "".
        const std::string_view part = text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
        if (keepEmpty || !part.empty())
            parts.emplace_back(part);
        if (at == std::string_view::npos)
            return parts;
        start = at + 1;
    }
}

std::vector<std::string_view> words(std::string_view text, char separator)
{
    std::vector<std::string_view> out;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find(separator, at);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > at)
            out.push_back(text.substr(at, end - at));
        // After the last part this is text.size() + 1, which ends the loop.
        at = end + 1;
    }
    return out;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace Text
