#include "text/Strings.h"

#include "platform/Json.h"

namespace Strings {

namespace {

bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view line)
{
    while (!line.empty() && isSpaceOrTab(line.front()))
        line.remove_prefix(1);
    while (!line.empty() && isSpaceOrTab(line.back()))
        line.remove_suffix(1);
    return line;
}

}  // namespace

Table decode(std::string_view storedText)
{
    // The rows are the members of one JSON object written without its braces; comment and blank
    // lines are dropped whole, so a "//" inside a text is never mistaken for a comment.
    std::string text = "{";
    bool firstKept = true;
    size_t pos = 0;
    while (pos < storedText.size()) {
        size_t end = storedText.find('\n', pos);
        if (end == std::string_view::npos)
            end = storedText.size();
        const std::string_view line = storedText.substr(pos, end - pos);
        pos = end + 1;
        const std::string_view bare = trimmed(line);
        if (bare.empty() || bare.starts_with("//"))
            continue;
        if (!firstKept)
            text += '\n';
        text += line;
        firstKept = false;
    }
    // Every row ends with a comma, the last one too; JSON allows none before the closing brace.
    while (text.back() == ',' || text.back() == ' ')
        text.pop_back();
    text += '}';

    const auto parsed = Json::parse(text);
    if (!parsed || !parsed->isObject())
        return {};
    Table table;
    table.reserve(parsed->objectValue().size());
    for (const auto& [key, value] : parsed->objectValue()) {
        if (!value.isString())
            return {};
        table.emplace(key, value.stringValue());
    }
    return table;
}

const Table& table()
{
    static const Table decoded = decode(storedText());
    return decoded;
}

}  // namespace Strings
