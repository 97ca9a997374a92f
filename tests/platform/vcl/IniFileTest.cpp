// The profile-string rules of the configuration reader.
#include "TempDir.h"
#include "platform/vcl/IniFile.h"

using vcl::IniFile;

namespace {

class IniFileTest : public TempDirTest {};

TEST_F(IniFileTest, ProfileStringRules) {
    const std::string text =
        "; comment line\r\n"
        "orphan=before any section\r\n"
        "[STORAGE]\r\n"
        "TABLE1=TMP_SPR\r\n"
        "  table2  =   TMP_SP   \r\n"
        "TABLE3=\r\n"
        "TABLE4=\"  quoted, kept blanks  \"\r\n"
        "TABLE5='single'\r\n"
        "TABLE6=\"only one\r\n"
        "TABLE7=\"\"\"twice\"\"\"\r\n"
        "TABLE8=a=b=c\r\n"
        "TABLE1=second occurrence is ignored\r\n"
        "[ Storage ]\r\n"
        "TABLE9=in a later section of the same name\r\n"
        "[TABLE=TMP_SPR]\n"
        "PARENT=Файл,Документ\n"
        "Поле=кириллица\n"
        "[Справка]\n"
        "F1=x\n";
    IniFile ini(Write("Norvane.ini", text));
    ASSERT_TRUE(ini.Loaded());
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"STORAGE", "TABLE1", "TMP_SPR"},
        {"storage", "Table1", "TMP_SPR"},                  // Latin case ignored
        {"STORAGE", "TABLE2", "TMP_SP"},                   // blanks around key and value removed
        {"STORAGE", "TABLE3", ""},                         // empty reads as missing
        {"STORAGE", "TABLE99", ""},                        // missing
        {"STORAGE", "TABLE4", "  quoted, kept blanks  "},  // one pair of quotes removed
        {"STORAGE", "TABLE5", "single"},
        {"STORAGE", "TABLE6", "\"only one"},     // unbalanced quote stays
        {"STORAGE", "TABLE7", "\"\"twice\"\""},  // only one pair goes
        {"STORAGE", "TABLE8", "a=b=c"},          // split at the first "="
        {"STORAGE", "TABLE9", ""},               // the first section of a name counts
        {"table=tmp_spr", "parent", "Файл,Документ"},
        {"TABLE=TMP_SPR", "Поле", "кириллица"},
        {"TABLE=TMP_SPR", "ПОЛЕ", ""},  // Cyrillic case is not folded
        {"Справка", "F1", "x"},
        {"СПРАВКА", "F1", ""},
        {"", "orphan", ""},
        {"NOSUCH", "TABLE1", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ini.ReadString(c.section, c.key), c.value) << c.section << " / " << c.key;
    EXPECT_EQ(ini.ReadString("STORAGE", "TABLE3", "dflt"), "dflt");
    EXPECT_EQ(ini.ReadSection("storage"),
              (std::vector<std::string>{"TABLE1", "table2", "TABLE3", "TABLE4", "TABLE5", "TABLE6",
                                        "TABLE7", "TABLE8"}));
    EXPECT_EQ(ini.ReadSections(),
              (std::vector<std::string>{"STORAGE", "TABLE=TMP_SPR", "Справка"}));
    EXPECT_TRUE(ini.SectionExists("table=TMP_SPR"));
}

TEST_F(IniFileTest, ValuesStopAt2047CharactersNeverInsideOne) {
    std::string latin(3000, 'x');
    std::string cyr;
    for (int i = 0; i < 2100; ++i) cyr += "Ж";
    IniFile ini(Write(
        "long.ini", "[S]\nA=" + latin + "\nB=\"" + cyr + "\"\nC=" + std::string(2047, 'y') + "\n"));
    EXPECT_EQ(ini.ReadString("S", "A"), std::string(2047, 'x'));
    std::string b = ini.ReadString("S", "B");
    EXPECT_EQ(b.size(), 2047u * 2);  // 2047 two-byte characters
    EXPECT_EQ(b.substr(0, 2), "Ж");
    EXPECT_EQ(ini.ReadString("S", "C").size(), 2047u);
}

TEST_F(IniFileTest, EncodingIsWindows1251UnlessTheFileIsUtf8) {
    const std::string cp1251 =
        "[\xD1\xEF\xF0\xE0\xE2\xEA\xE0]\r\nF1=\xC8\xED\xED\r\n";  // Справка, Инн
    const std::string utf8 = "[Справка]\nF1=Инн\n";
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"cp1251.ini", cp1251},
        {"utf8.ini", utf8},
        {"bom.ini", "\xEF\xBB\xBF" + utf8},
    };
    for (const Case& c : cases) {
        IniFile ini(Write(c.name, c.bytes));
        EXPECT_EQ(ini.ReadString("Справка", "F1"), "Инн") << c.name;
    }
    // Marked as UTF-8 but damaged: what is handed out is still UTF-8, the damage as "?".
    IniFile damaged(Write("damaged.ini", "\xEF\xBB\xBF[Справка]\nF1=Ин\xD0\xFFн\nF2=Кпп\n"));
    EXPECT_EQ(damaged.ReadString("Справка", "F1"), "Ин??н");
    EXPECT_EQ(damaged.ReadString("Справка", "F2"), "Кпп");
}

TEST_F(IniFileTest, MissingFileReadsEmptyAndNamesIgnoreCaseOnDisk) {
    IniFile missing(Path("absent.ini"));
    EXPECT_FALSE(missing.Loaded());
    EXPECT_EQ(missing.ReadString("STORAGE", "TABLE1", "d"), "d");
    EXPECT_TRUE(missing.ReadSection("STORAGE").empty());

    Write("norvane.ini", "[STORAGE]\nTABLE1=TMP_SPR\n");
    IniFile other(Path("NORVANE.INI"));
    EXPECT_TRUE(other.Loaded());
    EXPECT_EQ(other.ReadString("STORAGE", "TABLE1"), "TMP_SPR");

    IniFile folder(dir_.string());  // a folder is no configuration
    EXPECT_EQ(folder.ReadString("STORAGE", "TABLE1"), "");
}

TEST_F(IniFileTest, ReadIntegerFallsBackOnBadNumbers) {
    IniFile ini(Write("n.ini", "[S]\nA=42\nB=-7\nC=4x\nD=\nE=99999999999999999999999\n"));
    EXPECT_EQ(ini.ReadInteger("S", "A", 0), 42);
    EXPECT_EQ(ini.ReadInteger("S", "B", 0), -7);
    EXPECT_EQ(ini.ReadInteger("S", "C", 5), 5);
    EXPECT_EQ(ini.ReadInteger("S", "D", 5), 5);
    EXPECT_EQ(ini.ReadInteger("S", "E", 5), 5);
}

}  // namespace
