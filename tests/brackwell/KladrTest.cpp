// The sample KLADR in the classifier's real layout, and Brackwell.AdrParser through its automation
// interface: settings, opening, the parse and its results, indexing, conversion, progress.
#include <array>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "brackwell/BrackwellTest.h"
#include "dbf/Error.h"
#include "kladr/KladrFiles.h"
#include "platform/com/ComError.h"
#include "platform/locale/CodePage.h"
#include "platform/vcl/WaitWindow.h"

using com::LateBound;
using com::Variant;
using kladr::KladrFiles;

namespace fs = std::filesystem;

namespace {

const fs::path kSample = fs::path(NV_DATA_DIR) / "kladr";

// Every record of a table as field name -> text.
std::vector<std::map<std::string, std::string>> Records(const dbf::Table& t) {
    std::vector<std::map<std::string, std::string>> out;
    for (uint32_t r = 1; r <= t.RecordCount(); ++r) {
        std::map<std::string, std::string> rec;
        for (size_t f = 0; f < t.Fields().size(); ++f)
            rec[t.Fields()[f].name] = t.Text(r, static_cast<int>(f));
        out.push_back(rec);
    }
    return out;
}

// The level of a KLADR code SS RRR GGG PPP: its last non-zero part.
int Level(const std::string& code) {
    if (code.substr(8, 3) != "000") return 4;
    if (code.substr(5, 3) != "000") return 3;
    if (code.substr(2, 3) != "000") return 2;
    return 1;
}

TEST(KladrSampleTest, HasTheDistributedLayoutUnmarkedInCp866) {
    const std::map<std::string, std::vector<std::pair<std::string, int>>> layout = {
        {"KLADR.DBF",
         {{"NAME", 40},
          {"SOCR", 10},
          {"CODE", 13},
          {"INDEX", 6},
          {"GNINMB", 4},
          {"UNO", 4},
          {"OCATD", 11},
          {"STATUS", 1}}},
        {"STREET.DBF",
         {{"NAME", 40},
          {"SOCR", 10},
          {"CODE", 17},
          {"INDEX", 6},
          {"GNINMB", 4},
          {"UNO", 4},
          {"OCATD", 11}}},
        {"DOMA.DBF",
         {{"NAME", 40},
          {"KORP", 10},
          {"SOCR", 10},
          {"CODE", 19},
          {"INDEX", 6},
          {"GNINMB", 4},
          {"UNO", 4},
          {"OCATD", 11}}},
        {"SOCRBASE.DBF", {{"LEVEL", 5}, {"SCNAME", 10}, {"SOCRNAME", 29}, {"KOD_T_ST", 3}}},
        {"ALTNAMES.DBF", {{"OLDCODE", 19}, {"NEWCODE", 19}, {"LEVEL", 1}}},
    };
    for (const auto& [file, fields] : layout) {
        SCOPED_TRACE(file);
        const fs::path path = kSample / file;
        ASSERT_TRUE(fs::exists(path));
        std::ifstream in(path, std::ios::binary);
        char header[32];
        in.read(header, sizeof header);
        EXPECT_EQ(header[0], 0x03);   // dBase III
        EXPECT_EQ(header[29], 0x00);  // no code-page mark, as distributed
        const dbf::Table t = dbf::Table::Open(path);
        ASSERT_EQ(t.Fields().size(), fields.size());
        for (size_t i = 0; i < fields.size(); ++i) {
            EXPECT_EQ(t.Fields()[i].name, fields[i].first);
            EXPECT_EQ(t.Fields()[i].type, 'C');
            EXPECT_EQ(t.Fields()[i].length, fields[i].second) << fields[i].first;
        }
        EXPECT_GT(t.RecordCount(), 0u);
    }
    // The text is CP866: a raw byte of "Москва" is the CP866 one (М = 0x8C).
    const dbf::Table kladr = dbf::Table::Open(kSample / "KLADR.DBF");
    EXPECT_EQ(static_cast<unsigned char>(kladr.Raw(1, kladr.FieldIndex("NAME"))[0]), 0x8C);
    EXPECT_EQ(kladr.Text(1, kladr.FieldIndex("NAME")), "Москва");
}

TEST(KladrSampleTest, CodesTypesAndSuccessorsHangTogether) {
    const auto kladr = Records(dbf::Table::Open(kSample / "KLADR.DBF"));
    const auto street = Records(dbf::Table::Open(kSample / "STREET.DBF"));
    const auto doma = Records(dbf::Table::Open(kSample / "DOMA.DBF"));
    const auto socr = Records(dbf::Table::Open(kSample / "SOCRBASE.DBF"));
    const auto alt = Records(dbf::Table::Open(kSample / "ALTNAMES.DBF"));

    std::set<std::pair<int, std::string>> types;
    for (const auto& s : socr) {
        types.emplace(std::stoi(s.at("LEVEL")), s.at("SCNAME"));
        EXPECT_EQ(s.at("KOD_T_ST").substr(0, 1), s.at("LEVEL")) << s.at("SCNAME");
    }
    std::set<std::string> objects, streets;
    for (const auto& k : kladr) {
        const std::string& code = k.at("CODE");
        ASSERT_EQ(code.size(), 13u);
        objects.insert(code);
        EXPECT_TRUE(types.count(std::make_pair(Level(code), k.at("SOCR"))))
            << k.at("NAME") << " " << k.at("SOCR");
        // Every object below a region hangs under one that exists (same region, actual).
        if (Level(code) > 1) {
            EXPECT_TRUE(objects.count(code.substr(0, 2) + "00000000000")) << code;
        }
        EXPECT_EQ(k.at("OCATD").size(), 11u) << code;
    }
    for (const auto& s : street) {
        const std::string& code = s.at("CODE");
        ASSERT_EQ(code.size(), 17u);
        streets.insert(code.substr(0, 15));
        EXPECT_TRUE(objects.count(code.substr(0, 11) + "00")) << s.at("NAME");
        EXPECT_TRUE(types.count(std::make_pair(5, s.at("SOCR"))))
            << s.at("NAME") << " " << s.at("SOCR");
    }
    for (const auto& d : doma) {
        const std::string& code = d.at("CODE");
        ASSERT_EQ(code.size(), 19u);
        const bool underSettlement = code.substr(11, 4) == "0000";
        EXPECT_TRUE(underSettlement ? objects.count(code.substr(0, 11) + "00") > 0
                                    : streets.count(code.substr(0, 15)) > 0)
            << code;
        EXPECT_TRUE(types.count(std::make_pair(6, d.at("SOCR")))) << code;
    }
    std::set<std::string> streetCodes;
    for (const auto& s : street) streetCodes.insert(s.at("CODE"));
    for (const auto& a : alt) {
        const std::string& o = a.at("OLDCODE");
        const std::string& n = a.at("NEWCODE");
        const auto& codes = o.size() == 13 ? objects : streetCodes;
        EXPECT_TRUE(codes.count(o)) << o;
        EXPECT_TRUE(codes.count(n)) << n;
        EXPECT_EQ(o.substr(o.size() - 2), "51");
        EXPECT_EQ(n.substr(n.size() - 2), "00");
    }
}

class AdrParserTest : public bwtest::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        RegisterBrackwell();
        p_ = LateBound::Create("Brackwell.AdrParser");
    }
    bool Open(const std::string& folder, bool requireAll = false) {
        Variant path = Variant::FromUtf8(folder);
        p_.Put("KLADRPATH", Variant::RefTo(&path));
        Variant flag = Variant::FromBool(requireAll);
        return p_.Call("OpenKLADR", {Variant::RefTo(&flag)}).ToBool();
    }
    // The nine address properties in the controller's order, then adrparse(ref 0).
    bool Parse(const std::array<std::string, 9>& address) {
        for (size_t i = 0; i < address.size(); ++i)
            p_.Put(kParts[i], Variant::FromUtf8(address[i]));
        Variant mode = Variant::FromI4(0);
        return p_.Call("adrparse", {Variant::RefTo(&mode)}).ToBool();
    }
    std::string Get(const char* member) { return p_.Call(member).ToUtf8(); }
    // A copy of the sample in this test's folder, for the members that change files.
    std::string Copy() {
        const fs::path to = dir_ / "kladr";
        fs::create_directories(to);
        for (const auto& e : fs::directory_iterator(kSample))
            if (e.path().extension() == ".DBF") fs::copy_file(e.path(), to / e.path().filename());
        return to.string() + "/";
    }
    static constexpr const char* kParts[] = {"ADRINDEX", "ADRREGION", "ADRRAION",
                                             "ADRGOROD", "ADRNASP",   "ADRSTREET",
                                             "ADRDOM",   "ADRKORP",   "ADRKVART"};
    LateBound p_;
};

TEST_F(AdrParserTest, KeepsItsSettingsAndOpensTheSampleClassifier) {
    EXPECT_TRUE(p_.Call("AdrAutoModi").ToBool());
    EXPECT_FALSE(p_.Call("UseDeletedAdr").ToBool());
    p_.Put("AdrAutoModi", Variant::FromBool(false));
    p_.Put("ShowProcess", Variant::FromBool(true));
    p_.Put("UseDeletedAdr", Variant::FromBool(true));
    Variant caption = Variant::FromUtf8("Индексация КЛАДР");
    p_.Put("ProcessName", Variant::RefTo(&caption));
    p_.Put("ADRGOROD", Variant::FromUtf8("Москва"));
    EXPECT_FALSE(p_.Call("AdrAutoModi").ToBool());
    EXPECT_TRUE(p_.Call("ShowProcess").ToBool());
    EXPECT_TRUE(p_.Call("UseDeletedAdr").ToBool());
    EXPECT_EQ(p_.Call("ProcessName").ToUtf8(), "Индексация КЛАДР");
    EXPECT_EQ(p_.Call("ADRGOROD").ToUtf8(), "Москва");

    const std::string folder = kSample.string() + "/";
    EXPECT_TRUE(Open(folder, true)) << p_.Call("ERRMESSAGE").ToUtf8();
    EXPECT_EQ(p_.Call("KLADRPATH").ToUtf8(), folder);
    EXPECT_EQ(p_.Call("ERRMESSAGE").ToUtf8(), "");
    EXPECT_EQ(p_.Call("ERRNUMBER").ToI4(), 0);
    EXPECT_NO_THROW(p_.Call("closekladr"));
    EXPECT_NO_THROW(p_.Call("closekladr"));
}

TEST_F(AdrParserTest, OpensWhatIsThereWhateverTheLetterCaseAndSaysWhatIsMissing) {
    const fs::path only = dir_ / "kladr";
    fs::create_directories(only);
    fs::copy_file(kSample / "KLADR.DBF", only / "kladr.dbf");
    EXPECT_TRUE(Open(only.string()));
    EXPECT_FALSE(Open(only.string(), true));
    EXPECT_NE(p_.Call("ERRMESSAGE").ToUtf8().find("STREET.DBF"), std::string::npos);

    EXPECT_FALSE(Open((dir_ / "nowhere").string()));
    EXPECT_NE(p_.Call("ERRMESSAGE").ToUtf8().find("KLADR.DBF"), std::string::npos);

    // A file that is not the classifier's table.
    fs::create_directories(dir_ / "wrong");
    fs::copy_file(kSample / "SOCRBASE.DBF", dir_ / "wrong" / "KLADR.DBF");
    EXPECT_FALSE(Open((dir_ / "wrong").string()));
    EXPECT_NE(p_.Call("ERRMESSAGE").ToUtf8().find("NAME"), std::string::npos)
        << p_.Call("ERRMESSAGE").ToUtf8();
}

TEST_F(AdrParserTest, ParseGivesItsFindingsAndTheAddressAsItHoldsIt) {
    ASSERT_TRUE(Open(kSample.string()));
    p_.Put("AdrAutoModi", Variant::FromBool(false));
    const struct {
        const char* what;
        std::array<std::string, 9> address;
        bool autoModi, useDeleted;
        bool accepted;
        int number;
        const char* errType;
        const char* ifns;
        bool mod;
        const char* nine;  // ADRNINE, and the nine properties read back in that form
    } cases[] = {
        {"accepted",
         {"125009", "77", "", "", "", "Тверская ул", "7", "", "5"},
         false,
         false,
         true,
         0,
         "0",
         "7710",
         false,
         ",125009,77,,,,Тверская ул,7,,5"},
        {"a wrong index is a warning",
         {"101000", "77", "", "", "", "Тверская ул", "7", "", ""},
         false,
         false,
         false,
         8,
         "2",
         "7710",
         false,
         ",101000,77,,,,Тверская ул,7,,"},
        {"or corrected",
         {"101000", "77", "", "", "", "Тверская ул", "7", "", ""},
         true,
         false,
         true,
         0,
         "0",
         "7710",
         true,
         ",125009,77,,,,Тверская ул,7,,"},
        {"an unknown street is an error",
         {"", "77", "", "", "", "Тверскя ул", "7", "", ""},
         true,
         true,
         false,
         6,
         "1",
         "7700",
         false,
         ",,77,,,,Тверскя ул,7,,"},
        {"an old name without deleted entries",
         {"125009", "77", "", "", "", "Горького ул", "7", "", ""},
         true,
         false,
         false,
         9,
         "1",
         "7700",
         false,
         ",125009,77,,,,Горького ул,7,,"},
        {"with them, corrected",
         {"125009", "77", "", "", "", "Горького ул", "7", "", ""},
         true,
         true,
         true,
         0,
         "0",
         "7710",
         true,
         ",125009,77,,,,Тверская ул,7,,"},
        {"with them, not corrected",
         {"125009", "77", "", "", "", "Горького ул", "7", "", ""},
         false,
         true,
         true,
         0,
         "0",
         "7710",
         false,
         ",125009,77,,,,Горького ул,7,,"},
        {"the house is a warning",
         {"125009", "77", "", "", "", "Тверская ул", "22", "", ""},
         true,
         true,
         false,
         7,
         "2",
         "7710",
         false,
         ",125009,77,,,,Тверская ул,22,,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        p_.Put("AdrAutoModi", Variant::FromBool(c.autoModi));
        p_.Put("UseDeletedAdr", Variant::FromBool(c.useDeleted));
        EXPECT_EQ(Parse(c.address), c.accepted) << Get("ERRMESSAGE");
        EXPECT_EQ(p_.Call("ERRNUMBER").ToI4(), c.number);
        EXPECT_EQ(Get("ErrType"), c.errType);
        EXPECT_EQ(Get("ADRIFNS"), c.ifns);
        EXPECT_EQ(p_.Call("ADRMOD").ToBool(), c.mod);
        EXPECT_EQ(Get("ADRNINE"), c.nine);
        std::string readBack;
        for (const char* part : kParts) readBack += "," + Get(part);
        EXPECT_EQ(readBack, c.nine);
        EXPECT_EQ(Get("ERRMESSAGE").empty(), c.accepted) << Get("ERRMESSAGE");
    }
}

TEST_F(AdrParserTest, TheAddressesOfTheExampleFilesAreAcceptedAsTheyStand) {
    ASSERT_TRUE(Open(kSample.string()));
    p_.Put("AdrAutoModi", Variant::FromBool(false));
    auto tag = [](const std::string& block, const std::string& name) {
        std::smatch m;
        return std::regex_search(block, m, std::regex("<" + name + ">([^<]*)</" + name + ">"))
                   ? m[1].str()
                   : std::string();
    };
    int addresses = 0;
    for (const auto& e : fs::directory_iterator(fs::path(NV_DATA_DIR) / "examples")) {
        if (e.path().extension() != ".xml") continue;
        std::ifstream in(e.path(), std::ios::binary);
        const std::string text =
            nvlocale::Cp1251ToUtf8(std::string(std::istreambuf_iterator<char>(in), {}));
        static const std::regex address("<АдрМЖРФ>([\\s\\S]*?)</АдрМЖРФ>");
        for (std::sregex_iterator it(text.begin(), text.end(), address), end; it != end; ++it) {
            const std::string block = (*it)[1];
            SCOPED_TRACE(e.path().filename().string() + ": " + block);
            ++addresses;
            std::array<std::string, 9> a;
            const char* tags[] = {"Индекс", "КодРегион", "Район",  "Город", "НасПункт",
                                  "Улица",  "Дом",       "Корпус", "Кварт"};
            for (size_t i = 0; i < a.size(); ++i) a[i] = tag(block, tags[i]);
            EXPECT_TRUE(Parse(a)) << Get("ERRMESSAGE");
            EXPECT_EQ(Get("ADRIFNS").size(), 4u);
            EXPECT_NE(Get("ADRIFNS").substr(2), "00");
        }
    }
    EXPECT_GT(addresses, 0);
}

TEST_F(AdrParserTest, ParseOpensTheClassifierItselfAndFailsLoudlyWithoutOne) {
    Variant path = Variant::FromUtf8(kSample.string());
    p_.Put("KLADRPATH", Variant::RefTo(&path));
    EXPECT_TRUE(Parse({"125009", "77", "", "", "", "Тверская ул", "7", "", ""}));
    // Another folder is read from the next address on, not the one opened before.
    const std::string other = Copy();
    fs::remove(fs::path(other) / "STREET.DBF");
    Variant otherPath = Variant::FromUtf8(other);
    p_.Put("KLADRPATH", Variant::RefTo(&otherPath));
    EXPECT_TRUE(Parse({"125009", "77", "", "", "", "Тверскя ул", "7", "", ""}));  // no streets
    p_.Put("KLADRPATH", Variant::RefTo(&path));
    EXPECT_FALSE(Parse({"125009", "77", "", "", "", "Тверскя ул", "7", "", ""}));
    p_.Call("closekladr");
    Variant nowhere = Variant::FromUtf8((dir_ / "nowhere").string());
    p_.Put("KLADRPATH", Variant::RefTo(&nowhere));
    try {
        Parse({"125009", "77", "", "", "", "Тверская ул", "7", "", ""});
        ADD_FAILURE() << "adrparse answered without a classifier";
    } catch (const com::ComError& e) {
        EXPECT_NE(std::string(e.what()).find("KLADR.DBF"), std::string::npos) << e.what();
    }
}

TEST_F(AdrParserTest, IndexingAndConversionThroughTheObject) {
    const std::string folder = Copy();
    ASSERT_TRUE(Open(folder));
    auto index = [&](int option) {
        return p_.Call("CreateIndexEx", {Variant::FromI4(option)}).ToBool();
    };
    EXPECT_FALSE(index(0));
    EXPECT_NE(Get("ERRMESSAGE").find("Нет индексного файла КЛАДР"), std::string::npos)
        << Get("ERRMESSAGE");
    EXPECT_TRUE(index(2)) << Get("ERRMESSAGE");
    EXPECT_EQ(Get("ERRMESSAGE"), "");
    EXPECT_TRUE(index(0));
    EXPECT_TRUE(index(1));
    EXPECT_FALSE(index(3));
    EXPECT_NE(Get("ERRMESSAGE").find("3"), std::string::npos);
    EXPECT_TRUE(fs::exists(fs::path(folder) / "STREET.NVX"));

    // The progress display, with the caption, while converting.
    vcl::ScopedRecordingWaitFactory windows;
    p_.Put("ShowProcess", Variant::FromBool(true));
    Variant caption = Variant::FromUtf8("Перекодировка");
    p_.Put("ProcessName", Variant::RefTo(&caption));
    EXPECT_TRUE(p_.Call("Convert2ANSI").ToBool()) << Get("ERRMESSAGE");
    const auto shown = windows.log().ShownTexts();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().rfind("Перекодировка: ", 0), 0u) << shown.back();
    EXPECT_EQ(dbf::Table::Open(fs::path(folder) / "STREET.DBF").CodePageMark(), 0xC9);
    // The open classifier reads the converted tables, with their rebuilt index files.
    EXPECT_TRUE(index(0)) << Get("ERRMESSAGE");
    EXPECT_TRUE(Parse({"125009", "77", "", "", "", "Тверская ул", "7", "", ""}));
    EXPECT_EQ(Get("ADRIFNS"), "7710");

    // A failure says why and leaves the object usable.
    fs::remove(fs::path(folder) / "KLADR.DBF");
    EXPECT_FALSE(p_.Call("Convert2ANSI").ToBool());
    EXPECT_NE(Get("ERRMESSAGE").find("Ошибка конвертации КЛАДР: "), std::string::npos)
        << Get("ERRMESSAGE");
    EXPECT_FALSE(index(1));
    EXPECT_NE(Get("ERRMESSAGE").find("KLADR.DBF"), std::string::npos) << Get("ERRMESSAGE");
}

TEST(KladrFilesTest, GivesTheOpenedTablesUntilClosed) {
    KladrFiles files;
    files.Open(kSample, true);
    ASSERT_TRUE(files.IsOpen());
    for (int f = 0; f < static_cast<int>(KladrFiles::File::Count); ++f)
        EXPECT_NE(files.Get(static_cast<KladrFiles::File>(f)), nullptr)
            << KladrFiles::FileName(static_cast<KladrFiles::File>(f));
    const dbf::Table* street = files.Get(KladrFiles::File::Street);
    EXPECT_EQ(street->Text(1, street->FieldIndex("NAME")), "Тверская");
    files.Close();
    EXPECT_FALSE(files.IsOpen());
    EXPECT_EQ(files.Get(KladrFiles::File::Kladr), nullptr);
    EXPECT_THROW(files.Open(kSample / "none", false), dbf::Error);
}

}  // namespace
