// End-to-end runs of the controller over the real companions: the SQLite storage manager, the
// book manager on the bundled DBF books, the sample KLADR and the project's schema.
#include <fcntl.h>
#include <libxml/parser.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <new>
#include <set>
#include <thread>

#include "controller/ControllerFixture.h"
#include "platform/vcl/IniFile.h"
#include "tables/CustomTables.h"

using namespace nvtest;
using namespace std::chrono_literals;
using norvane::TNDFL_Controller;

namespace {

bool WellFormedXml(const std::string& bytes) {
    xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return false;
    xmlFreeDoc(doc);
    return true;
}

TEST_F(ControllerRun, ValidFileIsAcceptedWholeIntoEveryTable) {
    auto c = MakeController();
    c->FilePath = Write("valid.xml", nvtest::FileXml(nvtest::ValidCertificates(3), "valid"));
    c->ParseFile();

    EXPECT_FALSE(c->Fatal());
    const auto& s = c->Summary();
    EXPECT_EQ(s.DocCount, 3);
    EXPECT_EQ(s.AcceptedDocCount, 3);
    EXPECT_EQ(s.ErrDocCount, 0);
    EXPECT_EQ(s.Status, 0);
    EXPECT_EQ(s.IncomeSum, 3 * 10000LL * 10000);
    EXPECT_EQ(s.TaxCalcSum, 3 * 1300LL * 10000);

    Db db(DbPath());
    EXPECT_EQ(db.Count("TMP_SPR"), 3);
    EXPECT_EQ(db.Count("TMP_DV"), 6);
    EXPECT_EQ(db.Count("TMP_SV"), 3);
    EXPECT_EQ(db.Count("TMP_IV"), 1);
    EXPECT_EQ(db.Count("TMP_SP"), 1);
    EXPECT_EQ(db.Column("SELECT \"КолДокОбр\" FROM TMP_SP"), std::vector<std::string>{"3"});
    // The agent's requisites reach the file-level row from the first accepted certificate.
    EXPECT_EQ(db.Column("SELECT \"ИННЮЛ\" FROM TMP_SP"), std::vector<std::string>{"7707083893"});
    EXPECT_FALSE(db.HasTable("TMP_ERR") && db.Count("TMP_ERR") > 0);
    EXPECT_EQ(boxes_->Count(), 0u);
    EXPECT_NE(Protocol("valid.xml").find("КолДокПрин"), std::string::npos);
}

TEST_F(ControllerRun, RejectedCertificateKeepsOnlyItsErrorRows) {
    auto certs = nvtest::ValidCertificates(3);
    certs[1].surname.clear();
    for (int i = 0; i < 70; ++i) certs[1].surname += "Ж";  // longer than the schema allows
    auto c = MakeController();
    c->FilePath = Write("mixed.xml", nvtest::FileXml(certs));
    c->ParseFile();

    EXPECT_FALSE(c->Fatal());
    EXPECT_EQ(c->Summary().AcceptedDocCount, 2);
    EXPECT_EQ(c->Summary().ErrDocCount, 1);
    EXPECT_EQ(c->Summary().Status, 2);
    Db db(DbPath());
    EXPECT_EQ(db.Count("TMP_SPR"), 2);
    EXPECT_EQ(db.Count("TMP_SPR", "NumDoc=2"), 0);
    EXPECT_EQ(db.Count("TMP_DV", "NumDoc=2"), 0);
    EXPECT_EQ(db.Count("TMP_SV", "NumDoc=2"), 0);
    EXPECT_EQ(db.Count("TMP_ERR", "NumDoc=2 AND \"КодОшибки\"='41'"), 1);
    EXPECT_EQ(db.Count("TMP_SP"), 1);
    EXPECT_NE(Protocol("mixed.xml").find("Недопустимая длина элемента"), std::string::npos);
}

TEST_F(ControllerRun, FileWhoseEveryCertificateFailsHasStatusOne) {
    auto certs = nvtest::ValidCertificates(2);
    for (auto& cert : certs) cert.rateElement = "";  // the required rate is missing
    auto c = MakeController();
    c->FilePath = Write("bad.xml", nvtest::FileXml(certs));
    c->ParseFile();
    EXPECT_FALSE(c->Fatal());
    EXPECT_EQ(c->Summary().AcceptedDocCount, 0);
    EXPECT_EQ(c->Summary().ErrDocCount, 2);
    EXPECT_EQ(c->Summary().Status, 1);
    Db db(DbPath());
    EXPECT_EQ(db.Count("TMP_SPR"), 0);
    // Reported once per certificate with the expected element's name.
    EXPECT_EQ(db.Count("TMP_ERR", "\"КодОшибки\"='45'"), 2);
}

TEST_F(ControllerRun, Format2005IsRejectedWithOneFatalRecord) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n"
        "<НДФЛ2 ИдФайл=\"X\" ВерсФорм=\"3.00\" "
        "ВерсПрог=\"T\"><СлЧаст><А>1</А></СлЧаст></НДФЛ2>\r\n";
    auto c = MakeController();
    c->FilePath = Write("old.xml", xml);
    c->ParseFile();
    EXPECT_TRUE(c->Fatal());
    EXPECT_EQ(c->Summary().AcceptedDocCount, 0);
    Db db(DbPath());
    EXPECT_EQ(db.Count("TMP_ERR", "\"КодОшибки\"='47'"), 1);
    EXPECT_EQ(db.Count("TMP_ERR", "\"КодОшибки\"='99'"), 0);
    EXPECT_EQ(db.Count("TMP_SP"), 1);
    EXPECT_EQ(boxes_->Count(), 0u);
    // The log says why the reader stopped, not just its code.
    std::string log = nvlocale::Cp1251ToUtf8(ReadFile(dir_.string() + "/Norvane.log"));
    EXPECT_NE(log.find("\r\nФатальная ошибка: Формат файла за 2005 не обрабатывается\r\n"),
              std::string::npos)
        << log;
}

TEST_F(ControllerRun, BrokenInputEndsInOneFatalRecordThatSaysWhatAndWhere) {
    struct Case {
        const char* name;
        std::string utf8;
        const char* reason;  // part of the reader's text
    };
    std::string valid = nvtest::FileXml(nvtest::ValidCertificates(1));
    std::vector<Case> cases = {
        {"truncated", valid.substr(0, valid.size() / 2), ""},
        {"not-xml", "this is not XML at all\r\n", "empty"},
        {"trailing", valid + "<Лишний/>\r\n", "Extra content"},
        // windows-1251 bytes without the declaration that says so: read as UTF-8
        {"undeclared-encoding", valid.substr(valid.find("\r\n") + 2), ""},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        fs::remove_all(Storage());
        auto c = MakeController();
        c->FilePath = Write(std::string(cs.name) + ".xml", cs.utf8);
        c->ParseFile();
        EXPECT_TRUE(c->Fatal());
        Db db(DbPath());
        // What was accepted before the fault stays, in a run the storage marks fatal.
        EXPECT_EQ(db.Count("TMP_SPR"), c->Summary().AcceptedDocCount);
        EXPECT_EQ(db.Column("SELECT fatal FROM nv_runs"), std::vector<std::string>{"1"});
        // The book's word for the kind, then the reader's own text with its place.
        const auto texts = db.Column("SELECT \"ТекстОш\" FROM TMP_ERR WHERE \"КодОшибки\"='99'");
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0].rfind("Фатальная ошибка: ", 0), 0u) << texts[0];
        EXPECT_NE(texts[0].find(cs.reason), std::string::npos) << texts[0];
        EXPECT_NE(texts[0].find("(строка "), std::string::npos) << texts[0];
        // The protocol has the same record (TMP_ERR drops the apostrophes of the text).
        const std::string protocol = Protocol(std::string(cs.name) + ".xml");
        const size_t at = protocol.find("<ТекстОш>Фатальная ошибка: ");
        ASSERT_NE(at, std::string::npos) << protocol;
        EXPECT_NE(protocol.find("(строка ", at), std::string::npos) << protocol;
    }
    // A file that does not exist.
    auto c = MakeController();
    c->FilePath = dir_.string() + "/absent.xml";
    c->ParseFile();
    EXPECT_TRUE(c->Fatal());
    EXPECT_NE(Protocol("absent.xml").find("<ТекстОш>Фатальная ошибка: The system cannot locate"),
              std::string::npos)
        << Protocol("absent.xml");
    EXPECT_EQ(boxes_->Count(), 0u);
}

TEST_F(ControllerRun, MissingConfigurationIsFatalAndLogged) {
    auto c = MakeController();
    c->IniFile = dir_.string() + "/other.ini";
    c->FilePath = Write("valid.xml", nvtest::FileXml(nvtest::ValidCertificates(1)));
    c->ParseFile();
    EXPECT_TRUE(c->Fatal());
    c.reset();
    std::string log = nvlocale::Cp1251ToUtf8(ReadFile(dir_.string() + "/Norvane.log"));
    EXPECT_NE(log.find(" -> Начало работы модуля\r\n"), std::string::npos);
    EXPECT_NE(
        log.find(
            "\r\nФатальная ошибка: Не найден файл конфигурации модуля контроля: Norvane.INI\r\n"),
        std::string::npos);
    EXPECT_NE(log.find(" -> Конец работы модуля\r\n"), std::string::npos);
    EXPECT_EQ(boxes_->Count(), 0u);
}

TEST_F(ControllerRun, TwoFilesIntoOneStorageKeepBothRuns) {
    auto c = MakeController();
    c->FilePath = Write("a.xml", nvtest::FileXml(nvtest::ValidCertificates(2), "A"));
    c->ParseFile();
    auto certs = nvtest::ValidCertificates(2, 3);  // other people: no duplicates
    for (auto& cert : certs) cert.number = "7" + cert.number;
    c->FilePath = Write("b.xml", nvtest::FileXml(certs, "B"));
    c->ParseFile();
    EXPECT_FALSE(c->Fatal());
    Db db(DbPath());
    EXPECT_EQ(db.Count("TMP_SPR"), 4);
    EXPECT_EQ(db.Count("TMP_SP"), 2);
    EXPECT_EQ(db.Column("SELECT COUNT(DISTINCT nv_run) FROM TMP_SPR"),
              std::vector<std::string>{"2"});
    // Two protocols, each named after its own file.
    EXPECT_TRUE(fs::exists(dir_ / "prot" / "PROT_a.xml"));
    EXPECT_TRUE(fs::exists(dir_ / "prot" / "PROT_b.xml"));
}

// An input that is not a regular file is refused before the storage is opened: reading a FIFO
// would wait for ever while holding the storage's write lock. Should the run open the FIFO
// after all, a writer unblocks it after a while, so that the test fails rather than hangs.
TEST_F(ControllerRun, AnInputThatIsNoRegularFileIsRefusedBeforeTheStorageOpens) {
    const std::string fifo = dir_.string() + "/fifo.xml";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(dir_ / "folder.xml");
    std::atomic<bool> done{false};
    std::thread unblock([&] {
        for (int i = 0; i < 100 && !done; ++i) std::this_thread::sleep_for(50ms);
        if (done) return;
        int fd = open(fifo.c_str(), O_WRONLY);
        if (fd >= 0) {
            (void)!write(fd, "x", 1);
            close(fd);
        }
    });
    struct Case {
        const char* name;
        std::string path;
        const char* text;
    } cases[] = {
        {"FIFO", fifo, "Входной файл не является обычным файлом"},
        {"folder", (dir_ / "folder.xml").string(), "Входной файл не является обычным файлом"},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        auto c = MakeController();
        c->FilePath = cs.path;
        c->ParseFile();
        EXPECT_TRUE(c->Fatal());
        EXPECT_FALSE(fs::exists(DbPath()));
        c.reset();
        const std::string log = nvlocale::Cp1251ToUtf8(ReadFile(dir_.string() + "/Norvane.log"));
        EXPECT_NE(log.find(std::string("Фатальная ошибка: ") + cs.text), std::string::npos) << log;
    }
    done = true;
    unblock.join();
    EXPECT_EQ(boxes_->Count(), 0u);
}

// A value in many runs (split by processing instructions) reaches the checks and the error
// record whole, as the same value in one run would.
TEST_F(ControllerRun, AValueInManyRunsIsCheckedWhole) {
    auto certs = nvtest::ValidCertificates(1);
    std::string whole;
    certs[0].surname.clear();
    for (int i = 0; i < 70; ++i) {  // longer than the schema allows
        certs[0].surname += "Ж<?п?>";
        whole += "Ж";
    }
    auto c = MakeController();
    c->FilePath = Write("runs.xml", nvtest::FileXml(certs));
    c->ParseFile();
    EXPECT_FALSE(c->Fatal());
    Db db(DbPath());
    EXPECT_EQ(db.Column("SELECT \"ЗнЭлем\" FROM TMP_ERR WHERE \"КодОшибки\"='41'"),
              std::vector<std::string>{whole});
}

// Memory that runs out inside the run is named in the fatal record, not shown as a bare code.
TEST_F(ControllerRun, MemoryRunningOutIsNamedInTheFatalRecord) {
    auto c = MakeController();
    c->FilePath = Write("two.xml", nvtest::FileXml(nvtest::ValidCertificates(2)));
    c->OnProgress = [](TNDFL_Controller&) { throw std::bad_alloc(); };
    c->ParseFile();
    EXPECT_TRUE(c->Fatal());
    Db db(DbPath());
    EXPECT_EQ(
        db.Column("SELECT \"ТекстОш\" FROM TMP_ERR WHERE \"КодОшибки\"='99'"),
        std::vector<std::string>{"Фатальная ошибка: Недостаточно памяти для обработки файла"});
}

TEST_F(ControllerRun, EachRunWritesIntoItsOwnSinksOnly) {
    auto c = MakeController();
    c->FilePath = Write("a.xml", FileXml(ValidCertificates(1), "a"));
    c->ParseFile();
    ASSERT_FALSE(c->Fatal());
    const std::string first = ReadFile((dir_ / "prot" / "PROT_a.xml").string());
    ASSERT_TRUE(WellFormedXml(first));

    // The next run's protocol cannot replace what is in its place (a folder with a file in it).
    fs::create_directories(dir_ / "prot" / "PROT_b.xml" / "inside");
    auto other = ValidCertificates(1);
    other[0].number = "2";
    c->FilePath = Write("b.xml", FileXml(other, "b"));
    c->ParseFile();
    EXPECT_TRUE(c->Fatal());
    EXPECT_EQ(ReadFile((dir_ / "prot" / "PROT_a.xml").string()), first);

    // A run without protocol and storage: its schema error goes into neither.
    c->CreateXMLLog = false;
    c->CreateStorage = false;
    auto bad = ValidCertificates(1);
    bad[0].surname = std::string(70 * 2, 'x');
    c->FilePath = Write("c.xml", FileXml(bad, "c"));
    c->ParseFile();
    EXPECT_FALSE(c->Fatal());
    EXPECT_EQ(c->Summary().ErrDocCount, 1);
    EXPECT_EQ(ReadFile((dir_ / "prot" / "PROT_a.xml").string()), first);
    EXPECT_FALSE(fs::exists(dir_ / "prot" / "PROT_c.xml"));
    Db db(DbPath());
    EXPECT_EQ(db.Count("TMP_ERR", "\"КодОшибки\" <> '99'"), 0);
    EXPECT_EQ(boxes_->Count(), 0u);
}

TEST_F(ControllerRun, NothingOfOneFileReachesTheRecordsOfTheNext) {
    auto cut = ValidCertificates(1);
    cut[0].number = "777";
    cut[0].surname = "Шмидт";
    std::string first = FileXml(cut, "first");
    first = first.substr(0, first.find("<Фамилия>Шмидт") + std::string("<Фамилия>Шми").size());
    // The second file's error comes before its first certificate.
    std::string second = FileXml(ValidCertificates(1), "second");
    second.insert(second.find("<Справка>"), "<Лишний>1</Лишний>");

    auto c = MakeController();
    c->FilePath = Write("first.xml", first);
    c->ParseFile();
    EXPECT_TRUE(c->Fatal());
    c->FilePath = Write("second.xml", second);
    c->ParseFile();
    EXPECT_TRUE(c->Fatal());

    const std::string protocol = Protocol("second.xml");
    EXPECT_EQ(protocol.find("777"), std::string::npos) << protocol;
    EXPECT_EQ(protocol.find("Шми"), std::string::npos) << protocol;
    EXPECT_EQ(protocol.find("15.03.2008"), std::string::npos) << protocol;
    EXPECT_NE(protocol.find("<ИдДок>0</ИдДок>"), std::string::npos) << protocol;
    Db db(DbPath());
    const auto rows = db.Column(
        "SELECT \"НомСпр\" || '|' || \"ЗнЭлем\" || '|' || \"ПутОшЭл\" FROM TMP_ERR "
        "WHERE nv_run = (SELECT max(id) FROM nv_runs) AND NumDoc = 0");
    ASSERT_FALSE(rows.empty());
    for (const std::string& row : rows) {
        EXPECT_EQ(row.find("777"), std::string::npos) << row;
        EXPECT_EQ(row.find("Шми"), std::string::npos) << row;
        EXPECT_EQ(row.find("Фамилия"), std::string::npos) << row;
    }
}

TEST_F(ControllerRun, AFatalRunFinishesItsProtocolAndTheStorageTellsItsRowsApart) {
    // Cut inside the third certificate: two are accepted before the run turns fatal.
    std::string whole = FileXml(ValidCertificates(3), "cut");
    size_t third = whole.find("<Справка>");
    for (int i = 0; i < 2; ++i) third = whole.find("<Справка>", third + 1);
    auto c = MakeController();
    c->FilePath = Write("cut.xml", whole.substr(0, third + 200));
    c->ParseFile();
    EXPECT_TRUE(c->Fatal());
    // Finished by the run itself, while the object lives on.
    const std::string bytes = ReadFile((dir_ / "prot" / "PROT_cut.xml").string());
    EXPECT_TRUE(WellFormedXml(bytes)) << nvlocale::Cp1251ToUtf8(bytes);
    const std::string protocol = nvlocale::Cp1251ToUtf8(bytes);
    for (const char* expected :
         {"<ПрОбр>02</ПрОбр>", "<КолДокОбр>3      </КолДокОбр>", "<КолДокОш>1      </КолДокОш>",
          "<КолДокПрин>2      </КолДокПрин>"})
        EXPECT_NE(protocol.find(expected), std::string::npos) << expected << "\n" << protocol;

    // Another person: the certificates the fatal run accepted stay on record as duplicates.
    auto next = ValidCertificates(1, 10);
    c->FilePath = Write("next.xml", FileXml(next, "next"));
    c->ParseFile();
    EXPECT_FALSE(c->Fatal());
    EXPECT_EQ(ReadFile((dir_ / "prot" / "PROT_cut.xml").string()), bytes);
    Db db(DbPath());
    EXPECT_EQ(
        db.Column("SELECT committed || '|' || fatal || '|' || status FROM nv_runs ORDER BY id"),
        (std::vector<std::string>{"1|1|02", "1|0|01"}));
    EXPECT_EQ(db.Column("SELECT count(*) FROM TMP_SPR GROUP BY nv_run ORDER BY nv_run"),
              (std::vector<std::string>{"2", "1"}));
}

TEST_F(ControllerRun, EveryConfiguredTableAndColumnExistsWhateverTheData) {
    auto c = MakeController();
    c->FilePath = Write("one.xml", FileXml(ValidCertificates(1), "one"));  // no error, no warning
    c->ParseFile();
    ASSERT_FALSE(c->Fatal());
    Db db(DbPath());
    auto columns = [&](const std::string& table) {
        auto v = db.Column("SELECT name FROM pragma_table_info('" + table + "')");
        return std::set<std::string>(v.begin(), v.end());
    };
    norvane::TCustomTables configured;
    ASSERT_TRUE(configured.LoadFromIni(vcl::IniFile(kData + "/config/Norvane.INI")));
    for (int t = 0; t < configured.Count(); ++t) {
        const norvane::TCustomTable& table = *configured.Items(t);
        const auto have = columns(table.Name());
        for (int f = 0; f < table.FieldCount(); ++f)
            EXPECT_EQ(have.count(table.Field(f)->Name()), 1u)
                << table.Name() << "." << table.Field(f)->Name();
    }
    // The component's own columns, and the error table's, with no row in it.
    const auto spr = columns("TMP_SPR");
    for (const char* name : {"АдрИспр", "ИФНС", "ПрОшАдр", "ПрПред"})
        EXPECT_EQ(spr.count(name), 1u) << name;
    EXPECT_EQ(spr.count("ОблСумм1"), 0u);  // a working field is no column
    const auto sp = columns("TMP_SP");
    for (const char* name : {"КолДокОбр", "КолДокОш", "НАИННФЛ"}) EXPECT_EQ(sp.count(name), 1u);
    const auto err = columns("TMP_ERR");
    for (const char* name : {"NumDoc", "НомСпр", "ТипОшибки", "ПрОтобр", "ПутОшЭл", "ЗнЭлем",
                             "КодОшибки", "ТекстОш", "ИсхСтрXML"})
        EXPECT_EQ(err.count(name), 1u) << name;
    EXPECT_EQ(db.Count("TMP_ERR"), 0);
    EXPECT_EQ(db.Count("TMP_IV"), 0);  // the file has no property deduction
}

TEST_F(ControllerRun, ConfiguredNamesAreQuotedAndOnlyImpossibleOnesRefused) {
    // The names a configuration may give: a sign, a hyphen, a name that differs from another
    // only in the case of Cyrillic letters (two columns to the storage, which folds Latin only).
    auto c = MakeController();
    c->IniFile = EditedConfiguration(dir_, {{"F1=НомСпр\r\n", "F1=НомСпр;№Спр\r\n"},
                                            {"F2=ДатаСпр\r\n", "F2=ДатаСпр;Дата-справки\r\n"},
                                            {"F3=ГодДох\r\n", "F3=ГодДох;ифнсна\r\n"}});
    c->FilePath = Write("one.xml", FileXml(ValidCertificates(1), "one"));
    c->ParseFile();
    EXPECT_FALSE(c->Fatal());
    Db db(DbPath());
    EXPECT_EQ(db.Column("SELECT \"№Спр\" || '|' || \"Дата-справки\" || '|' || ифнсна || '|' || "
                        "ИФНСНА FROM TMP_SPR"),
              std::vector<std::string>{"1|15.03.2008|2007|7707"});
    c.reset();

    // What cannot be a name fails the run, naming the key that gave it.
    const struct {
        const char* from;
        std::string to;
        const char* said;
    } refused[] = {
        {"F4=ИФНСНА\r\n", "F4=$\r\n", "(ключ F4 секции TABLE=TMP_SPR): пустое имя"},
        {"F3=ГодДох\r\n", "F3=ГодДох;" + std::string(129, 'x') + "\r\n",
         "(ключ F3 секции TABLE=TMP_SPR): имя длиннее 128 символов"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.said);
        fs::remove(dir_ / "Norvane.log");
        auto bad = MakeController();
        bad->IniFile = EditedConfiguration(dir_, {{r.from, r.to}});
        bad->FilePath = Write("one.xml", FileXml(ValidCertificates(1), "one"));
        bad->ParseFile();
        EXPECT_TRUE(bad->Fatal());
        bad.reset();
        const std::string log = nvlocale::Cp1251ToUtf8(ReadFile((dir_ / "Norvane.log").string()));
        EXPECT_NE(log.find("Ошибка конфигурации модуля Norvane.DLL: недопустимое имя колонки"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find(r.said), std::string::npos) << log;
    }
}

}  // namespace
