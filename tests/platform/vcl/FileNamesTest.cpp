// Finding files whatever the letter case of their names on disk.
#include "TempDir.h"
#include "platform/vcl/FileNames.h"

namespace {

TEST(SameFileName, FoldsLatinAndCyrillicOnly) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"DOXVICH.DBF", "doxvich.dbf", true},
        {"Ошибка.sql", "ОШИБКА.SQL", true},
        {"Ёлка", "ёлка", true},
        {"Їжак", "їжак", true},
        {"ß", "SS", false},
        {"a", "ab", false},
        {"\xFF", "\xFE", false},  // invalid bytes compare as themselves
        {"\xFF", "\xFF", true},
    };
    for (const Case& c : cases) EXPECT_EQ(vcl::SameFileName(c.a, c.b), c.same) << c.a;
}

class FileNamesTest : public TempDirTest {};

TEST_F(FileNamesTest, FindsByNameWhateverTheCase) {
    std::filesystem::create_directories(dir_ / "Books");
    std::ofstream((dir_ / "Books" / "doxvich.dbf").string()) << "x";
    std::ofstream((dir_ / "Books" / "Ошибка.sql").string()) << "x";
    const std::string books = (dir_ / "Books").string();

    EXPECT_EQ(vcl::FindFileNoCase(books, "DOXVICH.DBF"), books + "/doxvich.dbf");
    EXPECT_EQ(vcl::FindFileNoCase(books + "/", "ошибка.SQL"), books + "/Ошибка.sql");
    EXPECT_EQ(vcl::FindFileNoCase(books, "OKATO.DBF"), "");
    EXPECT_EQ(vcl::FindFileNoCase(books, "../Books"), "");  // a name, not a path

    // Every component of a path may differ in case; a trailing "/" is kept.
    EXPECT_EQ(vcl::ResolvePathNoCase(dir_.string() + "/BOOKS/DoxVich.Dbf"), books + "/doxvich.dbf");
    EXPECT_EQ(vcl::ResolvePathNoCase(dir_.string() + "/books/"), books + "/");
    EXPECT_EQ(vcl::ResolvePathNoCase(dir_.string() + "/nope/doxvich.dbf"), "");
    EXPECT_TRUE(vcl::FileExistsNoCase(dir_.string() + "/books/DOXVICH.DBF"));
    EXPECT_FALSE(vcl::FileExistsNoCase(dir_.string() + "/books"));  // a folder is no file
    EXPECT_TRUE(vcl::DirectoryExistsNoCase(dir_.string() + "/BOOKS"));
}

TEST_F(FileNamesTest, ExactSpellingWinsThenAFixedOrder) {
    std::ofstream(Path("kladr.dbf")) << "lower";
    std::ofstream(Path("KLADR.DBF")) << "upper";
    EXPECT_EQ(vcl::FindFileNoCase(dir_.string(), "kladr.dbf"), Path("kladr.dbf"));
    EXPECT_EQ(vcl::FindFileNoCase(dir_.string(), "KLADR.DBF"), Path("KLADR.DBF"));
    EXPECT_EQ(vcl::FindFileNoCase(dir_.string(), "Kladr.Dbf"), Path("KLADR.DBF"));
}

}  // namespace
