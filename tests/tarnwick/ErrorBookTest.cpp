// The bundled error book lists every code the checking library may answer, with the kind the
// library gives it, so that the component shows the book's text for each finding.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "dbf/Table.h"
#include "tarnwick/RequisiteRules.h"

namespace {

TEST(ErrorBook, ListsEveryCodeOfTheLibraryWithItsKind) {
    const dbf::Table book = dbf::Table::Open(std::string(NV_DATA_DIR) + "/books/OSHIBKI.DBF");
    const int code = book.RequireField("KOD"), kind = book.RequireField("TERR");
    std::map<int, std::string> kinds;
    for (uint32_t r = 1; r <= book.RecordCount(); ++r)
        if (!book.IsDeleted(r)) kinds[std::stoi(book.Text(r, code))] = book.Text(r, kind);
    for (tarnwick::Code c : tarnwick::kFindingCodes) {
        SCOPED_TRACE(c);
        ASSERT_TRUE(kinds.count(c));
        EXPECT_EQ(kinds[c], tarnwick::IsWarning(c) ? "П" : "О");
    }
}

}  // namespace
