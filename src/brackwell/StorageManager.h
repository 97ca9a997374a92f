// The storage manager: what Brackwell.StorageManager does, without the automation layer.
//
// One run of the checking component is one storage run:
//   Open()      openstorage: opens the storage at Path() (a folder, created when missing, that
//               holds norvane.sqlite; or a connection URI) and starts the run's transaction.
//   Execute()   execsql: one INSERT or DELETE statement of the component, or the declaration of
//               a table (see SqlStatement.h).
//   SeekDouble() after SetKey() of the fifteen key properties: is the certificate already stored
//               by an earlier certificate of this run or by a committed run, or claimed by a run
//               that is open at the same time (another process or machine)? When it is not,
//               this run claims it: no other run accepts it until this run has ended without
//               storing it.
//   SetFatal(), SetStatus()  RUNFATAL, RUNSTATUS: what the component says of the run's outcome,
//               kept with it when it is committed (nv_runs); reset by Open.
//   Close()     closestorage: commits the run. Without an open storage it does nothing.
//   Abort()     abortstorage: gives the run up, for a component that knows the storage now holds
//               rows it could not remove: nothing of the run is kept, and nv_runs keeps it as a
//               run that never committed. Without an open storage it does nothing; never fails.
// A run that is not closed (the object released, the process killed) leaves nothing behind.
//
// Failures: LastFailure() describes the failure of the last operation (Open, Close, Execute,
// SeekDouble); each of them clears it first, so an empty message means the operation succeeded.
//   message   Russian text; "" when the last operation succeeded
//   code      ERRNO: the database's result code, or a StorageCode (negative), or
//             kDuplicateCode after SeekDouble found a copy
//   line      ERRLINE: the character position of the fault in a refused statement; the NumDoc
//             of the earlier copy after SeekDouble found one; 0 otherwise
//   callString ERRSTRING: the statement, the storage path (passwords hidden) or the search key
//   method    ERRMETHOD: "openstorage", "closestorage", "execsql" or "seekdouble"
// Open and Execute report failure by their result; SeekDouble and Close throw StorageError,
// because their result (or their lack of one) would otherwise read as success.
//
// Statements into tables this storage made itself are written behind the caller, on the run's
// writer thread (WriteQueue.h), while the component reads on: such a write can fail only when the
// run breaks (I/O, a full disk). That failure is reported by the next Execute or SeekDouble
// (false, or StorageError, with the failed statement as callString), every later call of the run
// fails the same way, and Close throws without storing anything of the run. What the first
// statement of its shape needs in the storage (its names checked, its table and columns made) is
// done while the caller waits, and its failures are that call's; the statements into tables made
// elsewhere are written while the caller waits, and their failures are their own call's.
//
// The certificate key of a successful SeekDouble is stored with the next INSERT into TMP_SPR
// (the component checks a certificate record just before it writes it), under that row's NumDoc;
// a DELETE of the run's NumDoc removes it again, so a rejected certificate is no duplicate, and
// gives its claim up. A claimed certificate whose row never comes (rejected before it was
// written) gives its claim up at the next SeekDouble.
//
// The search never waits for the writer: the run's own certificates are found through digests
// in memory (RunKeyDigests.h), confirmed against the database only when one matches, and other
// runs' through the database (SqlBackend::Claim) on a connection of its own.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "brackwell/CertificateKey.h"
#include "brackwell/RunKeyDigests.h"
#include "brackwell/SqlBackend.h"
#include "brackwell/SqlStatement.h"
#include "brackwell/WriteQueue.h"

namespace brackwell {

struct StorageFailure {
    std::string message;
    int32_t code = 0;
    int32_t line = 0;
    std::string callString;
    std::string method;
};

class StorageManager {
public:
    // The error book's code for "the certificate is already in the storage".
    static constexpr int32_t kDuplicateCode = 49;

    using BackendFactory = std::function<std::unique_ptr<SqlBackend>(const std::string&)>;
    explicit StorageManager(BackendFactory factory = OpenBackend);
    ~StorageManager();

    void SetPath(std::string path) { path_ = std::move(path); }
    const std::string& Path() const { return path_; }
    bool IsOpen() const { return backend_ != nullptr; }

    bool Open();
    void Close();
    void Abort() noexcept;
    bool Execute(std::string_view sql);
    // The same statement as the automation string execsql receives: read without converting it
    // whole (SqlStatement::Parse of UTF-16).
    bool Execute(std::u16string_view sql);

    void SetFatal(bool fatal) { outcome_.fatal = fatal; }
    void SetStatus(std::string status) { outcome_.status = std::move(status); }
    const RunOutcome& Outcome() const { return outcome_; }

    void SetKey(KeyField field, std::string value) {
        keys_[static_cast<size_t>(field)] = std::move(value);
    }
    const std::string& Key(KeyField field) const { return keys_[static_cast<size_t>(field)]; }
    bool SeekDouble();

    const StorageFailure& LastFailure() const { return failure_; }
    // The run's own digests (benchmarks look at their size).
    const RunKeyDigests& Digests() const { return digests_; }
    // The backend of the open run, once everything executed so far is written (tests and
    // benchmarks look at the database through it).
    SqlBackend* Backend();

private:
    void Begin(const char* method);
    void Record(const StorageError& e, std::string callString);
    std::string KeyText() const;
    // Execute of a statement in one of its two forms.
    bool ExecuteText(std::string_view utf8, std::u16string_view utf16, bool wide);
    // When a statement written behind the caller has failed: its failure becomes the current one.
    bool ReportBrokenRun();
    void ResetRunState();

    BackendFactory factory_;
    std::string path_;
    std::unique_ptr<SqlBackend> backend_;
    std::unique_ptr<WriteQueue> queue_;  // the open run's writer
    // Whether statements may be written behind the caller: by head (SqlStatement::shapeId) for
    // INSERTs, by folded table name for DELETEs; learnt from the first one, written at once.
    std::unordered_map<uint64_t, bool> plainShapes_;
    std::unordered_map<std::string, bool> plainDeletes_;
    std::array<std::string, static_cast<size_t>(KeyField::Count)> keys_;
    std::optional<CertificateKey> pending_;  // of the last SeekDouble, till its row comes
    bool pendingClaimed_ = false;            // ... and whether it claimed its keys
    // The certificate bound to the last TMP_SPR row, whose DELETE gives its claim up.
    struct Bound {
        int64_t numDoc = 0;
        CertificateKey key;
    };
    std::optional<Bound> claimedRow_;
    RunKeyDigests digests_;
    RunOutcome outcome_;
    SqlStatement statement_;
    StorageFailure failure_;
};

}  // namespace brackwell
