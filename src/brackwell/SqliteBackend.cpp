#include "brackwell/SqliteBackend.h"

#include <fcntl.h>
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "brackwell/RunKeyDigests.h"
#include "platform/fs/FileSystem.h"
#include "platform/vcl/FileNames.h"

namespace brackwell {

namespace fs = std::filesystem;

namespace {

const std::string kRun = kRunColumn;
const std::string kShape = kShapeColumn;

const char* kSchema =
    "CREATE TABLE IF NOT EXISTS nv_runs("
    "  id INTEGER PRIMARY KEY,"
    "  opened TEXT NOT NULL,"
    "  closed TEXT,"
    "  committed INTEGER NOT NULL DEFAULT 0,"
    "  fatal INTEGER,"
    "  status TEXT);"
    "CREATE TABLE IF NOT EXISTS nv_certificates("
    "  run INTEGER NOT NULL,"
    "  numdoc INTEGER NOT NULL,"
    "  agent TEXT NOT NULL,"
    "  number TEXT,"
    "  date TEXT,"
    "  rate TEXT,"
    "  person_inn TEXT,"
    "  person_doc TEXT,"
    "  year TEXT NOT NULL DEFAULT '');";

// A storage made before the keys carried their income year: each stored key gets the year of its
// certificate's date, which is what a caller that puts no year is matched by.
const char* kAddYear =
    "ALTER TABLE nv_certificates ADD COLUMN year TEXT NOT NULL DEFAULT '';"
    "UPDATE nv_certificates SET year = CASE WHEN date GLOB "
    "'[0-9][0-9].[0-9][0-9].[0-9][0-9][0-9][0-9]' THEN substr(date, 7) ELSE '' END;";

// The index order ends in (run, numdoc), so the earliest copy is the first entry found. The
// indexes of the keys without a year go: no search uses them any more.
const char* kOldIndexes =
    "DROP INDEX IF EXISTS nv_certificates_number;"
    "DROP INDEX IF EXISTS nv_certificates_inn;"
    "DROP INDEX IF EXISTS nv_certificates_doc;";
const char* const kKeyIndexNames[] = {"nv_certificates_year_number", "nv_certificates_year_inn",
                                      "nv_certificates_year_doc", "nv_certificates_run"};
const char* kIndexes =
    "CREATE INDEX IF NOT EXISTS nv_certificates_year_number ON nv_certificates(agent, year, "
    "number, date, rate, run, numdoc);"
    "CREATE INDEX IF NOT EXISTS nv_certificates_year_inn ON nv_certificates(agent, year, rate, "
    "person_inn, run, numdoc)"
    "  WHERE person_inn IS NOT NULL;"
    "CREATE INDEX IF NOT EXISTS nv_certificates_year_doc ON nv_certificates(agent, year, rate, "
    "person_doc, run, numdoc)"
    "  WHERE person_doc IS NOT NULL;"
    "CREATE INDEX IF NOT EXISTS nv_certificates_run ON nv_certificates(run, numdoc);";

// The staging database of one run: its rows, its certificate keys, and the column lists its
// statements named (a table made elsewhere gets each row with exactly the columns its statement
// named, so that its defaults apply as they would have).
const char* kStageSchema =
    "CREATE TABLE nv_shapes(id INTEGER PRIMARY KEY, tbl TEXT NOT NULL, cols TEXT NOT NULL);"
    // The run's own keys are found by the digests of their ways of meeting a twin (the same as
    // in memory, RunKeyDigests.h), not by indexes of their texts. A digest of a certificate
    // deleted again stays; its row is gone, so it matches nothing. Their indexes are made when
    // the run first looks for an own copy (kStageKeyIndexes): till then every certificate
    // would write into them, the digests' at random places, for nothing.
    "CREATE TABLE nv_digests(d INTEGER NOT NULL, numdoc INTEGER NOT NULL);";

const char* kStageKeyIndexes =
    "CREATE INDEX IF NOT EXISTS nv_certificates_numdoc ON nv_certificates(numdoc);"
    "CREATE INDEX IF NOT EXISTS nv_digests_d ON nv_digests(d);";

// The StageTail of the staging nv_certificates (a component's table never has this name).
const std::string kCertificatesTail = "nv_certificates";

const char* kClaimsSchema =
    "CREATE TABLE IF NOT EXISTS nv_claims("
    "  key TEXT PRIMARY KEY,"
    "  run INTEGER NOT NULL,"
    "  number TEXT,"
    "  date TEXT) WITHOUT ROWID;";

// Each kind of match is its own indexed query (a union of them costs a temporary sort per
// search); the earliest copy of the three answers wins.
const char* const kFindDuplicate[] = {
    "SELECT run, numdoc, number, date FROM nv_certificates INDEXED BY nv_certificates_year_number"
    " WHERE agent = ?1 AND year = ?5 AND number = ?2 AND date = ?3 AND rate = ?4"
    " ORDER BY run, numdoc LIMIT 1",
    "SELECT run, numdoc, number, date FROM nv_certificates INDEXED BY nv_certificates_year_inn"
    " WHERE agent = ?1 AND year = ?5 AND rate = ?2 AND person_inn = ?3 AND person_inn IS NOT NULL"
    " ORDER BY run, numdoc LIMIT 1",
    "SELECT run, numdoc, number, date FROM nv_certificates INDEXED BY nv_certificates_year_doc"
    " WHERE agent = ?1 AND year = ?5 AND rate = ?2 AND person_doc = ?3 AND person_doc IS NOT NULL"
    " ORDER BY run, numdoc LIMIT 1",
};

constexpr const char* kStoreKey =
    "INSERT INTO nv_certificates(run, numdoc, agent, number, date, rate, person_inn, person_doc, "
    "year) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";

void BindOptional(sqlite3_stmt* s, int i, const std::optional<std::string>& v) {
    if (v) sqlite3_bind_text(s, i, v->data(), static_cast<int>(v->size()), SQLITE_TRANSIENT);
    else sqlite3_bind_null(s, i);
}

void BindText(sqlite3_stmt* s, int i, const std::string& v) {
    // An empty value never matches: a certificate without a number is not a twin of another one.
    if (v.empty()) sqlite3_bind_null(s, i);
    else sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

void BindAny(sqlite3_stmt* s, int i, std::string_view v) {
    sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

std::string ColumnText(sqlite3_stmt* s, int i) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s, i))) : std::string();
}

// Waits for another connection's short step: first briefly and often, then once a millisecond,
// 30 seconds in all. SQLite's own handler sleeps in steps of up to 100 ms, which runs that take
// turns many times a second would spend most of their time in.
int WaitBriefly(void*, int attempt) {
    if (attempt < 200) {
        ::usleep(50);
        return 1;
    }
    if (attempt < 200 + 30000) {
        ::usleep(1000);
        return 1;
    }
    return 0;
}

// Reads a quoted name ("a""b") at s[i]; false when there is none.
bool SkipQuotedName(std::string_view s, size_t& i) {
    if (i >= s.size() || s[i] != '"') return false;
    for (++i; i < s.size(); ++i) {
        if (s[i] != '"') continue;
        if (i + 1 < s.size() && s[i + 1] == '"') {
            ++i;
            continue;
        }
        ++i;
        return true;
    }
    return false;
}

// The table text as the storage writes it and ADD COLUMN extends it:
//   CREATE TABLE "t" ("nv_run" INTEGER, "a", "b")
bool IsOwnTableText(std::string_view sql) {
    constexpr std::string_view kHead = "CREATE TABLE ";
    if (sql.substr(0, kHead.size()) != kHead) return false;
    size_t i = kHead.size();
    if (!SkipQuotedName(sql, i)) return false;
    const std::string first = " (" + QuoteSqlName(kRun) + " INTEGER";
    if (sql.substr(i, first.size()) != first) return false;
    i += first.size();
    while (sql.substr(i, 2) == ", ") {
        i += 2;
        if (!SkipQuotedName(sql, i)) return false;
    }
    return i + 1 == sql.size() && sql[i] == ')';
}

std::string StageFileName(int64_t run) {
    return std::string(SqliteBackend::kStagePrefix) + std::to_string(run) + ".sqlite";
}

}  // namespace

struct SqliteBackend::Stmt {
    sqlite3_stmt* p = nullptr;
    explicit Stmt(sqlite3_stmt* s) : p(s) {}
    ~Stmt() { sqlite3_finalize(p); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
};

struct SqliteBackend::TableInfo {
    bool exists = false;
    std::unordered_set<std::string> columns;  // folded
    std::optional<bool> plain;                // norvane.sqlite: nothing of anybody else's
};

// A prepared INSERT of the run's rows into the staging database.
struct SqliteBackend::StageShape {
    std::unique_ptr<Stmt> stmt;
    int64_t shape = 0;          // its row in nv_shapes
    int numDoc = -1;            // the statement's NumDoc column, if it has one
    StageTail* tail = nullptr;  // of its table
};

// One SQLite connection with its statement cache and what it knows of its tables.
class SqliteBackend::Connection {
public:
    Connection(const fs::path& file, int flags) : file_(file) {
        const int rc = sqlite3_open_v2(file.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
            sqlite3_close(db_);
            db_ = nullptr;
            throw StorageError("Невозможно открыть хранилище " + file.string() + ": " + msg, rc);
        }
        sqlite3_extended_result_codes(db_, 1);
        sqlite3_busy_handler(db_, WaitBriefly, nullptr);
    }
    ~Connection() {
        ClearCaches();
        cache_.clear();
        sqlite3_close_v2(db_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* db() const { return db_; }
    const fs::path& file() const { return file_; }

    [[noreturn]] void Fail(const std::string& what, int rc = 0) const {
        const int code = rc ? rc : sqlite3_extended_errcode(db_);
        throw StorageError(what + ": " + sqlite3_errmsg(db_), code);
    }

    void Exec(const std::string& sql) {
        char* err = nullptr;
        const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
        if (rc != SQLITE_OK) {
            std::string msg = err ? err : sqlite3_errstr(rc);
            sqlite3_free(err);
            throw StorageError("Ошибка базы данных хранилища " + file_.string() + ": " + msg,
                               sqlite3_extended_errcode(db_));
        }
    }
    void TryExec(const char* sql) noexcept { sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }

    sqlite3_stmt* Prepare(const std::string& sql) {
        sqlite3_stmt* s = nullptr;
        const int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()),
                                          SQLITE_PREPARE_PERSISTENT, &s, nullptr);
        if (rc != SQLITE_OK) Fail("Ошибка подготовки запроса к хранилищу", rc);
        return s;
    }
    sqlite3_stmt* Cached(const std::string& sql) {
        auto& slot = cache_[sql];
        if (!slot) slot = std::make_unique<Stmt>(Prepare(sql));
        return slot->p;
    }
    void Step(sqlite3_stmt* s, const char* what) {
        const int rc = sqlite3_step(s);
        sqlite3_reset(s);
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) Fail(what, rc);
    }

    TableInfo& Table(std::string_view name) {
        const std::string folded = FoldSqlName(name);
        auto it = tables_.find(folded);
        if (it != tables_.end()) return *it->second;
        auto info = std::make_unique<TableInfo>();
        sqlite3_stmt* s = Cached("SELECT name FROM pragma_table_info(?1)");
        BindAny(s, 1, name);
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            info->exists = true;
            info->columns.insert(FoldSqlName(ColumnText(s, 0)));
        }
        sqlite3_reset(s);
        if (rc != SQLITE_DONE) Fail("Ошибка чтения структуры хранилища", rc);
        return *tables_.emplace(folded, std::move(info)).first->second;
    }
    void Forget(std::string_view table) { tables_.erase(FoldSqlName(table)); }

    // The table with at least the statement's columns, made or extended here. A staging table
    // (shapeColumn) gets its index by NumDoc only when a DELETE needs it (StageTail).
    void Ensure(const SqlStatement& statement, bool shapeColumn) {
        const std::string& table = statement.table();
        TableInfo& info = Table(table);
        const int numDoc = statement.IndexOf("NumDoc");
        auto numDocIndex = [&](const std::string& column) {
            if (shapeColumn) return;
            Exec("CREATE INDEX IF NOT EXISTS " + QuoteSqlName("nv_numdoc_" + FoldSqlName(table)) +
                 " ON " + QuoteSqlName(table) + "(" + QuoteSqlName(kRun) + ", " +
                 QuoteSqlName(column) + ")");
        };
        if (!info.exists) {
            std::string sql =
                "CREATE TABLE " + QuoteSqlName(table) + " (" + QuoteSqlName(kRun) + " INTEGER";
            if (shapeColumn) sql += ", " + QuoteSqlName(kShape);
            for (size_t i = 0; i < statement.size(); ++i)
                sql += ", " + QuoteSqlName(statement.column(i));
            sql += ")";
            Exec(sql);
            info.exists = true;
            info.columns.insert(kRun);
            if (shapeColumn) info.columns.insert(kShape);
            for (size_t i = 0; i < statement.size(); ++i)
                info.columns.insert(FoldSqlName(statement.column(i)));
            if (numDoc >= 0) numDocIndex(statement.column(static_cast<size_t>(numDoc)));
            return;
        }
        // A table made elsewhere may lack the run column; its old rows then belong to no run.
        std::vector<std::string> missing;
        if (!info.columns.count(kRun)) missing.push_back(kRun);
        for (size_t i = 0; i < statement.size(); ++i)
            if (!info.columns.count(FoldSqlName(statement.column(i))))
                missing.push_back(statement.column(i));
        for (const std::string& c : missing) {
            Exec("ALTER TABLE " + QuoteSqlName(table) + " ADD COLUMN " + QuoteSqlName(c));
            info.columns.insert(FoldSqlName(c));
            if (SameSqlName(c, "NumDoc")) numDocIndex(c);
        }
    }
    bool Has(const SqlStatement& statement) {
        TableInfo& info = Table(statement.table());
        if (!info.exists || !info.columns.count(kRun)) return false;
        for (size_t i = 0; i < statement.size(); ++i)
            if (!info.columns.count(FoldSqlName(statement.column(i)))) return false;
        return true;
    }

    void ClearCaches() {
        insertsByShape.clear();
        inserts.clear();
        tables_.clear();
    }

    // Prepared INSERTs of the run's rows, by table and columns and by SqlStatement::shapeId.
    std::unordered_map<std::string, StageShape> inserts;
    std::unordered_map<uint64_t, StageShape*> insertsByShape;

private:
    fs::path file_;
    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, std::unique_ptr<Stmt>> cache_;
    std::unordered_map<std::string, std::unique_ptr<TableInfo>> tables_;
};

namespace {

std::string InsertKey(const SqlStatement& insert) {
    std::string key = FoldSqlName(insert.table());
    for (size_t i = 0; i < insert.size(); ++i) {
        key.push_back('\x1f');
        key.append(insert.column(i));
    }
    return key;
}

std::string InsertSql(const SqlStatement& insert, bool shapeColumn) {
    std::string sql = "INSERT INTO " + QuoteSqlName(insert.table()) + " (" + QuoteSqlName(kRun);
    if (shapeColumn) sql += "," + QuoteSqlName(kShape);
    for (size_t i = 0; i < insert.size(); ++i) sql += "," + QuoteSqlName(insert.column(i));
    sql += ") VALUES (?1";
    const size_t first = shapeColumn ? 2 : 1;
    if (shapeColumn) sql += ",?2";
    for (size_t i = 0; i < insert.size(); ++i) sql += ",?" + std::to_string(i + first + 1);
    return sql + ")";
}

// Binds the run and the statement's values from parameter `first` on, and runs it.
void BindRow(sqlite3_stmt* s, const SqlStatement& insert, int first) {
    for (size_t i = 0; i < insert.size(); ++i) {
        const SqlValue& v = insert.value(i);
        const int n = static_cast<int>(i) + first;
        switch (v.kind) {
            case SqlValue::Kind::Null: sqlite3_bind_null(s, n); break;
            case SqlValue::Kind::Integer: sqlite3_bind_int64(s, n, v.integer); break;
            case SqlValue::Kind::Real: sqlite3_bind_double(s, n, v.real); break;
            case SqlValue::Kind::Text:
                // Every parameter is bound again before the next step, so the text need not be
                // copied.
                sqlite3_bind_text(s, n, v.text.data(), static_cast<int>(v.text.size()),
                                  SQLITE_STATIC);
                break;
        }
    }
}

// The earliest copy of the key in the nv_certificates of a connection.
std::optional<DuplicateInfo> FindIn(sqlite3* db, const CertificateKey& key,
                                    const std::function<sqlite3_stmt*(const char*)>& prepared,
                                    const std::function<void(int)>& fail) {
    std::optional<DuplicateInfo> found;
    for (size_t q = 0; q < std::size(kFindDuplicate); ++q) {
        // A kind of match whose key part is missing cannot match anything.
        if (q == 0 && key.number.empty()) continue;
        if (q == 1 && !key.personInn) continue;
        if (q == 2 && !key.personDoc) continue;
        sqlite3_stmt* s = prepared(kFindDuplicate[q]);
        sqlite3_bind_text(s, 1, key.agent.data(), static_cast<int>(key.agent.size()),
                          SQLITE_STATIC);
        sqlite3_bind_text(s, 5, key.year.data(), static_cast<int>(key.year.size()), SQLITE_STATIC);
        if (q == 0) {
            BindText(s, 2, key.number);
            BindText(s, 3, key.date);
            BindText(s, 4, key.rate);
        } else {
            BindText(s, 2, key.rate);
            BindOptional(s, 3, q == 1 ? key.personInn : key.personDoc);
        }
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_ROW) {
            const int64_t run = sqlite3_column_int64(s, 0), numDoc = sqlite3_column_int64(s, 1);
            if (!found || run < found->run || (run == found->run && numDoc < found->numDoc)) {
                found.emplace();
                found->run = run;
                found->numDoc = numDoc;
                found->number = ColumnText(s, 2);
                found->date = ColumnText(s, 3);
            }
        }
        sqlite3_reset(s);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail(rc);
    }
    (void)db;
    return found;
}

}  // namespace

// ---- Opening ------------------------------------------------------------------------------------

namespace {

// Runs a setup step again while SQLite answers that another connection holds the database, for
// up to 30 seconds.
void Settle(const std::function<void()>& step) {
    for (int attempt = 0;; ++attempt) {
        try {
            step();
            return;
        } catch (const StorageError& e) {
            const int primary = e.code() & 0xFF;
            if ((primary != SQLITE_BUSY && primary != SQLITE_LOCKED) || attempt >= 3000) throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

}  // namespace

SqliteBackend::SqliteBackend(const fs::path& folderIn) {
    // The run's writer thread and the duplicate search work in SQLite at the same time, on
    // connections of their own; SQLite's count of its memory would make them take turns on one
    // lock for every allocation. Possible only before SQLite starts; later it is a no-op.
    static const int kNoMemoryCount = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    (void)kNoMemoryCount;
    fs::path folder = folderIn.empty() ? fs::path(".") : folderIn;
    // A folder written by a machine whose names ignore case may exist under another spelling.
    if (std::string real = vcl::ResolvePathNoCase(folder.string()); !real.empty()) folder = real;
    if (!nvfs::IsDirectory(folder.string())) {
        const nvfs::IoError e = nvfs::MakeDirectories(folder.string());
        if (e || !nvfs::IsDirectory(folder.string()))
            throw StorageError("Невозможно создать каталог хранилища " + folder.string() + ": " +
                                   (e ? e.Reason() : std::string("это не каталог")),
                               StorageCode::kLocation);
    }
    folder_ = folder;
    auto inFolder = [&](const char* name) {
        std::string existing = vcl::FindFileNoCase(folder.string(), name);
        return existing.empty() ? folder / name : fs::path(existing);
    };
    main_ = std::make_unique<Connection>(inFolder(kFileName),
                                         SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // A new storage gets larger pages: a run writes its rows twice (into the WAL, then the
    // checkpoint into the database), and with 4 KiB pages that is tens of thousands of system
    // calls for a large file. Not larger still: the certificate keys go into their indexes at
    // random places, and every such insert moves half a page. The cache holds the pages those
    // inserts touch (16 MiB). An existing storage keeps its page size.
    // Several runs may open a new storage at the same moment: making it is one step under the
    // write lock, and a step that meets another's (SQLite answers "locked" at once where a wait
    // could not end) is taken again.
    Settle([&] {
        main_->Exec("PRAGMA page_size=16384");
        main_->Exec("PRAGMA journal_mode=WAL");
    });
    main_->Exec("PRAGMA cache_size=-16384");
    main_->Exec("PRAGMA synchronous=FULL");
    main_->Exec("PRAGMA temp_store=MEMORY");
    Settle([&] {
        main_->Exec("BEGIN IMMEDIATE");
        try {
            main_->Exec(kSchema);
            // A storage made before runs recorded their outcome: the columns are added, and its
            // old runs keep NULL there (not known). One made before the keys carried their year
            // gets it.
            main_->ClearCaches();
            TableInfo& runs = main_->Table("nv_runs");
            for (const char* column : {"fatal", "status"})
                if (!runs.columns.count(column))
                    main_->Exec(std::string("ALTER TABLE nv_runs ADD COLUMN ") + column);
            if (!main_->Table("nv_certificates").columns.count("year")) main_->Exec(kAddYear);
            main_->Exec(kOldIndexes);
            main_->Exec(kIndexes);
            main_->Exec("COMMIT");
        } catch (...) {
            main_->TryExec("ROLLBACK");
            main_->ClearCaches();
            throw;
        }
    });
    main_->ClearCaches();

    const fs::path lock = inFolder(kLockFileName);
    lockFd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lockFd_ < 0)
        throw StorageError("Невозможно открыть файл блокировок хранилища " + lock.string() + ": " +
                               std::strerror(errno),
                           StorageCode::kLocation);
    RemoveStaleRuns();
}

SqliteBackend::~SqliteBackend() {
    if (InRun()) RollbackRun();
    StopWatching();
    search_.reset();
    stage_.reset();
    for (auto& claims : claims_) claims.reset();
    main_.reset();
    if (lockFd_ >= 0) ::close(lockFd_);
}

std::string SqliteBackend::Location() const { return main_->file().string(); }

// ---- Which runs are open ----------------------------------------------------------------------
//
// A run holds a write lock on byte `id` of norvane-runs.lock. The lock is of the open file
// description (not the process), so two runs of one process see each other's, and the system
// drops it when the process ends, however it ends.

namespace {

// What a lock of norvane-runs.lock that failed for a reason other than another run's says.
StorageError LockFailure() {
    return StorageError(
        "Невозможно заблокировать запуск в хранилище: " + std::string(std::strerror(errno)),
        StorageCode::kLocation);
}

struct flock RunByte(int64_t run, short type) {
    struct flock l {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = static_cast<off_t>(run);
    l.l_len = 1;
    return l;
}

}  // namespace

// A turn at writing norvane.sqlite, from before its BEGIN to after its COMMIT or ROLLBACK. The
// wait is the system's (a lock request that sleeps till the byte is let go): a run that commits
// behind others waits as long as their copies take, however many there are, and the turn of a
// run whose process ends is let go at once.
class SqliteBackend::WriteTurn {
public:
    explicit WriteTurn(int fd) : fd_(fd) {
        struct flock l = RunByte(kWriteTurnByte, F_WRLCK);
        while (::fcntl(fd_, F_OFD_SETLKW, &l) != 0)
            if (errno != EINTR) throw LockFailure();
    }
    ~WriteTurn() {
        struct flock l = RunByte(kWriteTurnByte, F_UNLCK);
        ::fcntl(fd_, F_OFD_SETLK, &l);
    }
    WriteTurn(const WriteTurn&) = delete;
    WriteTurn& operator=(const WriteTurn&) = delete;

private:
    int fd_;
};

bool SqliteBackend::LockRun(int64_t run) {
    struct flock l = RunByte(run, F_WRLCK);
    return ::fcntl(lockFd_, F_OFD_SETLK, &l) == 0;
}

void SqliteBackend::UnlockRun(int64_t run) noexcept {
    struct flock l = RunByte(run, F_UNLCK);
    ::fcntl(lockFd_, F_OFD_SETLK, &l);
}

bool SqliteBackend::RunAlive(int64_t run) const {
    if (run == runId_) return true;
    struct flock l = RunByte(run, F_WRLCK);
    // Not known: taken as open, so that a claim is never taken from a run that may still use it.
    if (::fcntl(lockFd_, F_OFD_GETLK, &l) != 0) return true;
    return l.l_type != F_UNLCK;
}

void SqliteBackend::RemoveStaleRuns() noexcept {
    try {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder_, ec)) {
            const std::string name = e.path().filename().string();
            if (name.rfind(kStagePrefix, 0) != 0) continue;
            const std::string rest = name.substr(std::strlen(kStagePrefix));
            const int64_t run = std::strtoll(rest.c_str(), nullptr, 10);
            if (run > 0 && !RunAlive(run)) fs::remove(e.path(), ec);
        }
    } catch (...) {
        // What a killed run left is only untidy: its claims are taken over when needed.
    }
}

// ---- Runs ---------------------------------------------------------------------------------------

void SqliteBackend::BeginRun() {
    if (InRun()) throw StorageError("Хранилище уже открыто", StorageCode::kLocation);
    {
        WriteTurn turn(lockFd_);
        main_->Exec(
            "INSERT INTO nv_runs(opened, committed) VALUES "
            "(strftime('%Y-%m-%dT%H:%M:%fZ','now'), 0)");
        runId_ = sqlite3_last_insert_rowid(main_->db());
    }
    try {
        if (!LockRun(runId_)) throw LockFailure();
        OpenStage();
    } catch (...) {
        RollbackRun(true);
        throw;
    }
}

// ---- A run alone --------------------------------------------------------------------------------

namespace {

// How long a newcomer waits for the run alone to hand its claims over: the watcher answers
// within milliseconds, and writing even a large file's claims takes seconds.
constexpr auto kKnockPatience = std::chrono::seconds(120);
constexpr auto kWatchInterval = std::chrono::milliseconds(2);
// How many searches a snapshot of a run alone serves before it is begun anew.
constexpr unsigned kSnapshotSearches = 4096;

bool SetLock(int fd, int64_t byte, short type) {
    struct flock l = RunByte(byte, type);
    return ::fcntl(fd, F_OFD_SETLK, &l) == 0;
}

}  // namespace

void SqliteBackend::JoinShard(unsigned shard) {
    const int64_t byte = AloneByte(shard);
    if (SetLock(lockFd_, byte, F_WRLCK)) {
        // The runs that claimed here before have committed or are gone, and only from now on can
        // nobody else commit here: a snapshot begun before might miss what they committed.
        EndSnapshot(false);
        std::lock_guard<std::mutex> lock(aloneMutex_);
        shards_[shard] = InShard::kAlone;
        if (!watcher_.joinable()) {
            stopWatching_ = false;
            watcher_ = std::thread([this] { WatchForNewcomers(); });
        }
        return;
    }
    if (errno != EAGAIN && errno != EACCES) throw LockFailure();
    // Other runs claim here already, or one is alone here: it holds the byte for writing until
    // it has heard the knock and written its claims where this run will look for them.
    bool joined = SetLock(lockFd_, byte, F_RDLCK);
    if (!joined) {
        if (!SetLock(lockFd_, KnockByte(shard), F_RDLCK)) throw LockFailure();
        const auto until = std::chrono::steady_clock::now() + kKnockPatience;
        while (!(joined = SetLock(lockFd_, byte, F_RDLCK)) &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        SetLock(lockFd_, KnockByte(shard), F_UNLCK);
    }
    if (!joined)
        throw StorageError(
            "Хранилище занято другим запуском, который не отвечает: его заявки на справки не "
            "переданы за " +
                std::to_string(kKnockPatience.count()) + " с",
            StorageCode::kLocation);
    std::lock_guard<std::mutex> lock(aloneMutex_);
    shards_[shard] = InShard::kShared;
}

void SqliteBackend::WatchForNewcomers() {
    static_assert(kClaimShards <= 32, "the shards a run is alone in are one 32-bit mask");
    std::unique_lock<std::mutex> lock(aloneMutex_);
    while (!stopWatching_) {
        watcherWake_.wait_for(lock, kWatchInterval);
        if (stopWatching_) return;
        uint32_t alone = 0;
        for (unsigned shard = 0; shard < kClaimShards; ++shard)
            if (shards_[shard] == InShard::kAlone) alone |= uint32_t{1} << shard;
        if (!alone) continue;
        // The lock file is asked without the mutex, so that the caller, which takes it for
        // every claim, need not wait for the system calls. A newcomer holds its knock until it
        // has joined, so a knock seen stays true; whatever the caller claimed meanwhile is in
        // kept_ or the claims file, and all of it is written below before the lock is shared.
        // Only this thread turns a shard from alone to shared.
        lock.unlock();
        uint32_t knocked = 0;
        for (unsigned shard = 0; shard < kClaimShards; ++shard)
            if ((alone >> shard & 1) && Knocked(shard)) knocked |= uint32_t{1} << shard;
        lock.lock();
        // A run that is ending lets the newcomer in as it leaves, as when the stop came first.
        if (stopWatching_) return;
        for (unsigned shard = 0; shard < kClaimShards; ++shard)
            if ((knocked >> shard & 1) && !PublishShardAndShare(shard)) return;
    }
}

bool SqliteBackend::Knocked(unsigned shard) const {
    struct flock knock = RunByte(KnockByte(shard), F_WRLCK);
    return ::fcntl(lockFd_, F_OFD_GETLK, &knock) == 0 && knock.l_type != F_UNLCK;
}

namespace {

std::optional<StorageError> FailureOf(const std::exception& e) {
    if (const auto* s = dynamic_cast<const StorageError*>(&e)) return *s;
    return StorageError(std::string("Ошибка хранилища: ") + e.what(), StorageCode::kRunBroken);
}

}  // namespace

// Under aloneMutex_, on a knock: every claim of the shard into it, then its lock shared.
bool SqliteBackend::PublishShardAndShare(unsigned shard) {
    std::lock_guard<std::mutex> shards(shardMutex_);
    try {
        PublishSpilled(shard);
        PublishClaims(kept_.Take(shard));
    } catch (const std::exception& e) {
        aloneFailure_ = FailureOf(e);
        return false;
    }
    // Every claim of the shard is in it: from now on this run claims there as the others do.
    if (!SetLock(lockFd_, AloneByte(shard), F_RDLCK)) {
        aloneFailure_ = StorageError(
            "Невозможно передать блокировку хранилища: " + std::string(std::strerror(errno)),
            StorageCode::kRunBroken);
        return false;
    }
    shards_[shard] = InShard::kShared;
    return true;
}

void SqliteBackend::StopWatching() noexcept {
    if (!watcher_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(aloneMutex_);
        stopWatching_ = true;
    }
    watcherWake_.notify_all();
    watcher_.join();
}

// After the watcher has stopped: the run holds nothing any more.
void SqliteBackend::LeaveRuns() noexcept {
    for (unsigned shard = 0; shard < kClaimShards; ++shard)
        if (shards_[shard] != InShard::kUnjoined) SetLock(lockFd_, AloneByte(shard), F_UNLCK);
    shards_.fill(InShard::kUnjoined);
    kept_ = {};
    DropSpill();
    aloneFailure_.reset();
}

namespace {

void PutField(std::string& to, std::string_view field) {
    const auto n = static_cast<uint32_t>(field.size());
    to.append(reinterpret_cast<const char*>(&n), sizeof n);
    to.append(field);
}

std::string_view TakeField(std::string_view& from) {
    uint32_t n = 0;
    std::memcpy(&n, from.data(), sizeof n);
    std::string_view field = from.substr(sizeof n, n);
    from.remove_prefix(sizeof n + n);
    return field;
}

// A kept claim: its shard, its match keys, the certificate's number and date.
struct KeptRecord {
    unsigned shard = 0;
    std::vector<std::string_view> keys;
    std::string_view number, date;
};

KeptRecord ReadKept(std::string_view from) {
    KeptRecord r;
    r.shard = static_cast<unsigned char>(from[0]);
    const unsigned count = static_cast<unsigned char>(from[1]);
    from.remove_prefix(2);
    for (unsigned i = 0; i < count; ++i) r.keys.push_back(TakeField(from));
    r.number = TakeField(from);
    r.date = TakeField(from);
    return r;
}

}  // namespace

void SqliteBackend::PublishClaims(const KeptClaims& kept) {
    if (kept.empty()) return;
    std::vector<std::vector<uint32_t>> byShard(kClaimShards);
    for (uint32_t at : kept.at) byShard[static_cast<unsigned char>(kept.bytes[at])].push_back(at);
    for (unsigned shard = 0; shard < kClaimShards; ++shard) {
        if (byShard[shard].empty()) continue;
        Connection& claims = Claims(shard);
        claims.Exec("BEGIN IMMEDIATE");
        try {
            // No open run can hold any of these keys (none could claim while this one was
            // alone); one left by a run whose process is gone is taken over.
            sqlite3_stmt* put = claims.Cached(
                "INSERT INTO nv_claims(key, run, number, date) VALUES (?1, ?2, ?3, ?4) "
                "ON CONFLICT(key) DO UPDATE SET run = excluded.run, number = excluded.number, "
                "date = excluded.date");
            // In the order of the index: each insert lands beside the one before.
            struct Row {
                std::string_view key, number, date;
            };
            std::vector<Row> rows;
            for (uint32_t at : byShard[shard]) {
                const KeptRecord c = ReadKept(std::string_view(kept.bytes).substr(at));
                for (std::string_view k : c.keys) rows.push_back({k, c.number, c.date});
            }
            std::sort(rows.begin(), rows.end(),
                      [](const Row& a, const Row& b) { return a.key < b.key; });
            auto bind = [&](int i, std::string_view v) {
                // The buffer outlives the step: nothing to copy.
                sqlite3_bind_text(put, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
            };
            for (const Row& r : rows) {
                bind(1, r.key);
                sqlite3_bind_int64(put, 2, runId_);
                bind(3, r.number);
                bind(4, r.date);
                claims.Step(put, "Ошибка заявки на справку");
            }
            claims.Exec("COMMIT");
        } catch (...) {
            claims.TryExec("ROLLBACK");
            throw;
        }
    }
}

std::optional<DuplicateInfo> SqliteBackend::ClaimAlone(const CertificateKey& key, bool claim) {
    std::optional<DuplicateInfo> stored = FindStored(key, true);
    if (stored || !claim) return stored;
    const std::vector<std::string> keys = key.MatchKeys();
    if (keys.empty()) return stored;
    kept_.at.push_back(static_cast<uint32_t>(kept_.bytes.size()));
    kept_.bytes.push_back(static_cast<char>(ShardOf(key)));
    kept_.bytes.push_back(static_cast<char>(keys.size()));
    for (const std::string& k : keys) PutField(kept_.bytes, k);
    PutField(kept_.bytes, key.number);
    PutField(kept_.bytes, key.date);
    if (kept_.bytes.size() > kAloneClaimBytes) SpillKept();
    return stored;
}

SqliteBackend::KeptClaims SqliteBackend::KeptClaims::Take(unsigned shard) {
    KeptClaims taken, kept;
    for (size_t i = 0; i < at.size(); ++i) {
        const uint32_t to = i + 1 < at.size() ? at[i + 1] : static_cast<uint32_t>(bytes.size());
        KeptClaims& into = static_cast<unsigned char>(bytes[at[i]]) == shard ? taken : kept;
        into.at.push_back(static_cast<uint32_t>(into.bytes.size()));
        into.bytes.append(bytes, at[i], to - at[i]);
    }
    *this = std::move(kept);
    return taken;
}

// The certificate given up is nearly always the last one claimed.
bool SqliteBackend::KeptClaims::Drop(const std::vector<std::string>& keys) {
    for (size_t i = at.size(); i-- > 0;) {
        const KeptRecord c = ReadKept(std::string_view(bytes).substr(at[i]));
        if (!std::equal(c.keys.begin(), c.keys.end(), keys.begin(), keys.end())) continue;
        const uint32_t from = at[i];
        const uint32_t to = i + 1 < at.size() ? at[i + 1] : static_cast<uint32_t>(bytes.size());
        bytes.erase(from, to - from);
        at.erase(at.begin() + static_cast<std::ptrdiff_t>(i));
        for (size_t j = i; j < at.size(); ++j) at[j] -= to - from;
        return true;
    }
    return false;
}

// Under aloneMutex_. The shard holds nothing of this run while it is alone there.
void SqliteBackend::UnclaimAlone(const CertificateKey& key) {
    std::vector<std::string> keys = key.MatchKeys();
    if (kept_.Drop(keys) || spilled_ == 0) return;
    // In the claims file, if anywhere: void from here on back.
    dropped_.push_back({std::move(keys), spilled_});
}

namespace {

// The length of the kept claim record that `from` begins with, or 0 when it is not all there.
size_t RecordLength(std::string_view from) {
    if (from.size() < 2) return 0;
    const unsigned fields = static_cast<unsigned char>(from[1]) + 2u;
    size_t at = 2;
    for (unsigned i = 0; i < fields; ++i) {
        uint32_t n = 0;
        if (from.size() < at + sizeof n) return 0;
        std::memcpy(&n, from.data() + at, sizeof n);
        at += sizeof n + n;
        if (from.size() < at) return 0;
    }
    return at;
}

}  // namespace

fs::path SqliteBackend::SpillFile() const {
    return folder_ / (kStagePrefix + std::to_string(runId_) + ".claims");
}

void SqliteBackend::SpillKept() {
    nvfs::IoError e;
    if (!spill_.IsOpen()) {
        std::error_code ec;
        fs::remove(SpillFile(), ec);
        e = spill_.Open(SpillFile().string());
    }
    if (!e) e = spill_.Write(kept_.bytes);
    if (e) {
        // Its claims are no longer all known: the run cannot go on.
        aloneFailure_ = StorageError("Невозможно записать заявки на справки: " + e.Reason(),
                                     StorageCode::kRunBroken);
        throw *aloneFailure_;
    }
    spilled_ += kept_.bytes.size();
    kept_.clear();
}

namespace {

// Reads n bytes at offset; false on a failure or a file that ends before.
bool ReadAt(int fd, char* to, size_t n, uint64_t offset) {
    while (n) {
        const ssize_t got = ::pread(fd, to, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        to += got;
        n -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

}  // namespace

// Under aloneMutex_ and shardMutex_: the claims file read a piece at a time, and the shard's
// claims in it that were not given up written into the shard.
void SqliteBackend::PublishSpilled(unsigned shard) {
    if (spilled_ == 0) return;
    const int fd = ::open(SpillFile().c_str(), O_RDONLY | O_CLOEXEC);
    auto unreadable = [&] {
        return StorageError("Невозможно прочитать заявки на справки: " +
                                std::string(std::strerror(errno ? errno : EIO)),
                            StorageCode::kRunBroken);
    };
    if (fd < 0) throw unreadable();
    std::string buffer;
    uint64_t read = 0, bufferAt = 0;  // how far the file is read; where buffer begins in it
    KeptClaims batch;
    try {
        while (read < spilled_) {
            const size_t want =
                static_cast<size_t>(std::min<uint64_t>(spilled_ - read, kAloneClaimBytes));
            const size_t had = buffer.size();
            buffer.resize(had + want);
            errno = 0;
            if (!ReadAt(fd, buffer.data() + had, want, read)) throw unreadable();
            read += want;
            size_t at = 0;
            while (const size_t n = RecordLength(std::string_view(buffer).substr(at))) {
                const std::string_view record = std::string_view(buffer).substr(at, n);
                const uint64_t offset = bufferAt + at;
                at += n;
                if (static_cast<unsigned char>(record[0]) != shard) continue;
                const KeptRecord c = ReadKept(record);
                auto given = [&](const Dropped& d) {
                    return offset < d.before &&
                           std::equal(c.keys.begin(), c.keys.end(), d.keys.begin(), d.keys.end());
                };
                if (std::any_of(dropped_.begin(), dropped_.end(), given)) continue;
                batch.at.push_back(static_cast<uint32_t>(batch.bytes.size()));
                batch.bytes.append(record);
            }
            buffer.erase(0, at);
            bufferAt += at;
            if (batch.bytes.size() > kAloneClaimBytes) {
                PublishClaims(batch);
                batch.clear();
            }
        }
        PublishClaims(batch);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
}

void SqliteBackend::DropSpill() noexcept {
    if (spill_.IsOpen()) {
        spill_.Close();
        std::error_code ec;
        fs::remove(SpillFile(), ec);
    }
    spilled_ = 0;
    dropped_.clear();
}

std::optional<DuplicateInfo> SqliteBackend::FindStored(const CertificateKey& key, bool alone) {
    if (alone) {
        // Nobody else commits a certificate of this shard while this run is alone in it: a
        // snapshot serves every search. A newer one answers the same, and the database's log
        // cannot be checkpointed past an old one while runs of other shards commit.
        if (!search_) {
            search_ = std::make_unique<Connection>(main_->file(), SQLITE_OPEN_READWRITE);
            search_->Exec("PRAGMA cache_size=-2048");
        }
        if (inSnapshot_ && ++snapshotSearches_ >= kSnapshotSearches) EndSnapshot(false);
        auto snapshot = [&] {
            if (inSnapshot_) return;
            search_->Exec("BEGIN");
            inSnapshot_ = true;
            snapshotSearches_ = 0;
        };
        std::string pair = key.agent;
        pair += '\x1f';
        pair += key.year;
        auto known = snapshotPairs_.find(pair);
        if (known == snapshotPairs_.end()) {
            snapshot();
            sqlite3_stmt* any = search_->Cached(
                "SELECT 1 FROM nv_certificates INDEXED BY nv_certificates_year_number WHERE "
                "agent = ?1 AND year = ?2 LIMIT 1");
            BindAny(any, 1, key.agent);
            BindAny(any, 2, key.year);
            const int rc = sqlite3_step(any);
            sqlite3_reset(any);
            if (rc != SQLITE_ROW && rc != SQLITE_DONE)
                search_->Fail("Ошибка поиска справки в хранилище", rc);
            known = snapshotPairs_.emplace(std::move(pair), rc == SQLITE_ROW).first;
        }
        if (!known->second) return std::nullopt;
        snapshot();
        return FindIn(
            search_->db(), key, [&](const char* sql) { return search_->Cached(sql); },
            [&](int rc) { search_->Fail("Ошибка поиска справки в хранилище", rc); });
    }
    // A snapshot of a shard alone is not needed here, and held on it would keep the database's
    // log from being checkpointed.
    EndSnapshot(false);
    // One read transaction for the kinds of match: each would be one of its own.
    main_->Step(main_->Cached("BEGIN"), "Ошибка поиска справки в хранилище");
    try {
        std::optional<DuplicateInfo> found = FindIn(
            main_->db(), key, [&](const char* sql) { return main_->Cached(sql); },
            [&](int rc) { main_->Fail("Ошибка поиска справки в хранилище", rc); });
        main_->Step(main_->Cached("COMMIT"), "Ошибка поиска справки в хранилище");
        return found;
    } catch (...) {
        main_->TryExec("ROLLBACK");
        throw;
    }
}

void SqliteBackend::EndSnapshot(bool forget) noexcept {
    if (forget) snapshotPairs_.clear();
    if (!inSnapshot_) return;
    search_->TryExec("COMMIT");
    inSnapshot_ = false;
}

void SqliteBackend::OpenStage() {
    stageFile_ = folder_ / StageFileName(runId_);
    std::error_code ec;
    fs::remove(stageFile_, ec);
    stage_ = std::make_unique<Connection>(stageFile_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // The staging database lives as long as its run and no longer: nothing of it needs to
    // survive a crash, and no other connection reads it until the commit.
    stage_->Exec("PRAGMA page_size=16384");
    stage_->Exec("PRAGMA cache_size=-4096");
    stage_->Exec("PRAGMA journal_mode=MEMORY");
    stage_->Exec("PRAGMA synchronous=OFF");
    stage_->Exec("PRAGMA locking_mode=EXCLUSIVE");
    stage_->Exec("PRAGMA temp_store=MEMORY");
    stage_->Exec(kSchema);
    stage_->Exec(kStageSchema);
    stage_->Exec("BEGIN IMMEDIATE");
    stage_->ClearCaches();
    stageTails_.clear();
    stageKeysIndexed_ = false;
}

void SqliteBackend::DropStage() noexcept {
    stage_.reset();  // closing rolls back what is open
    stageTails_.clear();
    stageKeysIndexed_ = false;
    if (!stageFile_.empty()) {
        std::error_code ec;
        fs::remove(stageFile_, ec);
        fs::remove(fs::path(stageFile_.string() + "-journal"), ec);
    }
    stageFile_.clear();
}

bool SqliteBackend::MarkRun(bool committed, const RunOutcome& outcome) noexcept {
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(main_->db(),
                                "UPDATE nv_runs SET closed = strftime('%Y-%m-%dT%H:%M:%fZ','now'), "
                                "committed = ?2, fatal = ?3, status = ?4 WHERE id = ?1",
                                -1, &s, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_bind_int64(s, 1, runId_);
        sqlite3_bind_int(s, 2, committed ? 1 : 0);
        if (outcome.fatal) sqlite3_bind_int(s, 3, *outcome.fatal ? 1 : 0);
        if (outcome.status)
            sqlite3_bind_text(s, 4, outcome.status->data(),
                              static_cast<int>(outcome.status->size()), SQLITE_TRANSIENT);
        rc = sqlite3_step(s);
    }
    sqlite3_finalize(s);
    return rc == SQLITE_DONE;
}

// After the watcher has stopped. A shard the run is alone in has none of its claims.
void SqliteBackend::ReleaseClaims() noexcept {
    for (auto& claims : claims_) {
        if (!claims) continue;
        try {
            sqlite3_stmt* d = claims->Cached("DELETE FROM nv_claims WHERE run = ?1");
            sqlite3_bind_int64(d, 1, runId_);
            claims->Step(d, "Ошибка снятия заявок на справки");
        } catch (...) {
            // Once the run's lock is gone, its claims are void all the same.
        }
    }
}

// Claims are kept in shards by the certificate's agent and income year, which every way of
// meeting a twin shares: runs of other employers or years never wait for each other's claims.
unsigned SqliteBackend::ShardOf(std::string_view agent, std::string_view year) {
    uint64_t h = 1469598103934665603ULL;
    auto mix = [&](unsigned char c) {
        h ^= c;
        h *= 1099511628211ULL;
    };
    for (unsigned char c : agent) mix(c);
    mix('\x1f');
    for (unsigned char c : year) mix(c);
    return static_cast<unsigned>(h % kClaimShards);
}

SqliteBackend::Connection& SqliteBackend::Claims(unsigned shard) {
    if (claims_[shard]) return *claims_[shard];
    char name[64];
    std::snprintf(name, sizeof name, "%s%02u.sqlite", kClaimsPrefix, shard);
    std::string existing = vcl::FindFileNoCase(folder_.string(), name);
    auto claims =
        std::make_unique<Connection>(existing.empty() ? folder_ / name : fs::path(existing),
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // Claims matter only while their runs are open, and a run does not survive its machine:
    // they need no sync to disk, only one writer at a time; the WAL is kept small.
    Settle([&] {
        claims->Exec("PRAGMA page_size=4096");
        claims->Exec("PRAGMA journal_mode=WAL");
    });
    claims->Exec("PRAGMA journal_size_limit=4194304");
    claims->Exec("PRAGMA cache_size=-4096");
    claims->Exec("PRAGMA synchronous=OFF");
    Settle([&] { claims->Exec(kClaimsSchema); });
    // What runs whose processes are gone left in this shard.
    std::vector<int64_t> dead;
    sqlite3_stmt* s = claims->Cached("SELECT DISTINCT run FROM nv_claims");
    while (sqlite3_step(s) == SQLITE_ROW)
        if (int64_t run = sqlite3_column_int64(s, 0); !RunAlive(run)) dead.push_back(run);
    sqlite3_reset(s);
    for (int64_t run : dead) {
        sqlite3_stmt* d = claims->Cached("DELETE FROM nv_claims WHERE run = ?1");
        sqlite3_bind_int64(d, 1, run);
        claims->Step(d, "Ошибка снятия заявок на справки");
    }
    claims_[shard] = std::move(claims);
    return *claims_[shard];
}

void SqliteBackend::CommitRun(const RunOutcome& outcome) {
    RequireRun();
    EndSnapshot();
    bool attached = false, begun = false;
    try {
        stage_->Exec("COMMIT");
        // The staging file is complete and nobody holds it: the copy reads it as it is.
        stage_.reset();
        sqlite3_stmt* a = main_->Cached("ATTACH DATABASE ?1 AS nv_stage");
        BindAny(a, 1, stageFile_.string());
        main_->Step(a, "Ошибка записи запуска в хранилище");
        attached = true;
        // The copy reads the staging file once, in order: it needs no cache of its own. What
        // the claims kept in memory is not needed till they are given back.
        main_->Exec("PRAGMA nv_stage.cache_size=-1024");
        {
            std::lock_guard<std::mutex> lock(shardMutex_);
            for (auto& claims : claims_)
                if (claims) sqlite3_db_release_memory(claims->db());
        }
        // The allocator keeps most pages of what was freed (the staging cache, the claims',
        // the storage manager's statements and digests of the run): handed back to the system
        // now, they are not counted a second time under the copy's cache.
        malloc_trim(0);
        // Held till the COMMIT; a failure lets it go before the rollback below, which needs none.
        std::optional<WriteTurn> turn(std::in_place, lockFd_);
        main_->Exec("BEGIN IMMEDIATE");
        begun = true;
        // Every table the run wrote, in the order it made them.
        std::vector<std::string> tables;
        {
            sqlite3_stmt* s = main_->Cached(
                "SELECT name FROM nv_stage.sqlite_schema WHERE type = 'table' AND name NOT LIKE "
                "'nv\\_%' ESCAPE '\\' ORDER BY rowid");
            int rc;
            while ((rc = sqlite3_step(s)) == SQLITE_ROW) tables.push_back(ColumnText(s, 0));
            sqlite3_reset(s);
            if (rc != SQLITE_DONE) main_->Fail("Ошибка записи запуска в хранилище", rc);
        }
        for (const std::string& table : tables) {
            std::vector<std::string> columns;
            {
                sqlite3_stmt* s =
                    main_->Cached("SELECT name FROM pragma_table_info(?1, 'nv_stage')");
                BindAny(s, 1, table);
                while (sqlite3_step(s) == SQLITE_ROW)
                    if (std::string c = ColumnText(s, 0); !SameSqlName(c, kShape))
                        columns.push_back(c);
                sqlite3_reset(s);
            }
            main_->Forget(table);
            const bool plain = IsPlainTable(table);
            const std::string target = "main." + QuoteSqlName(table);
            const std::string source = "nv_stage." + QuoteSqlName(table);
            if (plain) {
                std::string list;
                for (const std::string& c : columns)
                    list += (list.empty() ? "" : ",") + QuoteSqlName(c);
                main_->Exec("INSERT INTO " + target + " (" + list + ") SELECT " + list + " FROM " +
                            source + " ORDER BY rowid");
                continue;
            }
            // A table made elsewhere: each row with the columns its statement named.
            sqlite3_stmt* s =
                main_->Cached("SELECT id, cols FROM nv_stage.nv_shapes WHERE tbl = ?1 ORDER BY id");
            BindAny(s, 1, table);
            std::vector<std::pair<int64_t, std::string>> shapes;
            while (sqlite3_step(s) == SQLITE_ROW)
                shapes.emplace_back(sqlite3_column_int64(s, 0), ColumnText(s, 1));
            sqlite3_reset(s);
            for (const auto& [id, cols] : shapes) {
                std::string list = QuoteSqlName(kRun);
                for (size_t from = 0; from < cols.size();) {
                    size_t to = cols.find('\x1f', from);
                    if (to == std::string::npos) to = cols.size();
                    list += "," + QuoteSqlName(cols.substr(from, to - from));
                    from = to + 1;
                }
                main_->Exec("INSERT INTO " + target + " (" + list + ") SELECT " + list + " FROM " +
                            source + " WHERE " + QuoteSqlName(kShape) + " = " + std::to_string(id) +
                            " ORDER BY rowid");
            }
        }
        // Each key goes into four indexes at random places, which past the cache cost a read
        // and a write of a page apiece (tens of seconds at a million keys). A run that brings
        // many keys, and at least as many as are stored, has the indexes made anew after the
        // copy instead: every key sorted once, in the same transaction, with the same entries.
        const bool rebuild = RebuildKeyIndexes();
        if (rebuild)
            for (const char* index : kKeyIndexNames)
                main_->Exec(std::string("DROP INDEX IF EXISTS main.") + index);
        main_->Exec(
            "INSERT INTO main.nv_certificates(run, numdoc, agent, number, date, rate, person_inn, "
            "person_doc, year) SELECT run, numdoc, agent, number, date, rate, person_inn, "
            "person_doc, year FROM nv_stage.nv_certificates ORDER BY rowid");
        if (rebuild) {
            // The sort keeps no more than the cache in memory (the rest in temporary files), and
            // the cache is made small for it: the pages it writes are written once.
            main_->Exec("PRAGMA main.cache_size=-4096");
            main_->Exec("PRAGMA temp_store=FILE");
            main_->Exec(kIndexes);
            main_->Exec("PRAGMA temp_store=MEMORY");
            main_->Exec("PRAGMA main.cache_size=-16384");
        }
        if (!MarkRun(true, outcome)) main_->Fail("Ошибка записи сведений о запуске");
        main_->Exec("COMMIT");
        begun = false;
        turn.reset();
        main_->Exec("DETACH DATABASE nv_stage");
    } catch (...) {
        if (begun) main_->TryExec("ROLLBACK");
        main_->TryExec("PRAGMA temp_store=MEMORY");
        main_->TryExec("PRAGMA main.cache_size=-16384");
        if (attached) main_->TryExec("DETACH DATABASE nv_stage");
        main_->ClearCaches();
        RollbackRun(true);
        throw;
    }
    // Committed: the claims go after the keys are in the database, so that a run that looks in
    // between finds the one or the other; a run alone lets a newcomer in only now.
    StopWatching();
    ReleaseClaims();
    UnlockRun(runId_);
    LeaveRuns();
    DropStage();
    main_->ClearCaches();
    runId_ = 0;
}

bool SqliteBackend::RebuildKeyIndexes() {
    // Row ids grow by one for every key ever stored (none is deleted), so the largest tells how
    // many there are without counting them; the staging file's, how many the run brings.
    sqlite3_stmt* s = main_->Cached(
        "SELECT coalesce((SELECT max(rowid) FROM nv_stage.nv_certificates), 0), "
        "coalesce((SELECT max(rowid) FROM main.nv_certificates), 0)");
    int64_t brought = 0, stored = 0;
    if (sqlite3_step(s) == SQLITE_ROW) {
        brought = sqlite3_column_int64(s, 0);
        stored = sqlite3_column_int64(s, 1);
    }
    sqlite3_reset(s);
    if (brought < kRebuildKeys || brought < stored) return false;
    // Only when the sort can go to temporary files: in memory it would hold every key.
    main_->Exec("PRAGMA temp_store=FILE");
    sqlite3_stmt* t = main_->Cached("PRAGMA temp_store");
    const bool files = sqlite3_step(t) == SQLITE_ROW && sqlite3_column_int(t, 0) == 1;
    sqlite3_reset(t);
    main_->Exec("PRAGMA temp_store=MEMORY");
    return files;
}

void SqliteBackend::RollbackRun(bool failed) noexcept {
    if (!InRun()) return;
    StopWatching();
    EndSnapshot();
    DropStage();
    // Outside the dropped run: it stays on record. A run that broke is fatal whatever the
    // component would have said; it has no status, since nothing of it is stored.
    RunOutcome outcome;
    if (failed) outcome.fatal = true;
    {
        std::optional<WriteTurn> turn;
        try {
            turn.emplace(lockFd_);
        } catch (const StorageError&) {
            // The lock file refuses (it never does for a run that could open): marked anyway.
        }
        MarkRun(false, outcome);
    }
    ReleaseClaims();
    UnlockRun(runId_);
    LeaveRuns();
    main_->ClearCaches();
    runId_ = 0;
}

void SqliteBackend::RequireRun() const {
    if (!InRun()) throw StorageError("Хранилище не открыто", StorageCode::kNotOpen);
    // Some failures (a full disk, an I/O error) make SQLite roll the whole transaction back;
    // from then on statements would be committed one by one, so the run must stop here.
    if (!stage_ || sqlite3_get_autocommit(stage_->db()))
        throw StorageError(
            "Транзакция запуска прервана базой данных; данные запуска не будут сохранены",
            StorageCode::kRunBroken);
}

// ---- Schema on first use ------------------------------------------------------------------------

bool SqliteBackend::IsPlainTable(std::string_view table) {
    TableInfo& info = main_->Table(table);
    if (info.plain) return *info.plain;
    sqlite3_stmt* s = main_->Cached(
        "SELECT type, name, sql FROM main.sqlite_schema WHERE tbl_name = ?1 COLLATE NOCASE");
    BindAny(s, 1, table);
    const std::string ownIndex = "nv_numdoc_" + FoldSqlName(table);
    bool plain = true;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        const std::string type = ColumnText(s, 0), name = ColumnText(s, 1), sql = ColumnText(s, 2);
        if (type == "table") plain = plain && IsOwnTableText(sql);
        else if (type == "index") plain = plain && FoldSqlName(name) == ownIndex;
        else plain = false;  // a trigger, or a view of that name
    }
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) main_->Fail("Ошибка чтения структуры хранилища", rc);
    info.plain = plain;
    return plain;
}

void SqliteBackend::EnsureStoredTable(const SqlStatement& statement) {
    if (main_->Has(statement)) return;
    WriteTurn turn(lockFd_);
    main_->Exec("BEGIN IMMEDIATE");
    try {
        // Another run may have made it meanwhile: what is there is read under the lock.
        main_->Forget(statement.table());
        main_->Ensure(statement, false);
        main_->Exec("COMMIT");
    } catch (...) {
        main_->TryExec("ROLLBACK");
        main_->ClearCaches();
        throw;
    }
}

void SqliteBackend::EnsureStageTable(const SqlStatement& statement) {
    if (!stage_->Has(statement)) stage_->Ensure(statement, true);
}

void SqliteBackend::InStageStatement(const std::function<void()>& step) {
    stage_->Step(stage_->Cached("SAVEPOINT nv_statement"), "Ошибка записи в хранилище");
    try {
        step();
        stage_->Step(stage_->Cached("RELEASE nv_statement"), "Ошибка записи в хранилище");
    } catch (...) {
        stage_->TryExec("ROLLBACK TO nv_statement");
        stage_->TryExec("RELEASE nv_statement");
        // What the rolled-back part created is gone again; the caches must not remember it.
        stage_->ClearCaches();
        ForgetTails();
        throw;
    }
}

void SqliteBackend::InBatchOrStatement(bool batch, const std::function<void()>& step) {
    if (!batch) return InStageStatement(step);
    // A failure inside the writer's batch breaks the whole run, which then keeps nothing: the
    // step needs no savepoint. Part of it may be written; the run's transaction goes with it,
    // so that every later call of the run, and its commit, fails.
    try {
        step();
    } catch (...) {
        stage_->TryExec("ROLLBACK");
        throw;
    }
}

void SqliteBackend::StageTail::Wrote(const SqlValue& numDoc, int64_t rowid) {
    if (!known) return;
    switch (numDoc.kind) {
        case SqlValue::Kind::Null:
        case SqlValue::Kind::Text:
            // Never equal to the integer a DELETE names (the column has no affinity).
            return;
        case SqlValue::Kind::Real:
            // May equal one; not worth following.
            known = false;
            return;
        case SqlValue::Kind::Integer: break;
    }
    if (hasTail && numDoc.integer == tailNumDoc) return;
    if (hasTail) maxBefore = std::max(maxBefore, tailNumDoc);
    hasTail = true;
    tailNumDoc = numDoc.integer;
    tailFrom = rowid;
}

SqliteBackend::StageTail& SqliteBackend::TailOf(std::string_view table) {
    return stageTails_[table == kCertificatesTail ? kCertificatesTail : FoldSqlName(table)];
}

void SqliteBackend::ForgetTails() noexcept {
    for (auto& [table, tail] : stageTails_) {
        tail.known = false;
        tail.indexed = false;  // it may have been made in the part rolled back
    }
    stageKeysIndexed_ = false;
}

void SqliteBackend::BuildStageIndex(const std::string& sql) {
    // Made late, an index sorts every row it covers, which temporary storage in memory would
    // hold there whole (hundreds of MB for a large file): it sorts in temporary files instead.
    stage_->TryExec("PRAGMA temp_store=FILE");
    try {
        stage_->Exec(sql);
    } catch (...) {
        stage_->TryExec("PRAGMA temp_store=MEMORY");
        throw;
    }
    stage_->TryExec("PRAGMA temp_store=MEMORY");
}

void SqliteBackend::IndexStageKeys() {
    if (stageKeysIndexed_) return;
    BuildStageIndex(kStageKeyIndexes);
    stageKeysIndexed_ = true;
    TailOf(kCertificatesTail).indexed = true;
}

void SqliteBackend::DeclareTable(const SqlStatement& declaration) {
    RequireRun();
    RequireNames(declaration);
    EnsureStoredTable(declaration);
    InStageStatement([&] { EnsureStageTable(declaration); });
}

void SqliteBackend::RequireNames(const SqlStatement& statement) const {
    RequireComponentNames(statement);
}

// ---- Statements -------------------------------------------------------------------------------

// A table made elsewhere may refuse a row (a trigger, a constraint). The row is tried there at
// once, in a short transaction that keeps nothing, so that the refusal is this statement's and
// the run goes on; columns it needed stay only when the row passes.
void SqliteBackend::TrialInsert(const SqlStatement& insert) {
    WriteTurn turn(lockFd_);
    main_->Exec("BEGIN IMMEDIATE");
    try {
        main_->Forget(insert.table());
        main_->Ensure(insert, false);
        main_->Exec("SAVEPOINT nv_trial");
        sqlite3_stmt* s = main_->Prepare(InsertSql(insert, false));
        Stmt guard(s);
        sqlite3_bind_int64(s, 1, runId_);
        BindRow(s, insert, 2);
        const int rc = sqlite3_step(s);
        if (rc != SQLITE_DONE) main_->Fail("Ошибка записи в хранилище", rc);
        main_->Exec("ROLLBACK TO nv_trial");
        main_->Exec("RELEASE nv_trial");
        main_->Exec("COMMIT");
    } catch (...) {
        main_->TryExec("ROLLBACK");
        main_->ClearCaches();
        throw;
    }
}

bool SqliteBackend::PrepareInsert(const SqlStatement& insert) {
    // The staging database is the writer's meanwhile: only whether the run is open is asked.
    if (!InRun()) throw StorageError("Хранилище не открыто", StorageCode::kNotOpen);
    RequireNames(insert);
    if (!IsPlainTable(insert.table())) return false;
    EnsureStoredTable(insert);
    // The run's own copy of a table has one column more than the stored one (the shape). A
    // table at SQLite's limit cannot have it; such a statement is written on this thread, so
    // that its failure is this call's, not the writer's, which would end the run.
    const size_t stored = main_->Table(insert.table()).columns.size();
    return stored < static_cast<size_t>(sqlite3_limit(main_->db(), SQLITE_LIMIT_COLUMN, -1));
}

SqliteBackend::StageShape* SqliteBackend::StageInsert(const SqlStatement& insert) {
    const uint64_t shapeId = insert.shapeId();
    if (shapeId) {
        auto it = stage_->insertsByShape.find(shapeId);
        if (it != stage_->insertsByShape.end()) return it->second;
    }
    const std::string key = InsertKey(insert);
    auto it = stage_->inserts.find(key);
    if (it == stage_->inserts.end()) return nullptr;
    if (shapeId) stage_->insertsByShape.emplace(shapeId, &it->second);
    return &it->second;
}

void SqliteBackend::Insert(const SqlStatement& insert, const CertificateKey* certificate,
                           int64_t numDoc) {
    RequireRun();
    // The writer's batches hold statements the caller has written once already: their tables
    // and columns are there, and norvane.sqlite is left to the caller's thread.
    if (!inBatch_) {
        RequireNames(insert);
        if (IsPlainTable(insert.table())) EnsureStoredTable(insert);
        else TrialInsert(insert);
    }
    StageShape* known = StageInsert(insert);
    // The row's NumDoc goes to its table's tail once the row is there for good.
    auto wrote = [&](const StageShape& shape) {
        if (shape.numDoc < 0) return;
        shape.tail->Wrote(insert.value(static_cast<size_t>(shape.numDoc)),
                          sqlite3_last_insert_rowid(stage_->db()));
    };
    if (!certificate && known) {
        // One statement of a known shape is atomic by itself.
        sqlite3_stmt* s = known->stmt->p;
        sqlite3_bind_int64(s, 1, runId_);
        BindRow(s, insert, 3);
        try {
            const int rc = sqlite3_step(s);
            sqlite3_reset(s);
            if (rc != SQLITE_DONE) stage_->Fail("Ошибка записи в хранилище", rc);
        } catch (...) {
            if (sqlite3_get_autocommit(stage_->db())) stage_->ClearCaches();
            throw;
        }
        wrote(*known);
        return;
    }
    std::string freshKey;
    auto steps = [&] {
        if (!known) {
            EnsureStageTable(insert);
            std::string cols;
            for (size_t i = 0; i < insert.size(); ++i) cols += (i ? "\x1f" : "") + insert.column(i);
            sqlite3_stmt* s = stage_->Cached("INSERT INTO nv_shapes(tbl, cols) VALUES (?1, ?2)");
            BindAny(s, 1, insert.table());
            BindAny(s, 2, cols);
            stage_->Step(s, "Ошибка записи в хранилище");
            freshKey = InsertKey(insert);
            StageShape& entry = stage_->inserts[freshKey];
            entry.stmt = std::make_unique<Stmt>(stage_->Prepare(InsertSql(insert, true)));
            entry.shape = sqlite3_last_insert_rowid(stage_->db());
            entry.numDoc = insert.IndexOf("NumDoc");
            entry.tail = &TailOf(insert.table());
            known = &entry;
        }
        sqlite3_stmt* s = known->stmt->p;
        sqlite3_bind_int64(s, 1, runId_);
        sqlite3_bind_int64(s, 2, known->shape);
        BindRow(s, insert, 3);
        stage_->Step(s, "Ошибка записи в хранилище");
        wrote(*known);
        if (certificate && certificate->Searchable()) {
            sqlite3_stmt* k = stage_->Cached(kStoreKey);
            sqlite3_bind_int64(k, 1, runId_);
            sqlite3_bind_int64(k, 2, numDoc);
            BindAny(k, 3, certificate->agent);
            BindText(k, 4, certificate->number);
            BindText(k, 5, certificate->date);
            BindText(k, 6, certificate->rate);
            BindOptional(k, 7, certificate->personInn);
            BindOptional(k, 8, certificate->personDoc);
            // An empty year is stored and matched as it is: certificates that name no year meet
            // each other.
            BindAny(k, 9, certificate->year);
            stage_->Step(k, "Ошибка записи ключа справки в хранилище");
            SqlValue key;
            key.kind = SqlValue::Kind::Integer;
            key.integer = numDoc;
            TailOf(kCertificatesTail).Wrote(key, sqlite3_last_insert_rowid(stage_->db()));
            for (const std::string& m : certificate->MatchKeys()) {
                sqlite3_stmt* d =
                    stage_->Cached("INSERT INTO nv_digests(d, numdoc) VALUES (?1, ?2)");
                sqlite3_bind_int64(d, 1, RunKeyDigests::DigestOf(m));
                sqlite3_bind_int64(d, 2, numDoc);
                stage_->Step(d, "Ошибка записи ключа справки в хранилище");
            }
        }
    };
    // A certificate of a known shape needs no savepoint of its own in the writer's batch. The
    // savepoint copies every page the certificate's rows touch into the statement journal,
    // which was most of the writer's work.
    InBatchOrStatement(inBatch_ && known, steps);
    if (!freshKey.empty() && insert.shapeId())
        stage_->insertsByShape.emplace(insert.shapeId(), &stage_->inserts[freshKey]);
}

int64_t SqliteBackend::RemoveFromStage(std::string_view table, bool keys, int64_t numDoc) {
    StageTail& tail = TailOf(keys ? std::string_view(kCertificatesTail) : table);
    const int64_t largest =
        tail.hasTail ? std::max(tail.maxBefore, tail.tailNumDoc) : tail.maxBefore;
    if (tail.known && numDoc > largest) return 0;  // no row has it
    const bool atTail =
        tail.known && tail.hasTail && numDoc == tail.tailNumDoc && numDoc > tail.maxBefore;
    auto name = [&] { return keys ? std::string("nv_certificates") : QuoteSqlName(table); };
    if (!atTail && !tail.indexed) {
        if (keys) BuildStageIndex(kStageKeyIndexes);
        else
            BuildStageIndex("CREATE INDEX IF NOT EXISTS " +
                            QuoteSqlName("nv_numdoc_" + FoldSqlName(table)) + " ON " + name() +
                            "(" + QuoteSqlName(kRun) + ", \"NumDoc\")");
        tail.indexed = true;
        if (keys) stageKeysIndexed_ = true;
    }
    sqlite3_stmt*& del = atTail ? tail.atTail : tail.anywhere;
    if (!del) {
        // The run is named although every row here is the run's: the index leads with the run
        // column, as the stored table's does.
        const std::string where =
            keys ? " WHERE numdoc = ?2"
                 : " WHERE " + QuoteSqlName(kRun) + " = ?1 AND \"NumDoc\" = ?2";
        del = stage_->Cached("DELETE FROM " + name() + where + (atTail ? " AND rowid >= ?3" : ""));
    }
    sqlite3_bind_int64(del, 1, runId_);
    sqlite3_bind_int64(del, 2, numDoc);
    if (atTail) sqlite3_bind_int64(del, 3, tail.tailFrom);
    stage_->Step(del, "Ошибка удаления из хранилища");
    if (numDoc == tail.tailNumDoc) tail.hasTail = false;  // what is left there has no NumDoc
    return sqlite3_changes64(stage_->db());
}

int64_t SqliteBackend::DeleteByNumDoc(std::string_view table, int64_t numDoc) {
    RequireRun();
    // Only the run's own rows can match, and they are all in its staging database.
    int64_t removed = 0;
    auto steps = [&] {
        TableInfo& info = stage_->Table(table);
        // A table this run has not written, or one without the columns, holds no rows of the
        // run: the component sends its DELETE for every table whatever it wrote.
        if (info.exists && info.columns.count("numdoc"))
            removed = RemoveFromStage(table, false, numDoc);
        RemoveFromStage({}, true, numDoc);
    };
    InBatchOrStatement(inBatch_, steps);
    return removed;
}

// ---- The duplicate search -----------------------------------------------------------------------

std::optional<DuplicateInfo> SqliteBackend::FindOwnCopy(const CertificateKey& key) {
    RequireRun();
    if (!key.Searchable()) return std::nullopt;
    IndexStageKeys();
    std::optional<DuplicateInfo> found;
    for (const std::string& k : key.MatchKeys()) {
        sqlite3_stmt* cand = stage_->Cached("SELECT numdoc FROM nv_digests WHERE d = ?1");
        sqlite3_bind_int64(cand, 1, RunKeyDigests::DigestOf(k));
        std::vector<int64_t> numDocs;
        int rc;
        while ((rc = sqlite3_step(cand)) == SQLITE_ROW)
            numDocs.push_back(sqlite3_column_int64(cand, 0));
        sqlite3_reset(cand);
        if (rc != SQLITE_DONE) stage_->Fail("Ошибка поиска справки в хранилище", rc);
        for (int64_t numDoc : numDocs) {
            if (found && found->numDoc <= numDoc) continue;
            // The stored key itself decides: the digest may be another's.
            sqlite3_stmt* row = stage_->Cached(
                "SELECT agent, number, date, rate, person_inn, person_doc, year FROM "
                "nv_certificates WHERE numdoc = ?1");
            sqlite3_bind_int64(row, 1, numDoc);
            while ((rc = sqlite3_step(row)) == SQLITE_ROW) {
                CertificateKey stored;
                stored.agent = ColumnText(row, 0);
                stored.number = ColumnText(row, 1);
                stored.date = ColumnText(row, 2);
                stored.rate = ColumnText(row, 3);
                if (sqlite3_column_type(row, 4) != SQLITE_NULL)
                    stored.personInn = ColumnText(row, 4);
                if (sqlite3_column_type(row, 5) != SQLITE_NULL)
                    stored.personDoc = ColumnText(row, 5);
                stored.year = ColumnText(row, 6);
                const std::vector<std::string> theirs = stored.MatchKeys();
                if (std::find(theirs.begin(), theirs.end(), k) != theirs.end())
                    found = DuplicateInfo{runId_, numDoc, stored.number, stored.date, false};
            }
            sqlite3_reset(row);
            if (rc != SQLITE_DONE) stage_->Fail("Ошибка поиска справки в хранилище", rc);
        }
    }
    return found;
}

// Under the claims' write lock: who holds each key that was not free. A key of this run's own
// (claimed just now, or of a certificate it deleted) is kept; one of an open run stops the
// claim; one of a run whose process is gone is taken over.
void SqliteBackend::InspectClaims(Connection& claims, const CertificateKey& key,
                                  const std::vector<std::string>& keys, bool inspect,
                                  std::vector<std::string>& claimed,
                                  std::optional<DuplicateInfo>& open) {
    for (const std::string& k : inspect ? keys : std::vector<std::string>{}) {
        sqlite3_stmt* who = claims.Cached("SELECT run, number, date FROM nv_claims WHERE key = ?1");
        BindAny(who, 1, k);
        int64_t holder = 0;
        std::string number, date;
        if (sqlite3_step(who) == SQLITE_ROW) {
            holder = sqlite3_column_int64(who, 0);
            number = ColumnText(who, 1);
            date = ColumnText(who, 2);
        }
        sqlite3_reset(who);
        if (holder == runId_) {
            claimed.push_back(k);  // claimed just now, or its own of a certificate deleted
            continue;
        }
        if (holder == 0) {
            // Given up meanwhile by the run that had it.
            sqlite3_stmt* ins = claims.Cached(
                "INSERT INTO nv_claims(key, run, number, date) VALUES (?1, ?2, ?3, ?4)");
            BindAny(ins, 1, k);
            sqlite3_bind_int64(ins, 2, runId_);
            BindAny(ins, 3, key.number);
            BindAny(ins, 4, key.date);
            claims.Step(ins, "Ошибка заявки на справку");
            claimed.push_back(k);
            continue;
        }
        if (RunAlive(holder)) {
            open = DuplicateInfo{holder, 0, number, date, true};
            break;
        }
        // A run whose process is gone holds nothing.
        sqlite3_stmt* take =
            claims.Cached("UPDATE nv_claims SET run = ?2, number = ?3, date = ?4 WHERE key = ?1");
        BindAny(take, 1, k);
        sqlite3_bind_int64(take, 2, runId_);
        BindAny(take, 3, key.number);
        BindAny(take, 4, key.date);
        claims.Step(take, "Ошибка заявки на справку");
        claimed.push_back(k);
    }
}

std::optional<DuplicateInfo> SqliteBackend::Claim(const CertificateKey& key, bool claim,
                                                  const CertificateKey* release) {
    if (!InRun()) throw StorageError("Хранилище не открыто", StorageCode::kNotOpen);
    // The certificate before, claimed but never stored, gives its claim up first.
    if (release) Unclaim(*release);
    const unsigned shard = ShardOf(key);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(aloneMutex_);
            if (aloneFailure_) throw *aloneFailure_;
            if (shards_[shard] == InShard::kAlone) return ClaimAlone(key, claim);
            if (shards_[shard] == InShard::kShared) break;
        }
        JoinShard(shard);
    }
    const std::vector<std::string> keys = key.MatchKeys();
    Connection& claims = Claims(shard);
    std::vector<std::string> claimed;
    std::optional<DuplicateInfo> open;
    auto drop = [&](const std::vector<std::string>& which) {
        for (const std::string& k : which) {
            sqlite3_stmt* d = claims.Cached("DELETE FROM nv_claims WHERE key = ?1 AND run = ?2");
            BindAny(d, 1, k);
            sqlite3_bind_int64(d, 2, runId_);
            claims.Step(d, "Ошибка снятия заявки на справку");
        }
    };
    auto insertAll = [&] {
        if (!claim || keys.empty()) return;
        // All keys at once; only when one of them is taken is each looked at.
        std::string sql = "INSERT INTO nv_claims(key, run, number, date) VALUES ";
        for (size_t i = 0; i < keys.size(); ++i)
            sql += (i ? ",(?" : "(?") + std::to_string(i + 4) + ",?1,?2,?3)";
        sql += " ON CONFLICT(key) DO NOTHING";
        sqlite3_stmt* ins = claims.Cached(sql);
        sqlite3_bind_int64(ins, 1, runId_);
        BindAny(ins, 2, key.number);
        BindAny(ins, 3, key.date);
        for (size_t i = 0; i < keys.size(); ++i) BindAny(ins, static_cast<int>(i + 4), keys[i]);
        claims.Step(ins, "Ошибка заявки на справку");
        if (sqlite3_changes(claims.db()) == static_cast<int>(keys.size())) claimed = keys;
    };
    // Nearly always every key is free: one statement, atomic by itself, claims them all.
    insertAll();
    const bool settled = !claim || keys.empty() || !claimed.empty();
    if (!settled) {
        // Otherwise one writer at a time holds the claims for a moment: what it reads stays
        // true until it has claimed, so two runs can never both find a key free.
        claims.Step(claims.Cached("BEGIN IMMEDIATE"), "Ошибка заявки на справку");
        try {
            InspectClaims(claims, key, keys, claim && claimed.empty(), claimed, open);
            if (open) {
                drop(claimed);
                claimed.clear();
            }
            claims.Step(claims.Cached("COMMIT"), "Ошибка заявки на справку");
        } catch (...) {
            claims.TryExec("ROLLBACK");
            throw;
        }
    }
    // Searched only now: a run that committed the same certificate had its claims until its
    // keys were stored, so either they stopped us above or the search finds them here.
    std::optional<DuplicateInfo> stored = FindStored(key, false);
    if (stored && !claimed.empty()) {
        claims.Exec("BEGIN IMMEDIATE");
        try {
            drop(claimed);
            claims.Exec("COMMIT");
        } catch (...) {
            claims.TryExec("ROLLBACK");
            throw;
        }
    }
    return stored ? stored : open;
}

void SqliteBackend::Unclaim(const CertificateKey& key) {
    if (!InRun()) return;
    {
        std::lock_guard<std::mutex> lock(aloneMutex_);
        if (aloneFailure_) throw *aloneFailure_;
        const InShard in = shards_[ShardOf(key)];
        if (in == InShard::kAlone) return UnclaimAlone(key);
        if (in == InShard::kUnjoined) return;  // nothing of it was claimed
    }
    UnclaimShared(key);
}

void SqliteBackend::UnclaimShared(const CertificateKey& key) {
    Connection& claims = Claims(key);
    claims.Exec("BEGIN IMMEDIATE");
    try {
        for (const std::string& k : key.MatchKeys()) {
            sqlite3_stmt* d = claims.Cached("DELETE FROM nv_claims WHERE key = ?1 AND run = ?2");
            BindAny(d, 1, k);
            sqlite3_bind_int64(d, 2, runId_);
            claims.Step(d, "Ошибка снятия заявки на справку");
        }
        claims.Exec("COMMIT");
    } catch (...) {
        claims.TryExec("ROLLBACK");
        throw;
    }
}

}  // namespace brackwell
