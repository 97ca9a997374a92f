// The SQLite backend: the storage folder holds the database norvane.sqlite and, while runs are
// open, what lets several of them work at once.
//
// Layout of the database:
//   nv_runs(id, opened, closed, committed, fatal, status)   one row per run. The row is written
//       when the run opens, so that a run that never commits (a killed process, a rollback) is
//       still recorded, with committed = 0; its data is not there. A committed run carries the
//       outcome the component gave (fatal 0 or 1, status the protocol's result code "01", "02"
//       or "03"; NULL when it gave none); a run dropped because it broke has fatal = 1 and no
//       status; one released unclosed or killed has neither.
//   nv_certificates(run, numdoc, agent, number, date, rate, person_inn, person_doc, year)
//       the duplicate-search keys of the stored certificates, indexed for each kind of match.
//   the component's tables, named as the statements name them, each with the extra column
//       nv_run (the run that wrote the row) and, when the table has a NumDoc column, an index on
//       (nv_run, NumDoc). Columns carry no declared type: a value is stored as it was given
//       (integer, real or text).
// Names beginning with "nv_" or "sqlite_" belong to the storage and are refused as table names,
// and "nv_run" is refused as a column name.
//
// Concurrent runs. SQLite has one writer at a time, so no run keeps the database's write lock
// for its file: a run writes its rows into a staging database of its own
// (norvane-run-<id>.sqlite beside the storage, no journal on disk; its own certificate keys are
// found there by their digests, nv_digests, see RunKeyDigests.h), and its commit copies them into
// norvane.sqlite in one short transaction, together with its nv_runs row. The staging tables
// have no indexes until the run needs one: the rows of a rejected certificate, which the
// component deletes right after writing them, are found as the last rows of each table
// (StageTail); the first DELETE of anything else, or the first search for an own copy, makes the
// index it needs, which is kept up from then on. Tables and
// columns are made in norvane.sqlite in short transactions of their own when first used.
// Certificates that open runs have claimed are in norvane-claims-NN.sqlite (a unique key per way
// of meeting a twin, see CertificateKey::MatchKeys; 32 shards by agent and income year, so that
// runs of other employers or years never take turns); a run holds a lock on its own byte of
// norvane-runs.lock while it is open, which the system drops when its process ends, so a claim
// of a run whose process is gone is void and the next run that needs it takes it over. What a
// killed run leaves (its staging file, its claims) is removed by the next run that opens the
// storage.
//
// A run alone in a shard. Most runs have their employer and income year to themselves, and a
// claim written for every certificate would then cost more than its check. When a run first
// meets a certificate of a shard that no open run uses, it takes that shard's byte of
// norvane-runs.lock (AloneByte) for writing; a run that uses a shard beside others holds it
// for reading till it ends. While a run holds it for writing, no other run can claim or commit
// a certificate of that shard: the run keeps its claims of it in memory, and reads the stored
// certificates of it in a snapshot, which nobody can change there (the snapshot is begun after
// the shard's lock, and begun anew now and then, so that it never keeps the database's log
// from being checkpointed while runs of other shards commit). A run that finds a shard taken for
// writing knocks (a read lock on the shard's KnockByte) and waits for the byte. The run alone
// watches for knocks on a thread of its own, whatever its caller is doing: it then writes the
// claims it kept of that shard into it and turns its lock into a read lock, so that the newcomer
// starts with every claim in place, and from then on both claim there as described above; its
// other shards stay its own. The claims kept in memory are bounded (kAloneClaimBytes): past that
// they are appended to a file of the run's own (norvane-run-<id>.claims), which is read only
// when a newcomer knocks; a run nobody knocks on writes none of its claims into a shard. Runs of
// other employers or years are thus alone at the same time, each in its shards.
// A killed run alone holds nothing: its claims are gone with it (its file is removed by the
// next run that opens the storage), and the system drops its lock.
//
// norvane.sqlite runs in WAL mode with synchronous=FULL: a commit is durable, and a process
// killed at any moment leaves it as it was before the run. Runs take turns at writing it
// (kWriteTurnByte, held from BEGIN to COMMIT): a commit copies a whole run, and runs that commit
// at the same time queue behind each other for as long as the ones before them take, where
// SQLite's own wait would give up. A wait for anything else (a program other than a run that
// writes the database) is bounded (30 seconds).
//
// INSERT statements of the same table and columns run through one cached prepared statement;
// only the first of each shape checks the schema. The run's side (SqlBackend.h) and the side of
// the other runs use connections of their own, so the writer thread and the duplicate search
// never share one.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "brackwell/SqlBackend.h"
#include "platform/fs/FileSystem.h"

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
    bool PrepareInsert(const SqlStatement& insert) override;
    void BeginBatch() override { inBatch_ = true; }
    void EndBatch() override { inBatch_ = false; }
    bool IsPlainTable(std::string_view table) override;
    std::optional<DuplicateInfo> FindOwnCopy(const CertificateKey& key) override;
    std::optional<DuplicateInfo> Claim(const CertificateKey& key, bool claim,
                                       const CertificateKey* release) override;
    void Unclaim(const CertificateKey& key) override;
    std::string Location() const override;

    // The file names in a storage folder.
    static constexpr const char* kFileName = "norvane.sqlite";
    static constexpr const char* kClaimsPrefix = "norvane-claims-";  // + shard + ".sqlite"
    static constexpr unsigned kClaimShards = 32;
    static constexpr const char* kLockFileName = "norvane-runs.lock";
    static constexpr const char* kStagePrefix = "norvane-run-";
    // Bytes of norvane-runs.lock beyond every run's own (a run's is its id): for each shard,
    // the one a run alone there holds for writing and the others for reading, and the one a
    // newcomer knocks on.
    static constexpr int64_t kShardBytes = int64_t{1} << 62;
    static constexpr int64_t AloneByte(unsigned shard) { return kShardBytes + 2 * int64_t{shard}; }
    static constexpr int64_t KnockByte(unsigned shard) { return AloneByte(shard) + 1; }
    // The byte a run holds for writing while it writes norvane.sqlite (see WriteTurn).
    static constexpr int64_t kWriteTurnByte = kShardBytes + 2 * int64_t{kClaimShards};
    // The shard of an employer (agent) and income year: every way of meeting a twin names both.
    static unsigned ShardOf(std::string_view agent, std::string_view year);
    // The claims a run alone keeps in memory before it writes them into the shards.
    static constexpr size_t kAloneClaimBytes = size_t{1} << 20;
    // The certificate keys a commit must bring, and no fewer than are stored, for the keys'
    // indexes to be made anew rather than inserted into one key at a time.
    static constexpr int64_t kRebuildKeys = 10000;

private:
    class Connection;
    struct Stmt;
    struct TableInfo;
    class WriteTurn;

    // The component's table in norvane.sqlite with at least the statement's columns, each
    // missing one made in a short transaction of its own. False when nothing was missing.
    void EnsureStoredTable(const SqlStatement& statement);
    // The same in the staging database (inside the run's transaction there).
    void EnsureStageTable(const SqlStatement& statement);
    void RequireRun() const;
    void RequireNames(const SqlStatement& statement) const;
    bool RunAlive(int64_t run) const;
    bool LockRun(int64_t run);
    void UnlockRun(int64_t run) noexcept;
    void RemoveStaleRuns() noexcept;
    void OpenStage();
    void DropStage() noexcept;
    // Runs `step` on the staging database as one statement: all of it, or, when it throws,
    // none of it (and the caches forget what it made).
    void InStageStatement(const std::function<void()>& step);
    // Inside the writer's batch (`batch`) the step alone, else as one statement.
    void InBatchOrStatement(bool batch, const std::function<void()>& step);
    bool MarkRun(bool committed, const RunOutcome& outcome) noexcept;
    // Whether the commit makes the certificate keys' indexes anew rather than inserting into
    // them: the run brings at least kRebuildKeys keys, and no fewer than are stored.
    bool RebuildKeyIndexes();
    void ReleaseClaims() noexcept;
    void TrialInsert(const SqlStatement& insert);
    static unsigned ShardOf(const CertificateKey& key) { return ShardOf(key.agent, key.year); }
    Connection& Claims(unsigned shard);
    Connection& Claims(const CertificateKey& key) { return Claims(ShardOf(key)); }
    // Alone or with others in a shard, as the run first meets it (the caller's thread, holding
    // neither mutex: it may wait for another run's watcher); the watcher of a run alone.
    void JoinShard(unsigned shard);
    void WatchForNewcomers();
    // Whether a newcomer holds a shard's knock byte; asked of the lock file alone.
    bool Knocked(unsigned shard) const;
    void StopWatching() noexcept;
    void LeaveRuns() noexcept;
    struct KeptClaims;
    // The claims kept in memory written into the shards (under shardMutex_ while the watcher
    // runs).
    void PublishClaims(const KeptClaims& claims);
    // The watcher's, on a knock: every claim of the shard written into it, then its lock
    // shared.
    bool PublishShardAndShare(unsigned shard);
    // The caller's, past kAloneClaimBytes: kept_ appended to the claims file.
    void SpillKept();
    void PublishSpilled(unsigned shard);
    void DropSpill() noexcept;
    std::filesystem::path SpillFile() const;
    std::optional<DuplicateInfo> ClaimAlone(const CertificateKey& key, bool claim);
    void UnclaimAlone(const CertificateKey& key);
    void UnclaimShared(const CertificateKey& key);
    // The committed certificates searched: in the snapshot while alone in the key's shard, else
    // as they are now.
    std::optional<DuplicateInfo> FindStored(const CertificateKey& key, bool alone);
    // The snapshot's read transaction ended; with `forget`, what it learnt of employers too.
    void EndSnapshot(bool forget = true) noexcept;
    void InspectClaims(Connection& claims, const CertificateKey& key,
                       const std::vector<std::string>& keys, bool inspect,
                       std::vector<std::string>& claimed, std::optional<DuplicateInfo>& open);
    // The staging database's prepared INSERT of the statement's shape, when there is one.
    struct StageShape;
    StageShape* StageInsert(const SqlStatement& insert);

    // Where the rows of one staging table stand by NumDoc. The component deletes a rejected
    // certificate's rows right after writing them, so they are the last ones of each table: such a
    // DELETE reads only the rows past `tailFrom`, and staging tables need no index by NumDoc,
    // which every row would otherwise be written into. Any other DELETE makes the index first
    // (once; it is kept up from then on) and uses it.
    struct StageTail {
        bool known = true;     // false: nothing is known, every DELETE goes through the index
        bool indexed = false;  // the index by (nv_run, NumDoc) is there
        bool hasTail = false;
        int64_t tailNumDoc = 0;  // the NumDoc of the rows from tailFrom on (NULLs and texts aside)
        int64_t tailFrom = 0;    // rowid of the first of them
        // At least the largest integer NumDoc of the rows before tailFrom.
        int64_t maxBefore = INT64_MIN;
        // Its DELETEs, at the tail and through the index, once prepared (the stage's cache).
        sqlite3_stmt* atTail = nullptr;
        sqlite3_stmt* anywhere = nullptr;
        void Wrote(const SqlValue& numDoc, int64_t rowid);
    };
    StageTail& TailOf(std::string_view table);
    // The staging rows of numDoc removed from a table (or, with `keys`, from nv_certificates).
    int64_t RemoveFromStage(std::string_view table, bool keys, int64_t numDoc);
    // After a part of the staging transaction was rolled back: what was learnt may be untrue.
    void ForgetTails() noexcept;
    // The indexes that find the run's own certificates by digest and by NumDoc, made when first
    // needed: most runs never look for an own copy.
    void IndexStageKeys();
    void BuildStageIndex(const std::string& sql);

    std::filesystem::path folder_;
    std::filesystem::path stageFile_;
    std::unique_ptr<Connection> main_;  // norvane.sqlite: runs, tables, commits, the search
    // The shards this run has used. A shard's connection is the watcher's only while the run is
    // alone there (and then under shardMutex_), else the caller's.
    std::array<std::unique_ptr<Connection>, kClaimShards> claims_;
    std::unique_ptr<Connection> stage_;  // the open run's staging database
    // By folded table name, and kCertificatesTail for nv_certificates; the stage's holder only.
    std::unordered_map<std::string, StageTail> stageTails_;
    bool stageKeysIndexed_ = false;
    int lockFd_ = -1;
    int64_t runId_ = 0;
    bool inBatch_ = false;  // the writer's batch: the run's side alone, no schema work on main_

    // The claims of a run alone not yet in their shards, one record each, packed: the shard,
    // the number of match keys, then each key, the certificate's number and its date, each as a
    // 32-bit length and its bytes. `at` holds where each record begins.
    struct KeptClaims {
        std::string bytes;
        std::vector<uint32_t> at;
        bool empty() const { return at.empty(); }
        void clear() {
            bytes.clear();
            at.clear();
        }
        // Removes the claim of these match keys; false when it is not here.
        bool Drop(const std::vector<std::string>& keys);
        // Takes the claims of one shard out.
        KeptClaims Take(unsigned shard);
    };
    // Guards shards_, kept_, the claims file and what is known of it, aloneFailure_.
    std::mutex aloneMutex_;
    // Guards the claims shards (claims_) while the watcher runs. Taken after aloneMutex_ when
    // both are needed.
    std::mutex shardMutex_;
    // Where the run stands in each shard: not met yet, alone there, or beside others.
    enum class InShard : unsigned char { kUnjoined, kAlone, kShared };
    std::array<InShard, kClaimShards> shards_{};
    KeptClaims kept_;
    // The claims file, its length, and the claims given up after they went into it (the match
    // keys, and the length of the file then: only records before that are void).
    nvfs::AppendStream spill_;
    uint64_t spilled_ = 0;
    struct Dropped {
        std::vector<std::string> keys;
        uint64_t before = 0;
    };
    std::vector<Dropped> dropped_;
    std::optional<StorageError> aloneFailure_;  // the claims could not be written: run broken
    bool stopWatching_ = false;
    std::condition_variable watcherWake_;
    std::thread watcher_;
    std::unique_ptr<Connection> search_;  // norvane.sqlite, read in a snapshot while alone
    bool inSnapshot_ = false;             // the caller's thread only
    unsigned snapshotSearches_ = 0;       // since the snapshot began
    // While alone in their shard: whether any committed certificate has this agent and income
    // year (agent, a unit separator, the year). Nobody else can commit one there meanwhile, and
    // most files are an employer's first of their year: the three searches then need not run.
    std::unordered_map<std::string, bool> snapshotPairs_;
};

}  // namespace brackwell
