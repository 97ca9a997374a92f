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

}  // namespace
