/*
 * Builds JSON trees in memory, writes them as text and parses text back into them. Every value
 * carries a type tag beside storage for each kind, and the factories fill the part that the tag
 * names. The parser descends recursively under a depth limit and assembles containers through set
 * and push, while writing and destruction use explicit stacks, because trees built by hand have no
 * such limit. Strings go out through one quoting function, for keys and values alike.
 */
#include "platform/Json.h"

#include "platform/Unicode.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

JsonValue JsonValue::boolean(bool v) { JsonValue j; j.m_type = Type::Boolean; j.m_bool = v; return j; }
JsonValue JsonValue::number(double v) { JsonValue j; j.m_type = Type::Number; j.m_number = v; return j; }
// Both forms are stored: the integer for exact output, the double so that numberValue works for
// any number. Above 2^53 they can differ: 9007199254740993 is dumped digit for digit, but
// numberValue gives 9007199254740992.
JsonValue JsonValue::integer(int64_t v)
{
    JsonValue j;
    j.m_type = Type::Number;
    j.m_number = static_cast<double>(v);
    j.m_isInteger = true;
    j.m_integer = v;
    return j;
}
JsonValue JsonValue::string(std::string v) { JsonValue j; j.m_type = Type::String; j.m_string = std::move(v); return j; }
JsonValue JsonValue::array(Array v) { JsonValue j; j.m_type = Type::Array; j.m_array = std::move(v); return j; }
JsonValue JsonValue::object(Object v) { JsonValue j; j.m_type = Type::Object; j.m_object = std::move(v); return j; }

// A value that is not an object has no fields, so the lookup gives null without a type check. The
// pointer refers into this value's own storage, and adding a field with set may move that storage
// and leave the pointer dangling.
const JsonValue* JsonValue::get(std::string_view key) const
{
    for (const auto& [k, v] : m_object)
        if (k == key)
            return &v;
    return nullptr;
}

// Calling this on anything but an object discards the old content and starts an empty object. An
// existing key keeps its place and gets the new value, so keys stay unique when fields are added
// here; the factory that takes a whole Object does not check for duplicates.
JsonValue& JsonValue::set(std::string key, JsonValue value)
{
    if (m_type != Type::Object)
        *this = object();
    for (auto& [k, v] : m_object)
        if (k == key) {
            v = std::move(value);
            return *this;
        }
    m_object.emplace_back(std::move(key), std::move(value));
    return *this;
}

// As with set, a value of another type is replaced by an empty container first, so a
// default-constructed null can be filled directly.
JsonValue& JsonValue::push(JsonValue value)
{
    if (m_type != Type::Array)
        *this = array();
    m_array.push_back(std::move(value));
    return *this;
}

std::string JsonValue::dump(bool pretty) const
{
    std::string out;
    write(out, pretty, 0);
    return out;
}

namespace {

void writeNumber(std::string& out, bool isInteger, int64_t integer, double number)
{
    if (isInteger) {
        out += std::to_string(integer);
        return;
    }
    // JSON has no notation for infinity or NaN. The case can arise from parsed input: 1e999 is
    // read as infinity and written back as null.
    if (!std::isfinite(number)) {
        out += "null";
        return;
    }
    // The shortest text that reads back the same, written without the process locale (a comma locale
    // must never turn 1.5 into "1,5"), and integral values without an exponent where they fit.
    char buf[64];
    const auto written = std::to_chars(buf, buf + sizeof buf, number);
    out.append(buf, written.ptr);
}

}  // namespace

JsonValue::~JsonValue()
{
    // Take nested values apart with a loop: a value nested thousands deep would otherwise recurse once
    // per level.
    if (m_array.empty() && m_object.empty())
        return;
    std::vector<JsonValue> pending;
    // Moves children that have children of their own to the pending list, then clears the
    // containers. What clear destroys is either a leaf or an already emptied shell, so the
    // destructors it runs return at the early check above and do not nest.
    auto takeChildren = [&pending](JsonValue& v) {
        for (JsonValue& item : v.m_array)
            if (!item.m_array.empty() || !item.m_object.empty())
                pending.push_back(std::move(item));
        for (auto& field : v.m_object)
            if (!field.second.m_array.empty() || !field.second.m_object.empty())
                pending.push_back(std::move(field.second));
        v.m_array.clear();
        v.m_object.clear();
    };
    takeChildren(*this);
    while (!pending.empty()) {
        // The value is moved out before pop_back, so the popped element is an empty shell. Taking
        // its children may grow the list, which would invalidate a reference to an element still
        // inside it.
        JsonValue v = std::move(pending.back());
        pending.pop_back();
        takeChildren(v);
    }
}

// Each round has two halves: write the current value if there is one, then let the innermost open
// container choose what comes next. Scalars are finished in the first half; containers only write
// their opening mark there and push a frame. Pretty output of [1] is "[", a line break, two
// spaces, "1", a line break and "]".
void JsonValue::write(std::string& out, bool pretty, int depth) const
{
    auto newline = [&](int d) {
        if (!pretty)
            return;
        out += '\n';
        out.append(static_cast<size_t>(d) * 2, ' ');
    };
    // One frame per open array or object, so any depth is written without recursion.
    struct Frame {
        const JsonValue* value;
        size_t next;
        int depth;
    };
    std::vector<Frame> stack;
    const JsonValue* current = this;
    int currentDepth = depth;
    while (true) {
        if (current) {
            switch (current->m_type) {
            case Type::Null: out += "null"; break;
            case Type::Boolean: out += current->m_bool ? "true" : "false"; break;
            case Type::Number: writeNumber(out, current->m_isInteger, current->m_integer, current->m_number); break;
            case Type::String: out += Json::quote(current->m_string); break;
            case Type::Array: out += '['; stack.push_back({current, 0, currentDepth}); break;
            case Type::Object: out += '{'; stack.push_back({current, 0, currentDepth}); break;
            }
            current = nullptr;
        }
        if (stack.empty())
            return;
        Frame& top = stack.back();
        const bool isArray = top.value->m_type == Type::Array;
        const size_t size = isArray ? top.value->m_array.size() : top.value->m_object.size();
        if (top.next == size) {
            // An empty container gets no line break, so it stays "[]" or "{}" in pretty output
            // too.
            if (size > 0)
                newline(top.depth);
            out += isArray ? ']' : '}';
            stack.pop_back();
            continue;
        }
        if (top.next > 0)
            out += ',';
        newline(top.depth + 1);
        if (isArray) {
            current = &top.value->m_array[top.next];
        } else {
            const auto& field = top.value->m_object[top.next];
            out += Json::quote(field.first);
            out += pretty ? ": " : ":";
            current = &field.second;
        }
        // The frame must be advanced and its depth read before the next round, because a child
        // container pushed there may reallocate the stack and invalidate the reference to this
        // frame.
        ++top.next;
        currentDepth = top.depth + 1;
    }
}

namespace {

class Parser {
public:
    explicit Parser(std::string_view text) : m_text(text) {}

    // Trailing whitespace is allowed, but any other leftover is refused. This also catches run-on
    // words: "truex" yields true first and then fails here because of the "x".
    std::optional<JsonValue> parseDocument()
    {
        auto v = parseValue(0);
        skipSpace();
        if (!v || m_pos != m_text.size())
            return std::nullopt;
        return v;
    }

private:
    // Bounds the recursion of parseValue through parseArray and parseObject, and so the call stack
    // that input can use. The outermost value has depth 0, so 257 nested arrays are accepted if
    // the innermost is empty, while an element inside it would have depth 257 and is refused.
    static constexpr int kMaxDepth = 256;

    void skipSpace()
    {
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                break;
            ++m_pos;
        }
    }

    // Advances only on a full match. Near the end substr returns a shorter piece, so "tru" simply
    // compares unequal; it requires that the position is not past the end, which would throw.
    bool consume(std::string_view word)
    {
        if (m_text.substr(m_pos, word.size()) != word)
            return false;
        m_pos += word.size();
        return true;
    }

    std::optional<JsonValue> parseValue(int depth)
    {
        if (depth > kMaxDepth)
            return std::nullopt;
        skipSpace();
        if (m_pos >= m_text.size())
            return std::nullopt;
        const char c = m_text[m_pos];
        if (c == '{')
            return parseObject(depth);
        if (c == '[')
            return parseArray(depth);
        if (c == '"') {
            auto s = parseString();
            if (!s)
                return std::nullopt;
            return JsonValue::string(std::move(*s));
        }
        if (consume("true"))
            return JsonValue::boolean(true);
        if (consume("false"))
            return JsonValue::boolean(false);
        if (consume("null"))
            return JsonValue::null();
        // Anything unrecognised ends up here and fails for want of a digit. That is how the
        // trailing comma in "[1,]" is refused: after the comma, parseValue meets "]".
        return parseNumber();
    }

    enum class Next { item, closed, malformed };

    // After a member or element: a comma (another follows) or the container's closing mark, taken.
    Next afterItem(char closer)
    {
        skipSpace();
        if (m_pos >= m_text.size())
            return Next::malformed;
        const char c = m_text[m_pos];
        if (c != ',' && c != closer)
            return Next::malformed;
        ++m_pos;
        return c == ',' ? Next::item : Next::closed;
    }

    std::optional<JsonValue> parseObject(int depth)
    {
        ++m_pos;
        JsonValue obj = JsonValue::object();
        skipSpace();
        if (m_pos < m_text.size() && m_text[m_pos] == '}') {
            ++m_pos;
            return obj;
        }
        while (true) {
            // After a comma the loop returns here and insists on another key, so {"a":1,} is
            // refused. The empty object was already handled above.
            skipSpace();
            if (m_pos >= m_text.size() || m_text[m_pos] != '"')
                return std::nullopt;
            auto key = parseString();
            if (!key)
                return std::nullopt;
            skipSpace();
            if (m_pos >= m_text.size() || m_text[m_pos] != ':')
                return std::nullopt;
            ++m_pos;
            auto value = parseValue(depth + 1);
            if (!value)
                return std::nullopt;
            // With a repeated key the last value wins at the first one's position: {"a":1,"a":2}
            // gives a single field holding 2.
            obj.set(std::move(*key), std::move(*value));
            switch (afterItem('}')) {
            case Next::item: continue;
            case Next::closed: return obj;
            case Next::malformed: return std::nullopt;
            }
        }
    }

    std::optional<JsonValue> parseArray(int depth)
    {
        ++m_pos;
        JsonValue arr = JsonValue::array();
        skipSpace();
        if (m_pos < m_text.size() && m_text[m_pos] == ']') {
            ++m_pos;
            return arr;
        }
        while (true) {
            auto value = parseValue(depth + 1);
            if (!value)
                return std::nullopt;
            arr.push(std::move(*value));
            switch (afterItem(']')) {
            case Next::item: continue;
            case Next::closed: return arr;
            case Next::malformed: return std::nullopt;
            }
        }
    }

    std::optional<uint32_t> parseHex4()
    {
        if (m_pos + 4 > m_text.size())
            return std::nullopt;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = m_text[m_pos++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<uint32_t>(c - 'A' + 10);
            else return std::nullopt;
        }
        return v;
    }

    // Called with the position on the opening quote, for keys as well as values. Raw bytes are
    // copied unchecked and the finished string is validated as UTF-8 once, at the closing quote.
    // Unescaped control characters, unknown escapes and a missing closing quote all fail.
    std::optional<std::string> parseString()
    {
        ++m_pos;
        std::string out;
        const size_t start = m_pos;
        while (m_pos < m_text.size()) {
            const unsigned char c = static_cast<unsigned char>(m_text[m_pos]);
            if (c == '"') {
                ++m_pos;
                if (!Unicode::isValidUtf8(out))
                    return std::nullopt;
                return out;
            }
            if (c < 0x20)
                return std::nullopt;
            if (c != '\\') {
                out += static_cast<char>(c);
                ++m_pos;
                continue;
            }
            if (++m_pos >= m_text.size())
                return std::nullopt;
            const char e = m_text[m_pos++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                auto u = parseHex4();
                if (!u)
                    return std::nullopt;
                uint32_t cp = *u;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (!consume("\\u"))
                        return std::nullopt;
                    auto low = parseHex4();
                    if (!low || *low < 0xDC00 || *low > 0xDFFF)
                        return std::nullopt;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    return std::nullopt;
                }
                out += Unicode::utf8(std::u32string(1, static_cast<char32_t>(cp)));
                break;
            }
            default: return std::nullopt;
            }
        }
        (void)start;
        return std::nullopt;
    }

    // Checks the JSON grammar by hand before converting, since strtod alone would also take forms
    // such as "0x10", "inf" or ".5". A zero may not be followed by further integer digits: "0" and
    // "0.5" pass, "01" does not.
    std::optional<JsonValue> parseNumber()
    {
        const size_t start = m_pos;
        if (m_pos < m_text.size() && m_text[m_pos] == '-')
            ++m_pos;
        auto digits = [&] {
            const size_t s = m_pos;
            while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9')
                ++m_pos;
            return m_pos - s;
        };
        const size_t intStart = m_pos;
        const size_t intDigits = digits();
        if (intDigits == 0 || (intDigits > 1 && m_text[intStart] == '0'))
            return std::nullopt;
        bool isInt = true;
        if (m_pos < m_text.size() && m_text[m_pos] == '.') {
            ++m_pos;
            isInt = false;
            if (digits() == 0)
                return std::nullopt;
        }
        if (m_pos < m_text.size() && (m_text[m_pos] == 'e' || m_text[m_pos] == 'E')) {
            ++m_pos;
            isInt = false;
            if (m_pos < m_text.size() && (m_text[m_pos] == '+' || m_text[m_pos] == '-'))
                ++m_pos;
            if (digits() == 0)
                return std::nullopt;
        }
        // The conversion functions need a terminated string, which a view into the text does not
        // provide.
        const std::string num(m_text.substr(start, m_pos - start));
        // At most 18 characters, sign included, so the value cannot overflow int64_t. Longer
        // integers become doubles, even those that would fit: 1234567890123456789 has 19 digits
        // and loses its exact form.
        if (isInt && num.size() < 19)
            return JsonValue::integer(std::strtoll(num.c_str(), nullptr, 10));
        // Read in the C locale, whatever the process's is; out-of-range values become infinities or
        // zero as strtod gives them.
        static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
        return JsonValue::number(strtod_l(num.c_str(), nullptr, cLocale));
    }

    // A view, so the text must outlive the parser; parse meets this by using a temporary within
    // one call. The position below never passes the end of the text, which consume depends on.
    std::string_view m_text;
    size_t m_pos = 0;
};

}  // namespace

namespace Json {

std::optional<JsonValue> parse(std::string_view text) { return Parser(text).parseDocument(); }

std::string quote(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t i = 0;
    while (i < text.size()) {
        // Plain printable ASCII is copied a run at a time.
        size_t run = i;
        while (run < text.size() && s[run] >= 0x20 && s[run] < 0x80 && s[run] != '"' && s[run] != '\\')
            ++run;
        if (run > i) {
            out.append(text.data() + i, run - i);
            i = run;
            continue;
        }
        const unsigned char c = s[i];
        char buf[8];
        if (c < 0x80) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
            }
            ++i;
            continue;
        }
        // Copy one valid UTF-8 sequence whole; a byte that starts no valid sequence is escaped.
        size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (len > 1 && i + len <= text.size() && Unicode::isValidUtf8(text.substr(i, len))) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            // The surrogate-escape convention: byte XX becomes U+DCXX, which readers such as Python's
            // (errors="surrogateescape") turn back into the same byte.
            std::snprintf(buf, sizeof buf, "\\udc%02x", c);
            out += buf;
            ++i;
        }
    }
    out += '"';
    return out;
}

}  // namespace Json
