// The bundled reference books in build/data/books: real DBF files in CP866 with the tags the
// reference-book shell searches, readable by independent tools, answering the shell's searches.
#include <gtest/gtest.h>

#include "TestUtil.h"
#include "dbf/Book.h"
#include "dbf/Error.h"

using namespace dbftest;

namespace {

const std::filesystem::path kBooks = std::filesystem::path(NV_DATA_DIR) / "books";

struct BookTags {
    const char* file;
    std::vector<std::pair<std::string, std::string>> tags;  // name, key expression
};

const std::vector<BookTags> kAll = {
    {"DOXVICH.DBF", {{"DOXVICH1", "KOD"}, {"DOXVICH3", "VICHET"}}},
    {"OKATO.DBF", {{"OKATO1", "KOD+KODR"}}},
    {"OKSM.DBF", {{"OKSM1", "KOD"}}},
    {"OSHIBKI.DBF", {{"KOD", "KOD"}}},
    {"SOUN1.DBF", {{"SOUN11", "KOD"}}},
    {"SPDUL.DBF", {{"SPDUL1", "KOD"}}},
};

// The search the reference-book shell makes: key, condition, result expression.
std::optional<std::string> Search(const std::string& file, const std::string& tag,
                                  const std::string& key, const std::string& condition,
                                  const std::string& result) {
    dbf::Book book = dbf::Book::Open(kBooks / file);
    std::optional<dbf::Expression> cond;
    if (!condition.empty()) cond.emplace(dbf::Expression::Compile(condition, book.GetTable()));
    auto r = book.Find(tag, key, cond ? &*cond : nullptr);
    if (!r) return std::nullopt;
    if (result.empty()) return "";
    return dbf::Expression::Compile(result, book.GetTable()).EvaluateUtf8(book.GetTable(), *r);
}

}  // namespace

TEST(BundledBooks, AreCp866TablesWithTheShellsTags) {
    for (const auto& b : kAll) {
        SCOPED_TRACE(b.file);
        dbf::Book book = dbf::Book::Open(kBooks / b.file);
        EXPECT_EQ(book.GetTable().Version(), 0x03);
        EXPECT_EQ(book.GetTable().CodePageMark(), 0x65);
        EXPECT_GT(book.GetTable().RecordCount(), 0u);
        ASSERT_NE(book.Index(), nullptr);
        std::filesystem::path expectIndex = kBooks / b.file;
        expectIndex.replace_extension(".cdx");
        EXPECT_EQ(book.IndexPath(), expectIndex);
        ASSERT_EQ(book.Index()->Tags().size(), b.tags.size());
        for (const auto& [name, expr] : b.tags) {
            const dbf::TagInfo* t = book.Index()->FindTag(name);
            ASSERT_NE(t, nullptr) << name;
            EXPECT_EQ(t->keyExpression, expr);
            size_t keys = 0;
            for (auto c = book.Index()->First(*t); c.Valid(); c.Next()) ++keys;
            EXPECT_EQ(keys, book.GetTable().RecordCount()) << name;
        }
    }
}

TEST(BundledBooks, IndexDumpListsEveryTagAndKey) {
    if (!HaveIndexDump()) GTEST_SKIP() << "index_dump (libdbd-xbase-perl) is not installed";
    for (const auto& b : kAll) {
        SCOPED_TRACE(b.file);
        dbf::Book book = dbf::Book::Open(kBooks / b.file);
        const auto cdx = book.IndexPath().string();
        std::string tags = RunCommand(std::string(NV_INDEX_DUMP) + " --type=char " + cdx + " 2>&1");
        std::string expectTags;
        std::vector<std::string> names;
        for (const auto& t : b.tags) names.push_back(t.first);
        std::sort(names.begin(), names.end());
        for (const auto& n : names) expectTags += n + "\n";
        EXPECT_EQ(tags, expectTags);
        for (const auto& t : b.tags) {
            std::string dump = RunCommand(std::string(NV_INDEX_DUMP) + " --type=char " + cdx + " " +
                                          t.first + " 2>&1");
            std::string ours;
            for (auto c = book.Index()->First(*book.Index()->FindTag(t.first)); c.Valid();
                 c.Next()) {
                std::string k(c.Key());
                while (!k.empty() && k.back() == ' ') k.pop_back();
                ours += k + " " + std::to_string(c.RecNo()) + "\n";
            }
            EXPECT_EQ(dump, ours) << t.first;
        }
    }
}

// Every bundled book, its mark taken off, and again converted to windows-1251 and unmarked, is
// read in its own code page by its text alone, letter for letter.
TEST(BundledBooks, UnmarkedCopiesInEitherCodePageReadTheSame) {
    TempDir dir;
    for (const auto& b : kAll) {
        SCOPED_TRACE(b.file);
        const dbf::Table original = dbf::Table::Open(kBooks / b.file);
        for (auto cp : {nvlocale::CodePage::Cp866, nvlocale::CodePage::Cp1251}) {
            const auto copy = dir / b.file;
            std::filesystem::copy_file(kBooks / b.file, copy,
                                       std::filesystem::copy_options::overwrite_existing);
            {
                dbf::OpenOptions o;
                o.writable = true;
                dbf::Table t = dbf::Table::Open(copy, o);
                for (uint32_t r = 1; r <= t.RecordCount(); ++r)
                    for (size_t f = 0; f < t.Fields().size(); ++f)
                        if (t.Fields()[f].type == 'C' && cp == nvlocale::CodePage::Cp1251)
                            t.WriteRaw(r, static_cast<int>(f),
                                       nvlocale::Utf8ToCp1251(t.Text(r, static_cast<int>(f))));
                t.SetCodePageMark(0);
                t.Flush();
            }
            const dbf::Table t = dbf::Table::Open(copy);
            EXPECT_EQ(t.CodePage(), cp);
            for (uint32_t r = 1; r <= t.RecordCount(); ++r)
                for (size_t f = 0; f < t.Fields().size(); ++f)
                    ASSERT_EQ(t.Text(r, static_cast<int>(f)), original.Text(r, static_cast<int>(f)))
                        << r;
        }
    }
}

// The books' numbers are written through the same formatting as STR(): read back by an
// independent reader, every numeric cell is the number its CSV source gives.
TEST(BundledBooks, NumbersReadBackAsTheirSourceSaysByDbfread) {
    if (!HavePythonDbf()) GTEST_SKIP() << "python3-dbfread is not installed";
    TempDir dir;
    int st = 0;
    const std::string out = Python(dir.path,
                                   R"(import csv, dbfread, decimal, glob, os
checked = 0
for source in sorted(glob.glob(os.path.join(r')" +
                                       std::string(NV_SOURCE_DIR) +
                                       R"(', 'data', 'books', '*.csv'))):
    with open(source, encoding='utf-8-sig') as f:
        rows = [r for r in csv.reader(f) if r and not r[0].startswith('#')]
    columns = [c.split(':') for c in rows[0]]
    book = os.path.join(r')" + kBooks.string() +
                                       R"(', os.path.basename(source)[:-4].upper() + '.DBF')
    records = list(dbfread.DBF(book, load=True))
    assert len(records) == len(rows) - 1, (book, len(records))
    for row, record in zip(rows[1:], records):
        for (name, kind, *rest), cell in zip(columns, row):
            if kind not in 'NF':
                continue
            got = record[name]
            want = decimal.Decimal(cell.replace(',', '.')) if cell.strip() else None
            assert (got is None and want is None) or decimal.Decimal(str(got)) == want, (book, name, cell, got)
            checked += 1
print('numbers', checked)
)",
                                   &st);
    ASSERT_EQ(st, 0) << out;
    EXPECT_NE(out.find("numbers "), std::string::npos) << out;
    EXPECT_EQ(out.find("numbers 0\n"), std::string::npos) << "no numeric column checked";
}

TEST(BundledBooks, DbfreadReadsTheErrorBook) {
    if (!HavePythonDbf()) GTEST_SKIP() << "python3-dbfread is not installed";
    TempDir dir;
    int st = 0;
    std::string out = Python(dir.path,
                             "import dbfread\n"
                             "t = dbfread.DBF(r'" +
                                 (kBooks / "OSHIBKI.DBF").string() +
                                 "')\n"
                                 "r = [x for x in t if x['KOD'] == '99'][0]\n"
                                 "print(t.encoding, r['NAIM'], r['TERR'], r['SHOW'])\n",
                             &st);
    EXPECT_EQ(st, 0) << out;
    EXPECT_EQ(out, "cp866 Фатальная ошибка Ф 1\n");
}

TEST(BundledBooks, AnswerTheShellsSearches) {
    const std::string errorExpr = "ALLT(NAIM) + \"|\" + TERR + \"|\" + SHOW";
    EXPECT_EQ(Search("OSHIBKI.DBF", "KOD", "04", "", errorExpr),
              "Не удалось определить налоговый орган по адресу|О|1");
    EXPECT_EQ(Search("OSHIBKI.DBF", "KOD", "99", "", errorExpr), "Фатальная ошибка|Ф|1");
    EXPECT_EQ(Search("OSHIBKI.DBF", "KOD", "4", "", errorExpr),
              std::nullopt);  // the key is padded to "04"
    EXPECT_EQ(Search("OSHIBKI.DBF", "KOD", "123", "", errorExpr), std::nullopt);
    EXPECT_EQ(Search("SPDUL.DBF", "SPDUL1", "21", "", "ALLT(KONTSER)"), "99 99 999999");
    EXPECT_EQ(Search("SPDUL.DBF", "SPDUL1", "01", "", "ALLT(KONTSER)"), "R-ББ 999999");
    EXPECT_EQ(Search("SPDUL.DBF", "SPDUL1", "03", "", "ALLT(KONTSER)"), std::string(25, 'S'));
    EXPECT_EQ(Search("SPDUL.DBF", "SPDUL1", "00", "", "ALLT(KONTSER)"), std::nullopt);
    EXPECT_TRUE(Search("SOUN1.DBF", "SOUN11", "7707", "Empty(DATAK)", ""));
    EXPECT_TRUE(Search("SOUN1.DBF", "SOUN11", "5099", "", ""));
    EXPECT_FALSE(Search("SOUN1.DBF", "SOUN11", "5099", "Empty(DATAK)", ""));  // closed
    EXPECT_FALSE(Search("SOUN1.DBF", "SOUN11", "0000", "", ""));
    EXPECT_TRUE(Search("OKATO.DBF", "OKATO1", "45000000000", "", ""));
    EXPECT_FALSE(Search("OKATO.DBF", "OKATO1", "45000000001", "", ""));
    EXPECT_EQ(Search("OKSM.DBF", "OKSM1", "643", "", "ALLT(NAIM)"), "Российская Федерация");
    EXPECT_EQ(Search("DOXVICH.DBF", "DOXVICH1", "2000", "", "ALLT(NAIM)"),
              "Вознаграждение за выполнение трудовых или иных обязанностей");
    EXPECT_EQ(Search("DOXVICH.DBF", "DOXVICH3", "103", "", "ALLT(NAIM)"),
              "Стандартный вычет 400 рублей");
    EXPECT_FALSE(Search("DOXVICH.DBF", "DOXVICH3", "999", "", ""));
}

TEST(BundledBooks, TheErrorBookListsEveryCodeTheComponentRaises) {
    dbf::Book book = dbf::Book::Open(kBooks / "OSHIBKI.DBF");
    const dbf::Table& t = book.GetTable();
    const int terr = t.RequireField("TERR"), show = t.RequireField("SHOW"),
              naim = t.RequireField("NAIM");
    // Raised by the component itself, by the schema error handler, and the storage's duplicate.
    for (int code : {0,  4,  20, 21, 22, 31, 38, 39, 40, 41, 43, 45, 46,
                     47, 48, 49, 50, 51, 52, 53, 57, 58, 59, 60, 99}) {
        char key[8];
        std::snprintf(key, sizeof key, "%02d", code);
        SCOPED_TRACE(key);
        auto m = book.Seek("KOD", key);
        ASSERT_TRUE(m.Valid());
        const uint32_t r = m.RecNo();
        m.Next();
        EXPECT_FALSE(m.Valid()) << "code listed twice";
        EXPECT_FALSE(t.Text(r, naim).empty());
        // О error, П warning; the fatal code is neither, so that it keeps the fatal kind its
        // raiser gives it.
        const std::string kind = t.Text(r, terr);
        EXPECT_EQ(kind, code == 99 ? "Ф" : kind == "П" ? "П" : "О");
        EXPECT_TRUE(t.Text(r, show) == "1" || t.Text(r, show) == "0");
    }
}
