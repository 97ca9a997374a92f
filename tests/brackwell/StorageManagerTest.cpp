// The storage manager on a real SQLite database: runs, statements, schema on first use, the
// run-bound DELETE, the duplicate search, failures. The database is checked through a
// connection of its own, which sees committed data only.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <utility>

#include "brackwell/BrackwellTest.h"
#include "brackwell/SqlBackend.h"
#include "brackwell/SqliteBackend.h"
#include "brackwell/StorageManager.h"

using namespace brackwell;
using bwtest::Db;
using bwtest::Rows;

namespace fs = std::filesystem;

namespace {

class StorageManagerTest : public bwtest::TempDirTest {
protected:
    std::string Folder() const { return (dir_ / "storage").string() + "/"; }
    fs::path File() const { return dir_ / "storage" / SqliteBackend::kFileName; }
    // A manager on the test's storage folder with its run open.
    std::unique_ptr<StorageManager> Opened() {
        auto m = std::make_unique<StorageManager>();
        m->SetPath(Folder());
        EXPECT_TRUE(m->Open()) << m->LastFailure().message;
        return m;
    }
    static void Exec(StorageManager& m, const std::string& sql) {
        EXPECT_TRUE(m.Execute(sql)) << sql << "\n" << m.LastFailure().message;
    }
    // The key properties the component puts for a certificate.
    static void Key(StorageManager& m, const std::string& num, const std::string& date,
                    const std::string& rate, const std::string& innUl, const std::string& fam,
                    const std::string& inn = "", const std::string& doc = "45 06 123456") {
        const std::string values[] = {num,          date,          rate, innUl,  "770701001",
                                      "",           "45286560000", fam,  "Иван", "Петрович",
                                      "01.02.1970", inn,           "21", doc};
        for (size_t i = 0; i < std::size(values); ++i)
            m.SetKey(static_cast<KeyField>(i), values[i]);
    }
};

// A connection URI as the storage's messages and the log show it: the password of its user part
// and of any password= parameter hidden. libpq reads the user part up to an "@" before the first
// "/", so a "?" or "#" in an unescaped password belongs to the password.
TEST(StorageUri, MessagesShowTheUriWithoutItsPassword) {
    const std::pair<const char*, const char*> cases[] = {
        {"postgresql://u:s3cret@host/db", "postgresql://u:***@host/db"},
        {"postgresql://u@host:5433/db", "postgresql://u@host:5433/db"},
        {"postgresql://u:pa?ss@host/db", "postgresql://u:***@host/db"},
        {"postgresql://u:pa#ss@host", "postgresql://u:***@host"},
        {"postgresql://u:pa?ss@host?password=x&sslmode=require",
         "postgresql://u:***@host?password=***&sslmode=require"},
        {"postgres://host/db?user=u&PASSWORD=s3cret", "postgres://host/db?user=u&PASSWORD=***"},
        {"postgresql://[::1]/db?password=s3cret", "postgresql://[::1]/db?password=***"},
    };
    for (const auto& [uri, shown] : cases) EXPECT_EQ(brackwell::RedactUri(uri), shown) << uri;
}

TEST_F(StorageManagerTest, ARunIsStoredWhenItClosesAndRecordedInTheRunTable) {
    auto m = Opened();
    ASSERT_TRUE(fs::exists(File()));  // the folder was created, trailing "/" and all
    EXPECT_EQ(m->LastFailure().message, "");
    Exec(*m, "INSERT INTO TMP_SPR (NumDoc,НомСпр) VALUES (1,'0001')");
    Exec(*m, "INSERT INTO TMP_SPR (NumDoc,НомСпр) VALUES (2,'0002')");
    const int64_t run = m->Backend()->RunId();
    {
        // The table is made at once, in a short transaction of its own; its rows wait for the
        // commit.
        Db db(File());
        EXPECT_EQ(db.One("SELECT count(*) FROM TMP_SPR"), "0");
        EXPECT_EQ(db.Rows("SELECT id, committed, closed IS NULL FROM nv_runs"),
                  Rows({std::to_string(run) + "|0|1"}));
    }
    m->Close();
    EXPECT_EQ(m->LastFailure().message, "");
    Db db(File());
    EXPECT_EQ(db.Rows("SELECT nv_run, NumDoc, НомСпр FROM TMP_SPR ORDER BY NumDoc"),
              Rows({std::to_string(run) + "|1|0001", std::to_string(run) + "|2|0002"}));
    EXPECT_EQ(
        db.One("SELECT committed, opened <= closed FROM nv_runs WHERE id = " + std::to_string(run)),
        "1|1");

    m->Close();  // closing again, and closing what was never opened, does nothing
    StorageManager never;
    EXPECT_NO_THROW(never.Close());
    EXPECT_EQ(never.LastFailure().message, "");
}

TEST_F(StorageManagerTest, TablesAndColumnsAreMadeOnFirstUseAndValuesKeepTheirKind) {
    auto m = Opened();
    Exec(*m, "INSERT INTO TMP_DV (NumDoc,Месяц,СумДоход) VALUES (1,'01',1500.5)");
    // A later record with a column the table does not have yet.
    Exec(*m, "INSERT INTO TMP_DV (NumDoc,Месяц,КодВычет,СумВычет) VALUES (1,'02','103',400)");
    Exec(*m, "INSERT INTO TMP_DV (NumDoc) VALUES (3)");
    Exec(*m, "INSERT INTO TMP_ERR (NumDoc,ЗнЭлем,ТекстОш) VALUES (0,'O''Brien','с \"кавычками\"')");
    Exec(*m, "INSERT INTO ТаблицаПользователя (Колонка) VALUES (NULL)");
    Exec(*m, "insert into tmp_dv (numdoc,СумДоход) values (4,-1.5E-6)");  // ASCII names fold
    m->Close();
    Db db(File());
    EXPECT_EQ(
        db.Rows("SELECT NumDoc, typeof(NumDoc), Месяц, typeof(Месяц), СумДоход, typeof(СумДоход), "
                "КодВычет, СумВычет, typeof(СумВычет) FROM TMP_DV ORDER BY rowid"),
        Rows({"1|integer|01|text|1500.5|real|<null>|<null>|null",
              "1|integer|02|text|<null>|null|103|400|integer",
              "3|integer|<null>|null|<null>|null|<null>|<null>|null",
              "4|integer|<null>|null|-1.5e-06|real|<null>|<null>|null"}));
    EXPECT_EQ(db.One("SELECT ЗнЭлем, ТекстОш FROM TMP_ERR"), "O'Brien|с \"кавычками\"");
    EXPECT_EQ(db.One("SELECT typeof(Колонка) FROM ТаблицаПользователя"), "null");
    // Every table with a NumDoc column has its index, so a run's DELETE never scans the table.
    EXPECT_EQ(
        db.One("SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND tbl_name = 'TMP_DV'"),
        "1");
    EXPECT_EQ(
        db.One("SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND tbl_name = 'TMP_ERR'"),
        "1");
}

TEST_F(StorageManagerTest, ADeclaredTableHasEveryColumnWhateverTheRunWrote) {
    auto m = Opened();
    // Names a configuration may spell: quoted, with a sign, a blank, a quote inside.
    Exec(*m, "CREATE TABLE IF NOT EXISTS TMP_ERR (NumDoc,\"№Спр\",ТекстОш)");
    Exec(*m, "CREATE TABLE IF NOT EXISTS \"Мои \"\"справки\"\"\" (NumDoc,\"Сумма, руб.\")");
    Exec(*m, "INSERT INTO \"Мои \"\"справки\"\"\" (NumDoc,\"Сумма, руб.\") VALUES (1,10)");
    m->Close();
    {
        Db db(File());
        EXPECT_EQ(db.Rows("SELECT name FROM pragma_table_info('TMP_ERR')"),
                  Rows({"nv_run", "NumDoc", "№Спр", "ТекстОш"}));
        EXPECT_EQ(db.One("SELECT count(*) FROM TMP_ERR"), "0");
        EXPECT_EQ(db.One("SELECT \"Сумма, руб.\" FROM \"Мои \"\"справки\"\"\""), "10");
        // Its NumDoc index, as for a table made by its first row.
        EXPECT_EQ(db.One("SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND tbl_name = "
                         "'TMP_ERR'"),
                  "1");
    }
    // A later declaration adds what is missing and keeps what is there; the table's statements
    // still go behind the caller afterwards, and a reserved name stays refused.
    m = Opened();
    Exec(*m, "INSERT INTO TMP_ERR (NumDoc,ТекстОш) VALUES (1,'до')");
    Exec(*m, "CREATE TABLE IF NOT EXISTS tmp_err (NumDoc,ТекстОш,ПрОтобр)");
    Exec(*m, "INSERT INTO TMP_ERR (NumDoc,ТекстОш) VALUES (2,'после')");
    Exec(*m, "INSERT INTO TMP_ERR (NumDoc,ТекстОш) VALUES (3,'ещё')");
    EXPECT_FALSE(m->Execute("CREATE TABLE IF NOT EXISTS nv_runs (x)"));
    EXPECT_EQ(m->LastFailure().code, StorageCode::kRefused);
    m->Close();
    Db db(File());
    EXPECT_EQ(db.Rows("SELECT name FROM pragma_table_info('TMP_ERR')"),
              Rows({"nv_run", "NumDoc", "№Спр", "ТекстОш", "ПрОтобр"}));
    EXPECT_EQ(db.Rows("SELECT ТекстОш FROM TMP_ERR ORDER BY NumDoc"), Rows({"до", "после", "ещё"}));
}

TEST_F(StorageManagerTest, EachRunKeepsTheOutcomeTheComponentGave) {
    {
        // A storage of an older build: its run table has no outcome columns.
        fs::create_directories(File().parent_path());
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(File().c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TABLE nv_runs(id INTEGER PRIMARY KEY, opened TEXT NOT NULL,"
                               " closed TEXT, committed INTEGER NOT NULL DEFAULT 0);"
                               "INSERT INTO nv_runs(opened, closed, committed) VALUES ('a','b',1)",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    auto m = Opened();
    m->SetFatal(false);
    m->SetStatus("01");
    m->Close();
    m = Opened();
    m->SetFatal(true);
    m->SetStatus("02");
    m->Close();
    m = Opened();  // the outcome of the run before is not carried over
    m->Close();
    m = Opened();
    m->SetFatal(false);
    m.reset();  // released without closestorage: nothing is known of it
    Db db(File());
    EXPECT_EQ(db.Rows("SELECT committed, fatal, status FROM nv_runs ORDER BY id"),
              Rows({"1|<null>|<null>", "1|0|01", "1|1|02", "1|<null>|<null>", "0|<null>|<null>"}));
}

TEST_F(StorageManagerTest, DeleteReachesOnlyTheRowsOfItsOwnRun) {
    auto first = Opened();
    Exec(*first, "INSERT INTO TMP_SPR (NumDoc,НомСпр) VALUES (1,'A')");
    Exec(*first, "INSERT INTO TMP_DV (NumDoc,Месяц) VALUES (1,'01')");
    first->Close();

    auto second = Opened();
    Exec(*second, "INSERT INTO TMP_SPR (NumDoc,НомСпр) VALUES (1,'B')");
    Exec(*second, "INSERT INTO TMP_SPR (NumDoc,НомСпр) VALUES (2,'C')");
    Exec(*second, "INSERT INTO TMP_DV (NumDoc,Месяц) VALUES (1,'02')");
    // As the component removes a rejected certificate: every table but TMP_SP and TMP_ERR, also
    // the tables that never got a row (TMP_IV does not even exist).
    for (const char* t : {"TMP_SPR", "TMP_DV", "TMP_SV", "TMP_IV"})
        Exec(*second, std::string("DELETE FROM ") + t + " WHERE NUMDOC=1");
    second->Close();

    Db db(File());
    EXPECT_EQ(db.Rows("SELECT NumDoc, НомСпр FROM TMP_SPR ORDER BY nv_run, NumDoc"),
              Rows({"1|A", "2|C"}));
    EXPECT_EQ(db.Rows("SELECT Месяц FROM TMP_DV"), Rows({"01"}));
    EXPECT_EQ(db.One("SELECT count(*) FROM sqlite_schema WHERE name = 'TMP_IV'"), "0");
}

// A DELETE removes every row of its NumDoc and no other, in whatever order the rows came: the
// same statements on a plain table in memory decide what is left. Written now and then in
// shapes the run has not met (the TMP_SPR rows also store certificate keys), so that the rows
// take every way into the staging database.
TEST_F(StorageManagerTest, ADeleteRemovesTheRowsOfItsNumDocInWhateverOrderTheyCame) {
    // "n" a row of NumDoc n (a literal: 2, 2.0, '2', NULL), "-n" the DELETE of NumDoc n.
    const std::vector<std::vector<std::string>> cases = {
        {"1", "1", "2", "2", "-2", "3", "-3", "4"},         // the component's way: the last one
        {"1", "2", "3", "-1", "4", "-4", "-2", "5"},        // an earlier one, then the last
        {"1", "2", "1", "-1", "3", "-3"},                   // the last NumDoc came before too
        {"1", "-5", "-1", "-1", "1", "-1", "2"},            // none, gone already, again
        {"'2'", "2.0", "NULL", "2", "-2", "3"},             // a text and NULL are no 2; 2.0 is
        {"3", "NULL", "3", "-3", "3", "-3", "NULL"},        // a NULL amid the last rows
        {"5", "4", "3", "-4", "6", "-5", "-3", "-6", "7"},  // falling, then rising
        {"-1", "1", "1", "-1", "1"},                        // before any row
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE("case " + std::to_string(c));
        fs::remove_all(dir_ / "storage");
        sqlite3* oracle = nullptr;
        ASSERT_EQ(sqlite3_open(":memory:", &oracle), SQLITE_OK);
        sqlite3_exec(oracle, "CREATE TABLE t(NumDoc, v)", nullptr, nullptr, nullptr);
        auto m = Opened();
        int written = 0;
        for (const std::string& step : cases[c]) {
            std::string sql;
            if (step[0] == '-') {
                sql = "DELETE FROM t WHERE NumDoc=" + step.substr(1);
                for (const char* table : {"TMP_SPR", "TMP_DV"})
                    Exec(*m,
                         std::string("DELETE FROM ") + table + " WHERE NUMDOC=" + step.substr(1));
            } else {
                const std::string v = std::to_string(++written);
                sql = "INSERT INTO t (NumDoc,v) VALUES (" + step + "," + v + ")";
                if (written % 3 == 1) {
                    Key(*m, v, "01.02.2007", "13", "7707083893", "Петров" + v);
                    ASSERT_TRUE(m->SeekDouble());
                }
                const std::string extra = written % 4 == 0 ? ",Месяц" : "";
                const std::string value = written % 4 == 0 ? ",'01'" : "";
                Exec(*m, "INSERT INTO TMP_SPR (NumDoc,НомСпр" + extra + ") VALUES (" + step + "," +
                             v + value + ")");
                Exec(*m, "INSERT INTO TMP_DV (NumDoc,СумДоход" + extra + ") VALUES (" + step + "," +
                             v + value + ")");
            }
            ASSERT_EQ(sqlite3_exec(oracle, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        }
        m->Close();
        m.reset();
        std::vector<std::string> expected;
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(oracle, "SELECT quote(NumDoc), v FROM t ORDER BY rowid", -1, &s,
                           nullptr);
        while (sqlite3_step(s) == SQLITE_ROW)
            expected.push_back(
                std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))) + "|" +
                reinterpret_cast<const char*>(sqlite3_column_text(s, 1)));
        sqlite3_finalize(s);
        sqlite3_close(oracle);
        Db db(File());
        EXPECT_EQ(db.Rows("SELECT quote(NumDoc), НомСпр FROM TMP_SPR ORDER BY rowid"), expected);
        EXPECT_EQ(db.Rows("SELECT quote(NumDoc), СумДоход FROM TMP_DV ORDER BY rowid"), expected);
        // A certificate key goes with its row (one whose NumDoc is no integer is kept under 0).
        EXPECT_EQ(db.One("SELECT count(*) FROM nv_certificates WHERE numdoc <> 0 AND numdoc NOT IN "
                         "(SELECT NumDoc FROM TMP_SPR WHERE NumDoc IS NOT NULL)"),
                  "0");
    }
}

// A run that brings many certificates into a storage with fewer has the keys' indexes made anew
// at its commit: they hold every key as inserted ones would, and the next runs find each kind of
// match through them.
TEST_F(StorageManagerTest, KeyIndexesMadeAnewAtALargeCommitFindEveryKindOfMatch) {
    auto first = Opened();
    const std::string schema = Db(File()).One(
        "SELECT group_concat(name || ':' || sql, ';') FROM (SELECT name, sql FROM "
        "sqlite_schema WHERE tbl_name = 'nv_certificates' AND type = 'index' "
        "ORDER BY name)");
    const int n = static_cast<int>(SqliteBackend::kRebuildKeys);
    for (int i = 1; i <= n; ++i) {
        const std::string v = std::to_string(i);
        Key(*first, v, "01.02.2007", "13", "7707083893", "Петров" + v, "7701" + v, "21 " + v);
        ASSERT_TRUE(first->SeekDouble());
        Exec(*first, "INSERT INTO TMP_SPR (NumDoc,НомСпр) VALUES (" + v + ",'" + v + "')");
    }
    first->Close();
    {
        Db db(File());
        EXPECT_EQ(db.One("PRAGMA integrity_check"), "ok");
        EXPECT_EQ(db.One("SELECT group_concat(name || ':' || sql, ';') FROM (SELECT name, sql FROM "
                         "sqlite_schema WHERE tbl_name = 'nv_certificates' AND type = 'index' "
                         "ORDER BY name)"),
                  schema);
    }
    auto second = Opened();
    // By number and date; by the person's INN; by the person's document: each its own index.
    Key(*second, "77", "01.02.2007", "13", "7707083893", "Другой", "", "");
    EXPECT_FALSE(second->SeekDouble());
    EXPECT_EQ(second->LastFailure().line, 77);
    Key(*second, "x1", "02.02.2007", "13", "7707083893", "Другой", "7701" + std::to_string(n));
    EXPECT_FALSE(second->SeekDouble());
    EXPECT_EQ(second->LastFailure().line, n);
    Key(*second, "x2", "03.02.2007", "13", "7707083893", "Петров5000", "", "21 5000");
    EXPECT_FALSE(second->SeekDouble());
    EXPECT_EQ(second->LastFailure().line, 5000);
    Key(*second, "x3", "04.02.2007", "13", "7707083893", "Никто", "", "21 0");
    EXPECT_TRUE(second->SeekDouble());
}

TEST_F(StorageManagerTest, ARefusedStatementFillsTheErrorMembersAndTheRunGoesOn) {
    auto m = Opened();
    const std::string bad = "INSERT INTO TMP_SPR (NumDoc) VALUES (1); DROP TABLE nv_runs";
    EXPECT_FALSE(m->Execute(bad));
    const StorageFailure& f = m->LastFailure();
    EXPECT_NE(f.message.find("не принят"), std::string::npos) << f.message;
    EXPECT_EQ(f.code, StorageCode::kRefused);
    EXPECT_EQ(f.line, 40);  // the ";"
    EXPECT_EQ(f.callString, bad);
    EXPECT_EQ(f.method, "execsql");

    const struct {
        const char* sql;
        int32_t code;
    } refused[] = {
        {"INSERT INTO nv_runs (id) VALUES (99)", StorageCode::kRefused},
        {"INSERT INTO sqlite_schema (name) VALUES ('x')", StorageCode::kRefused},
        {"INSERT INTO T (nv_run) VALUES (5)", StorageCode::kRefused},
        {"DELETE FROM TMP_SPR WHERE НомСпр=1", StorageCode::kRefused},
    };
    for (const auto& r : refused) {
        EXPECT_FALSE(m->Execute(r.sql)) << r.sql;
        EXPECT_EQ(m->LastFailure().code, r.code) << r.sql;
        EXPECT_NE(m->LastFailure().message, "") << r.sql;
    }
    Exec(*m, "INSERT INTO TMP_SPR (NumDoc) VALUES (2)");
    EXPECT_EQ(m->LastFailure().message, "");  // a success clears the last failure
    m->Close();
    Db db(File());
    EXPECT_EQ(db.Rows("SELECT NumDoc FROM TMP_SPR"), Rows({"2"}));
    EXPECT_EQ(db.One("SELECT count(*) FROM nv_runs"), "1");
    EXPECT_EQ(db.One("SELECT count(*) FROM sqlite_schema WHERE name = 'T'"), "0");
}

TEST_F(StorageManagerTest, AStatementThatTheDatabaseRejectsLeavesNoHalfRowNorNewColumn) {
    {
        auto m = Opened();
        Exec(*m, "INSERT INTO TMP_DV (NumDoc,Месяц) VALUES (1,'01')");
        m->Close();
    }
    {
        // Something outside the component that makes the database refuse a row.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(File().c_str(), &db), SQLITE_OK);
        ASSERT_EQ(
            sqlite3_exec(db,
                         "CREATE TRIGGER refuse BEFORE INSERT ON TMP_DV WHEN NEW.Месяц = '13' "
                         "BEGIN SELECT RAISE(ABORT, 'month 13'); END",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
        sqlite3_close(db);
    }
    auto m = Opened();
    // A new column and a refused row in one statement: neither stays.
    const std::string bad = "INSERT INTO TMP_DV (NumDoc,Месяц,НоваяКолонка) VALUES (2,'13','x')";
    EXPECT_FALSE(m->Execute(bad));
    EXPECT_EQ(m->LastFailure().code, SQLITE_CONSTRAINT_TRIGGER);
    EXPECT_NE(m->LastFailure().message.find("month 13"), std::string::npos)
        << m->LastFailure().message;
    EXPECT_EQ(m->LastFailure().callString, bad);
    // The same shape once more, now through the statement cache, and a good row after it.
    EXPECT_FALSE(m->Execute("INSERT INTO TMP_DV (NumDoc,Месяц) VALUES (2,'13')"));
    EXPECT_FALSE(m->Execute("INSERT INTO TMP_DV (NumDoc,Месяц) VALUES (2,'13')"));
    Exec(*m, "INSERT INTO TMP_DV (NumDoc,Месяц) VALUES (2,'02')");
    Exec(*m, "INSERT INTO TMP_DV (NumDoc,Месяц,НоваяКолонка) VALUES (3,'03','y')");
    m->Close();
    Db db(File());
    EXPECT_EQ(db.Rows("SELECT NumDoc, Месяц, НоваяКолонка FROM TMP_DV ORDER BY NumDoc"),
              Rows({"1|01|<null>", "2|02|<null>", "3|03|y"}));
}

TEST_F(StorageManagerTest, AStatementTooWideForTheRunsOwnCopyFailsAloneAndTheRunGoesOn) {
    // SQLite takes at most 2000 columns; the stored table has one more than the statement (the
    // run), the run's own copy two. The widest statement that fits the one but not the other
    // fails on its own call, as any refused statement does, and breaks nothing.
    auto m = Opened();
    std::string names = "NumDoc", values = "1";
    for (int i = 1; i < 1999; ++i) {
        names += ",К" + std::to_string(i);
        values += ",'" + std::to_string(i) + "'";
    }
    const std::string wide = "INSERT INTO TMP_WIDE (" + names + ") VALUES (" + values + ")";
    Exec(*m, "INSERT INTO TMP_SPR (NumDoc) VALUES (1)");
    EXPECT_FALSE(m->Execute(wide));
    EXPECT_NE(m->LastFailure().message, "");
    EXPECT_TRUE(m->LastFailure().callString == wide);
    Exec(*m, "INSERT INTO TMP_SPR (NumDoc) VALUES (2)");
    m->Close();
    EXPECT_EQ(m->LastFailure().message, "");
    Db db(File());
    EXPECT_EQ(db.Rows("SELECT NumDoc FROM TMP_SPR ORDER BY NumDoc"), Rows({"1", "2"}));
    EXPECT_EQ(db.One("SELECT committed FROM nv_runs"), "1");
}

TEST_F(StorageManagerTest, AProcessKilledInTheMiddleOfARunLeavesTheDatabaseAsItWas) {
    {
        auto m = Opened();
        Exec(*m, "INSERT INTO TMP_SPR (NumDoc,НомСпр) VALUES (1,'before')");
        m->Close();
    }
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child writes rows without end; the parent kills it while it does.
        ::close(ready[0]);
        StorageManager m;
        m.SetPath(Folder());
        if (!m.Open()) ::_exit(2);
        for (long i = 1;; ++i) {
            const std::string n = std::to_string(i);
            if (!m.Execute("INSERT INTO TMP_SPR (NumDoc,НомСпр) VALUES (" + n + ",'during')") ||
                !m.Execute("INSERT INTO НоваяТаблица (NumDoc,Текст) VALUES (" + n + ",'during')"))
                ::_exit(3);
            if (i == 2000 && ::write(ready[1], "r", 1) != 1) ::_exit(4);
        }
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the child did not start writing";
    ::usleep(20000);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    ::close(ready[0]);

    {
        Db db(File());
        EXPECT_EQ(db.Rows("SELECT NumDoc, НомСпр FROM TMP_SPR"), Rows({"1|before"}));
        EXPECT_EQ(db.One("SELECT count(*) FROM НоваяТаблица"), "0");
        // The killed run is on record, as never committed.
        EXPECT_EQ(db.Rows("SELECT committed, closed IS NULL FROM nv_runs ORDER BY id"),
                  Rows({"1|0", "0|1"}));
    }
    // The next run works as if nothing had happened.
    auto m = Opened();
    Exec(*m, "INSERT INTO TMP_SPR (NumDoc,НомСпр) VALUES (1,'after')");
    m->Close();
    Db db(File());
    EXPECT_EQ(db.Rows("SELECT НомСпр FROM TMP_SPR ORDER BY nv_run"), Rows({"before", "after"}));
}

TEST_F(StorageManagerTest, ARunThatIsNotClosedIsNotStored) {
    {
        auto m = Opened();
        Exec(*m, "INSERT INTO TMP_SPR (NumDoc,НомСпр) VALUES (1,'lost')");
    }  // released without closestorage
    Db db(File());
    EXPECT_EQ(db.One("SELECT count(*) FROM TMP_SPR"), "0");
    EXPECT_EQ(db.Rows("SELECT committed, closed IS NOT NULL FROM nv_runs"), Rows({"0|1"}));
}

TEST_F(StorageManagerTest, SeekDoubleFindsCopiesWithinTheRunAndInCommittedRuns) {
    auto m = Opened();
    // The component's order: key, seekdouble, then the certificate's TMP_SPR row.
    Key(*m, "0001", "10.01.2008", "13", "7701234567", "Иванов");
    EXPECT_TRUE(m->SeekDouble());
    Exec(*m, "INSERT INTO TMP_SPR (NumDoc,НомСпр) VALUES (1,'0001')");
    Key(*m, "0002", "10.01.2008", "13", "7701234567", "Петров");
    EXPECT_TRUE(m->SeekDouble());
    Exec(*m, "INSERT INTO TMP_SPR (NumDoc,НомСпр) VALUES (2,'0002')");

    // Certificate 3 of the same file repeats certificate 2 (blanks and letter case aside).
    Key(*m, " 0002 ", "10.01.2008", "13", "7701234567", "ПЕТРОВ");
    EXPECT_FALSE(m->SeekDouble());
    EXPECT_EQ(m->LastFailure().code, StorageManager::kDuplicateCode);
    EXPECT_EQ(m->LastFailure().line, 2);
    EXPECT_EQ(m->LastFailure().method, "seekdouble");
    EXPECT_NE(m->LastFailure().message.find("этого файла"), std::string::npos)
        << m->LastFailure().message;
    m->Close();

    auto next = Opened();
    const struct {
        const char *num, *date, *rate, *innUl, *fam, *inn, *doc;
        bool fresh;
        int line;
    } cases[] = {
        {"0001", "10.01.2008", "13", "7701234567", "Сидоров", "", "1", false,
         1},  // agent, number, date, rate
        {"0001", "10.01.2008", "30", "7701234567", "Сидоров", "", "1", true, 0},  // another rate
        {"0001", "11.01.2008", "13", "7701234567", "Сидоров", "", "1", true, 0},  // another date
        {"0001", "10.01.2008", "13", "7702000000", "Иванов", "", "45 06 123456", true,
         0},  // another agent
        // Same person, agent and rate under another number: by document, with or without INN.
        {"0777", "15.02.2008", "13", "7701234567", "Иванов", "", "4506123456", false, 1},
        {"0777", "15.02.2008", "13", "7701234567", "иванов", "500100732259", "45 06 123456", false,
         1},
        {"0777", "15.02.2008", "13", "7701234567", "Иванов", "", "45 06 999999", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.num) + " " + c.date + " " + c.rate + " " + c.innUl + " " +
                     c.fam + " " + c.doc);
        Key(*next, c.num, c.date, c.rate, c.innUl, c.fam, c.inn, c.doc);
        EXPECT_EQ(next->SeekDouble(), c.fresh);
        EXPECT_EQ(next->LastFailure().line, c.line);
        EXPECT_EQ(next->LastFailure().code, c.fresh ? 0 : StorageManager::kDuplicateCode);
        if (!c.fresh) {
            EXPECT_NE(next->LastFailure().message.find("файла запуска"), std::string::npos)
                << next->LastFailure().message;
        }
    }
    next->Close();
}

TEST_F(StorageManagerTest, ARejectedOrUncommittedCertificateIsNoDuplicate) {
    {
        auto m = Opened();
        Key(*m, "0001", "10.01.2008", "13", "7701234567", "Иванов");
        EXPECT_TRUE(m->SeekDouble());
        Exec(*m, "INSERT INTO TMP_SPR (NumDoc,НомСпр) VALUES (1,'0001')");
        // Certificate 2 is checked but rejected before its row is written: no key is kept.
        Key(*m, "0002", "10.01.2008", "13", "7701234567", "Петров");
        EXPECT_TRUE(m->SeekDouble());
        Exec(*m, "INSERT INTO TMP_DV (NumDoc,Месяц) VALUES (3,'01')");
        // Certificate 1 turns out rejected at its end and is deleted.
        Exec(*m, "DELETE FROM TMP_SPR WHERE NUMDOC=1");
        Key(*m, "0001", "10.01.2008", "13", "7701234567", "Иванов");
        EXPECT_TRUE(m->SeekDouble());
        Key(*m, "0002", "10.01.2008", "13", "7701234567", "Петров");
        EXPECT_TRUE(m->SeekDouble());
        // A run that is never closed.
        Key(*m, "0009", "10.01.2008", "13", "7701234567", "Смирнов");
        EXPECT_TRUE(m->SeekDouble());
        Exec(*m, "INSERT INTO TMP_SPR (NumDoc,НомСпр) VALUES (4,'0009')");
    }
    auto m = Opened();
    Key(*m, "0009", "10.01.2008", "13", "7701234567", "Смирнов");
    EXPECT_TRUE(m->SeekDouble());
    m->Close();
}

TEST_F(StorageManagerTest, APersonIsMatchedOnlyWithinOneIncomeYear) {
    {
        auto m = Opened();
        Key(*m, "0001", "10.01.2008", "13", "7701234567", "Иванов", "500100732259");
        m->SetKey(KeyField::SprGod, "2007");
        ASSERT_TRUE(m->SeekDouble());
        Exec(*m, "INSERT INTO TMP_SPR (NumDoc,НомСпр) VALUES (1,'0001')");
        m->Close();
    }
    // The next year's file of the same employer: the same people, numbers starting again.
    auto m = Opened();
    const struct {
        const char *num, *date, *year;
        bool fresh;
    } cases[] = {
        {"0001", "12.01.2009", "2008", true},
        {"0001", "10.01.2008", "2008", true},   // even number and date: another year's certificate
        {"0777", "15.02.2008", "2007", false},  // the same person in the same year
        {"0777", "15.02.2009", "", true},       // no year put: the date's year, 2009, stands in
        {"0777", "15.02.2007", "", false},      // ... and meets the year put for the stored one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.num) + " " + c.date + " " + c.year);
        Key(*m, c.num, c.date, "13", "7701234567", "Иванов", "500100732259");
        m->SetKey(KeyField::SprGod, c.year);
        EXPECT_EQ(m->SeekDouble(), c.fresh);
    }
    m->Close();
}

TEST_F(StorageManagerTest, AStorageMadeBeforeTheIncomeYearKeepsFindingItsCertificates) {
    // The key table as storages had it before the income year joined the key.
    fs::create_directories(dir_ / "storage");
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(File().c_str(), &db), SQLITE_OK);
        const char* sql =
            "CREATE TABLE nv_runs(id INTEGER PRIMARY KEY, opened TEXT NOT NULL, closed TEXT,"
            " committed INTEGER NOT NULL DEFAULT 0);"
            "INSERT INTO nv_runs VALUES (1, 'x', 'y', 1);"
            "CREATE TABLE nv_certificates(run INTEGER NOT NULL, numdoc INTEGER NOT NULL,"
            " agent TEXT NOT NULL, number TEXT, date TEXT, rate TEXT, person_inn TEXT,"
            " person_doc TEXT);"
            "CREATE INDEX nv_certificates_inn ON nv_certificates(agent, rate, person_inn, run,"
            " numdoc) WHERE person_inn IS NOT NULL;"
            "INSERT INTO nv_certificates VALUES (1, 1, 'U7701234567/770701001', '0001',"
            " '10.01.2008', '13', '500100732259', NULL);";
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    auto m = Opened();
    Key(*m, "0777", "20.01.2008", "13", "7701234567", "Иванов", "500100732259");
    EXPECT_FALSE(m->SeekDouble());  // the stored key's date gives it its year
    EXPECT_EQ(m->LastFailure().line, 1);
    Key(*m, "0777", "20.01.2009", "13", "7701234567", "Иванов", "500100732259");
    EXPECT_TRUE(m->SeekDouble());
    m->Close();
    Db db(File());
    EXPECT_EQ(db.One("SELECT year FROM nv_certificates WHERE run = 1"), "2008");
    EXPECT_EQ(db.One("SELECT count(*) FROM sqlite_schema WHERE name = 'nv_certificates_inn'"), "0");
}

TEST_F(StorageManagerTest, TheDuplicateSearchUsesAnIndexForEveryKindOfMatch) {
    // Enough stored certificates that the planner has a choice to make.
    auto m = Opened();
    for (int i = 1; i <= 300; ++i) {
        Key(*m, std::to_string(i), "10.01.2008", "13", "7701234567", "Фамилия" + std::to_string(i),
            i % 2 ? "" : "77" + std::to_string(1000000000 + i),
            "45 06 " + std::to_string(100000 + i));
        ASSERT_TRUE(m->SeekDouble());
        Exec(*m, "INSERT INTO TMP_SPR (NumDoc) VALUES (" + std::to_string(i) + ")");
    }
    m->Close();
    Db db(File());
    const char* queries[] = {
        "SELECT run, numdoc FROM nv_certificates WHERE agent = 'a' AND year = 'y' AND number = 'n' "
        "AND date = 'd' AND rate = 'r'"
        " ORDER BY run, numdoc LIMIT 1",
        "SELECT run, numdoc FROM nv_certificates WHERE agent = 'a' AND year = 'y' AND rate = 'r' "
        "AND person_inn = 'i'"
        " AND person_inn IS NOT NULL ORDER BY run, numdoc LIMIT 1",
        "SELECT run, numdoc FROM nv_certificates WHERE agent = 'a' AND year = 'y' AND rate = 'r' "
        "AND person_doc = 'p'"
        " AND person_doc IS NOT NULL ORDER BY run, numdoc LIMIT 1",
    };
    for (const char* q : queries) {
        const Rows plan = db.Rows(std::string("EXPLAIN QUERY PLAN ") + q);
        ASSERT_FALSE(plan.empty());
        // One indexed search and no sort: the index order already gives the earliest copy.
        EXPECT_EQ(plan.size(), 1u) << q;
        EXPECT_NE(plan.front().find("SEARCH nv_certificates USING"), std::string::npos)
            << plan.front();
    }
}

TEST_F(StorageManagerTest, CallsWithoutAnOpenStorageFail) {
    StorageManager m;
    EXPECT_FALSE(m.Execute("INSERT INTO T (a) VALUES (1)"));
    EXPECT_EQ(m.LastFailure().code, StorageCode::kNotOpen);
    EXPECT_EQ(m.LastFailure().message, "Хранилище не открыто");
    // false would read as "a duplicate was found", so the search raises instead.
    EXPECT_THROW(m.SeekDouble(), StorageError);
    EXPECT_EQ(m.LastFailure().method, "seekdouble");
}

TEST_F(StorageManagerTest, AStoragePathThatCannotBeAFolderFailsToOpen) {
    fs::create_directories(dir_);
    { std::ofstream(dir_ / "file") << "x"; }
    StorageManager m;
    m.SetPath((dir_ / "file").string() + "/");
    EXPECT_FALSE(m.Open());
    EXPECT_EQ(m.LastFailure().code, StorageCode::kLocation);
    EXPECT_NE(m.LastFailure().message.find("каталог"), std::string::npos)
        << m.LastFailure().message;

    // A database file that is no database.
    fs::create_directories(dir_ / "garbage");
    { std::ofstream(dir_ / "garbage" / "NORVANE.SQLITE") << std::string(4096, 'x'); }
    m.SetPath((dir_ / "garbage").string());
    EXPECT_FALSE(m.Open());
    EXPECT_NE(m.LastFailure().message, "");
    EXPECT_EQ(m.LastFailure().code, SQLITE_NOTADB);
}

}  // namespace
