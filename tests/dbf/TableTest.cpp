// DBF tables: interchange with python3-dbf / dbfread, the faults real files have, in-place updates.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>

#include "TestUtil.h"
#include "dbf/Error.h"
#include "dbf/Expression.h"
#include "dbf/Table.h"
#include "dbf/TableWriter.h"

using namespace dbftest;

namespace {

RawDbf Sample() {
    RawDbf t;
    t.fields = {{"KOD", 'C', 4, 0}, {"SUM", 'N', 8, 2}, {"DATAK", 'D', 8, 0}, {"OK", 'L', 1, 0}};
    // CP866: "Иван" is 88 A2 A0 AD.
    t.records = {" 0101  123.45        T", " 0102   -1.0020060305F", "*0103    7.00        ?",
                 " \x88\xA2\xA0\xAD    0.00        Y"};
    return t;
}

void ExpectSampleRead(const dbf::Table& t, uint32_t expectRecords) {
    ASSERT_EQ(t.RecordCount(), expectRecords);
    EXPECT_EQ(t.Text(1, 0), "0101");
    EXPECT_DOUBLE_EQ(*t.Number(1, 1), 123.45);
    EXPECT_TRUE(t.DateValue(1, 2).Empty());
    EXPECT_EQ(t.Logical(1, 3), true);
    EXPECT_EQ(t.DateValue(2, 2).ToDtos(), "20060305");
    EXPECT_DOUBLE_EQ(*t.Number(2, 1), -1.0);
    EXPECT_TRUE(t.IsDeleted(3));
    EXPECT_FALSE(t.IsDeleted(2));
    EXPECT_EQ(t.Logical(3, 3), std::nullopt);
    if (expectRecords >= 4) {
        EXPECT_EQ(t.Text(4, 0), "Иван");
    }
}

}  // namespace

TEST(DbfTable, ReadsTablesWrittenByPythonDbf) {
    if (!HavePythonDbf()) GTEST_SKIP() << "python3-dbf is not installed";
    TempDir dir;
    // dBase III keeps memos in a .dbt, FoxPro and Visual FoxPro in a .fpt (VFP with binary block
    // numbers); the long memo spans several blocks.
    struct Case {
        const char* type;
        const char* codepage;
        uint8_t version;
        const char* memoFile;
    } cases[] = {{"db3", "cp866", 0x83, "db3.dbt"},
                 {"fp", "cp866", 0xF5, "fp.fpt"},
                 {"vfp", "cp1251", 0x30, "vfp.fpt"}};
    const std::string longMemo(1500, 'z');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        std::string file = (dir / (std::string(c.type) + ".dbf")).string();
        const bool vfp = std::string(c.type) == "vfp";
        int st = 0;
        std::string out = Python(dir.path,
                                 "import dbf\n"
                                 "t = dbf.Table(r'" +
                                     file + "', 'NAME C(12); QTY N(9,2); BORN D; OK L; NOTE M" +
                                     (vfp ? "; CNT I" : "") + "', dbf_type='" + c.type +
                                     "', codepage='" + c.codepage +
                                     "')\n"
                                     "t.open(dbf.READ_WRITE)\n"
                                     "t.append(('Пётр Ёлкин', 12.5, dbf.Date(2006, 3, 5), True, "
                                     "'Примечание\\r\\nв две строки'" +
                                     (vfp ? ", -7" : "") +
                                     "))\n"
                                     "t.append(('second', -3, None, False, ''" +
                                     (vfp ? ", 0" : "") +
                                     "))\n"
                                     "t.append(('gone', 1, None, None, '" +
                                     longMemo + "'" + (vfp ? ", 0" : "") +
                                     "))\n"
                                     "dbf.delete(t[2])\n"
                                     "t.close()\n",
                                 &st);
        ASSERT_EQ(st, 0) << out;
        ASSERT_TRUE(std::filesystem::exists(dir / c.memoFile));
        // Copied from another machine, the memo file's name may be in another letter case.
        std::string upper = c.memoFile;
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        std::filesystem::rename(dir / c.memoFile, dir / upper);
        dbf::Table t = dbf::Table::Open(file);
        EXPECT_EQ(t.Version(), c.version);
        ASSERT_EQ(t.RecordCount(), 3u);
        EXPECT_EQ(t.Text(1, t.RequireField("name")), "Пётр Ёлкин");
        EXPECT_DOUBLE_EQ(*t.Number(1, t.RequireField("QTY")), 12.5);
        EXPECT_EQ(t.DateValue(1, t.RequireField("BORN")).ToDtos(), "20060305");
        EXPECT_EQ(t.Logical(1, t.RequireField("OK")), true);
        EXPECT_DOUBLE_EQ(*t.Number(2, t.RequireField("QTY")), -3);
        EXPECT_TRUE(t.DateValue(2, t.RequireField("BORN")).Empty());
        EXPECT_EQ(t.Logical(2, t.RequireField("OK")), false);
        EXPECT_FALSE(t.IsDeleted(2));
        EXPECT_TRUE(t.IsDeleted(3));
        if (vfp) {
            EXPECT_EQ(*t.Number(1, t.RequireField("CNT")), -7);
        }
        const int note = t.RequireField("NOTE");
        EXPECT_EQ(t.Text(1, note), "Примечание\r\nв две строки");
        EXPECT_EQ(t.Text(2, note), "");
        EXPECT_EQ(t.Text(3, note), longMemo);
        auto empty = dbf::Expression::Compile("EMPTY(NOTE)", t);
        EXPECT_FALSE(empty.Evaluate(t, 1).logical);
        EXPECT_TRUE(empty.Evaluate(t, 2).logical);
        EXPECT_FALSE(empty.Evaluate(t, 3).logical);
        EXPECT_EQ(dbf::Expression::Compile("LEN(NOTE)", t).Evaluate(t, 3).number, 1500);
    }
}

TEST(DbfTable, TablesWeWriteReadIdenticallyByDbfread) {
    if (!HavePythonDbf()) GTEST_SKIP() << "python3-dbfread is not installed";
    TempDir dir;
    for (auto cp : {nvlocale::CodePage::Cp866, nvlocale::CodePage::Cp1251}) {
        std::string file =
            (dir / (cp == nvlocale::CodePage::Cp866 ? "W866.DBF" : "W1251.DBF")).string();
        dbf::WriteOptions wo;
        wo.codePage = cp;
        auto w = dbf::TableWriter::Create(file,
                                          {{"kod", 'C', 4},
                                           {"NAIM", 'C', 30},
                                           {"SUMMA", 'N', 12, 2},
                                           {"CNT", 'N', 5},
                                           {"DATAK", 'D', 8},
                                           {"OK", 'L', 1}},
                                          wo);
        w.Append({"0101", "Ёжик в тумане", "1234,5", "42", "20091231", "T"});
        w.Append({"02", "", "", "", "", ""});
        w.Append({"03", "удалена", "-0.25", "-3", "", "F"}, true);
        w.Close();
        int st = 0;
        std::string out =
            Python(dir.path,
                   "import dbfread, json\n"
                   "t = dbfread.DBF(r'" +
                       file +
                       "', load=True)\n"
                       "print(t.encoding)\n"
                       "for r in t.records: print(json.dumps(list(r.values()), ensure_ascii=False, "
                       "default=str))\n"
                       "for r in t.deleted: print('deleted', json.dumps(list(r.values()), "
                       "ensure_ascii=False, default=str))\n",
                   &st);
        ASSERT_EQ(st, 0) << out;
        EXPECT_EQ(out, std::string(cp == nvlocale::CodePage::Cp866 ? "cp866" : "cp1251") +
                           "\n[\"0101\", \"Ёжик в тумане\", 1234.5, 42, \"2009-12-31\", true]\n"
                           "[\"02\", \"\", null, null, null, null]\n"
                           "deleted [\"03\", \"удалена\", -0.25, -3, null, false]\n");
        // And we read back what we wrote.
        dbf::Table t = dbf::Table::Open(file);
        EXPECT_EQ(t.CodePageMark(), cp == nvlocale::CodePage::Cp866 ? 0x65 : 0xC9);
        EXPECT_EQ(t.Text(1, 1), "Ёжик в тумане");
        EXPECT_EQ(t.Raw(1, 2), "     1234.50");
        EXPECT_TRUE(t.IsDeleted(3));
    }
}

TEST(DbfTable, WriterRefusesValuesThatDoNotFitAndLeavesNoFile) {
    TempDir dir;
    auto path = dir / "X.DBF";
    {
        auto w = dbf::TableWriter::Create(path, {{"KOD", 'C', 2}, {"N", 'N', 4, 1}});
        EXPECT_THROW(w.Append({"ABC", "1"}), dbf::Error);
        EXPECT_THROW(w.Append({"AB", "123.4"}), dbf::Error);  // 5 characters in a 4-wide field
        EXPECT_THROW(w.Append({"AB", "x"}), dbf::Error);
        EXPECT_THROW(w.Append({"\xE2\x82\xAC", "1"}), dbf::Error);  // the euro sign is not in CP866
        EXPECT_THROW(w.Append({"AB"}), dbf::Error);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));  // never closed: nothing left behind
}

// Numbers are written as the shortest decimal form of the value rounded half away from zero,
// whatever the sign, so a book's numeric field holds what its source says.
TEST(DbfTable, WriterRoundsHalvesAwayFromZero) {
    TempDir dir;
    auto w = dbf::TableWriter::Create(dir / "R.DBF", {{"N0", 'N', 6, 0}, {"N2", 'N', 8, 2}});
    struct Case {
        const char* value;
        const char* n0;
        const char* n2;
    } cases[] = {
        {"-2.5", "    -3", "   -2.50"},   {"2.5", "     3", "    2.50"},
        {"-0.5", "    -1", "   -0.50"},   {"-2.675", "    -3", "   -2.68"},
        {"2.675", "     3", "    2.68"},  {"-0.004", "     0", "    0.00"},
        {"-0.005", "     0", "   -0.01"}, {"999.995", "  1000", " 1000.00"},
        {"1,005", "     1", "    1.01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(w.Encode(0, c.value), c.n0);
        EXPECT_EQ(w.Encode(1, c.value), c.n2);
    }
}

// Each fault of real files: either a clear error naming the file or a correct (partial) read.
TEST(DbfTable, BrokenFilesGiveAClearErrorOrACorrectRead) {
    TempDir dir;
    struct Case {
        const char* name;
        std::function<std::string()> bytes;
        int records;  // -1: Open must fail
    };
    std::vector<Case> cases = {
        {"well formed", [] { return Sample().Bytes(); }, 4},
        {"extra NUL after the terminator",
         [] {
             auto t = Sample();
             t.afterTerminator = std::string(1, '\0');
             return t.Bytes();
         },
         4},
        {"Visual FoxPro backlink",
         [] {
             auto t = Sample();
             t.version = 0x30;
             t.afterTerminator = std::string(263, '\0');
             return t.Bytes();
         },
         4},
        {"no terminator",
         [] {
             auto t = Sample();
             t.terminator = false;
             return t.Bytes();
         },
         4},
        {"no end mark",
         [] {
             auto t = Sample();
             t.eof = false;
             return t.Bytes();
         },
         4},
        {"record longer than its fields",
         [] {
             auto t = Sample();
             t.recordPadding = 3;
             return t.Bytes();
         },
         4},
        {"count larger than the file",
         [] {
             auto t = Sample();
             t.count = 1000;
             return t.Bytes();
         },
         4},
        {"count smaller than the file",
         [] {
             auto t = Sample();
             t.count = 3;
             return t.Bytes();
         },
         3},
        {"last record cut short",
         [] {
             auto s = Sample().Bytes();
             return s.substr(0, s.size() - 5);
         },
         3},
        {"empty file", [] { return std::string(); }, -1},
        {"shorter than a header", [] { return Sample().Bytes().substr(0, 20); }, -1},
        {"unknown version",
         [] {
             auto t = Sample();
             t.version = 0x7E;
             return t.Bytes();
         },
         -1},
        {"header length past the end",
         [] {
             auto s = Sample().Bytes().substr(0, 100);
             return s;
         },
         -1},
        {"record shorter than its fields",
         [] {
             auto t = Sample();
             t.recordLength = 10;
             return t.Bytes();
         },
         -1},
        {"zero record length",
         [] {
             auto t = Sample();
             t.recordLength = 0;
             return t.Bytes();
         },
         -1},
        {"no fields",
         [] {
             auto t = Sample();
             t.fields.clear();
             t.records.clear();
             return t.Bytes();
         },
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = dir / "BROKEN.DBF";
        WriteFile(path, c.bytes());
        if (c.records < 0) {
            try {
                dbf::Table::Open(path);
                ADD_FAILURE() << "opened";
            } catch (const dbf::Error& e) {
                EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
            }
            continue;
        }
        dbf::Table t = dbf::Table::Open(path);
        ExpectSampleRead(t, static_cast<uint32_t>(c.records));
        EXPECT_THROW(t.Record(static_cast<uint32_t>(c.records) + 1), dbf::Error);
        EXPECT_THROW(t.Record(0), dbf::Error);
    }
}

TEST(DbfTable, NumbersThatHoldNoValue) {
    struct Case {
        const char* bytes;
        std::optional<double> value;
    } cases[] = {{"   12.50", 12.5},         {"  -0.5  ", -0.5},         {"        ", std::nullopt},
                 {"********", std::nullopt}, {"  12,50 ", 12.5},         {"1.2.3   ", std::nullopt},
                 {"  1e3   ", 1000},         {" 12 34  ", std::nullopt}, {"  +7    ", 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(dbf::ParseNumber(std::string_view(c.bytes, 8)), c.value);
    }
    EXPECT_EQ(dbf::ParseNumber(std::string_view("\0\0\0\0\0\0\0\0", 8)), std::nullopt);
    EXPECT_EQ(dbf::ParseNumber(std::string_view("  1\0 2  ", 8)), std::nullopt);
    // Dates that are no dates read as the empty date, never as a guess.
    EXPECT_EQ(dbf::Date::ParseDtos("20060230"), std::nullopt);
    EXPECT_TRUE(dbf::Date::ParseDtos("00000000")->Empty());
    EXPECT_EQ(dbf::Date::ParseDtos("20080229")->ToDtos(), "20080229");
}

// The mark names the code page; an unmarked table (or one marked with another code page) is read
// in the code page its text shows, whatever default the caller gives.
TEST(DbfTable, CodePageFromTheMarkOrTheText) {
    TempDir dir;
    auto path = dir / "CP.DBF";
    using nvlocale::CodePage;
    struct Case {
        uint8_t mark;
        CodePage written;
        std::optional<CodePage> undecided;
        CodePage read;
    } cases[] = {
        {0x65, CodePage::Cp866, std::nullopt, CodePage::Cp866},
        {0x26, CodePage::Cp866, CodePage::Cp1251, CodePage::Cp866},
        {0xC9, CodePage::Cp1251, std::nullopt, CodePage::Cp1251},
        {0x57, CodePage::Cp1251, CodePage::Cp866, CodePage::Cp1251},
        {0x00, CodePage::Cp866, std::nullopt, CodePage::Cp866},
        {0x00, CodePage::Cp1251, std::nullopt, CodePage::Cp1251},
        {0x00, CodePage::Cp1251, CodePage::Cp866, CodePage::Cp1251},
        {0x01, CodePage::Cp1251, std::nullopt, CodePage::Cp1251},  // CP437's mark on Russian text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mark) + (c.written == CodePage::Cp866 ? " 866" : " 1251"));
        RawDbf t;
        t.mark = c.mark;
        t.fields = {{"NAME", 'C', 12, 0}, {"KIND", 'C', 1, 0}};
        // An error book's kind letter and a name: what a misread book gets wrong.
        std::string name = nvlocale::FromUtf8("Пётр Ёлкин", c.written);
        name.resize(12, ' ');
        t.records = {" " + name + nvlocale::FromUtf8("О", c.written),
                     " " + std::string(12, ' ') + nvlocale::FromUtf8("П", c.written)};
        WriteFile(path, t.Bytes());
        dbf::OpenOptions o;
        o.undecidedCodePage = c.undecided;
        dbf::Table table = dbf::Table::Open(path, o);
        EXPECT_EQ(table.CodePage(), c.read);
        EXPECT_EQ(table.Text(1, 0), "Пётр Ёлкин");
        EXPECT_EQ(table.Text(1, 1), "О");
        EXPECT_EQ(table.Text(2, 1), "П");
    }
}

// Text that does not show its code page: refused with the file's name and the reason, unless the
// caller names a code page for it (KLADR: CP866). All-ASCII text reads the same either way.
TEST(DbfTable, UnmarkedTextThatDoesNotDecide) {
    TempDir dir;
    auto path = dir / "UNDECIDED.DBF";
    using nvlocale::CodePage;
    struct Case {
        const char* name;
        std::string bytes;
        const char* refusal;  // nullptr: opens without a default, as CP866
    } cases[] = {
        {"all ASCII", "KOD 0104", nullptr},
        {"letters either way", nvlocale::Utf8ToCp1251("она"), "и в CP866, и в windows-1251"},
        {"UTF-8", "Привет", "UTF-8"},
        {"box drawing amid CP866 letters", nvlocale::Utf8ToCp866("Итого ─ 5"), "псевдографики"},
        {"0x98 amid windows-1251 letters", nvlocale::Utf8ToCp1251("Итого") + "\x98", "0x98"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawDbf t;
        t.mark = 0;
        t.fields = {{"NAME", 'C', 16, 0}};
        t.records = {" " + c.bytes};
        WriteFile(path, t.Bytes());
        if (c.refusal) {
            try {
                dbf::Table::Open(path);
                ADD_FAILURE() << "opened";
            } catch (const dbf::Error& e) {
                const std::string m = e.what();
                EXPECT_NE(m.find(path.string()), std::string::npos) << m;
                EXPECT_NE(m.find(c.refusal), std::string::npos) << m;
            }
        } else {
            EXPECT_EQ(dbf::Table::Open(path).CodePage(), CodePage::Cp866);
        }
        for (CodePage given : {CodePage::Cp866, CodePage::Cp1251}) {
            dbf::OpenOptions o;
            o.undecidedCodePage = given;
            EXPECT_EQ(dbf::Table::Open(path, o).CodePage(), given);
        }
    }
}

// The sample is bounded only where the caller gives a default: a book is read on until its text
// shows its code page, so that Cyrillic after many ASCII records is not misread.
TEST(DbfTable, UnmarkedTextSampleIsBoundedOnlyWithADefault) {
    TempDir dir;
    auto path = dir / "LATE.DBF";
    dbf::WriteOptions wo;
    wo.codePage = nvlocale::CodePage::Cp1251;
    wo.codePageMark = 0;
    auto w = dbf::TableWriter::Create(path, {{"NAME", 'C', 8}}, wo);
    for (uint32_t r = 0; r < dbf::Table::kTextSampleRecords; ++r) w.Append({"0104"});
    w.Append({"Иванов"});
    w.Close();
    dbf::Table book = dbf::Table::Open(path);
    EXPECT_EQ(book.CodePage(), nvlocale::CodePage::Cp1251);
    EXPECT_EQ(book.Text(book.RecordCount(), 0), "Иванов");
    dbf::OpenOptions o;
    o.undecidedCodePage = nvlocale::CodePage::Cp866;
    EXPECT_EQ(dbf::Table::Open(path, o).CodePage(), nvlocale::CodePage::Cp866);
}

TEST(DbfTable, InPlaceUpdatesConvertATableToWindows1251) {
    TempDir dir;
    auto path = dir / "KLADR.DBF";
    dbf::WriteOptions wo;
    wo.codePageMark = 0;  // unmarked CP866, as KLADR is distributed
    auto w = dbf::TableWriter::Create(path, {{"NAME", 'C', 10}, {"CODE", 'C', 4}}, wo);
    w.Append({"Москва", "7700"});
    w.Append({"Ёлкино", "5000"});
    w.Close();
    {
        dbf::OpenOptions o;
        o.writable = true;
        dbf::Table t = dbf::Table::Open(path, o);
        for (uint32_t r = 1; r <= t.RecordCount(); ++r)
            t.WriteRaw(r, 0, nvlocale::Utf8ToCp1251(t.Text(r, 0)));
        t.SetDeleted(2, true);
        t.SetCodePageMark(0xC9);
        EXPECT_THROW(t.WriteRaw(1, 1, "12345"), dbf::Error);
        t.Flush();
    }
    dbf::Table t = dbf::Table::Open(path);
    EXPECT_EQ(t.CodePage(), nvlocale::CodePage::Cp1251);
    EXPECT_EQ(t.Text(1, 0), "Москва");
    EXPECT_EQ(t.Text(2, 0), "Ёлкино");
    EXPECT_EQ(t.Raw(1, 1), "7700");
    EXPECT_TRUE(t.IsDeleted(2));
    EXPECT_THROW(t.SetDeleted(1, true), dbf::Error);  // opened read-only
}
