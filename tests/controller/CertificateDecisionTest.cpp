// How a run decides each certificate and the file: accepted or rejected by the worst finding,
// the counters and the status that follow, and what a finding before the first certificate
// does to the whole file.
#include <cstdint>
#include <string>
#include <vector>

#include "controller/ControllerFixture.h"

using namespace nvtest;

namespace {

struct Expected {
    bool fatal;
    int certificates, accepted, errors, warnings, status;
    long storedCertificates;
    // The tax agent's INN in the file-level row: copied from the first certificate when it is
    // accepted.
    const char* agent;
};

TEST_F(ControllerRun, TheWorstFindingDecidesEachCertificateAndTheFile) {
    const std::string longProgram(41, 'x');  // one more than the schema allows
    struct Case {
        const char* what;
        std::string xml;
        Expected expected;
    } cases[] = {
        {"every certificate only warns",
         [] {
             auto certs = ValidCertificates(3);
             for (auto& cert : certs) cert.rateElement = "<Ставка>30</Ставка>";
             return FileXml(certs, "f");
         }(),
         {false, 3, 3, 0, 3, 0, 3, "7707083893"}},
        {"an error in the file's header, before the first certificate",
         [&] {
             std::string xml = FileXml(ValidCertificates(2), "f");
             xml.replace(xml.find("Тест 1.0"), 8, longProgram);
             return xml;
         }(),
         {true, 2, 0, 0, 0, 1, 0, ""}},
        {"a warning in the file's header",
         FileXml(ValidCertificates(2), "другое"),
         {false, 2, 2, 0, 0, 0, 2, "7707083893"}},
        {"the first certificate rejected",
         [] {
             auto certs = ValidCertificates(2);
             certs[0].rateElement = "";  // a required element missing
             return FileXml(certs, "f");
         }(),
         {false, 2, 1, 1, 0, 2, 1, ""}},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.what);
        fs::remove_all(Storage());
        auto c = MakeController();
        c->FilePath = Write("f.xml", cs.xml);
        c->ParseFile();
        const auto& s = c->Summary();
        EXPECT_EQ(c->Fatal(), cs.expected.fatal);
        EXPECT_EQ(s.DocCount, cs.expected.certificates);
        EXPECT_EQ(s.AcceptedDocCount, cs.expected.accepted);
        EXPECT_EQ(s.ErrDocCount, cs.expected.errors);
        EXPECT_EQ(s.WarnDocCount, cs.expected.warnings);
        EXPECT_EQ(s.Status, cs.expected.status);
        c.reset();
        Db db(DbPath());
        EXPECT_EQ(db.Count("TMP_SPR"), cs.expected.storedCertificates);
        EXPECT_EQ(db.Column("SELECT coalesce(\"ИННЮЛ\", '') FROM TMP_SP"),
                  std::vector<std::string>{cs.expected.agent});
    }
}

// The file's sums hold at the bound of the money type once the accepted certificates pass it:
// 93 certificates of the largest income the schema allows add up to more than it holds.
TEST_F(ControllerRun, TheFileSumsHoldAtTheMoneyBoundRatherThanWrapRound) {
    auto certs = ValidCertificates(93);
    for (auto& cert : certs) {
        cert.income = "9999999999999.99";
        cert.taxCalc = cert.taxHeld = "1299999999999";
    }
    auto c = MakeController(false);
    c->FilePath = Write("f.xml", FileXml(certs, "f"));
    c->ParseFile();
    const auto& s = c->Summary();
    ASSERT_EQ(s.AcceptedDocCount, 93);
    EXPECT_EQ(s.IncomeSum, INT64_MAX);
    EXPECT_EQ(s.TaxCalcSum, 93 * INT64_C(12999999999990000));
}

// A "Справка" inside a certificate is no certificate of its own: the certificate around it is
// rejected for it, ended and counted once, and the numbering of the next ones goes on without
// it. Nothing of the inner one is stored or speaks for the outer one (its НомСпр).
TEST_F(ControllerRun, ACertificateInsideACertificateRejectsTheOuterOneOnce) {
    auto certs = ValidCertificates(3);
    std::string outer = CertificateXml(certs[1]);
    Certificate inner = ValidCertificates(4).back();
    inner.number = "77";
    outer.insert(outer.find("<ГодДох>"), CertificateXml(inner));
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n"
        "<НДФЛ2 ИдФайл=\"f\" ВерсФорм=\"4.00001\" ВерсПрог=\"Тест 1.0\">\r\n" +
        CertificateXml(certs[0]) + outer + CertificateXml(certs[2]) + "</НДФЛ2>\r\n";
    for (const bool schema : {false, true}) {
        SCOPED_TRACE(schema ? "validated" : "no schema");
        fs::remove_all(Storage());
        auto c = MakeController(true, schema);
        int ended = 0;
        c->OnProgress = [&](TNDFL_Controller&) { ++ended; };
        c->FilePath = Write("f.xml", xml);
        c->ParseFile();
        const auto& s = c->Summary();
        EXPECT_FALSE(c->Fatal());
        EXPECT_EQ(ended, 3);
        EXPECT_EQ(s.DocCount, 3);
        EXPECT_EQ(s.AcceptedDocCount, 2);
        EXPECT_EQ(s.ErrDocCount, 1);
        EXPECT_EQ(s.Status, 2);
        c.reset();
        Db db(DbPath());
        EXPECT_EQ(db.Column("SELECT NumDoc FROM TMP_SPR ORDER BY 1"),
                  (std::vector<std::string>{"1", "3"}));
        EXPECT_EQ(db.Count("TMP_DV", "NumDoc NOT IN (1, 3)"), 0);
        // The reader's schema error at the same element (an element missing before it) comes
        // after the record that names the nesting.
        std::vector<std::string> expected = {"2 2 48 Справка"};
        if (schema) expected.push_back("2 2 45 ГодДох");
        EXPECT_EQ(db.Column("SELECT NumDoc || ' ' || \"НомСпр\" || ' ' || \"КодОшибки\" || ' ' || "
                            "substr(\"ТекстОш\", instr(\"ТекстОш\", ': ') + 2, 22) FROM TMP_ERR "
                            "ORDER BY rowid"),
                  expected);
    }
}

}  // namespace
