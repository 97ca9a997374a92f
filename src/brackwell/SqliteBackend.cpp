#include "brackwell/SqliteBackend.h"

#include <sqlite3.h>

#include <system_error>
#include <unordered_set>
#include <vector>

#include "platform/fs/FileSystem.h"
#include "platform/vcl/FileNames.h"

namespace brackwell {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRunColumn = "nv_run";
constexpr int kBusyTimeoutMs = 30000;

bool StartsWithFolded(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && FoldSqlName(s.substr(0, prefix.size())) == prefix;
}

// Every name reaches SQL text through here: the recogniser accepts quoted names holding any
// character but control characters, "" included, so doubling the quote is what keeps a name a
// name.
std::string Quote(std::string_view name) {
    std::string r = "\"";
    for (char c : name) {
        if (c == '"') r.push_back('"');
        r.push_back(c);
    }
    r.push_back('"');
    return r;
}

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
const char* kIndexes =
    "DROP INDEX IF EXISTS nv_certificates_number;"
    "DROP INDEX IF EXISTS nv_certificates_inn;"
    "DROP INDEX IF EXISTS nv_certificates_doc;"
    "CREATE INDEX IF NOT EXISTS nv_certificates_year_number ON nv_certificates(agent, year, "
    "number, date, rate, run, numdoc);"
    "CREATE INDEX IF NOT EXISTS nv_certificates_year_inn ON nv_certificates(agent, year, rate, "
    "person_inn, run, numdoc)"
    "  WHERE person_inn IS NOT NULL;"
    "CREATE INDEX IF NOT EXISTS nv_certificates_year_doc ON nv_certificates(agent, year, rate, "
    "person_doc, run, numdoc)"
    "  WHERE person_doc IS NOT NULL;"
    "CREATE INDEX IF NOT EXISTS nv_certificates_run ON nv_certificates(run, numdoc);";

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

void BindOptional(sqlite3_stmt* s, int i, const std::optional<std::string>& v) {
    if (v) sqlite3_bind_text(s, i, v->data(), static_cast<int>(v->size()), SQLITE_TRANSIENT);
    else sqlite3_bind_null(s, i);
}

void BindText(sqlite3_stmt* s, int i, const std::string& v) {
    // An empty value never matches: a certificate without a number is not a twin of another one.
    if (v.empty()) sqlite3_bind_null(s, i);
    else sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

std::string ColumnText(sqlite3_stmt* s, int i) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s, i))) : std::string();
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
};

SqliteBackend::SqliteBackend(const fs::path& folderIn) {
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
    std::string existing = vcl::FindFileNoCase(folder.string(), kFileName);
    file_ = existing.empty() ? folder / kFileName : fs::path(existing);

    const int rc =
        sqlite3_open_v2(file_.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        throw StorageError("Невозможно открыть хранилище " + file_.string() + ": " + msg, rc);
    }
    try {
        sqlite3_extended_result_codes(db_, 1);
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
        // A new storage gets larger pages: a run writes its rows twice (into the WAL, then the
        // checkpoint into the database), and with 4 KiB pages that is tens of thousands of
        // system calls for a large file. Not larger still: the certificate keys go into their
        // indexes at random places, and every such insert moves half a page. The cache holds
        // the pages those inserts touch (16 MiB). An existing storage keeps its page size.
        Exec("PRAGMA page_size=16384");
        Exec("PRAGMA cache_size=-16384");
        Exec("PRAGMA journal_mode=WAL");
        Exec("PRAGMA synchronous=FULL");
        // The per-statement savepoints journal the pages they touch; on disk that is a write
        // per page per statement, which made storing several times slower.
        Exec("PRAGMA temp_store=MEMORY");
        Exec(kSchema);
        UpgradeRunTable();
        AddYearWhereMissing();
        Exec(kIndexes);
    } catch (...) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

SqliteBackend::~SqliteBackend() {
    if (InRun()) RollbackRun();
    ClearCaches();
    savepoint_.reset();
    release_.reset();
    for (auto& f : findDuplicate_) f.reset();
    storeKey_.reset();
    deleteKeys_.reset();
    sqlite3_close_v2(db_);
}

void SqliteBackend::Fail(const std::string& what, int rc) const {
    const int code = rc ? rc : sqlite3_extended_errcode(db_);
    throw StorageError(what + ": " + sqlite3_errmsg(db_), code);
}

void SqliteBackend::Exec(const char* sql) {
    char* err = nullptr;
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        std::string msg = err ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
        throw StorageError("Ошибка базы данных хранилища " + file_.string() + ": " + msg,
                           sqlite3_extended_errcode(db_));
    }
}

void SqliteBackend::AddYearWhereMissing() {
    auto hasYear = [&] {
        sqlite3_stmt* s = nullptr;
        const bool ok = sqlite3_prepare_v2(db_, "SELECT year FROM nv_certificates LIMIT 0", -1, &s,
                                           nullptr) == SQLITE_OK;
        sqlite3_finalize(s);
        return ok;
    };
    if (hasYear()) return;
    // Another process may be opening the same storage: look again once the write lock is held.
    Exec("BEGIN IMMEDIATE");
    try {
        if (!hasYear()) Exec(kAddYear);
        Exec("COMMIT");
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

sqlite3_stmt* SqliteBackend::Prepare(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    const int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    if (rc != SQLITE_OK) Fail("Ошибка подготовки запроса к хранилищу", rc);
    return s;
}

SqliteBackend::Stmt& SqliteBackend::Cached(std::unique_ptr<Stmt>& slot, const char* sql) {
    if (!slot) slot = std::make_unique<Stmt>(Prepare(sql));
    return *slot;
}

void SqliteBackend::Step(sqlite3_stmt* s, const char* what) {
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) Fail(what, rc);
}

void SqliteBackend::RequireRun() const {
    if (!InRun()) throw StorageError("Хранилище не открыто", StorageCode::kNotOpen);
    // Some failures (a full disk, an I/O error) make SQLite roll the whole transaction back;
    // from then on statements would be committed one by one, so the run must stop here.
    if (sqlite3_get_autocommit(db_))
        throw StorageError(
            "Транзакция запуска прервана базой данных; данные запуска не будут сохранены",
            StorageCode::kRunBroken);
}

void SqliteBackend::ClearCaches() {
    insertsByShape_.clear();
    inserts_.clear();
    deletes_.clear();
    tables_.clear();
}

// ---- Runs ---------------------------------------------------------------------------------------

void SqliteBackend::UpgradeRunTable() {
    // A storage made before runs recorded their outcome: the columns are added, and its old runs
    // keep NULL there (not known).
    TableInfo& runs = Table("nv_runs");
    for (const char* column : {"fatal", "status"}) {
        if (runs.columns.count(column)) continue;
        Exec((std::string("ALTER TABLE nv_runs ADD COLUMN ") + column).c_str());
        runs.columns.insert(column);
    }
    tables_.clear();
}

void SqliteBackend::BeginRun() {
    if (InRun()) throw StorageError("Хранилище уже открыто", StorageCode::kLocation);
    Exec("INSERT INTO nv_runs(opened, committed) VALUES (strftime('%Y-%m-%dT%H:%M:%fZ','now'), 0)");
    runId_ = sqlite3_last_insert_rowid(db_);
    try {
        Exec("BEGIN IMMEDIATE");
    } catch (...) {
        MarkRun(false, RunOutcome{});
        runId_ = 0;
        throw;
    }
}

bool SqliteBackend::MarkRun(bool committed, const RunOutcome& outcome) noexcept {
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db_,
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

void SqliteBackend::CommitRun(const RunOutcome& outcome) {
    RequireRun();
    try {
        if (!MarkRun(true, outcome)) Fail("Ошибка записи сведений о запуске");
        Exec("COMMIT");
    } catch (...) {
        RollbackRun(true);
        throw;
    }
    runId_ = 0;
}

void SqliteBackend::RollbackRun(bool failed) noexcept {
    if (!InRun()) return;
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    ClearCaches();
    // Outside the dropped transaction: the run stays on record. A run that broke is fatal
    // whatever the component would have said; it has no status, since nothing of it is stored.
    RunOutcome outcome;
    if (failed) outcome.fatal = true;
    MarkRun(false, outcome);
    runId_ = 0;
}

// ---- Schema on first use
// --------------------------------------------------------------------------

SqliteBackend::TableInfo& SqliteBackend::Table(std::string_view name) {
    const std::string folded = FoldSqlName(name);
    auto it = tables_.find(folded);
    if (it != tables_.end()) return *it->second;
    auto info = std::make_unique<TableInfo>();
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT name FROM pragma_table_info(?1)", -1, &s, nullptr) !=
        SQLITE_OK)
        Fail("Ошибка чтения структуры хранилища");
    Stmt guard(s);
    sqlite3_bind_text(s, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        info->exists = true;
        info->columns.insert(FoldSqlName(ColumnText(s, 0)));
    }
    if (rc != SQLITE_DONE) Fail("Ошибка чтения структуры хранилища", rc);
    return *tables_.emplace(folded, std::move(info)).first->second;
}

namespace {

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

// The table text as EnsureTable writes it and ADD COLUMN extends it:
//   CREATE TABLE "t" ("nv_run" INTEGER, "a", "b")
bool IsOwnTableText(std::string_view sql) {
    constexpr std::string_view kHead = "CREATE TABLE ";
    if (sql.substr(0, kHead.size()) != kHead) return false;
    size_t i = kHead.size();
    if (!SkipQuotedName(sql, i)) return false;
    const std::string first = " (" + Quote(kRunColumn) + " INTEGER";
    if (sql.substr(i, first.size()) != first) return false;
    i += first.size();
    while (sql.substr(i, 2) == ", ") {
        i += 2;
        if (!SkipQuotedName(sql, i)) return false;
    }
    return i + 1 == sql.size() && sql[i] == ')';
}

}  // namespace

bool SqliteBackend::IsPlainTable(std::string_view table) {
    RequireRun();
    sqlite3_stmt* s =
        Cached(schemaOf_,
               "SELECT type, name, sql FROM sqlite_schema WHERE tbl_name = ?1 COLLATE NOCASE")
            .p;
    sqlite3_bind_text(s, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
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
    if (rc != SQLITE_DONE) Fail("Ошибка чтения структуры хранилища", rc);
    return plain;
}

void SqliteBackend::EnsureNumDocIndex(const std::string& table, const std::string& numDocColumn) {
    const std::string sql = "CREATE INDEX IF NOT EXISTS " +
                            Quote("nv_numdoc_" + FoldSqlName(table)) + " ON " + Quote(table) + "(" +
                            Quote(kRunColumn) + ", " + Quote(numDocColumn) + ")";
    Exec(sql.c_str());
}

void SqliteBackend::DeclareTable(const SqlStatement& declaration) {
    RequireRun();
    Step(Cached(savepoint_, "SAVEPOINT nv_statement").p, "Ошибка записи в хранилище");
    try {
        EnsureTable(declaration);
        Step(Cached(release_, "RELEASE nv_statement").p, "Ошибка записи в хранилище");
    } catch (...) {
        UndoStatement();
        throw;
    }
}

void SqliteBackend::EnsureTable(const SqlStatement& insert) {
    const std::string& table = insert.table();
    if (StartsWithFolded(table, "nv_") || StartsWithFolded(table, "sqlite_"))
        throw StorageError("Имя таблицы " + table + " зарезервировано хранилищем",
                           StorageCode::kRefused);
    for (size_t i = 0; i < insert.size(); ++i)
        if (SameSqlName(insert.column(i), kRunColumn))
            throw StorageError("Имя колонки " + insert.column(i) + " зарезервировано хранилищем",
                               StorageCode::kRefused);
    TableInfo& info = Table(table);
    const int numDoc = insert.IndexOf("NumDoc");
    if (!info.exists) {
        std::string sql = "CREATE TABLE " + Quote(table) + " (" + Quote(kRunColumn) + " INTEGER";
        for (size_t i = 0; i < insert.size(); ++i) sql += ", " + Quote(insert.column(i));
        sql += ")";
        Exec(sql.c_str());
        info.exists = true;
        info.columns.insert(kRunColumn);
        for (size_t i = 0; i < insert.size(); ++i)
            info.columns.insert(FoldSqlName(insert.column(i)));
        if (numDoc >= 0) EnsureNumDocIndex(table, insert.column(static_cast<size_t>(numDoc)));
        return;
    }
    // A table made elsewhere may lack the run column; its old rows then belong to no run.
    std::vector<std::string> missing;
    if (!info.columns.count(kRunColumn)) missing.emplace_back(kRunColumn);
    for (size_t i = 0; i < insert.size(); ++i)
        if (!info.columns.count(FoldSqlName(insert.column(i)))) missing.push_back(insert.column(i));
    for (const std::string& c : missing) {
        const std::string sql = "ALTER TABLE " + Quote(table) + " ADD COLUMN " + Quote(c);
        Exec(sql.c_str());
        info.columns.insert(FoldSqlName(c));
        if (SameSqlName(c, "NumDoc")) EnsureNumDocIndex(table, c);
    }
}

// ---- Statements
// -------------------------------------------------------------------------------------

void SqliteBackend::MakeInsertKey(const SqlStatement& insert) {
    key_.assign(FoldSqlName(insert.table()));
    for (size_t i = 0; i < insert.size(); ++i) {
        key_.push_back('\x1f');
        key_.append(insert.column(i));
    }
}

SqliteBackend::Stmt* SqliteBackend::KnownInsert(const SqlStatement& insert) {
    const uint64_t shape = insert.shapeId();
    if (shape) {
        auto it = insertsByShape_.find(shape);
        if (it != insertsByShape_.end()) return it->second;
    }
    MakeInsertKey(insert);
    auto it = inserts_.find(key_);
    if (it == inserts_.end()) return nullptr;
    if (shape) insertsByShape_.emplace(shape, it->second.get());
    return it->second.get();
}

std::unique_ptr<SqliteBackend::Stmt> SqliteBackend::PrepareInsert(const SqlStatement& insert) {
    std::string sql = "INSERT INTO " + Quote(insert.table()) + " (" + Quote(kRunColumn);
    for (size_t i = 0; i < insert.size(); ++i) {
        sql += ',';
        sql += Quote(insert.column(i));
    }
    sql += ") VALUES (?1";
    for (size_t i = 0; i < insert.size(); ++i) {
        sql += ",?";
        sql += std::to_string(i + 2);
    }
    sql += ")";
    return std::make_unique<Stmt>(Prepare(sql));
}

void SqliteBackend::InsertRow(Stmt& stmt, const SqlStatement& insert) {
    sqlite3_stmt* s = stmt.p;
    sqlite3_bind_int64(s, 1, runId_);
    for (size_t i = 0; i < insert.size(); ++i) {
        const SqlValue& v = insert.value(i);
        const int n = static_cast<int>(i + 2);
        switch (v.kind) {
            case SqlValue::Kind::Null: sqlite3_bind_null(s, n); break;
            case SqlValue::Kind::Integer: sqlite3_bind_int64(s, n, v.integer); break;
            case SqlValue::Kind::Real: sqlite3_bind_double(s, n, v.real); break;
            case SqlValue::Kind::Text:
                // The statement object outlives the step, and every parameter is bound again before
                // the next one, so the text need not be copied.
                sqlite3_bind_text(s, n, v.text.data(), static_cast<int>(v.text.size()),
                                  SQLITE_STATIC);
                break;
        }
    }
    Step(s, "Ошибка записи в хранилище");
}

void SqliteBackend::StoreKey(const CertificateKey& key, int64_t numDoc) {
    sqlite3_stmt* s =
        Cached(storeKey_,
               "INSERT INTO nv_certificates(run, numdoc, agent, number, date, rate, "
               "person_inn, person_doc, year) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
               "?9)")
            .p;
    sqlite3_bind_int64(s, 1, runId_);
    sqlite3_bind_int64(s, 2, numDoc);
    sqlite3_bind_text(s, 3, key.agent.data(), static_cast<int>(key.agent.size()), SQLITE_TRANSIENT);
    BindText(s, 4, key.number);
    BindText(s, 5, key.date);
    BindText(s, 6, key.rate);
    BindOptional(s, 7, key.personInn);
    BindOptional(s, 8, key.personDoc);
    // An empty year is stored and matched as it is: certificates that name no year meet each other.
    sqlite3_bind_text(s, 9, key.year.data(), static_cast<int>(key.year.size()), SQLITE_TRANSIENT);
    Step(s, "Ошибка записи ключа справки в хранилище");
}

void SqliteBackend::UndoStatement() noexcept {
    if (!sqlite3_get_autocommit(db_)) {
        sqlite3_exec(db_, "ROLLBACK TO nv_statement", nullptr, nullptr, nullptr);
        sqlite3_exec(db_, "RELEASE nv_statement", nullptr, nullptr, nullptr);
    }
    // What the rolled-back part created is gone again; the caches must not remember it.
    ClearCaches();
}

void SqliteBackend::Insert(const SqlStatement& insert, const CertificateKey* certificate,
                           int64_t numDoc) {
    RequireRun();
    Stmt* known = KnownInsert(insert);
    // A statement of a known shape is one SQLite statement, atomic by itself.
    if (!certificate && known) {
        try {
            InsertRow(*known, insert);
        } catch (...) {
            if (sqlite3_get_autocommit(db_)) ClearCaches();
            throw;
        }
        return;
    }
    // A new shape may create a table or columns, and a certificate adds its key: all of it
    // happens under a savepoint, so that a failure leaves nothing behind.
    Step(Cached(savepoint_, "SAVEPOINT nv_statement").p, "Ошибка записи в хранилище");
    std::unique_ptr<Stmt> fresh;
    try {
        // A cached shape has its table and columns already.
        if (!known) {
            EnsureTable(insert);
            fresh = PrepareInsert(insert);
            known = fresh.get();
        }
        InsertRow(*known, insert);
        if (certificate && certificate->Searchable()) StoreKey(*certificate, numDoc);
        Step(Cached(release_, "RELEASE nv_statement").p, "Ошибка записи в хранилище");
    } catch (...) {
        UndoStatement();
        throw;
    }
    // Kept only now: a statement prepared against columns that a rollback removed again must
    // not be reused.
    if (fresh) {
        if (insert.shapeId()) insertsByShape_.emplace(insert.shapeId(), fresh.get());
        inserts_.emplace(key_, std::move(fresh));
    }
}

int64_t SqliteBackend::DeleteByNumDoc(std::string_view table, int64_t numDoc) {
    RequireRun();
    const std::string folded = FoldSqlName(table);
    Step(Cached(savepoint_, "SAVEPOINT nv_statement").p, "Ошибка удаления из хранилища");
    int64_t removed = 0;
    try {
        auto it = deletes_.find(folded);
        Stmt* del = it != deletes_.end() ? it->second.get() : nullptr;
        if (!del) {
            TableInfo& info = Table(table);
            // A table this storage has not seen, or one without the columns, holds no rows of
            // the run: the component sends its DELETE for every table whatever it wrote.
            if (info.exists && info.columns.count("numdoc") && info.columns.count(kRunColumn)) {
                const std::string sql = "DELETE FROM " + Quote(table) + " WHERE " +
                                        Quote(kRunColumn) + " = ?1 AND \"NumDoc\" = ?2";
                del = deletes_.emplace(folded, std::make_unique<Stmt>(Prepare(sql)))
                          .first->second.get();
            }
        }
        if (del) {
            sqlite3_bind_int64(del->p, 1, runId_);
            sqlite3_bind_int64(del->p, 2, numDoc);
            Step(del->p, "Ошибка удаления из хранилища");
            removed = sqlite3_changes64(db_);
        }
        sqlite3_stmt* keys =
            Cached(deleteKeys_, "DELETE FROM nv_certificates WHERE run = ?1 AND numdoc = ?2").p;
        sqlite3_bind_int64(keys, 1, runId_);
        sqlite3_bind_int64(keys, 2, numDoc);
        Step(keys, "Ошибка удаления из хранилища");
        Step(Cached(release_, "RELEASE nv_statement").p, "Ошибка удаления из хранилища");
    } catch (...) {
        UndoStatement();
        throw;
    }
    return removed;
}

std::optional<DuplicateInfo> SqliteBackend::FindDuplicate(const CertificateKey& key) {
    RequireRun();
    if (!key.Searchable()) return std::nullopt;
    std::optional<DuplicateInfo> found;
    for (size_t q = 0; q < std::size(kFindDuplicate); ++q) {
        // A kind of match whose key part is missing cannot match anything.
        if (q == 0 && key.number.empty()) continue;
        if (q == 1 && !key.personInn) continue;
        if (q == 2 && !key.personDoc) continue;
        sqlite3_stmt* s = Cached(findDuplicate_[q], kFindDuplicate[q]).p;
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
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) Fail("Ошибка поиска справки в хранилище", rc);
    }
    return found;
}

// ---- Choosing a backend
// ----------------------------------------------------------------------------

bool IsConnectionUri(std::string_view path) {
    return StartsWithFolded(path, "postgresql://") || StartsWithFolded(path, "postgres://");
}

std::string RedactUri(std::string_view uri) {
    const size_t scheme = uri.find("://");
    if (scheme == std::string_view::npos) return std::string(uri);
    const size_t start = scheme + 3;
    const size_t end = uri.find_first_of("/?#", start);
    const std::string_view authority =
        uri.substr(start, end == std::string_view::npos ? uri.npos : end - start);
    const size_t at = authority.rfind('@');
    std::string r(uri.substr(0, start));
    if (at != std::string_view::npos) {
        const std::string_view user = authority.substr(0, at);
        const size_t colon = user.find(':');
        r += colon == std::string_view::npos ? std::string(user)
                                             : std::string(user.substr(0, colon)) + ":***";
        r += authority.substr(at);
    } else {
        r += authority;
    }
    if (end != std::string_view::npos) {
        // A password may also come as a query parameter.
        std::string rest(uri.substr(end));
        for (size_t p = 0; (p = FoldSqlName(rest).find("password=", p)) != std::string::npos;) {
            const size_t v = p + 9;
            const size_t e = rest.find('&', v);
            rest.replace(v, (e == std::string::npos ? rest.size() : e) - v, "***");
            p = v + 3;
        }
        r += rest;
    }
    return r;
}

std::unique_ptr<SqlBackend> OpenBackend(const std::string& storagePath) {
    if (IsConnectionUri(storagePath))
        throw StorageError("Хранилище PostgreSQL ещё не реализовано: " + RedactUri(storagePath),
                           StorageCode::kNotBuilt);
    if (const size_t p = storagePath.find("://"); p != std::string::npos)
        throw StorageError("Неизвестный вид хранилища: " + RedactUri(storagePath),
                           StorageCode::kLocation);
    return std::make_unique<SqliteBackend>(storagePath);
}

}  // namespace brackwell
