// Error record preparation against the book manager double: the key and expression it asks the
// error book for, what it takes from the answer, and what it takes from the context.
#include <gtest/gtest.h>

#include "books/BookManagerDouble.h"
#include "books/BooksShell.h"
#include "controller/ErrorPreparation.h"
#include "support/Error.h"

using namespace norvane;

namespace {

const std::string kExpression = R"(ALLT(NAIM) + "|" + TERR + "|" + SHOW)";

class ErrorPreparationTest : public nvtest::BooksTempDir {
protected:
    void SetUp() override {
        BooksTempDir::SetUp();
        fake_ = std::make_unique<nvtest::BookManagerDouble>();
        books_ = std::make_unique<TBooksShell>();
    }
    void TearDown() override {
        books_.reset();
        fake_.reset();
        BooksTempDir::TearDown();
    }
    void Answer(const std::string& key, const std::string& result) {
        fake_->Answer("OSHIBKI.DBF", "KOD", key, com::Variant::FromUtf8(result));
    }
    // A record as a check leaves it before the call: code, fallback text and type.
    static TErrorInfo Record(int code, const std::string& text = "запасной текст",
                             TErrorType type = etAddressError) {
        TErrorInfo info;
        info.Code = code;
        info.Text = text;
        info.ErrType = type;
        return info;
    }

    std::unique_ptr<nvtest::BookManagerDouble> fake_;
    std::unique_ptr<TBooksShell> books_;
};

TEST_F(ErrorPreparationTest, SearchesTheErrorBookByTheTwoDigitKey) {
    const struct {
        int code;
        std::string key;
    } cases[] = {{4, "04"}, {99, "99"}, {123, "123"}, {0, "00"}, {21, "21"}};
    for (const auto& c : cases) {
        fake_->Reset();
        TErrorInfo info = Record(c.code);
        FillErrorInfo(info, {}, *books_);
        EXPECT_EQ(ErrorBookKey(c.code), c.key);
        EXPECT_EQ(fake_->Journal(),
                  (std::vector<nvtest::DoubleCall>{
                      {"IndexSearch",
                       {"&OSHIBKI.DBF", "&KOD", "&" + c.key, "&", "&True", "&" + kExpression}}}))
            << c.code;
    }
}

TEST_F(ErrorPreparationTest, TheBooksTextKindAndShowFlag) {
    const struct {
        std::string answer;
        std::string text;
        TErrorType type;
        bool show;
    } cases[] = {
        {"Неверный код|П|1", "Неверный код", etWarning, true},
        {"Неверный код|О|1", "Неверный код", etError, false},  // Show is read for warnings only
        {"Неверный код|П|0", "Неверный код", etWarning, false},
        {"Неверный код|П|", "Неверный код", etWarning, false},
        {"Сведения|Х|1", "Сведения", etAddressError, false},  // another kind keeps the type
        {"Latin O|O|1", "Latin O", etAddressError, false},    // comparisons are exact
        {"|О|", "", etError, false},
    };
    for (const auto& c : cases) {
        fake_->Reset();
        Answer("05", c.answer);
        TErrorInfo info = Record(5);
        info.Show = true;
        FillErrorInfo(info, {}, *books_);
        EXPECT_EQ(info.Text, c.text) << c.answer;
        EXPECT_EQ(info.ErrType, c.type) << c.answer;
        EXPECT_EQ(info.Show, c.show) << c.answer;
    }
}

TEST_F(ErrorPreparationTest, ACodeTheBookLacksKeepsTheChecksTextAndTypeAFailingSearchRaises) {
    TErrorInfo info = Record(77, "Несоответствие шаблону", etWarning);
    info.Show = true;
    FillErrorInfo(info, {}, *books_);
    EXPECT_EQ(info.Text, "Несоответствие шаблону");
    EXPECT_EQ(info.ErrType, etWarning);
    EXPECT_FALSE(info.Show);

    // A book that cannot be searched would leave a schema error a warning: that is a failure,
    // said with the book manager's reason, after the context is in the record.
    Answer("77", "Текст из справочника|О|0");
    fake_->Raise("IndexSearch", 0, "справочник не открыт");
    info = Record(77, "Несоответствие шаблону", etWarning);
    try {
        FillErrorInfo(info, {2, "15", "", "", "", ""}, *books_);
        ADD_FAILURE() << "a failed search read as a code the book lacks";
    } catch (const norvane::Error& e) {
        EXPECT_NE(std::string(e.what()).find("справочник не открыт"), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(info.NumDoc, 2);
    EXPECT_EQ(info.Text, "Несоответствие шаблону");
}

TEST_F(ErrorPreparationTest, ARunsAnswersSpareTheSearchOfACodeTheBookListed) {
    auto searches = [&] {
        size_t n = 0;
        for (const nvtest::DoubleCall& call : fake_->Journal()) n += call.member == "IndexSearch";
        return n;
    };
    Answer("05", "Неверный код|П|1");
    TErrorInfo searched = Record(5);
    FillErrorInfo(searched, {}, *books_);
    fake_->Reset();
    Answer("05", "Неверный код|П|1");

    TErrorBookAnswers answers;
    for (int i = 0; i < 3; ++i) {
        TErrorInfo info = Record(5);
        FillErrorInfo(info, {4, "15", "", "", "", ""}, *books_, &answers);
        EXPECT_EQ(info.Text, searched.Text);
        EXPECT_EQ(info.ErrType, searched.ErrType);
        EXPECT_EQ(info.Show, searched.Show);
        EXPECT_EQ(info.NumDoc, 4);  // the context is the record's own every time
    }
    EXPECT_EQ(searches(), 1u);

    // A code the book lacks is asked again, and so is every code once the answers are gone.
    TErrorInfo lacking = Record(77, "Несоответствие шаблону", etWarning);
    FillErrorInfo(lacking, {}, *books_, &answers);
    FillErrorInfo(lacking, {}, *books_, &answers);
    EXPECT_EQ(lacking.Text, "Несоответствие шаблону");
    EXPECT_EQ(searches(), 3u);
    answers.Clear();
    TErrorInfo again = Record(5);
    FillErrorInfo(again, {}, *books_, &answers);
    EXPECT_EQ(searches(), 4u);

    // A search that failed is no answer: the next one asks the book.
    fake_->Raise("IndexSearch", 0, "справочник не открыт");
    TErrorInfo failed = Record(6);
    EXPECT_THROW(FillErrorInfo(failed, {}, *books_, &answers), norvane::Error);
    fake_->Reset();
    Answer("06", "Другой текст|О|0");
    FillErrorInfo(failed, {}, *books_, &answers);
    EXPECT_EQ(failed.Text, "Другой текст");
    EXPECT_EQ(failed.ErrType, etError);
}

TEST_F(ErrorPreparationTest, TakesTheContextAndLeavesTheParserFields) {
    TErrorInfo info = Record(21);
    info.Line = 12;
    info.Column = 7;
    info.SourceXML = "<x/>";
    info.ErrorSource = 2;
    info.CorrectedAddress = "старый адрес";
    info.Value = "старое значение";
    FillErrorInfo(info, {3, "15", "01.02.2007", "1234", "ПолучДох/ИННФЛ/", "ПолучДох/"}, *books_);
    EXPECT_EQ(info.NumDoc, 3);
    EXPECT_EQ(info.NomSpr, "15");
    EXPECT_EQ(info.DataSpr, "01.02.2007");
    EXPECT_EQ(info.Value, "1234");
    EXPECT_EQ(info.Path, "ПолучДох/ИННФЛ/");
    EXPECT_EQ(info.CorrectedAddress, "");
    EXPECT_EQ(info.Code, 21);
    EXPECT_EQ(info.Line, 12);
    EXPECT_EQ(info.Column, 7);
    EXPECT_EQ(info.SourceXML, "<x/>");
    EXPECT_EQ(info.ErrorSource, 2);
}

TEST_F(ErrorPreparationTest, PathFallsBackToTheParentAndAtFileLevelToTheMainElement) {
    const struct {
        int sprNo;
        std::string elem, parent, path;
    } cases[] = {
        {2, "", "СведДох[position()=2]/", "СведДох[position()=2]/"},
        {2, "", "", ""},  // within a certificate an empty path stays empty
        {0, "", "", "НДФЛ2"},
        {0, "", "НДФЛ2/", "НДФЛ2/"},
        {0, "НДФЛ2/СвНА/", "НДФЛ2/", "НДФЛ2/СвНА/"},
    };
    for (const auto& c : cases) {
        TErrorInfo info = Record(46);
        FillErrorInfo(info, {c.sprNo, "", "", "", c.elem, c.parent}, *books_);
        EXPECT_EQ(info.Path, c.path) << c.sprNo << " [" << c.elem << "] [" << c.parent << "]";
    }
}

}  // namespace
