// The three objects as the component reaches them: created by ProgID from the registered
// library and called late-bound by member name, arguments by reference where it passes them so.
#include "brackwell/BrackwellTest.h"
#include "brackwell/SqliteBackend.h"
#include "platform/com/ComError.h"

using bwtest::Db;
using bwtest::Rows;
using com::LateBound;
using com::Variant;

namespace fs = std::filesystem;

namespace {

class BrackwellAutomationTest : public bwtest::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        RegisterBrackwell();
    }
    static Variant Text(const std::string& s) { return Variant::FromUtf8(s); }
    // A call with its arguments passed by reference, as the component passes them.
    static Variant CallRef(LateBound& o, std::string_view member, std::vector<Variant> args) {
        std::vector<Variant> refs;
        for (auto& a : args) refs.push_back(Variant::RefTo(&a));
        return o.Call(member, std::span<const Variant>(refs));
    }
};

TEST_F(BrackwellAutomationTest, TheStorageManagerRunsACertificateThroughItsMembers) {
    LateBound s = LateBound::Create("Brackwell.StorageManager");
    Variant folder = Text((dir_ / "storage").string() + "/");
    s.Put("DBFPATH", Variant::RefTo(&folder));
    EXPECT_EQ(s.Call("DBFPATH").ToUtf8(), folder.ToUtf8());
    s.Call("openstorage");
    EXPECT_EQ(s.Call("ERRMESSAGE").ToUtf8(), "");

    const char* key[][2] = {
        {"SPRNUM", "0001"},         {"SPRDATA", "10.01.2008"},   {"SPRSTAVKA", "13"},
        {"SPRINNUL", "7707083893"}, {"SPRKPPUL", "770701001"},   {"SPRINNFL", ""},
        {"OKATO", "45286560000"},   {"FLFAM", "Иванов"},         {"FLNAM", "Иван"},
        {"FLOTCH", "Иванович"},     {"FLDROGD", "01.01.1970"},   {"FLINN", ""},
        {"FLDOKKOD", "21"},         {"FLDOKSER", "45 06 123456"}};
    for (auto& k : key) s.Put(k[0], Text(k[1]));
    EXPECT_TRUE(s.Call("seekdouble").ToBool());
    EXPECT_TRUE(
        CallRef(s, "execsql", {Text("INSERT INTO TMP_SPR (NumDoc,НомСпр) VALUES (1,'0001')")})
            .ToBool());
    EXPECT_TRUE(s.Call("ExecSQL", {Text("INSERT INTO TMP_ERR (NumDoc,ТипОшибки) VALUES (1,'3')")})
                    .ToBool());
    // The same certificate again: false, and ERRNO and ERRLINE say what and where.
    EXPECT_FALSE(s.Call("SeekDouble").ToBool());
    EXPECT_EQ(s.Call("ERRNO").ToI4(), 49);
    EXPECT_EQ(s.Call("ERRLINE").ToI4(), 1);

    // A refused statement: false, and the five members describe it.
    const std::string bad = "UPDATE TMP_SPR SET НомСпр='x'";
    EXPECT_FALSE(CallRef(s, "execsql", {Text(bad)}).ToBool());
    EXPECT_NE(s.Call("ERRMESSAGE").ToUtf8(), "");
    EXPECT_EQ(s.Call("ERRNO").ToI4(), -1);
    EXPECT_EQ(s.Call("ERRLINE").ToI4(), 1);
    EXPECT_EQ(s.Call("ERRSTRING").ToUtf8(), bad);
    EXPECT_EQ(s.Call("ERRMETHOD").ToUtf8(), "execsql");

    s.Call("closestorage");
    s.Call("closestorage");
    Db db(dir_ / "storage" / brackwell::SqliteBackend::kFileName);
    EXPECT_EQ(db.Rows("SELECT NumDoc, НомСпр FROM TMP_SPR"), Rows({"1|0001"}));
    EXPECT_EQ(db.Rows("SELECT ТипОшибки FROM TMP_ERR"), Rows({"3"}));
}

TEST_F(BrackwellAutomationTest, TheStorageManagerReportsFailuresAsTheComponentReadsThem) {
    LateBound s = LateBound::Create("Brackwell.StorageManager");
    // A failed open is read from ERRMESSAGE, the call itself succeeds.
    s.Put("DBFPATH", Text("postgresql://user:pw@host/db"));
    EXPECT_FALSE(s.Call("openstorage").ToBool());
    EXPECT_NE(s.Call("ERRMESSAGE").ToUtf8().find("PostgreSQL"), std::string::npos);
    EXPECT_EQ(s.Call("ERRMETHOD").ToUtf8(), "openstorage");
    // A search without a storage raises: its false would mean "duplicate".
    try {
        s.Call("seekdouble");
        FAIL() << "no error";
    } catch (const com::ComError& e) {
        EXPECT_EQ(std::string(e.what()), "Хранилище не открыто");
    }
    EXPECT_NO_THROW(s.Call("closestorage"));
    EXPECT_THROW(s.Call("execsql"), com::ComError);  // the statement is missing
    EXPECT_THROW(s.Call("nosuchmember"), com::ComError);
}

}  // namespace
