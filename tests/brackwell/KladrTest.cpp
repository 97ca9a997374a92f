// The sample KLADR in the classifier's real layout, and the address parser's members that work
// now: its settings, opening and closing the classifier; the parse itself says it is not built.
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "brackwell/BrackwellTest.h"
#include "brackwell/KladrFiles.h"
#include "dbf/Error.h"
#include "platform/com/ComError.h"
#include "platform/locale/CodePage.h"

using brackwell::KladrFiles;
using com::LateBound;
using com::Variant;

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
    for (const auto& a : alt) {
        EXPECT_TRUE(objects.count(a.at("OLDCODE"))) << a.at("OLDCODE");
        EXPECT_TRUE(objects.count(a.at("NEWCODE"))) << a.at("NEWCODE");
        EXPECT_EQ(a.at("OLDCODE").substr(11, 2), "51");
    }
}

// True when house `number` is in a DOMA list: "Н(a-b)" odd, "Ч(a-b)" even, "a-b" all, or the
// number as written ("12А", "29к2").
bool InHouseList(const std::string& list, const std::string& number) {
    std::stringstream items(list);
    std::string item;
    const bool numeric =
        !number.empty() && number.find_first_not_of("0123456789") == std::string::npos;
    const int n = numeric ? std::stoi(number) : -1;
    std::smatch m;
    static const std::regex range(R"(^(Н|Ч)?\(?(\d+)-(\d+)\)?$)");
    while (std::getline(items, item, ',')) {
        if (item == number) return true;
        if (numeric && std::regex_match(item, m, range)) {
            const int a = std::stoi(m[2]), b = std::stoi(m[3]);
            if (n < a || n > b) continue;
            if (m[1] == "Н" && n % 2 == 0) continue;
            if (m[1] == "Ч" && n % 2 == 1) continue;
            return true;
        }
    }
    return false;
}

TEST(KladrSampleTest, CoversTheAddressesOfTheExampleFiles) {
    const auto kladr = Records(dbf::Table::Open(kSample / "KLADR.DBF"));
    const auto street = Records(dbf::Table::Open(kSample / "STREET.DBF"));
    const auto doma = Records(dbf::Table::Open(kSample / "DOMA.DBF"));
    auto tag = [](const std::string& block, const std::string& name) {
        std::smatch m;
        return std::regex_search(block, m, std::regex("<" + name + ">([^<]*)</" + name + ">"))
                   ? m[1].str()
                   : std::string();
    };
    // "Мясницкая ул" -> name and type, as the files write them.
    auto split = [](const std::string& v) {
        const size_t sp = v.rfind(' ');
        return std::make_pair(v.substr(0, sp), v.substr(sp + 1));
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
            std::string parent = tag(block, "КодРегион") + "00000000000";
            ASSERT_TRUE(std::any_of(kladr.begin(), kladr.end(),
                                    [&](auto& k) { return k.at("CODE") == parent; }));
            if (const std::string city = tag(block, "Город"); !city.empty()) {
                const auto [name, type] = split(city);
                auto it2 = std::find_if(kladr.begin(), kladr.end(), [&](auto& k) {
                    return k.at("CODE").substr(0, 2) == parent.substr(0, 2) &&
                           k.at("NAME") == name && k.at("SOCR") == type &&
                           k.at("CODE").substr(11, 2) == "00";
                });
                ASSERT_NE(it2, kladr.end());
                parent = it2->at("CODE");
            }
            const auto [name, type] = split(tag(block, "Улица"));
            auto st = std::find_if(street.begin(), street.end(), [&](auto& s) {
                return s.at("CODE").substr(0, 11) == parent.substr(0, 11) && s.at("NAME") == name &&
                       s.at("SOCR") == type;
            });
            ASSERT_NE(st, street.end());
            const std::string house = tag(block, "Дом");
            EXPECT_TRUE(std::any_of(doma.begin(), doma.end(), [&](auto& d) {
                return d.at("CODE").substr(0, 15) == st->at("CODE").substr(0, 15) &&
                       InHouseList(d.at("NAME"), house);
            })) << house;
        }
    }
    EXPECT_GT(addresses, 0);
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

TEST_F(AdrParserTest, TheMembersOfTheParseSayTheyAreNotBuiltYet) {
    ASSERT_TRUE(Open(kSample.string()));
    Variant result = Variant::FromI4(0);
    const struct {
        const char* member;
        std::vector<Variant> args;
        const char* text;
    } cases[] = {
        {"adrparse", {Variant::RefTo(&result)}, "Разбор адреса по КЛАДР ещё не реализован"},
        {"ADRIFNS", {}, "Разбор адреса по КЛАДР ещё не реализован"},
        {"ErrType", {}, "Разбор адреса по КЛАДР ещё не реализован"},
        {"ADRMOD", {}, "Разбор адреса по КЛАДР ещё не реализован"},
        {"ADRNINE", {}, "Разбор адреса по КЛАДР ещё не реализован"},
        {"Convert2ANSI", {}, "Конвертация КЛАДР ещё не реализована"},
        {"CreateIndexEx", {Variant::FromI4(1)}, "Индексация КЛАДР ещё не реализована"},
    };
    for (const auto& c : cases) {
        try {
            p_.Call(c.member, std::span<const Variant>(c.args));
            ADD_FAILURE() << c.member << " answered";
        } catch (const com::ComError& e) {
            EXPECT_EQ(e.hr(), com::E_NOTIMPL) << c.member;
            EXPECT_EQ(std::string(e.what()), c.text) << c.member;
        }
    }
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
