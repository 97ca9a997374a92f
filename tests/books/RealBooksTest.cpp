// The reference-book shell over the real book manager and the bundled books: building the
// indexes, opening, the searches the checks make, closing. Each test works on a copy of the
// books in a folder of its own, so the bundled index files are never rebuilt.
#include <gtest/gtest.h>

#include <filesystem>

#include "books/BookManagerDouble.h"
#include "books/BookTable.h"
#include "books/BooksShell.h"
#include "platform/vcl/WaitWindow.h"
#include "support/Error.h"

using namespace norvane;
namespace fs = std::filesystem;

namespace {

class RealBooksTest : public nvtest::BooksTempDir {
protected:
    void SetUp() override {
        BooksTempDir::SetUp();
        nvtest::RegisterServer(NV_BRACKWELL_LIBRARY);
        if (HasFatalFailure()) return;
        books_ = dir_ / "books";
        fs::create_directories(books_);
        shell_ = std::make_unique<TBooksShell>();
        shell_->SetSprPath(books_.string());
    }
    void TearDown() override {
        shell_.reset();
        BooksTempDir::TearDown();
    }
    // Copies the bundled tables, and their index files when asked.
    void CopyBooks(bool withIndexes) {
        for (const auto& e : fs::directory_iterator(fs::path(NV_DATA_DIR) / "books")) {
            const std::string ext = e.path().extension().string();
            if (ext == ".DBF" || (withIndexes && ext == ".cdx"))
                fs::copy_file(e.path(), books_ / e.path().filename());
        }
    }
    bool Exists(const std::string& name) const { return fs::exists(books_ / name); }
    // The expression's value on the found record, or "<none>" when nothing is found.
    std::string Search(int book, const std::string& tag, const std::string& key,
                       const std::string& condition, bool flag, const std::string& expression) {
        com::Variant v = com::Variant::FromUtf8(expression);
        if (!shell_->IndexSearch(book, tag, key, condition, flag, v)) return "<none>:" + v.ToUtf8();
        return v.ToUtf8();
    }

    fs::path books_;
    std::unique_ptr<TBooksShell> shell_;
    vcl::ScopedRecordingWaitFactory quietWindows_;  // no console lines from CreateIndexes
};

TEST_F(RealBooksTest, BooksWithoutIndexesAreIndexedOpenedSearchedAndClosed) {
    CopyBooks(false);
    std::string message;
    EXPECT_FALSE(shell_->CheckIndexFiles(message));
    EXPECT_EQ(message, "Не найден индексный файл " + shell_->SprPath() + "DOXVICH.cdx");

    // As the controller prepares a run.
    shell_->CreateIndexes(kAllBooks);
    EXPECT_TRUE(shell_->CheckIndexFiles(message));
    EXPECT_TRUE(shell_->CloseBooks(message));
    EXPECT_FALSE(shell_->BooksOpen());
    shell_->OpenBooks();
    EXPECT_TRUE(shell_->BooksOpen());

    EXPECT_EQ(
        Search(kBookOshibki, "KOD", "99", "", true, R"(ALLT(NAIM) + "|" + TERR + "|" + SHOW)"),
        "Фатальная ошибка|Ф|1");
    EXPECT_EQ(Search(kBookSpdul, "SPDUL1", "21", "", true, "ALLT(KONTSER)"), "99 99 999999");
    EXPECT_TRUE(shell_->CloseBooks(message));
    EXPECT_FALSE(shell_->BooksOpen());
}

TEST_F(RealBooksTest, TheSearchesOfTheChecks) {
    CopyBooks(true);
    shell_->OpenBooks();
    const struct {
        int book;
        std::string tag, key, condition;
        bool flag;
        std::string expression, result;
    } cases[] = {
        {kBookOshibki, "KOD", "04", "", true, R"(ALLT(NAIM) + "|" + TERR + "|" + SHOW)",
         "Не удалось определить налоговый орган по адресу|О|1"},
        {kBookOshibki, "KOD", "07", "", true, R"(ALLT(NAIM) + "|" + TERR + "|" + SHOW)",
         "Дом не найден в КЛАДР|П|1"},
        {kBookOshibki, "KOD", "98", "", true, "ALLT(NAIM)", "<none>:ALLT(NAIM)"},
        {kBookSpdul, "SPDUL1", "01", "", true, "ALLT(KONTSER)", "R-ББ 999999"},
        {kBookSpdul, "SPDUL1", "00", "", true, "ALLT(KONTSER)", "<none>:ALLT(KONTSER)"},
        {kBookDoxvich, "DOXVICH1", "2000", "", true, "ALLT(KOD)", "2000"},
        {kBookDoxvich, "DOXVICH1", "2001", "", true, "", "<none>:"},
        {kBookDoxvich, "DOXVICH3", "103", "", true, "ALLT(VICHET)", "103"},
        {kBookOkato, "OKATO1", "77000000000", "", false, "ALLT(KOD)", "77000000"},
        {kBookOksm, "OKSM1", "643", "", true, "ALLT(KOD)", "643"},
        {kBookOksm, "OKSM1", "999", "", true, "ALLT(KOD)", "<none>:ALLT(KOD)"},
        // The inspection that received a file is looked for among authorities still working.
        {kBookSoun1, "SOUN11", "7701", "Empty(DATAK)", true, "ALLT(KOD)", "7701"},
        {kBookSoun1, "SOUN11", "5099", "Empty(DATAK)", true, "ALLT(KOD)", "<none>:ALLT(KOD)"},
        {kBookSoun1, "SOUN11", "5099", "", true, "ALLT(KOD)", "5099"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Search(c.book, c.tag, c.key, c.condition, c.flag, c.expression), c.result)
            << BookFile(c.book) << " " << c.tag << " " << c.key;
}

TEST_F(RealBooksTest, CreateIndexesOfOneBookBuildsOnlyItsFile) {
    CopyBooks(false);
    shell_->CreateIndexes(kBookSpdul);
    EXPECT_TRUE(Exists("SPDUL.cdx"));
    EXPECT_FALSE(Exists("DOXVICH.cdx"));
    EXPECT_FALSE(Exists("SOUN1.cdx"));

    shell_->CreateIndexes(kBookDoxvich);
    shell_->OpenBookChecked(kBookDoxvich);
    EXPECT_EQ(Search(kBookDoxvich, "DOXVICH1", "2000", "", true, "ALLT(KOD)"), "2000");
    EXPECT_EQ(Search(kBookDoxvich, "DOXVICH3", "501", "", true, "ALLT(VICHET)"), "501");
}

TEST_F(RealBooksTest, AMissingBookStopsIndexingAfterItsAttemptAndFailsOpening) {
    CopyBooks(false);
    fs::remove(books_ / "OKATO.DBF");
    try {
        shell_->CreateIndexes(kAllBooks);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Ошибка индексации справочников:\r\n", 0), 0u)
            << e.what();
        EXPECT_GT(std::string(e.what()).size(),
                  std::string("Ошибка индексации справочников:\r\n").size());
    }
    EXPECT_TRUE(Exists("DOXVICH.cdx"));
    EXPECT_FALSE(Exists("OKSM.cdx"));

    try {
        shell_->OpenBooks();
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Ошибка открытия справочников:\r\n", 0), 0u)
            << e.what();
    }
    EXPECT_THROW(shell_->OpenBookChecked(kBookOkato), Error);
}

}  // namespace
