/*
 * Checks the JSON reader and writer against exact texts: strict parsing, quoting of any bytes,
 * member order, number format and indentation. Several tests fix the written form character by
 * character, so a change in spacing or digits shows here. The last one builds a value too deep for
 * recursion, to cover both writing and destruction.
 */
#include "platform/Json.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

TEST(Json, ParsesDocumentsAndRejectsMalformedOnes)
{
    auto v = Json::parse(R"({"a": "x\"y\nz", "b": [1, 2.5, true, null], "c": {"d": "\u00e9\ud83c\udf89"}})");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->get("a")->stringValue(), "x\"y\nz");
    EXPECT_EQ(v->get("b")->arrayValue().size(), 4u);
    EXPECT_EQ(v->get("c")->get("d")->stringValue(), "é🎉");
    const char* bad[] = {"", "{", "{\"a\" \"b\"}", "{\"a\": \"b\",}", "[1,]", "{\"a\": 01}", "\"\\x\"", "{} x",
                         "\"\\ud800\"", "{\"a\": tru}", "[1}", "{\"a\": 1]", "[1 2]", "[1", "{\"a\": 1"};
    for (const char* b : bad)
        EXPECT_FALSE(Json::parse(b)) << b;
}

TEST(Json, QuotesInvalidUtf8ReversiblyAndKeepsValidText)
{
    EXPECT_EQ(Json::quote("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
    EXPECT_EQ(Json::quote("Café 🎉"), "\"Café 🎉\"");
    EXPECT_EQ(Json::quote(std::string("x\xff\xc3y")), "\"x\\udcff\\udcc3y\"");
}

TEST(Json, WritesObjectsInInsertionOrder)
{
    JsonValue o = JsonValue::object();
    o.set("z", JsonValue::integer(1)).set("a", JsonValue::number(0.5)).set("m", JsonValue::array());
    EXPECT_EQ(o.dump(), R"({"z":1,"a":0.5,"m":[]})");
    EXPECT_EQ(JsonValue::number(0.1).dump(), "0.1");
}

TEST(Json, NumbersAreWrittenShortestAndReadBackTheSame)
{
    const struct {
        double value;
        const char* text;
    } cases[] = {{50.0, "50"}, {-3.0, "-3"}, {71.5, "71.5"}, {1e21, "1e+21"}, {5e-324, "5e-324"}, {0.1 + 0.2, "0.30000000000000004"}};
    for (const auto& c : cases) {
        EXPECT_EQ(JsonValue::number(c.value).dump(), c.text);
        const auto back = Json::parse(c.text);
        ASSERT_TRUE(back) << c.text;
        EXPECT_EQ(back->numberValue(), c.value) << c.text;
    }
    // Numbers outside the range of a double are still accepted: too small becomes 0, too large
    // becomes infinity.
    EXPECT_EQ(Json::parse("1e-400")->numberValue(), 0.0);
    EXPECT_TRUE(std::isinf(Json::parse("-1e400")->numberValue()));
}

TEST(Json, WritesPrettyTextWithTwoSpaceIndentation)
{
    JsonValue o = JsonValue::object();
    o.set("a", JsonValue::array({JsonValue::integer(1), JsonValue::object()})).set("b", JsonValue::string("x"));
    EXPECT_EQ(o.dump(true), "{\n  \"a\": [\n    1,\n    {}\n  ],\n  \"b\": \"x\"\n}");
}

// Values nested far deeper than a thread's stack could take one frame per level of.
TEST(Json, WritesAndFreesValuesOfAnyDepth)
{
    // Each pair adds an array and an object, so the value ends up 400,000 levels deep.
    constexpr int pairs = 200000;
    JsonValue value = JsonValue::integer(7);
    for (int i = 0; i < pairs; ++i) {
        JsonValue object = JsonValue::object();
        // Moved, not copied: copying the nested value at every step would make the loop quadratic.
        object.set("k", std::move(value));
        JsonValue array = JsonValue::array();
        array.push(std::move(object));
        value = std::move(array);
    }
    std::string expected;
    for (int i = 0; i < pairs; ++i)
        expected += "[{\"k\":";
    expected += '7';
    for (int i = 0; i < pairs; ++i)
        expected += "}]";
    // Covers the writer; freeing the value when the test returns covers the destructor.
    EXPECT_EQ(value.dump(), expected);
}

}  // namespace
