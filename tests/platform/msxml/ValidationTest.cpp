// The reader with the XSD validator: codes and messages in MSXML's form for each kind of
// schema error, their positions, their order among the events, and exhaustive reporting.
#include <gtest/gtest.h>

#include "platform/msxml/SaxRecorder.h"

namespace {

using nvtest::RecordingContent;
using nvtest::RecordingErrors;

const char* kSchema = R"(<?xml version="1.0" encoding="UTF-8"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
  <xs:element name="Файл">
    <xs:complexType>
      <xs:sequence>
        <xs:element name="Док" maxOccurs="unbounded">
          <xs:complexType>
            <xs:sequence>
              <xs:element name="Номер" type="Т4"/>
              <xs:element name="Имя" type="Т10"/>
              <xs:element name="Сумма" type="xs:decimal" minOccurs="0"/>
              <xs:element name="Код" type="Код"/>
            </xs:sequence>
          </xs:complexType>
        </xs:element>
      </xs:sequence>
      <xs:attribute name="Ид" type="Т10" use="required"/>
    </xs:complexType>
  </xs:element>
  <xs:simpleType name="Т4"><xs:restriction base="xs:string">
    <xs:length value="4"/><xs:pattern value="[0-9]*"/></xs:restriction></xs:simpleType>
  <xs:simpleType name="Т10"><xs:restriction base="xs:string">
    <xs:minLength value="1"/><xs:maxLength value="10"/></xs:restriction></xs:simpleType>
  <xs:simpleType name="Код"><xs:restriction base="xs:string">
    <xs:enumeration value="01"/><xs:enumeration value="02"/></xs:restriction></xs:simpleType>
</xs:schema>
)";

// Every behaviour holds with libxml2 reading ahead on its own thread and without it.
class ValidationTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        reader->putFeature("read-ahead", GetParam());
        auto cache = msxml::CreateXMLSchemaCache40();
        ASSERT_EQ(cache->add("", dir.Write("test.xsd", kSchema)), com::S_OK);
        reader->putFeature("schema-validation", true);
        reader->putFeature("exhaustive-errors", true);
        reader->putProperty("schemas", cache);
        reader->putContentHandler(content);
        reader->putErrorHandler(errors);
        errors->sharedEvents = &content->events;
    }
    // One document with the given certificate body on line 2.
    com::HRESULT ParseDoc(const std::string& line2, const std::string& rootAttrs = " Ид=\"1\"") {
        return reader->parseURL(
            dir.Write("in.xml", "<Файл" + rootAttrs + ">\n" + line2 + "\n</Файл>"));
    }

    nvtest::TempDir dir;
    std::shared_ptr<RecordingContent> content = std::make_shared<RecordingContent>();
    std::shared_ptr<RecordingErrors> errors = std::make_shared<RecordingErrors>();
    std::unique_ptr<msxml::SAXXMLReader> reader = msxml::CreateSAXXMLReader40();
};

const std::string kGood = "<Номер>1234</Номер><Имя>Пётр</Имя>";

TEST_P(ValidationTest, AValidDocumentGivesNoError) {
    EXPECT_EQ(ParseDoc("<Док>" + kGood + "<Сумма>10.5</Сумма><Код>01</Код></Док>"), com::S_OK);
    EXPECT_TRUE(errors->errors.empty());
}

// Each kind of schema error, with the code, the message and the place (line 2, the column
// just after the tag at which the validator decides).
TEST_P(ValidationTest, EachKindOfErrorHasMsxmlCodeMessageAndPosition) {
    struct Case {
        const char* name;
        std::string line2;
        com::HRESULT code;
        std::string message;
        int line, column;
        std::string rootAttrs = " Ид=\"1\"";
    } cases[] = {
        {"missing element, found at the next one", "<Док><Номер>1234</Номер><Код>01</Код></Док>",
         com::E_FAIL,
         "Element 'Код' is unexpected according to content model of parent element 'Док'. "
         "Expecting: Имя.",
         2, 30},
        {"missing element, found at the parent's end", "<Док><Номер>1234</Номер></Док>",
         com::E_FAIL,
         "Content of element 'Док' is incomplete according to the DTD/Schema. Expecting: Имя.", 2,
         31},
        {"misplaced element with several candidates", "<Док>" + kGood + "<Номер>1234</Номер></Док>",
         com::E_FAIL,
         "Element 'Номер' is unexpected according to content model of parent element 'Док'. "
         "Expecting: Сумма, Код.",
         2, 47},
        {"undeclared element", "<Док><Номер>1234</Номер><Отчество>x</Отчество></Док>", com::E_FAIL,
         "The element 'Отчество' is used but not declared in the DTD/Schema.", 2, 35},
        {"exact length, too short", "<Док><Номер>123</Номер><Имя>a</Имя><Код>01</Код></Док>",
         msxml::kErrFacetViolation,
         "The value '123' of element 'Номер' violates the length constraint of '4': its length is "
         "3, below the "
         "minLength of '4' that it sets.",
         2, 24},
        {"exact length, too long", "<Док><Номер>12345</Номер><Имя>a</Имя><Код>01</Код></Док>",
         msxml::kErrFacetViolation,
         "The value '12345' of element 'Номер' violates the length constraint of '4': its length "
         "is 5, above the "
         "maxLength of '4' that it sets.",
         2, 26},
        {"maxLength", "<Док><Номер>1234</Номер><Имя>АБВГДЕЖЗИКЛ</Имя><Код>01</Код></Док>",
         msxml::kErrFacetViolation,
         "The value 'АБВГДЕЖЗИКЛ' of element 'Имя' violates the maxLength constraint of '10': its "
         "length is 11.",
         2, 47},
        {"minLength", "<Док><Номер>1234</Номер><Имя></Имя><Код>01</Код></Док>",
         msxml::kErrFacetViolation,
         "The value '' of element 'Имя' violates the minLength constraint of '1': its length is 0.",
         2, 36},
        {"invalid value", "<Док>" + kGood + "<Сумма>1,5</Сумма><Код>01</Код></Док>",
         msxml::kErrInvalidValue,
         "The value '1,5' of element 'Сумма' is invalid according to its data type.", 2, 58},
        {"value outside an enumeration", "<Док>" + kGood + "<Код>03</Код></Док>",
         msxml::kErrFacetViolation,
         "The value '03' of element 'Код' violates the enumeration constraint.", 2, 53},
        // A value that spells a length facet's name would read as a wrong length: it is left
        // out of the message.
        {"value outside an enumeration naming a length facet",
         "<Док>" + kGood + "<Код>maxLength</Код></Док>", msxml::kErrFacetViolation,
         "The value of element 'Код' violates the enumeration constraint.", 2, 60},
        {"required attribute missing", "<Док>" + kGood + "<Код>01</Код></Док>", com::E_FAIL,
         "Required attribute 'Ид' of element 'Файл' is missing. Expecting: Ид.", 1, 7, ""},
        {"undeclared attribute", "<Док>" + kGood + "<Код>01</Код></Док>", com::E_FAIL,
         "The element 'Лишний' is used but not declared in the DTD/Schema: it stands as an "
         "attribute of 'Файл'.",
         1, 25, " Ид=\"1\" Лишний=\"2\""},
        {"attribute value too long", "<Док>" + kGood + "<Код>01</Код></Док>",
         msxml::kErrFacetViolation,
         "The value '12345678901' of attribute 'Ид' of element 'Файл' violates the maxLength "
         "constraint of '10': "
         "its length is 11.",
         1, 24, " Ид=\"12345678901\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        errors->errors.clear();
        EXPECT_EQ(ParseDoc(c.line2, c.rootAttrs), com::S_OK);
        ASSERT_EQ(errors->errors.size(), 1u);
        EXPECT_EQ(errors->errors[0].kind, "error");
        EXPECT_EQ(errors->errors[0].code, c.code);
        EXPECT_EQ(errors->errors[0].message, c.message);
        EXPECT_EQ(errors->errors[0].line, c.line);
        EXPECT_EQ(errors->errors[0].column, c.column);
    }
}

TEST_P(ValidationTest, AnUndeclaredDocumentElementIsNamed) {
    EXPECT_EQ(reader->parseURL(dir.Write("in.xml", "<Корень><Док/></Корень>")), com::S_OK);
    ASSERT_EQ(errors->errors.size(), 1u);
    EXPECT_EQ(errors->errors[0].code, com::E_FAIL);
    EXPECT_EQ(errors->errors[0].message,
              "The element 'Корень' is used but not declared in the DTD/Schema.");
}

// An error about an element's start arrives inside it (after startElement); one about its
// value or its missing children arrives before its endElement.
TEST_P(ValidationTest, ErrorsArriveWhileTheirElementIsOpen) {
    ParseDoc(
        "<Док><Номер>1234</Номер><Лишний/><Имя>a</Имя><Код>01</Код></Док><Док><Номер>1</"
        "Номер><Имя>a</Имя>"
        "<Код>01</Код></Док>");
    const auto& ev = content->events;
    auto at = [&](const std::string& e) { return std::find(ev.begin(), ev.end(), e) - ev.begin(); };
    const auto undeclared =
        at("error The element 'Лишний' is used but not declared in the DTD/Schema.");
    ASSERT_LT(undeclared, static_cast<long>(ev.size()));
    EXPECT_EQ(ev[undeclared - 1], "start Лишний");
    EXPECT_EQ(ev[undeclared + 1], "end Лишний");
    const auto length = at(
        "error The value '1' of element 'Номер' violates the length constraint of '4': its length "
        "is 1, below the minLength of '4' that it sets.");
    ASSERT_LT(length, static_cast<long>(ev.size()));
    EXPECT_EQ(ev[length - 1], "chars [1]");
    EXPECT_EQ(ev[length + 1], "end Номер");
}

// A child element inside an element that holds a value or nothing is a misplaced element,
// whatever kind of type its parent has, and one that no schema declares is named so; text in
// an empty element stays an invalid value.
TEST_P(ValidationTest, AChildOfAnElementWithoutElementContentIsAMisplacedElement) {
    auto cache = msxml::CreateXMLSchemaCache40();
    ASSERT_EQ(cache->add("", dir.Write("holders.xsd", R"(<?xml version="1.0" encoding="UTF-8"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
  <xs:element name="Узел"><xs:complexType><xs:choice>
    <xs:element name="Текст" type="xs:string"/>
    <xs:element name="Пусто"><xs:complexType/></xs:element>
    <xs:element name="Сумма"><xs:complexType><xs:simpleContent><xs:extension base="xs:decimal">
      <xs:attribute name="Вид"/></xs:extension></xs:simpleContent></xs:complexType></xs:element>
  </xs:choice></xs:complexType></xs:element>
</xs:schema>
)")),
              com::S_OK);
    reader->putProperty("schemas", cache);
    const std::string undeclared =
        "The element 'Лишний' is used but not declared in the DTD/Schema.";
    auto misplaced = [](const std::string& child, const std::string& parent) {
        return "The element '" + child +
               "' is unexpected according to content model of parent element '" + parent +
               "': it may hold no elements.";
    };
    struct Case {
        std::string body;
        com::HRESULT code;
        std::string message;
    } cases[] = {
        {"<Текст>1<Лишний/></Текст>", com::E_FAIL, undeclared},
        {"<Текст>1<Пусто/></Текст>", com::E_FAIL, misplaced("Пусто", "Текст")},
        {"<Пусто><Лишний/></Пусто>", com::E_FAIL, undeclared},
        {"<Пусто><Текст>1</Текст></Пусто>", com::E_FAIL, misplaced("Текст", "Пусто")},
        {"<Сумма>1<Лишний/></Сумма>", com::E_FAIL, undeclared},
        {"<Сумма>1<Пусто/></Сумма>", com::E_FAIL, misplaced("Пусто", "Сумма")},
        {"<Пусто>1</Пусто>", msxml::kErrInvalidValue,
         "Element 'Пусто' may not contain text: Character content is not allowed, because the "
         "content type is empty."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        errors->errors.clear();
        EXPECT_EQ(reader->parseURL(dir.Write("in.xml", "<Узел>" + c.body + "</Узел>")), com::S_OK);
        ASSERT_FALSE(errors->errors.empty());
        EXPECT_EQ(errors->errors[0].code, c.code);
        EXPECT_EQ(errors->errors[0].message, c.message);
    }
}

TEST_P(ValidationTest, ExhaustiveErrorsGoOnAndEachValueIsReportedOnce) {
    // The same bad value in two certificates, and another bad value between them.
    ParseDoc(
        "<Док><Номер>12</Номер><Имя>a</Имя><Код>1</Код></Док><Док><Номер>12</Номер><Имя>a</"
        "Имя><Код>01</Код>"
        "</Док>");
    ASSERT_EQ(errors->errors.size(), 3u);
    EXPECT_EQ(errors->errors[0].message, errors->errors[2].message);
    EXPECT_NE(errors->errors[0].column, errors->errors[2].column);
    EXPECT_EQ(content->events.back(), "doc-");
}

TEST_P(ValidationTest, AValueThatBreaksTwoFacetsIsReportedOnce) {
    ParseDoc("<Док><Номер>12a</Номер><Имя>a</Имя><Код>01</Код></Док>");
    ASSERT_EQ(errors->errors.size(), 1u);
    EXPECT_EQ(errors->errors[0].code, msxml::kErrFacetViolation);
}

TEST_P(ValidationTest, WithoutExhaustiveErrorsTheFirstErrorEndsTheParse) {
    reader->putFeature("exhaustive-errors", false);
    EXPECT_EQ(ParseDoc("<Док><Номер>12</Номер><Имя>a</Имя><Код>1</Код></Док>"),
              msxml::kErrFacetViolation);
    ASSERT_EQ(errors->errors.size(), 1u);
    EXPECT_NE(content->events.back(), "doc-");
}

TEST_P(ValidationTest, WithoutTheFeatureOrWithoutSchemasNothingIsValidated) {
    reader->putFeature("schema-validation", false);
    EXPECT_EQ(ParseDoc("<Чужой/>"), com::S_OK);
    reader->putFeature("schema-validation", true);
    reader->putProperty("schemas", nullptr);
    EXPECT_EQ(ParseDoc("<Чужой/>"), com::S_OK);
    EXPECT_TRUE(errors->errors.empty());
}

TEST_P(ValidationTest, AnErrorHandlerThatFailsStopsTheParse) {
    errors->answer = com::E_UNEXPECTED;
    EXPECT_EQ(ParseDoc("<Док><Номер>12</Номер><Имя>a</Имя><Код>1</Код></Док>"), com::E_UNEXPECTED);
    ASSERT_EQ(errors->errors.size(), 1u);
    EXPECT_EQ(content->events.back(), "error " + errors->errors[0].message);
}

INSTANTIATE_TEST_SUITE_P(ReadAhead, ValidationTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Ahead" : "InLine"; });

}  // namespace
