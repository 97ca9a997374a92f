// Error record preparation over the real book manager and the bundled error book.
#include <gtest/gtest.h>

#include <filesystem>

#include "books/BookManagerDouble.h"
#include "books/BooksShell.h"
#include "controller/ErrorPreparation.h"

using namespace norvane;
namespace fs = std::filesystem;

namespace {

class RealErrorBookTest : public nvtest::BooksTempDir {
protected:
    void SetUp() override {
        BooksTempDir::SetUp();
        nvtest::RegisterServer(NV_BRACKWELL_LIBRARY);
        if (HasFatalFailure()) return;
        const fs::path books = dir_ / "books";
        fs::create_directories(books);
        for (const char* f : {"OSHIBKI.DBF", "OSHIBKI.cdx"})
            fs::copy_file(fs::path(NV_DATA_DIR) / "books" / f, books / f);
        shell_ = std::make_unique<TBooksShell>();
        shell_->SetSprPath(books.string());
        shell_->OpenBookChecked(3);
    }
    void TearDown() override {
        shell_.reset();
        BooksTempDir::TearDown();
    }
    std::unique_ptr<TBooksShell> shell_;
};

TEST_F(RealErrorBookTest, TextKindAndShowFlagComeFromTheBook) {
    const struct {
        int code;
        std::string text;
        TErrorType type;
        bool show;
    } cases[] = {
        {4, "Не удалось определить налоговый орган по адресу", etError, false},
        {7, "Дом не найден в КЛАДР", etWarning, true},
        {99, "Фатальная ошибка", etAddressError, false},  // neither О nor П: the kind stays
        {98, "запасной текст", etAddressError, false},    // not in the book: the check's own
    };
    for (const auto& c : cases) {
        TErrorInfo info;
        info.Code = c.code;
        info.Text = "запасной текст";
        info.ErrType = etAddressError;
        FillErrorInfo(info, {1, "7", "10.01.2008", "", "", ""}, *shell_);
        EXPECT_EQ(info.Text, c.text) << c.code;
        EXPECT_EQ(info.ErrType, c.type) << c.code;
        EXPECT_EQ(info.Show, c.show) << c.code;
        EXPECT_EQ(info.NomSpr, "7");
    }
}

}  // namespace
