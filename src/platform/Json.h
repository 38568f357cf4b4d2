#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A small JSON reader and writer (RFC 8259).
class JsonValue {
public:
    enum class Type { Null, Boolean, Number, String, Array, Object };
    using Array = std::vector<JsonValue>;
    using Object = std::vector<std::pair<std::string, JsonValue>>;

    JsonValue() = default;
    ~JsonValue();
    JsonValue(const JsonValue&) = default;
    JsonValue(JsonValue&&) noexcept = default;
    JsonValue& operator=(const JsonValue&) = default;
    JsonValue& operator=(JsonValue&&) noexcept = default;
    static JsonValue null() { return JsonValue(); }
    static JsonValue boolean(bool v);
    static JsonValue number(double v);
    static JsonValue integer(int64_t v);
    static JsonValue string(std::string v);
    static JsonValue array(Array v = {});
    static JsonValue object(Object v = {});

    Type type() const { return m_type; }
    bool isString() const { return m_type == Type::String; }
    bool isObject() const { return m_type == Type::Object; }
    const std::string& stringValue() const { return m_string; }
    double numberValue() const { return m_number; }
    bool boolValue() const { return m_bool; }
    const Array& arrayValue() const { return m_array; }
    const Object& objectValue() const { return m_object; }
    const JsonValue* get(std::string_view key) const;

    // Builders used by the probe: object fields keep their insertion order.
    JsonValue& set(std::string key, JsonValue value);
    JsonValue& push(JsonValue value);

    // Compact text, or pretty text with two-space indentation; any depth, without recursion.
    std::string dump(bool pretty = false) const;

private:
    void write(std::string& out, bool pretty, int depth) const;

    Type m_type = Type::Null;
    bool m_bool = false;
    double m_number = 0;
    bool m_isInteger = false;
    int64_t m_integer = 0;
    std::string m_string;
    Array m_array;
    Object m_object;
};

namespace Json {

// Parses a whole JSON text; nothing when it is not valid JSON (trailing garbage included).
std::optional<JsonValue> parse(std::string_view text);

// A JSON string literal of the text. Bytes that are not valid UTF-8 are written as \udcXX escapes:
// U+DCXX (the surrogate-escape convention), so the raw bytes can be recovered from the output.
std::string quote(std::string_view text);

}  // namespace Json
