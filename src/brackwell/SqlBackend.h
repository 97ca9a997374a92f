// The SQL side of the storage manager: one small interface, so that the database behind it can
// be SQLite (a file in the storage folder) or a PostgreSQL server (a connection URI).
//
// A backend serves one run at a time: BeginRun opens it, CommitRun makes everything of the run
// durable at once, together with the run's outcome as the component gave it (RunOutcome),
// RollbackRun drops it. Every row a backend writes carries the id of the run, and DeleteByNumDoc
// reaches only rows of the current run, so a later run never touches what an earlier one stored
// although NumDoc restarts at 1 in every file. Several runs, in several processes or on several
// machines, may be open on one storage at once; none of them waits for another's whole file.
//
// Two sides, which two threads may use at once:
//   - the run's own rows: DeclareTable, Insert, DeleteByNumDoc, IsPlainTable, FindOwnCopy,
//     BeginBatch/EndBatch, CommitRun. One thread at a time: the run's writer, or the caller
//     once the writer is idle (WriteQueue.h).
//   - the other runs: Claim and Unclaim, from the caller's thread only, while the writer works.
//
// What a caller may rely on:
//   - Tables and columns are created on first use, named exactly as the statement names them, or
//     beforehand by DeclareTable; any name the recogniser accepts (SqlStatement.h) is quoted.
//     Each creation is a short transaction of its own, kept whatever becomes of the run.
//   - Insert outside a batch is atomic: when it throws, nothing of it (row, certificate key) is
//     left behind, and the run goes on.
//   - Inside a batch (BeginBatch ... EndBatch) statements may be sent without waiting for their
//     result; a failure there may be reported only by EndBatch, as a BatchError that names the
//     statement by its place in the batch. Either way such a failure breaks the run.
//   - When the database itself drops the run (a full disk, an I/O error, a server gone), every
//     later call of the run throws and CommitRun throws: a run is never half stored.
//   - Two runs never both claim one certificate: Claim finds the earliest committed copy, or a
//     claim of a run that is still open; only when there is neither does it claim the
//     certificate's keys for this run. A claim ends with its run (committed, rolled back, or its
//     process gone), so a failed run holds nothing.
//   - Every failure throws StorageError with a Russian text and a code.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "brackwell/CertificateKey.h"
#include "brackwell/SqlStatement.h"

namespace brackwell {

// Codes of the storage manager's own failures (ERRNO). The database's failures carry its own
// (positive) result codes.
namespace StorageCode {
inline constexpr int32_t kNone = 0;
inline constexpr int32_t kRefused = -1;    // the statement is not one of the accepted forms
inline constexpr int32_t kNotOpen = -2;    // no storage is open
inline constexpr int32_t kLocation = -3;   // the storage folder or address cannot be used
inline constexpr int32_t kRunBroken = -4;  // the run's transaction was lost; nothing is stored
inline constexpr int32_t kNotBuilt = -5;   // a kind of storage this build does not have
}  // namespace StorageCode

class StorageError : public std::runtime_error {
public:
    StorageError(const std::string& text, int32_t code, int32_t line = 0)
        : std::runtime_error(text), code_(code), line_(line) {}
    int32_t code() const { return code_; }
    int32_t line() const { return line_; }

private:
    int32_t code_;
    int32_t line_;
};

// A failure inside a batch that is known only once the batch ends: the statement that failed is
// the `index`-th (0-based) of the batch.
class BatchError : public StorageError {
public:
    BatchError(const StorageError& e, size_t index) : StorageError(e), index_(index) {}
    size_t index() const { return index_; }

private:
    size_t index_;
};

// Where an earlier copy of a certificate is.
struct DuplicateInfo {
    int64_t run = 0;     // the run that stored it
    int64_t numDoc = 0;  // its ordinal in that run's file; 0 for a claim of an open run
    std::string number;  // its number and date as stored (folded)
    std::string date;
    bool open = false;  // claimed by a run that has not committed yet
};

// What the component said of a run when it closed the storage: whether the run ended in its fatal
// error, and the result code its protocol shows ("01", "02", "03"). Unset when it said nothing.
struct RunOutcome {
    std::optional<bool> fatal;
    std::optional<std::string> status;
};

class SqlBackend {
public:
    virtual ~SqlBackend() = default;

    virtual void BeginRun() = 0;
    // Stores the run and its outcome. When it throws, the run is rolled back (as RollbackRun
    // with `failed` true).
    virtual void CommitRun(const RunOutcome& outcome) = 0;
    // Never throws: a run that cannot even be rolled back is rolled back by the database when
    // the connection closes. `failed`: the run is dropped because it broke, so it is recorded as
    // fatal; otherwise (released unclosed) its outcome is not known.
    virtual void RollbackRun(bool failed = false) noexcept = 0;
    virtual bool InRun() const = 0;
    virtual int64_t RunId() const = 0;

    // A declaration (SqlStatement::Kind::Declare): the table exists afterwards with at least its
    // columns.
    virtual void DeclareTable(const SqlStatement& declaration) = 0;
    // One INSERT of the component. With `certificate`, the key is stored with the row under
    // `numDoc` in the same atomic step, for later duplicate searches.
    virtual void Insert(const SqlStatement& insert, const CertificateKey* certificate = nullptr,
                        int64_t numDoc = 0) = 0;
    // Rows of the current run whose NumDoc is `numDoc`, and the run's certificate keys of that
    // ordinal. A table or column that does not exist holds no such rows: 0, not a failure.
    // Inside a batch the count may not be known yet: 0.
    virtual int64_t DeleteByNumDoc(std::string_view table, int64_t numDoc) = 0;
    // For the first INSERT of its shape: what only the caller may do for it (its names refused or
    // not, its table and columns made, each failure this call's), after which Insert inside a
    // batch writes it as any other. False when the backend leaves all of it to Insert.
    virtual bool PrepareInsert(const SqlStatement& insert) {
        (void)insert;
        return false;
    }
    // Brackets of a batch of the writer (see above). A backend that sends every statement at
    // once needs neither.
    virtual void BeginBatch() {}
    virtual void EndBatch() {}
    // True when writing rows of `table` can fail only when the run itself breaks (I/O, a full
    // disk): the table does not exist yet, or it exists in the form this backend makes it, with
    // no constraint, trigger or index of anybody else's. The storage manager lets such writes
    // run behind the component (see WriteQueue.h); any other table is written while it waits.
    virtual bool IsPlainTable(std::string_view table) = 0;
    // The first copy (lowest NumDoc) among the certificates the current run has stored so far.
    virtual std::optional<DuplicateInfo> FindOwnCopy(const CertificateKey& key) = 0;

    // The earliest copy (lowest run, then lowest NumDoc) among the committed runs, or else a
    // claim of another open run; nullopt when there is neither. With `claim`, and when nullopt
    // is the answer, the certificate's keys are claimed for this run before the search, so that
    // from then on every other run finds them. `release`: keys this run claimed for a
    // certificate it did not store, dropped first.
    virtual std::optional<DuplicateInfo> Claim(const CertificateKey& key, bool claim,
                                               const CertificateKey* release) = 0;
    // Drops this run's claim of the certificate (it was deleted again).
    virtual void Unclaim(const CertificateKey& key) = 0;

    // The database file or server the backend works on, for messages.
    virtual std::string Location() const = 0;
};

// The backend for a storage path: a connection URI (postgresql://, postgres://) or a folder.
// Throws StorageError when the storage cannot be opened.
std::unique_ptr<SqlBackend> OpenBackend(const std::string& storagePath);

// True when the path is a connection URI rather than a folder.
bool IsConnectionUri(std::string_view storagePath);
// The URI with any password replaced by "***", for messages.
std::string RedactUri(std::string_view uri);
// The URI of a storage path that is one: without the "/" the component appends to a folder.
std::string ConnectionUri(std::string_view storagePath);

// What the backends share of names. Every name reaches SQL text through QuoteSqlName: the
// recogniser accepts quoted names holding any character but control characters, "" included,
// so doubling the quote is what keeps a name a name.
inline constexpr const char* kRunColumn = "nv_run";
inline constexpr const char* kShapeColumn = "nv_shape";
std::string QuoteSqlName(std::string_view name);
// Refuses a table name the storage keeps for itself (nv_, sqlite_, pg_) and the storage's own
// column names.
void RequireComponentNames(const SqlStatement& statement);

}  // namespace brackwell
