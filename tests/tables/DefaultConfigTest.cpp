// The shipped configuration against the shipped schema: every configured path names an element
// or attribute the schema has, every leaf of the schema lands in some column, and the columns
// that the checks and the error sink read exist. A typo in the configuration would otherwise
// leave a column silently empty.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <map>
#include <set>
#include <string>

#include "platform/vcl/IniFile.h"
#include "tables/CustomTables.h"

using namespace norvane;

namespace {

const std::string kIni = std::string(NV_SOURCE_DIR) + "/data/config/Norvane.INI";
const std::string kXsd = std::string(NV_SOURCE_DIR) + "/data/schema/NDFL2.xsd";

// The element paths of a schema in the buffer's comma form, which of them are leaves, and the
// attributes of each.
struct SchemaPaths {
    std::set<std::string> elements;
    std::set<std::string> leaves;
    std::map<std::string, std::set<std::string>> attributes;
};

std::string Attr(xmlNode* n, const char* name) {
    xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
    std::string s = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
    return s;
}

bool Is(xmlNode* n, const char* localName) {
    return n->type == XML_ELEMENT_NODE &&
           std::string(reinterpret_cast<const char*>(n->name)) == localName;
}

class SchemaWalker {
public:
    explicit SchemaWalker(xmlNode* schema) {
        for (xmlNode* c = schema->children; c; c = c->next)
            if (Is(c, "complexType")) types_[Attr(c, "name")] = c;
        for (xmlNode* c = schema->children; c; c = c->next)
            if (Is(c, "element")) Element(c, "");
    }
    SchemaPaths paths;

private:
    void Element(xmlNode* e, const std::string& parent) {
        const std::string path = parent.empty() ? Attr(e, "name") : parent + "," + Attr(e, "name");
        paths.elements.insert(path);
        xmlNode* type = nullptr;
        for (xmlNode* c = e->children; c; c = c->next)
            if (Is(c, "complexType")) type = c;
        if (!type) {
            auto it = types_.find(Attr(e, "type"));
            if (it != types_.end()) type = it->second;
        }
        if (!type) {
            paths.leaves.insert(path);
            return;
        }
        Content(type, path);
    }
    void Content(xmlNode* n, const std::string& path) {
        for (xmlNode* c = n->children; c; c = c->next) {
            if (Is(c, "element")) Element(c, path);
            else if (Is(c, "attribute")) paths.attributes[path].insert(Attr(c, "name"));
            else if (c->type == XML_ELEMENT_NODE) Content(c, path);  // sequence, choice, ...
        }
    }
    std::map<std::string, xmlNode*> types_;
};

class DefaultConfig : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        xmlDoc* doc = xmlReadFile(kXsd.c_str(), nullptr, XML_PARSE_NONET);
        ASSERT_NE(doc, nullptr) << kXsd;
        schema_ = SchemaWalker(xmlDocGetRootElement(doc)).paths;
        xmlFreeDoc(doc);
    }
    void SetUp() override {
        vcl::IniFile ini(kIni);
        ASSERT_TRUE(ini.Loaded()) << kIni;
        ASSERT_TRUE(tables_.LoadFromIni(ini));
    }
    const TCustomTable& Table(const char* name) const {
        int i = tables_.IndexOfTable(name);
        EXPECT_GE(i, 0) << name;
        return *tables_.Items(i < 0 ? 0 : i);
    }
    static SchemaPaths schema_;
    TCustomTables tables_;
};
SchemaPaths DefaultConfig::schema_;

TEST_F(DefaultConfig, ListsTheSixTablesWithTheFileTableFirst) {
    std::vector<std::string> names;
    for (int i = 0; i < tables_.Count(); ++i) names.push_back(tables_.Items(i)->Name());
    EXPECT_EQ(names, (std::vector<std::string>{"TMP_SP", "TMP_SPR", "TMP_DV", "TMP_SV", "TMP_IV",
                                               "TMP_ERR"}));
    EXPECT_EQ(Table("TMP_SP").Parent(), "НДФЛ2");
    EXPECT_EQ(Table("TMP_SPR").Parent(), "НДФЛ2,Справка");
    EXPECT_EQ(Table("TMP_ERR").Parent(), "");
}

TEST_F(DefaultConfig, EveryConfiguredPathExistsInTheSchema) {
    ASSERT_FALSE(schema_.elements.empty());
    for (int t = 0; t < tables_.Count(); ++t) {
        const TCustomTable& table = *tables_.Items(t);
        if (table.Parent().empty()) continue;
        EXPECT_TRUE(schema_.elements.count(table.Parent())) << table.Parent();
        std::set<std::string> names;
        for (int f = 0; f < table.FieldCount(); ++f) {
            const TCustomField& field = *table.Field(f);
            EXPECT_TRUE(names.insert(field.Name()).second)
                << table.Name() << " has the column " << field.Name() << " twice";
            if (field.Source().empty()) continue;
            if (field.IsAttribute())
                EXPECT_TRUE(schema_.attributes[table.Parent()].count(field.Name()))
                    << table.Name() << "." << field.Name();
            else
                EXPECT_TRUE(schema_.elements.count(table.ElementPath(f)))
                    << table.Name() << "." << field.Name() << " <- " << table.ElementPath(f);
        }
    }
}

TEST_F(DefaultConfig, EveryLeafAndAttributeOfTheSchemaLandsInAColumn) {
    ASSERT_GT(schema_.leaves.size(), 50u);  // the walk reached the certificate's leaves
    for (const std::string& leaf : schema_.leaves) {
        int t = -1, f = -1;
        EXPECT_TRUE(tables_.FindFieldByPath(leaf, t, f)) << leaf;
    }
    for (const auto& [path, attributes] : schema_.attributes) {
        int t = tables_.IndexOfParent(path);
        ASSERT_GE(t, 0) << path;
        for (const std::string& a : attributes)
            EXPECT_GE(tables_.Items(t)->IndexOfField(a), 0) << a;
    }
}

TEST_F(DefaultConfig, HasTheColumnsTheChecksAndTheErrorSinkRead) {
    const std::map<std::string, std::vector<std::string>> read = {
        {"TMP_SPR", {"ИННЮЛ",     "НАИННФЛ",    "ГодДох",     "СГДСумм",   "Гражд",     "Статус",
                     "Фамилия",   "Имя",        "Отчество",   "КодРегион", "АдрТекст",  "ИстДох",
                     "ОКАТОЮЛ",   "ОКАТОФЛ",    "ВозврСумПЛ", "ЗачСуммПЛ", "ДолгНП",    "ВзыскИФНС",
                     "НИОблСумм", "НУОблСумм",  "Ставка",     "НомСпр",    "ДатаСпр",   "КПП",
                     "НаимОрг",   "ДатаРожд",   "ИННФЛ",      "КодУдЛичн", "СерНомДок", "НАФамилия",
                     "НАИмя",     "НАОтчество", "NumDoc"}},
        {"TMP_DV", {"NumDoc", "СумДоход", "КодДоход", "СумВычет", "КодВычет"}},
        {"TMP_SV", {"NumDoc", "СумВычет", "КодВычет"}},
        {"TMP_IV", {"NumDoc", "СумВычет", "КодВычет"}},
        {"TMP_SP", {"ИдФайл", "ВерсФорм", "ВерсПрог"}},
        {"TMP_ERR",
         {"NumDoc", "НомСпр", "ТипОшибки", "ПрОтобр", "ПутОшЭл", "ЗнЭлем", "КодОшибки", "ТекстОш",
          "ИсхСтрXML"}},
    };
    for (const auto& [table, columns] : read)
        for (const std::string& c : columns)
            EXPECT_GE(Table(table.c_str()).IndexOfField(c), 0) << table << "." << c;
    EXPECT_EQ(Table("TMP_SP").IndexOfField("NumDoc"), -1);
    // The renamed columns replace the element names.
    EXPECT_EQ(Table("TMP_SPR").IndexOfField("ВозврСуммПЛ"), -1);
    EXPECT_EQ(Table("TMP_SPR").IndexOfField("Гражданство"), -1);
    EXPECT_EQ(Table("TMP_SPR").IndexOfField("ОКАТО"), -1);
}

}  // namespace
