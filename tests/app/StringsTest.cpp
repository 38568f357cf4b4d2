/*
 * Checks the table that maps Portuguese texts to English ones, both as stored text and as decoded
 * pairs. Small readers defined here split the stored text into lines, comments and rows without
 * using the decoder, so their counts can be held against what Strings::decode() and
 * Strings::table() return. The first 470 rows are pinned by length, fingerprint and section sizes,
 * while later rows only have to be well formed. Other tests compare placeholders between key and
 * translation, look up fixed texts, read the table from several threads and feed the decoder
 * broken input, which has to give an empty table.
 */
#include "text/Strings.h"

#include "platform/Json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The printf placeholders of a text, in order. A "%" that starts none of the known ones is kept as
// "%?" followed by the next character, so a stray percent sign shows up as a mismatch.
std::vector<std::string> placeholders(std::string_view text)
{
    // "%%" has to be listed as a placeholder of its own. Otherwise its two signs would be read as
    // two stray ones, and "%.0f%%" could not give "%.0f" followed by "%%".
    static const std::string_view known[] = {"%@", "%d", "%.0f", "%.1f", "%%"};
    std::vector<std::string> found;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%')
            continue;
        bool matched = false;
        for (std::string_view p : known) {
            if (text.substr(i, p.size()) == p) {
                found.emplace_back(p);
                // One less than the placeholder's length, because the loop's own ++i makes the
                // last step.
                i += p.size() - 1;
                matched = true;
                break;
            }
        }
        // A "%" at the very end is fine here: substr() accepts a start equal to the size and gives
        // an empty text, so the entry is just "%?". Only the sign is consumed, so the character
        // after it is still read in the next pass.
        if (!matched)
            found.push_back("%?" + std::string(text.substr(i + 1, 1)));
    }
    return found;
}

// Splits without copying, so the views are valid only as long as the text behind them. Empty lines
// in the middle are kept, but a final line feed adds no extra line: "a\n\nb\n" gives "a", "" and
// "b".
std::vector<std::string_view> lines(std::string_view text)
{
    std::vector<std::string_view> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        out.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

bool isComment(std::string_view line)
{
    const size_t first = line.find_first_not_of(" \t");
    return first != std::string_view::npos && line.substr(first).starts_with("//");
}

bool isBlank(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

TEST(Strings, PlaceholderReaderSeesEveryKindAndStrayPercents)
{
    EXPECT_EQ(placeholders("%@ de %d (%.0f%%) %.1f"),
              (std::vector<std::string>{"%@", "%d", "%.0f", "%%", "%.1f"}));
    EXPECT_EQ(placeholders("50% off"), (std::vector<std::string>{"%? "}));
    EXPECT_EQ(placeholders("%s"), (std::vector<std::string>{"%?s"}));
    EXPECT_TRUE(placeholders("sem marcadores").empty());
}

// Counted from the stored text itself, so it can show up rows that the decoder loses or merges.
size_t rowCount()
{
    size_t rows = 0;
    for (std::string_view line : lines(Strings::storedText()))
        if (!isBlank(line) && !isComment(line))
            ++rows;
    return rows;
}

// The stored text up to and including its 470th row: the table's own rows, which stay as they are;
// rows added later follow them.
std::string_view firstRows()
{
    const std::string_view text = Strings::storedText();
    size_t rows = 0;
    size_t pos = 0;
    // Walks byte positions instead of calling lines(), because the caller needs the exact prefix
    // with its line feeds. Comments and blank lines before the 470th row are part of it; whatever
    // follows that row is not.
    while (pos < text.size() && rows < 470) {
        size_t end = text.find('\n', pos);
        end = end == std::string_view::npos ? text.size() : end + 1;
        const std::string_view line = text.substr(pos, end - pos);
        // The line feed is cut off first because isBlank() skips only spaces and tabs. With it
        // left on, an empty line would count as a row and the prefix would end too early.
        if (!isBlank(line.substr(0, line.size() - (line.ends_with('\n') ? 1 : 0))) && !isComment(line))
            ++rows;
        pos = end;
    }
    return text.substr(0, pos);
}

// The 64-bit FNV-1a hash: each byte is mixed in with XOR before the multiplication, which wraps
// modulo 2^64 as unsigned arithmetic does. Reading the bytes as unsigned char matters for the
// accented letters, whose UTF-8 bytes lie above 0x7f and would be sign-extended if char is signed.
uint64_t fnv1a(std::string_view bytes)
{
    uint64_t h = 0xcbf29ce484222325u;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3u;
    }
    return h;
}

TEST(Strings, BuiltInTableDecodesWhole)
{
    // An empty table would silently leave the English interface in Portuguese.
    EXPECT_GE(rowCount(), 470u);
    // Equal sizes also rule out repeated keys, since two rows with the same key would leave one
    // entry in the table.
    EXPECT_EQ(Strings::table().size(), rowCount());
    EXPECT_EQ(Strings::decode(Strings::storedText()).size(), rowCount());
}

TEST(Strings, TheFirst470RowsStayAsTheyAre)
{
    // Rows are only ever added after them; a changed byte in the first ones changes this fingerprint.
    EXPECT_EQ(firstRows().size(), 35499u);
    // The length above and the hash here are checked separately, so a failure tells whether bytes
    // were added or removed, or changed in place. A new row placed among the first 470 also fails,
    // because it pushes the old 470th row out of the prefix.
    EXPECT_EQ(fnv1a(firstRows()), 0xaa475cfb6deb1378u);
}

TEST(Strings, StoredTextHasItsSectionsInOrder)
{
    // The counts add up to 470, the same rows that the fingerprint covers. A row moved from one
    // section to another changes two of them even though the total stays.
    const std::vector<std::pair<std::string, size_t>> expected = {
        {"Abas, janela e cabeçalho", 27},
        {"Botões comuns", 19},
        {"Aplicativos", 17},
        {"Resíduos órfãos", 5},
        {"Caches", 57},
        {"Memória", 18},
        {"Temperatura e ventoinha", 41},
        {"Acesso ao disco e proteções", 12},
        {"Categorias de resíduos", 25},
        {"Textos com marcadores", 15},
        {"Sensores", 12},
        {"Espaço em disco e ordem por tamanho (1.7.0)", 222},
    };
    const auto all = lines(Strings::storedText());
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front(), "    // Abas, janela e cabeçalho");

    std::vector<std::pair<std::string, size_t>> sections;
    for (std::string_view line : all) {
        if (line.empty())
            continue;
        if (isComment(line)) {
            ASSERT_TRUE(line.starts_with("    // ")) << line;
            // Seven characters are dropped: four spaces, two slashes and the space after them, as
            // the check above requires.
            sections.emplace_back(std::string(line.substr(7)), 0);
            continue;
        }
        // Stops the test before back() is called on an empty list, which would be undefined.
        ASSERT_FALSE(sections.empty()) << "row before the first section: " << line;
        ++sections.back().second;
    }
    // The table's own sections first; sections added after them hold rows.
    ASSERT_GE(sections.size(), expected.size());
    EXPECT_EQ(std::vector(sections.begin(), sections.begin() + static_cast<long>(expected.size())), expected);
    for (size_t i = expected.size(); i < sections.size(); ++i)
        EXPECT_GT(sections[i].second, 0u) << sections[i].first;
}

TEST(Strings, EveryRowIsOneWellFormedPairAndNoKeyRepeats)
{
    std::set<std::string> keys;
    size_t rows = 0;
    for (std::string_view line : lines(Strings::storedText())) {
        if (isBlank(line) || isComment(line))
            continue;
        ++rows;
        SCOPED_TRACE(std::string(line));
        EXPECT_TRUE(line.starts_with("    \"")) << "row not indented by four spaces";
        EXPECT_TRUE(line.ends_with("\",")) << "row does not end with a comma";
        EXPECT_NE(line.find("\": \""), std::string_view::npos);
        // Only the line-break and double-quote escapes are used.
        for (size_t i = line.find('\\'); i != std::string_view::npos; i = line.find('\\', i + 2))
            EXPECT_TRUE(i + 1 < line.size() && (line[i + 1] == 'n' || line[i + 1] == '"'));

        // Turns the row into a JSON object of its own by putting a brace in front and writing the
        // closing one over the final comma: the row "a": "A", becomes {"a": "A"}. Parsing rows one
        // at a time lets the trace name the bad one, whereas the decoder would only return an
        // empty table.
        std::string object = "{" + std::string(line);
        object.back() = '}';
        const auto row = Json::parse(object);
        ASSERT_TRUE(row && row->isObject() && row->objectValue().size() == 1);
        // The keys compared are the parsed ones, so two spellings that unescape to the same text
        // count as a repeat.
        EXPECT_TRUE(keys.insert(row->objectValue().front().first).second)
            << "key appears twice: " << row->objectValue().front().first;
    }
    EXPECT_GE(rows, 470u);
    EXPECT_EQ(keys.size(), rows);
}

TEST(Strings, EveryEnglishTextKeepsItsKeysPlaceholders)
{
    // With an empty table the loop below would check nothing and the test would pass.
    ASSERT_FALSE(Strings::table().empty());
    for (const auto& [key, english] : Strings::table()) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(english.empty());
        // The lists are compared in order, so a translation may not swap its placeholders: a key
        // with "%@" then "%d" needs an English text with "%@" then "%d".
        const auto wanted = placeholders(key);
        for (const auto& p : wanted)
            EXPECT_FALSE(p.starts_with("%?")) << "key holds a stray percent sign";
        EXPECT_EQ(placeholders(english), wanted);
    }
}

TEST(Strings, FixedRowsHaveTheirEnglishText)
{
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"Desinstalar apps", "Uninstall apps"},
        {"Resíduos órfãos", "Orphan leftovers"},
        {"Limpar caches", "Clean caches"},
        {"Memória", "Memory"},
        {"Temperatura", "Temperature"},
        {"Caches de apps", "App caches"},
        {"Espaço em disco", "Disk space"},
        {"Sobre o Tidelark", "About Tidelark"},
        {"Ocultar Tidelark", "Hide Tidelark"},
        {"Ocultar Outros", "Hide Others"},
        {"Sair do Tidelark", "Quit Tidelark"},
        {"Editar", "Edit"},
        {"Desfazer", "Undo"},
        {"Recortar", "Cut"},
        {"Copiar", "Copy"},
        {"Colar", "Paste"},
        {"Selecionar Tudo", "Select All"},
        {"Idioma", "Language"},
        {"Janela", "Window"},
        {"Minimizar", "Minimize"},
        {"Fechar", "Close"},
        {"Abrir Tidelark", "Open Tidelark"},
        {"Sair", "Quit"},
        {"Idioma alterado", "Language changed"},
        {"O Tidelark vai reabrir para aplicar o novo idioma.", "Tidelark will reopen to apply the new language."},
        {"Reabrir agora", "Reopen now"},
        {"Agora não", "Not now"},
        {"Verificar de novo", "Check again"},
        {"Abrir Ajustes…", "Open Settings…"},
        {"Ainda sem acesso", "Still no access"},
        {"root patches ativos", "root patches active"},
        {"%d GB de RAM", "%d GB of RAM"},
        {"Desinstalar", "Uninstall"},
        {"Mover para o Lixo", "Move to Trash"},
        {"Revelar no Finder", "Show in Finder"},
        {"Procurar resíduos órfãos", "Find orphan leftovers"},
        {"Analisar de novo", "Scan again"},
        {"Analisar", "Analyze"},
        {"Parar", "Stop"},
        {"Liberar RAM", "Free up RAM"},
        {"Encerrar app…", "Quit app…"},
        {"Ativar controle…", "Enable control…"},
        {"Atualizar serviço…", "Update service…"},
        {"Esfriar", "Cool down"},
        {"Liberar", "Release"},
        {"Remover %d item(ns) de %@?", "Remove %d item(s) of %@?"},
        {"Remover o OpenCore Legacy Patcher?", "Remove OpenCore Legacy Patcher?"},
        {"Concluído com avisos", "Done with warnings"},
        {"Mover %d item(ns) para o Lixo?", "Move %d item(s) to the Trash?"},
        {"Há apps abertos", "Open apps"},
        {"Autorizar a limpeza dos cookies do %@?", "Allow cleaning the cookies of %@?"},
        {"Limpar %@ de cache?", "Clean %@ of cache?"},
        {"Limpar %@ de cache e cookies?", "Clean %@ of cache and cookies?"},
        {"Limpeza concluída", "Cleaning finished"},
        {"Encerrar %@?", "Quit %@?"},
        {"Encerrar o processo %@?", "Quit the process %@?"},
        {"%@ ainda está aberto", "%@ is still open"},
        {"Liberar RAM?", "Free up RAM?"},
        {"RAM liberada", "RAM freed"},
        {"Não foi possível liberar a RAM", "Couldn't free up RAM"},
        {"Atualizar o serviço da ventoinha?", "Update the fan service?"},
        {"Ativar o controle da ventoinha?", "Enable fan control?"},
        {"Não foi possível ativar", "Could not activate"},
        {"Não foi possível segurar %@", "Could not hold %@"},
        {"Normal", "Normal"},
        {"Morno", "Warm"},
        {"Quente", "Hot"},
        {"Crítico", "Critical"},
        {"Baixa", "Low"},
        {"Média", "Average"},
        {"Alta", "High"},
        {"Coletando dados…", "Collecting data…"},
    };
    const auto& table = Strings::table();
    for (const auto& [key, english] : rows) {
        const auto it = table.find(key);
        // Fatal, because the next line reads through the iterator.
        ASSERT_NE(it, table.end()) << key;
        EXPECT_EQ(it->second, english) << key;
    }
}

TEST(Strings, EscapedKeysMatchTheTextsTheScreensPass)
{
    const auto& table = Strings::table();
    // The keys here hold real quotes and line feeds, as the program's own string literals do,
    // while the stored rows spell them with a backslash. The lookups succeed only if decoding has
    // undone the escapes.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"%d item(ns) relacionados a \"%@\".", "%d item(s) related to \"%@\"."},
        {"Nada encontrado para \"%@\".", "Nothing found for \"%@\"."},
        {"Memória livre antes: %@\nMemória livre agora: %@ (%@ a mais)",
         "Free memory before: %@\nFree memory now: %@ (%@ more)"},
    };
    for (const auto& [key, english] : rows) {
        const auto it = table.find(key);
        ASSERT_NE(it, table.end()) << key;
        EXPECT_EQ(it->second, english);
    }
}

TEST(Strings, TableIsBuiltOnceForConcurrentFirstReaders)
{
    // The first read may come from any thread; everyone must see the same finished table.
    std::vector<const Strings::Table*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &Strings::table(); });
    for (auto& t : threads)
        t.join();
    for (const auto* table : seen) {
        // Comparing addresses, not contents, is what shows that the threads share one table; equal
        // copies would fail here.
        EXPECT_EQ(table, seen.front());
        EXPECT_EQ(table->size(), rowCount());
    }
}

// One input for the decoder with the table it must give. The name is printed on failure, as the
// stored text alone would be hard to recognise.
struct DecodeCase {
    const char* name;
    std::string stored;
    Strings::Table expected;
};

TEST(Strings, DecodingCases)
{
    // Up to "any character" the cases must decode. "Nothing stored" and "comments only" have no
    // rows to give, and from "missing quote" on the input is rejected as a whole: in "missing
    // colon" the good row "a" disappears together with the broken "b".
    const std::vector<DecodeCase> cases = {
        {"last row ends with a comma", "    // S\n    \"a\": \"A\",\n    \"b\": \"B\",\n", {{"a", "A"}, {"b", "B"}}},
        {"last row without a comma", "    \"a\": \"A\",\n    \"b\": \"B\"", {{"a", "A"}, {"b", "B"}}},
        {"trailing commas and spaces", "    \"a\": \"A\", , ", {{"a", "A"}}},
        {"indented comments and blank lines",
         "  \t// primeira\n    \"a\": \"A\",\n   \n\t\n            // mais funda\n//\n    \"b\": \"B\",",
         {{"a", "A"}, {"b", "B"}}},
        {"no line feed at the end", "    // S\n    \"a\": \"A\",", {{"a", "A"}}},
        {"two slashes inside a text are not a comment", "    \"a//b\": \"http://x\",", {{"a//b", "http://x"}}},
        {"escaped double quote", "    \"Diz \\\"oi\\\"\": \"Says \\\"hi\\\"\",", {{"Diz \"oi\"", "Says \"hi\""}}},
        {"escaped line break", "    \"a\\nb\": \"c\\n\\nd\",", {{"a\nb", "c\n\nd"}}},
        {"any character", "    \"Mídia 🎉 ›\": \"Media 🎉 ›\",", {{"Mídia 🎉 ›", "Media 🎉 ›"}}},
        {"nothing stored", "", {}},
        {"comments only", "    // S\n\n    // T\n", {}},
        {"missing quote", "    \"a\": \"A\",\n    \"b: \"B\",\n    \"c\": \"C\",", {}},
        {"missing colon", "    \"a\": \"A\",\n    \"b\" \"B\",", {}},
        {"comment after a row", "    \"a\": \"A\", // nota\n", {}},
        {"unknown escape", "    \"a\": \"A\\q\",", {}},
        {"number value", "    \"a\": \"A\",\n    \"b\": 1,", {}},
        {"null value", "    \"a\": null,", {}},
        {"list value", "    \"a\": [\"A\"],", {}},
        {"object value", "    \"a\": {\"b\": \"B\"},", {}},
        {"invalid UTF-8", "    \"a\": \"\xff\",", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Strings::decode(c.stored), c.expected) << c.name;
}

TEST(Strings, OneMalformedRowEmptiesTheWholeTable)
{
    // A copy, so that the built-in text stays untouched for the other tests.
    std::string stored(Strings::storedText());
    const std::string row = "    \"Desinstalar apps\": \"Uninstall apps\",";
    const size_t at = stored.find(row);
    ASSERT_NE(at, std::string::npos);
    // Only the colon between key and value is gone; the rest of the stored text is as built in.
    stored.replace(at, row.size(), "    \"Desinstalar apps\" \"Uninstall apps\",");
    EXPECT_TRUE(Strings::decode(stored).empty());
}

}  // namespace
