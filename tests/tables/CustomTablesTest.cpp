// The receive buffer: field definitions, loading from the configuration, lookups under the
// name comparison, the never-raising accessors, and the INSERT statement with its literals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "platform/com/Utf.h"
#include "platform/locale/CodePage.h"
#include "platform/locale/RegionalSettings.h"
#include "platform/vcl/IniFile.h"
#include "support/Tools.h"
#include "tables/CustomTables.h"

using namespace norvane;
using com::Variant;

namespace {

namespace fs = std::filesystem;

// An INI file written in windows-1251 into a fresh temporary folder.
class IniFixture : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("nvtables-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    vcl::IniFile Ini(const std::string& utf8Text) {
        std::string path = (dir_ / "Norvane.INI").string();
        std::ofstream(path, std::ios::binary) << nvlocale::Utf8ToCp1251(utf8Text);
        return vcl::IniFile(path);
    }
    fs::path dir_;
};

Variant I8(int64_t v) {
    Variant x;
    x.vt = com::VT_I8;
    x.llVal = v;
    return x;
}

Variant Date(double d) {
    Variant x;
    x.vt = com::VT_DATE;
    x.date = d;
    return x;
}

std::vector<std::string> FieldNames(const TCustomTable& t) {
    std::vector<std::string> names;
    for (int i = 0; i < t.FieldCount(); ++i) names.push_back(t.Field(i)->Name());
    return names;
}

TEST(FieldDefinition, FollowsTheFourRules) {
    struct Case {
        const char* value;
        const char* name;
        const char* source;
        bool attribute;
    };
    const Case cases[] = {
        {"А,Б,В", "В", "А,Б,В", false},
        {"$Атр", "Атр", "$Атр", true},
        {"А,Б;Колонка", "Колонка", "А,Б", false},
        {"$А;Колонка", "Колонка", "$А", true},
        {"НомСпр", "НомСпр", "НомСпр", false},
        // Blanks separate comma items, but the source is the value as written.
        {"А Б", "Б", "А Б", false},
        {"\"А Б\"", "А Б", "\"А Б\"", false},
    };
    for (const Case& c : cases) {
        TFieldDefinition d = ParseFieldDefinition(c.value);
        EXPECT_EQ(d.Name, c.name) << c.value;
        EXPECT_EQ(d.Source, c.source) << c.value;
        EXPECT_EQ(d.IsAttribute, c.attribute) << c.value;
    }
}

TEST_F(IniFixture, LoadsTablesAndFieldsUpToTheFirstGap) {
    vcl::IniFile ini =
        Ini("[STORAGE]\r\nTABLE1=tmp_sp\r\nTABLE3=TMP_DV\r\n\r\n"
            "[TABLE=tmp_sp]\r\nPARENT=НДФЛ2\r\nF1=$ИдФайл\r\nF2=$ВерсФорм\r\nF3=\"$ВерсПрог\"\r\n"
            "F5=Lost\r\n");
    TCustomTables tables;
    ASSERT_TRUE(tables.LoadFromIni(ini));
    ASSERT_EQ(tables.Count(), 1);  // TABLE2 is missing: TABLE3 is never read
    const TCustomTable& sp = *tables.Items(0);
    EXPECT_EQ(sp.Name(), "tmp_sp");
    EXPECT_EQ(sp.Parent(), "НДФЛ2");
    // F4 is missing: F5 is never read; a file-level table gets no NumDoc, whatever its case.
    EXPECT_EQ(FieldNames(sp), (std::vector<std::string>{"ИдФайл", "ВерсФорм", "ВерсПрог"}));
    EXPECT_TRUE(sp.HasAttributeFields());
}

TEST_F(IniFixture, MissingFileOrSectionGivesFewerTablesAndStillSucceeds) {
    TCustomTables none;
    EXPECT_TRUE(none.LoadFromIni(vcl::IniFile((dir_ / "absent.ini").string())));
    EXPECT_EQ(none.Count(), 0);

    TCustomTables bare;
    EXPECT_TRUE(bare.LoadFromIni(Ini("[STORAGE]\r\nTABLE1=TMP_SPR\r\n")));
    ASSERT_EQ(bare.Count(), 1);
    EXPECT_EQ(bare.Items(0)->Parent(), "");
    EXPECT_EQ(FieldNames(*bare.Items(0)), std::vector<std::string>{"NumDoc"});
}

TEST(CustomTable, NumDocComesFirstExceptForTheFileTable) {
    TCustomTable spr("TMP_SPR");
    spr.AddField("НомСпр", "НомСпр");
    EXPECT_EQ(FieldNames(spr), (std::vector<std::string>{"NumDoc", "НомСпр"}));
    EXPECT_EQ(spr.Field(0)->Source(), "");
    EXPECT_FALSE(spr.Field(0)->NotStored());
    EXPECT_EQ(TCustomTable("Tmp_Sp").FieldCount(), 0);
    EXPECT_EQ(TCustomTable("TMP_SP2").FieldCount(), 1);
}

TEST(CustomTables, NameLookupsFoldOnlyLatinLetters) {
    TCustomTables tables;
    tables.AddTable("TMP_SP");
    const int spr = tables.AddTable("TMP_SPR");
    tables.AddTable("TMP_SPR");  // a name listed twice: lookups find the first
    TCustomTable& t = *tables.Items(spr);
    t.AddField("ИННЮЛ", "ИстДох,ЮЛ,ИННЮЛ");
    t.AddField("Kpp", "ИстДох,ЮЛ,КПП");
    t.AddField("ИННЮЛ", "again");

    EXPECT_EQ(tables.IndexOfTable("tmp_spr"), spr);
    EXPECT_EQ(tables.IndexOfTable("TMP_ERR"), -1);
    EXPECT_EQ(t.IndexOfField("иннюл"), -1);  // Cyrillic case is not folded
    EXPECT_EQ(t.IndexOfField("ИННюл"), -1);
    EXPECT_EQ(t.IndexOfField("ИННЮЛ"), 1);
    EXPECT_EQ(t.IndexOfField("KPP"), 2);
    EXPECT_EQ(t.IndexOfField("numdoc"), 0);
    EXPECT_EQ(t.IndexOfField(""), -1);
}

// A small buffer laid out as the content handler sees it.
class Buffer : public ::testing::Test {
protected:
    void SetUp() override {
        sp_ = tables_.AddTable("TMP_SP");
        spr_ = tables_.AddTable("TMP_SPR");
        dv_ = tables_.AddTable("TMP_DV");
        tables_.Items(sp_)->SetParent("НДФЛ2");
        tables_.Items(sp_)->AddField("ИдФайл", "$ИдФайл", true);
        tables_.Items(spr_)->SetParent("НДФЛ2,Справка");
        tables_.Items(spr_)->AddField("НомСпр", "НомСпр");
        tables_.Items(spr_)->AddField("ОКАТОЮЛ", "ИстДох,ЮЛ,ОКАТО");
        tables_.Items(dv_)->SetParent("НДФЛ2,Справка,Доходы,ДохВыч");
        tables_.Items(dv_)->AddField("Месяц", "Месяц");
    }
    TCustomTables tables_;
    int sp_ = -1, spr_ = -1, dv_ = -1;
};

TEST_F(Buffer, PathLookupsFindParentsAndFieldsAndFollowLaterChanges) {
    EXPECT_EQ(tables_.IndexOfParent("НДФЛ2,Справка"), spr_);
    EXPECT_EQ(tables_.IndexOfParent("НДФЛ2,справка"), -1);
    EXPECT_EQ(tables_.IndexOfParent("НДФЛ2,Справка,НомСпр"), -1);

    int t = -1, f = -1;
    ASSERT_TRUE(tables_.FindFieldByPath("НДФЛ2,Справка,ИстДох,ЮЛ,ОКАТО", t, f));
    EXPECT_EQ(t, spr_);
    EXPECT_EQ(f, 2);
    EXPECT_EQ(tables_.Items(spr_)->ElementPath(f), "НДФЛ2,Справка,ИстДох,ЮЛ,ОКАТО");
    // Attribute fields and fields without a source never match an element path.
    EXPECT_FALSE(tables_.FindFieldByPath("НДФЛ2,$ИдФайл", t, f));
    EXPECT_FALSE(tables_.FindFieldByPath("НДФЛ2,Справка,", t, f));
    EXPECT_FALSE(tables_.FindFieldByPath("НДФЛ2,Справка,ИстДох", t, f));

    // Fields and parents set after the first lookup are found too; the earlier field of the
    // same path keeps winning.
    tables_.Items(dv_)->AddField("ВторойНомер", "..,НомСпр");
    tables_.Items(spr_)->AddField("НомерЕщё", "НомСпр");
    const int iv = tables_.AddTable("TMP_IV");
    tables_.Items(iv)->SetParent("НДФЛ2,Справка,ИмущВыч");
    tables_.Items(iv)->AddField("КодВычет", "КодВычет");
    ASSERT_TRUE(tables_.FindFieldByPath("НДФЛ2,Справка,НомСпр", t, f));
    EXPECT_EQ(t, spr_);
    EXPECT_EQ(f, 1);
    ASSERT_TRUE(tables_.FindFieldByPath("НДФЛ2,Справка,Доходы,ДохВыч,..,НомСпр", t, f));
    EXPECT_EQ(t, dv_);
    EXPECT_EQ(tables_.IndexOfParent("НДФЛ2,Справка,ИмущВыч"), iv);
    ASSERT_TRUE(tables_.FindFieldByPath("НДФЛ2,Справка,ИмущВыч,КодВычет", t, f));
    EXPECT_EQ(t, iv);
}

TEST_F(Buffer, TwoFieldsWithOnePathYieldTheEarlierTableFirst) {
    tables_.Items(dv_)->SetParent("НДФЛ2");
    tables_.Items(dv_)->AddField("Дубль", "Справка,НомСпр");
    int t = -1, f = -1;
    ASSERT_TRUE(tables_.FindFieldByPath("НДФЛ2,Справка,НомСпр", t, f));
    EXPECT_EQ(t, spr_);
    EXPECT_EQ(tables_.IndexOfParent("НДФЛ2"), sp_);
}

TEST_F(Buffer, AccessorsNeverRaiseAndGiveTheDocumentedEmptyResults) {
    // Unknown field: an empty string; known field without a value: Null.
    Variant unknown = tables_.GetValue(spr_, "Нет");
    ASSERT_TRUE(unknown.IsString());
    EXPECT_EQ(unknown.ToUtf8(), "");
    EXPECT_TRUE(tables_.GetValue(spr_, "НомСпр").IsNull());
    EXPECT_TRUE(tables_.GetValue(99, "НомСпр").IsString());
    EXPECT_TRUE(tables_.GetValue(-1, "НомСпр").IsString());
    EXPECT_EQ(tables_.Items(99), nullptr);
    EXPECT_EQ(tables_.Items(spr_)->Field(-1), nullptr);
    EXPECT_EQ(tables_.Items(spr_)->ElementPath(7), "");
    EXPECT_EQ(tables_.GetPath(spr_, "Нет"), "");
    EXPECT_FALSE(tables_.IsPresent(-5, "НомСпр"));

    // Setters out of range do nothing.
    tables_.SetValue(99, "НомСпр", Variant::FromI4(1));
    tables_.SetValue(spr_, "Нет", Variant::FromI4(1));
    tables_.SetFieldData(spr_, 42, Variant::FromI4(1), "x/", true);
    tables_.Items(spr_)->SetValueByIndex(-1, Variant::FromI4(1));
    EXPECT_EQ(tables_.Items(spr_)->BuildInsertSQL(), "");

    // SetFieldData sets all three; SetValue leaves path and mark; ClearValues resets them.
    tables_.SetFieldData(spr_, 1, Variant::FromUtf8("0001"), "Справка[position()=1]/НомСпр/", true);
    tables_.SetValue(spr_, "НомСпр", Variant::FromUtf8("0002"));
    EXPECT_EQ(tables_.GetValue(spr_, "НомСпр").ToUtf8(), "0002");
    EXPECT_EQ(tables_.GetPath(spr_, "НомСпр"), "Справка[position()=1]/НомСпр/");
    EXPECT_TRUE(tables_.IsPresent(spr_, "НомСпр"));
    tables_.Items(spr_)->SetWritten(true);
    tables_.Items(spr_)->ClearValues();
    EXPECT_TRUE(tables_.GetValue(spr_, "НомСпр").IsNull());
    EXPECT_EQ(tables_.GetPath(spr_, "НомСпр"), "");
    EXPECT_FALSE(tables_.IsPresent(spr_, "НомСпр"));
    EXPECT_FALSE(tables_.Items(spr_)->Written());
}

TEST_F(Buffer, WrittenInRunSurvivesTheRecordUntilTheNextRun) {
    TCustomTable& sp = *tables_.Items(sp_);
    sp.SetValue("ИдФайл", Variant::FromUtf8("F"));
    EXPECT_FALSE(sp.WrittenInRun());
    sp.SetWritten(true);
    sp.ClearValues();  // the record is over; the run still knows it wrote one
    EXPECT_FALSE(sp.Written());
    EXPECT_TRUE(sp.WrittenInRun());
    tables_.Items(spr_)->SetValue("НомСпр", Variant::FromUtf8("7"));
    tables_.BeginRun();
    EXPECT_FALSE(sp.WrittenInRun());
    // A run that stopped half-way leaves nothing for the next one.
    EXPECT_TRUE(tables_.GetValue(spr_, "НомСпр").IsNull());
}

TEST_F(Buffer, InsertTakesStoredFieldsWithValuesInFieldOrder) {
    TCustomTable& spr = *tables_.Items(spr_);
    spr.AddField("ОблСумм1", "", false, true);
    spr.SetValue("NumDoc", Variant::FromI4(3));
    spr.SetValue("НомСпр", Variant::FromUtf8("0001"));
    spr.SetValue("ОблСумм1", Variant::FromUtf8("100"));  // a working field stays out
    EXPECT_EQ(spr.BuildInsertSQL(), "INSERT INTO TMP_SPR (NumDoc,НомСпр) VALUES (3,'0001')");

    TCustomTable& dv = *tables_.Items(dv_);
    dv.SetValue("NumDoc", Variant::FromI4(3));
    EXPECT_EQ(dv.BuildInsertSQL(), "INSERT INTO TMP_DV (NumDoc) VALUES (3)");
    dv.SetValue("Месяц", Variant());  // Empty is a value: it is written as a text
    EXPECT_EQ(dv.BuildInsertSQL(), "INSERT INTO TMP_DV (NumDoc,Месяц) VALUES (3,'')");

    // Characters outside windows-1251 become "?"; the apostrophe cannot close the literal.
    spr.SetValue("НомСпр", Variant::FromUtf8("1'); DROP TABLE TMP_SPR; --漢"));
    // Names outside windows-1251 are written as the values are, and quoted like any name that
    // is not plain letters, digits and "_": a quote inside one cannot end it.
    TCustomTable odd("TMP_漢");
    odd.SetValue("NumDoc", Variant::FromI4(1));
    EXPECT_EQ(odd.BuildInsertSQL(), "INSERT INTO \"TMP_?\" (NumDoc) VALUES (1)");
    TCustomTable mine("Мои справки");
    mine.AddField("№Спр", "НомСпр");
    mine.AddField("a\") VALUES (1); --", "Б");
    mine.SetValue("NumDoc", Variant::FromI4(2));
    mine.SetValue("№Спр", Variant::FromUtf8("7"));
    mine.SetValue("a\") VALUES (1); --", Variant::FromI4(8));
    EXPECT_EQ(mine.BuildInsertSQL(),
              "INSERT INTO \"Мои справки\" (NumDoc,\"№Спр\",\"a\"\") VALUES (1); --\") VALUES "
              "(2,'7',8)");
    EXPECT_EQ(spr.BuildInsertSQL(),
              "INSERT INTO TMP_SPR (NumDoc,НомСпр) VALUES (3,'1\"); DROP TABLE TMP_SPR; --?')");
}

TEST_F(Buffer, ATextKeptAsUtf8ReadsAndIsWrittenAsItsAutomationString) {
    // The content handler's texts are kept as UTF-8 until read as automation strings: every
    // reading, and the statement, must be what the automation string itself gives.
    TCustomTable& spr = *tables_.Items(spr_);
    const int kept = spr.IndexOfField("НомСпр");
    const int made = spr.IndexOfField("ОКАТОЮЛ");
    const std::string texts[] = {
        "0001",   "",
        "12,50",  "12.5",
        " 7 ",    "1'); DROP TABLE TMP_SPR; --漢",
        "Ёлка 😀", std::string(70, '1'),
        "１２",   "\xff\xfe'a",  // the last is no UTF-8: converted at once
    };
    for (const char* separator : {",", "."}) {
        nvlocale::RegionalSettings settings;
        settings.decimal = separator;
        nvlocale::ScopedRegionalSettings scoped(settings);
        for (const std::string& text : texts) {
            SCOPED_TRACE(text + " with " + separator);
            spr.ClearValues();
            spr.SetFieldText(kept, text, "НомСпр/", true);
            const TCustomField& f = *spr.Field(kept);
            const Variant reference = Variant::FromUtf8(text);
            EXPECT_FALSE(f.IsNull());
            EXPECT_TRUE(f.IsString());
            EXPECT_EQ(f.IsBlank(), IsBlank(reference));
            EXPECT_EQ(f.Money(), VarToMoney(reference));
            EXPECT_EQ(f.Text(), reference.ToUtf8());
            EXPECT_EQ(f.Path(), "НомСпр/");
            EXPECT_TRUE(f.Present());
            const std::string statement = spr.BuildInsertSQL();

            // The same value as an automation string in the other field gives the same literal.
            spr.ClearValues();
            spr.SetFieldData(made, Variant::FromUtf8(text), "", true);
            std::string expected = spr.BuildInsertSQL();
            expected.replace(expected.find("ОКАТОЮЛ"), 14, "НомСпр");
            EXPECT_EQ(statement, expected);

            // Read as an automation string, it is that string; and it stays one.
            spr.ClearValues();
            spr.SetFieldText(kept, text, "", true);
            ASSERT_TRUE(f.Value().IsString());
            EXPECT_EQ(f.Value().ToUtf8(), reference.ToUtf8());
            EXPECT_EQ(spr.BuildInsertSQL(), statement);
            EXPECT_EQ(f.Text(), reference.ToUtf8());
        }
    }

    // Every character, in the statement: as its automation string gives it.
    TCustomTable one("T");
    one.AddField("V", "V");
    for (char32_t c = 1; c < 0x110000; c += (c < 0x10000 ? 1 : 0x1000)) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        std::string text = "a";
        text += com::Utf16ToUtf8(
            c < 0x10000 ? std::u16string(1, static_cast<char16_t>(c))
                        : std::u16string{static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)),
                                         static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF))});
        text += "b";
        one.SetFieldData(1, Variant::FromUtf8(text), "", true);
        const std::string expected = one.BuildInsertSQL();
        one.SetFieldText(1, text, "", true);
        ASSERT_TRUE(one.Field(1)->HoldsText());
        ASSERT_EQ(one.BuildInsertSQL(), expected) << "U+" << std::hex << static_cast<int>(c);
    }

    // A value set over a kept text replaces it; a clear leaves Null.
    spr.SetFieldText(kept, "5", "", true);
    spr.SetValueByIndex(kept, Variant::FromI4(6));
    EXPECT_EQ(spr.Field(kept)->Text(), "6");
    EXPECT_EQ(spr.Field(kept)->Value().vt, com::VT_I4);
    spr.SetFieldText(kept, "5", "", true);
    spr.ClearValues();
    EXPECT_TRUE(spr.Field(kept)->IsNull());
    EXPECT_TRUE(spr.Field(kept)->Value().IsNull());
    EXPECT_TRUE(spr.Field(kept)->IsBlank());
    EXPECT_EQ(spr.Field(kept)->Text(), "");
    EXPECT_FALSE(spr.Field(kept)->Present());
    // Its own value given back makes it a plain automation string.
    spr.SetFieldText(kept, "8", "", true);
    spr.SetValueByIndex(kept, spr.Field(kept)->Value());
    EXPECT_FALSE(spr.Field(kept)->HoldsText());
    EXPECT_EQ(spr.Field(kept)->Value().ToUtf8(), "8");
}

TEST(Declaration, NamesEveryStoredColumnOnce) {
    TCustomTable err("TMP_ERR");
    err.AddField("ТекстОш", "");
    err.AddField("Рабочее", "", false, true);  // a working field is no column
    err.AddField("numdoc", "");                // the same column as NumDoc
    EXPECT_EQ(err.BuildDeclareSQL({"NumDoc", "№Спр", "ТекстОш"}),
              "CREATE TABLE IF NOT EXISTS TMP_ERR (NumDoc,ТекстОш,\"№Спр\")");
    TCustomTable sp("TMP_SP");  // no NumDoc, no field: nothing to declare
    EXPECT_EQ(sp.BuildDeclareSQL(), "");
}

TEST(SqlLiteral, WritesEachKindOfValueAsTheStatementNeedsIt) {
    nvlocale::ScopedRegionalSettings russian({",", "dd.MM.yyyy", ":"});
    struct Case {
        Variant value;
        const char* literal;
    };
    const Case cases[] = {
        {Variant::FromUtf8("O'Brien"), "'O\"Brien'"},
        {Variant::FromUtf8(""), "''"},
        {Variant::FromUtf8("Иванов & Ко"), "'Иванов & Ко'"},
        {Variant::FromUtf8("€"), "'€'"},  // windows-1251 has the euro sign
        {Variant::FromUtf8("ü"), "'?'"},  // but not this
        {Variant::FromI4(0), "0"},
        {Variant::FromI4(-42), "-42"},
        {Variant::FromI2(-7), "-7"},
        {I8(-9007199254740993LL), "-9007199254740993"},
        {Variant::FromDouble(1234.5), "1234.5"},  // "." whatever the regional separator
        {Variant::FromDouble(-0.25), "-0.25"},
        {Variant::FromDouble(100), "100"},
        {Variant::FromDouble(0), "0"},
        {Variant::FromDouble(0.1 + 0.2), "0.3"},  // 15 significant digits
        {Variant::FromDouble(123456789012345.0), "123456789012345"},
        {Variant::FromDouble(1234567890123456.0), "1.23456789012346E15"},
        {Variant::FromDouble(0.00001), "0.00001"},
        {Variant::FromDouble(0.000001), "1E-6"},
        {Variant::FromDouble(-1.5e-7), "-1.5E-7"},
        {Variant::FromDouble(1e300), "1E300"},
        {Variant::FromCurrency(12345000), "1234.5"},
        {Variant::FromCurrency(-5), "-0.0005"},
        {Variant::FromCurrency(0), "0"},
        {Variant::FromBool(true), "'True'"},
        {Variant::FromUI2(7), "'7'"},  // only signed integers go unquoted
        {Date(39146.0), "'05.03.2007'"},
        {Date(39146.5), "'05.03.2007 12:00:00'"},
        {Variant::Null(), "NULL"},
    };
    for (const Case& c : cases) EXPECT_EQ(SqlLiteral(c.value), c.literal) << c.literal;

    // Outside the basic plane: one "?" for a character (a surrogate pair), one for a lone half.
    EXPECT_EQ(SqlLiteral(Variant::FromUtf8("a\U0001F600b")), "'a?b'");
    const char16_t lone[] = {u'a', 0xD800, u'b'};
    Variant half;
    half.vt = com::VT_BSTR;
    half.bstrVal = SysAllocStringLen(lone, 3);
    EXPECT_EQ(SqlLiteral(half), "'a?b'");

    // A by-reference value is written as the value it points at.
    Variant target = Variant::FromUtf8("x'y");
    EXPECT_EQ(SqlLiteral(Variant::RefTo(&target)), "'x\"y'");
}

TEST(SqlLiteral, KeepsExactlyWhatTheCodePageKeepsOfEveryCharacter) {
    // A text literal is filtered unit by unit through a table of its own: it must agree with the
    // code page's filter on every character of the basic plane.
    for (char32_t c = 1; c < 0x10000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        std::u16string units = {u'a', static_cast<char16_t>(c), u'b'};
        Variant v;
        v.vt = com::VT_BSTR;
        v.bstrVal = SysAllocStringLen(units.data(), static_cast<com::UINT>(units.size()));
        std::string kept =
            nvlocale::KeepRepresentable(com::Utf16ToUtf8(units), nvlocale::CodePage::Cp1251);
        for (char& ch : kept)
            if (ch == '\'') ch = '"';
        ASSERT_EQ(SqlLiteral(v), "'" + kept + "'") << "U+" << std::hex << static_cast<int>(c);
    }
}

}  // namespace
