// The reader without validation: what reaches the content handler, how character data is
// delivered, how bad input ends, and that the input never reaches outside the file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <new>
#include <stdexcept>

#include "platform/locale/CodePage.h"
#include "platform/msxml/SaxRecorder.h"

namespace {

using nvtest::RecordingContent;
using nvtest::RecordingErrors;

// Every behaviour holds with libxml2 reading ahead on its own thread and without it.
class ReaderTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        reader->putFeature("read-ahead", GetParam());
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

TEST_P(ReaderTest, DeliversEventsInDocumentOrderWithDecodedAttributes) {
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
TEST_P(ReaderTest, EachRunOfCharacterDataArrivesInOneCall) {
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

TEST_P(ReaderTest, WhitespaceBetweenElementsIsCharacterData) {
    content->recordWhitespace = true;
    ASSERT_EQ(Parse("<R>\n  <A>1</A>\n</R>"), com::S_OK);
    EXPECT_EQ(content->events,
              (std::vector<std::string>{"doc+", "start R", "chars [\n  ]", "start A", "chars [1]",
                                        "end A", "chars [\n]", "end R", "doc-"}));
}

TEST_P(ReaderTest, ReadsWindows1251AsDeclaredAndHandsOverUtf8) {
    const std::string utf8 =
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<Справка Имя=\"Пётр\">Иванов</Справка>";
    ASSERT_EQ(Parse(nvlocale::Utf8ToCp1251(utf8)), com::S_OK);
    EXPECT_EQ(content->events, (std::vector<std::string>{"doc+", "start Справка Имя=[Пётр]",
                                                         "chars [Иванов]", "end Справка", "doc-"}));
    // A byte without a character is an encoding error that names it.
    errors->errors.clear();
    EXPECT_EQ(
        Parse(nvlocale::Utf8ToCp1251("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<R>\n"
                                     "Ива") +
              "\x98" + nvlocale::Utf8ToCp1251("нов</R>")),
        msxml::kErrXmlEncoding);
    ASSERT_EQ(errors->errors.size(), 1u);
    EXPECT_NE(errors->errors[0].message.find("bytes 0x98"), std::string::npos)
        << errors->errors[0].message;
}

// Every kind of unreadable input ends in one fatal error with a position, and parseURL fails
// with its code; nothing is delivered after it.
TEST_P(ReaderTest, BadInputEndsInOneFatalErrorAndAFailingParse) {
    const std::string cyrUtf8 =
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<R>Иванович</R>";
    struct Case {
        const char* name;
        std::string bytes;
        com::HRESULT code;
        std::string message = {};  // checked when given
    } cases[] = {
        {"truncated", "<R><A>1</A><B>2", msxml::kErrXmlTruncated,
         "Unexpected end of the document: element 'B' is not closed."},
        // The element that is left open is named, not the one that ended last.
        {"truncated after an end tag", "<R><A>1</A>", msxml::kErrXmlTruncated,
         "Unexpected end of the document: element 'R' is not closed."},
        {"a stray tag after the document element", "<R><A>1</A></R><", msxml::kErrXmlSyntax,
         "Extra content at the end of the document"},
        {"truncated in a tag", "<R><A>1</A><B", msxml::kErrXmlTruncated},
        {"not XML", "this is plain text\n", msxml::kErrXmlNotXml},
        {"empty file", "", msxml::kErrXmlNotXml},
        {"broken nesting", "<R><A></R>", msxml::kErrXmlSyntax},
        {"windows-1251 without declaration", nvlocale::Utf8ToCp1251("<R>Иванов</R>"),
         msxml::kErrXmlEncoding},
        {"windows-1251 declared as UTF-8",
         nvlocale::Utf8ToCp1251("<?xml version=\"1.0\" encoding=\"UTF-8\"?><R>Иванов</R>"),
         msxml::kErrXmlEncoding},
        // The mark says UTF-8, so the declaration does not hold (the bytes of "Ж" would read
        // as "Р–").
        {"UTF-8 with its byte-order mark declared as windows-1251",
         "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"windows-1251\"?><R>Ж</R>",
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
        if (!c.message.empty()) {
            EXPECT_EQ(errors->errors[0].message, c.message);
        }
        EXPECT_GE(errors->errors[0].line, 1);
        EXPECT_GE(errors->errors[0].column, 1);
        EXPECT_TRUE(content->events.empty() || content->events.back() != "doc-");
    }
}

// Only a regular file is read; a FIFO would block the open (and the reads) forever, so the
// test would hang, not fail, if it were opened as a file.
TEST_P(ReaderTest, AnythingButARegularFileIsFatalWithoutPosition) {
    const std::string fifo = (dir.path() / "fifo.xml").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = (dir.path() / "link-to-fifo.xml").string();
    ASSERT_EQ(::symlink(fifo.c_str(), link.c_str()), 0);
    for (const std::string& path : {(dir.path() / "absent.xml").string(), dir.path().string(), fifo,
                                    link, std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        errors->errors.clear();
        EXPECT_EQ(reader->parseURL(path), msxml::kErrResourceNotFound);
        ASSERT_EQ(errors->errors.size(), 1u);
        EXPECT_EQ(errors->errors[0].kind, "fatal");
        EXPECT_NE(errors->errors[0].message.find(path), std::string::npos);
        EXPECT_EQ(errors->errors[0].line, 0);
    }
    // A link to a regular file is followed.
    const std::string real = dir.Write("real.xml", "<R/>");
    const std::string toReal = (dir.path() / "link-to-real.xml").string();
    ASSERT_EQ(::symlink(real.c_str(), toReal.c_str()), 0);
    EXPECT_EQ(reader->parseURL(toReal), com::S_OK);
}

namespace {

std::string Nested(int depth) {
    std::string x;
    for (int i = 0; i < depth; ++i) x += "<e>";
    for (int i = 0; i < depth; ++i) x += "</e>";
    return x;
}

std::string WithAttributes(const std::string& name, int count, const std::string& value = "1") {
    std::string x = "<" + name;
    for (int i = 0; i < count; ++i) x += " a" + std::to_string(i) + "=\"" + value + "\"";
    return x + "/>";
}

std::string DistinctNames(int count) {
    std::string x;
    for (int i = 0; i < count; ++i) x += "<n" + std::to_string(i) + "/>";
    return x;
}

std::string Repeated(const std::string& piece, int count) {
    std::string x;
    for (int i = 0; i < count; ++i) x += piece;
    return x;
}

std::string Utf16Le(const std::string& ascii) {
    std::string x = "\xFF\xFE";
    for (char c : ascii) x += std::string{c, '\0'};
    return x;
}

}  // namespace

// Nesting, attributes and distinct names are bounded: past the limits a document costs the
// handlers memory with its depth, and libxml2 time with the square of a tag's attributes or of
// the names in its dictionary. What lies within the limits, and "=" signs outside start tags, is
// read as before.
TEST_P(ReaderTest, NestingAttributesAndNamesAreBounded) {
    const int many = 300;
    struct Case {
        const char* name;
        std::string bytes;
        com::HRESULT result;
    } cases[] = {
        {"256 levels", Nested(256), com::S_OK},
        {"257 levels", Nested(257), msxml::kErrXmlLimit},
        {"256 attributes", "<R>" + WithAttributes("B", 256) + "</R>", com::S_OK},
        {"257 attributes", "<R><A/>" + WithAttributes("B", 257) + "</R>", msxml::kErrXmlLimit},
        {"257 namespace declarations",
         "<R" +
             [] {
                 std::string x;
                 for (int i = 0; i < 257; ++i)
                     x += " xmlns:p" + std::to_string(i) + "='urn:" + std::to_string(i) + "'";
                 return x;
             }() +
             "/>",
         msxml::kErrXmlLimit},
        // The root and its children: 65536 distinct names, then one more.
        {"65536 names", "<R>" + DistinctNames(65535) + "<n0/></R>", com::S_OK},
        {"65537 names", "<R>" + DistinctNames(65536) + "<B/></R>", msxml::kErrXmlLimit},
        {"a tag across many chunks",
         "<R>" + WithAttributes("B", 257, std::string(1000, 'v')) + "</R>", msxml::kErrXmlLimit},
        {"UTF-16",
         Utf16Le("<?xml version=\"1.0\" encoding=\"UTF-16\"?><R>" + WithAttributes("B", 257) +
                 "</R>"),
         msxml::kErrXmlLimit},
        {"signs in values",
         "<R a='" + Repeated("x=y>", many) + "' b=\"'" + Repeated("=", many) + "\"/>", com::S_OK},
        {"signs in text", "<R>" + Repeated("a=b ' ", many) + "</R>", com::S_OK},
        {"signs in a comment", "<R><!-- it's " + Repeated("=", many) + " --></R>", com::S_OK},
        {"signs in CDATA", "<R><![CDATA[<x " + Repeated("a='1' ", many) + ">]]></R>", com::S_OK},
        {"signs in a processing instruction", "<R><?p " + Repeated("a=\"1\" ", many) + "?></R>",
         com::S_OK},
        {"signs in the internal subset",
         "<!DOCTYPE R [<!-- don't --><!ENTITY e '" + Repeated("a=1 >", many) +
             "'><?p a=1?>]><R>&e;</R>",
         com::S_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        errors->errors.clear();
        content->events.clear();
        EXPECT_EQ(Parse(c.bytes), c.result);
        if (c.result == com::S_OK) {
            EXPECT_TRUE(errors->errors.empty());
            continue;
        }
        ASSERT_EQ(errors->errors.size(), 1u);
        EXPECT_EQ(errors->errors[0].kind, "fatal");
        EXPECT_NE(errors->errors[0].message.find("the reader's limit"), std::string::npos);
        // The refused element never reaches the handler; what came before it does.
        for (const auto& e : content->events) EXPECT_EQ(e.rfind("start B", 0), std::string::npos);
    }
    // The elements before a refused tag were delivered.
    content->events.clear();
    Parse("<R><A/>" + WithAttributes("B", 257) + "</R>");
    EXPECT_EQ(content->events, (std::vector<std::string>{"doc+", "start R", "start A", "end A"}));
}

TEST_P(ReaderTest, ReportsPositionsInCharactersAfterTheTag) {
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

TEST_P(ReaderTest, AFailingHandlerStopsTheParseAtOnce) {
    struct Case {
        const char* name;
        com::HRESULT answer;
        std::function<void()> raise;
        com::HRESULT result;
    } cases[] = {
        {"failing result", com::E_FAIL, nullptr, com::E_FAIL},
        {"exception", com::S_OK, [] { throw std::runtime_error("handler failed"); },
         com::E_UNEXPECTED},
        // Memory running out in a handler is told apart from its other failures.
        {"out of memory", com::S_OK, [] { throw std::bad_alloc(); }, com::E_OUTOFMEMORY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        content->events.clear();
        content->failWhen = [&](const std::string& e) -> com::HRESULT {
            if (e == "start B") {
                if (c.raise) c.raise();
                return c.answer;
            }
            return com::S_OK;
        };
        // Far into a long document, past what the reader reads ahead at a time.
        std::string doc = "<R><A>1</A>";
        for (int i = 0; i < 20000; ++i) doc += "<X>x</X>";
        doc += "<B>2</B><C>3</C>";
        for (int i = 0; i < 20000; ++i) doc += "<Y/>";
        EXPECT_EQ(Parse(doc + "</R>"), c.result);
        EXPECT_EQ(content->events.back(), "start B");
        EXPECT_TRUE(errors->errors.empty());
    }
}

TEST_P(ReaderTest, AnErrorHandlerThatFailsAFatalErrorGivesItsOwnCode) {
    errors->answer = com::E_ABORT;
    EXPECT_EQ(Parse("<R>"), com::E_ABORT);
    EXPECT_EQ(errors->Count("fatal"), 1);
}

// The input is outside data: nothing it names is ever read.
TEST_P(ReaderTest, NeverLoadsWhatTheDocumentNames) {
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

TEST_P(ReaderTest, RejectsUnknownFeaturesAndForeignCollections) {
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

TEST_P(ReaderTest, ReleasesThePreviousHandlerWhenANewOneIsSet) {
    std::weak_ptr<RecordingContent> old = content;
    reader->putContentHandler(std::make_shared<RecordingContent>());
    content.reset();
    EXPECT_TRUE(old.expired());
}

INSTANTIATE_TEST_SUITE_P(ReadAhead, ReaderTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Ahead" : "InLine"; });

}  // namespace
