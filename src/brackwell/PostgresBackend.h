// The PostgreSQL backend: a storage path postgresql://... or postgres://... names a server and
// a database (libpq's URI; its environment variables, PGPASSFILE included, fill in what the URI
// leaves out). Several machines may check files into one database at once.
//
// Layout, as on SQLite (SqliteBackend.h): nv_runs, nv_certificates, the component's tables with
// nv_run and an index on (nv_run, NumDoc); every column of a component's table is text (the
// storage keeps what a statement said, as SQLite's untyped columns do; integers and reals are
// written in their shortest form). Names are matched with Latin letters folded, as on SQLite:
// a table is kept under the spelling that made it. A name that PostgreSQL would cut (longer than
// 63 bytes) is refused. nv_claims holds the certificates that open runs have claimed, one row
// per way of meeting a twin under a unique key, and nv_claim() claims and searches in one call.
//
// A run is one transaction on a connection of its own (the run's side, SqlBackend.h): nothing of
// it is visible to anybody before it commits, and a run whose process dies or whose connection
// breaks is rolled back by the server. Rows go to the server in pipeline mode: the statements of
// a batch are sent one after the other without waiting, and their results are read at a sync
// every few hundred. The run holds a transaction-level advisory lock on its id, which the server
// drops when the transaction ends however it ends: a claim whose run holds no lock is void.
// Tables, columns, the nv_runs row and claims are written on a second connection in short
// transactions of their own, so that another run sees them at once and waits for none of them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "brackwell/SqlBackend.h"

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace brackwell {

class PostgresBackend final : public SqlBackend {
public:
    explicit PostgresBackend(const std::string& uri);
    ~PostgresBackend() override;
    PostgresBackend(const PostgresBackend&) = delete;
    PostgresBackend& operator=(const PostgresBackend&) = delete;

    void BeginRun() override;
    void CommitRun(const RunOutcome& outcome) override;
    void RollbackRun(bool failed = false) noexcept override;
    bool InRun() const override { return runId_ != 0; }
    int64_t RunId() const override { return runId_; }

    void DeclareTable(const SqlStatement& declaration) override;
    void Insert(const SqlStatement& insert, const CertificateKey* certificate = nullptr,
                int64_t numDoc = 0) override;
    int64_t DeleteByNumDoc(std::string_view table, int64_t numDoc) override;
    void BeginBatch() override;
    void EndBatch() override;
    bool IsPlainTable(std::string_view table) override;
    std::optional<DuplicateInfo> FindOwnCopy(const CertificateKey& key) override;
    std::optional<DuplicateInfo> Claim(const CertificateKey& key, bool claim,
                                       const CertificateKey* release) override;
    void Unclaim(const CertificateKey& key) override;
    std::string Location() const override { return location_; }

    // The longest name PostgreSQL keeps whole, in bytes.
    static constexpr size_t kMaxNameBytes = 63;

private:
    struct TableInfo {
        bool exists = false;
        std::string name;                                      // as the catalog spells it
        std::unordered_map<std::string, std::string> columns;  // folded -> as spelt
        std::optional<bool> plain;
    };
    // A statement's text parameters (nullptr for NULL).
    struct Params {
        std::vector<std::string> text;
        std::vector<const char*> values;
        void Clear() {
            text.clear();
            values.clear();
        }
    };

    [[noreturn]] void Fail(PGconn* conn, const std::string& what) const;
    PGconn* Connect(const char* role);
    void RequireRun() const;
    void RequireNames(const SqlStatement& statement) const;
    void EnsureSchema();

    // The side connection, as a plain client.
    PGresult* SideExec(const std::string& sql, const std::vector<const char*>& params = {});
    void SideScript(const std::string& sql);
    TableInfo& Table(std::string_view name);
    std::string Actual(const TableInfo& table, const std::string& column) const;
    void EnsureTable(const SqlStatement& statement, bool onRun);

    // The run's connection, in pipeline mode.
    void Send(const std::string& sql, const Params* params = nullptr);
    void SendPrepared(const std::string& name, const Params& params);
    // Reads every result up to a sync; the rows of the last statement go to `rows`. Throws the
    // first failure (a BatchError inside a batch).
    void Sync(std::vector<std::vector<std::string>>* rows = nullptr);
    // Runs statements sent since the last sync as one atomic step outside a batch.
    void Immediate(const std::function<void()>& send,
                   std::vector<std::vector<std::string>>* rows = nullptr);
    // Sends a write as one item of the open batch, or outside a batch as an atomic step of its
    // own; a failed step forgets the statements prepared, which may be gone with it.
    void SendWrite(const std::function<void()>& send);
    std::string PreparedInsert(const SqlStatement& insert);
    // The run's statement that stores or removes a certificate's keys, prepared on first use:
    // sent as text, each would be parsed and planned again for every certificate.
    enum class KeysStatement { kStore, kRemove };
    const std::string& PreparedKeys(KeysStatement which);
    void ForgetPrepared();

    std::string uri_;
    std::string location_;
    PGconn* run_ = nullptr;
    PGconn* side_ = nullptr;
    int64_t runId_ = 0;

    bool inBatch_ = false;
    size_t batchItem_ = 0;             // the writer's statement being sent
    std::vector<size_t> outstanding_;  // per sent statement: its writer item
    Params params_;
    std::unordered_map<std::string, std::unique_ptr<TableInfo>> tables_;  // by folded name
    std::unordered_map<std::string, std::string> inserts_;  // table and columns -> prepared
    std::unordered_map<uint64_t, std::string> insertsByShape_;
    std::unordered_map<std::string, std::string> deletes_;  // folded table -> prepared
    std::string keys_[2];                                   // PreparedKeys, by KeysStatement
    std::unordered_set<std::string> touched_;               // folded tables this run has written
    size_t prepared_ = 0;
    std::vector<std::string> deferredRelease_;  // claims to give back with the next search
};

}  // namespace brackwell
