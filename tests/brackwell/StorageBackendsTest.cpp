// The storage manager's promises on both backends, SQLite and a real PostgreSQL server: a run is
// all or nothing and on record, DELETE reaches only its run, the duplicate search finds copies
// in the run and in committed runs, and runs that are open at the same time never both accept
// one certificate, whether the claiming run commits, gives up, rejects it, or is killed.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "brackwell/BrackwellTest.h"
#include "brackwell/HeldWriteTurn.h"
#include "brackwell/SqliteBackend.h"
#include "brackwell/StorageManager.h"
#include "brackwell/StorageProbe.h"

using namespace brackwell;
using bwtest::Backend;
using bwtest::Rows;
using bwtest::StorageProbe;

namespace fs = std::filesystem;

namespace {

void Exec(StorageManager& m, const std::string& sql) {
    EXPECT_TRUE(m.Execute(sql)) << sql << "\n" << m.LastFailure().message;
}
// The key the component puts for a certificate of agent 7701234567 (or another).
void Key(StorageManager& m, const std::string& num, const std::string& fam,
         const std::string& doc = "", const std::string& agent = "7701234567") {
    const std::string values[] = {num,           "10.01.2008",
                                  "13",          agent,
                                  "770701001",   "",
                                  "45286560000", fam,
                                  "Иван",        "Петрович",
                                  "01.02.1970",  "",
                                  "21",          doc.empty() ? "45 06 " + num : doc,
                                  "2007"};
    for (size_t i = 0; i < std::size(values); ++i) m.SetKey(static_cast<KeyField>(i), values[i]);
}
// One certificate as the component stores it: the search, then its row.
bool Certificate(StorageManager& m, int numDoc, const std::string& num, const std::string& fam,
                 const std::string& agent = "7701234567") {
    Key(m, num, fam, "", agent);
    const bool fresh = m.SeekDouble();
    if (fresh)
        Exec(m, "INSERT INTO TMP_SPR (NumDoc,НомСпр) VALUES (" + std::to_string(numDoc) + ",'" +
                    num + "')");
    return fresh;
}

class Storages : public bwtest::TempDirTest, public ::testing::WithParamInterface<Backend> {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        if (GetParam() == Backend::Postgres) {
            NV_REQUIRE_PG();
            pg_ = std::make_unique<bwtest::PgDatabase>();
        }
    }
    void TearDown() override {
        pg_.reset();
        TempDirTest::TearDown();
    }
    // As the component hands it over: with a "/" at the end.
    std::string Path() const {
        return GetParam() == Backend::Sqlite ? (dir_ / "storage").string() + "/" : pg_->Uri() + "/";
    }
    StorageProbe Probe() const {
        return {GetParam(), GetParam() == Backend::Sqlite
                                ? (dir_ / "storage" / SqliteBackend::kFileName).string()
                                : pg_->Uri()};
    }
    std::unique_ptr<StorageManager> Opened() {
        auto m = std::make_unique<StorageManager>();
        m->SetPath(Path());
        EXPECT_TRUE(m->Open()) << m->LastFailure().message;
        return m;
    }

    std::unique_ptr<bwtest::PgDatabase> pg_;
};

TEST_P(Storages, ARunIsAllOrNothingAndOnRecordWhateverBecomesOfIt) {
    auto m = Opened();
    Exec(*m, "CREATE TABLE IF NOT EXISTS TMP_SPR (NumDoc,НомСпр,\"Сумма, руб.\")");
    Exec(*m, "INSERT INTO TMP_SPR (NumDoc,НомСпр,\"Сумма, руб.\") VALUES (1,'0001',1500.5)");
    // Latin letters of names fold: the same table and columns, whatever their spelling.
    Exec(*m, "insert into tmp_spr (numdoc,НомСпр) values (2,'O''Brien')");
    Exec(*m, "INSERT INTO TMP_DV (NumDoc,Месяц) VALUES (1,NULL)");
    const std::string run = std::to_string(m->Backend()->RunId());
    EXPECT_EQ(Probe().Count("TMP_SPR"), 0);  // nothing is seen before the commit
    m->SetFatal(false);
    m->SetStatus("01");
    m->Close();
    EXPECT_EQ(m->LastFailure().message, "");

    auto lost = Opened();
    Exec(*lost, "INSERT INTO TMP_SPR (NumDoc,НомСпр) VALUES (1,'lost')");
    lost.reset();  // released without closestorage

    auto broken = Opened();
    Exec(*broken, "INSERT INTO TMP_SPR (NumDoc,НомСпр) VALUES (1,'broken')");
    broken->Abort();

    const StorageProbe db = Probe();
    EXPECT_EQ(db.Rows("SELECT nv_run, \"NumDoc\", \"НомСпр\", \"Сумма, руб.\" FROM \"TMP_SPR\" "
                      "ORDER BY \"NumDoc\""),
              Rows({run + "|1|0001|1500.5", run + "|2|O'Brien|<null>"}));
    EXPECT_EQ(db.Count("TMP_DV"), 1);
    EXPECT_EQ(
        db.Rows("SELECT committed, fatal, status, closed IS NOT NULL FROM nv_runs ORDER BY id"),
        Rows({"1|0|01|" + std::string(GetParam() == Backend::Sqlite ? "1" : "t"),
              "0|<null>|<null>|" + std::string(GetParam() == Backend::Sqlite ? "1" : "t"),
              "0|1|<null>|" + std::string(GetParam() == Backend::Sqlite ? "1" : "t")}));
}

TEST_P(Storages, DeleteReachesOnlyTheRowsOfItsOwnRun) {
    auto first = Opened();
    Exec(*first, "INSERT INTO TMP_SPR (NumDoc,НомСпр) VALUES (1,'A')");
    first->Close();
    auto second = Opened();
    Exec(*second, "INSERT INTO TMP_SPR (NumDoc,НомСпр) VALUES (1,'B')");
    Exec(*second, "INSERT INTO TMP_SPR (NumDoc,НомСпр) VALUES (2,'C')");
    for (const char* t : {"TMP_SPR", "TMP_IV"})  // TMP_IV does not even exist
        Exec(*second, std::string("DELETE FROM ") + t + " WHERE NUMDOC=1");
    second->Close();
    EXPECT_EQ(Probe().Rows("SELECT \"НомСпр\" FROM \"TMP_SPR\" ORDER BY nv_run, \"NumDoc\""),
              Rows({"A", "C"}));
}

TEST_P(Storages, TheSearchFindsCopiesInTheRunAndInCommittedRunsButNotRejectedOnes) {
    auto m = Opened();
    EXPECT_TRUE(Certificate(*m, 1, "0001", "Иванов"));
    EXPECT_TRUE(Certificate(*m, 2, "0002", "Петров"));
    EXPECT_FALSE(Certificate(*m, 3, "0002", "Петров"));  // the file repeats its certificate 2
    EXPECT_EQ(m->LastFailure().code, StorageManager::kDuplicateCode);
    EXPECT_EQ(m->LastFailure().line, 2);
    EXPECT_NE(m->LastFailure().message.find("этого файла"), std::string::npos);
    // Certificate 4 is rejected at its end: deleted, it is nobody's copy, not even in memory.
    EXPECT_TRUE(Certificate(*m, 4, "0004", "Сидоров"));
    Exec(*m, "DELETE FROM TMP_SPR WHERE NUMDOC=4");
    EXPECT_TRUE(Certificate(*m, 5, "0004", "Сидоров"));
    m->Close();

    auto next = Opened();
    // Another number, the same person (letter case and blanks aside): a copy of certificate 1.
    Key(*next, "0777", "иванов", "4506 0001");
    EXPECT_FALSE(next->SeekDouble());
    EXPECT_EQ(next->LastFailure().line, 1);
    EXPECT_NE(next->LastFailure().message.find("файла запуска"), std::string::npos);
    Key(*next, "0004", "Сидоров");
    EXPECT_FALSE(next->SeekDouble());
    EXPECT_EQ(next->LastFailure().line, 5);
    Key(*next, "0999", "Смирнов");
    EXPECT_TRUE(next->SeekDouble());
    next->Close();
}

TEST_P(Storages, TwoOpenRunsNeverBothAcceptOneCertificate) {
    auto a = Opened();
    auto b = Opened();
    EXPECT_TRUE(Certificate(*a, 1, "0001", "Иванов"));
    // B checks the same certificate while A is open: A claimed it first.
    EXPECT_FALSE(Certificate(*b, 1, "0001", "Иванов"));
    EXPECT_EQ(b->LastFailure().code, StorageManager::kDuplicateCode);
    EXPECT_EQ(b->LastFailure().line, 0);
    EXPECT_NE(b->LastFailure().message.find("заявлена"), std::string::npos)
        << b->LastFailure().message;
    EXPECT_TRUE(Certificate(*b, 2, "0002", "Петров"));
    EXPECT_FALSE(Certificate(*a, 2, "0002", "Петров"));
    // Neither waits for the other's file: B commits while A is open, and A after it.
    b->Close();
    EXPECT_FALSE(Certificate(*a, 3, "0002", "Петров"));  // now a committed copy
    EXPECT_GT(a->LastFailure().line, 0);
    a->Close();
    EXPECT_EQ(Probe().Rows("SELECT \"НомСпр\" FROM \"TMP_SPR\" ORDER BY \"НомСпр\""),
              Rows({"0001", "0002"}));
}

TEST_P(Storages, AClaimEndsWithItsRunOrItsCertificate) {
    auto a = Opened();
    auto b = Opened();
    // Rejected at its end (deleted), or before its row was written: B may take both.
    EXPECT_TRUE(Certificate(*a, 1, "0001", "Иванов"));
    Exec(*a, "DELETE FROM TMP_SPR WHERE NUMDOC=1");
    Key(*a, "0002", "Петров");
    EXPECT_TRUE(a->SeekDouble());
    EXPECT_TRUE(Certificate(*a, 3, "0003", "Сидоров"));
    EXPECT_TRUE(Certificate(*b, 1, "0001", "Иванов"));
    EXPECT_TRUE(Certificate(*b, 2, "0002", "Петров"));
    EXPECT_FALSE(Certificate(*b, 3, "0003", "Сидоров"));
    // A gives its run up: what it claimed is free again.
    a->Abort();
    EXPECT_TRUE(Certificate(*b, 4, "0003", "Сидоров"));
    b->Close();
    EXPECT_EQ(Probe().Rows("SELECT \"НомСпр\" FROM \"TMP_SPR\" ORDER BY \"NumDoc\""),
              Rows({"0001", "0002", "0003"}));
}

// A run that opened alone keeps its claims in memory, and past a bound in a file of its own
// (SQLite); a run that opens beside it must find every one of them, and none that was given up,
// wherever it was at that moment.
TEST_P(Storages, ARunThatOpenedAloneHandsEveryClaimToTheNextRun) {
    auto a = Opened();
    // On SQLite more than a run alone keeps in memory (about 110 bytes each); the server has
    // every claim at once.
    const int many = GetParam() == Backend::Sqlite
                         ? static_cast<int>(SqliteBackend::kAloneClaimBytes / 100) * 2
                         : 50;
    // Every odd certificate is given up before its row is written: by the next search.
    for (int i = 1; i <= many; ++i) {
        Key(*a, std::to_string(i), "Фамилия");
        ASSERT_TRUE(a->SeekDouble()) << i;
        if (i % 2 == 0)
            Exec(*a, "INSERT INTO TMP_SPR (NumDoc,НомСпр) VALUES (" + std::to_string(i) + ",'" +
                         std::to_string(i) + "')");
    }
    ASSERT_TRUE(Certificate(*a, many + 1, "last", "Фамилия"));
    if (GetParam() == Backend::Sqlite) {
        // Most of them have left memory for A's claims file; none is in a shard while A is
        // alone.
        const fs::path spilled =
            dir_ / "storage" /
            (SqliteBackend::kStagePrefix + std::to_string(a->Backend()->RunId()) + ".claims");
        ASSERT_GT(fs::file_size(spilled), SqliteBackend::kAloneClaimBytes);
        for (const auto& e : fs::directory_iterator(dir_ / "storage"))
            ASSERT_NE(e.path().filename().string().rfind(SqliteBackend::kClaimsPrefix, 0), 0u)
                << e.path();
    }

    auto b = Opened();
    for (int i = 1; i <= many; ++i) {
        const bool fresh = Certificate(*b, i, std::to_string(i), "Фамилия");
        ASSERT_EQ(fresh, i % 2 == 1) << i << ": " << b->LastFailure().message;
        if (!fresh) {
            ASSERT_NE(b->LastFailure().message.find("заявлена"), std::string::npos)
                << i << ": " << b->LastFailure().message;
        }
    }
    Key(*b, "last", "Фамилия");
    EXPECT_FALSE(b->SeekDouble());
    b->Close();
    // Now a committed copy for A.
    EXPECT_FALSE(Certificate(*a, many + 2, "1", "Фамилия"));
    EXPECT_NE(a->LastFailure().message.find("загружена"), std::string::npos)
        << a->LastFailure().message;
    a->Close();
    EXPECT_EQ(Probe().One("SELECT count(*) FROM \"TMP_SPR\""), std::to_string(many + 1));
}

// The newcomer knocks while the run alone goes on claiming on its own thread: whatever the run
// claimed before, during or after the hand-over, the newcomer finds claimed.
TEST_P(Storages, ANewcomerFindsEveryClaimOfARunThatKeepsClaimingWhileItKnocks) {
    auto a = Opened();
    const int many = GetParam() == Backend::Sqlite ? 3000 : 300;
    std::atomic<int> claimed{0};
    std::atomic<bool> failed{false};
    std::thread claimer([&] {
        for (int i = 1; i <= many; ++i) {
            if (!Certificate(*a, i, std::to_string(i), "Фамилия")) failed = true;
            claimed = i;
        }
    });
    while (claimed.load() < many / 6) std::this_thread::yield();
    auto b = Opened();
    // B knocks as it meets A's employer, while A claims on.
    Key(*b, "1", "Фамилия");
    EXPECT_FALSE(b->SeekDouble());
    claimer.join();
    ASSERT_FALSE(failed.load()) << a->LastFailure().message;
    for (int i = 1; i <= many; ++i) {
        Key(*b, std::to_string(i), "Фамилия");
        ASSERT_FALSE(b->SeekDouble()) << i;
        ASSERT_NE(b->LastFailure().message.find("заявлена"), std::string::npos)
            << i << ": " << b->LastFailure().message;
    }
    b->Close();
    a->Close();
    EXPECT_EQ(Probe().One("SELECT count(*) FROM \"TMP_SPR\""), std::to_string(many));
}

TEST_P(Storages, AKilledRunLeavesNothingAndHoldsNothing) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        StorageManager m;
        m.SetPath(Path());
        if (!m.Open()) ::_exit(2);
        for (int i = 1; i <= 3000; ++i) {
            Key(m, std::to_string(i), "Фамилия");
            if (!m.SeekDouble()) ::_exit(3);
            if (!m.Execute("INSERT INTO TMP_SPR (NumDoc,НомСпр) VALUES (" + std::to_string(i) +
                           ",'during')"))
                ::_exit(4);
        }
        if (::write(ready[1], "r", 1) != 1) ::_exit(5);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the child did not get to its certificates";
    ::close(ready[0]);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Another storage on the same server, with a run open whose number is the dead run's (the
    // first of each database): its lock is no sign of life for the dead run.
    std::unique_ptr<bwtest::PgDatabase> neighbourDb;
    StorageManager neighbour;
    if (GetParam() == Backend::Postgres) {
        // The server ends the dead client's transaction once it sees the connection gone. Only
        // this database's locks: the server's other databases have runs of their own.
        for (int i = 0; i < 200 && Probe().One("SELECT count(*) FROM pg_locks l JOIN pg_database d "
                                               "ON d.oid = l.database WHERE d.datname = "
                                               "current_database() AND l.locktype = 'advisory' "
                                               "AND l.classid = 20054") != "0";
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        neighbourDb = std::make_unique<bwtest::PgDatabase>();
        neighbour.SetPath(neighbourDb->Uri() + "/");
        ASSERT_TRUE(neighbour.Open()) << neighbour.LastFailure().message;
        ASSERT_EQ(bwtest::PgRows(neighbourDb->Uri(), "SELECT id FROM nv_runs"), Rows({"1"}));
    }
    auto m = Opened();
    // Claimed by the dead run: free.
    EXPECT_TRUE(Certificate(*m, 1, "17", "Фамилия")) << m->LastFailure().message;
    m->Close();
    neighbour.Close();
    const StorageProbe db = Probe();
    EXPECT_EQ(db.Rows("SELECT \"НомСпр\" FROM \"TMP_SPR\""), Rows({"17"}));
    EXPECT_EQ(db.Rows("SELECT committed FROM nv_runs ORDER BY id"), Rows({"0", "1"}));
    if (GetParam() == Backend::Sqlite) {
        // The dead run's staging file is gone with it.
        for (const auto& e : fs::directory_iterator(dir_ / "storage"))
            EXPECT_EQ(e.path().filename().string().find(SqliteBackend::kStagePrefix),
                      std::string::npos)
                << e.path();
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, Storages, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return bwtest::BackendName(info.param); });

// ---- Runs alone, each in the shards of its employers (SQLite) ---------------------------------

class SqliteShards : public Storages {
protected:
    // An agent whose certificates of 2007 are in another shard than 7701234567's.
    static std::string OtherAgent() {
        auto shard = [](const std::string& inn) {
            return SqliteBackend::ShardOf("U" + inn + "/770701001", "2007");
        };
        for (long inn = 7701234568;; ++inn)
            if (shard(std::to_string(inn)) != shard("7701234567")) return std::to_string(inn);
    }
    int64_t ClaimsWritten() const {
        int64_t n = 0;
        for (const auto& e : fs::directory_iterator(dir_ / "storage"))
            if (const std::string name = e.path().filename().string();
                name.rfind(SqliteBackend::kClaimsPrefix, 0) == 0 &&
                e.path().extension() == ".sqlite")
                n += std::stoll(StorageProbe{Backend::Sqlite, e.path().string()}.One(
                    "SELECT count(*) FROM nv_claims"));
        return n;
    }
};

// Runs of other employers are alone at the same time, and neither writes a claim; what one
// commits meanwhile the other finds as soon as it meets that employer.
TEST_P(SqliteShards, RunsOfOtherEmployersAreAloneAtOnceAndFindWhatTheOtherCommitted) {
    const std::string other = OtherAgent();
    auto a = Opened();
    auto b = Opened();
    EXPECT_TRUE(Certificate(*a, 1, "0001", "Иванов"));
    // The same number and person of another employer: not a twin.
    EXPECT_TRUE(Certificate(*b, 1, "0001", "Иванов", other));
    EXPECT_TRUE(Certificate(*b, 2, "0002", "Петров", other));
    EXPECT_TRUE(Certificate(*a, 2, "0003", "Сидоров"));
    EXPECT_EQ(ClaimsWritten(), 0);
    b->Close();
    EXPECT_FALSE(Certificate(*a, 3, "0002", "Петров", other));
    EXPECT_NE(a->LastFailure().message.find("загружена"), std::string::npos)
        << a->LastFailure().message;
    EXPECT_TRUE(Certificate(*a, 4, "0004", "Смирнов", other));
    a->Close();
    EXPECT_EQ(Probe().One("SELECT count(*) FROM \"TMP_SPR\""), "5");
}

// Two runs alone, each meeting the other's employer at the same moment: each knocks on the
// other's shard while its own watcher answers the other's knock, and each finds the other's claim.
TEST_P(SqliteShards, TwoRunsAloneThatMeetEachOthersEmployerAtOnceBothGoOn) {
    const std::string other = OtherAgent();
    auto a = Opened();
    auto b = Opened();
    EXPECT_TRUE(Certificate(*a, 1, "0001", "Иванов"));
    EXPECT_TRUE(Certificate(*b, 1, "0001", "Иванов", other));
    bool aFresh = true, bFresh = true;
    std::thread crossing([&] { aFresh = Certificate(*a, 2, "0001", "Иванов", other); });
    bFresh = Certificate(*b, 2, "0001", "Иванов");
    crossing.join();
    EXPECT_FALSE(aFresh);
    EXPECT_FALSE(bFresh);
    for (StorageManager* m : {a.get(), b.get()})
        EXPECT_NE(m->LastFailure().message.find("заявлена"), std::string::npos)
            << m->LastFailure().message;
    a->Close();
    b->Close();
    EXPECT_EQ(Probe().One("SELECT count(*) FROM \"TMP_SPR\""), "2");
}

// A claim given up after it went into the run's claims file, and claimed again later in the
// file, is handed over: what was given up is void only up to where it was given up.
TEST_P(SqliteShards, AClaimGivenUpInTheClaimsFileAndClaimedAgainIsHandedOver) {
    auto a = Opened();
    const fs::path file =
        dir_ / "storage" /
        (SqliteBackend::kStagePrefix + std::to_string(a->Backend()->RunId()) + ".claims");
    auto spilled = [&] {
        std::error_code ec;
        const uintmax_t n = fs::file_size(file, ec);
        return ec ? uintmax_t{0} : n;
    };
    // Claimed until one goes into the file as the last of its batch; that one is rejected.
    int numDoc = 0;
    std::string x;
    while (x.empty()) {
        const uintmax_t before = spilled();
        const std::string num = std::to_string(++numDoc);
        ASSERT_TRUE(Certificate(*a, numDoc, num, "Фамилия"));
        if (spilled() != before) x = num;
    }
    Exec(*a, "DELETE FROM TMP_SPR WHERE NUMDOC=" + x);
    ASSERT_TRUE(Certificate(*a, ++numDoc, x, "Фамилия"));
    for (const uintmax_t before = spilled(); spilled() == before;) {
        const std::string num = std::to_string(++numDoc) + "b";
        ASSERT_TRUE(Certificate(*a, numDoc, num, "Фамилия"));
    }
    auto b = Opened();
    Key(*b, x, "Фамилия");
    EXPECT_FALSE(b->SeekDouble());
    EXPECT_NE(b->LastFailure().message.find("заявлена"), std::string::npos)
        << b->LastFailure().message;
    b->Close();
    a->Close();
}

// Runs take turns at writing norvane.sqlite, and one waits for its turn however long the runs
// before it take: SQLite's own wait gives up after 30 seconds, and the commit of a run that
// commits behind a few large ones waits longer. Here the turn is held by another lock of the
// file, as a run in its commit holds it; a run that opens meanwhile waits too.
TEST_P(SqliteShards, ARunCommitsAndOpensOnlyInItsTurnAtWritingTheStorage) {
    auto a = Opened();
    EXPECT_TRUE(Certificate(*a, 1, "0001", "Иванов"));
    bwtest::HeldWriteTurn turn((dir_ / "storage").string());
    ASSERT_TRUE(turn.Held());
    std::atomic<bool> committed{false}, opened{false};
    std::thread closing([&] {
        a->Close();
        committed = true;
    });
    StorageManager b;
    b.SetPath(Path());
    std::thread opening([&] {
        opened = b.Open();
        if (opened) b.Close();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(committed);
    EXPECT_FALSE(opened);
    EXPECT_EQ(Probe().Count("TMP_SPR"), 0);
    ASSERT_TRUE(turn.Release());
    closing.join();
    opening.join();
    EXPECT_TRUE(committed);
    EXPECT_EQ(a->LastFailure().message, "");
    EXPECT_TRUE(opened) << b.LastFailure().message;
    EXPECT_EQ(Probe().Count("TMP_SPR"), 1);
    EXPECT_EQ(Probe().Rows("SELECT committed FROM nv_runs ORDER BY id"), Rows({"1", "1"}));
}

INSTANTIATE_TEST_SUITE_P(Backends, SqliteShards, ::testing::Values(Backend::Sqlite),
                         [](const auto& info) { return bwtest::BackendName(info.param); });

// ---- What only the server has ---------------------------------------------------------------

class PostgresStorage : public bwtest::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        NV_REQUIRE_PG();
        pg_ = std::make_unique<bwtest::PgDatabase>();
    }
    void TearDown() override {
        pg_.reset();
        TempDirTest::TearDown();
    }
    std::unique_ptr<bwtest::PgDatabase> pg_;
};

TEST_F(PostgresStorage, ANameThePostgresServerWouldCutIsRefusedAndNamed) {
    StorageManager m;
    m.SetPath(pg_->Uri());
    ASSERT_TRUE(m.Open()) << m.LastFailure().message;
    std::string fits;
    for (int i = 0; i < 31; ++i) fits += "Ж";  // 62 bytes
    const std::string cut = fits + "Ж";
    EXPECT_TRUE(m.Execute("CREATE TABLE IF NOT EXISTS T (" + fits + ")"))
        << m.LastFailure().message;
    EXPECT_FALSE(m.Execute("CREATE TABLE IF NOT EXISTS T (" + cut + ")"));
    EXPECT_EQ(m.LastFailure().code, StorageCode::kRefused);
    EXPECT_NE(m.LastFailure().message.find("«" + cut + "»"), std::string::npos)
        << m.LastFailure().message;
    EXPECT_FALSE(m.Execute("INSERT INTO " + cut + " (a) VALUES (1)"));
    m.Close();
}

// A certificate given back (rejected after its claim) gives its claims back by their keys. The
// claims' index by run holds every claim of the run: a plan through it read them all for each
// certificate given back, which made the run of a large file quadratic in its certificates.
TEST_F(PostgresStorage, ClaimsAreGivenBackByKeyWithoutReadingTheRunsOtherClaims) {
    constexpr int kCertificates = 400;
    {
        StorageManager m;
        m.SetPath(pg_->Uri());
        ASSERT_TRUE(m.Open()) << m.LastFailure().message;
        for (int i = 1; i <= kCertificates; ++i) {
            const std::string n = std::to_string(i);
            ASSERT_TRUE(Certificate(m, i, n, "Фамилия" + n));
            if (i % 2 == 0) Exec(m, "DELETE FROM TMP_SPR WHERE NUMDOC=" + n);
        }
        m.Close();
        EXPECT_EQ(m.LastFailure().message, "");
    }
    // The server counts what each index gave out once the run's connections have ended.
    auto read = [&](const char* index) {
        const auto r = bwtest::PgRows(
            pg_->Uri(), std::string("SELECT idx_scan, idx_tup_read FROM pg_stat_user_indexes "
                                    "WHERE indexrelname = '") +
                            index + "'");
        return r.empty() ? std::string() : r[0];
    };
    std::string byKey;
    for (int tries = 0; tries < 100; ++tries) {
        byKey = read("nv_claims_pkey");
        if (!byKey.empty() && std::stol(byKey) >= kCertificates / 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(byKey.empty());
    ASSERT_GE(std::stol(byKey), kCertificates / 2) << "the given-back claims went by key";
    // What the commit's removal of the run's claims reads (each claim made, kept or given back,
    // at most a few times over); read for every certificate given back, it would be some 100,000.
    const std::string byRun = read("nv_claims_run");
    ASSERT_FALSE(byRun.empty());
    const long entries = std::stol(byRun.substr(byRun.find('|') + 1));
    EXPECT_LT(entries, 10 * kCertificates) << byRun;
}

TEST_F(PostgresStorage, APasswordComesFromThePasswordFileAndNeverShows) {
    // The role nv_pw authenticates with SCRAM over TCP (scripts/pgtest.sh).
    const std::string admin = bwtest::PgAdminUri();
    const size_t at = admin.find('@');
    const std::string hostAndDb = bwtest::PgUriOf(admin, pg_->Name()).substr(at + 1);
    const std::string host = hostAndDb.substr(0, hostAndDb.find(':'));
    const std::string port =
        hostAndDb.substr(host.size() + 1, hostAndDb.find('/') - host.size() - 1);
    {
        StorageManager m;
        m.SetPath("postgresql://nv_pw:wrong-s3cret@" + hostAndDb + "/");
        EXPECT_FALSE(m.Open());
        EXPECT_EQ(m.LastFailure().code, StorageCode::kLocation);
        EXPECT_EQ(m.LastFailure().message.find("wrong-s3cret"), std::string::npos)
            << m.LastFailure().message;
        EXPECT_NE(m.LastFailure().callString.find("nv_pw:***@"), std::string::npos)
            << m.LastFailure().callString;
    }
    {
        const fs::path pass = dir_ / "pgpass";
        std::ofstream(pass) << host << ":" << port << ":*:nv_pw:nv-secret-pw\n";
        fs::permissions(pass, fs::perms::owner_read | fs::perms::owner_write);
        ::setenv("PGPASSFILE", pass.c_str(), 1);
        StorageManager m;
        m.SetPath("postgresql://nv_pw@" + hostAndDb + "/");
        const bool opened = m.Open();
        ::unsetenv("PGPASSFILE");
        ASSERT_TRUE(opened) << m.LastFailure().message;
        EXPECT_TRUE(m.Execute("INSERT INTO T (a) VALUES ('x')"));
        m.Close();
    }
    EXPECT_EQ(bwtest::PgRows(pg_->Uri(), "SELECT a FROM \"T\""), Rows({"x"}));
}

TEST(StorageUri, AnUnreachableServerFailsToOpenWithoutThePassword) {
    StorageManager m;
    m.SetPath("postgresql://checker:s3cret@127.0.0.1:1/ndfl?sslmode=disable&password=other/");
    EXPECT_FALSE(m.Open());
    const StorageFailure& f = m.LastFailure();
    EXPECT_EQ(f.code, StorageCode::kLocation);
    EXPECT_NE(f.message.find("PostgreSQL"), std::string::npos) << f.message;
    for (const std::string* s : {&f.message, &f.callString}) {
        EXPECT_EQ(s->find("s3cret"), std::string::npos) << *s;
        EXPECT_EQ(s->find("other"), std::string::npos) << *s;
    }
    EXPECT_EQ(f.method, "openstorage");
    EXPECT_FALSE(m.IsOpen());
}

}  // namespace
