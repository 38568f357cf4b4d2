#include "platform/Plist.h"

#include "platform/FileIO.h"

#include <cmath>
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

// libplist aborts the whole program (an assertion in its string and key getters) on a binary text
// object that holds a NUL character. Such a file is refused before it is parsed: every string object
// reached through the offset table is checked; anything malformed is left to the parser's own checks.
bool binaryHasNulInText(std::string_view b)
{
    auto be = [&b](uint64_t at, unsigned size) {
        uint64_t v = 0;
        for (unsigned i = 0; i < size; ++i)
            v = (v << 8) | static_cast<uint8_t>(b[at + i]);
        return v;
    };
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
        uint64_t at = be(table + i * offsetSize, offsetSize);
        if (at >= end)
            continue;
        const uint8_t marker = static_cast<uint8_t>(b[at]);
        const unsigned type = marker >> 4;
        if (type != 0x5 && type != 0x6 && type != 0x7)
            continue;
        uint64_t length = marker & 0x0f;
        ++at;
        if (length == 0x0f) {
            if (at >= end || (static_cast<uint8_t>(b[at]) >> 4) != 0x1)
                continue;
            const unsigned size = 1u << (static_cast<uint8_t>(b[at]) & 0x0f);
            if (size > 8 || size > end - at - 1)
                continue;
            length = be(at + 1, size);
            at += 1 + size;
        }
        const uint64_t unit = type == 0x6 ? 2 : 1;
        if (length > (end - at) / unit)
            continue;
        for (uint64_t k = 0; k < length; ++k)
            if (be(at + k * unit, static_cast<unsigned>(unit)) == 0)
                return true;
    }
    return false;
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
        if (binaryHasNulInText(bytes))
            return std::nullopt;
        plist_from_bin(bytes.data(), n, &root);
    } else {
        // The same abort for a NUL byte inside XML text, where XML allows none at all (a terminating one is
        // tolerated).
        std::string_view text = bytes;
        while (!text.empty() && text.back() == '\0')
            text.remove_suffix(1);
        if (text.empty() || text.find('\0') != std::string_view::npos)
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
