// Error record preparation: completes a finding's TErrorInfo from the controller's current
// context and from the error book OSHIBKI.DBF, which holds for each error code the text shown
// to the user, whether the code is an error or a warning, and whether a warning is shown.
//
// The caller sets Code (and, where it has them, a fallback Text and ErrType), calls
// FillErrorInfo, then overwrites what it knows better and registers the record.
//
// What a caller may rely on:
//   - NumDoc, NomSpr, DataSpr, Value come from the context; Show starts false; CorrectedAddress
//     is cleared; Path is ElemXPath, else ParentXPath, and at file level (SprNo 0) a record
//     without any path gets "НДФЛ2", the file's main element.
//   - When the error book lists the code (key: the code in decimal, left-padded with "0" to two
//     characters), Text is the book's text; kind "О" makes it etError, kind "П" etWarning with
//     Show from the book's SHOW = "1"; any other kind leaves ErrType as the caller set it.
//   - When the book does not list the code, Text and ErrType stay as the caller set them.
//   - When the book manager fails the search, FillErrorInfo raises norvane::Error saying so,
//     after the fields from the context are set: a record whose kind the book could not give
//     would go on as the caller's guess (a schema error as a warning, its certificate accepted).
//     FillErrorContext sets those fields alone, for a record that must go out all the same.
//   - Code, Line, Column, SourceXML and ErrorSource are left as they were.
//   - Given a TErrorBookAnswers, a code the book listed is answered from it the next time, not
//     searched again: the book cannot change while a run has it open, and the same few codes
//     come back in every faulty certificate. A code the book lacks and a failed search are asked
//     again, as they always were.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tables/ErrorTypes.h"

namespace norvane {

class TBooksShell;

// What the preparation reads from the controller. The views must stay valid for the call; the
// paths are rendered for it.
struct TErrorContext {
    int32_t SprNo = 0;          // ordinal of the current certificate, 0 at file level
    std::string_view NomSpr;    // НомСпр of the current certificate ("" until read)
    std::string_view DataSpr;   // ДатаСпр of the current certificate
    std::string_view ElemText;  // text of the element being processed
    std::string ElemXPath;      // indexed path of that element ("" once it has ended)
    std::string ParentXPath;    // indexed path of the parent of the last element started
};

// The expression the error book is asked to evaluate on the code's record: text, kind and show
// flag, separated by vertical bars.
inline constexpr std::string_view kErrorBookExpression = R"(ALLT(NAIM) + "|" + TERR + "|" + SHOW)";
// The index tag of the error book.
inline constexpr std::string_view kErrorBookTag = "KOD";
// The path given to file-level records that have none.
inline constexpr std::string_view kFileLevelPath = "НДФЛ2";

// The error book's key of a code: "04", "21", "99"; "123" stays as it is.
std::string ErrorBookKey(int32_t code);

// What the error book said of the codes it listed, for one run (emptied with the run's other
// answers of the books); bounded, so that a file of endless distinct codes grows nothing.
class TErrorBookAnswers {
public:
    struct Answer {
        std::string Text;  // the record's text
        std::string Kind;  // "О", "П" or anything else
        bool Show = false;
    };
    const Answer* Find(int32_t code) const {
        auto it = answers_.find(code);
        return it == answers_.end() ? nullptr : &it->second;
    }
    void Keep(int32_t code, Answer answer) {
        if (answers_.size() < kMaxAnswers) answers_.emplace(code, std::move(answer));
    }
    void Clear() { answers_.clear(); }

private:
    static constexpr size_t kMaxAnswers = 1024;
    std::unordered_map<int32_t, Answer> answers_;
};

void FillErrorInfo(TErrorInfo& info, const TErrorContext& context, TBooksShell& books,
                   TErrorBookAnswers* answers = nullptr);
void FillErrorContext(TErrorInfo& info, const TErrorContext& context);

}  // namespace norvane
