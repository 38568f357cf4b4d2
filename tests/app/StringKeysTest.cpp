// Every Portuguese key the code shows has an English row: the sources are read at test time, so keys
// added anywhere later are checked too.
//
// A key is a string literal given as the text argument of L, of the factory functions that pass their
// texts through L (UI::label, UI::button, UI::alert's title, message and buttons, UI::makeTable's
// column titles, PillView), or marked with LKey where it is kept in data and translated later. Literals
// inside nested calls of other functions are not keys (QStringLiteral("id"), a path, ...); a nested
// translating call is read on its own.

#include "text/Localization.h"
#include "text/Strings.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Literal {
    size_t begin;  // the opening quote
    size_t end;    // one past the closing quote
    std::string value;
};

// The source with comments, character literals and raw strings blanked (same length, so positions
// hold), and its ordinary string literals with their decoded values.
struct Source {
    std::string code;
    std::vector<Literal> literals;
};

char decodeEscape(char c)
{
    switch (c) {
    case 'n': return '\n';
    case 't': return '\t';
    default: return c;  // \" \\ \'
    }
}

Source read(const std::string& text)
{
    Source s {text, {}};
    std::string& code = s.code;
    const auto blank = [&](size_t from, size_t to) {
        for (size_t k = from; k < to && k < code.size(); ++k)
            if (code[k] != '\n')
                code[k] = ' ';
    };
    size_t i = 0;
    while (i < code.size()) {
        const char c = code[i];
        if (code.compare(i, 2, "//") == 0) {
            const size_t end = std::min(code.find('\n', i), code.size());
            blank(i, end);
            i = end;
        } else if (code.compare(i, 2, "/*") == 0) {
            const size_t end = std::min(code.find("*/", i + 2) + 2, code.size());
            blank(i, end);
            i = end;
        } else if (c == 'R' && i + 1 < code.size() && code[i + 1] == '"'
                   && (i == 0 || !(std::isalnum(static_cast<unsigned char>(code[i - 1])) || code[i - 1] == '_'))) {
            const size_t open = code.find('(', i);
            const std::string close = ")" + code.substr(i + 2, open - i - 2) + "\"";
            const size_t end = code.find(close, open) + close.size();
            blank(i, end);
            i = end;
        } else if (c == '\'' && !(i > 0 && std::isxdigit(static_cast<unsigned char>(code[i - 1])))) {
            // A character literal (a digit separator follows a digit, as in 2'400'000).
            size_t j = i + 1;
            while (j < code.size() && code[j] != '\'')
                j += code[j] == '\\' ? 2 : 1;
            blank(i, j + 1);
            i = j + 1;
        } else if (c == '"') {
            Literal lit {i, 0, {}};
            size_t j = i + 1;
            while (j < code.size() && code[j] != '"') {
                if (code[j] == '\\') {
                    lit.value += decodeEscape(code[j + 1]);
                    j += 2;
                } else {
                    lit.value += code[j++];
                }
            }
            lit.end = j + 1;
            s.literals.push_back(std::move(lit));
            i = j + 1;
        } else {
            ++i;
        }
    }
    return s;
}

// The translating calls and which of their arguments hold keys.
const std::vector<std::pair<std::string, std::vector<int>>>& translatingCalls()
{
    static const std::vector<std::pair<std::string, std::vector<int>>> calls = {
        {"L", {0}},           {"LKey", {0}},           {"UI::label", {0}},  {"UI::button", {0}},
        {"UI::alert", {0, 1, 3}}, {"UI::makeTable", {0}}, {"PillView", {0}},
    };
    return calls;
}

bool isIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

struct Key {
    std::string text;
    std::string where;  // file:line
};

int lineOf(const std::string& code, size_t pos) { return 1 + static_cast<int>(std::count(code.begin(), code.begin() + pos, '\n')); }

// The keys of one file.
std::vector<Key> keysIn(const std::string& path, const std::string& shownPath)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const Source src = read(buffer.str());
    const std::string& code = src.code;

    // The literal starting at a position, when there is one.
    std::map<size_t, const Literal*> literalAt;
    for (const Literal& lit : src.literals)
        literalAt[lit.begin] = &lit;

    std::vector<Key> keys;
    for (const auto& [name, keyArguments] : translatingCalls()) {
        for (size_t at = code.find(name); at != std::string::npos; at = code.find(name, at + 1)) {
            // A whole name: not part of a longer identifier, and not a member or another namespace's.
            if (at > 0 && (isIdentifierChar(code[at - 1]) || code[at - 1] == ':' || code[at - 1] == '.'
                           || code[at - 1] == '>'))
                continue;
            size_t open = at + name.size();
            while (open < code.size() && std::isspace(static_cast<unsigned char>(code[open])))
                ++open;
            if (open >= code.size() || code[open] != '(')
                continue;
            // Walk the arguments: top-level commas split them; nested parentheses belong to other calls.
            int argument = 0;
            int parens = 0;
            int braces = 0;
            std::string pending;  // adjacent literals are one text
            size_t pendingAt = 0;
            size_t lastLiteralEnd = 0;
            const auto flush = [&] {
                if (!pending.empty())
                    keys.push_back({pending, shownPath + ":" + std::to_string(lineOf(code, pendingAt))});
                pending.clear();
            };
            for (size_t i = open + 1; i < code.size(); ++i) {
                if (const auto lit = literalAt.find(i); lit != literalAt.end()) {
                    const Literal& l = *lit->second;
                    // A literal joined to other text with "+" is a piece of a made text, not a key.
                    const size_t before = code.find_last_not_of(" \t\n", l.begin - 1);
                    const size_t after = code.find_first_not_of(" \t\n", l.end);
                    const bool joined = (before != std::string::npos && code[before] == '+')
                        || (after != std::string::npos && code[after] == '+');
                    const bool wanted = parens == 0 && !joined
                        && std::find(keyArguments.begin(), keyArguments.end(), argument) != keyArguments.end();
                    if (wanted) {
                        const bool adjacent = !pending.empty()
                            && code.find_first_not_of(" \t\n", lastLiteralEnd) == l.begin;
                        if (!adjacent)
                            flush();
                        if (pending.empty())
                            pendingAt = l.begin;
                        pending += l.value;
                        lastLiteralEnd = l.end;
                    }
                    i = l.end - 1;
                    continue;
                }
                const char c = code[i];
                if (c == '(' || c == '[') {
                    ++parens;
                } else if (c == ')' || c == ']') {
                    if (parens == 0)
                        break;
                    --parens;
                } else if (c == '{') {
                    ++braces;
                } else if (c == '}') {
                    --braces;
                } else if (c == ',' && parens == 0 && braces == 0) {
                    flush();
                    ++argument;
                }
            }
            flush();
        }
    }
    return keys;
}

bool hasLetter(const std::string& text)
{
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || (c & 0x80) != 0; });
}

std::vector<Key> keysOfTheCode()
{
    std::vector<Key> keys;
    const fs::path top(TIDELARK_SOURCE_DIR);
    for (const char* folder : {"src", "tools"}) {
        std::vector<fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator(top / folder))
            if (entry.is_regular_file() && (entry.path().extension() == ".cpp" || entry.path().extension() == ".h"))
                files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            if (file.filename() == "StringsTable.cpp")
                continue;
            for (Key& key : keysIn(file.string(), fs::relative(file, top).string()))
                if (hasLetter(key.text))
                    keys.push_back(std::move(key));
        }
    }
    return keys;
}

TEST(StringKeys, TheScanReadsCallsTheWayTheScreensWriteThem)
{
    const std::string dir = ::testing::TempDir() + "/string-keys-scan.cpp";
    {
        std::ofstream out(dir, std::ios::binary);
        out << "auto a = L(\"Primeiro \"\n      \"texto\");\n"                      // adjacent literals
               "auto b = UI::label(flag ? \"Sim\" : \"Não\", 12);\n"                  // both branches
               "auto c = UI::alert(\"Título\", L(\"%d item(ns)\", n) + \". \", style, {\"Mover\", \"Cancelar\"});\n"
               "auto d = UI::makeTable({{QStringLiteral(\"id\"), \"Coluna\", 30}}, 20);\n"
               "auto e = UI::button(\"Botão\", this, [this] { go(\"/caminho\"); });\n"
               "auto f = other.L(\"membro\"); auto g = NotL(\"outro\"); // L(\"comentário\")\n"
               "const char* h = LKey(\"Guardado\"); char q = '\"'; auto i = L(\"depois\");\n"
               "auto j = std::string(R\"x(L(\"cru\"))x\");\n";
    }
    std::vector<std::string> texts;
    for (const Key& key : keysIn(dir, "scan.cpp"))
        texts.push_back(key.text);
    std::sort(texts.begin(), texts.end());
    std::vector<std::string> expected = {"Primeiro texto", "Sim", "Não", "Título", "%d item(ns)", "Mover",
                                         "Cancelar", "Coluna", "Botão", "Guardado", "depois"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(texts, expected);
}

TEST(StringKeys, EveryKeyTheCodeShowsHasAnEnglishRow)
{
    const std::vector<Key> keys = keysOfTheCode();
    // The scan must see the screens at all, or the check below proves nothing.
    ASSERT_GT(keys.size(), 80u);
    const Strings::Table& table = Strings::table();
    std::set<std::string> reported;
    for (const Key& key : keys) {
        const auto it = table.find(key.text);
        if ((it == table.end() || it->second.empty()) && reported.insert(key.text).second)
            ADD_FAILURE() << "no English row for \"" << key.text << "\" (" << key.where << ")";
    }
}

}  // namespace
