#include "platform/Plist.h"
#include "HostileLists.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

namespace {

using namespace HostileLists;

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

// Lists built to overflow the parser's stack, exhaust memory or loop: each is refused as unreadable, in
// both formats, without taking the process down.
TEST(Plist, HostileListsAreUnreadable)
{
    std::string manyObjects = "<?xml version=\"1.0\"?><plist><array>" + repeat("<true/>", 300000) + "</array></plist>";
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"200,000 nested XML arrays", nestedXml(200000)},
        {"200,000 nested XML dictionaries", nestedXml(200000, "<dict><key>k</key>", "</dict>")},
        {"XML arrays nested 65 deep", nestedXml(65)},
        {"300,000 XML objects", manyObjects},
        {"200,000 nested binary arrays", binaryChain(200000)},
        {"binary arrays nested 65 deep", binaryChain(65)},
        {"25 layers of shared references", sharedReferenceBomb(25)},
        {"300,000 references to one object", binaryList({arrayObject(std::vector<uint32_t>(300000, 1)), trueObject()})},
        {"an array holding itself", binaryList({arrayObject({0})})},
        {"two arrays holding each other", binaryList({arrayObject({1}), arrayObject({0})})},
        {"a reference past the objects", binaryList({arrayObject({7})})},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(Plist::parse(c.bytes)) << c.name;
}

TEST(Plist, ListsWithinTheLimitsAreRead)
{
    // 64 levels below the top is as deep as values go; a value shared by many references is fine while
    // the copies stay few.
    for (const std::string& bytes : {nestedXml(64), binaryChain(64)}) {
        auto v = Plist::parse(bytes);
        ASSERT_TRUE(v);
        const PlistValue* p = &*v;
        int depth = 0;
        while (p->asArray() && !p->asArray()->empty()) {
            p = &p->asArray()->front();
            ++depth;
        }
        EXPECT_EQ(depth, 64);
        EXPECT_EQ(p->asBool(), std::optional<bool>(true));
    }
    auto shared = Plist::parse(sharedReferenceBomb(10));
    ASSERT_TRUE(shared);
    const PlistValue* p = &*shared;
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(p->asArray());
        ASSERT_EQ(p->asArray()->size(), 2u);
        p = &p->asArray()->back();
    }
    EXPECT_EQ(p->asString(), std::optional<std::string>(std::string(64, 'x')));

    // Markup the element scan must step over: a declaration, comments, CDATA and a quoted ">".
    const std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1>0\"><!-- <array> -->"
                            "<dict><key>a</key><string><![CDATA[<array></dict>]]></string></dict></plist>";
    auto v = Plist::parse(xml);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->string("a"), std::optional<std::string>("<array></dict>"));
}

// Comments, CDATA sections, processing instructions and declarations are stepped over whole: tags inside
// them count for nothing, elements after them count in full (a nest too deep behind one is refused, not
// handed to the parser), and one left open makes the list unreadable.
TEST(Plist, MarkupWithoutElementsIsSteppedOverWhole)
{
    const std::string head = "<?xml version=\"1.0\"?>\n";
    const std::string tooDeep = repeat("<array>", 200000) + "<true/>" + repeat("</array>", 200000);
    const std::string manyTags = repeat("<array>", 100);  // over the nesting limit, were they elements
    const struct {
        const char* name;
        std::string read;     // a list that must be read, its tags hidden in the markup
        std::string refused;  // the markup before a nest too deep
        std::string open;     // the markup never closed
    } cases[] = {
        {"a comment", head + "<plist><!-- " + manyTags + " --><true/></plist>", "<!-- x -->", "<!-- x"},
        {"a CDATA section", head + "<plist><string><![CDATA[" + manyTags + "]]></string></plist>", "<![CDATA[x]]>",
         "<![CDATA[x"},
        {"a processing instruction", head + "<plist><?x " + manyTags + "?><true/></plist>", "<?x y?>", "<?x y"},
        {"a declaration", head + "<!DOCTYPE plist SYSTEM \"x\">\n<plist><true/></plist>", "<!DOCTYPE plist>",
         "<!DOCTYPE plist"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(Plist::parse(c.read)) << c.name;
        EXPECT_FALSE(Plist::parse(head + c.refused + "<plist>" + tooDeep + "</plist>")) << c.name;
        EXPECT_FALSE(Plist::parse(head + "<plist><true/></plist>" + c.open)) << c.name;
        EXPECT_FALSE(Plist::parse(head + "<plist>" + c.open + "<true/></plist>")) << c.name;
    }
}

// Nests hidden where a reader of the markup could disagree with the parser about where a tag ends: the
// parser steps over double-quoted text only, and a processing instruction "<?>" is closed by its own "?>".
// Each is refused before the parser builds the nest (whose freeing would overflow the stack), while the
// same markup around a shallow list still reads.
TEST(Plist, ANestHiddenFromTheMarkupScanIsRefused)
{
    const std::string head = "<?xml version=\"1.0\"?>\n";
    const std::string nest = repeat("<array>", 200000);
    const struct {
        const char* name;
        std::string hostile;
        std::string shallow;  // the same trick around a list within the limits
    } cases[] = {
        {"a single-quoted attribute", nestInSingleQuotedAttribute(200000),
         head + "<plist><array x='>" + repeat("<array>", 3) + "<true/>" + repeat("</array>", 3) + "</array></plist>"},
        {"a single-quoted attribute closed at the end", head + "<plist><array x='>" + nest + "'></array></plist>",
         head + "<plist><array x='y'><true/></array></plist>"},
        {"a processing instruction closed by its own marker", head + "<plist><?>" + nest + "?><true/></plist>",
         head + "<plist><?><array><true/></array></plist>"},
        {"a declaration's subset with a quoted end", head + "<!DOCTYPE p [ \"]>\" ]>\n<plist>" + nest + "</plist>",
         head + "<!DOCTYPE p [ \"]>\" ]>\n<plist><true/></plist>"},
        {"a double-quoted attribute holding a comment's start", head + "<plist><array x=\"<!--\">" + nest + "-->",
         head + "<plist><array x=\"<!--\"><true/></array></plist>"},
        {"a comment inside a value", head + "<plist><string>a<!-- -->" + nest + "</string></plist>",
         head + "<plist><string>a<!-- <array> --></string></plist>"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(Plist::parse(c.hostile)) << c.name;
        EXPECT_TRUE(Plist::parse(c.shallow)) << c.name;
    }
}

// What the parser would stop at or reject is unreadable, however the rest looks.
TEST(Plist, MarkupThatTheParserRejectsIsUnreadable)
{
    const std::string head = "<?xml version=\"1.0\"?>\n";
    for (const std::string& bytes : {
             head + "<plist><array><array x=\"a></array></plist>",       // a quote never closed
             head + "<plist><dict><true/></dict></plist>",               // a value without its key
             head + "<plist><array></dict></plist>",                     // a closing tag of another element
             head + "<plist><unknown/></plist>",                         // an element that is no value
             head + "<plist><string>a<b/></string></plist>",             // an element inside text
             head + "<plist><true/></plist><plist><false/></plist>",     // a second list after the first
             head + "<plist><array/><array>" + repeat("<array>", 100) + "</plist>",  // after an empty top
         })
        EXPECT_FALSE(Plist::parse(bytes)) << bytes.substr(0, 80);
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
