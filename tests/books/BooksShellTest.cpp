// The reference-book shell against the book manager double: what it asks of the book manager,
// in which order and with which arguments, and what it makes of failures.
#include <gtest/gtest.h>

#include <fstream>

#include "books/BookManagerDouble.h"
#include "books/BookTable.h"
#include "books/BooksShell.h"
#include "platform/com/ComError.h"
#include "platform/vcl/WaitWindow.h"
#include "support/Error.h"

using namespace norvane;
using nvtest::DoubleCall;

namespace {

class BooksShellTest : public nvtest::BooksTempDir {
protected:
    void SetUp() override {
        BooksTempDir::SetUp();
        fake_ = std::make_unique<nvtest::BookManagerDouble>();
        shell_ = std::make_unique<TBooksShell>();
    }
    void TearDown() override {
        shell_.reset();
        fake_.reset();
        BooksTempDir::TearDown();
    }
    void Touch(const std::string& name) { std::ofstream(Dir() + name) << "x"; }

    std::unique_ptr<nvtest::BookManagerDouble> fake_;
    std::unique_ptr<TBooksShell> shell_;
    vcl::ScopedRecordingWaitFactory quietWindows_;  // no console lines from CreateIndexes
};

DoubleCall Index(const std::string& file, const std::string& tag, const std::string& key) {
    return {"CreateBookIndex", {"&" + file, "&" + tag, "&" + key}};
}

TEST_F(BooksShellTest, SetSprPathTrimsAndEndsWithSlashAndHandsItOnByReference) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"  /data/Books  ", "/data/Books/"},
        {"/data/Books/", "/data/Books/"},
        {"", "/"},
        {"\t/x\r\n", "/x/"},
        {"   ", "/"},
    };
    for (const auto& c : cases) {
        shell_->SetSprPath(c.in);
        EXPECT_EQ(shell_->SprPath(), c.out) << "[" << c.in << "]";
        ASSERT_FALSE(fake_->Journal().empty());
        EXPECT_EQ(fake_->Journal().back(), (DoubleCall{"cSprPath", {"&" + c.out}}));
    }
}

TEST_F(BooksShellTest, CheckIndexFilesReportsTheFirstMissingFileWhateverTheCase) {
    shell_->SetSprPath(Dir());
    for (const char* f : {"doxvich.CDX", "OKATO.cdx", "OKSM.cdx", "SOUN1.cdx", "SPDUL.cdx"})
        Touch(f);
    std::string message = "before";
    EXPECT_FALSE(shell_->CheckIndexFiles(message));
    EXPECT_EQ(message, "Не найден индексный файл " + Dir() + "OSHIBKI.cdx");

    Touch("oshibki.cdx");
    message = "before";
    EXPECT_TRUE(shell_->CheckIndexFiles(message));
    EXPECT_EQ(message, "before");

    std::filesystem::remove(Dir() + "OKATO.cdx");
    std::filesystem::remove(Dir() + "SPDUL.cdx");
    EXPECT_FALSE(shell_->CheckIndexFiles(message));
    EXPECT_EQ(message, "Не найден индексный файл " + Dir() + "OKATO.cdx");
}

TEST_F(BooksShellTest, CreateIndexesBuildsTheBooksIndexesInTableOrder) {
    const std::vector<DoubleCall> all = {
        Index("DOXVICH.DBF", "DOXVICH1", "KOD"),  Index("DOXVICH.DBF", "DOXVICH3", "VICHET"),
        Index("OKATO.DBF", "OKATO1", "KOD+KODR"), Index("OKSM.DBF", "OKSM1", "KOD"),
        Index("OSHIBKI.DBF", "KOD", "KOD"),       Index("SPDUL.DBF", "SPDUL1", "KOD"),
        Index("SOUN1.DBF", "SOUN11", "KOD"),
    };
    const struct {
        int book;
        std::vector<DoubleCall> calls;
    } cases[] = {
        {kBookDoxvich, {all[0], all[1]}},
        {kBookSpdul, {all[5]}},
        {kBookSoun1, {all[6]}},
        {kAllBooks, all},
        {9, {}},  // no book: nothing to build
    };
    for (const auto& c : cases) {
        fake_->Reset();
        shell_->CreateIndexes(c.book);
        EXPECT_EQ(fake_->Calls("CreateBookIndex"), c.calls) << "book " << c.book;
    }
}

TEST_F(BooksShellTest, CreateIndexesStopsAtTheFirstFailureAndRaisesTheManagersMessage) {
    fake_->Fail("CreateBookIndex", 3);
    fake_->SetErrMessage("нет места на диске");
    vcl::ScopedRecordingWaitFactory windows;
    try {
        shell_->CreateIndexes(kAllBooks);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Ошибка индексации справочников:\r\nнет места на диске");
    }
    auto calls = fake_->Calls("CreateBookIndex");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2], Index("OKATO.DBF", "OKATO1", "KOD+KODR"));

    using vcl::WaitEvent;
    const std::string text(vcl::kDefaultWaitText);
    EXPECT_EQ(windows.log().Events(), (std::vector<WaitEvent>{{WaitEvent::Created, text},
                                                              {WaitEvent::Show, text},
                                                              {WaitEvent::Hide, text},
                                                              {WaitEvent::Destroyed, text}}));
}

TEST_F(BooksShellTest, TheWaitWindowNeverOutlivesCreateIndexes) {
    using vcl::WaitEvent;
    const std::string text(vcl::kDefaultWaitText);
    {
        vcl::ScopedRecordingWaitFactory windows;
        shell_->CreateIndexes(kBookOshibki);
        EXPECT_EQ(windows.log().Events(), (std::vector<WaitEvent>{{WaitEvent::Created, text},
                                                                  {WaitEvent::Show, text},
                                                                  {WaitEvent::Destroyed, text}}));
    }
    {
        // A broken late-bound call passes through, and the window still goes.
        vcl::ScopedRecordingWaitFactory windows;
        fake_->Raise("CreateBookIndex", 0, "сбой вызова");
        EXPECT_THROW(shell_->CreateIndexes(kAllBooks), com::ComError);
        auto events = windows.log().Events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().kind, WaitEvent::Destroyed);
    }
}

TEST_F(BooksShellTest, NoBookMeansNoCall) {
    for (int book : {int(kNoBook), 7, -1}) {
        EXPECT_FALSE(shell_->OpenBook(book));
        shell_->OpenBookChecked(book);
        shell_->CloseBook(book);
        com::Variant expr = com::Variant::FromUtf8("KOD");
        EXPECT_FALSE(shell_->IndexSearch(book, "KOD", "99", "", true, expr));
    }
    EXPECT_TRUE(fake_->Journal().empty());
}

TEST_F(BooksShellTest, OpenBookAsksForTheFileAndOpenBookCheckedRaisesItsMessage) {
    EXPECT_TRUE(shell_->OpenBook(kBookOksm));
    EXPECT_EQ(fake_->Journal(), (std::vector<DoubleCall>{{"OpenBook", {"OKSM.DBF"}}}));

    fake_->Fail("OpenBook");
    fake_->SetErrMessage("файл занят");
    EXPECT_FALSE(shell_->OpenBook(kBookSpdul));
    try {
        shell_->OpenBookChecked(kBookSpdul);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Ошибка открытия справочника SPDUL.DBF: \r\nфайл занят");
    }
}

TEST_F(BooksShellTest, OpenBooksStopsAtTheFirstFailureAndKeepsTheOthersOpen) {
    fake_->Fail("OpenBook", 3);
    fake_->SetErrMessage("нет файла");
    try {
        shell_->OpenBooks();
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Ошибка открытия справочников:\r\nнет файла");
    }
    EXPECT_EQ(fake_->Calls("OpenBook"), (std::vector<DoubleCall>{{"OpenBook", {"DOXVICH.DBF"}},
                                                                 {"OpenBook", {"OKATO.DBF"}},
                                                                 {"OpenBook", {"OKSM.DBF"}}}));
    EXPECT_FALSE(shell_->BooksOpen());
    // It asked book by book and stopped at OKSM, the first that is not open.
    auto asked = fake_->Calls("IsBookOpen");
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[2].args, std::vector<std::string>{"OKSM.DBF"});
}

TEST_F(BooksShellTest, BooksOpenOnlyWhenAllSixAre) {
    EXPECT_FALSE(shell_->BooksOpen());
    shell_->OpenBooks();
    EXPECT_TRUE(shell_->BooksOpen());
    shell_->CloseBook(kBookSpdul);
    EXPECT_FALSE(shell_->BooksOpen());
    std::string message;
    EXPECT_TRUE(shell_->CloseBooks(message));
    EXPECT_EQ(message, "");
    EXPECT_EQ(fake_->Calls("CloseBook").size(), 7u);
}

TEST_F(BooksShellTest, CloseBooksReportsTheFirstFailureAndLeavesTheRest) {
    shell_->OpenBooks();
    fake_->Raise("CloseBook", 3, "справочник поврежден");
    std::string message;
    EXPECT_FALSE(shell_->CloseBooks(message));
    EXPECT_EQ(message, "Ошибка закрытия справочников:\r\nсправочник поврежден");
    EXPECT_EQ(fake_->Calls("CloseBook").size(), 3u);

    // A false answer of CloseBook is no failure: its result is not used.
    fake_->Reset();
    fake_->Fail("CloseBook");
    message.clear();
    EXPECT_TRUE(shell_->CloseBooks(message));
    EXPECT_EQ(fake_->Calls("CloseBook").size(), 6u);
}

TEST_F(BooksShellTest, IndexSearchPassesSixReferencesAndReturnsTheFoundValue) {
    fake_->Answer("SPDUL.DBF", "SPDUL1", "21", com::Variant::FromUtf8("99 99 999999"));
    com::Variant expr = com::Variant::FromUtf8("ALLT(KONTSER)");
    EXPECT_TRUE(shell_->IndexSearch(kBookSpdul, "SPDUL1", "21", "", true, expr));
    EXPECT_EQ(expr.ToUtf8(), "99 99 999999");
    EXPECT_EQ(
        fake_->Journal(),
        (std::vector<DoubleCall>{
            {"IndexSearch", {"&SPDUL.DBF", "&SPDUL1", "&21", "&", "&True", "&ALLT(KONTSER)"}}}));

    com::Variant empty;
    EXPECT_TRUE(shell_->IndexSearch(kBookSpdul, "SPDUL1", "21", "Empty(DATAK)", false, empty));
    EXPECT_EQ(fake_->Journal().back().args[3], "&Empty(DATAK)");
    EXPECT_EQ(fake_->Journal().back().args[4], "&False");
}

// The shell keeps its argument variants between searches: every search must still pass exactly
// its own texts, whichever of them changed, and a found value taken by one caller must not
// stand in for the next caller's expression.
TEST_F(BooksShellTest, RepeatedIndexSearchesPassEachSearchsOwnArguments) {
    fake_->Answer("SPDUL.DBF", "SPDUL1", "21", com::Variant::FromUtf8("найдено"));
    const struct {
        int book;
        const char *tag, *key, *condition;
        bool flag;
        const char* expression;
        bool found;
    } searches[] = {
        {kBookSpdul, "SPDUL1", "77", "Empty(DATAK)", true, "ALLT(KONTSER)", false},
        {kBookSpdul, "SPDUL1", "78", "Empty(DATAK)", true, "ALLT(KONTSER)", false},
        {kBookSpdul, "SPDUL1", "21", "Empty(DATAK)", false, "ALLT(KONTSER)", true},
        {kBookSpdul, "SPDUL1", "21", "Empty(DATAK)", false, "ALLT(KONTSER)", true},
        {kBookSpdul, "SPDUL2", "21", "", true, "KOD", false},
        {kBookOkato, "OKATO1", "21", "Ф", true, "ALLT(NAME)", false},
    };
    for (const auto& s : searches) {
        SCOPED_TRACE(std::string(s.key) + " " + s.expression);
        com::Variant expr = com::Variant::FromUtf8(s.expression);
        EXPECT_EQ(shell_->IndexSearch(s.book, s.tag, s.key, s.condition, s.flag, expr), s.found);
        EXPECT_EQ(expr.ToUtf8(), s.found ? "найдено" : s.expression);
        EXPECT_EQ(fake_->Journal().back(),
                  (DoubleCall{"IndexSearch",
                              {"&" + std::string(BookFile(s.book)), "&" + std::string(s.tag),
                               "&" + std::string(s.key), "&" + std::string(s.condition),
                               s.flag ? "&True" : "&False", "&" + std::string(s.expression)}}));
    }
}

TEST_F(BooksShellTest, IndexSearchThatFindsNothingOrFailsLeavesTheExpression) {
    com::Variant expr = com::Variant::FromUtf8("ALLT(KONTSER)");
    EXPECT_FALSE(shell_->IndexSearch(kBookSpdul, "SPDUL1", "77", "", true, expr));
    EXPECT_EQ(expr.ToUtf8(), "ALLT(KONTSER)");

    fake_->Answer("SPDUL.DBF", "SPDUL1", "21", com::Variant::FromUtf8("99 99 999999"));
    fake_->Raise("IndexSearch", 2, "нет индекса");
    EXPECT_FALSE(shell_->IndexSearch(kBookSpdul, "SPDUL1", "21", "", true, expr));
    EXPECT_EQ(expr.ToUtf8(), "ALLT(KONTSER)");
    fake_->Fail("IndexSearch", 3);
    EXPECT_FALSE(shell_->IndexSearch(kBookSpdul, "SPDUL1", "21", "", true, expr));
    EXPECT_EQ(expr.ToUtf8(), "ALLT(KONTSER)");
}

TEST(BooksShellCreation, FailsWhenTheBookManagerIsNotRegistered) {
    const std::string registry = std::filesystem::temp_directory_path() /
                                 ("nvbooks-empty-registry-" + std::to_string(::getpid()));
    ::setenv("NORVANE_REGISTRY", registry.c_str(), 1);
    EXPECT_THROW(TBooksShell(), com::ComError);
    ::unsetenv("NORVANE_REGISTRY");
}

}  // namespace
