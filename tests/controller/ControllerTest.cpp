// End-to-end runs of the controller over the real companions: the SQLite storage manager, the
// book manager on the bundled DBF books, the sample KLADR and the project's schema.
#include <set>

#include "controller/ControllerFixture.h"

using namespace nvtest;

namespace {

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

TEST_F(ControllerRun, BrokenInputEndsInOneFatalRecord) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string valid = nvtest::FileXml(nvtest::ValidCertificates(1));
    std::vector<Case> cases = {
        {"truncated", nvlocale::Utf8ToCp1251(valid.substr(0, valid.size() / 2))},
        {"not-xml", "this is not XML at all\r\n"},
        {"undeclared-encoding",
         valid.substr(valid.find("\r\n") + 2)},  // windows-1251 read as UTF-8
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        fs::remove_all(Storage());
        auto c = MakeController();
        std::string path = dir_.string() + "/" + cs.name + ".xml";
        std::ofstream(path, std::ios::binary)
            << (cs.name == std::string("undeclared-encoding") ? nvlocale::Utf8ToCp1251(cs.bytes)
                                                              : cs.bytes);
        c->FilePath = path;
        c->ParseFile();
        EXPECT_TRUE(c->Fatal());
        Db db(DbPath());
        EXPECT_EQ(db.Count("TMP_ERR", "\"КодОшибки\"='99'"), 1);
        EXPECT_EQ(db.Count("TMP_SPR"), 0);
    }
    // A file that does not exist.
    auto c = MakeController();
    c->FilePath = dir_.string() + "/absent.xml";
    c->ParseFile();
    EXPECT_TRUE(c->Fatal());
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

// A storage manager that refuses the k-th execsql, for every k of a three-certificate file.
class RefusedWrite : public ControllerRun {
protected:
    static void SetUpTestSuite() {
        ControllerRun::SetUpTestSuite();
        auto real = com::registry::FindProgID("Brackwell.StorageManager");
        ASSERT_TRUE(real.has_value());
        static std::string realText = com::GuidToString(*real);
        setenv("NV_REAL_STORAGE_CLSID", realText.c_str(), 1);
        com::registry::ClassEntry e;
        ASSERT_TRUE(com::GuidFromString("{6B0E8D2A-3C51-4F7E-9A10-5D2C7B9E4F01}", e.clsid));
        e.description = "storage manager double";
        e.server = kLib + "libnv_storage_double.so";
        e.threadingModel = "Apartment";
        e.progId = "Brackwell.StorageManager";
        ASSERT_EQ(com::registry::RegisterClass(e), com::S_OK);
    }
    static void TearDownTestSuite() {
        // Give the ProgID back to the real manager for the suites that follow.
        auto realText = getenv("NV_REAL_STORAGE_CLSID");
        com::CLSID real{};
        if (realText && com::GuidFromString(realText, real)) {
            auto entry = com::registry::FindClass(real);
            if (entry) {
                entry->progId = "Brackwell.StorageManager";
                com::registry::RegisterClass(*entry);
            }
        }
    }
};

TEST_F(RefusedWrite, EveryRefusalEndsTheRunCleanly) {
    std::string file = Write("three.xml", nvtest::FileXml(nvtest::ValidCertificates(3)));
    // Three certificates: per certificate TMP_SPR, two TMP_DV, one TMP_SV, and for the second a
    // TMP_IV; then the file-level TMP_SP.
    const int calls = 3 * 4 + 1 + 1;
    for (int k = 1; k <= calls; ++k) {
        SCOPED_TRACE("refused call " + std::to_string(k));
        fs::remove_all(Storage());
        setenv("NV_STORAGE_FAIL_AT", std::to_string(k).c_str(), 1);
        auto c = MakeController();
        c->FilePath = file;
        c->ParseFile();
        EXPECT_TRUE(c->Fatal());
        const auto& s = c->Summary();
        EXPECT_LE(s.AcceptedDocCount + s.ErrDocCount, s.DocCount);
        Db db(DbPath());
        EXPECT_EQ(db.Count("TMP_ERR", "\"КодОшибки\"='99'"), 1);
        EXPECT_LE(db.Count("TMP_SP"), 1);
        EXPECT_EQ(db.Count("TMP_SPR"), s.AcceptedDocCount);
        // No half-written certificate: every detail row belongs to a stored certificate.
        for (const char* t : {"TMP_DV", "TMP_SV", "TMP_IV"}) {
            if (!db.HasTable("TMP_SPR")) EXPECT_EQ(db.Count(t), 0) << t;
            else EXPECT_EQ(db.Count(t, "NumDoc NOT IN (SELECT NumDoc FROM TMP_SPR)"), 0) << t;
        }
        std::string protocol = Protocol("three.xml");
        size_t first = protocol.find("<КодОшибки>99</КодОшибки>");
        EXPECT_NE(first, std::string::npos);
        EXPECT_EQ(protocol.find("<КодОшибки>99</КодОшибки>", first + 1), std::string::npos);
    }
    setenv("NV_STORAGE_FAIL_AT", "0", 1);
    auto c = MakeController();
    c->FilePath = file;
    c->ParseFile();
    EXPECT_FALSE(c->Fatal());
}

}  // namespace
