#include "controller/ErrorPreparation.h"

#include "books/BookTable.h"
#include "books/BooksShell.h"
#include "platform/com/Variant.h"
#include "support/Error.h"
#include "support/Tools.h"

namespace norvane {

std::string ErrorBookKey(int32_t code) { return PadLeft(std::to_string(code), 2, "0"); }

void FillErrorContext(TErrorInfo& info, const TErrorContext& context) {
    info.NumDoc = context.SprNo;
    info.NomSpr = std::string(context.NomSpr);
    info.DataSpr = std::string(context.DataSpr);
    info.Value = std::string(context.ElemText);
    info.Show = false;
    info.Path = context.ElemXPath.empty() ? context.ParentXPath : context.ElemXPath;
    info.CorrectedAddress.clear();
    if (context.SprNo == 0 && info.Path.empty()) info.Path = std::string(kFileLevelPath);
}

namespace {

void Apply(TErrorInfo& info, const TErrorBookAnswers::Answer& answer) {
    info.Text = answer.Text;
    if (answer.Kind == "О") {
        info.ErrType = etError;
    } else if (answer.Kind == "П") {
        info.ErrType = etWarning;
        info.Show = answer.Show;
    }
}

}  // namespace

void FillErrorInfo(TErrorInfo& info, const TErrorContext& context, TBooksShell& books,
                   TErrorBookAnswers* answers) {
    FillErrorContext(info, context);
    if (answers)
        if (const TErrorBookAnswers::Answer* known = answers->Find(info.Code)) {
            Apply(info, *known);
            return;
        }
    com::Variant expression = com::Variant::FromUtf8(kErrorBookExpression);
    // A code the book lacks keeps the caller's text and kind; a book that cannot be searched
    // leaves the record's kind unknown, which is the run's failure, not a guess.
    if (!books.IndexSearch(kBookOshibki, kErrorBookTag, ErrorBookKey(info.Code), "", true,
                           expression)) {
        if (!books.SearchFailure().empty())
            throw Error("Ошибка поиска в справочнике ошибок OSHIBKI.DBF: " + books.SearchFailure());
        return;
    }
    const std::string result = expression.ToUtf8();
    TErrorBookAnswers::Answer answer;
    answer.Text = GetPipeItem(result, 1);
    answer.Kind = GetPipeItem(result, 2);
    answer.Show = GetPipeItem(result, 3) == "1";
    Apply(info, answer);
    if (answers) answers->Keep(info.Code, std::move(answer));
}

}  // namespace norvane
