// The six reference books and their seven indexes, as the reference-book shell hands them to
// the companion book manager.
//
// Book numbers are fixed: the checks address books and indexes by number. kNoBook (6) is the
// terminator of BookTable: to CreateIndexes it means "all books", to every other operation
// "no book". Every book has one index file, its file name with the extension replaced by
// ".cdx" (DOXVICH.cdx holds both DOXVICH1 and DOXVICH3); letter case does not matter when the
// file is looked for. IndexTable is in the order in which indexes are built; index 5 belongs
// to book 5 (SPDUL) and index 6 to book 4 (SOUN1).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace norvane {

struct TBookRek {
    uint8_t Number;
    std::string_view File;  // DBF file name without folder; empty for the terminator
};

struct TBookIndex {
    uint8_t Index;
    uint8_t Book;          // number in BookTable
    std::string_view Tag;  // tag name in the book's index file; empty for the terminator
    std::string_view Key;  // key expression over the book's columns
};

inline constexpr uint8_t kBookDoxvich = 0;  // DOXVICH.DBF: income and deduction codes
inline constexpr uint8_t kBookOkato = 1;    // OKATO.DBF: territory classifier
inline constexpr uint8_t kBookOksm = 2;     // OKSM.DBF: country classifier
inline constexpr uint8_t kBookOshibki = 3;  // OSHIBKI.DBF: the error book
inline constexpr uint8_t kBookSoun1 = 4;    // SOUN1.DBF: tax-authority directory
inline constexpr uint8_t kBookSpdul = 5;    // SPDUL.DBF: identity documents
inline constexpr uint8_t kNoBook = 6;       // terminator: all books / no book
inline constexpr uint8_t kAllBooks = kNoBook;
inline constexpr uint8_t kBookCount = 6;  // real books, numbers 0 to 5

inline constexpr uint8_t kIndexCount = 7;  // real indexes, numbers 0 to 6
inline constexpr uint8_t kNoIndex = 7;     // terminator of IndexTable

extern const std::array<TBookRek, kBookCount + 1> BookTable;
extern const std::array<TBookIndex, kIndexCount + 1> IndexTable;

// True for the numbers of real books (0 to 5).
inline bool IsBook(int book) { return book >= 0 && book < kBookCount; }

// The book's DBF file name; "" for the terminator and any number that is no book.
std::string_view BookFile(int book);

// The name of the book's index file: "DOXVICH.DBF" gives "DOXVICH.cdx"; "" when no book.
std::string IndexFileName(int book);

}  // namespace norvane
