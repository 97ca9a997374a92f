// The reader without validation: what reaches the content handler, how character data is
// delivered, how bad input ends, and that the input never reaches outside the file.
#include <gtest/gtest.h>

#include "platform/locale/CodePage.h"
#include "platform/msxml/SaxRecorder.h"

namespace {

using nvtest::RecordingContent;
using nvtest::RecordingErrors;

class ReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        reader->putContentHandler(content);
        reader->putErrorHandler(errors);
    }
    com::HRESULT Parse(const std::string& bytes, const std::string& name = "in.xml") {
        return reader->parseURL(dir.Write(name, bytes));
    }

    nvtest::TempDir dir;
    std::shared_ptr<RecordingContent> content = std::make_shared<RecordingContent>();
    std::shared_ptr<RecordingErrors> errors = std::make_shared<RecordingErrors>();
    std::unique_ptr<msxml::SAXXMLReader> reader = msxml::CreateSAXXMLReader40();
};

TEST_F(ReaderTest, DeliversEventsInDocumentOrderWithDecodedAttributes) {
    ASSERT_EQ(
        Parse("<?xml version=\"1.0\"?>\n"
              "<r:Root xmlns:r=\"urn:r\" a=\"x&amp;y &#1040;\"><?job go?><B c='1'/>text</r:Root>"),
        com::S_OK);
    EXPECT_EQ(content->events,
              (std::vector<std::string>{
                  "doc+", "ns+ r=urn:r", "start Root (r:Root) {urn:r} a=[x&y А]", "pi job go",
                  "start B c=[1]", "end B", "chars [text]", "end Root", "ns- r", "doc-"}));
    EXPECT_TRUE(errors->errors.empty());
}

// libxml2 cuts texts at its buffer boundaries and at every reference; the handler must get
// each run whole, byte for byte.
TEST_F(ReaderTest, EachRunOfCharacterDataArrivesInOneCall) {
    const std::string longText(200 * 1024, 'z');  // spans several 64 KB chunks
    std::string cyrillic;
    for (int i = 0; i < 30000; ++i) cyrillic += "Жё";  // two-byte characters across boundaries
    struct Case {
        const char* name;
        std::string xml;
        std::string expected;
    } cases[] = {
        {"long text", "<R>" + longText + "</R>", longText},
        {"long Cyrillic text", "<R>" + cyrillic + "</R>", cyrillic},
        {"references", "<R>a&amp;b&lt;c&gt;&quot;&apos;&#1046;&#x41;z</R>", "a&b<c>\"'ЖAz"},
        {"internal entity and CDATA",
         "<!DOCTYPE R [<!ENTITY e \"in &amp; out\">]><R>1&e;2<![CDATA[<x>]]>3</R>",
         "1in & out2<x>3"},
        {"comment inside", "<R>12<!-- note -->34</R>", "1234"},
        {"blanks kept", "<R>  a \t b  </R>", "  a \t b  "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        content->events.clear();
        ASSERT_EQ(Parse(c.xml), com::S_OK);
        EXPECT_EQ(content->Texts(), std::vector<std::string>{c.expected});
    }
}

TEST_F(ReaderTest, WhitespaceBetweenElementsIsCharacterData) {
    content->recordWhitespace = true;
    ASSERT_EQ(Parse("<R>\n  <A>1</A>\n</R>"), com::S_OK);
    EXPECT_EQ(content->events,
              (std::vector<std::string>{"doc+", "start R", "chars [\n  ]", "start A", "chars [1]",
                                        "end A", "chars [\n]", "end R", "doc-"}));
}

TEST_F(ReaderTest, ReadsWindows1251AsDeclaredAndHandsOverUtf8) {
    const std::string utf8 =
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<Справка Имя=\"Пётр\">Иванов</Справка>";
    ASSERT_EQ(Parse(nvlocale::Utf8ToCp1251(utf8)), com::S_OK);
    EXPECT_EQ(content->events, (std::vector<std::string>{"doc+", "start Справка Имя=[Пётр]",
                                                         "chars [Иванов]", "end Справка", "doc-"}));
}

// Every kind of unreadable input ends in one fatal error with a position, and parseURL fails
// with its code; nothing is delivered after it.
TEST_F(ReaderTest, BadInputEndsInOneFatalErrorAndAFailingParse) {
    const std::string cyrUtf8 =
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<R>Иванович</R>";
    struct Case {
        const char* name;
        std::string bytes;
        com::HRESULT code;
    } cases[] = {
        {"truncated", "<R><A>1</A><B>2", msxml::kErrXmlTruncated},
        {"truncated in a tag", "<R><A>1</A><B", msxml::kErrXmlTruncated},
        {"not XML", "this is plain text\n", msxml::kErrXmlNotXml},
        {"empty file", "", msxml::kErrXmlNotXml},
        {"broken nesting", "<R><A></R>", msxml::kErrXmlSyntax},
        {"windows-1251 without declaration", nvlocale::Utf8ToCp1251("<R>Иванов</R>"),
         msxml::kErrXmlEncoding},
        {"windows-1251 declared as UTF-8",
         nvlocale::Utf8ToCp1251("<?xml version=\"1.0\" encoding=\"UTF-8\"?><R>Иванов</R>"),
         msxml::kErrXmlEncoding},
        // "И" is D0 98 in UTF-8, and 0x98 is no windows-1251 character.
        {"UTF-8 declared as windows-1251", cyrUtf8, msxml::kErrXmlEncoding},
        {"unknown encoding", "<?xml version=\"1.0\" encoding=\"no-such-code\"?><R/>",
         msxml::kErrXmlEncoding},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        errors->errors.clear();
        content->events.clear();
        EXPECT_EQ(Parse(c.bytes), c.code);
        ASSERT_EQ(errors->errors.size(), 1u);
        EXPECT_EQ(errors->errors[0].kind, "fatal");
        EXPECT_EQ(errors->errors[0].code, c.code);
        EXPECT_FALSE(errors->errors[0].message.empty());
        EXPECT_GE(errors->errors[0].line, 1);
        EXPECT_GE(errors->errors[0].column, 1);
        EXPECT_TRUE(content->events.empty() || content->events.back() != "doc-");
    }
}

TEST_F(ReaderTest, MissingFileAndFolderAreFatalWithoutPosition) {
    for (const std::string& path : {(dir.path() / "absent.xml").string(), dir.path().string()}) {
        SCOPED_TRACE(path);
        errors->errors.clear();
        EXPECT_EQ(reader->parseURL(path), msxml::kErrResourceNotFound);
        ASSERT_EQ(errors->errors.size(), 1u);
        EXPECT_EQ(errors->errors[0].kind, "fatal");
        EXPECT_NE(errors->errors[0].message.find(path), std::string::npos);
        EXPECT_EQ(errors->errors[0].line, 0);
    }
}

TEST_F(ReaderTest, ReportsPositionsInCharactersAfterTheTag) {
    // libxml2 counts some of these columns in bytes; the reader must count characters.
    content->recordWhitespace = false;
    std::vector<std::pair<int, int>> positions;
    struct Where : RecordingContent {
        std::vector<std::string>* log;
        com::HRESULT startElement(std::string_view, std::string_view local, std::string_view,
                                  const msxml::ISAXAttributes&) override {
            log->push_back("start " + std::string(local) + " " +
                           std::to_string(locator->lineNumber()) + ":" +
                           std::to_string(locator->columnNumber()));
            return com::S_OK;
        }
        com::HRESULT endElement(std::string_view, std::string_view local,
                                std::string_view) override {
            log->push_back("end " + std::string(local) + " " +
                           std::to_string(locator->lineNumber()) + ":" +
                           std::to_string(locator->columnNumber()));
            return com::S_OK;
        }
    };
    std::vector<std::string> log;
    auto where = std::make_shared<Where>();
    where->log = &log;
    reader->putContentHandler(where);
    std::string filler;
    for (int i = 0; i < 5000; ++i)
        filler += "<Строка>Ж</Строка>\n";  // pushes the end past many chunks
    ASSERT_EQ(Parse(nvlocale::Utf8ToCp1251("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"
                                           "<Корень>\n  <Имя>Пётр</Имя><Пусто/>\n" +
                                           filler + "<Последний>x</Последний></Корень>")),
              com::S_OK);
    ASSERT_GE(log.size(), 6u);
    EXPECT_EQ(log[0], "start Корень 2:9");
    EXPECT_EQ(log[1], "start Имя 3:8");
    EXPECT_EQ(log[2], "end Имя 3:18");
    EXPECT_EQ(log[3], "start Пусто 3:26");
    EXPECT_EQ(log[4], "end Пусто 3:26");
    EXPECT_EQ(log[log.size() - 3], "start Последний 5004:12");
    EXPECT_EQ(log[log.size() - 2], "end Последний 5004:25");
    EXPECT_EQ(log[log.size() - 1], "end Корень 5004:34");
}

TEST_F(ReaderTest, AFailingHandlerStopsTheParseAtOnce) {
    struct Case {
        const char* name;
        com::HRESULT answer;
        bool throws;
        com::HRESULT result;
    } cases[] = {
        {"failing result", com::E_FAIL, false, com::E_FAIL},
        {"exception", com::S_OK, true, com::E_UNEXPECTED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        content->events.clear();
        content->failWhen = [&](const std::string& e) -> com::HRESULT {
            if (e == "start B") {
                if (c.throws) throw std::runtime_error("handler failed");
                return c.answer;
            }
            return com::S_OK;
        };
        EXPECT_EQ(Parse("<R><A>1</A><B>2</B><C>3</C></R>"), c.result);
        EXPECT_EQ(content->events.back(), "start B");
        EXPECT_TRUE(errors->errors.empty());
    }
}

TEST_F(ReaderTest, AnErrorHandlerThatFailsAFatalErrorGivesItsOwnCode) {
    errors->answer = com::E_ABORT;
    EXPECT_EQ(Parse("<R>"), com::E_ABORT);
    EXPECT_EQ(errors->Count("fatal"), 1);
}

// The input is outside data: nothing it names is ever read.
TEST_F(ReaderTest, NeverLoadsWhatTheDocumentNames) {
    const std::string secret = dir.Write("secret.txt", "TOP-SECRET-CONTENT");
    const std::string dtd = dir.Write("ext.dtd", "<!ENTITY e \"FROM-DTD\">");
    struct Case {
        const char* name;
        std::string xml;
        com::HRESULT code;
    } cases[] = {
        {"external DTD", "<!DOCTYPE R SYSTEM \"" + dtd + "\"><R>&e;</R>", msxml::kErrXmlForbidden},
        {"public DTD on the network",
         "<!DOCTYPE R PUBLIC \"-//X//DTD X//EN\" \"http://example.com/x.dtd\"><R/>",
         msxml::kErrXmlForbidden},
        {"external entity", "<!DOCTYPE R [<!ENTITY s SYSTEM \"file://" + secret + "\">]><R>&s;</R>",
         msxml::kErrXmlForbidden},
        {"external parameter entity",
         "<!DOCTYPE R [<!ENTITY % p SYSTEM \"" + dtd + "\"> %p;]><R>&e;</R>",
         msxml::kErrXmlForbidden},
        {"unparsed entity",
         "<!DOCTYPE R [<!NOTATION n SYSTEM \"x\"><!ENTITY u SYSTEM \"" + secret +
             "\" NDATA n>]><R/>",
         msxml::kErrXmlForbidden},
        {"entity expansion bomb",
         "<!DOCTYPE R [<!ENTITY a "
         "\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
         "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
         "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
         "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
         "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
         "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">"
         "<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">]><R>&g;</R>",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        errors->errors.clear();
        content->events.clear();
        const com::HRESULT hr = Parse(c.xml);
        EXPECT_TRUE(com::FAILED(hr));
        ASSERT_EQ(errors->Count("fatal"), 1);
        if (c.code) {
            EXPECT_EQ(errors->errors[0].code, c.code);
        }
        for (const auto& e : content->events) {
            EXPECT_EQ(e.find("TOP-SECRET"), std::string::npos);
            EXPECT_EQ(e.find("FROM-DTD"), std::string::npos);
        }
    }
}

TEST_F(ReaderTest, RejectsUnknownFeaturesAndForeignCollections) {
    EXPECT_EQ(reader->putFeature("schema-validation", true), com::S_OK);
    EXPECT_EQ(reader->putFeature("exhaustive-errors", true), com::S_OK);
    EXPECT_EQ(reader->putFeature("preserve-system-identifiers", true), com::S_OK);
    EXPECT_EQ(reader->putFeature("no-such-feature", true), com::E_INVALIDARG);
    struct Foreign : msxml::XMLSchemaCache {
        com::HRESULT add(std::string_view, std::string_view) override { return com::S_OK; }
        int length() const override { return 1; }
    };
    EXPECT_EQ(reader->putProperty("schemas", std::make_shared<Foreign>()), com::E_INVALIDARG);
    EXPECT_EQ(reader->putProperty("no-such-property", msxml::CreateXMLSchemaCache40()),
              com::E_INVALIDARG);
}

TEST_F(ReaderTest, ReleasesThePreviousHandlerWhenANewOneIsSet) {
    std::weak_ptr<RecordingContent> old = content;
    reader->putContentHandler(std::make_shared<RecordingContent>());
    content.reset();
    EXPECT_TRUE(old.expired());
}

}  // namespace
