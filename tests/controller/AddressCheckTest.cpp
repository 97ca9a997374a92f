// The address check end to end: certificates whose addresses are the cases of the sample KLADR,
// run through the controller with the real address parser, storage and protocol, and what each
// leaves: TMP_ERR rows (code and stored type), TMP_SPR's ИФНС, ПрОшАдр and АдрИспр, the
// correction notices of the protocol and the address counters.
#include "controller/KladrRun.h"

namespace {

using namespace kladrrun;

class AddressCheck : public KladrRun {};

struct Case {
    const char* what;
    std::string address;
    bwtest::Rows errors;  // "code:stored type": 3 a warning, 4 an address error
    const char* ifns;     // "<null>": not checked
    const char* addressError;
    const char* corrected;
};

TEST_F(AddressCheck, EachCaseLeavesItsFindingsInspectionAndCorrection) {
    const std::vector<Case> corrected = {
        {"a correct address",
         Address({"125009", "77", "", "", "", "Тверская ул", "7"}),
         {},
         "7710",
         "<null>",
         "<null>"},
        {"a wrong postal index, corrected",
         Address({"101000", "77", "", "", "", "Тверская ул", "7", "", "5"}),
         {},
         "7710",
         "<null>",
         ",125009,77,,,,Тверская ул,7,,5"},
        {"an unknown street",
         Address({"", "77", "", "", "", "Тверскя ул", "7"}),
         {"6:4"},
         "7700",
         "1",
         "<null>"},
        {"a house outside every range",
         Address({"125009", "77", "", "", "", "Тверская ул", "101"}),
         {"7:3"},
         "7710",
         "<null>",
         "<null>"},
        {"an even house in an odd range",
         Address({"125375", "77", "", "", "", "Тверская ул", "22"}),
         {"7:3"},
         "7710",
         "<null>",
         "<null>"},
        {"a renamed street, corrected",
         Address({"125009", "77", "", "", "", "Горького ул", "7"}),
         {},
         "7710",
         "<null>",
         ",125009,77,,,,Тверская ул,7,,"},
        {"a moved street, corrected",
         Address({"143003", "50", "", "", "Назарьево д", "Школьная ул", "5"}),
         {},
         "5032",
         "<null>",
         ",143003,50,Одинцовский р-н,Одинцово г,,Школьная ул,5,,"},
        {"the inspection blank at house level",
         Address({"101000", "77", "", "", "", "Мясницкая ул", "60"}),
         {},
         "7701",
         "<null>",
         "<null>"},
        {"no inspection can be determined",
         Address({"", "77", "", "", "", "Новая ул"}),
         {"4:4"},
         "7700",
         "1",
         "<null>"},
        {"no inspection at all", Address({"", "99"}), {"4:4"}, "", "1", "<null>"},
        {"a warning and no inspection",
         Address({"", "77", "", "", "", "Ленинский"}),
         {"11:3", "4:4"},
         "7700",
         "1",
         "<null>"},
        {"type words first",
         Address({"101000", "77", "", "", "", "ул. Мясницкая", "12", "2"}),
         {},
         "7701",
         "<null>",
         "<null>"},
        {"type words written out",
         Address({"143900", "50", "", "город Балашиха", "", "улица Советская", "5"}),
         {},
         "5001",
         "<null>",
         "<null>"},
        {"a foreign address", kAbroad, {}, "<null>", "<null>", "<null>"},
        {"corrected, with no inspection",
         Address({"000000", "99"}),
         {"4:4"},
         "",
         "1",
         ",468320,99,,,,,,,"},
    };
    Run(
        [&] {
            std::vector<std::string> a;
            for (const auto& c : corrected) a.push_back(c.address);
            return a;
        }(),
        Settings{});
    int errors = 0, fixed = 0;
    for (size_t i = 0; i < corrected.size(); ++i) {
        const Case& c = corrected[i];
        SCOPED_TRACE(c.what);
        const int doc = static_cast<int>(i + 1);
        EXPECT_EQ(Errors(doc), c.errors);
        EXPECT_EQ(Spr(doc, "ИФНС"), c.ifns);
        EXPECT_EQ(Spr(doc, "ПрОшАдр"), c.addressError);
        EXPECT_EQ(Spr(doc, "АдрИспр"), c.corrected);
        errors += std::string(c.addressError) == "1";
        fixed += std::string(c.corrected) != "<null>";
        if (std::string(c.corrected) != "<null>") {
            EXPECT_NE(protocol_.find("<ИсправАдр>" + std::string(c.corrected) + "</ИсправАдр>"),
                      std::string::npos);
        }
    }
    EXPECT_EQ(c_->Summary().AdrErrDocCount, errors);
    EXPECT_EQ(c_->Summary().AdrFixedDocCount, fixed);
    // Address findings reject no certificate while address warnings are not errors.
    EXPECT_EQ(c_->Summary().AcceptedDocCount, static_cast<int>(corrected.size()));
    EXPECT_EQ(c_->Summary().ErrDocCount, 0);
    // The notice reaches the protocol only, once per corrected address, with the address text.
    size_t notices = 0;
    for (size_t at = protocol_.find("Исправлен адрес"); at != std::string::npos;
         at = protocol_.find("Исправлен адрес", at + 1))
        ++notices;
    EXPECT_EQ(notices, static_cast<size_t>(fixed));
    EXPECT_EQ(Db().One("SELECT COUNT(*) FROM TMP_ERR WHERE \"КодОшибки\"='0'"), "0");
    EXPECT_NE(protocol_.find("<ЗнЭлем>,101000,77,,,,Тверская ул,7,,5</ЗнЭлем>"), std::string::npos)
        << protocol_;
    EXPECT_EQ(Db().One("SELECT \"ЗнЭлем\" || '|' || \"ПутОшЭл\" FROM TMP_ERR WHERE NumDoc=3"),
              ",,77,,,,Тверскя ул,7,,|ПолучДох/АдрМЖРФ/");
    EXPECT_EQ(boxes_->Count(), 0u);
}

TEST_F(AddressCheck, WithoutCorrectionsOrDeletedEntriesTheSameAddressesAreFindings) {
    Settings s;
    s.autoModi = false;
    s.useDeleted = false;
    Run({Address({"101000", "77", "", "", "", "Тверская ул", "7"}),
         Address({"125009", "77", "", "", "", "Горького ул", "7"}),
         Address({"143003", "50", "", "", "Назарьево д", "Школьная ул", "5"})},
        s);
    EXPECT_EQ(Errors(1), bwtest::Rows{"8:3"});  // a wrong index: a warning
    EXPECT_EQ(Errors(2), bwtest::Rows{"9:4"});
    EXPECT_EQ(Errors(3), bwtest::Rows{"12:4"});
    EXPECT_EQ(Spr(1, "ПрОшАдр"), "<null>");
    EXPECT_EQ(Spr(2, "ПрОшАдр"), "1");
    EXPECT_EQ(Spr(2, "ИФНС"), "7700");
    for (int doc = 1; doc <= 3; ++doc) EXPECT_EQ(Spr(doc, "АдрИспр"), "<null>");
    EXPECT_EQ(c_->Summary().AdrErrDocCount, 2);
    EXPECT_EQ(c_->Summary().AdrFixedDocCount, 0);
    EXPECT_EQ(c_->Summary().WarnDocCount, 1);
}

TEST_F(AddressCheck, CheckOnlyIfnsReportsOnlyWhatLeavesTheInspectionUnknown) {
    Settings s;
    s.checkOnlyIfns = true;
    Run({Address({"", "50", "", "Балашиха г", "", "Северная ул", "1"}),  // the town's 5001
         Address({"", "77", "", "", "", "Тверскя ул", "7"}),             // the region's 7700
         Address({"125009", "77", "", "", "", "Тверская ул", "101"})},   // a house, 7710
        s);
    EXPECT_EQ(Errors(1), bwtest::Rows{});
    EXPECT_EQ(Spr(1, "ИФНС"), "5001");
    EXPECT_EQ(Spr(1, "ПрОшАдр"), "<null>");
    EXPECT_EQ(Errors(2), bwtest::Rows{"6:4"});
    EXPECT_EQ(Errors(3), bwtest::Rows{});
    EXPECT_EQ(c_->Summary().AdrErrDocCount, 1);
}

TEST_F(AddressCheck, AddressErrorsRejectOnlyWhenTheyCountAsErrors) {
    Settings s;
    s.warningsAsErrors = true;
    Run({Address({"", "77", "", "", "", "Тверскя ул", "7"}),
         Address({"125009", "77", "", "", "", "Тверская ул", "101"}),
         Address({"125009", "77", "", "", "", "Тверская ул", "7"})},
        s);
    EXPECT_EQ(Db().One("SELECT COUNT(*) FROM TMP_SPR WHERE NumDoc=1"), "0");  // deleted again
    EXPECT_EQ(Errors(1), bwtest::Rows{"6:4"});
    EXPECT_EQ(Spr(2, "ИФНС"), "7710");  // a warning rejects nothing
    EXPECT_EQ(c_->Summary().ErrDocCount, 1);
    EXPECT_EQ(c_->Summary().AcceptedDocCount, 2);
}

// A warning is a lesser finding than an error: with address errors counted as errors, a
// certificate that has a warning besides its address error is rejected and counted as one with
// errors, as it would be without the warning. Without the switch it is accepted with a warning.
TEST_F(AddressCheck, AWarningBesideAnAddressErrorDoesNotSaveTheCertificate) {
    editCertificates_ = [](std::vector<nvtest::Certificate>& certs) {
        certs[0].surname = "Ivanov";  // a warning: Latin letters in a Russian name
    };
    for (const bool asErrors : {true, false}) {
        SCOPED_TRACE(asErrors ? "address errors count as errors" : "they do not");
        fs::remove_all(dir_ / "storage");
        Settings s;
        s.warningsAsErrors = asErrors;
        Run({Address({"", "77", "", "", "", "Тверскя ул", "7"})}, s);
        EXPECT_EQ(Db().One("SELECT COUNT(*) FROM TMP_SPR WHERE NumDoc=1"), asErrors ? "0" : "1");
        EXPECT_EQ(Errors(1), (bwtest::Rows{"6:4", "64:3"}));
        EXPECT_EQ(c_->Summary().ErrDocCount, asErrors ? 1 : 0);
        EXPECT_EQ(c_->Summary().WarnDocCount, asErrors ? 0 : 1);
        EXPECT_EQ(c_->Summary().AcceptedDocCount, asErrors ? 0 : 1);
    }
}

// The correction notice goes to the protocol of the run that finds it. A controller keeps its
// protocol object from run to run: a later run without a protocol must leave the finished
// protocol of an earlier one as it was, not append a certificate after its footer.
TEST_F(AddressCheck, ACorrectionNoticeNeverReachesAnEarlierRunsProtocol) {
    Run({Address({"101000", "77", "", "", "", "Тверская ул", "7", "", "5"})}, Settings{});
    ASSERT_NE(protocol_.find("Исправлен адрес"), std::string::npos);
    const std::string finished = Slurp(dir_ / "prot" / "PROT_addresses.xml");

    c_->CreateXMLLog = false;
    c_->CreateStorage = false;
    c_->ParseFile();
    EXPECT_FALSE(c_->Fatal());
    EXPECT_EQ(c_->Summary().AdrFixedDocCount, 1);
    EXPECT_EQ(Slurp(dir_ / "prot" / "PROT_addresses.xml"), finished);
}

// A parser that cannot read KLADR fails the call, and the run makes that its fatal error.
TEST_F(AddressCheck, AParserThatCannotReadKladrMakesTheRunFatal) {
    const std::string kladr = CopyOfSample();
    std::ofstream(fs::path(kladr) / "KLADR.DBF", std::ios::trunc) << "not a table";
    Run({Address({"125009", "77", "", "", "", "Тверская ул", "7"})}, Settings{}, kladr);
    EXPECT_TRUE(c_->Fatal());
    EXPECT_EQ(Db().One("SELECT COUNT(*) FROM TMP_ERR WHERE \"КодОшибки\"='99'"), "1");
    const std::string text = Db().One("SELECT \"ТекстОш\" FROM TMP_ERR WHERE \"КодОшибки\"='99'");
    EXPECT_EQ(text.rfind("Ошибка в модуле Brackwell.DLL:", 0), 0u) << text;
    EXPECT_NE(text.find("KLADR.DBF"), std::string::npos) << text;
    EXPECT_EQ(c_->Summary().AcceptedDocCount, 0);
}

}  // namespace
