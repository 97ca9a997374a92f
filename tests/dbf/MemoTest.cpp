// Memo fields: the dBase III, dBase IV and FoxPro memo files, found whatever the letter case of
// their names, and what a missing or damaged memo file gives.
#include <gtest/gtest.h>

#include <functional>

#include "TestUtil.h"
#include "dbf/Error.h"
#include "dbf/Expression.h"
#include "dbf/Table.h"
#include "platform/locale/CodePage.h"

using namespace dbftest;

namespace {

using Memos = std::vector<std::pair<uint32_t, std::string>>;  // block, stored bytes

void Put(std::string& file, size_t at, const std::string& bytes) {
    if (file.size() < at + bytes.size()) file.resize(at + bytes.size(), '\0');
    file.replace(at, bytes.size(), bytes);
}

std::string Le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    return s;
}

std::string Be32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
    return s;
}

// FoxPro: block size big-endian at 6; each memo a block header of type 1 and length.
std::string Fpt(uint16_t blockSize, const Memos& memos) {
    std::string f(512, '\0');
    f[6] = static_cast<char>(blockSize >> 8);
    f[7] = static_cast<char>(blockSize & 0xFF);
    for (const auto& [block, text] : memos)
        Put(f, size_t{block} * blockSize,
            Be32(1) + Be32(static_cast<uint32_t>(text.size())) + text);
    return f;
}

// dBase III: 512-byte blocks, each text ended by 0x1A 0x1A.
std::string Dbt3(const Memos& memos) {
    std::string f(512, '\0');
    for (const auto& [block, text] : memos) Put(f, size_t{block} * 512, text + "\x1A\x1A");
    return f;
}

// dBase IV: block size little-endian at 20; FF FF 08 00 and a length that counts those 8 bytes.
std::string Dbt4(uint16_t blockSize, const Memos& memos) {
    std::string f(512, '\0');
    f[20] = static_cast<char>(blockSize & 0xFF);
    f[21] = static_cast<char>(blockSize >> 8);
    for (const auto& [block, text] : memos)
        Put(f, size_t{block} * blockSize,
            std::string("\xFF\xFF\x08\x00", 4) + Le32(static_cast<uint32_t>(text.size() + 8)) +
                text);
    return f;
}

std::string Ascii(uint32_t block) {
    std::string s = std::to_string(block);
    return std::string(10 - s.size(), ' ') + s;
}

// KOD C(4) and NOTE M, the memo pointers as given.
std::string Table(uint8_t version, const std::vector<std::string>& pointers) {
    RawDbf t;
    t.version = version;
    const bool vfp = version == 0x30;
    t.fields = {{"KOD", 'C', 4, 0}, {"NOTE", 'M', static_cast<uint8_t>(vfp ? 4 : 10), 0}};
    if (vfp) t.afterTerminator = std::string(263, '\0');
    int n = 0;
    for (const std::string& p : pointers) t.records.push_back(" 000" + std::to_string(++n) + p);
    return t.Bytes();
}

const std::string kShort = nvlocale::Utf8ToCp866("Примечание в записи");
const std::string kLong = nvlocale::Utf8ToCp866(std::string(700, 'z') + " конец");

}  // namespace

TEST(DbfMemo, EachFormatReadsItsMemos) {
    struct Case {
        const char* name;
        uint8_t version;
        const char* memoName;
        std::string memo;
        std::vector<std::string> pointers;
    } cases[] = {
        {"dBase III",
         0x83,
         "book.dbt",
         Dbt3({{1, kShort}, {3, kLong}}),
         {Ascii(1), std::string(10, ' '), Ascii(3), "0000000000"}},
        // A block size other than 512, and a text that also carries the end mark.
        {"dBase IV",
         0x8B,
         "BOOK.DBT",
         Dbt4(1024, {{1, kShort + "\x1A\x1A"}, {2, kLong}}),
         {Ascii(1), std::string(10, '\0'), Ascii(2), Ascii(0)}},
        {"FoxPro",
         0xF5,
         "Book.Fpt",
         Fpt(64, {{8, kShort}, {10, kLong}}),
         {Ascii(8), std::string(10, ' '), Ascii(10), "         0"}},
        {"Visual FoxPro",
         0x30,
         "book.fpt",
         Fpt(64, {{8, kShort}, {10, kLong}}),
         {Le32(8), Le32(0), Le32(10), Le32(0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteFile(dir / "BOOK.DBF", Table(c.version, c.pointers));
        WriteFile(dir / c.memoName, c.memo);
        dbf::Table t = dbf::Table::Open(dir / "BOOK.DBF");
        ASSERT_TRUE(t.Memos());
        const int note = t.RequireField("NOTE");
        EXPECT_EQ(t.Text(1, note), "Примечание в записи");
        EXPECT_EQ(t.Text(2, note), "");
        EXPECT_EQ(t.Text(3, note), std::string(700, 'z') + " конец");
        EXPECT_EQ(t.Text(4, note), "");
        EXPECT_EQ(t.Memo(1, note), kShort);
        auto empty = dbf::Expression::Compile("EMPTY(NOTE)", t);
        auto found = dbf::Expression::Compile("'конец' $ NOTE .AND. LEN(NOTE) > 700", t);
        const bool expectEmpty[] = {false, true, false, true};
        for (uint32_t r = 1; r <= 4; ++r)
            EXPECT_EQ(empty.Evaluate(t, r).logical, expectEmpty[r - 1]);
        EXPECT_TRUE(found.Evaluate(t, 3).logical);
        EXPECT_THROW(t.Memo(1, t.RequireField("KOD")), dbf::Error);
    }
}

// A missing or damaged memo file is a clear error naming it, never a read outside the file.
TEST(DbfMemo, MissingOrDamagedMemoFilesAreClearErrors) {
    struct Case {
        const char* name;
        std::function<void(std::string& dbf, std::string& memo)> damage;
        enum { AtOpen, AtRead, Reads } outcome;
        const char* says;
        std::string text;  // Reads: what record 1's memo holds
    };
    const std::vector<Case> cases = {
        {"no memo file", [](std::string&, std::string& m) { m.clear(); }, Case::AtOpen,
         "Не найден файл мемо-полей", ""},
        {"shorter than its header", [](std::string&, std::string& m) { m.resize(100); },
         Case::AtOpen, "короче заголовка", ""},
        {"block size zero", [](std::string&, std::string& m) { m[6] = m[7] = '\0'; }, Case::AtOpen,
         "размер блока", ""},
        {"block past the end", [](std::string& d, std::string&) { d = Table(0xF5, {Ascii(9999)}); },
         Case::AtRead, "за концом файла", ""},
        {"block inside the header",
         [](std::string& d, std::string&) { d = Table(0xF5, {Ascii(1)}); }, Case::AtRead,
         "в заголовке", ""},
        {"length past the end",
         [](std::string&, std::string& m) { m.replace(8 * 64 + 4, 4, Be32(0x7FFFFFFF)); },
         Case::AtRead, "выходит за конец файла", ""},
        {"block header cut by the end", [](std::string&, std::string& m) { m.resize(8 * 64 + 6); },
         Case::AtRead, "обрезан", ""},
        {"dBase IV length below its header",
         [](std::string& d, std::string& m) {
             d = Table(0x8B, {Ascii(1)});
             m = Dbt4(512, {{1, "text"}});
             m.replace(512 + 4, 4, Le32(4));
         },
         Case::AtRead, "меньше заголовка", ""},
        {"dBase III text without its end mark",
         [](std::string& d, std::string& m) {
             d = Table(0x83, {Ascii(1)});
             m = std::string(512, '\0') + nvlocale::Utf8ToCp866("до конца файла");
         },
         Case::Reads, "", "до конца файла"},
        {"pointer that is no number",
         [](std::string& d, std::string&) { d = Table(0xF5, {"      12ab"}); }, Case::Reads, "",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string dbfBytes = Table(0xF5, {Ascii(8)});
        std::string memo = Fpt(64, {{8, kShort}});
        c.damage(dbfBytes, memo);
        WriteFile(dir / "BOOK.DBF", dbfBytes);
        const bool dbase = dbfBytes[0] == '\x83' || dbfBytes[0] == '\x8B';
        const auto memoPath = dir / (dbase ? "BOOK.dbt" : "BOOK.fpt");
        if (!memo.empty()) WriteFile(memoPath, memo);
        auto expectNamed = [&](const dbf::Error& e) {
            const std::string m = e.what();
            EXPECT_NE(m.find(memoPath.string()), std::string::npos) << m;
            EXPECT_NE(m.find(c.says), std::string::npos) << m;
        };
        if (c.outcome == Case::AtOpen) {
            try {
                dbf::Table::Open(dir / "BOOK.DBF");
                ADD_FAILURE() << "opened";
            } catch (const dbf::Error& e) {
                expectNamed(e);
            }
            continue;
        }
        dbf::Table t = dbf::Table::Open(dir / "BOOK.DBF");
        auto empty = dbf::Expression::Compile("EMPTY(NOTE)", t);
        if (c.outcome == Case::Reads) {
            EXPECT_EQ(t.Text(1, 1), c.text);
            EXPECT_EQ(empty.Evaluate(t, 1).logical, c.text.empty());
            continue;
        }
        try {
            t.Text(1, 1);
            ADD_FAILURE() << "read";
        } catch (const dbf::Error& e) {
            expectNamed(e);
            EXPECT_NE(std::string(e.what()).find("запись 1"), std::string::npos) << e.what();
        }
        try {
            empty.Evaluate(t, 1);
            ADD_FAILURE() << "evaluated";
        } catch (const dbf::Error& e) {
            expectNamed(e);
            EXPECT_NE(std::string(e.what()).find("EMPTY(NOTE)"), std::string::npos) << e.what();
        }
    }
}

// Without its table an expression cannot read a memo: it does not compile instead of reading "".
TEST(DbfMemo, AnExpressionOverBareFieldsRefusesAMemoField) {
    std::vector<dbf::Field> fields(1);
    fields[0].name = "NOTE";
    fields[0].type = 'M';
    fields[0].length = 10;
    fields[0].offset = 1;
    EXPECT_THROW(dbf::Expression::Compile("EMPTY(NOTE)", fields, nvlocale::CodePage::Cp866),
                 dbf::Error);
}
