#include "basictools/XmlTools.h"

#include "basictools/Exception.h"
#include "basictools/tests/LogTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using Quorvel::CException;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace
{
// The exception's message without the "(file:line)" that CException appends.
std::string MessageOf(const std::exception& error)
{
    static const std::regex kLocation(R"(\([A-Za-z]+\.cpp:\d+\)$)");
    return std::regex_replace(std::string(error.what()), kLocation, "");
}

// Runs `action`, which must throw CException, and returns its message.
template <typename Action>
std::string CExceptionMessage(Action&& action)
{
    try
    {
        action();
    }
    catch (const CException& error)
    {
        return MessageOf(error);
    }
    ADD_FAILURE() << "no CException thrown";
    return {};
}

std::string ParseErrorText(std::string_view source, std::string_view message, std::string_view excerpt)
{
    return "Failed to parse file: " + std::string(source) + "\nwith message: \"" + std::string(message) +
           "\"\nat location: " + std::string(excerpt);
}

class XmlFiles : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_FALSE(mDir.empty()); }
    std::string Write(const std::string& name, const std::string& content) { return mTemp.Write(name, content); }

    const testsupport::TempDir mTemp{"tessaro_xml"};
    const std::string mDir = mTemp.Path();
};

// A logger that writes to captured standard output, for the tests that check
// log lines.
class XmlLogging : public logtest::LogFixture
{
protected:
    void SetUp() override
    {
        logtest::LogFixture::SetUp();
        Configure("LogInRelease 1\nLogOutputColors 0\n");
    }
};
} // namespace

// ---------------------------------------------------------------------------
// Reading files

TEST_F(XmlFiles, ReadFileToStringReturnsTheExactBytes)
{
    const std::string content("a\0b\r\n\xff", 6);
    EXPECT_EQ(ReadFileToString(Write("bytes.bin", content)), content);
    EXPECT_EQ(ReadFileToString(Write("empty.xml", "")), "");
}

TEST_F(XmlFiles, ReadFileToStringOfMissingFileOrFolderIsEmpty)
{
    EXPECT_EQ(ReadFileToString(mDir + "/missing.xml"), "");
    EXPECT_EQ(ReadFileToString(mDir), "");
}

TEST_F(XmlFiles, ParseFileReportsWhetherTheFileHadContent)
{
    xml_tools::Document document;
    std::string text = "stale";
    EXPECT_FALSE(xml_tools::ParseFile(mDir + "/missing.xml", document, text, false));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(xml_tools::ParseFile(Write("empty.xml", ""), document, text, false));
    EXPECT_EQ(document.first_node(), nullptr);

    ASSERT_TRUE(xml_tools::ParseFile(Write("a.xml", "<a x=\"1\"><b/></a>"), document, text, false));
    EXPECT_EQ(xml_tools::NameOf(document.first_node()), "a");
    EXPECT_EQ(xml_tools::NameOf(document.first_node()->first_node()), "b");

    // An empty file leaves an earlier parse in place.
    EXPECT_FALSE(xml_tools::ParseFile(Write("empty2.xml", ""), document, text, false));
    EXPECT_EQ(xml_tools::NameOf(document.first_node()), "a");
}

TEST_F(XmlFiles, LoadOfMissingOrEmptyFileGivesNoDocument)
{
    EXPECT_EQ(XmlFileDocument::Load(mDir + "/missing.xml", false), nullptr);
    EXPECT_EQ(XmlFileDocument::Load(Write("empty.xml", ""), true), nullptr);
}

TEST_F(XmlFiles, LoadGivesRootAfterDeclaration)
{
    const std::string path = Write("doc.xml", "<?xml version=\"1.0\"?>\n<features><feature name=\"A\"/></features>\n");
    for (const bool full : {false, true})
    {
        const std::unique_ptr<XmlDocument> document = XmlFileDocument::Load(path, full);
        ASSERT_NE(document, nullptr);
        ASSERT_NE(document->GetRoot(), nullptr);
        EXPECT_EQ(xml_tools::NameOf(document->GetRoot()), "features");
    }
}

TEST_F(XmlFiles, ParseErrorsNameTheFile)
{
    const std::string path = Write("bad.xml", "<a>\n<b x=1/>\n</a>\n");
    EXPECT_EQ(CExceptionMessage([&] { XmlFileDocument::Load(path, false); }),
              ParseErrorText(path, "expected ' or \"", "1/>"));
    xml_tools::Document document;
    std::string text;
    EXPECT_EQ(CExceptionMessage([&] { xml_tools::ParseFile(path, document, text, false); }),
              ParseErrorText(path, "expected ' or \"", "1/>"));
    EXPECT_EQ(document.first_node(), nullptr);
}

// ---------------------------------------------------------------------------
// Parsing texts

TEST(XmlParse, ParseErrorsCarryMessageAndExcerpt)
{
    struct Case
    {
        std::string text;
        bool full;
        std::string message;
        std::string excerpt;
    };
    const std::string longLine = "<a =" + std::string(150, 'y') + ">";
    const std::vector<Case> cases = {
        {"hello", false, "expected <", "hello"},
        {"<a>", false, "unexpected end of data", ""}, // error at the end: empty excerpt
        {"<a b=1/>", false, "expected ' or \"", "1/>"},
        {"x<a/>yz", false, "expected <", "x<a/>"},    // stops after '>'
        {"junk\nmore>", false, "expected <", "junk"}, // stops before a line feed
        {"<a b='1' b>", false, "expected =", ">"},
        {"<>", true, "expected element name", ">"},
        {"<a>&#x110000;</a>", false, "invalid numeric character entity", "&#x110000;</a>"},
        {"<a><b></a>", true, "invalid closing tag name", ">"},
        {"<a><b></a>", false, "unexpected end of data", ""},
        {"<?xml version='1.0'", true, "expected ?>", ""},
        {longLine, false, "expected >", "=" + std::string(99, 'y')}, // at most 100 characters
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CExceptionMessage([&] { xml_tools::ParseString(c.text, c.full); }),
                  ParseErrorText("<string>", c.message, c.excerpt));
    }
}

TEST(XmlParse, ClosingTagsAreComparedOnlyWithFullOptions)
{
    const std::unique_ptr<XmlDocument> document = xml_tools::ParseString("<a></b>", false);
    EXPECT_EQ(xml_tools::NameOf(document->GetRoot()), "a");
    EXPECT_THROW(xml_tools::ParseString("<a></b>", true), CException);
}

TEST(XmlParse, EmptyTextIsOutOfRange)
{
    EXPECT_THROW(xml_tools::ParseString("", false), std::out_of_range);
    EXPECT_THROW(XmlDocument(std::string(), true, "x"), std::out_of_range);
}

TEST(XmlParse, RootDependsOnOptions)
{
    const std::string text = "<?xml version=\"1.0\"?><a/>";
    EXPECT_EQ(xml_tools::ParseString(text, true)->GetRoot()->type(), rapidxml::node_element);
    EXPECT_EQ(xml_tools::NameOf(xml_tools::ParseString(text, false)->GetRoot()), "a");

    // A leading comment is a node of its own with the full options only.
    const std::string commented = "<!-- c --><a/>";
    EXPECT_EQ(xml_tools::ParseString(commented, true)->GetRoot()->type(), rapidxml::node_comment);
    EXPECT_EQ(xml_tools::NameOf(xml_tools::ParseString(commented, false)->GetRoot()), "a");

    // Only white space: a document without nodes.
    EXPECT_EQ(xml_tools::ParseString("  \n", false)->GetRoot(), nullptr);
    EXPECT_EQ(xml_tools::ParseString("<?xml version=\"1.0\"?>", true)->GetRoot(), nullptr);
}

TEST(XmlParse, ShortTextsStayValid)
{
    // Texts short enough to live inside the string object itself.
    const std::unique_ptr<XmlDocument> document = xml_tools::ParseString("<a b='c'/>", false);
    EXPECT_EQ(xml_tools::GetRequiredAttribute(document->GetRoot(), "b"), "c");
}

TEST(XmlParse, DeepNestingIsAnErrorNotACrash)
{
    const auto nested = [](size_t depth)
    {
        std::string text;
        for (size_t i = 0; i < depth; ++i)
        {
            text += "<a x='>'><!-- <b> --><c/>";
        }
        for (size_t i = 0; i < depth; ++i)
        {
            text += "</a>";
        }
        return text;
    };
    EXPECT_NO_THROW(xml_tools::ParseString(nested(xml_tools::kMaxNestingDepth), true));
    const std::string message =
        CExceptionMessage([&] { xml_tools::ParseString(nested(xml_tools::kMaxNestingDepth + 1), false); });
    EXPECT_EQ(message, ParseErrorText("<string>", "element nesting too deep", "<a x='>"));
    EXPECT_THROW(xml_tools::ParseString(std::string(200000, '<'), false), CException);
    EXPECT_THROW(xml_tools::ParseString(nested(100000), false), CException);
}

TEST(XmlParse, DamagedTextsNeverCrash)
{
    const std::string sample = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE x [ <!ENTITY e \"v\"> ]>\n"
                               "<rootnode a=\"1&amp;2\" b='&#x20ac;'>\n\t<!-- note -->\n\t<item n=\"x\">text &lt; "
                               "&#10;</item>\n\t<![CDATA[raw <>]]>\n\t<?pi data?>\n\t<empty/>\n</rootnode>\n";
    std::mt19937 random(12345);
    const auto tryParse = [](const std::string& text, bool full)
    {
        if (text.empty())
        {
            return;
        }
        try
        {
            const std::unique_ptr<XmlDocument> document = xml_tools::ParseString(text, full);
            static_cast<void>(xml_tools::NodeToText(&document->GetDocument()));
        }
        catch (const std::exception&)
        {
            // CException from the parser or utf8::exception from the printer.
        }
    };
    for (size_t length = 0; length <= sample.size(); ++length)
    {
        tryParse(sample.substr(0, length), length % 2 == 0);
    }
    for (int round = 0; round < 2000; ++round)
    {
        std::string text = sample;
        for (int change = 0; change < 3; ++change)
        {
            text[random() % text.size()] = static_cast<char>(random() % 256);
        }
        tryParse(text, round % 2 == 0);
    }
}

// ---------------------------------------------------------------------------
// Attribute readers and checks

TEST(XmlAttributes, ParseBoolAcceptsExactlyFourTexts)
{
    EXPECT_FALSE(xml_tools::ParseBool("0", "node", "attr"));
    EXPECT_FALSE(xml_tools::ParseBool("false", "node", "attr"));
    EXPECT_TRUE(xml_tools::ParseBool("1", "node", "attr"));
    EXPECT_TRUE(xml_tools::ParseBool("true", "node", "attr"));
    for (const std::string_view bad : {"TRUE", "yes", " 1", "", "2", "False", "true ", "10"})
    {
        EXPECT_EQ(CExceptionMessage([&] { xml_tools::ParseBool(bad, "slider", "display-unit"); }),
                  "Invalid argument for attribute display-unit in node slider: required one of 0, false, 1, true "
                  "instead of : " +
                      std::string(bad));
    }
}

TEST(XmlAttributes, GetBoolAttributeNamesNodeAndAttribute)
{
    const std::unique_ptr<XmlDocument> document = xml_tools::ParseString("<n on='true' off='0' bad='x'/>", false);
    const xml_tools::Node* node = document->GetRoot();
    EXPECT_TRUE(xml_tools::GetBoolAttribute(xml_tools::FindAttribute(node, "on"), "n"));
    EXPECT_FALSE(xml_tools::GetBoolAttribute(xml_tools::FindAttribute(node, "off"), "n"));
    EXPECT_EQ(CExceptionMessage([&] { xml_tools::GetBoolAttribute(xml_tools::FindAttribute(node, "bad"), "n"); }),
              "Invalid argument for attribute bad in node n: required one of 0, false, 1, true instead of : x");
    EXPECT_EQ(CExceptionMessage([&] { xml_tools::GetBoolAttribute(nullptr, "knob"); }),
              "Attribute empty for node knob");
}

TEST(XmlAttributes, GetRequiredAttribute)
{
    const std::unique_ptr<XmlDocument> document =
        xml_tools::ParseString("<n first='1' Name='upper' name='' name2='x'/>", false);
    const xml_tools::Node* node = document->GetRoot();
    EXPECT_EQ(xml_tools::GetRequiredAttribute(node, "name"), "");
    EXPECT_EQ(xml_tools::GetRequiredAttribute(node, "Name"), "upper");
    EXPECT_EQ(xml_tools::GetRequiredAttribute(node, ""), "1"); // empty name: the first attribute
    EXPECT_EQ(CExceptionMessage([&] { xml_tools::GetRequiredAttribute(node, "nam"); }),
              "Attribute (nam) required not defined");
    EXPECT_EQ(CExceptionMessage([&] { xml_tools::GetRequiredAttribute(nullptr, "id"); }),
              "Attribute (id) required not defined");
}

TEST(XmlAttributes, CheckRequiredAttributeCarriesContextAndLocation)
{
    try
    {
        XMLUtils::CheckRequiredAttribute(nullptr, "Menu.cpp", 42, "title", "Menu");
        FAIL();
    }
    catch (const CException& error)
    {
        EXPECT_STREQ(error.what(), "Menu: Attribute (title) required not defined(Menu.cpp:42)");
    }
    try
    {
        XMLUtils::CheckRequiredAttribute(nullptr, "Menu.cpp", 7, "title", "");
        FAIL();
    }
    catch (const CException& error)
    {
        EXPECT_STREQ(error.what(), "Attribute (title) required not defined(Menu.cpp:7)");
    }
    const std::unique_ptr<XmlDocument> document = xml_tools::ParseString("<n title='t'/>", false);
    EXPECT_NO_THROW(XMLUtils::CheckRequiredAttribute(document->GetRoot()->first_attribute(), "f", 1, "title", "c"));
}

TEST(XmlAttributes, CheckNodeExists)
{
    try
    {
        xml_tools::CheckNodeExists(nullptr, "Layout.cpp", 12, "rootnode", "Menu");
        FAIL();
    }
    catch (const CException& error)
    {
        EXPECT_STREQ(error.what(), "Menu: Node (rootnode) required not defined (Layout.cpp:12)");
    }
    EXPECT_EQ(CExceptionMessage([] { xml_tools::CheckNodeExists(nullptr, "Layout.cpp", 12, "layouts"); }),
              "Node (layouts) required not defined ");
    const std::unique_ptr<XmlDocument> document = xml_tools::ParseString("<n/>", false);
    EXPECT_NO_THROW(xml_tools::CheckNodeExists(document->GetRoot(), "f", 1, "n"));
}

// ---------------------------------------------------------------------------
// Child iteration

TEST(XmlChildIteration, MatchesExactNamesInOrder)
{
    const std::unique_ptr<XmlDocument> document = xml_tools::ParseString(
        "<r><product n='1'/>text<Product n='x'/><products n='x'/><prod n='x'/><product n='2'/><product n='3'/></r>",
        false);
    const auto collect = [&](std::string name)
    {
        std::string seen;
        XmlChildIterator it(document->GetRoot(), name);
        name = "changed"; // the iterator keeps its own copy
        for (; it; ++it)
        {
            seen += xml_tools::NameOf(*it);
            seen += '=';
            seen += xml_tools::ValueOf(xml_tools::FindAttribute(*it, "n"));
            seen += ';';
        }
        return seen;
    };
    EXPECT_EQ(collect("product"), "product=1;product=2;product=3;");
    EXPECT_EQ(collect("missing"), "");
    // An empty name visits every child, the text node included.
    EXPECT_EQ(collect(""), "product=1;=;Product=x;products=x;prod=x;product=2;product=3;");
}

TEST(XmlChildIteration, NothingToVisit)
{
    const std::unique_ptr<XmlDocument> document = xml_tools::ParseString("<r/>", false);
    EXPECT_FALSE(XmlChildIterator(document->GetRoot(), ""));
    EXPECT_FALSE(XmlChildIterator(nullptr, "a"));
    XmlChildIterator it(nullptr, "");
    EXPECT_EQ((++it).Get(), nullptr);
}

// ---------------------------------------------------------------------------
// Printing

TEST(XmlPrint, LayoutAndEscaping)
{
    struct Case
    {
        std::string input;
        std::string printed;
    };
    const std::vector<Case> cases = {
        {"<a x=\"1\" y='2'/>", "<a x=\"1\" y=\"2\"/>\n"},
        {"<a>hi</a>", "<a>hi</a>\n"},
        {"<a><b/><c>t</c></a>", "<a>\n\t<b/>\n\t<c>t</c>\n</a>\n"},
        {"<a><b><c/></b></a>", "<a>\n\t<b>\n\t\t<c/>\n\t</b>\n</a>\n"},
        {"<a>x<b/>y</a>", "<a>\n\tx\n\t<b/>\n\ty\n</a>\n"},
        {"<a v='both \" and &apos;'/>", "<a v='both \" and &apos;'/>\n"},
        {"<a v=\"it's\"/>", "<a v=\"it's\"/>\n"},
        {"<a v='&lt;&gt;&amp;&#10;\t\r'/>", "<a v=\"&lt;&gt;&amp;&#10;\t\r\"/>\n"},
        {"<a>'\"&amp;&lt;\n</a>", "<a>&apos;&quot;&amp;&lt;&#10;</a>\n"},
        {"<a>\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80</a>", "<a>&#xe9;&#x20ac;&#x1f600;</a>\n"},
        {"<a><![CDATA[<&\xC3\xA9>]]><!--<&--><?pi <&?></a>",
         "<a>\n\t<![CDATA[<&\xC3\xA9>]]>\n\t<!--<&-->\n\t<?pi <&?>\n</a>\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.input);
        const std::unique_ptr<XmlDocument> document = xml_tools::ParseString(c.input, true);
        EXPECT_EQ(xml_tools::NodeToText(document->GetRoot()), c.printed);
        std::string appended = "before|";
        xml_tools::PrintToString(appended, *document->GetRoot());
        EXPECT_EQ(appended, "before|" + c.printed);
    }
}

TEST(XmlPrint, WholeDocument)
{
    const std::unique_ptr<XmlDocument> document =
        xml_tools::ParseString("<?xml version='1.0'?><!DOCTYPE r><r><s/></r>", true);
    std::ostringstream stream;
    xml_tools::PrintToStream(stream, document->GetDocument());
    EXPECT_EQ(stream.str(), "<?xml version=\"1.0\"?>\n<!DOCTYPE r>\n<r>\n\t<s/>\n</r>\n\n");
    EXPECT_EQ(xml_tools::NodeToText(nullptr), "");
}

TEST(XmlPrint, InvalidUtf8Throws)
{
    for (const char* bad : {"\x80", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF8\x88\x80\x80\x80", "\xE2\x82"})
    {
        xml_tools::Document document;
        xml_tools::Node* element = xml_tools::AppendChild(document, "a", nullptr);
        xml_tools::AppendAttribute(document, element, "v", bad);
        EXPECT_THROW(xml_tools::NodeToText(element), std::exception);
    }
}

// ---------------------------------------------------------------------------
// Building and saving

TEST_F(XmlFiles, EmptyCreatedDocumentSavesDeclarationAndRoot)
{
    auto document = std::make_unique<xml_tools::Document>();
    xml_tools::Node* root = xml_tools::CreateDocument(document);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(xml_tools::NameOf(root), "rootnode");
    const std::string path = mDir + "/created.xml";
    ASSERT_TRUE(xml_tools::SaveFile(path, document));
    EXPECT_EQ(ReadFileToString(path), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rootnode/>\n\n");

    EXPECT_EQ(xml_tools::CreateDocument(nullptr), nullptr);
    EXPECT_FALSE(xml_tools::SaveFile(path, nullptr));
    EXPECT_FALSE(xml_tools::SaveFile(mDir + "/no/such/folder/x.xml", document));
}

TEST_F(XmlFiles, SaveThenReloadKeepsEveryValue)
{
    const std::vector<std::string> values = {"plain",
                                             "quote \" here",
                                             "apostrophe ' here",
                                             "both \" '",
                                             "<tag> & amp;",
                                             "line\nfeed",
                                             "tab\tcr\r",
                                             "",
                                             "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB9"};
    auto document = std::make_unique<xml_tools::Document>();
    xml_tools::Node* root = xml_tools::CreateDocument(document);
    for (size_t i = 0; i < values.size(); ++i)
    {
        // Temporary texts: the document keeps its own copies.
        xml_tools::Node* item = xml_tools::AppendChild(*document, std::string("item") + std::to_string(i), root);
        xml_tools::AppendAttribute(*document, item, std::string("value"), std::string(values[i]));
        if (!values[i].empty())
        {
            item->append_node(document->allocate_node(
                rapidxml::node_data, nullptr, document->allocate_string(values[i].c_str()), 0, values[i].size()));
        }
    }
    const std::string path = mDir + "/roundtrip.xml";
    ASSERT_TRUE(xml_tools::SaveFile(path, document));

    const std::unique_ptr<XmlDocument> reloaded = XmlFileDocument::Load(path, true);
    ASSERT_NE(reloaded, nullptr);
    ASSERT_EQ(xml_tools::NameOf(reloaded->GetRoot()), "rootnode");
    size_t index = 0;
    for (XmlChildIterator item(reloaded->GetRoot(), ""); item; ++item, ++index)
    {
        ASSERT_LT(index, values.size());
        EXPECT_EQ(xml_tools::NameOf(*item), "item" + std::to_string(index));
        EXPECT_EQ(xml_tools::GetRequiredAttribute(*item, "value"), values[index]);
        EXPECT_EQ(xml_tools::ValueOf(*item), values[index]);
    }
    EXPECT_EQ(index, values.size());
    // Printing the reloaded document gives the saved text again.
    EXPECT_EQ(xml_tools::NodeToText(&reloaded->GetDocument()), ReadFileToString(path));
}

TEST_F(XmlFiles, FailedPrintLeavesExistingFileUntouched)
{
    const std::string path = Write("keep.xml", "<old/>");
    auto document = std::make_unique<xml_tools::Document>();
    xml_tools::AppendAttribute(*document, xml_tools::CreateDocument(document), "bad", "\xff");
    EXPECT_THROW(xml_tools::SaveFile(path, document), std::exception);
    EXPECT_EQ(ReadFileToString(path), "<old/>");
}

TEST(XmlBuild, CopyNodeCopiesTheWholeSubtree)
{
    std::unique_ptr<XmlDocument> source =
        xml_tools::ParseString("<src a='1' b='&lt;2&gt;'><child c='3'>text</child><!--note--><leaf/></src>", true);
    xml_tools::Document target;
    xml_tools::Node* parent = xml_tools::AppendChild(target, "parent", nullptr);
    xml_tools::Node* copy = xml_tools::CopyNode(target, std::string("renamed"), parent, source->GetRoot());
    EXPECT_EQ(parent->first_node(), copy);
    EXPECT_EQ(xml_tools::NodeToText(parent), "<parent>\n"
                                             "\t<renamed a=\"1\" b=\"&lt;2&gt;\">\n"
                                             "\t\t<child c=\"3\">text</child>\n"
                                             "\t\t<!--note-->\n"
                                             "\t\t<leaf/>\n"
                                             "\t</renamed>\n"
                                             "</parent>\n");
    // The copy does not depend on the source document.
    const std::string printed = xml_tools::NodeToText(copy);
    source.reset();
    EXPECT_EQ(xml_tools::NodeToText(copy), printed);
}

// ---------------------------------------------------------------------------
// XMLReader

TEST_F(XmlLogging, ReaderFindsRootnode)
{
    const std::string path = mDir + "/ui.xml";
    testsupport::WriteFile(path, "<?xml version=\"1.0\"?><other/><rootnode id='r'><x/></rootnode>");
    Quorvel::XMLReader reader(path);
    EXPECT_TRUE(reader.IsValid());
    ASSERT_NE(reader.GetRoot(), nullptr);
    EXPECT_EQ(xml_tools::GetRequiredAttribute(reader.GetRoot(), "id"), "r");
    EXPECT_EQ(TakeOutput(), "");
}

TEST_F(XmlLogging, ReaderLogsMissingFileAndMissingRoot)
{
    {
        Quorvel::XMLReader reader(mDir + "/missing.xml");
        EXPECT_FALSE(reader.IsValid());
        EXPECT_EQ(reader.GetRoot(), nullptr);
        const std::string output = TakeOutput();
        EXPECT_THAT(output, HasSubstr("| gui"));
        EXPECT_THAT(output, HasSubstr("| error"));
        EXPECT_THAT(output, HasSubstr("[XMLReader]  File not found : " + mDir + "/missing.xml\n"));
    }
    {
        const std::string path = mDir + "/noroot.xml";
        testsupport::WriteFile(path, "<RootNode/>");
        Quorvel::XMLReader reader(path);
        EXPECT_FALSE(reader.IsValid());
        EXPECT_THAT(TakeOutput(), HasSubstr("[XMLReader]  Error on opening XML file : " + path + "\n"));
    }
    {
        const std::string path = mDir + "/empty.xml";
        testsupport::WriteFile(path, "");
        Quorvel::XMLReader reader(path);
        EXPECT_FALSE(reader.IsValid());
        EXPECT_THAT(TakeOutput(), HasSubstr(" File not found : " + path));
    }
}

TEST_F(XmlLogging, ReaderLetsParseErrorsOut)
{
    const std::string path = mDir + "/bad.xml";
    testsupport::WriteFile(path, "<rootnode>");
    EXPECT_EQ(CExceptionMessage([&] { Quorvel::XMLReader reader(path); }),
              ParseErrorText(path, "unexpected end of data", ""));
}

// ---------------------------------------------------------------------------
// Raw-text helpers

TEST(XmlText, FindAttributeInText)
{
    struct Case
    {
        std::string text;
        size_t expected;
    };
    const size_t npos = std::string::npos;
    const std::vector<Case> cases = {
        {"<a title=\"x\"/>", 3},
        {"<a title= \"x\"/>", 3},
        {"<a title =\"x\"/>", 3},
        {"<a title = \"x\"/>", 3},
        {"<a subtitle=\"s\" title=\"x\"/>", 6},            // plain substring search
        {"<a title = \"early\"/><b title=\"late\"/>", 23}, // the first form wins wherever it stands
        {"<a title='x'/>", npos},
        {"<a titles=\"x\"/>", npos},
        {"", npos},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(xml_tools::FindAttributeInText(c.text, "title"), c.expected);
    }
}

TEST(XmlText, GetAttributeValueInText)
{
    const std::string text = "<w title=\"Knob:Big\" pos = \"1:2\" last=\"open";
    EXPECT_EQ(xml_tools::GetAttributeValueInText(text, "title", false), "Knob:Big");
    EXPECT_EQ(xml_tools::GetAttributeValueInText(text, "title", true), "Knob");
    EXPECT_EQ(xml_tools::GetAttributeValueInText(text, "pos", true), "1");
    EXPECT_EQ(xml_tools::GetAttributeValueInText(text, "last", false), "open");
    EXPECT_EQ(xml_tools::GetAttributeValueInText(text, "missing", false), "");
    EXPECT_EQ(xml_tools::GetAttributeValueInText(text, "", false), "");
    EXPECT_EQ(xml_tools::GetAttributeValueInText("", "title", false), "");
    EXPECT_EQ(xml_tools::GetAttributeValueInText("<a b=\"no colon\"/>", "b", true), "no colon");
}

TEST(XmlText, RemoveAttributeFromText)
{
    struct Case
    {
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"<a x=\"1\" title=\"t\"/>", "<a x=\"1\" />"}, // the blank before stays
        {"<a title = \"t\" y=\"2\"/>", "<a  y=\"2\"/>"}, {"<a title=\"unterminated", "<a "},
        {"<a other=\"1\"/>", "<a other=\"1\"/>"},        {"", ""},
    };
    for (const Case& c : cases)
    {
        std::string text = c.text;
        xml_tools::RemoveAttributeFromText(text, "title");
        EXPECT_EQ(text, c.expected) << c.text;
    }
}

TEST(XmlText, SplitAtColon)
{
    std::string before = "old";
    std::string after = "old";
    xml_tools::SplitAtColon("a:b:c", before, after);
    EXPECT_EQ(before, "a");
    EXPECT_EQ(after, "b:c");
    xml_tools::SplitAtColon("none", before, after);
    EXPECT_EQ(before, "");
    EXPECT_EQ(after, "");
    xml_tools::SplitAtColon(":", before, after);
    EXPECT_EQ(before, "");
    EXPECT_EQ(after, "");
}

TEST(XmlText, GetNodeLabel)
{
    const std::unique_ptr<XmlDocument> document = xml_tools::ParseString(
        "<r><predefined-style title='Style A' predefined-style='no'/><knob predefined-style='Big'/><plain "
        "title='x'/></r>",
        false);
    XmlChildIterator it(document->GetRoot(), "");
    EXPECT_EQ(xml_tools::GetNodeLabel(*it), "Style A");
    EXPECT_EQ(xml_tools::GetNodeLabel(*++it), "Big");
    EXPECT_EQ(xml_tools::GetNodeLabel(*++it), "");
    EXPECT_EQ(xml_tools::GetNodeLabel(nullptr), "");
}

TEST(XmlText, FindElementSpanInText)
{
    const std::string text = "<rootnode>\n"
                             "  <w title=\"a\"/>\n"
                             "  <group title=\"g\">\n"
                             "    <w title=\"b\" x=\"1\"/>\n"
                             "  </group>\n"
                             "  <label title=\"l\">Hello</label>\n"
                             "</rootnode>\n";
    const std::unique_ptr<XmlDocument> document = xml_tools::ParseString(text, false);
    XmlChildIterator first(document->GetRoot(), "w");
    XmlChildIterator group(document->GetRoot(), "group");
    XmlChildIterator label(document->GetRoot(), "label");

    size_t start = 0;
    size_t end = 0;
    xml_tools::FindElementSpanInText(text, *first, 0, start, end);
    EXPECT_EQ(text.substr(start, end - start), "<w title=\"a\"/>");
    xml_tools::FindElementSpanInText(text, *group, 0, start, end);
    EXPECT_EQ(text.substr(start, end - start), "<group title=\"g\">\n    <w title=\"b\" x=\"1\"/>\n  </group>");
    // A last child without title (here the text): the element ends with its closing tag.
    xml_tools::FindElementSpanInText(text, *label, 0, start, end);
    EXPECT_EQ(text.substr(start, end - start), "<label title=\"l\">Hello</label>");

    // An element whose title is not in the text is not located.
    xml_tools::Document other;
    xml_tools::Node* unknown = xml_tools::AppendChild(other, "w", nullptr);
    xml_tools::AppendAttribute(other, unknown, "title", "zzz");
    xml_tools::FindElementSpanInText(text, unknown, 0, start, end);
    EXPECT_EQ(start, std::string::npos);
    EXPECT_EQ(end, std::string::npos);

    // Nothing is written for a node without title.
    start = 77;
    end = 78;
    xml_tools::FindElementSpanInText(text, document->GetRoot(), 0, start, end);
    EXPECT_EQ(start, 77u);
    EXPECT_EQ(end, 78u);
}

TEST_F(XmlFiles, ReplaceElementInFile)
{
    const std::string original = "<rootnode>\n"
                                 "  <w title=\"a\"   x=\"1\" />\n"
                                 "  <w title=\"b\"/>\n"
                                 "</rootnode>\n";
    const std::string path = Write("ui.xml", original);
    xml_tools::Document document;
    xml_tools::Node* replacement = xml_tools::AppendChild(document, "w", nullptr);
    xml_tools::AppendAttribute(document, replacement, "title", "a");
    xml_tools::AppendAttribute(document, replacement, "x", "2");
    ASSERT_TRUE(xml_tools::ReplaceElementInFile(path, replacement));
    EXPECT_EQ(ReadFileToString(path), "<rootnode>\n"
                                      "  <w title=\"a\" x=\"2\"/>\n"
                                      "  <w title=\"b\"/>\n"
                                      "</rootnode>\n");

    EXPECT_FALSE(xml_tools::ReplaceElementInFile(path, nullptr));
    const std::string before = ReadFileToString(path);
    xml_tools::Node* unknown = xml_tools::AppendChild(document, "w", nullptr);
    xml_tools::AppendAttribute(document, unknown, "title", "zzz");
    EXPECT_FALSE(xml_tools::ReplaceElementInFile(path, unknown));
    EXPECT_EQ(ReadFileToString(path), before);
    EXPECT_FALSE(xml_tools::ReplaceElementInFile(mDir + "/missing.xml", replacement));

    // An element whose end is missing from the text leaves the file alone.
    const std::string unclosed = Write("unclosed.xml", "<rootnode>\n  <w title=\"a\" x=\"1\"");
    EXPECT_FALSE(xml_tools::ReplaceElementInFile(unclosed, replacement));
    EXPECT_EQ(ReadFileToString(unclosed), "<rootnode>\n  <w title=\"a\" x=\"1\"");
}
