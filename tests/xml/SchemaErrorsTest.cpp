// The reader and the error handler together, over the project's own schema: each kind of
// schema error gives the system's code and text with the right element name, line and column;
// a repeated error counts once per certificate; the shipped examples give what they show.
#include <gtest/gtest.h>

#include <map>

#include "platform/msxml/SaxRecorder.h"
#include "xml/ParseSaxErrorHandler.h"

namespace {

using norvane::TParseSaxErrorHandler;

const std::string kSchema = NV_SOURCE_DIR "/data/schema/NDFL2.xsd";
const std::string kExamples = NV_SOURCE_DIR "/data/examples/";

// A minimal valid certificate, one block per line (line numbers below count from 1).
std::vector<std::string> CertificateLines() {
    return {
        "<НДФЛ2 ИдФайл=\"x\" ВерсФорм=\"4.00001\" ВерсПрог=\"t\">",
        "<Справка>",
        "<НомСпр>1</НомСпр><ДатаСпр>15.03.2007</ДатаСпр><ГодДох>2006</ГодДох><ИФНСНА>7707</ИФНСНА>",
        "<ИстДох><ЮЛ><ИННЮЛ>7707083893</ИННЮЛ><КПП>770701001</КПП><НаимОрг>ОАО</НаимОрг>"
        "<ОКАТО>45000000000</ОКАТО></ЮЛ></ИстДох>",
        "<ПолучДох><Фамилия>Иванов</Фамилия><Имя>Иван</Имя><Статус>1</Статус><ДатаРожд>12.04.1965</"
        "ДатаРожд>"
        "<Гражданство>643</Гражданство><УдЛичн><КодУдЛичн>21</КодУдЛичн><СерНомДок>45 06 "
        "123456</СерНомДок>"
        "</УдЛичн></ПолучДох>",
        "<Доходы><Ставка>13</Ставка><ДохВыч><Месяц>01</Месяц><КодДоход>2000</"
        "КодДоход><СумДоход>100.00</СумДоход>"
        "</ДохВыч></Доходы>",
        "<ОбщСвИЧ><СГДСумм>100.00</СГДСумм><ОблСумм>100.00</ОблСумм><НИОблСумм>13</НИОблСумм>"
        "<НУОблСумм>13</НУОблСумм></ОбщСвИЧ>",
        "</Справка>",
        "</НДФЛ2>",
    };
}

std::string Repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

std::string Join(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Empties the list of reported errors at the end of every certificate, as the controller does.
struct CertificateEnds : nvtest::RecordingContent {
    std::shared_ptr<TParseSaxErrorHandler> errors;
    com::HRESULT endElement(std::string_view uri, std::string_view local,
                            std::string_view qname) override {
        if (local == "Справка") errors->ClearReported();
        return RecordingContent::endElement(uri, local, qname);
    }
};

struct Seen {
    int32_t code;
    std::string text;
    int line, column;
};

class SchemaErrorsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto cache = msxml::CreateXMLSchemaCache40();
        ASSERT_EQ(cache->add("", kSchema), com::S_OK);
        reader->putFeature("schema-validation", true);
        reader->putFeature("exhaustive-errors", true);
        reader->putProperty("schemas", cache);
        errors->TranslateMessages = true;
        errors->OnError = [this](TParseSaxErrorHandler& h) {
            seen.push_back({h.ErrorCode, h.ErrorText, h.ErrorLine, h.ErrorColumn});
        };
        errors->OnFatalError = errors->OnError;
        content->errors = errors;
        reader->putContentHandler(content);
        reader->putErrorHandler(errors);
    }
    com::HRESULT ParseText(const std::string& xml) {
        seen.clear();
        return reader->parseURL(dir.Write("in.xml", xml));
    }

    nvtest::TempDir dir;
    std::shared_ptr<TParseSaxErrorHandler> errors = std::make_shared<TParseSaxErrorHandler>();
    std::shared_ptr<CertificateEnds> content = std::make_shared<CertificateEnds>();
    std::unique_ptr<msxml::SAXXMLReader> reader = msxml::CreateSAXXMLReader40();
    std::vector<Seen> seen;
};

TEST_F(SchemaErrorsTest, TheMinimalCertificateIsValid) {
    EXPECT_EQ(ParseText(Join(CertificateLines())), com::S_OK);
    EXPECT_TRUE(seen.empty());
}

TEST_F(SchemaErrorsTest, EachKindOfSchemaErrorGivesCodeTextAndPlace) {
    struct Case {
        const char* name;
        size_t line;  // 1-based line that is changed
        std::string from, to;
        int32_t code;
        std::string text;
        int column;
    } cases[] = {
        {"missing element", 5, "<ДатаРожд>12.04.1965</ДатаРожд>", "", 45,
         "Отсутствует обязательный элемент: ДатаРожд", 82},
        // With several candidates the last one is named, after the blank that followed the comma.
        {"missing element among candidates", 5, "<Фамилия>Иванов</Фамилия>", "", 45,
         "Отсутствует обязательный элемент:  Фамилия", 16},
        {"missing element at the end of its parent", 7, "<НУОблСумм>13</НУОблСумм>", "", 45,
         "Отсутствует обязательный элемент: НУОблСумм", 95},
        {"undeclared element", 5, "<Статус>1</Статус>", "<Статус>1</Статус><Пол>М</Пол>", 48,
         "Неизвестный реквизит: Пол", 74},
        {"exact length", 4, "<КПП>770701001</КПП>", "<КПП>77070100</КПП>", 41,
         "Недопустимая длина элемента", 57},
        {"maximum length", 4, "<НаимОрг>ОАО</НаимОрг>",
         "<НаимОрг>" + Repeated("Я", 161) + "</НаимОрг>", 41, "Недопустимая длина элемента", 238},
        {"invalid amount", 6, "<СумДоход>100.00</СумДоход>", "<СумДоход>100,00</СумДоход>", 43,
         "Недопустимое значение элемента", 105},
        {"invalid date", 3, "<ДатаСпр>15.03.2007</ДатаСпр>", "<ДатаСпр>2007-03-15</ДатаСпр>", 43,
         "Недопустимое значение элемента", 48},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto lines = CertificateLines();
        lines[c.line - 1] = Replaced(lines[c.line - 1], c.from, c.to);
        EXPECT_EQ(ParseText(Join(lines)), com::S_OK);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].code, c.code);
        EXPECT_EQ(seen[0].text, c.text);
        EXPECT_EQ(seen[0].line, static_cast<int>(c.line));
        EXPECT_EQ(seen[0].column, c.column);
    }
}

TEST_F(SchemaErrorsTest, AnErrorRepeatedInOneCertificateIsReportedOnceAndAgainInTheNext) {
    const std::string row =
        "<ДохВыч><Месяц>01</Месяц><КодДоход>2000</КодДоход><СумДоход>1,5</СумДоход></ДохВыч>";
    auto lines = CertificateLines();
    lines[5] = "<Доходы><Ставка>13</Ставка>" + row + row + "</Доходы>";
    std::string certificate;
    for (size_t i = 1; i + 1 < lines.size(); ++i) certificate += lines[i] + "\n";
    EXPECT_EQ(ParseText(lines.front() + "\n" + certificate + certificate + lines.back()),
              com::S_OK);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].text, "Недопустимое значение элемента");
    EXPECT_EQ(seen[0].line, 6);
    EXPECT_EQ(seen[1].line, 13);  // the same line of the second certificate
}

TEST_F(SchemaErrorsTest, TheShippedExamplesShowWhatTheirReadmeSays) {
    const std::string org = "ДОХОД-2НДФЛ-7707-7707083893770701001-";
    const std::map<std::string, std::vector<std::pair<int32_t, std::string>>> expected = {
        {org + "20070315-1.xml", {}},
        {"ДОХОД-2НДФЛ-5001-500100732259-20070320-1.xml", {}},
        {org + "20070315-2.xml", {{45, "Отсутствует обязательный элемент: ДатаРожд"}}},
        {org + "20070315-3.xml", {{48, "Неизвестный реквизит: Пол"}}},
        {org + "20070315-4.xml", {{41, "Недопустимая длина элемента"}}},
        {org + "20070315-5.xml", {{43, "Недопустимое значение элемента"}}},
        {org + "20060310-1.xml", {{48, "Неизвестный реквизит: СлЧаст"}}},
    };
    for (const auto& [file, wanted] : expected) {
        SCOPED_TRACE(file);
        seen.clear();
        EXPECT_EQ(reader->parseURL(kExamples + file), com::S_OK);
        std::vector<std::pair<int32_t, std::string>> got;
        for (const auto& s : seen) got.emplace_back(s.code, s.text);
        EXPECT_EQ(got, wanted);
        EXPECT_EQ(content->events.back(), "doc-");
    }
}

}  // namespace
