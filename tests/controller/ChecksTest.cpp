// The requisite, identity-document and certificate checks through real runs: each case changes a
// valid file in one place and names every finding the run must store, with its certificate,
// code, path and value.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <sstream>

#include "controller/CheckedColumns.h"
#include "controller/ControllerFixture.h"
#include "platform/locale/RegionalSettings.h"
#include "platform/vcl/IniFile.h"
#include "tables/CustomTables.h"

using namespace nvtest;

namespace {

struct Edit {
    std::string from, to;
};

class Checks : public ControllerRun {
protected:
    // Certificate `n` of the valid set with the edits applied (each must find its text).
    static std::string CertificateOf(int n, const std::vector<Edit>& edits) {
        std::string xml = CertificateXml(ValidCertificates(n).back());
        for (const Edit& e : edits) {
            const size_t at = xml.find(e.from);
            if (at == std::string::npos) {
                ADD_FAILURE() << "no «" << e.from << "» in certificate " << n;
                continue;
            }
            xml.replace(at, e.from.size(), e.to);
        }
        return xml;
    }

    // A copy of the bundled books in which DOXVICH.DBF is built from the bundled CSV with each
    // line passed through `edit` (a line it makes empty is left out).
    fs::path BooksWithDeductions(const std::function<std::string(const std::string&)>& edit) {
        const fs::path books = dir_ / "books";
        fs::create_directories(books);
        for (const auto& e : fs::directory_iterator(kData + "/books"))
            fs::copy_file(e.path(), books / e.path().filename());
        {
            std::ifstream in(std::string(NV_SOURCE_DIR) + "/data/books/doxvich.csv");
            std::ofstream out(dir_ / "doxvich.csv");
            for (std::string line; std::getline(in, line);)
                if (const std::string edited = edit(line); !edited.empty()) out << edited << "\n";
        }
        const std::string build = std::string(NV_BINARY_DIR) + "/bin/nvbooks --csv " +
                                  (dir_ / "doxvich.csv").string() + " --out " +
                                  (books / "DOXVICH.DBF").string() +
                                  " --tag DOXVICH1:KOD --tag DOXVICH3:VICHET";
        EXPECT_EQ(std::system(build.c_str()), 0);
        return books;
    }

    // Runs a file named after its ИдФайл ("f.xml") and gives every stored finding as
    // "certificate code path value", in the order they were registered.
    std::vector<std::string> Findings(const std::vector<std::string>& certificates,
                                      bool schema = true, const std::string& name = "f.xml") {
        std::string xml =
            "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n"
            "<НДФЛ2 ИдФайл=\"f\" ВерсФорм=\"4.00001\" ВерсПрог=\"Тест 1.0\">\r\n";
        for (const auto& c : certificates) xml += c;
        xml += "</НДФЛ2>\r\n";
        auto c = MakeController(true, schema);
        c->FilePath = Write(name, xml);
        c->ParseFile();
        EXPECT_FALSE(c->Fatal());
        return Stored();
    }

    std::vector<std::string> Stored() {
        Db db(DbPath());
        if (!db.HasTable("TMP_ERR")) return {};
        return db.Column(
            "SELECT NumDoc || ' ' || \"КодОшибки\" || ' ' || coalesce(\"ПутОшЭл\", '') || ' ' || "
            "coalesce(\"ЗнЭлем\", '') FROM TMP_ERR ORDER BY rowid");
    }
};

using Rows = std::vector<std::string>;

// Every finding of a protocol as "certificate code path", in the order the protocol lists them.
Rows ProtocolFindings(const std::string& protocol) {
    auto field = [&](const std::string& tag, size_t from, size_t& end) {
        const std::string open = "<" + tag + ">", close = "</" + tag + ">";
        const size_t b = protocol.find(open, from);
        if (b == std::string::npos) return std::string();
        const size_t e = protocol.find(close, b);
        end = e;
        return protocol.substr(b + open.size(), e - b - open.size());
    };
    Rows out;
    for (size_t doc = protocol.find("<СвОшДок>"); doc != std::string::npos;) {
        const size_t next = protocol.find("<СвОшДок>", doc + 1);
        size_t at = doc;
        const std::string id = field("ИдДок", doc, at);
        for (size_t e = protocol.find("<СвПоОшибке>", at); e != std::string::npos && e < next;
             e = protocol.find("<СвПоОшибке>", e + 1)) {
            size_t end = e;
            const std::string path = field("ПутОшЭл", e, end);
            const std::string code = field("КодОшибки", e, end);
            out.push_back(id + " " + code + " " + path);
        }
        doc = next;
    }
    return out;
}

TEST_F(Checks, AgentAndYearAreComparedWithTheFirstCertificateOnly) {
    const struct {
        const char* what;
        std::vector<Edit> second;
        Rows expected;
    } cases[] = {
        {"another agent",
         {{"<ИННЮЛ>7707083893</ИННЮЛ>", "<ИННЮЛ>7830002293</ИННЮЛ>"}},
         {"2 50 ИстДох/ЮЛ/ИННЮЛ/ 7830002293"}},
        {"another year",
         {{"<ГодДох>2007</ГодДох>", "<ГодДох>2006</ГодДох>"}},
         {"2 51 ГодДох/ 2006"}},
        {"both",
         {{"<ИННЮЛ>7707083893</ИННЮЛ>", "<ИННЮЛ>7830002293</ИННЮЛ>"},
          {"<ГодДох>2007</ГодДох>", "<ГодДох>2006</ГодДох>"}},
         {"2 50 ИстДох/ЮЛ/ИННЮЛ/ 7830002293", "2 51 ГодДох/ 2006"}},
        {"an individual agent",
         {{"<ЮЛ><ИННЮЛ>7707083893</ИННЮЛ><КПП>770701001</КПП><НаимОрг>ООО \"Ромашка\"</НаимОрг>"
           "<ОКАТО>45000000000</ОКАТО></ЮЛ>",
           "<ФЛ><ИННФЛ>500100732259</ИННФЛ><Фамилия>Петров</Фамилия><Имя>Петр</Имя>"
           "<ОКАТО>45000000000</ОКАТО></ФЛ>"}},
         {"2 50 ИстДох/ФЛ/ИННФЛ/ 500100732259"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Storage());
        EXPECT_EQ(Findings({CertificateOf(1, {}), CertificateOf(2, c.second)}), c.expected);
    }
    // The first certificate sets what the others are compared with.
    fs::remove_all(Storage());
    EXPECT_EQ(Findings({CertificateOf(1, {{"<ГодДох>2007</ГодДох>", "<ГодДох>2006</ГодДох>"}}),
                        CertificateOf(2, {})}),
              Rows{"2 51 ГодДох/ 2007"});
}

TEST_F(Checks, CertificateFindingsHaveTheirCodePathAndValue) {
    const struct {
        const char* what;
        std::vector<Edit> edits;
        Rows expected;
        bool schema = true;
    } cases[] = {
        {"the total as whole roubles", {{"<СГДСумм>10000.00<", "<СГДСумм>10000<"}}, {}},
        {"a total with a comma", {{"<СГДСумм>10000.00<", "<СГДСумм>10000,00<"}}, {}, false},
        {"a total that differs",
         {{"<СГДСумм>10000.00<", "<СГДСумм>9999.99<"}},
         {"1 31 ОбщСвИЧ/СГДСумм/ 9999.99"}},
        {"an empty total",
         {{"<СГДСумм>10000.00<", "<СГДСумм><"}},
         {"1 34 ОбщСвИЧ/СГДСумм/ ", "1 31 ОбщСвИЧ/СГДСумм/ "},
         false},
        {"a citizen without an address",
         {{"<АдрМЖРФ><Индекс>125009</Индекс><КодРегион>77</КодРегион><Улица>Тверская ул</Улица>"
           "<Дом>1</Дом><Кварт>5</Кварт></АдрМЖРФ>",
           ""}},
         {"1 39 НДФЛ2/Справка[position()=1]/ "}},
        {"a foreigner without an address",
         {{"<АдрМЖРФ><Индекс>125009</Индекс><КодРегион>77</КодРегион><Улица>Тверская ул</Улица>"
           "<Дом>1</Дом><Кварт>5</Кварт></АдрМЖРФ>",
           ""},
          {"<Гражданство>643<", "<Гражданство>276<"}},
         {"1 40 НДФЛ2/Справка[position()=1]/ "}},
        {"a refund of nothing",
         {{"<НУОблСумм>1300</НУОблСумм>",
           "<НУОблСумм>1300</НУОблСумм><ВозврСуммПЛ>0</ВозврСуммПЛ>"}},
         {}},
        {"a refund above the tax",
         {{"<НУОблСумм>1300</НУОблСумм>",
           "<НУОблСумм>1300</НУОблСумм><ВозврСуммПЛ>1500</ВозврСуммПЛ>"}},
         {"1 57 ОбщСвИЧ/ВозврСуммПЛ/ 1500"}},
        {"a refund without the tax",
         {{"<НИОблСумм>1300</НИОблСумм>", ""},
          {"<НУОблСумм>1300</НУОблСумм>",
           "<НУОблСумм>1300</НУОблСумм><ВозврСуммПЛ>1500</ВозврСуммПЛ>"}},
         {},
         false},
        {"an income row with a deduction code only",
         {{"<СумДоход>10000.00</СумДоход>",
           "<СумДоход>10000.00</СумДоход><КодВычет>501</КодВычет>"}},
         {"1 38 Доходы/ДохВыч[position()=1]/ "}},
        {"a deduction above its income",
         {{"<КодДоход>2000</КодДоход><СумДоход>10000.00</СумДоход>",
           "<КодДоход>2720</КодДоход><СумДоход>3000.00</СумДоход><КодВычет>501</КодВычет>"
           "<СумВычет>3500.00</СумВычет>"},
          {"<СГДСумм>10000.00<", "<СГДСумм>3000.00<"}},
         {"1 54 Доходы/ДохВыч[position()=1]/КодВычет/ 501"}},
        {"a deduction above the book's limit",
         {{"<КодДоход>2000</КодДоход><СумДоход>10000.00</СумДоход>",
           "<КодДоход>2720</КодДоход><СумДоход>10000.00</СумДоход><КодВычет>501</КодВычет>"
           "<СумВычет>4500.00</СумВычет>"}},
         {"1 55 Доходы/ДохВыч[position()=1]/КодВычет/ 501"}},
        {"a standard deduction with an unknown code",
         {{"<КодВычет>103</КодВычет>", "<КодВычет>199</КодВычет>"}},
         {"1 21 СтандВыч[position()=1]/ПравоВыч[position()=1]/КодВычет/ 199"}},
        {"a standard deduction without its amount",
         {{"<СумВычет>400.00</СумВычет>", ""}},
         {"1 38 СтандВыч[position()=1]/ПравоВыч[position()=1]/ "},
         false},
        {"an income amount without its code",
         {{"<Месяц>01</Месяц><КодДоход>2000</КодДоход>", "<Месяц>01</Месяц>"}},
         {"1 52 Доходы/ДохВыч[position()=1]/ "},
         false},
        {"an income code without its amount",
         {{"<Месяц>02</Месяц><КодДоход>2000</КодДоход><СумДоход>0.00</СумДоход>",
           "<Месяц>02</Месяц><КодДоход>2000</КодДоход>"}},
         {"1 53 Доходы/ДохВыч[position()=2]/ "},
         false},
        {"a citizen's name in Latin letters",
         {{"<Фамилия>Иванов<", "<Фамилия>Ivanov<"}},
         {"1 64 ПолучДох/Фамилия/ Ivanov"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Storage());
        EXPECT_EQ(Findings({CertificateOf(1, c.edits)}, c.schema), c.expected);
    }
}

TEST_F(Checks, ACertificateFindingOnAMissingElementNamesTheCertificate) {
    // What the finding is about has no element, so it has no path of its own; the finding names
    // the certificate, not whichever block happened to be read last (ОбщСвИЧ).
    const struct {
        const char* what;
        std::vector<Edit> second;
        Rows expected;
    } cases[] = {
        {"no income year", {{"<ГодДох>2007</ГодДох>", ""}}, {"2 51 НДФЛ2/Справка[position()=2]/ "}},
        {"no total", {{"<СГДСумм>10000.00</СГДСумм>", ""}}, {"2 31 НДФЛ2/Справка[position()=2]/ "}},
        {"no tax agent",
         {{"<ИстДох><ЮЛ><ИННЮЛ>7707083893</ИННЮЛ><КПП>770701001</КПП><НаимОрг>ООО \"Ромашка\""
           "</НаимОрг><ОКАТО>45000000000</ОКАТО></ЮЛ></ИстДох>",
           ""}},
         {"2 50 НДФЛ2/Справка[position()=2]/ ", "2 46 НДФЛ2/Справка[position()=2]/ "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Storage());
        EXPECT_EQ(Findings({CertificateOf(1, {}), CertificateOf(2, c.second)}, false), c.expected);
    }
}

TEST_F(Checks, IncomeRowsPastTheMoneyRangeNeverAddUpToTheTotal) {
    // Two rows of 900 trillion roubles: their sum does not fit the money type; wrapped around it
    // would read as the total written here.
    const Rows found =
        Findings({CertificateOf(1, {{"<СумДоход>10000.00<", "<СумДоход>900000000000000<"},
                                    {"<СумДоход>0.00<", "<СумДоход>900000000000000<"},
                                    {"<СГДСумм>10000.00<", "<СГДСумм>-44674407370955.1616<"}})},
                 false);
    EXPECT_NE(std::find(found.begin(), found.end(), "1 31 ОбщСвИЧ/СГДСумм/ -44674407370955.1616"),
              found.end())
        << ::testing::PrintToString(found);
}

TEST_F(Checks, WithoutAnAgentThereIsNoOkatoCheck) {
    // The OKATO code is broken too: without an agent it is not looked at.
    EXPECT_EQ(Findings({CertificateOf(1, {{"<ИННЮЛ>7707083893</ИННЮЛ>", ""},
                                          {"<ОКАТО>45000000000<", "<ОКАТО>123<"}})},
                       false),
              Rows{"1 46 ИстДох/ "});
}

TEST_F(Checks, RequisitesAgainstTheirBooksAndRules) {
    const struct {
        const char* what;
        std::vector<Edit> edits;
        Rows expected;
        bool schema = true;
    } cases[] = {
        // The element's own end checks nothing: the certificate check reports OKATO once.
        {"a short OKATO code",
         {{"<ОКАТО>45000000000<", "<ОКАТО>4500000000<"}},
         {"1 21 ИстДох/ЮЛ/ОКАТО/ 4500000000", "1 42 ИстДох/ЮЛ/ОКАТО/ 4500000000"},
         false},
        {"an OKATO code the book lacks",
         {{"<ОКАТО>45000000000<", "<ОКАТО>45286555000<"}},
         {"1 21 ИстДох/ЮЛ/ОКАТО/ 45286555000"}},
        // An unknown inspection in the INN, and the library still sees the INN.
        {"an INN of no inspection",
         {{"<ИННЮЛ>7707083893<", "<ИННЮЛ>9999083893<"}},
         {"1 20 ИстДох/ЮЛ/ИННЮЛ/ 9999083893", "1 29 ИстДох/ЮЛ/ИННЮЛ/ 9999083893"}},
        {"a KPP of no inspection",
         {{"<КПП>770701001<", "<КПП>999901001<"}},
         {"1 20 ИстДох/ЮЛ/КПП/ 999901001"}},
        {"the income code 0000",
         {{"<КодДоход>2000<", "<КодДоход>0000<"}},
         {"1 21 Доходы/ДохВыч[position()=1]/КодДоход/ 0000"}},
        {"an income code of three characters",
         {{"<КодДоход>2000<", "<КодДоход>200<"}},
         {"1 21 Доходы/ДохВыч[position()=1]/КодДоход/ 200"},
         false},
        {"a closed inspection as the agent's",
         {{"<ИФНСНА>7707<", "<ИФНСНА>5099<"}},
         {"1 21 ИФНСНА/ 5099"}},
        {"a closed inspection in a notice",
         {{"<ОбщСвИЧ>",
           "<ИмущВыч><КодВычет>311</КодВычет><СумВычет>1000.00</СумВычет><НомерУвед>15</НомерУвед>"
           "<ДатаУвед>15.02.2007</ДатаУвед><ИФНСУвед>5099</ИФНСУвед></ИмущВыч><ОбщСвИЧ>"}},
         {}},
        {"a passport number that fits no pattern",
         {{"<СерНомДок>45 06 000001<", "<СерНомДок>4506000001<"}},
         {"1 22 ПолучДох/УдЛичн/ 4506000001"}},
        {"a document kind the book lists but that is not allowed",
         {{"<КодУдЛичн>21<", "<КодУдЛичн>02<"}},
         {"1 21 ПолучДох/УдЛичн/КодУдЛичн/ 02"}},
        {"an empty document kind",
         {{"<КодУдЛичн>21</КодУдЛичн>", "<КодУдЛичн></КодУдЛичн>"}},
         {"1 21 ПолучДох/УдЛичн/КодУдЛичн/ 00"},
         false},
        // A date the calendar lacks; the birth date is then not compared (a notice only).
        {"a certificate date of no day",
         {{"<ДатаСпр>15.03.2008<", "<ДатаСпр>31.02.2008<"}},
         {"1 26 ДатаСпр/ 31.02.2008"}},
        {"a birth date after the certificate",
         {{"<ДатаРожд>01.02.1970<", "<ДатаРожд>16.03.2008<"}},
         {"1 28 ПолучДох/ДатаРожд/ 16.03.2008"}},
        {"a tax that is not 13 %",
         {{"<НИОблСумм>1300<", "<НИОблСумм>1400<"}},
         {"1 36 ОбщСвИЧ/НИОблСумм/ 1400"}},
        {"a resident at 30 %",
         {{"<Ставка>13<", "<Ставка>30<"}, {"<НИОблСумм>1300<", "<НИОблСумм>3000<"}},
         {"1 32 Доходы/Ставка/ 30"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Storage());
        EXPECT_EQ(Findings({CertificateOf(1, c.edits)}, c.schema), c.expected);
    }
}

TEST_F(Checks, AmountsReachTheLibraryWithTheRegionalSeparator) {
    for (const char* separator : {".", ","}) {
        SCOPED_TRACE(separator);
        nvlocale::RegionalSettings settings;
        settings.decimal = separator;
        nvlocale::ScopedRegionalSettings scoped(settings);
        fs::remove_all(Storage());
        const std::string shown = std::string("-1500") + separator + "50";
        EXPECT_EQ(Findings({CertificateOf(1, {{"<СумДоход>0.00<", "<СумДоход>-1500,50<"}})}, false),
                  (Rows{"1 35 Доходы/ДохВыч[position()=2]/СумДоход/ " + shown,
                        "1 31 ОбщСвИЧ/СГДСумм/ 10000.00"}));
    }
}

TEST_F(Checks, ARenamedFileIsWarnedAboutAndAcceptedWhole) {
    EXPECT_EQ(Findings({CertificateOf(1, {})}, true, "renamed.xml"), Rows{"0 23 НДФЛ2/ f"});
    Db db(DbPath());
    EXPECT_EQ(db.Count("TMP_SPR"), 1);
}

TEST_F(Checks, TheNextYearsFileIsAcceptedAndTheSameFileAgainIsRejectedAsDuplicates) {
    auto file = [&](const std::string& year, const std::string& date) {
        std::vector<std::string> certs;
        for (int n = 1; n <= 3; ++n)
            certs.push_back(CertificateOf(n, {{"<ГодДох>2007<", "<ГодДох>" + year + "<"},
                                              {"<ДатаСпр>15.03.2008<", "<ДатаСпр>" + date + "<"}}));
        return certs;
    };
    EXPECT_EQ(Findings(file("2007", "15.03.2008")), Rows{});
    // The same agent and people a year later, certificates numbered from 1 again.
    EXPECT_EQ(Findings(file("2008", "16.03.2009"), true, "f.xml"), Rows{});
    Db before(DbPath());
    EXPECT_EQ(before.Count("TMP_SPR"), 6);
    // The second file again: each certificate meets its stored twin.
    EXPECT_EQ(Findings(file("2008", "16.03.2009")),
              (Rows{"1 49 НДФЛ2/Справка[position()=1]/ 1", "2 49 НДФЛ2/Справка[position()=2]/ 2",
                    "3 49 НДФЛ2/Справка[position()=3]/ 3"}));
    Db after(DbPath());
    EXPECT_EQ(after.Count("TMP_SPR"), 6);

    // Without the storage there is no duplicate search: the same file is accepted again.
    auto c = MakeController(false);
    c->FilePath = dir_.string() + "/f.xml";
    c->ParseFile();
    EXPECT_EQ(c->Summary().AcceptedDocCount, 3);
}

TEST_F(Checks, EveryCertificateGetsTheBooksAnswerAndEveryRunAsksTheBooksItHas) {
    // The run keeps what the books found; what they did not find is asked and reported again.
    const std::vector<Edit> unknownIncome = {{"<КодДоход>2000<", "<КодДоход>2999<"}};
    EXPECT_EQ(Findings({CertificateOf(1, unknownIncome), CertificateOf(2, unknownIncome),
                        CertificateOf(3, {})}),
              (Rows{"1 21 Доходы/ДохВыч[position()=1]/КодДоход/ 2999",
                    "2 21 Доходы/ДохВыч[position()=1]/КодДоход/ 2999"}));

    // The same controller, now over books in which the income code 2000 no longer exists.
    const fs::path books = BooksWithDeductions(
        [](const std::string& line) { return line.rfind("2000,", 0) == 0 ? "" : line; });
    auto c = MakeController(false);
    c->FilePath = Write("f.xml", FileXml(ValidCertificates(1), "f"));
    c->ParseFile();
    EXPECT_EQ(ProtocolFindings(Protocol("f.xml")), Rows{});
    c->SetSprPath(books.string());
    c->ParseFile();
    EXPECT_EQ(ProtocolFindings(Protocol("f.xml")),
              (Rows{"1 21 Доходы/ДохВыч[position()=1]/КодДоход/",
                    "1 21 Доходы/ДохВыч[position()=2]/КодДоход/"}));
}

// A deduction is held to the limit of the books in the folder the host named, however that name
// is padded: books whose limit for 501 is 2,000 roubles, where the law's default would let 3,000
// pass.
TEST_F(Checks, TheDeductionLimitComesFromTheBooksInAPaddedFolder) {
    const fs::path books = BooksWithDeductions([](const std::string& line) {
        return line.rfind(",501,", 0) == 0 ? line.substr(0, line.rfind(',')) + ",2000.00" : line;
    });
    const std::string gift = CertificateOf(
        1, {{"<СумДоход>10000.00</СумДоход>",
             "<СумДоход>10000.00</СумДоход><КодВычет>501</КодВычет><СумВычет>3000.00</СумВычет>"}});
    for (const std::string& folder :
         {books.string(), "  " + books.string() + "  ", "\t" + books.string() + "/ \r\n"}) {
        SCOPED_TRACE("«" + folder + "»");
        fs::remove_all(Storage());
        books_ = folder;
        EXPECT_EQ(Findings({gift}), Rows{"1 55 Доходы/ДохВыч[position()=1]/КодВычет/ 501"});
    }
}

TEST(DefaultConfiguration, HasEveryColumnTheChecksRead) {
    using norvane::TCheckedColumns;
    vcl::IniFile ini(kData + "/config/Norvane.INI");
    norvane::TCustomTables tables;
    ASSERT_TRUE(tables.LoadFromIni(ini));
    const norvane::TCustomTable* spr = tables.Items(tables.IndexOfTable("TMP_SPR"));
    ASSERT_NE(spr, nullptr);
    for (std::string_view name : TCheckedColumns::kSprNames)
        EXPECT_GE(spr->IndexOfField(name), 0) << name;
    for (const char* table : {"TMP_DV", "TMP_SV", "TMP_IV"}) {
        const norvane::TCustomTable* t = tables.Items(tables.IndexOfTable(table));
        ASSERT_NE(t, nullptr) << table;
        for (std::string_view name : TCheckedColumns::kRowNames) {
            if (std::string(table) == "TMP_DV" || name == "СумВычет" || name == "КодВычет") {
                EXPECT_GE(t->IndexOfField(name), 0) << table << " " << name;
            }
        }
    }
}

TEST_F(Checks, TheExamplesRaiseEveryCertificateCodeOnceInItsCertificate) {
    const std::string org = "ДОХОД-2НДФЛ-7707-7707083893770701001-20080320-";
    const Rows expected[] = {
        {"2 50 ИстДох/ЮЛ/ИННЮЛ/", "3 51 ГодДох/", "4 31 ОбщСвИЧ/СГДСумм/",
         "5 38 Доходы/ДохВыч[position()=3]/", "6 39 НДФЛ2/Справка[position()=6]/",
         "7 40 НДФЛ2/Справка[position()=7]/", "8 45 Доходы/ДохВыч[position()=3]/СумДоход/",
         "8 52 Доходы/ДохВыч[position()=3]/", "9 45 Доходы/ДохВыч[position()=4]/",
         "9 53 Доходы/ДохВыч[position()=4]/", "10 57 ОбщСвИЧ/ВозврСуммПЛ/",
         "11 58 ОбщСвИЧ/ЗачСуммПЛ/", "12 59 ОбщСвИЧ/ДолгНП/", "13 60 ОбщСвИЧ/ВзыскИФНС/",
         "14 20 ПолучДох/ИННФЛ/", "15 21 Доходы/ДохВыч[position()=3]/КодДоход/",
         "16 22 ПолучДох/УдЛичн/"},
        {"1 45 ИстДох/ЮЛ/КПП/", "1 46 ИстДох/"},
    };
    Rows stored;
    for (int i = 0; i < 2; ++i) {
        const std::string name = org + std::to_string(i + 1) + ".xml";
        SCOPED_TRACE(name);
        auto c = MakeController();
        c->FilePath = kData + "/examples/" + name;
        c->ParseFile();
        EXPECT_FALSE(c->Fatal());
        EXPECT_EQ(c->Summary().AcceptedDocCount, i == 0 ? 1 : 0);  // only the first is clean
        EXPECT_EQ(ProtocolFindings(Protocol(name)), expected[i]);
        stored.insert(stored.end(), expected[i].begin(), expected[i].end());
    }
    Rows got;
    for (const std::string& row : Stored()) got.push_back(row.substr(0, row.rfind(' ')));
    EXPECT_EQ(got, stored);
}

TEST_F(Checks, TheCleanExampleIsAcceptedWhole) {
    auto c = MakeController();
    c->FilePath = kData + "/examples/ДОХОД-2НДФЛ-7707-7707083893770701001-20080314-1.xml";
    c->ParseFile();
    EXPECT_FALSE(c->Fatal());
    EXPECT_EQ(c->Summary().DocCount, 300);
    EXPECT_EQ(c->Summary().AcceptedDocCount, 300);
    EXPECT_EQ(c->Summary().WarnDocCount, 0);
    EXPECT_EQ(Stored(), Rows{});
    Db db(DbPath());
    EXPECT_EQ(db.Count("TMP_SPR"), 300);
}

}  // namespace
