// The error sinks: the TMP_ERR statement, what a refused insert raises and leaves behind, and
// how TSynLog fans a record out to its targets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/com/Bstr.h"
#include "platform/com/Dispatch.h"
#include "platform/com/Utf.h"
#include "platform/locale/CodePage.h"
#include "platform/vcl/AppPaths.h"
#include "support/Error.h"
#include "tables/StorageLog.h"
#include "tables/SynLog.h"
#include "tables/XMLErrLog.h"

using namespace norvane;

namespace {

namespace fs = std::filesystem;

// A storage manager stand-in: records every execsql text, answers with `accept`, and reports
// fixed failure details.
class FakeStorage final : public com::DispatchObject {
public:
    enum : com::DISPID { kExecSql = 1, kErrMessage = 2, kErrString = 3 };
    static constexpr com::DispMember kMembers[] = {
        {"execsql", kExecSql, com::kDispMethod},
        {"ERRMESSAGE", kErrMessage, com::kDispMethod},
        {"ERRSTRING", kErrString, com::kDispMethod},
    };
    FakeStorage() : DispatchObject(nullptr, kMembers, "Brackwell.StorageManager") {}

    std::vector<std::string> statements;
    std::vector<bool> byReference;
    bool accept = true;

protected:
    com::Variant InvokeMember(com::DISPID id, com::WORD, const com::DispArgs& args) override {
        switch (id) {
            case kExecSql:
                args.Require(1);
                statements.push_back(args.Text(0));
                byReference.push_back(args.IsRef(0));
                return com::Variant::FromBool(accept);
            case kErrMessage: return com::Variant::FromUtf8("no such column");
            case kErrString: return com::Variant::FromUtf8("execsql(...)");
        }
        return {};
    }
};

struct Storage {
    Storage() : fake(new FakeStorage) {
        ptr = com::ComPtr<com::IDispatch>::Attach(fake);
        bound = com::LateBound(ptr, "Brackwell.StorageManager");
    }
    FakeStorage* fake;
    com::ComPtr<com::IDispatch> ptr;
    com::LateBound bound;
};

TErrorInfo Sample() {
    TErrorInfo e;
    e.NumDoc = 3;
    e.NomSpr = "00'1";
    e.Path = "Справка[position()=3]/ПолучДох/Фамилия/";
    e.Value = "Д'Артаньян";
    e.Code = 7;
    e.Text = "Фамилия содержит\r\nнедопустимый символ '";
    e.ErrType = etError;
    e.Show = true;
    return e;
}

TEST(StorageStatement, IsBuiltFromLiteralPiecesAndQuotedValues) {
    EXPECT_EQ(TStorageLog::BuildStatement(Sample()),
              "INSERT INTO TMP_ERR (NumDoc,НомСпр,ТипОшибки,ПрОтобр,ПутОшЭл,ЗнЭлем,КодОшибки,"
              "ТекстОш,ИсхСтрXML) VALUES (3,'00''1','2','1',"
              "'Справка[position()=3]/ПолучДох/Фамилия/','ДАртаньян','7',"
              "'Фамилия содержит недопустимый символ ','')");

    struct Case {
        TErrorType type;
        bool show;
        int32_t numDoc;
        const char* tail;
    };
    const Case cases[] = {
        {etFatal, false, 0, "VALUES (0,'','1','',"},
        {etWarning, true, 12, "VALUES (12,'','3','1',"},
        {etAddressError, false, 1, "VALUES (1,'','4','',"},  // 3 in the protocol, 4 here
    };
    for (const Case& c : cases) {
        TErrorInfo e;
        e.ErrType = c.type;
        e.Show = c.show;
        e.NumDoc = c.numDoc;
        e.Path = "a'b";
        e.SourceXML = "<x a='1'/>";
        e.Text = "漢";
        // A CR LF is a blank before the apostrophes go; one that only an apostrophe's removal
        // would make stays as it is.
        if (c.type == etWarning) e.Text = "漢\r\n'\r'\n";
        std::string sql = TStorageLog::BuildStatement(e);
        EXPECT_NE(sql.find(c.tail), std::string::npos) << sql;
        EXPECT_NE(sql.find(c.type == etWarning ? "'a''b','','0','? \r\n','<x a=''1''/>')"
                                               : "'a''b','','0','?','<x a=''1''/>')"),
                  std::string::npos)
            << sql;
    }
}

// The statement goes to execsql as the automation string it is built as: what the statement's
// text makes of every character of the basic plane, of characters beyond it and of bytes that
// are no UTF-8, in every kind of quoting.
TEST(StorageStatement, ItsAutomationStringIsItsText) {
    std::string every;
    for (char32_t c = 1; c < 0x10000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        std::u16string unit(1, static_cast<char16_t>(c));
        every += com::Utf16ToUtf8(unit);
    }
    const std::string flawed[] = {
        "\xF0\x9F\x98\x80 и \xF4\x8F\xBF\xBF",  // beyond the basic plane
        "\xFF\xFE",                             // no UTF-8 at all
        "\xD0'\xB0",                            // an apostrophe inside a sequence
        "конец\xD0",                            // cut off at the end
        "\xE0\x80\xAF \xC0\xAF \xED\xA0\x80",   // overlong forms, a surrogate
        "\r\n'\r\n''\r'\n",
    };
    auto same = [](const TErrorInfo& f) {
        const com::Bstr units = TStorageLog::BuildStatementUnits(f);
        return std::u16string(units.get(), units.length()) ==
               com::Utf8ToUtf16(TStorageLog::BuildStatement(f));
    };
    TErrorInfo e = Sample();
    e.Text = every;
    EXPECT_TRUE(same(e));
    for (const std::string& text : flawed) {
        TErrorInfo f = Sample();
        f.NomSpr = f.Path = f.Value = f.Text = f.SourceXML = text;
        EXPECT_TRUE(same(f)) << text;
    }
}

class StorageSink : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("nvsink-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        vcl::SetLogDirOverride(dir_.string());
    }
    void TearDown() override {
        vcl::SetLogDirOverride("");
        fs::remove_all(dir_);
    }
    fs::path dir_;
    Storage storage_;
};

TEST_F(StorageSink, HandsTheStatementToExecsqlByReference) {
    TStorageLog sink(storage_.bound);
    TErrorInfo e = Sample();
    sink.WriteError(e);
    ASSERT_EQ(storage_.fake->statements.size(), 1u);
    EXPECT_EQ(storage_.fake->statements[0], TStorageLog::BuildStatement(Sample()));
    EXPECT_TRUE(storage_.fake->byReference[0]);
    EXPECT_EQ(e.Text, Sample().Text);  // the caller's record is untouched
}

TEST_F(StorageSink, ARefusedInsertRaisesWithTheStorageDetailsAndLeavesNoFileWithoutDebug) {
    storage_.fake->accept = false;
    TStorageLog sink(storage_.bound);
    const std::string sql = TStorageLog::BuildStatement(Sample());
    try {
        sink.WriteError(Sample());
        FAIL() << "no exception";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Ошибка записи сообщения в бд:\r\nСодержание ощибки:no such column\r\n"
                  "Строка вызова:execsql(...)\r\nСодержание запроса:" +
                      sql);
    }
    EXPECT_FALSE(fs::exists(TStorageLog::DiagnosticFileName()));

    sink.Debug = true;
    EXPECT_THROW(sink.WriteError(Sample()), Error);
    std::ifstream in(TStorageLog::DiagnosticFileName(), std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(bytes, nvlocale::Utf8ToCp1251(sql) + "\r\n");
}

TEST_F(StorageSink, AFailingCallPassesThroughUnchanged) {
    TStorageLog sink{com::LateBound()};  // no object at all
    EXPECT_ANY_THROW(sink.WriteError(Sample()));
}

class Fanout : public StorageSink {
protected:
    void SetUp() override {
        StorageSink::SetUp();
        protocol_.SetFileName((dir_ / "PROT.xml").string());
        protocol_.IndentWidth = 7;
        protocol_.WriteHeader();
    }
    std::string ProtocolText() {
        std::ifstream in(protocol_.FileName(), std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        return nvlocale::Cp1251ToUtf8(bytes);
    }
    TXMLErrLog protocol_;
};

TEST_F(Fanout, EveryTargetGetsTheRecordButACorrectedAddressIsNeverStored) {
    TStorageLog storageLog(storage_.bound);
    std::vector<std::string> lines;
    TSynLog syn;
    syn.XMLLog = &protocol_;
    syn.StorageLog = &storageLog;
    syn.Lines = &lines;

    TErrorInfo fixed = Sample();
    fixed.ErrType = etAddressFixed;
    fixed.CorrectedAddress = "ул Ленина";
    syn.WriteError(fixed);
    syn.WriteError(Sample());
    syn.WriteMessage("Конец разбора файла");

    EXPECT_EQ(storage_.fake->statements.size(), 1u);
    EXPECT_EQ(protocol_.LastDocId(), 3);
    const std::string t = ProtocolText();
    EXPECT_NE(t.find("<ИсправАдр>ул Ленина</ИсправАдр>"), std::string::npos);
    EXPECT_NE(t.find("<ТипОшибки>2</ТипОшибки>"), std::string::npos);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "Конец разбора файла");
}

TEST_F(Fanout, AStorageFailureReachesTheCallerAfterTheProtocolHasTheRecord) {
    storage_.fake->accept = false;
    TStorageLog storageLog(storage_.bound);
    TSynLog syn;
    syn.XMLLog = &protocol_;
    syn.StorageLog = &storageLog;
    EXPECT_THROW(syn.WriteError(Sample()), Error);
    EXPECT_NE(ProtocolText().find("<КодОшибки>7</КодОшибки>"), std::string::npos);
}

TEST(SynLog, WithoutTargetsDoesNothing) {
    TSynLog syn;
    EXPECT_NO_THROW(syn.WriteError(Sample()));
    EXPECT_NO_THROW(syn.WriteMessage("x"));
}

TEST(SynLog, LinesCarryFixedWidthNumberAndCodeAndTheKindWord) {
    struct Case {
        int32_t numDoc;
        int32_t code;
        TErrorType type;
        const char* line;
    };
    const Case cases[] = {
        {3, 7, etError, "№ Документа 3    ОШИБКА         7 : т"},
        {123456, 105, etFatal, "№ Документа 12345ОШИБКА         10: т"},
        {0, 12, etWarning, "№ Документа 0    Предупреждение 12: т"},
        {1, 1, etAddressError, "№ Документа 1    Предупреждение 1 : т"},
        {1, 1, etAddressFixed, "№ Документа 1    Предупреждение 1 : т"},
    };
    for (const Case& c : cases) {
        TErrorInfo e;
        e.NumDoc = c.numDoc;
        e.Code = c.code;
        e.ErrType = c.type;
        e.Text = "т";
        EXPECT_EQ(TSynLog::LineOf(e), c.line);
    }
}

TEST(ErrorKinds, ProtocolAndStorageNumbers) {
    const int protocol[] = {1, 2, 3, 3, 4};
    for (int t = 0; t <= 4; ++t) {
        EXPECT_EQ(ProtocolErrorType(static_cast<TErrorType>(t)), protocol[t]);
        EXPECT_EQ(StorageErrorType(static_cast<TErrorType>(t)), t + 1);
    }
    EXPECT_EQ(ProtocolErrorType(static_cast<TErrorType>(9)), 0);
}

}  // namespace
