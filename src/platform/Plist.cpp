#include "platform/Plist.h"

#include "platform/FileIO.h"

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <plist/plist.h>

PlistValue PlistValue::makeBool(bool v) { PlistValue p; p.m_type = Type::Boolean; p.m_bool = v; return p; }
PlistValue PlistValue::makeInteger(int64_t v) { PlistValue p; p.m_type = Type::Integer; p.m_int = v; return p; }
PlistValue PlistValue::makeReal(double v) { PlistValue p; p.m_type = Type::Real; p.m_real = v; return p; }
PlistValue PlistValue::makeString(std::string v) { PlistValue p; p.m_type = Type::String; p.m_text = std::move(v); return p; }
PlistValue PlistValue::makeData(std::string b) { PlistValue p; p.m_type = Type::Data; p.m_text = std::move(b); return p; }
PlistValue PlistValue::makeDate(double s) { PlistValue p; p.m_type = Type::Date; p.m_real = s; return p; }
PlistValue PlistValue::makeArray(Array items) { PlistValue p; p.m_type = Type::Array; p.m_array = std::move(items); return p; }
PlistValue PlistValue::makeDictionary(Dictionary items)
{
    PlistValue p;
    p.m_type = Type::Dictionary;
    p.m_dict = std::move(items);
    return p;
}

std::optional<bool> PlistValue::asBool() const
{
    if (m_type == Type::Boolean)
        return m_bool;
    return std::nullopt;
}

std::optional<int64_t> PlistValue::asInteger() const
{
    if (m_type == Type::Integer)
        return m_int;
    return std::nullopt;
}

std::optional<double> PlistValue::asReal() const
{
    if (m_type == Type::Real)
        return m_real;
    if (m_type == Type::Integer)
        return static_cast<double>(m_int);
    return std::nullopt;
}

std::optional<std::string> PlistValue::asString() const
{
    if (m_type == Type::String)
        return m_text;
    return std::nullopt;
}

std::optional<std::string> PlistValue::asData() const
{
    if (m_type == Type::Data)
        return m_text;
    return std::nullopt;
}

const PlistValue* PlistValue::get(std::string_view key) const
{
    if (m_type != Type::Dictionary)
        return nullptr;
    for (const auto& [k, v] : m_dict)
        if (k == key)
            return &v;
    return nullptr;
}

std::optional<std::string> PlistValue::string(std::string_view key) const
{
    const PlistValue* v = get(key);
    return v ? v->asString() : std::nullopt;
}

std::optional<bool> PlistValue::boolean(std::string_view key) const
{
    const PlistValue* v = get(key);
    return v ? v->asBool() : std::nullopt;
}

std::optional<int64_t> PlistValue::integer(std::string_view key) const
{
    const PlistValue* v = get(key);
    return v ? v->asInteger() : std::nullopt;
}

void PlistValue::set(std::string key, PlistValue value)
{
    if (m_type != Type::Dictionary) {
        *this = makeDictionary();
    }
    for (auto& [k, v] : m_dict)
        if (k == key) {
            v = std::move(value);
            return;
        }
    m_dict.emplace_back(std::move(key), std::move(value));
}

void PlistValue::remove(std::string_view key)
{
    for (auto it = m_dict.begin(); it != m_dict.end(); ++it)
        if (it->first == key) {
            m_dict.erase(it);
            return;
        }
}

void PlistValue::append(PlistValue value)
{
    if (m_type != Type::Array)
        *this = makeArray();
    m_array.push_back(std::move(value));
}

bool PlistValue::operator==(const PlistValue& o) const
{
    if (m_type != o.m_type)
        return false;
    switch (m_type) {
    case Type::None: return true;
    case Type::Boolean: return m_bool == o.m_bool;
    case Type::Integer: return m_int == o.m_int;
    case Type::Real:
    case Type::Date: return m_real == o.m_real;
    case Type::String:
    case Type::Data: return m_text == o.m_text;
    case Type::Array: return m_array == o.m_array;
    case Type::Dictionary: return m_dict == o.m_dict;
    }
    return false;
}

namespace {

struct PlistFree {
    void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// Nesting limit: hostile files may nest deeply; our own files never exceed a few levels.
constexpr int kMaxDepth = 64;

std::optional<PlistValue> convert(plist_t node, int depth)
{
    if (!node || depth > kMaxDepth)
        return std::nullopt;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return PlistValue::makeBool(b != 0);
    }
    case PLIST_UINT: {
        uint64_t u = 0;
        plist_get_uint_val(node, &u);
        return PlistValue::makeInteger(static_cast<int64_t>(u));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return PlistValue::makeReal(d);
    }
    case PLIST_STRING: {
        char* s = nullptr;
        plist_get_string_val(node, &s);
        PlistValue v = PlistValue::makeString(s ? s : "");
        std::free(s);
        return v;
    }
    case PLIST_DATA: {
        char* d = nullptr;
        uint64_t n = 0;
        plist_get_data_val(node, &d, &n);
        PlistValue v = PlistValue::makeData(d ? std::string(d, n) : std::string());
        std::free(d);
        return v;
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        return PlistValue::makeDate(sec + usec / 1e6);
    }
    case PLIST_ARRAY: {
        PlistValue::Array items;
        const uint32_t n = plist_array_get_size(node);
        for (uint32_t i = 0; i < n; ++i) {
            auto item = convert(plist_array_get_item(node, i), depth + 1);
            if (!item)
                return std::nullopt;
            items.push_back(std::move(*item));
        }
        return PlistValue::makeArray(std::move(items));
    }
    case PLIST_DICT: {
        PlistValue::Dictionary items;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        if (!it)
            return PlistValue::makeDictionary();
        while (true) {
            char* key = nullptr;
            plist_t val = nullptr;
            plist_dict_next_item(node, it, &key, &val);
            if (!val) {
                std::free(key);
                break;
            }
            auto item = convert(val, depth + 1);
            std::string k = key ? key : "";
            std::free(key);
            if (!item) {
                std::free(it);
                return std::nullopt;
            }
            items.emplace_back(std::move(k), std::move(*item));
        }
        std::free(it);
        return PlistValue::makeDictionary(std::move(items));
    }
    default:
        return std::nullopt;
    }
}

plist_t build(const PlistValue& v)
{
    switch (v.type()) {
    case PlistValue::Type::None: return nullptr;
    case PlistValue::Type::Boolean: return plist_new_bool(*v.asBool() ? 1 : 0);
    case PlistValue::Type::Integer: return plist_new_uint(static_cast<uint64_t>(*v.asInteger()));
    case PlistValue::Type::Real: return plist_new_real(*v.asReal());
    case PlistValue::Type::String: return plist_new_string(v.asString()->c_str());
    case PlistValue::Type::Data: {
        const std::string d = *v.asData();
        return plist_new_data(d.data(), d.size());
    }
    case PlistValue::Type::Date: {
        double s = *v.asReal();
        if (!std::isfinite(s))
            s = 0;
        const double whole = std::floor(s);
        return plist_new_date(static_cast<int32_t>(whole), static_cast<int32_t>((s - whole) * 1e6));
    }
    case PlistValue::Type::Array: {
        plist_t a = plist_new_array();
        for (const PlistValue& item : *v.asArray())
            if (plist_t child = build(item))
                plist_array_append_item(a, child);
        return a;
    }
    case PlistValue::Type::Dictionary: {
        plist_t d = plist_new_dict();
        for (const auto& [k, item] : *v.asDictionary())
            if (plist_t child = build(item))
                plist_dict_set_item(d, k.c_str(), child);
        return d;
    }
    }
    return nullptr;
}

// `size` bytes of a binary list at `at`, read as a big-endian number.
uint64_t bigEndian(std::string_view b, uint64_t at, unsigned size)
{
    uint64_t v = 0;
    for (unsigned i = 0; i < size; ++i)
        v = (v << 8) | static_cast<uint8_t>(b[at + i]);
    return v;
}

// A binary list's object header: its type, its length (from the marker, or the integer after it when the
// marker says 15) and where its body starts.
struct BinaryObject {
    unsigned type = 0;
    uint64_t length = 0;
    uint64_t body = 0;
};

// Reads the header of the object at `at` (before `end`); false when its length runs past `end` or is
// not an integer of at most 8 bytes.
bool binaryObject(std::string_view b, uint64_t at, uint64_t end, BinaryObject& o)
{
    const uint8_t marker = static_cast<uint8_t>(b[at]);
    o.type = marker >> 4;
    o.length = marker & 0x0f;
    o.body = at + 1;
    if (o.length == 0x0f && o.type >= 0x4 && o.type != 0x8) {
        if (o.body >= end || (static_cast<uint8_t>(b[o.body]) >> 4) != 0x1)
            return false;
        const unsigned size = 1u << (static_cast<uint8_t>(b[o.body]) & 0x0f);
        if (size > 8 || size > end - o.body - 1)
            return false;
        o.length = bigEndian(b, o.body + 1, size);
        o.body += 1 + size;
    }
    return true;
}

// libplist aborts the whole program (an assertion in its string and key getters) on a binary text
// object that holds a NUL character. Such a file is refused before it is parsed: every string object
// reached through the offset table is checked; anything malformed is left to the parser's own checks.
bool binaryHasNulInText(std::string_view b)
{
    auto be = [&b](uint64_t at, unsigned size) { return bigEndian(b, at, size); };
    if (b.size() < 8 + 32)
        return false;
    const uint64_t trailer = b.size() - 32;
    const uint64_t end = b.size();  // the parser lets objects run up to the end of the bytes
    const unsigned offsetSize = static_cast<uint8_t>(b[trailer + 6]);
    const uint64_t count = be(trailer + 8, 8);
    const uint64_t table = be(trailer + 24, 8);
    if (offsetSize < 1 || offsetSize > 8 || count > b.size() || table > trailer || count * offsetSize > trailer - table)
        return false;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t at = be(table + i * offsetSize, offsetSize);
        BinaryObject o;
        if (at >= end || !binaryObject(b, at, end, o) || (o.type != 0x5 && o.type != 0x6 && o.type != 0x7))
            continue;
        const uint64_t unit = o.type == 0x6 ? 2 : 1;
        if (o.length > (end - o.body) / unit)
            continue;
        for (uint64_t k = 0; k < o.length; ++k)
            if (be(o.body + k * unit, static_cast<unsigned>(unit)) == 0)
                return true;
    }
    return false;
}

// libplist builds, copies and frees its trees by recursion, and in a binary list it makes a fresh copy
// of an object for every reference to it. So a list nested a few hundred thousand levels deep overflows
// the stack, and a list of a few hundred bytes whose objects refer to each other in layers grows into
// billions of objects. Every list is measured before libplist sees it: its nesting, the objects and
// payload bytes it holds once shared references are expanded, and (binary) reference cycles. Whatever
// cannot be measured is refused too: a list that fails is unreadable.
constexpr uint64_t kMaxObjects = 1u << 18;                 // far above any Info.plist or settings file
constexpr uint64_t kMaxExpandedBytes = 64u * 1024 * 1024;  // text and data once references are expanded

// XML text read exactly as libplist 2.2's parser reads it, building nothing: the same loop over tags, the
// same searches for a tag's end (which step over double-quoted text only: a single quote is an ordinary
// character to it) and for the ends of comments, CDATA, processing instructions and declarations, and the
// same reading of a value's text up to its closing tag. Any other reading can disagree with the parser
// about where tags are, and a nest hidden from the scan is built by the parser and overflows the stack
// when freed. Counted as the parser builds: every value is an object, and a value may lie as deep as the
// converter takes values. Where the parser would fail, the list is refused here (it would be unreadable
// anyway); after the parser is done with the top value, only closing plist tags and markup that holds no
// elements may follow.
class XmlAsParsed {
public:
    explicit XmlAsParsed(std::string_view text) : t(text) {}

    bool withinLimits()
    {
        std::vector<Level> path;  // the parser's node path: plist wrappers and open containers
        size_t containers = 0;    // the open containers, so the depth of the next value
        bool haveTop = false;
        bool done = false;        // the parser has stopped; the rest is only checked
        bool hasContent = false;
        bool haveKey = false;
        uint64_t objects = 0;
        while (pos < t.size()) {
            skipWs();
            if (pos >= t.size())
                break;
            if (t[pos] != '<')
                return false;
            ++pos;
            if (pos >= t.size())
                return false;
            if (t[pos] == '?') {
                findStr("?>", true);
                if (!closesAt("?>"))
                    return false;
                pos += 2;
                continue;
            }
            if (t[pos] == '!') {
                if (!skipDeclaration())
                    return false;
                continue;
            }
            const size_t p = pos;
            findNext(" \r\n\t<>", false);
            if (pos >= t.size())
                return false;
            const size_t nameLength = pos - p;
            std::string_view tag = t.substr(p, nameLength);
            if (t[pos] != '>')
                findNext("<>", true);
            if (pos >= t.size() || t[pos] != '>')
                return false;
            bool empty = false;
            if (t[pos - 1] == '/') {
                if (pos - p - 1 < nameLength)
                    tag = tag.substr(0, pos - p - 1);
                empty = true;
            }
            ++pos;
            if (!tag.starts_with('/') && ++objects > kMaxObjects)
                return false;
            if (tag == "plist") {
                hasContent = false;
                if (path.empty() && haveTop)
                    return false;  // the parser stops at a second top plist: refused, not guessed at
                if (empty)
                    return false;
                path.push_back(Level::plist);
                continue;
            }
            if (tag == "/plist") {
                if (!hasContent || path.empty() || path.back() != Level::plist)
                    return false;
                path.pop_back();
                continue;
            }
            if (done)
                return false;
            hasContent = true;
            const bool closing = tag.starts_with('/');
            Level kind = Level::leaf;
            if (tag == "dict") {
                kind = Level::dict;
            } else if (tag == "array") {
                kind = Level::array;
            } else if (tag == "string" || tag == "key") {
                if (!empty && !textThenClosingTag(t.substr(p, nameLength), false))
                    return false;
                if (!empty && tag == "key" && !haveKey && innermost(path) == Level::dict) {
                    haveKey = true;
                    continue;
                }
            } else if (tag == "integer" || tag == "real" || tag == "true" || tag == "false" || tag == "data"
                       || tag == "date") {
                if (!empty && !textThenClosingTag(t.substr(p, nameLength), true))
                    return false;
            } else if (!closing) {
                return false;
            }
            if (closing) {
                if (path.empty() || levelName(path.back()) != tag.substr(1))
                    return false;
                path.pop_back();
                if (--containers == 0)
                    done = true;
            } else {
                if (containers > static_cast<size_t>(kMaxDepth))
                    return false;
                if (!haveTop) {
                    haveTop = true;
                    if (kind == Level::leaf)
                        done = true;
                } else if (innermost(path) == Level::dict && !haveKey) {
                    return false;
                }
                if (!empty && kind != Level::leaf) {
                    path.push_back(kind);
                    ++containers;
                }
                if (haveTop && containers == 0)
                    done = true;
            }
            haveKey = false;
        }
        return path.empty() && haveTop;
    }

private:
    enum class Level { plist, dict, array, leaf };

    static std::string_view levelName(Level l)
    {
        return l == Level::plist ? "plist" : l == Level::dict ? "dict" : l == Level::array ? "array" : "";
    }
    static Level innermost(const std::vector<Level>& path)
    {
        for (auto it = path.rbegin(); it != path.rend(); ++it)
            if (*it != Level::plist)
                return *it;
        return Level::leaf;
    }

    bool at(size_t i, std::string_view s) const { return i <= t.size() && t.substr(i, s.size()) == s; }
    // The parser's test after a search: not past "end - length" and the text is there.
    bool closesAt(std::string_view s) const
    {
        return static_cast<int64_t>(pos) <= static_cast<int64_t>(t.size()) - static_cast<int64_t>(s.size()) && at(pos, s);
    }

    void skipWs()
    {
        while (pos < t.size() && (t[pos] == ' ' || t[pos] == '\t' || t[pos] == '\r' || t[pos] == '\n'))
            ++pos;
    }
    void findChar(char c)
    {
        while (pos < t.size() && t[pos] != c)
            ++pos;
    }
    // At a double quote: on to the one that closes it; false when none does.
    bool skipQuoted()
    {
        ++pos;
        findChar('"');
        return pos < t.size();
    }
    void findStr(std::string_view s, bool skipQuotes)
    {
        while (static_cast<int64_t>(pos) < static_cast<int64_t>(t.size()) - static_cast<int64_t>(s.size())) {
            if (at(pos, s))
                break;
            if (skipQuotes && t[pos] == '"' && !skipQuoted())
                return;
            ++pos;
        }
    }
    void findNext(std::string_view chars, bool skipQuotes)
    {
        while (pos < t.size()) {
            if (skipQuotes && t[pos] == '"' && !skipQuoted())
                return;
            if (chars.find(t[pos]) != std::string_view::npos)
                return;
            ++pos;
        }
    }

    // "<!" at the top: a comment or a document type declaration (with or without an internal subset);
    // anything else fails the parser.
    bool skipDeclaration()
    {
        if (t.size() - pos > 3 && at(pos, "!--")) {
            pos += 3;
            findStr("-->", false);
            if (!closesAt("-->"))
                return false;
            pos += 3;
            return true;
        }
        if (t.size() - pos > 8 && at(pos, "!DOCTYPE")) {
            pos += 8;
            bool subset = false;
            while (pos < t.size()) {
                findNext(" \t\r\n[>", true);
                if (pos >= t.size())
                    return false;
                if (t[pos] == '[') {
                    subset = true;
                    break;
                }
                if (t[pos] == '>') {
                    ++pos;
                    break;
                }
                skipWs();
            }
            if (subset) {
                findStr("]>", true);
                if (!closesAt("]>"))
                    return false;
                pos += 2;
            }
            return true;
        }
        return false;
    }

    // A value's text, which may hold comments and CDATA sections but no element, then its closing tag.
    bool textThenClosingTag(std::string_view tag, bool skipWsFirst)
    {
        if (skipWsFirst)
            skipWs();
        while (true) {
            findChar('<');
            if (pos >= t.size())
                return false;
            ++pos;
            if (pos >= t.size())
                return false;
            if (t[pos] == '/')
                break;
            if (t[pos] != '!')
                return false;
            ++pos;
            if (pos + 1 >= t.size())
                return false;
            if (t[pos] == '-' && t[pos + 1] == '-') {
                pos += 2;
                findStr("-->", false);
                if (!closesAt("-->"))
                    return false;
                pos += 3;
            } else if (t[pos] == '[') {
                ++pos;
                if (pos + 8 >= t.size() || !at(pos, "CDATA["))
                    return false;
                pos += 6;
                findStr("]]>", false);
                if (!closesAt("]]>"))
                    return false;
                pos += 3;
            } else {
                return false;
            }
        }
        ++pos;
        if (pos + tag.size() >= t.size() || !at(pos, tag))
            return false;
        pos += tag.size();
        skipWs();
        if (pos >= t.size() || t[pos] != '>')
            return false;
        ++pos;
        return true;
    }

    std::string_view t;
    size_t pos = 0;
};

// A binary list: trailer, offset table and every reference reached from the top object, walked without
// recursion. Nesting is the height of the top object (its deepest chain of references), as the converter
// counts it; objects and bytes are counted as libplist would build them, one copy per reference.
bool binaryWithinLimits(std::string_view b)
{
    auto be = [&b](uint64_t at, unsigned size) { return bigEndian(b, at, size); };
    if (b.size() < 8 + 32)
        return false;
    const uint64_t trailer = b.size() - 32;
    const unsigned offsetSize = static_cast<uint8_t>(b[trailer + 6]);
    const unsigned refSize = static_cast<uint8_t>(b[trailer + 7]);
    const uint64_t count = be(trailer + 8, 8);
    const uint64_t top = be(trailer + 16, 8);
    const uint64_t table = be(trailer + 24, 8);
    // A table of more objects than the limit would be over it once they are reached (and only padding
    // otherwise): refused before anything is sized by it.
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || count == 0 || count > kMaxObjects
        || top >= count || table < 8 || table > trailer || count > (trailer - table) / offsetSize)
        return false;

    // The object's marker, length and where its body starts; false when it lies outside the objects.
    auto object = [&](uint64_t index, BinaryObject& o) {
        const uint64_t at = be(table + index * offsetSize, offsetSize);
        return at >= 8 && at < table && binaryObject(b, at, table, o);
    };
    auto isContainer = [](unsigned type) { return type == 0xA || type == 0xC || type == 0xD; };

    // Per object: 0 not reached, 1 on the walk's path (reached again: a cycle), 2 measured.
    std::vector<uint8_t> state(count, 0);
    std::vector<uint32_t> height(count, 0);
    std::vector<uint64_t> objects(count, 0), bytes(count, 0);
    struct Frame {
        uint64_t index;
        uint64_t refs;       // where its references start
        uint64_t total;      // how many references it holds
        uint64_t next = 0;   // the next reference to follow
    };
    std::vector<Frame> path;
    auto enter = [&](uint64_t index) {
        BinaryObject o;
        if (!object(index, o))
            return false;
        state[index] = 1;
        objects[index] = 1;
        if (!isContainer(o.type)) {
            const uint64_t unit = o.type == 0x6 ? 2 : 1;
            bytes[index] = (o.type >= 0x4 && o.type <= 0x7) ? o.length * unit : 8;
            state[index] = 2;
            return true;
        }
        const uint64_t total = o.type == 0xD ? o.length * 2 : o.length;
        if (o.length > (table - o.body) / refSize / (o.type == 0xD ? 2 : 1))
            return false;
        path.push_back({index, o.body, total});
        return path.size() <= static_cast<size_t>(kMaxDepth) + 1;
    };
    if (!enter(top))
        return false;
    while (!path.empty()) {
        Frame& f = path.back();
        if (f.next == f.total) {
            state[f.index] = 2;
            const uint64_t done = f.index;
            path.pop_back();
            if (!path.empty()) {
                const uint64_t parent = path.back().index;
                height[parent] = std::max(height[parent], height[done] + 1);
                objects[parent] += objects[done];
                bytes[parent] += bytes[done];
                if (objects[parent] > kMaxObjects || bytes[parent] > kMaxExpandedBytes)
                    return false;
            }
            continue;
        }
        const uint64_t child = be(f.refs + f.next * refSize, refSize);
        ++f.next;
        if (child >= count || state[child] == 1)
            return false;
        if (state[child] == 2) {
            const uint64_t parent = f.index;
            height[parent] = std::max(height[parent], height[child] + 1);
            objects[parent] += objects[child];
            bytes[parent] += bytes[child];
            if (height[parent] > static_cast<uint32_t>(kMaxDepth) || objects[parent] > kMaxObjects
                || bytes[parent] > kMaxExpandedBytes)
                return false;
            continue;
        }
        const size_t before = path.size();
        if (!enter(child))
            return false;
        if (path.size() == before) {  // a leaf, measured at once
            const uint64_t parent = path.back().index;
            height[parent] = std::max<uint32_t>(height[parent], 1);
            objects[parent] += 1;
            bytes[parent] += bytes[child];
            if (objects[parent] > kMaxObjects || bytes[parent] > kMaxExpandedBytes)
                return false;
        }
    }
    return height[top] <= static_cast<uint32_t>(kMaxDepth);
}

}  // namespace

namespace Plist {

std::optional<PlistValue> parse(std::string_view bytes)
{
    if (bytes.empty() || bytes.size() > UINT32_MAX)
        return std::nullopt;
    plist_t root = nullptr;
    const auto n = static_cast<uint32_t>(bytes.size());
    if (plist_is_binary(bytes.data(), n)) {
        if (!binaryWithinLimits(bytes) || binaryHasNulInText(bytes))
            return std::nullopt;
        plist_from_bin(bytes.data(), n, &root);
    } else {
        // The same abort for a NUL byte inside XML text, where XML allows none at all (a terminating one is
        // tolerated).
        std::string_view text = bytes;
        while (!text.empty() && text.back() == '\0')
            text.remove_suffix(1);
        if (text.empty() || text.find('\0') != std::string_view::npos || !XmlAsParsed(text).withinLimits())
            return std::nullopt;
        plist_from_xml(text.data(), static_cast<uint32_t>(text.size()), &root);
    }
    PlistPtr holder(root);
    return convert(root, 0);
}

std::optional<PlistValue> readFile(const std::string& path, size_t maxBytes)
{
    auto bytes = FileIO::readFile(path, maxBytes);
    if (!bytes)
        return std::nullopt;
    return parse(*bytes);
}

std::string toXml(const PlistValue& value)
{
    PlistPtr root(build(value));
    if (!root)
        return {};
    char* xml = nullptr;
    uint32_t n = 0;
    plist_to_xml(root.get(), &xml, &n);
    std::string out = xml ? std::string(xml, n) : std::string();
    if (xml)
        plist_to_xml_free(xml);
    return out;
}

std::string toBinary(const PlistValue& value)
{
    PlistPtr root(build(value));
    if (!root)
        return {};
    char* bin = nullptr;
    uint32_t n = 0;
    plist_to_bin(root.get(), &bin, &n);
    std::string out = bin ? std::string(bin, n) : std::string();
    if (bin)
        plist_to_bin_free(bin);
    return out;
}

bool writeFileAtomically(const std::string& path, const PlistValue& value, unsigned mode)
{
    const std::string xml = toXml(value);
    if (xml.empty())
        return false;
    return FileIO::writeFileAtomically(path, xml, mode);
}

}  // namespace Plist
