// The SQLite backend: one database file, norvane.sqlite, in the storage folder.
//
// Layout of the database:
//   nv_runs(id, opened, closed, committed, fatal, status)   one row per run. The row is written
//       before the run's transaction starts, so that a run that never commits (a killed process,
//       a rollback) is still recorded, with committed = 0; its data is not there. A committed
//       run carries the outcome the component gave (fatal 0 or 1, status the protocol's result
//       code "01", "02" or "03"; NULL when it gave none); a run dropped because it broke has
//       fatal = 1 and no status; one released unclosed or killed has neither.
//   nv_certificates(run, numdoc, agent, number, date, rate, person_inn, person_doc)
//       the duplicate-search keys of the stored certificates, indexed for both kinds of match.
//   the component's tables, named as the statements name them, each with the extra column
//       nv_run (the run that wrote the row) and, when the table has a NumDoc column, an index on
//       (nv_run, NumDoc). Columns carry no declared type: a value is stored as it was given
//       (integer, real or text).
// Names beginning with "nv_" or "sqlite_" belong to the storage and are refused as table names,
// and "nv_run" is refused as a column name.
//
// The database runs in WAL mode with synchronous=FULL: a run's commit is durable, and a process
// killed in the middle of a run leaves the database as it was before the run. A second process
// that opens a run on the same database waits up to 30 seconds for the first run to end.
//
// INSERT statements of the same table and columns run through one cached prepared statement;
// only the first of each shape checks the schema. One object serves one thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>

#include "brackwell/SqlBackend.h"

struct sqlite3;
struct sqlite3_stmt;

namespace brackwell {

class SqliteBackend final : public SqlBackend {
public:
    // Opens (creating when missing) the folder and the database file in it.
    explicit SqliteBackend(const std::filesystem::path& folder);
    ~SqliteBackend() override;
    SqliteBackend(const SqliteBackend&) = delete;
    SqliteBackend& operator=(const SqliteBackend&) = delete;

    void BeginRun() override;
    void CommitRun(const RunOutcome& outcome) override;
    void RollbackRun(bool failed = false) noexcept override;
    bool InRun() const override { return runId_ != 0; }
    int64_t RunId() const override { return runId_; }

    void DeclareTable(const SqlStatement& declaration) override;
    void Insert(const SqlStatement& insert, const CertificateKey* certificate = nullptr,
                int64_t numDoc = 0) override;
    int64_t DeleteByNumDoc(std::string_view table, int64_t numDoc) override;
    bool IsPlainTable(std::string_view table) override;
    std::optional<DuplicateInfo> FindDuplicate(const CertificateKey& key) override;
    std::string Location() const override { return file_.string(); }

    // The file name of the database in a storage folder.
    static constexpr const char* kFileName = "norvane.sqlite";

private:
    struct Stmt;
    struct TableInfo;

    [[noreturn]] void Fail(const std::string& what, int rc = 0) const;
    void Exec(const char* sql);
    // Gives a storage made before the keys carried their income year its year column.
    void AddYearWhereMissing();
    sqlite3_stmt* Prepare(const std::string& sql);
    Stmt& Cached(std::unique_ptr<Stmt>& slot, const char* sql);
    void Step(sqlite3_stmt* s, const char* what);
    void RequireRun() const;
    bool MarkRun(bool committed, const RunOutcome& outcome) noexcept;
    void UpgradeRunTable();
    void UndoStatement() noexcept;
    void ClearCaches();

    TableInfo& Table(std::string_view name);
    // The statement's table with at least its columns (an INSERT's or a declaration's).
    void EnsureTable(const SqlStatement& statement);
    void EnsureNumDocIndex(const std::string& table, const std::string& numDocColumn);
    void MakeInsertKey(const SqlStatement& insert);
    // The prepared INSERT of the statement's table and columns; nullptr when there is none yet
    // (key_ then holds the key to keep a new one under).
    Stmt* KnownInsert(const SqlStatement& insert);
    std::unique_ptr<Stmt> PrepareInsert(const SqlStatement& insert);
    // Binds the statement's values and runs it.
    void InsertRow(Stmt& stmt, const SqlStatement& insert);
    void StoreKey(const CertificateKey& key, int64_t numDoc);

    std::filesystem::path file_;
    sqlite3* db_ = nullptr;
    int64_t runId_ = 0;

    std::unique_ptr<Stmt> savepoint_, release_;
    std::unique_ptr<Stmt> findDuplicate_[3], storeKey_, deleteKeys_, schemaOf_;
    std::unordered_map<std::string, std::unique_ptr<Stmt>> inserts_;  // by table and columns
    std::unordered_map<uint64_t, Stmt*> insertsByShape_;  // the same, by SqlStatement::shapeId
    std::unordered_map<std::string, std::unique_ptr<Stmt>> deletes_;      // by table
    std::unordered_map<std::string, std::unique_ptr<TableInfo>> tables_;  // by folded name
    std::string key_;  // scratch: the cache key of the current INSERT
};

}  // namespace brackwell
