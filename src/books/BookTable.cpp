#include "books/BookTable.h"

namespace norvane {

const std::array<TBookRek, kBookCount + 1> BookTable = {{
    {kBookDoxvich, "DOXVICH.DBF"},
    {kBookOkato, "OKATO.DBF"},
    {kBookOksm, "OKSM.DBF"},
    {kBookOshibki, "OSHIBKI.DBF"},
    {kBookSoun1, "SOUN1.DBF"},
    {kBookSpdul, "SPDUL.DBF"},
    {kNoBook, ""},
}};

const std::array<TBookIndex, kIndexCount + 1> IndexTable = {{
    {0, kBookDoxvich, "DOXVICH1", "KOD"},
    {1, kBookDoxvich, "DOXVICH3", "VICHET"},
    {2, kBookOkato, "OKATO1", "KOD+KODR"},
    {3, kBookOksm, "OKSM1", "KOD"},
    {4, kBookOshibki, "KOD", "KOD"},
    {5, kBookSpdul, "SPDUL1", "KOD"},
    {6, kBookSoun1, "SOUN11", "KOD"},
    {kNoIndex, kNoBook, "", ""},
}};

std::string_view BookFile(int book) {
    return IsBook(book) ? BookTable[book].File : std::string_view();
}

std::string IndexFileName(int book) {
    std::string_view file = BookFile(book);
    if (file.empty()) return {};
    const size_t dot = file.rfind('.');
    return std::string(file.substr(0, dot)) + ".cdx";
}

}  // namespace norvane
