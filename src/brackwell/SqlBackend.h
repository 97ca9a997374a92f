// The SQL side of the storage manager: one small interface, so that the database behind it can
// be SQLite (a file in the storage folder) today and a PostgreSQL server later.
//
// A backend serves one connection and, at a time, one run: BeginRun opens the run's transaction,
// CommitRun makes everything of the run durable at once, together with the run's outcome as the
// component gave it (RunOutcome), RollbackRun drops it. Every row a backend
// writes carries the id of the run, and DeleteByNumDoc reaches only rows of the current run, so a
// later run never touches what an earlier one stored although NumDoc restarts at 1 in every file.
//
// What a caller may rely on:
//   - Tables and columns are created on first use, named exactly as the statement names them, or
//     beforehand by DeclareTable; any name the recogniser accepts (SqlStatement.h) is quoted.
//   - Insert is atomic: when it throws, nothing of it (row, new table or column, certificate key)
//     is left behind, and the run goes on.
//   - When the database itself drops the run's transaction (a full disk, an I/O error), every
//     later call of the run throws and CommitRun throws: a run is never half stored.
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

// Where an earlier copy of a certificate is.
struct DuplicateInfo {
    int64_t run = 0;     // the run that stored it
    int64_t numDoc = 0;  // its ordinal in that run's file
    std::string number;  // its number and date as stored (folded)
    std::string date;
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
    // columns. Atomic like Insert.
    virtual void DeclareTable(const SqlStatement& declaration) = 0;
    // One INSERT of the component. With `certificate`, the key is stored with the row under
    // `numDoc` in the same atomic step, for later duplicate searches.
    virtual void Insert(const SqlStatement& insert, const CertificateKey* certificate = nullptr,
                        int64_t numDoc = 0) = 0;
    // Rows of the current run whose NumDoc is `numDoc`, and the run's certificate keys of that
    // ordinal. A table or column that does not exist holds no such rows: 0, not a failure.
    virtual int64_t DeleteByNumDoc(std::string_view table, int64_t numDoc) = 0;
    // True when writing rows of `table` can fail only when the run itself breaks (I/O, a full
    // disk): the table does not exist yet, or it exists in the form this backend makes it, with
    // no constraint, trigger or index of anybody else's. The storage manager lets such writes
    // run behind the component (see WriteQueue.h); any other table is written while it waits.
    virtual bool IsPlainTable(std::string_view table) = 0;
    // The first earlier copy (lowest run, then lowest NumDoc) among the committed runs and the
    // current one; nullopt when there is none.
    virtual std::optional<DuplicateInfo> FindDuplicate(const CertificateKey& key) = 0;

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

}  // namespace brackwell
