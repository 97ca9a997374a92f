// The XML processing protocol: the whole file byte for byte against a golden copy, the header
// rewritten in place, document blocks, widths, escaping, finishing once, and failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/fs/FileSystem.h"
#include "platform/locale/CodePage.h"
#include "platform/locale/RegionalSettings.h"
#include "support/Error.h"
#include "tables/XMLErrLog.h"

using namespace norvane;

namespace {

namespace fs = std::filesystem;

const nvlocale::RegionalSettings kRussian{",", "dd.MM.yyyy", ":"};

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TErrorInfo Record(int32_t numDoc, TErrorType type, int32_t code, std::string text) {
    TErrorInfo e;
    e.NumDoc = numDoc;
    e.ErrType = type;
    e.Code = code;
    e.Text = std::move(text);
    return e;
}

class Protocol : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("nvprot-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        log_.SetFileName(Path());
        log_.Reset();
        log_.IndentWidth = 7;
        log_.CommonInfo.FileName = "NDFL_7701.xml";
        log_.CommonInfo.ReceiveDate = "05.03.2007";
        log_.CommonInfo.Status = 1;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Path() const { return (dir_ / "PROT_NDFL_7701.xml").string(); }
    std::string Text() const { return nvlocale::Cp1251ToUtf8(ReadBytes(Path())); }
    // The value of the first element of that name, as written (padding included).
    std::string ValueOf(const std::string& name) const {
        std::string t = Text();
        size_t b = t.find("<" + name + ">");
        if (b == std::string::npos) return "<missing>";
        b += name.size() + 2;
        return t.substr(b, t.find("</" + name + ">", b) - b);
    }
    static size_t Occurrences(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
        return n;
    }

    nvlocale::ScopedRegionalSettings russian_{kRussian};
    fs::path dir_;
    TXMLErrLog log_;
};

TEST_F(Protocol, ThreeCertificatesMatchTheGoldenFileByteForByte) {
    log_.WriteHeader();
    const std::string firstHeader = ReadBytes(Path());

    TErrorInfo version = Record(0, etWarning, 12, "Неверная версия\r\nпрограммы");
    version.Path = "НДФЛ2/";
    version.Value = "Бухгалтерия <8.1> & Ко";
    log_.WriteError(version);

    TErrorInfo inn = Record(1, etError, 5, "Неверный ИНН");
    inn.NomSpr = "0001";
    inn.DataSpr = "01.02.2007";
    inn.Path = "Справка[position()=1]/ИстДох/ЮЛ/ИННЮЛ/";
    inn.Value = "77010000";
    log_.WriteError(inn);
    TErrorInfo region = Record(1, etAddressError, 73, "Не найден регион");
    region.NomSpr = "0001";
    region.DataSpr = "01.02.2007";
    region.Path = "ПолучДох/АдрМЖРФ/КодРегион/";
    region.Value = "99";
    log_.WriteError(region);

    TErrorInfo fixed = Record(2, etAddressFixed, 80, "Адрес исправлен");
    fixed.NomSpr = "0002";
    fixed.DataSpr = "01.02.2007";
    fixed.Path = "ПолучДох/АдрМЖРФ/";
    fixed.CorrectedAddress = "г Москва, ул Тверская, д 1";
    fixed.Show = true;
    log_.WriteError(fixed);

    TErrorInfo sum = Record(3, etWarning, 31, "Сумма дохода\r\nне совпадает");
    sum.NomSpr = "0003";
    sum.DataSpr = "02.02.2007";
    sum.Path = "ОбщСвИЧ/СГДСумм/";
    sum.Value = "1000.00";
    log_.WriteError(sum);

    TXMLLogCommonInfo final = log_.CommonInfo;
    final.Status = 2;
    final.DocCount = 3;
    final.ErrDocCount = 1;
    final.AdrErrDocCount = 1;
    final.AdrFixedDocCount = 1;
    final.WarnDocCount = 1;
    final.AcceptedDocCount = 2;
    final.IncomeSum = 12345000;  // 1234,5
    final.TaxCalcSum = 1604900;  // 160,49
    final.TaxHeldSum = 0;
    log_.CommonInfo = final;
    log_.Finish();

    const std::string written = ReadBytes(Path());
    const std::string golden = ReadBytes(std::string(NV_SOURCE_DIR) +
                                         "/tests/tables/golden/protocol_three_certificates.xml");
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(written, golden);
    // The final header took exactly the bytes of the first one.
    EXPECT_EQ(written.substr(firstHeader.size()).find("<ОбщСвПрот>"), std::string::npos);
    EXPECT_EQ(Occurrences(written, "\r\n"), Occurrences(golden, "\r\n"));
    EXPECT_EQ(Occurrences(firstHeader, "\r\n"), 17u);
    EXPECT_EQ(written.find("\r\n" + nvlocale::Utf8ToCp1251("              <СодПерСв>")),
              firstHeader.find("\r\n" + nvlocale::Utf8ToCp1251("              <СодПерСв>")));
}

TEST_F(Protocol, WithoutErrorsTheFooterFollowsTheHeader) {
    log_.WriteHeader();
    log_.Finish();
    const std::string t = Text();
    EXPECT_NE(t.find("              <СодПерСв>\r\n              </СодПерСв>\r\n"
                     "</PROT_OBR_Тест2006>\r\n"),
              std::string::npos);
    EXPECT_EQ(t.find("СвОшДок"), std::string::npos);
    EXPECT_EQ(t.substr(0, 47), "<?xml version='1.0' encoding='windows-1251'?>\r\n");
}

TEST_F(Protocol, DocumentBlocksFollowChangesOfNumDoc) {
    log_.WriteHeader();
    for (int32_t n : {3, 3, 0, 3}) log_.WriteError(Record(n, etError, 1, "x"));
    EXPECT_TRUE(log_.DocOpen());
    EXPECT_EQ(log_.LastDocId(), 3);
    log_.Finish();
    const std::string t = Text();
    EXPECT_EQ(Occurrences(t, "<СвОшДок>"), 3u);
    EXPECT_EQ(Occurrences(t, "</СвОшДок>"), 3u);
    EXPECT_EQ(Occurrences(t, "<СвПоОшибке>"), 4u);
    const size_t first = t.find("<ИдДок>3</ИдДок>");
    const size_t zero = t.find("<ИдДок>0</ИдДок>");
    const size_t again = t.find("<ИдДок>3</ИдДок>", first + 1);
    ASSERT_TRUE(first < zero && zero < again && again != std::string::npos);
    EXPECT_EQ(Occurrences(t.substr(first, zero - first), "<СвПоОшибке>"), 2u);
}

TEST_F(Protocol, OnlyACorrectedAddressCarriesItAndKindsAreNumberedForTheProtocol) {
    log_.WriteHeader();
    const std::pair<TErrorType, const char*> kinds[] = {{etFatal, "1"},
                                                        {etError, "2"},
                                                        {etWarning, "3"},
                                                        {etAddressError, "3"},
                                                        {etAddressFixed, "4"}};
    int32_t doc = 1;
    for (auto [type, shown] : kinds) {
        TErrorInfo e = Record(doc++, type, 7, "t");
        e.CorrectedAddress = "новый адрес";
        log_.WriteError(e);
    }
    log_.Finish();
    const std::string t = Text();
    EXPECT_EQ(Occurrences(t, "<ИсправАдр>новый адрес</ИсправАдр>"), 1u);
    for (auto [type, shown] : kinds) {
        (void)type;
        EXPECT_GE(Occurrences(t, std::string("<ТипОшибки>") + shown + "</ТипОшибки>"), 1u);
    }
    EXPECT_EQ(Occurrences(t, "<ТипОшибки>3</ТипОшибки>"), 2u);
}

TEST_F(Protocol, ValuesAreEscapedAndKeptOnOneLine) {
    log_.WriteHeader();
    TErrorInfo e = Record(1, etError, 5, "первая\r\nвторая\nтретья");
    e.Value = "А & Б <В>";
    e.Path =
        "a\x01"
        "b";
    e.NomSpr = "№ 5";
    log_.WriteError(e);
    const std::string t = Text();
    EXPECT_NE(t.find("<ЗнЭлем>А &amp; Б &lt;В&gt;</ЗнЭлем>\r\n"), std::string::npos);
    EXPECT_NE(t.find("<ТекстОш>первая вторая третья</ТекстОш>\r\n"), std::string::npos);
    EXPECT_NE(t.find("<ПутОшЭл>a b</ПутОшЭл>"), std::string::npos);
    EXPECT_NE(t.find("<НомСпр>№ 5</НомСпр>"), std::string::npos);
    EXPECT_EQ(TXMLErrLog::Escape("'\""), "'\"");  // quotes need no escape in character data
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"&", "&amp;"},
        {"&&<>", "&amp;&amp;&lt;&gt;"},
        {"<начало", "&lt;начало"},
        {"конец>", "конец&gt;"},
        {std::string("a\0b\x1f\tc\x7f", 7), "a b \tc\x7f"},
        {"Ж & Ё\r\n", "Ж &amp; Ё  "},
    };
    for (const auto& [value, escaped] : cases) EXPECT_EQ(TXMLErrLog::Escape(value), escaped);
}

TEST_F(Protocol, CountsAndSumsHaveFixedWidthsUnderTheRegionalSeparator) {
    log_.CommonInfo.DocCount = 12;
    log_.CommonInfo.IncomeSum = 12345000;
    log_.CommonInfo.TaxCalcSum = 0;
    log_.CommonInfo.TaxHeldSum = -15000;
    log_.CommonInfo.Status = 0;
    log_.WriteHeader();
    EXPECT_EQ(ValueOf("КолДокОбр"), "12     ");
    EXPECT_EQ(ValueOf("КолДокОш"), "0      ");
    EXPECT_EQ(ValueOf("СуммаДох"), "1234,5    ");
    EXPECT_EQ(ValueOf("СуммаИсчНал"), "0         ");
    EXPECT_EQ(ValueOf("СуммаУдержНал"), "-1,5      ");
    EXPECT_EQ(ValueOf("ПрОбр"), "01");
    EXPECT_NE(Text().find("\r\n                     <КолДокОбр>12     </КолДокОбр>\r\n"),
              std::string::npos);

    nvlocale::ScopedRegionalSettings english({".", "MM/dd/yyyy", ":"});
    log_.Reset();
    log_.WriteHeader();
    EXPECT_EQ(ValueOf("СуммаДох"), "1234.5    ");
}

TEST_F(Protocol, StatusCodes) {
    EXPECT_EQ(TXMLErrLog::StatusCode(0), "01");
    EXPECT_EQ(TXMLErrLog::StatusCode(1), "02");
    EXPECT_EQ(TXMLErrLog::StatusCode(2), "03");
    EXPECT_EQ(TXMLErrLog::StatusCode(3), "");
}

TEST_F(Protocol, FinalCountsReplaceTheInitialOnesInPlace) {
    log_.WriteHeader();
    const size_t headerBytes = ReadBytes(Path()).size();
    log_.WriteError(Record(1, etError, 5, "x"));
    log_.CommonInfo.DocCount = 1234567;
    log_.CommonInfo.IncomeSum = 12345678900;  // 1234567,89
    log_.CommonInfo.Status = 2;
    log_.Finish();
    const std::string bytes = ReadBytes(Path());
    EXPECT_EQ(ValueOf("КолДокОбр"), "1234567");
    EXPECT_EQ(ValueOf("СуммаДох"), "1234567,89");
    EXPECT_EQ(ValueOf("ПрОбр"), "03");
    EXPECT_EQ(bytes.find(nvlocale::Utf8ToCp1251("<СвОшДок>")),
              headerBytes + 28);  // right behind the 28 blanks of level 4
}

TEST_F(Protocol, NumbersTooWideAreWrittenWholeAndTheBodyIsKept) {
    log_.WriteHeader();
    log_.WriteError(Record(1, etError, 5, "первая"));
    log_.WriteError(Record(2, etError, 6, "вторая"));
    log_.CommonInfo.DocCount = 12345678;
    log_.CommonInfo.IncomeSum = 123456789012345;  // 12345678901,2345
    // The protocol is put in place whole, footer and all, by the rename, and nothing is written
    // to it after that: a reader that takes it once it is in place reads the final file.
    bool renamed = false;
    int stepsAfter = 0;
    const std::string path = Path();
    nvfs::SetFaultHook([&](nvfs::Op op, const std::string& p) {
        if (op == nvfs::Op::Rename) renamed = true;
        else if (renamed && p == path && op != nvfs::Op::Examine && op != nvfs::Op::Sync)
            ++stepsAfter;
        return 0;
    });
    log_.Finish();
    nvfs::SetFaultHook(nullptr);
    EXPECT_TRUE(renamed);
    EXPECT_EQ(stepsAfter, 0);
    EXPECT_EQ(ValueOf("КолДокОбр"), "12345678");
    EXPECT_EQ(ValueOf("СуммаДох"), "12345678901,2345");
    const std::string t = Text();
    EXPECT_EQ(Occurrences(t, "<ОбщСвПрот>"), 1u);
    EXPECT_NE(t.find("<ТекстОш>первая</ТекстОш>"), std::string::npos);
    EXPECT_NE(t.find("<ТекстОш>вторая</ТекстОш>"), std::string::npos);
    EXPECT_NE(t.find("<СодПерСв>\r\n                            <СвОшДок>"), std::string::npos);
    EXPECT_TRUE(t.ends_with("\r\n</PROT_OBR_Тест2006>\r\n"));
    EXPECT_FALSE(fs::exists(Path() + ".part"));
    // A record learnt after the finish (a failed commit) takes the footer back off first.
    log_.Reopen();
    log_.WriteError(Record(3, etFatal, 99, "после"));
    log_.Finish();
    const std::string again = Text();
    const size_t body = t.rfind("</СвОшДок>");  // what precedes the footer
    EXPECT_EQ(again.substr(0, body), t.substr(0, body));
    EXPECT_EQ(Occurrences(again, "</PROT_OBR_Тест2006>"), 1u);
    EXPECT_NE(again.find("<ТекстОш>после</ТекстОш>"), std::string::npos);
    EXPECT_TRUE(again.ends_with("\r\n</PROT_OBR_Тест2006>\r\n"));
}

TEST_F(Protocol, FinishingTwiceAppendsTheFooterOnceAndDestructionFinishes) {
    log_.WriteHeader();
    log_.WriteError(Record(1, etError, 5, "x"));
    log_.Finish();
    log_.Finish();
    EXPECT_TRUE(log_.Finished());
    EXPECT_FALSE(log_.DocOpen());
    EXPECT_EQ(Occurrences(Text(), "</PROT_OBR_Тест2006>"), 1u);
    EXPECT_EQ(Occurrences(Text(), "</СвОшДок>"), 1u);

    const std::string other = (dir_ / "other.xml").string();
    {
        TXMLErrLog unfinished(other);
        unfinished.IndentWidth = 7;
        unfinished.WriteHeader();
        unfinished.WriteError(Record(4, etWarning, 9, "y"));
        unfinished.CommonInfo.DocCount = 4;
    }
    const std::string t = nvlocale::Cp1251ToUtf8(ReadBytes(other));
    EXPECT_EQ(Occurrences(t, "</СвОшДок>"), 1u);
    EXPECT_EQ(Occurrences(t, "</PROT_OBR_Тест2006>"), 1u);
    EXPECT_NE(t.find("<КолДокОбр>4      </КолДокОбр>"), std::string::npos);
}

TEST_F(Protocol, ResetStartsANewProtocolThatReplacesAnOlderFile) {
    log_.WriteHeader();
    log_.WriteError(Record(1, etError, 5, "старое"));  // never finished
    log_.Reset();
    EXPECT_EQ(log_.LastDocId(), -1);
    EXPECT_FALSE(log_.DocOpen());
    EXPECT_FALSE(log_.Finished());
    log_.WriteHeader();
    log_.Finish();
    const std::string t = Text();
    EXPECT_EQ(t.find("старое"), std::string::npos);
    EXPECT_EQ(Occurrences(t, "<?xml"), 1u);
}

TEST_F(Protocol, AFileThatCannotBeCreatedRaises) {
    log_.SetFileName((dir_ / "missing" / "PROT.xml").string());
    log_.Reset();
    EXPECT_THROW(log_.WriteHeader(), Error);
    EXPECT_THROW(log_.Finish(), Error);
    EXPECT_TRUE(log_.Finished());  // set before the failing write
    log_.Finish();                 // and not tried again
}

TEST_F(Protocol, TheFileStaysOpenForItsBlocksAndHoldsWholeBlocksAfterEachRecord) {
    // Every step on the protocol is seen; one write (the k-th) is made to fail, as a full disk.
    int opens = 0, writes = 0, failAt = 0;
    const std::string path = Path();
    nvfs::SetFaultHook([&](nvfs::Op op, const std::string& p) {
        if (p != path) return 0;
        if (op == nvfs::Op::Open) ++opens;
        if (op == nvfs::Op::Write && ++writes == failAt) return ENOSPC;
        return 0;
    });
    log_.WriteHeader();
    opens = 0;
    const std::string blockEnd = nvlocale::Utf8ToCp1251("</СвПоОшибке>\r\n");
    std::string before;
    for (int i = 1; i <= 20; ++i) {
        log_.WriteError(Record(i / 3, etError, 5, "ошибка " + std::to_string(i)));
        const std::string now = ReadBytes(path);
        EXPECT_EQ(now.compare(0, before.size(), before), 0) << i;  // only ever appended to
        EXPECT_EQ(now.substr(now.size() - blockEnd.size()), blockEnd) << i;
        before = now;
    }
    EXPECT_EQ(opens, 1);
    // A block that cannot be written is the caller's failure; the next one follows the blocks
    // before it, whole.
    failAt = writes + 1;
    try {
        log_.WriteError(Record(7, etError, 5, "потерянная"));
        ADD_FAILURE() << "a failed write must raise";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("Ошибка записи в файл \"" + path + "\""),
                  std::string::npos)
            << e.what();
    }
    log_.WriteError(Record(8, etError, 5, "следующая"));
    log_.Finish();
    nvfs::SetFaultHook(nullptr);
    const std::string t = Text();
    EXPECT_EQ(t.find("потерянная"), std::string::npos);
    EXPECT_NE(t.find("ошибка 20</ТекстОш>"), std::string::npos);
    EXPECT_NE(t.find("следующая"), std::string::npos);
    EXPECT_EQ(opens, 2);  // the header rewritten in place at the end, by name
}

TEST_F(Protocol, CharactersOutsideTheCodePageBecomeQuestionMarksAndKeepTheHeaderLength) {
    log_.CommonInfo.FileName = "файл_漢.xml";
    log_.WriteHeader();
    const size_t first = ReadBytes(Path()).size();
    log_.CommonInfo.DocCount = 5;
    log_.Finish();
    EXPECT_EQ(ValueOf("ИмяОбрабФайла"), "файл_?.xml");
    EXPECT_EQ(ReadBytes(Path()).find(nvlocale::Utf8ToCp1251("              </СодПерСв>")), first);
}

}  // namespace
