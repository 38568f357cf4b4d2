#include "platform/Plist.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

namespace {

TEST(Plist, XmlAndBinaryRoundTrip)
{
    PlistValue root = PlistValue::makeDictionary();
    root.set("CFBundleIdentifier", PlistValue::makeString("com.example.Café"));
    root.set("LSUIElement", PlistValue::makeBool(true));
    root.set("count", PlistValue::makeInteger(-42));
    root.set("big", PlistValue::makeInteger(INT64_MAX));
    root.set("ratio", PlistValue::makeReal(0.25));
    root.set("blob", PlistValue::makeData(std::string("\0\x01\xff", 3)));
    PlistValue list = PlistValue::makeArray();
    list.append(PlistValue::makeString("a"));
    list.append(PlistValue::makeDictionary({{"k", PlistValue::makeString("v")}}));
    root.set("list", list);

    for (const std::string& bytes : {Plist::toXml(root), Plist::toBinary(root)}) {
        auto back = Plist::parse(bytes);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->string("CFBundleIdentifier"), std::optional<std::string>("com.example.Café"));
        EXPECT_EQ(back->boolean("LSUIElement"), std::optional<bool>(true));
        EXPECT_EQ(back->integer("count"), std::optional<int64_t>(-42));
        EXPECT_EQ(back->integer("big"), std::optional<int64_t>(INT64_MAX));
        EXPECT_EQ(back->get("ratio")->asReal(), std::optional<double>(0.25));
        EXPECT_EQ(back->get("blob")->asData(), std::optional<std::string>(std::string("\0\x01\xff", 3)));
        ASSERT_TRUE(back->get("list")->asArray());
        EXPECT_EQ(back->get("list")->asArray()->size(), 2u);
        EXPECT_EQ(back->get("list")->asArray()->at(1).string("k"), std::optional<std::string>("v"));
    }
}

TEST(Plist, GarbageGivesNothing)
{
    const std::string cases[] = {
        "",
        "not a plist",
        "bplist00",
        "bplist00\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"
        "\xff\xff\xff\xff\xff\xff\xff\xff",
        "<?xml version=\"1.0\"?><plist><dict><key>a</key>",
    };
    for (const auto& c : cases)
        EXPECT_FALSE(Plist::parse(c) && Plist::parse(c)->isDictionary() && Plist::parse(c)->get("a")) << c;
}

TEST(Plist, AtomicWriteReplacesTheFileWhole)
{
    const std::string path = TestEnv::makeFolder("plist") + "/x.plist";
    PlistValue v = PlistValue::makeDictionary({{"a", PlistValue::makeInteger(1)}});
    ASSERT_TRUE(Plist::writeFileAtomically(path, v));
    v.set("a", PlistValue::makeInteger(2));
    ASSERT_TRUE(Plist::writeFileAtomically(path, v));
    EXPECT_EQ(Plist::readFile(path)->integer("a"), std::optional<int64_t>(2));
    EXPECT_FALSE(Plist::writeFileAtomically("/nonexistent-folder/x.plist", v));
}

}  // namespace
