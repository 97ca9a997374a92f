// Storage writes: the mark a certificate with warnings carries in its row, and, when the storage
// refuses a statement, a fatal record that names the write and its statement, whatever else the
// storage manager fails to answer on the way.
#include <memory>

#include "controller/ControllerFixture.h"
#include "fault/CompanionDoubles.h"
#include "fault/FaultPlan.h"

using namespace nvtest;

namespace {

class RefusedWrite : public ControllerRun {
protected:
    static void SetUpTestSuite() {
        ControllerRun::SetUpTestSuite();
        nvfault::InstallCompanionDoubles(NV_COMPANION_DOUBLE);
    }
    static void TearDownTestSuite() { nvfault::RemoveCompanionDoubles(); }

    // Runs the controller's file with the faults armed, and gives the text of the run's one
    // code-99 record in TMP_ERR ("" when there is not exactly one).
    std::string OnlyFatalText(std::unique_ptr<TNDFL_Controller> c) {
        c->ParseFile();
        nvfault::CurrentPlan().Disarm();
        EXPECT_TRUE(c->Fatal());
        c.reset();
        Db db(DbPath());
        const std::vector<std::string> texts =
            db.Column("SELECT \"ТекстОш\" FROM TMP_ERR WHERE \"КодОшибки\" = '99'");
        EXPECT_EQ(texts.size(), 1u);
        return texts.size() == 1 ? texts[0] : "";
    }
};

// A certificate whose worst finding is a warning is stored with ПрПред "1"; one without findings
// leaves it empty; a rejected one stores no row at all.
TEST_F(ControllerRun, OnlyACertificateWithWarningsIsMarked) {
    auto certs = ValidCertificates(3);
    certs[0].surname = "Ivanov";               // a warning: Latin letters in a Russian name
    certs[2].surname = std::string(140, 'x');  // an error as well: longer than the schema allows
    auto c = MakeController();
    c->FilePath = Write("three.xml", FileXml(certs, "three"));
    c->ParseFile();
    ASSERT_FALSE(c->Fatal());
    Db db(DbPath());
    EXPECT_EQ(
        db.Column("SELECT NumDoc || '|' || coalesce(\"ПрПред\", '-') FROM TMP_SPR ORDER BY 1"),
        (std::vector<std::string>{"1|1", "2|-"}));
}

TEST_F(RefusedWrite, TheFatalRecordNamesTheWriteAndItsStatement) {
    // The storage refuses the file-level row (the first statement after the only certificate
    // ended); as it is, and with the storage manager then raising at every question about its
    // last error.
    for (const bool askingFails : {false, true}) {
        SCOPED_TRACE(askingFails ? "ERR* raise" : "storage answers");
        fs::remove_all(Storage());
        auto c = MakeController();
        c->FilePath = Write("one.xml", FileXml(ValidCertificates(1), "one"));
        auto ended = std::make_shared<bool>(false);
        auto refused = std::make_shared<bool>(false);
        c->OnProgress = [ended](TNDFL_Controller&) { *ended = true; };
        nvfault::CurrentPlan().Arm(
            [=](const nvfault::Call& k) {
                if (k.seam != nvfault::Seam::StorageManager || !*ended) return false;
                if (k.what == "execsql" && !*refused) return *refused = true;
                return askingFails && *refused && k.what.rfind("ERR", 0) == 0;
            },
            1, true,
            [](const nvfault::Call& k) {
                return k.what == "execsql" ? nvfault::Effect::Refuse : nvfault::Effect::Raise;
            });
        const std::string text = OnlyFatalText(std::move(c));
        EXPECT_EQ(text.rfind("Ошибка в модуле Brackwell.DLL: Ошибка записи документа в "
                             "хранилище Содержание запроса:INSERT INTO TMP_SP (",
                             0),
                  0u)
            << text;
    }
}

// The duplicate search fails, and so does every question about why: the run still ends in one
// fatal record that names the failed search, as any other failed storage call does.
TEST_F(RefusedWrite, AFailedDuplicateSearchIsFatalEvenWhenTheStorageCannotSayWhy) {
    auto c = MakeController();
    c->FilePath = Write("one.xml", FileXml(ValidCertificates(1), "one"));
    // The search fails, and from then on every question about the storage's last error.
    auto searched = std::make_shared<bool>(false);
    nvfault::CurrentPlan().Arm(
        [searched](const nvfault::Call& k) {
            if (k.seam != nvfault::Seam::StorageManager) return false;
            if (k.what == "seekdouble") *searched = true;
            return *searched && (k.what == "seekdouble" || k.what.rfind("ERR", 0) == 0);
        },
        1, true, nvfault::Effect::Raise);
    const std::string text = OnlyFatalText(std::move(c));
    EXPECT_EQ(text.rfind("Ошибка в модуле Brackwell.DLL: ", 0), 0u) << text;
    EXPECT_NE(text.find("seekdouble"), std::string::npos) << text;
}

}  // namespace
