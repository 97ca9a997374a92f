// Runs with faults: every call through a seam (the storage manager, the other companions, the
// file system) failing in turn, and the storage's disk filling up at every write of a run. After
// each run the protocol, the storage and ParseFile's result must tell the same story: nothing is
// claimed accepted that the storage does not hold, a run that failed says so everywhere it can,
// and Norvane.log says why.
#include <libxml/parser.h>

#include <optional>

#include "brackwell/SqliteBackend.h"
#include "brackwell/StorageProbe.h"
#include "controller/ControllerFixture.h"
#include "fault/CompanionDoubles.h"
#include "fault/FaultPlan.h"
#include "fault/StorageDisk.h"

using namespace nvtest;
using nvfault::Call;
using nvfault::Effect;
using nvfault::Seam;

namespace {

// The text of the first element `name` of a protocol, blanks after it dropped; "" when absent.
std::string ElementText(const std::string& protocol, const std::string& name) {
    const std::string open = "<" + name + ">";
    const size_t from = protocol.find(open);
    if (from == std::string::npos) return {};
    const size_t start = from + open.size();
    const size_t end = protocol.find("</" + name + ">", start);
    std::string text = protocol.substr(start, end - start);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

bool WellFormedXml(const std::string& bytes) {
    xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return false;
    xmlFreeDoc(doc);
    return true;
}

// Lines that the controller writes without a time stamp: the reasons of fatal errors.
bool LogGivesAReason(const std::string& log) {
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line != "\r" && line.find(" -> ") == std::string::npos) return true;
    return false;
}

class FaultSweep : public ControllerRun {
protected:
    static void SetUpTestSuite() {
        ControllerRun::SetUpTestSuite();
        nvfault::InstallCompanionDoubles(NV_COMPANION_DOUBLE);
    }
    static void TearDownTestSuite() { nvfault::RemoveCompanionDoubles(); }

    void SetUp() override {
        ControllerRun::SetUp();
        if (backend_ == bwtest::Backend::Postgres) {
            NV_REQUIRE_PG();
            pg_ = std::make_unique<bwtest::PgDatabase>();
        }
        // A fault may make the books look unindexed, and then they are indexed anew: on a copy.
        fs::copy(kData + "/books", dir_ / "books");
        books_ = (dir_ / "books").string();
        // Three certificates, the second rejected by the schema: rows written and deleted
        // again, an error row, the agent's requisites on the file-level row.
        auto certs = ValidCertificates(3);
        certs[1].surname = std::string(70 * 2, 'x');
        input_ = Write("three.xml", FileXml(certs, "three"));
        // The storage already holds a run of another file, which no fault may touch.
        auto earlier = ValidCertificates(2);
        for (auto& c : earlier) c.number = "9" + c.number;
        auto c = Controller();
        c->FilePath = Write("earlier.xml", FileXml(earlier, "earlier"));
        c->ParseFile();
        ASSERT_FALSE(c->Fatal());
        c.reset();
        if (!pg_) fs::copy_file(DbPath(), dir_ / "base.sqlite");
    }
    void TearDown() override {
        pg_.reset();
        ControllerRun::TearDown();
    }

    std::unique_ptr<TNDFL_Controller> Controller() {
        auto c = MakeController();
        if (pg_) c->SetStoragePath(pg_->Uri());
        return c;
    }
    bwtest::StorageProbe Probe() const {
        return pg_ ? bwtest::StorageProbe(bwtest::Backend::Postgres, pg_->Uri())
                   : bwtest::StorageProbe(bwtest::Backend::Sqlite, DbPath());
    }
    // The storage as it was before the run: the earlier run alone.
    void ResetStorage() {
        if (!pg_) {
            fs::remove_all(Storage());
            fs::create_directories(Storage());
            fs::copy_file(dir_ / "base.sqlite", DbPath());
            return;
        }
        std::string sql =
            "DELETE FROM nv_runs WHERE id > 1; DELETE FROM nv_certificates WHERE run > 1;"
            "DELETE FROM nv_claims;";
        for (const std::string& t : bwtest::PgRows(pg_->Uri(),
                                                   "SELECT relname FROM pg_class WHERE relname "
                                                   "LIKE 'TMP%' AND relkind = 'r'"))
            sql += "DELETE FROM \"" + t + "\" WHERE nv_run > 1;";
        bwtest::PgRows(pg_->Uri(), sql);
    }

    struct Result {
        bool ok = false;
        bool faultBeforeTheEnd = false;  // the fault came while ParseFile ran
        std::string protocol;            // UTF-8; "" when none was written
        std::string protocolBytes;
        std::string log;
    };

    // One run of the input on a fresh copy of the storage. Faults are injected from the moment
    // the host has set the object up until it has released it.
    Result RunOnce() {
        ResetStorage();
        fs::remove(dir_ / "Norvane.log");
        fs::remove_all(dir_ / "prot");
        Result r;
        {
            auto c = Controller();
            c->FilePath = input_;
            running_ = true;
            try {
                c->ParseFile();
                r.ok = !c->Fatal();
            } catch (const std::exception&) {
                r.ok = false;  // the automation object shows it and answers false
            }
            r.faultBeforeTheEnd = nvfault::CurrentPlan().Reached();
            c.reset();
            running_ = false;
        }
        r.protocolBytes = ReadFile((dir_ / "prot" / "PROT_three.xml").string());
        r.protocol = nvlocale::Cp1251ToUtf8(r.protocolBytes);
        r.log = nvlocale::Cp1251ToUtf8(ReadFile((dir_ / "Norvane.log").string()));
        return r;
    }

    // What the protocol, the storage and the result must agree on after any run. `mustFail`:
    // the fault cannot have left the run whole (a fault of a companion call or a file-system
    // step while the run ran). `everyFileFull`: from the fault on no file can be written at
    // all, so neither the protocol nor the log can be asked to say anything.
    void ExpectAgreement(const Result& r, const std::optional<Call>& failed, bool mustFail,
                         bool everyFileFull = false) {
        const std::string protocolFile = (dir_ / "prot").string();
        const bool protocolHit =
            (failed && everyFileFull) || (failed && failed->seam == Seam::FileSystem &&
                                          failed->what.find(protocolFile) != std::string::npos);
        const bool logHit =
            (failed && everyFileFull) || (failed && failed->seam == Seam::FileSystem &&
                                          failed->what.find("Norvane.log") != std::string::npos);
        // Nothing fails quietly, and nothing fails without a fault.
        if (mustFail && !logHit) {
            EXPECT_FALSE(r.ok);
        }
        if (!failed) {
            EXPECT_TRUE(r.ok);
        }

        const bwtest::StorageProbe db = Probe();
        // The earlier run is whole whatever happened to this one.
        EXPECT_EQ(db.Count("TMP_SPR", "nv_run = 1"), 2);
        const std::vector<std::string> last = db.Rows(
            "SELECT id || '|' || committed || '|' || coalesce(fatal || '', '-') || '|' || "
            "coalesce(status, '-') FROM nv_runs ORDER BY id DESC LIMIT 1");
        ASSERT_EQ(last.size(), 1u);
        std::string run, committed, fatal, status;
        {
            std::istringstream row(last[0]);
            std::getline(row, run, '|');
            std::getline(row, committed, '|');
            std::getline(row, fatal, '|');
            std::getline(row, status, '|');
        }
        const bool thisRun = run != "1";  // the run got as far as opening the storage
        const bool stored = thisRun && committed == "1";
        const std::string mine = "nv_run = " + run;
        const long accepted = stored ? db.Count("TMP_SPR", mine) : 0;
        if (stored) {
            EXPECT_EQ(fatal, r.ok ? "0" : "1");
            // Every detail row belongs to a certificate stored in the same run.
            for (const char* t : {"TMP_DV", "TMP_SV", "TMP_IV"}) {
                EXPECT_EQ(db.Count(t, mine +
                                          " AND \"NumDoc\" NOT IN (SELECT \"NumDoc\" FROM "
                                          "\"TMP_SPR\" WHERE " +
                                          mine + ")"),
                          0)
                    << t;
            }
            EXPECT_LE(db.Count("TMP_ERR", mine + " AND \"КодОшибки\" = '99'"), 1);
        } else {
            EXPECT_FALSE(r.ok);
            if (thisRun) {
                EXPECT_EQ(committed, "0");
                for (const char* t : {"TMP_SP", "TMP_SPR", "TMP_DV", "TMP_ERR"}) {
                    EXPECT_EQ(db.Count(t, mine), 0) << t;
                }
            }
        }

        // Without a protocol the run cannot have succeeded (it failed before the protocol was
        // started, as when the storage cannot be opened).
        if (r.protocolBytes.empty()) {
            EXPECT_FALSE(r.ok);
        }
        if (!r.protocolBytes.empty() && !protocolHit) {
            EXPECT_TRUE(WellFormedXml(r.protocolBytes)) << r.protocol;
            // Nothing is claimed accepted that is not stored.
            EXPECT_EQ(ElementText(r.protocol, "КолДокПрин"), std::to_string(accepted));
            if (!r.ok) {
                EXPECT_EQ(ElementText(r.protocol, "ПрОбр"), "02");
            }
            if (stored) {
                EXPECT_EQ(status, ElementText(r.protocol, "ПрОбр"));
            }
            EXPECT_LE(Occurrences(r.protocol, "<КодОшибки>99</КодОшибки>"), 1u);
        }
        if (!r.ok && !logHit) {
            EXPECT_TRUE(LogGivesAReason(r.log)) << r.log;
        }
    }

    // A reference-book search that fails counts as "not found": a requisite's lookup then gives
    // its certificate code 20 or 21 instead of failing the run (the error book's own search
    // still does). Either way the agreement below must hold.
    static bool MayBeNotFound(const Call& c) {
        return c.seam == Seam::BookManager && c.what == "IndexSearch";
    }

    // Sweeps the calls that `select` picks while a run is on; returns the number of faults
    // injected.
    int SweepCalls(const nvfault::Selector& select, bool sticky, Effect effect,
                   bool everyFileFull = false) {
        return nvfault::Sweep([this, select](const Call& c) { return running_ && select(c); },
                              sticky, effect, [&] { last_ = RunOnce(); },
                              [&](int k, const std::optional<Call>& failed) {
                                  SCOPED_TRACE("fault " + std::to_string(k) + ": " +
                                               (failed ? failed->Describe() : "none reached"));
                                  ExpectAgreement(
                                      last_, failed,
                                      failed && last_.faultBeforeTheEnd && !MayBeNotFound(*failed),
                                      everyFileFull);
                              });
    }

    std::string input_;
    Result last_;
    bool running_ = false;
    bwtest::Backend backend_ = bwtest::Backend::Sqlite;
    std::unique_ptr<bwtest::PgDatabase> pg_;
};

// The same sweeps of the storage manager's calls, on a PostgreSQL server.
class FaultSweepPostgres : public FaultSweep {
protected:
    FaultSweepPostgres() { backend_ = bwtest::Backend::Postgres; }
};

TEST_F(FaultSweepPostgres, EveryStorageManagerCallFailingInTurn) {
    auto storage = [](const Call& c) { return c.seam == Seam::StorageManager; };
    EXPECT_GT(SweepCalls(storage, false, Effect::Raise), 15);
    auto refusable = [](const Call& c) {
        return c.seam == Seam::StorageManager && (c.what == "execsql" || c.what == "openstorage");
    };
    EXPECT_GT(SweepCalls(refusable, false, Effect::Refuse), 10);
}

TEST_F(FaultSweep, EveryStorageManagerCallFailingInTurn) {
    auto storage = [](const Call& c) { return c.seam == Seam::StorageManager; };
    EXPECT_GT(SweepCalls(storage, false, Effect::Raise), 15);
    // Refused statements and a refused opening, as the manager answers them.
    auto refusable = [](const Call& c) {
        return c.seam == Seam::StorageManager && (c.what == "execsql" || c.what == "openstorage");
    };
    EXPECT_GT(SweepCalls(refusable, false, Effect::Refuse), 10);
}

TEST_F(FaultSweep, EveryCallOfTheOtherCompanionsFailingInTurn) {
    auto companions = [](const Call& c) {
        return c.seam == Seam::AddressParser || c.seam == Seam::BookManager;
    };
    EXPECT_GT(SweepCalls(companions, false, Effect::Raise), 10);
}

TEST_F(FaultSweep, EveryFileSystemStepFailingInTurn) {
    nvfault::FileSystemFaults hook;
    // Every step that changes something; a path that cannot be examined counts as absent and is
    // looked for by its listing, so that step is no fault of the run.
    auto files = [](const Call& c) {
        return c.seam == Seam::FileSystem && c.what.rfind("stat ", 0) != 0;
    };
    EXPECT_GT(SweepCalls(files, false, Effect::Raise), 10);
    // A disk that stays full from then on, for every file.
    EXPECT_GT(SweepCalls(files, true, Effect::Raise, true), 10);
}

TEST_F(FaultSweep, TheProtocolsOwnDiskFullFailsTheRunAndTheLogSaysWhy) {
    nvfault::FileSystemFaults hook;
    const std::string folder = (dir_ / "prot").string();
    auto protocol = [folder](const Call& c) {
        return c.seam == Seam::FileSystem && c.what.find(folder) != std::string::npos;
    };
    const int faults = nvfault::Sweep(
        [&](const Call& c) { return running_ && protocol(c); }, true, Effect::Raise,
        [&] { last_ = RunOnce(); },
        [&](int k, const std::optional<Call>& failed) {
            SCOPED_TRACE("fault " + std::to_string(k));
            ExpectAgreement(last_, failed, failed.has_value());
            if (!failed) return;
            // The reason names the protocol's folder or file.
            EXPECT_NE(last_.log.find("\r\n" + std::string("Фатальная ошибка: ")), std::string::npos)
                << last_.log;
            EXPECT_NE(last_.log.find(folder), std::string::npos) << last_.log;
        });
    EXPECT_GT(faults, 3);
}

TEST_F(FaultSweep, TheStoragesDiskFillingAtEveryWriteOfARun) {
    nvfault::StorageDisk disk(Storage());
    disk.Reset(std::nullopt);
    last_ = RunOnce();
    ExpectAgreement(last_, std::nullopt, false);
    const std::vector<uint64_t> points = disk.GrowthPoints();
    ASSERT_GT(points.size(), 5u);
    int full = 0;
    for (uint64_t limit : points) {
        SCOPED_TRACE("disk full after " + std::to_string(limit) + " bytes");
        disk.Reset(limit);
        last_ = RunOnce();
        if (disk.Full()) ++full;
        // A disk found full once the run is committed (the checkpoint as the database closes)
        // costs nothing, so the run may well succeed.
        ExpectAgreement(last_, Call{Seam::StorageManager, "disk full"}, false);
    }
    // Every point was one where the disk turned out full.
    EXPECT_EQ(full, static_cast<int>(points.size()));
}

TEST_F(FaultSweep, AStorageDiskFullInTheMiddleOfALargeFileIsTheRunsFailure) {
    // Large enough that the database spills pages to disk while the file is read, so that the
    // write that finds the disk full is one the writer thread makes behind the reading.
    const int certificates = 50000;
    const std::string big = Write("big.xml", FileXml(ValidCertificates(certificates), "big"));
    nvfault::StorageDisk disk(Storage());
    // The disk fills halfway through what the run's own database grows by while the file is
    // read: its rows, before the commit copies them.
    disk.Reset(std::nullopt);
    {
        auto whole = MakeController();
        whole->FilePath = big;
        whole->ParseFile();
        ASSERT_FALSE(whole->Fatal());
    }
    const std::vector<uint64_t> points = disk.GrowthPoints(brackwell::SqliteBackend::kStagePrefix);
    ASSERT_GT(points.size(), 10u);
    fs::remove_all(Storage());
    disk.Reset(points[points.size() / 2]);
    auto c = MakeController();
    c->FilePath = big;
    c->ParseFile();
    EXPECT_TRUE(disk.Full());
    EXPECT_TRUE(c->Fatal());
    c.reset();

    const std::string bytes = ReadFile((dir_ / "prot" / "PROT_big.xml").string());
    const std::string protocol = nvlocale::Cp1251ToUtf8(bytes);
    EXPECT_TRUE(WellFormedXml(bytes));
    EXPECT_EQ(ElementText(protocol, "ПрОбр"), "02");
    EXPECT_EQ(ElementText(protocol, "КолДокПрин"), "0");
    EXPECT_EQ(ElementText(protocol, "СуммаДох"), "0");
    ASSERT_EQ(Occurrences(protocol, "<КодОшибки>99</КодОшибки>"), 1u);
    // Found while the file was read, not at its end, and reported with the statement that
    // failed and the database's reason.
    const size_t record = protocol.find("<КодОшибки>99</КодОшибки>");
    const size_t block = protocol.rfind("<ИдДок>", record);
    EXPECT_LT(std::stoi(protocol.substr(block + std::string("<ИдДок>").size())), certificates);
    const std::string text = ElementText(protocol.substr(record), "ТекстОш");
    // The next storage call after the failure says it: a write ("Содержание запроса:") or the
    // duplicate search ("Строка:"), each naming the statement that failed, or the claim of a
    // certificate that found the disk full itself (its key).
    EXPECT_TRUE(text.find("Содержание запроса:INSERT INTO") != std::string::npos ||
                text.find("Строка: INSERT INTO") != std::string::npos ||
                text.find("Строка: SPRNUM=") != std::string::npos)
        << text;
    EXPECT_NE(text.find("full"), std::string::npos) << text;

    Db db(DbPath());
    // Never committed; fatal, unless the full disk could not even take that word.
    EXPECT_EQ(db.Column("SELECT committed || '|' || coalesce(fatal, 1) FROM nv_runs ORDER BY id "
                        "DESC LIMIT 1"),
              std::vector<std::string>{"0|1"});
    for (const char* t : {"TMP_SP", "TMP_SPR", "TMP_DV", "TMP_ERR"})
        EXPECT_EQ(db.Count(t, "nv_run > 1"), 0) << t;
}

}  // namespace
