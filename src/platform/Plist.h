#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A property-list value (XML or binary), read and written through libplist's C API.
class PlistValue {
public:
    enum class Type { None, Boolean, Integer, Real, String, Data, Date, Array, Dictionary };
    using Array = std::vector<PlistValue>;
    using Dictionary = std::vector<std::pair<std::string, PlistValue>>;  // keeps the file's order

    PlistValue() = default;
    static PlistValue makeBool(bool v);
    static PlistValue makeInteger(int64_t v);
    static PlistValue makeReal(double v);
    static PlistValue makeString(std::string v);
    static PlistValue makeData(std::string bytes);
    static PlistValue makeDate(double secondsSince2001);
    static PlistValue makeArray(Array items = {});
    static PlistValue makeDictionary(Dictionary items = {});

    Type type() const { return m_type; }
    bool isNone() const { return m_type == Type::None; }
    bool isDictionary() const { return m_type == Type::Dictionary; }
    bool isArray() const { return m_type == Type::Array; }

    // Typed reads: nothing when the value has another type.
    std::optional<bool> asBool() const;
    std::optional<int64_t> asInteger() const;
    std::optional<double> asReal() const;      // integers convert
    std::optional<std::string> asString() const;
    std::optional<std::string> asData() const;
    const Array* asArray() const { return m_type == Type::Array ? &m_array : nullptr; }
    const Dictionary* asDictionary() const { return m_type == Type::Dictionary ? &m_dict : nullptr; }

    // Dictionary access: the value under a key, or nullptr.
    const PlistValue* get(std::string_view key) const;
    std::optional<std::string> string(std::string_view key) const;
    std::optional<bool> boolean(std::string_view key) const;
    std::optional<int64_t> integer(std::string_view key) const;

    // Dictionary edit: replaces the value under the key or appends it; remove drops it.
    void set(std::string key, PlistValue value);
    void remove(std::string_view key);

    // Array edit.
    void append(PlistValue value);

    bool operator==(const PlistValue& other) const;

private:
    Type m_type = Type::None;
    bool m_bool = false;
    int64_t m_int = 0;
    double m_real = 0;
    std::string m_text;  // string or data bytes
    Array m_array;
    Dictionary m_dict;
};

namespace Plist {

// Parses XML or binary property-list bytes; nothing when they are not a property list.
std::optional<PlistValue> parse(std::string_view bytes);

// Reads and parses a file (at most `maxBytes`); nothing when unreadable or not a property list.
std::optional<PlistValue> readFile(const std::string& path, size_t maxBytes = 64 * 1024 * 1024);

// XML text of the value.
std::string toXml(const PlistValue& value);

// Binary bytes of the value.
std::string toBinary(const PlistValue& value);

// Writes the XML text through a temporary file in the same folder and a rename. False on failure.
bool writeFileAtomically(const std::string& path, const PlistValue& value, unsigned mode = 0644);

}  // namespace Plist
