// The reference-book manager on real DBF books with their compound indexes: the searches the
// component makes (conditions, the exact and the partial key, result expressions), names in any
// letter case, and the failures with their ErrMessage.
#include "brackwell/BookManager.h"
#include "brackwell/BrackwellTest.h"
#include "dbf/TableWriter.h"
#include "platform/com/Bstr.h"
#include "platform/com/ComError.h"

using namespace brackwell;
using com::LateBound;
using com::Variant;

namespace fs = std::filesystem;

namespace {

class BookManagerTest : public bwtest::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        books_ = dir_ / "books";
        fs::create_directories(books_);
        // Written in lower case, as a copy from a Windows machine may be.
        auto errors = dbf::TableWriter::Create(books_ / "oshibki.dbf", {{"KOD", 'C', 3},
                                                                        {"NAIM", 'C', 60},
                                                                        {"TERR", 'C', 1},
                                                                        {"SHOW", 'C', 1},
                                                                        {"DATAK", 'D', 8},
                                                                        {"SUMMA", 'N', 10, 2},
                                                                        {"ACTIVE", 'L', 1}});
        errors.Append(
            {"04", "  Не удалось определить налоговый орган  ", "О", "1", "", "12.5", "T"});
        errors.Append({"07", "Дом не найден", "П", "1", "20070101", "", "F"});
        errors.Append({"07", "Дом не найден в КЛАДР", "П", "0", "", "", "T"});
        errors.Append({"21", "Старая запись", "О", "1", "", "", "T"}, /*deleted=*/true);
        errors.Append({"21", "Значение не найдено", "О", "1", "", "7", "T"});
        errors.Close();
        auto okato = dbf::TableWriter::Create(
            books_ / "Okato.DBF", {{"KOD", 'C', 8}, {"KODR", 'C', 5}, {"NAME", 'C', 40}});
        okato.Append({"45286560", "00012", "Басманный"});
        okato.Close();
    }
    fs::path books_;
};

TEST_F(BookManagerTest, SearchesWithConditionsFlagsAndResultExpressions) {
    BookManager m;
    m.SetFolder(books_.string() + "/");
    ASSERT_TRUE(m.CreateBookIndex("OSHIBKI.DBF", "KOD", "KOD")) << m.ErrMessage();
    ASSERT_TRUE(m.CreateBookIndex("OKATO.DBF", "OKATO1", "KOD+KODR")) << m.ErrMessage();
    EXPECT_TRUE(fs::exists(books_ / "oshibki.cdx"));  // beside the table, named after it

    const std::string book = R"(ALLT(NAIM) + "|" + TERR + "|" + SHOW)";
    const struct {
        const char *file, *tag, *key, *condition;
        bool exact;
        std::string expression, result;  // "<none>" when nothing is found
    } cases[] = {
        {"OSHIBKI.DBF", "KOD", "04", "", true, book, "Не удалось определить налоговый орган|О|1"},
        // The first live record in index order that meets the condition.
        {"OSHIBKI.DBF", "KOD", "07", "", true, book, "Дом не найден|П|1"},
        {"OSHIBKI.DBF", "KOD", "07", "Empty(DATAK)", true, book, "Дом не найден в КЛАДР|П|0"},
        {"OSHIBKI.DBF", "KOD", "07", "EMPT(DATAK) .AND. SHOW = '1'", true, book, "<none>"},
        // A deleted record is never found, though the index keeps its key.
        {"OSHIBKI.DBF", "KOD", "21", "", true, "ALLTRIM(NAIM)", "Значение не найдено"},
        {"OSHIBKI.DBF", "KOD", "99", "", true, "ALLT(NAIM)", "<none>"},
        {"OSHIBKI.DBF", "KOD", "0", "", true, "ALLT(NAIM)", "<none>"},  // exact: "0" is not "04"
        {"OSHIBKI.DBF", "KOD", "0", "", false, "ALLT(NAIM)",
         "Не удалось определить налоговый орган"},
        // The eleven digits of an OKATO code against a longer key: found only as a partial key.
        {"OKATO.DBF", "OKATO1", "45286560000", "", false, "ALLT(NAME)", "Басманный"},
        {"OKATO.DBF", "OKATO1", "45286560000", "", true, "ALLT(NAME)", "<none>"},
        {"OKATO.DBF", "OKATO1", "4528656000012", "", true, "ALLT(NAME)", "Басманный"},
        // Results keep the kind of the expression; an empty expression only answers.
        {"OSHIBKI.DBF", "KOD", "04", "", true, "SUMMA * 2", "25"},
        {"OSHIBKI.DBF", "KOD", "04", "", true, "ACTIVE", "T"},
        {"OSHIBKI.DBF", "KOD", "07", "", true, "DTOS(DATAK)", "20070101"},
        {"OSHIBKI.DBF", "KOD", "04", "", true, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.key + " [" + c.condition + "] " + c.expression);
        auto r = m.IndexSearch(c.file, c.tag, c.key, c.condition, c.exact, c.expression);
        if (c.result == "<none>") {
            EXPECT_FALSE(r);
            continue;
        }
        ASSERT_TRUE(r);
        if (c.expression.empty()) {
            EXPECT_FALSE(r->value);
            continue;
        }
        ASSERT_TRUE(r->value);
        std::string got = r->value->text;
        if (r->value->type == dbf::ValueType::Numeric) got = dbf::FormatShortest(r->value->number);
        if (r->value->type == dbf::ValueType::Logical) got = r->value->logical ? "T" : "F";
        EXPECT_EQ(got, c.result);
        EXPECT_EQ(m.ErrMessage(), "");
    }
}

TEST_F(BookManagerTest, OpensClosesAndFindsBooksWhateverTheLetterCase) {
    BookManager m;
    m.SetFolder(books_.string());
    EXPECT_FALSE(m.IsBookOpen("OSHIBKI.DBF"));
    EXPECT_TRUE(m.OpenBook("OSHIBKI.DBF")) << m.ErrMessage();
    EXPECT_TRUE(m.IsBookOpen("oshibki.DBF"));
    m.CloseBook("Oshibki.dbf");
    EXPECT_FALSE(m.IsBookOpen("OSHIBKI.DBF"));
    m.CloseBook("OSHIBKI.DBF");  // closed already: nothing to do

    EXPECT_FALSE(m.OpenBook("SOUN1.DBF"));
    EXPECT_NE(m.ErrMessage().find("SOUN1.DBF"), std::string::npos) << m.ErrMessage();
    EXPECT_TRUE(m.OpenBook("OKATO.DBF"));
    EXPECT_EQ(m.ErrMessage(), "");  // a success clears the last failure

    // A book never names a file outside the folder.
    for (const char* name : {"../books/OKATO.DBF", "/etc/passwd", "..", ""}) {
        EXPECT_FALSE(m.OpenBook(name)) << name;
        EXPECT_NE(m.ErrMessage().find("Недопустимое имя"), std::string::npos) << m.ErrMessage();
    }

    // Another folder closes what the old one opened.
    fs::create_directories(dir_ / "other");
    m.SetFolder((dir_ / "other").string());
    EXPECT_FALSE(m.IsBookOpen("OKATO.DBF"));
    EXPECT_FALSE(m.OpenBook("OKATO.DBF"));
}

// An error book saved without a code-page mark: in windows-1251 it answers with its own kind
// letters (read as CP866 they were no "О", and errors stayed warnings); in UTF-8 it is refused,
// with the file named.
TEST_F(BookManagerTest, UnmarkedBooksAreReadInTheirOwnCodePageOrRefused) {
    const fs::path folder = dir_ / "unmarked";
    fs::create_directories(folder);
    dbf::WriteOptions wo;
    wo.codePage = nvlocale::CodePage::Cp1251;
    wo.codePageMark = 0;
    auto w = dbf::TableWriter::Create(folder / "OSHIBKI.DBF",
                                      {{"KOD", 'C', 3}, {"NAIM", 'C', 60}, {"TERR", 'C', 1}}, wo);
    w.Append({"45", "Элемент не соответствует схеме", "О"});
    w.Append({"46", "Значение не соответствует схеме", "П"});
    w.Close();
    BookManager m;
    m.SetFolder(folder.string());
    ASSERT_TRUE(m.CreateBookIndex("OSHIBKI.DBF", "KOD", "KOD")) << m.ErrMessage();
    auto r = m.IndexSearch("OSHIBKI.DBF", "KOD", "45", "", true, "ALLT(NAIM) + '|' + TERR");
    ASSERT_TRUE(r && r->value);
    EXPECT_EQ(r->value->text, "Элемент не соответствует схеме|О");
    ASSERT_TRUE(m.IndexSearch("OSHIBKI.DBF", "KOD", "46", "TERR = 'П'", true, ""));

    // The same book with its texts in UTF-8 (the one-byte kind letters cannot hold one).
    m.CloseBook("OSHIBKI.DBF");
    {
        dbf::OpenOptions o;
        o.writable = true;
        dbf::Table t = dbf::Table::Open(folder / "OSHIBKI.DBF", o);
        for (uint32_t rec = 1; rec <= t.RecordCount(); ++rec) {
            t.WriteRaw(rec, 1, t.Text(rec, 1));
            t.WriteRaw(rec, 2, "");
        }
        t.Flush();
    }
    EXPECT_FALSE(m.OpenBook("OSHIBKI.DBF"));
    EXPECT_NE(m.ErrMessage().find((folder / "OSHIBKI.DBF").string()), std::string::npos)
        << m.ErrMessage();
    EXPECT_NE(m.ErrMessage().find("UTF-8"), std::string::npos) << m.ErrMessage();
}

// A search that repeats the book, condition and expression of the one before reuses what that
// one resolved: whatever changes the book or its index in between must be seen.
TEST_F(BookManagerTest, RepeatedSearchesSeeEveryChangeOfBookIndexAndTexts) {
    BookManager m;
    m.SetFolder(books_.string());
    ASSERT_TRUE(m.CreateBookIndex("OSHIBKI.DBF", "KOD", "KOD"));
    auto text = [&](const char* key, const char* condition, const char* expression) -> std::string {
        auto r = m.IndexSearch("OSHIBKI.DBF", "KOD", key, condition, true, expression);
        return r && r->value ? r->value->text : "<none>";
    };
    EXPECT_EQ(text("07", "", "ALLT(NAIM)"), "Дом не найден");
    EXPECT_EQ(text("07", "Empty(DATAK)", "ALLT(NAIM)"), "Дом не найден в КЛАДР");
    EXPECT_EQ(text("07", "Empty(DATAK)", "TERR"), "П");
    EXPECT_EQ(text("07", "SHOW = '1'", "TERR + SHOW"), "П1");
    // The same tag name over another key.
    ASSERT_TRUE(m.CreateBookIndex("OSHIBKI.DBF", "KOD", "TERR"));
    EXPECT_EQ(text("П", "SHOW = '1'", "TERR + SHOW"), "П1");
    EXPECT_EQ(text("07", "SHOW = '1'", "TERR + SHOW"), "<none>");
    // Closed and opened again.
    ASSERT_TRUE(m.CreateBookIndex("OSHIBKI.DBF", "KOD", "KOD"));
    m.CloseBook("OSHIBKI.DBF");
    EXPECT_EQ(text("07", "SHOW = '1'", "TERR + SHOW"), "П1");
    // Another folder with a book of the same name.
    const fs::path other = dir_ / "other";
    fs::create_directories(other);
    auto w = dbf::TableWriter::Create(other / "OSHIBKI.DBF",
                                      {{"KOD", 'C', 3}, {"TERR", 'C', 1}, {"SHOW", 'C', 1}});
    w.Append({"07", "Х", "1"});
    w.Close();
    m.SetFolder(other.string());
    ASSERT_TRUE(m.CreateBookIndex("OSHIBKI.DBF", "KOD", "KOD"));
    EXPECT_EQ(text("07", "SHOW = '1'", "TERR + SHOW"), "Х1");
    // A failed search forgets nothing that the next one needs.
    EXPECT_THROW(m.IndexSearch("OSHIBKI.DBF", "KOD", "07", "TERR", true, "SHOW"), BookError);
    EXPECT_EQ(text("07", "SHOW = '1'", "TERR + SHOW"), "Х1");
}

TEST_F(BookManagerTest, FailedSearchesAndIndexBuildsSayWhy) {
    BookManager m;
    m.SetFolder(books_.string());
    // No index file yet.
    EXPECT_THROW(m.IndexSearch("OSHIBKI.DBF", "KOD", "04", "", true, ""), BookError);
    EXPECT_NE(m.ErrMessage().find("KOD"), std::string::npos) << m.ErrMessage();
    ASSERT_TRUE(m.CreateBookIndex("OSHIBKI.DBF", "KOD", "KOD"));
    const struct {
        const char *tag, *condition, *expression, *names;
    } cases[] = {
        {"NOSUCH", "", "", "NOSUCH"},
        {"KOD", "NOFIELD = 1", "", "NOFIELD"},
        {"KOD", "ALLT(NAIM)", "", "логическ"},  // a condition that is no condition
        {"KOD", "", "ALLT(", "ALLT("},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(m.IndexSearch("OSHIBKI.DBF", c.tag, "04", c.condition, true, c.expression),
                     BookError)
            << c.tag << " " << c.condition << " " << c.expression;
        EXPECT_NE(m.ErrMessage().find(c.names), std::string::npos) << m.ErrMessage();
    }
    EXPECT_FALSE(m.CreateBookIndex("OSHIBKI.DBF", "BAD", "NOFIELD"));
    EXPECT_NE(m.ErrMessage().find("BAD"), std::string::npos) << m.ErrMessage();
    EXPECT_FALSE(m.CreateBookIndex("NONE.DBF", "KOD", "KOD"));
    EXPECT_NE(m.ErrMessage().find("NONE.DBF"), std::string::npos) << m.ErrMessage();
    // The earlier tag survives a failed build.
    EXPECT_TRUE(m.IndexSearch("OSHIBKI.DBF", "KOD", "04", "", true, ""));
}

TEST_F(BookManagerTest, TheAutomationObjectAnswersAsTheReferenceBookShellCallsIt) {
    RegisterBrackwell();
    LateBound b = LateBound::Create("Brackwell.BookManager");
    Variant folder = Variant::FromUtf8(books_.string() + "/");
    b.Put("cSprPath", Variant::RefTo(&folder));
    EXPECT_EQ(b.Call("cSprPath").ToUtf8(), folder.ToUtf8());

    auto ref = [](std::vector<Variant>& args) {
        std::vector<Variant> r;
        for (auto& a : args) r.push_back(Variant::RefTo(&a));
        return r;
    };
    std::vector<Variant> build = {Variant::FromUtf8("OSHIBKI.DBF"), Variant::FromUtf8("KOD"),
                                  Variant::FromUtf8("KOD")};
    EXPECT_TRUE(b.Call("CreateBookIndex", std::span<const Variant>(ref(build))).ToBool());
    EXPECT_TRUE(b.Call("OpenBook", {Variant::FromUtf8("OSHIBKI.DBF")}).ToBool());
    EXPECT_TRUE(b.Call("IsBookOpen", {Variant::FromUtf8("OSHIBKI.DBF")}).ToBool());

    std::vector<Variant> search = {
        Variant::FromUtf8("OSHIBKI.DBF"), Variant::FromUtf8("KOD"),
        Variant::FromUtf8("07"),          Variant::FromUtf8(""),
        Variant::FromBool(true),          Variant::FromUtf8("ALLT(NAIM)")};
    EXPECT_TRUE(b.Call("IndexSearch", std::span<const Variant>(ref(search))).ToBool());
    EXPECT_EQ(search[5].ToUtf8(), "Дом не найден");
    // Not found: false, and the expression argument stays as it was.
    search[2] = Variant::FromUtf8("98");
    search[5] = Variant::FromUtf8("ALLT(NAIM)");
    EXPECT_FALSE(b.Call("IndexSearch", std::span<const Variant>(ref(search))).ToBool());
    EXPECT_EQ(search[5].ToUtf8(), "ALLT(NAIM)");
    EXPECT_EQ(b.Call("ErrMessage").ToUtf8(), "");
    // The other forms of arguments: a Cyrillic key and condition, a result slot of a fixed type
    // (a string reference), and one whose text gives way to a number.
    ASSERT_TRUE(b.Call("CreateBookIndex",
                       std::span<const Variant>(
                           ref(build = {Variant::FromUtf8("OSHIBKI.DBF"), Variant::FromUtf8("NAIM"),
                                        Variant::FromUtf8("NAIM")})))
                    .ToBool());
    std::vector<Variant> cyrillic = {
        Variant::FromUtf8("OSHIBKI.DBF"), Variant::FromUtf8("NAIM"),
        Variant::FromUtf8("Дом"),         Variant::FromUtf8("TERR = 'П' .AND. SHOW = '0'"),
        Variant::FromBool(false),         Variant::FromDouble(1)};
    com::BSTR slot = com::AllocBstr("ALLT(NAIM)");
    com::Variant typed;
    typed.vt = com::VT_BYREF | com::VT_BSTR;
    typed.pbstrVal = &slot;
    std::vector<Variant> typedArgs = {Variant::RefTo(&cyrillic[0]), Variant::RefTo(&cyrillic[1]),
                                      Variant::RefTo(&cyrillic[2]), Variant::RefTo(&cyrillic[3]),
                                      Variant::RefTo(&cyrillic[4]), typed};
    EXPECT_TRUE(b.Call("IndexSearch", std::span<const Variant>(typedArgs)).ToBool());
    EXPECT_EQ(com::BstrToUtf8(slot), "Дом не найден в КЛАДР");
    SysFreeString(slot);
    std::vector<Variant> numeric = {
        Variant::FromUtf8("OSHIBKI.DBF"), Variant::FromUtf8("KOD"),
        Variant::FromUtf8("21"),          Variant::FromUtf8(""),
        Variant::FromBool(true),          Variant::FromUtf8("SUMMA * 3")};
    auto numericArgs = ref(numeric);
    // A result slot holding text takes a number in its place.
    EXPECT_TRUE(b.Call("IndexSearch", std::span<const Variant>(numericArgs)).ToBool());
    EXPECT_EQ(numeric[5].vt, com::VT_R8);
    EXPECT_EQ(numeric[5].ToDouble(), 21);

    // A failing search raises and leaves its text in ErrMessage.
    search[1] = Variant::FromUtf8("NOSUCH");
    EXPECT_THROW(b.Call("IndexSearch", std::span<const Variant>(ref(search))), com::ComError);
    EXPECT_NE(b.Call("ErrMessage").ToUtf8().find("NOSUCH"), std::string::npos);

    EXPECT_FALSE(b.Call("OpenBook", {Variant::FromUtf8("SPDUL.DBF")}).ToBool());
    EXPECT_NE(b.Call("ErrMessage").ToUtf8().find("SPDUL.DBF"), std::string::npos);
    EXPECT_TRUE(b.Call("CloseBook", {Variant::FromUtf8("OSHIBKI.DBF")}).ToBool());
    EXPECT_FALSE(b.Call("IsBookOpen", {Variant::FromUtf8("OSHIBKI.DBF")}).ToBool());
}

}  // namespace
