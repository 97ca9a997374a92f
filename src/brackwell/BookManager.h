// The reference-book manager: what Brackwell.BookManager does, without the automation layer.
// Books are DBF tables with their compound index (BOOK.DBF, BOOK.cdx) in one folder, found
// whatever the letter case of their names on disk, opened read-only and kept open until closed.
//
// What a caller may rely on:
//   - A book is named by its file name alone ("DOXVICH.DBF"); a name with a folder in it is
//     refused. Names compare as file names do (Latin and Cyrillic letters without regard to case).
//   - A book without a code-page mark is read in the code page its text shows; one whose text
//     does not decide between CP866 and windows-1251, or fits neither, is refused with a message
//     naming the file (dbf::Table: a misread error book would turn errors into warnings).
//   - Changing the folder closes every open book, so that no book of the old folder answers for
//     the new one.
//   - CreateBookIndex and IndexSearch open a book that is not open yet; it stays open.
//   - IndexSearch(book, tag, key, condition, exact, expression):
//       key        the key as text; converted to the tag's key form (text in the book's code page)
//       exact      true: the whole key must match (a shorter key is padded with blanks);
//                  false: every index key that begins with the given one matches (a partial key,
//                  as for an OKATO code searched in a tag over KOD+KODR)
//       condition  a logical xBase expression over the book's fields ("Empty(DATAK)"), or "":
//                  the first live record in index order that satisfies it is the one found
//       expression an xBase expression evaluated on the record found, or "": then only the
//                  answer counts
//     The result is nullopt when no record matches; a broken book, an unknown tag or an
//     expression that does not compile throws BookError. Compiled expressions are kept per book;
//     a search that names the same book, condition and expression as the one before reuses what
//     that one resolved (books are searched key after key).
//   - Search is IndexSearch with the value left in the manager, for a caller that converts it
//     itself (the automation layer writes it straight into its by-reference argument).
//   - Every failure leaves its text in ErrMessage(); each operation clears it first.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/Book.h"
#include "dbf/Value.h"

namespace brackwell {

class BookError : public std::runtime_error {
public:
    explicit BookError(const std::string& text) : std::runtime_error(text) {}
};

// The value of a search's result expression, in the kind the expression has.
struct BookValue {
    dbf::ValueType type = dbf::ValueType::Character;
    std::string text;   // Character (UTF-8); Date as YYYYMMDD
    double number = 0;  // Numeric
    bool logical = false;
};

struct SearchResult {
    uint32_t recno = 0;
    std::optional<BookValue> value;  // set when an expression was given
};

class BookManager {
public:
    BookManager();
    ~BookManager();

    void SetFolder(std::string folder);
    const std::string& Folder() const { return folder_; }

    bool OpenBook(std::string_view file);
    bool IsBookOpen(std::string_view file) const;
    // Closes the book; a book that is not open is already closed.
    void CloseBook(std::string_view file);
    bool CreateBookIndex(std::string_view file, std::string_view tag,
                         std::string_view keyExpression);
    std::optional<SearchResult> IndexSearch(std::string_view file, std::string_view tag,
                                            std::string_view key, std::string_view condition,
                                            bool exact, std::string_view expression);

    // The record found and the value of the expression on it (null for an empty expression),
    // text in `codePage`. The value is valid until the next call on the manager.
    struct Hit {
        uint32_t recno = 0;
        const dbf::Value* value = nullptr;
        nvlocale::CodePage codePage = nvlocale::CodePage::Cp866;
    };
    std::optional<Hit> Search(std::string_view file, std::string_view tag, std::string_view key,
                              std::string_view condition, bool exact, std::string_view expression);

    const std::string& ErrMessage() const { return error_; }
    // Marks a failure of an operation that the automation layer checked itself.
    void SetError(std::string text) { error_ = std::move(text); }

private:
    struct Open;
    Open* Find(std::string_view file) const;
    Open& Require(std::string_view file);
    const dbf::Expression& Compiled(Open& book, std::string_view text);
    // Forgets what the last search resolved: before anything that may close a book.
    void ForgetRecent() { recent_ = Recent{}; }

    std::string folder_;
    std::vector<std::unique_ptr<Open>> books_;
    std::string error_;
    // What the last search resolved, with the texts it was resolved from; the condition and the
    // expression belong to `book`.
    struct Recent {
        Open* book = nullptr;
        std::string file;
        const dbf::Expression* condition = nullptr;
        std::string conditionText;
        const dbf::Expression* expression = nullptr;
        std::string expressionText;
    };
    Recent recent_;
};

}  // namespace brackwell
