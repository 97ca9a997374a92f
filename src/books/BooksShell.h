// TBooksShell: the component's wrapper around the companion book manager
// ("Brackwell.BookManager"), which opens the DBF reference books, builds their CDX indexes
// and evaluates expressions on found records. The shell knows the six books and their seven
// indexes (BookTable.h), builds indexes while a wait window is shown, opens and closes the
// books and runs index searches for the checks. It never reads a data file itself.
//
// Book arguments are numbers of BookTable. kNoBook (6) means all books to CreateIndexes and no
// book to every other operation; so does any other number that is no book (the shell never
// indexes past its tables).
//
// What a caller may rely on:
//   - The constructor creates the book manager by ProgID and raises (com::ComError) when it
//     cannot; the destructor releases it. Closing the books is the owner's business.
//   - CreateIndexes, OpenBookChecked and OpenBooks raise norvane::Error with the Russian text
//     followed directly by the book manager's ErrMessage. CheckIndexFiles and IndexSearch never
//     raise. CloseBooks reports its first failure through its message. The other operations
//     pass the book manager's own failures (com::ComError) on.
//   - The wait window of CreateIndexes never outlives the call, whatever happens inside it.
// Texts are UTF-8; the folder separator is "/". Single-threaded.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/Dispatch.h"
#include "platform/com/Variant.h"

namespace norvane {

class TBooksShell {
public:
    TBooksShell();
    ~TBooksShell();
    TBooksShell(const TBooksShell&) = delete;
    TBooksShell& operator=(const TBooksShell&) = delete;

    // The folder of the books: "" until set, then always ending with "/".
    const std::string& SprPath() const { return sprPath_; }

    // Drops the bytes up to 32 at both ends, appends "/" unless the text already ends with one
    // (an empty text becomes "/"), keeps the result and hands it to the book manager's
    // cSprPath (by reference).
    void SetSprPath(std::string_view folder);

    // True when the index file of every book (SprPath + "DOXVICH.cdx" and so on, letter case
    // ignored) exists. At the first missing one: false, and `message` becomes
    // "Не найден индексный файл " + that path. Any failure on the way gives false and leaves
    // `message` unchanged.
    bool CheckIndexFiles(std::string& message);

    // Builds the indexes of one book, or of all books for kAllBooks, in IndexTable order, while
    // a wait window with the default text is shown. At the first index the book manager cannot
    // build: raises "Ошибка индексации справочников:" CR LF + ErrMessage; indexes built before
    // stay built, later ones are not attempted.
    void CreateIndexes(int book);

    // The book manager's OpenBook(the file) as a Boolean; false for no book, without a call.
    bool OpenBook(int book);
    // OpenBook; when it gives false raises
    // "Ошибка открытия справочника " + the file + ": " CR LF + ErrMessage. Nothing for no book.
    void OpenBookChecked(int book);
    // OpenBook for books 0 to 5; at the first false raises
    // "Ошибка открытия справочников:" CR LF + ErrMessage. Books opened before stay open.
    void OpenBooks();
    // True when the book manager says every book is open; asks book by book and stops at the
    // first that is not.
    bool BooksOpen();

    // The book manager's CloseBook(the file), its result not used. Nothing for no book.
    void CloseBook(int book);
    // CloseBook for books 0 to 5. When one raises: false, `message` becomes
    // "Ошибка закрытия справочников:" CR LF + the failure's text, and the remaining books are
    // left as they are. True otherwise.
    bool CloseBooks(std::string& message);

    // One search in one index of one book: the book manager's IndexSearch with the file, the
    // tag, the key, the condition, the flag and the expression, all by reference. When it
    // answers true, `expression` receives the value the book manager left in the last argument
    // (the expression's value on the found record) and the result is true. Otherwise (not
    // found, no book, or any failure) the result is false and `expression` is untouched;
    // SearchFailure then tells a failure of the book manager from a key that is not there.
    bool IndexSearch(int book, std::string_view tag, std::string_view key,
                     std::string_view condition, bool flag, com::Variant& expression);
    // Why the last IndexSearch failed when the book manager itself failed (its error text);
    // "" after a search that it answered, found or not.
    const std::string& SearchFailure() const { return searchFailure_; }

private:
    std::string ErrMessage();

    // A text argument of IndexSearch kept between searches: the checks search one book key after
    // key, so the file, the tag and the condition usually repeat and their strings are reused.
    struct HeldText {
        com::Variant value;    // VT_BSTR, passed by reference
        std::string text;      // the text it was made from
        std::u16string units;  // what it held when made: a callee may write through the reference
        void Set(std::string_view utf8);
    };

    com::LateBound manager_;
    std::string searchFailure_;
    std::string sprPath_;
    com::DISPID searchId_ = com::DISPID_UNKNOWN;
    HeldText file_, tag_, key_, condition_;
    com::Variant flag_;
    // The last slot: a copy of the caller's expression, kept while searches find nothing.
    com::Variant result_;
};

}  // namespace norvane
