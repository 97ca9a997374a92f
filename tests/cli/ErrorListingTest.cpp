// The error records read back from a protocol: whole, limited, and cut short by a killed run.
#include <gtest/gtest.h>

#include <fstream>

#include "cli/ErrorListing.h"
#include "cli/ProtocolSummary.h"
#include "platform/com/TempRegistry.h"
#include "platform/locale/CodePage.h"

namespace {

// A protocol in the writer's layout: a file-level record, then a certificate with an error and
// a corrected address, in windows-1251.
const std::string kHead =
    "<?xml version='1.0' encoding='windows-1251'?>\r\n<PROT_OBR_Тест2006>\r\n"
    "  <ОбщСвПрот>\r\n    <ИмяОбрабФайла>a.xml</ИмяОбрабФайла>\r\n  </ОбщСвПрот>\r\n"
    "  <СодПерСв>\r\n";
const std::string kFileBlock =
    "    <СвОшДок>\r\n      <ИдДок>0</ИдДок>\r\n      <НомСпр></НомСпр>\r\n"
    "      <ДатаСпр></ДатаСпр>\r\n      <СвПоОшибке>\r\n        <ПутОшЭл>НДФЛ2/</ПутОшЭл>\r\n"
    "        <ЗнЭлем></ЗнЭлем>\r\n        <КодОшибки>23</КодОшибки>\r\n"
    "        <ТекстОш>Идентификатор файла не совпадает с именем файла</ТекстОш>\r\n"
    "        <ТипОшибки>3</ТипОшибки>\r\n      </СвПоОшибке>\r\n    </СвОшДок>\r\n";
const std::string kCertificate =
    "    <СвОшДок>\r\n      <ИдДок>2</ИдДок>\r\n      <НомСпр>17</НомСпр>\r\n"
    "      <ДатаСпр>20.03.2008</ДатаСпр>\r\n      <СвПоОшибке>\r\n"
    "        <ПутОшЭл>ОбщСвИЧ/СГДСумм/</ПутОшЭл>\r\n        <ЗнЭлем>А &amp; Б</ЗнЭлем>\r\n"
    "        <КодОшибки>31</КодОшибки>\r\n        <ТекстОш>Общая сумма</ТекстОш>\r\n"
    "        <ТипОшибки>2</ТипОшибки>\r\n      </СвПоОшибке>\r\n      <СвПоОшибке>\r\n"
    "        <ПутОшЭл>ПолучДох/АдрМЖРФ/</ПутОшЭл>\r\n        <ЗнЭлем>Мясницкая 3</ЗнЭлем>\r\n"
    "        <КодОшибки>0</КодОшибки>\r\n        <ТекстОш>Исправлен адрес</ТекстОш>\r\n"
    "        <ТипОшибки>4</ТипОшибки>\r\n        <ИсправАдр>Мясницкая ул, 3</ИсправАдр>\r\n"
    "      </СвПоОшибке>\r\n    </СвОшДок>\r\n";
const std::string kFooter = "  </СодПерСв>\r\n</PROT_OBR_Тест2006>\r\n";

class ErrorListingTest : public ::testing::Test {
protected:
    std::string Protocol(const std::string& utf8) {
        const std::string path = dir_.file("PROT_a.xml");
        std::ofstream(path, std::ios::binary | std::ios::trunc) << nvlocale::Utf8ToCp1251(utf8);
        return path;
    }
    nvtest::TempDir dir_;
};

TEST_F(ErrorListingTest, ReadsEveryRecordWithItsCertificate) {
    std::string error;
    auto l = nvcli::ReadErrorListing(Protocol(kHead + kFileBlock + kCertificate + kFooter),
                                     std::nullopt, error);
    ASSERT_TRUE(l) << error;
    ASSERT_EQ(l->total, 3u);
    ASSERT_EQ(l->records.size(), 3u);
    const nvcli::ErrorRecord& file = l->records[0];
    EXPECT_EQ(file.docId, "0");
    EXPECT_EQ(file.code, "23");
    EXPECT_EQ(nvcli::KindText(file), "предупреждение");
    const nvcli::ErrorRecord& sum = l->records[1];
    EXPECT_EQ(sum.docId, "2");
    EXPECT_EQ(sum.nomSpr, "17");
    EXPECT_EQ(sum.dataSpr, "20.03.2008");
    EXPECT_EQ(sum.path, "ОбщСвИЧ/СГДСумм/");
    EXPECT_EQ(sum.value, "А & Б");
    EXPECT_EQ(sum.text, "Общая сумма");
    EXPECT_EQ(nvcli::KindText(sum), "ошибка");
    const nvcli::ErrorRecord& fixed = l->records[2];
    EXPECT_EQ(fixed.docId, "2");
    EXPECT_EQ(fixed.corrected, "Мясницкая ул, 3");
    EXPECT_EQ(nvcli::KindText(fixed), "адрес исправлен");
    nvcli::ErrorRecord address = fixed;
    address.type = "3";  // the protocol writes an address error as 3, as it writes a warning
    EXPECT_EQ(nvcli::KindText(address), "замечание по адресу");
}

TEST_F(ErrorListingTest, ALimitKeepsTheFirstRecordsAndCountsThemAll) {
    std::string error;
    auto l = nvcli::ReadErrorListing(Protocol(kHead + kFileBlock + kCertificate + kFooter),
                                     size_t{1}, error);
    ASSERT_TRUE(l) << error;
    EXPECT_EQ(l->total, 3u);
    ASSERT_EQ(l->records.size(), 1u);
    EXPECT_EQ(l->records[0].code, "23");
}

TEST_F(ErrorListingTest, AProtocolCutShortGivesTheRecordsWrittenBeforeTheCut) {
    // A killed run: no footer, and its last block cut in the middle of a record.
    const std::string cut =
        kHead + kFileBlock + kCertificate.substr(0, kCertificate.find("<ИсправАдр>"));
    std::string error;
    auto l = nvcli::ReadErrorListing(Protocol(cut), std::nullopt, error);
    ASSERT_TRUE(l) << error;
    EXPECT_EQ(l->total, 2u);
    ASSERT_EQ(l->records.size(), 2u);
    EXPECT_EQ(l->records[1].code, "31");

    EXPECT_FALSE(nvcli::ReadErrorListing(dir_.file("нет.xml"), std::nullopt, error));
    EXPECT_NE(error.find("нет.xml"), std::string::npos) << error;
}

TEST_F(ErrorListingTest, TheSummaryCountsRecordsAsTheListingDoesSoAListingMayStopEarly) {
    // The command lists the first records and names how many there are in all from the
    // summary's count, when the summary read the protocol whole and without a fault.
    const std::string empty =
        "    <СвОшДок>\r\n      <ИдДок>3</ИдДок>\r\n      <СвПоОшибке/>\r\n"
        "    </СвОшДок>\r\n";
    const std::string nested =
        "    <СвОшДок>\r\n      <ИдДок>4</ИдДок>\r\n      <СвПоОшибке><СвПоОшибке>"
        "<КодОшибки>5</КодОшибки></СвПоОшибке></СвПоОшибке>\r\n    </СвОшДок>\r\n";
    for (const std::string& body : {kFileBlock + kCertificate, empty + kFileBlock, nested,
                                    empty + nested + kCertificate, std::string()}) {
        const std::string path = Protocol(kHead + body + kFooter);
        std::string error;
        const auto summary = nvcli::ReadProtocolSummary(path, error);
        const auto listing = nvcli::ReadErrorListing(path, std::nullopt, error);
        ASSERT_TRUE(summary && listing) << error;
        EXPECT_TRUE(summary->wellFormed && summary->finished) << body;
        EXPECT_EQ(summary->listedRecords, listing->total) << body;
    }
    std::string error;
    const auto cut = nvcli::ReadProtocolSummary(
        Protocol(kHead + kFileBlock + kCertificate.substr(0, kCertificate.find("<ИсправАдр>"))),
        error);
    ASSERT_TRUE(cut) << error;
    EXPECT_FALSE(cut->wellFormed);

    // The reading stops after the records handed over; a record with nothing in it is counted
    // but not handed over.
    std::vector<std::string> codes;
    const auto read = nvcli::VisitErrorRecords(
        Protocol(kHead + empty + kFileBlock + kCertificate + kFooter),
        [&](const nvcli::ErrorRecord& r) { codes.push_back(r.code); }, error, size_t{2});
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(codes, (std::vector<std::string>{"23", "31"}));
    EXPECT_EQ(*read, 3u);
}

}  // namespace
