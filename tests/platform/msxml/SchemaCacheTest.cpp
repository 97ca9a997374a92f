// The schema collection: how schemas are added, replaced and refused, and that the reader
// validates against what the collection holds at the time of the parse.
#include <gtest/gtest.h>

#include "platform/com/ComError.h"
#include "platform/msxml/SaxRecorder.h"

namespace {

std::string Schema(const std::string& root, const std::string& target = "") {
    std::string ns =
        target.empty() ? "" : " targetNamespace=\"" + target + "\" xmlns=\"" + target + "\"";
    return "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"" + ns +
           ">"
           "<xs:element name=\"" +
           root + "\" type=\"xs:string\"/></xs:schema>";
}

class SchemaCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        reader->putFeature("schema-validation", true);
        reader->putFeature("exhaustive-errors", true);
        reader->putProperty("schemas", cache);
        reader->putErrorHandler(errors);
    }
    int ErrorsFor(const std::string& xml) {
        errors->errors.clear();
        EXPECT_EQ(reader->parseURL(dir.Write("doc.xml", xml)), com::S_OK);
        return static_cast<int>(errors->errors.size());
    }
    std::string Doubled(std::string path) {
        std::string out;
        for (char c : path) out += c == '/' ? std::string("//") : std::string(1, c);
        return out;
    }

    nvtest::TempDir dir;
    std::shared_ptr<msxml::XMLSchemaCache> cache = msxml::CreateXMLSchemaCache40();
    std::shared_ptr<nvtest::RecordingErrors> errors = std::make_shared<nvtest::RecordingErrors>();
    std::unique_ptr<msxml::SAXXMLReader> reader = msxml::CreateSAXXMLReader40();
};

TEST_F(SchemaCacheTest, AcceptsDoubledSlashesAndFileUrls) {
    EXPECT_EQ(cache->add("", Doubled(dir.Write("a.xsd", Schema("A")))), com::S_OK);
    EXPECT_EQ(cache->length(), 1);
    EXPECT_EQ(cache->add("urn:b", "file://" + dir.Write("b.xsd", Schema("B", "urn:b"))), com::S_OK);
    EXPECT_EQ(cache->length(), 2);
}

TEST_F(SchemaCacheTest, ASchemaForTheSameNamespaceReplacesTheEarlierOne) {
    ASSERT_EQ(cache->add("", dir.Write("a.xsd", Schema("A"))), com::S_OK);
    EXPECT_EQ(ErrorsFor("<A>x</A>"), 0);
    ASSERT_EQ(cache->add("", dir.Write("b.xsd", Schema("B"))), com::S_OK);
    EXPECT_EQ(cache->length(), 1);
    // The reader holds the collection, so the replacement counts from the next parse on.
    EXPECT_EQ(ErrorsFor("<B>x</B>"), 0);
    EXPECT_EQ(ErrorsFor("<A>x</A>"), 1);
}

TEST_F(SchemaCacheTest, SchemasOfSeveralNamespacesValidateTogether) {
    ASSERT_EQ(cache->add("", dir.Write("a.xsd", Schema("A"))), com::S_OK);
    ASSERT_EQ(cache->add("urn:b", dir.Write("b.xsd", Schema("B", "urn:b"))), com::S_OK);
    EXPECT_EQ(ErrorsFor("<A>x</A>"), 0);
    EXPECT_EQ(ErrorsFor("<B xmlns=\"urn:b\">x</B>"), 0);
    EXPECT_EQ(ErrorsFor("<B>x</B>"), 1);
}

TEST_F(SchemaCacheTest, RefusesSchemasThatCannotBeUsedAndSaysWhy) {
    ASSERT_EQ(cache->add("", dir.Write("good.xsd", Schema("A"))), com::S_OK);
    struct Case {
        const char* name;
        std::string ns;
        std::string location;
        com::HRESULT code;
        std::string textPart;
    } cases[] = {
        {"missing file", "", (dir.path() / "none.xsd").string(), msxml::kErrResourceNotFound,
         "none.xsd"},
        {"a folder", "", dir.path().string(), msxml::kErrResourceNotFound, "not a regular file"},
        {"not XML", "", dir.Write("bad1.xsd", "<xs:schema"), com::E_FAIL, "not well-formed"},
        {"unknown type", "",
         dir.Write("bad2.xsd",
                   "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
                   "<xs:element name=\"A\" type=\"NoSuchType\"/></xs:schema>"),
         com::E_FAIL, "cannot be compiled"},
        {"other namespace", "urn:other", dir.Write("bad3.xsd", Schema("A", "urn:x")), com::E_FAIL,
         "urn:x"},
        {"empty location", "", "", com::E_INVALIDARG, "empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        com::TakeErrorText();
        EXPECT_EQ(cache->add(c.ns, c.location), c.code);
        EXPECT_NE(com::TakeErrorText().find(c.textPart), std::string::npos);
        EXPECT_EQ(cache->length(), 1);
    }
    EXPECT_EQ(ErrorsFor("<A>x</A>"), 0);
}

TEST_F(SchemaCacheTest, AnIncludedSchemaDeclaresItsElementsToo) {
    dir.Write(
        "part.xsd",
        "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
        "<xs:complexType name=\"T\"><xs:sequence><xs:element name=\"Inner\" type=\"xs:string\"/>"
        "</xs:sequence></xs:complexType></xs:schema>");
    ASSERT_EQ(cache->add("", dir.Write("main.xsd",
                                       "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
                                       "<xs:include schemaLocation=\"part.xsd\"/>"
                                       "<xs:element name=\"Outer\" type=\"T\"/></xs:schema>")),
              com::S_OK);
    ErrorsFor("<Outer><Inner>1</Inner><Inner>2</Inner></Outer>");
    ASSERT_EQ(errors->errors.size(), 1u);
    // Declared (in the included part), only in the wrong place: not an unknown element.
    EXPECT_EQ(errors->errors[0].message.find("not declared"), std::string::npos);
}

}  // namespace
