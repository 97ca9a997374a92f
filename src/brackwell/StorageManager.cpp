#include "brackwell/StorageManager.h"

#include "platform/com/Utf.h"

namespace brackwell {

namespace {

// The table whose rows are the certificates: the component writes a certificate's record there
// right after checking it for duplicates.
constexpr std::string_view kCertificateTable = "TMP_SPR";

}  // namespace

StorageManager::StorageManager(BackendFactory factory) : factory_(std::move(factory)) {}

// The writer stops first (what it still holds is dropped); the backend then rolls an unclosed
// run back as it goes.
StorageManager::~StorageManager() { queue_.reset(); }

SqlBackend* StorageManager::Backend() {
    if (queue_) queue_->Drain();
    return backend_.get();
}

void StorageManager::Begin(const char* method) {
    failure_ = StorageFailure{};
    failure_.method = method;
}

void StorageManager::Record(const StorageError& e, std::string callString) {
    failure_.message = e.what();
    failure_.code = e.code();
    failure_.line = e.line();
    failure_.callString = std::move(callString);
}

bool StorageManager::Open() {
    Begin("openstorage");
    const std::string where = IsConnectionUri(path_) ? RedactUri(path_) : path_;
    if (backend_) {
        Record(StorageError("Хранилище уже открыто", StorageCode::kLocation), where);
        return false;
    }
    try {
        auto backend = factory_(path_);
        backend->BeginRun();
        backend_ = std::move(backend);
        queue_ = std::make_unique<WriteQueue>(*backend_);
        outcome_ = RunOutcome{};
        ResetRunState();
        return true;
    } catch (const StorageError& e) {
        Record(e, where);
    } catch (const std::exception& e) {
        Record(StorageError(std::string("Ошибка открытия хранилища: ") + e.what(),
                            StorageCode::kLocation),
               where);
    }
    return false;
}

void StorageManager::ResetRunState() {
    plainShapes_.clear();
    plainDeletes_.clear();
    pending_.reset();
    pendingClaimed_ = false;
    claimedRow_.reset();
    digests_.Clear();
}

void StorageManager::Close() {
    Begin("closestorage");
    if (!backend_) return;
    queue_->Drain();
    const bool broken = ReportBrokenRun();
    queue_.reset();
    std::unique_ptr<SqlBackend> backend = std::move(backend_);
    ResetRunState();
    if (broken) {
        // A statement written behind the component failed: none of the run is kept.
        backend->RollbackRun(true);
        failure_.message = "Данные запуска не сохранены в хранилище: " + failure_.message;
        throw StorageError(failure_.message, failure_.code);
    }
    try {
        backend->CommitRun(outcome_);
    } catch (const StorageError& e) {
        Record(StorageError("Данные запуска не сохранены в хранилище: " + std::string(e.what()),
                            e.code()),
               backend->Location());
        throw StorageError(failure_.message, failure_.code);
    }
}

void StorageManager::Abort() noexcept {
    if (!backend_) return;
    // What is still queued is dropped with the writer: none of it may be kept.
    queue_.reset();
    std::unique_ptr<SqlBackend> backend = std::move(backend_);
    ResetRunState();
    backend->RollbackRun(true);
}

bool StorageManager::ReportBrokenRun() {
    std::optional<WriteQueue::Failure> f = queue_ ? queue_->Failed() : std::nullopt;
    if (!f) return false;
    failure_.message = f->message;
    failure_.code = f->code;
    failure_.line = f->line;
    failure_.callString = f->callString;
    return true;
}

bool StorageManager::Execute(std::string_view sql) { return ExecuteText(sql, {}, false); }

bool StorageManager::Execute(std::u16string_view sql) { return ExecuteText({}, sql, true); }

bool StorageManager::ExecuteText(std::string_view utf8, std::u16string_view utf16, bool wide) {
    Begin("execsql");
    auto text = [&] { return wide ? com::Utf16ToUtf8(utf16) : std::string(utf8); };
    try {
        if (!backend_) throw StorageError("Хранилище не открыто", StorageCode::kNotOpen);
        // A statement written behind us failed: the run is broken, and so is every later call.
        if (ReportBrokenRun()) return false;
        try {
            // Texts are converted by whoever writes the statement: the writer thread, mostly.
            if (wide) statement_.ParseDeferringTexts(utf16);
            else statement_.Parse(utf8);
        } catch (const StatementError& e) {
            throw StorageError("Оператор не принят хранилищем: " + std::string(e.what()),
                               StorageCode::kRefused, e.position());
        }
        std::optional<CertificateKey> certificate;
        int64_t numDoc = 0;
        bool* plain = nullptr;  // what is known of the statement's table
        bool fresh = false;     // ... learnt from this statement
        if (statement_.kind() == SqlStatement::Kind::Insert) {
            if (pending_ && SameSqlName(statement_.table(), kCertificateTable)) {
                certificate = std::move(*pending_);
                pending_.reset();
                if (int i = statement_.IndexOf("NumDoc"); i >= 0) {
                    const SqlValue& v = statement_.value(static_cast<size_t>(i));
                    if (v.kind == SqlValue::Kind::Integer) numDoc = v.integer;
                }
                // From now on the run holds the certificate: its own later copies meet it in
                // memory, and its DELETE gives the claim up.
                if (certificate->Searchable()) digests_.Add(*certificate);
                if (pendingClaimed_) claimedRow_ = Bound{numDoc, *certificate};
                else claimedRow_.reset();
                pendingClaimed_ = false;
            }
            if (statement_.shapeId()) {
                auto [at, added] = plainShapes_.try_emplace(statement_.shapeId(), false);
                plain = &at->second;
                fresh = added;
            }
        } else if (statement_.kind() == SqlStatement::Kind::Delete) {
            if (!SameSqlName(statement_.whereColumn(), "NumDoc"))
                throw StorageError(
                    "Оператор не принят хранилищем: удаление допускается только по колонке NumDoc",
                    StorageCode::kRefused);
            auto [at, added] = plainDeletes_.try_emplace(FoldSqlName(statement_.table()), false);
            plain = &at->second;
            fresh = added;
            // A rejected certificate: other runs may take it again.
            if (claimedRow_ && claimedRow_->numDoc == statement_.whereValue()) {
                backend_->Unclaim(claimedRow_->key);
                claimedRow_.reset();
            }
        }
        // The certificate is not stored: nobody must be kept from storing it.
        auto unclaim = [&] {
            if (!certificate || !claimedRow_ || claimedRow_->numDoc != numDoc) return;
            try {
                backend_->Unclaim(claimedRow_->key);
            } catch (const std::exception&) {
                // It ends with the run all the same.
            }
            claimedRow_.reset();
        };
        // The first statement of its shape or table: what the caller must hear of it is done
        // now, and when its table is plain the rest goes behind the caller like the others,
        // rather than everything queued being written first while the caller waits.
        if (fresh && statement_.kind() == SqlStatement::Kind::Insert) {
            try {
                *plain = backend_->PrepareInsert(statement_);
            } catch (const StorageError&) {
                unclaim();
                throw;
            }
        } else if (fresh) {
            try {
                *plain = backend_->IsPlainTable(statement_.table());
            } catch (const std::exception&) {
                // Not known: written while the caller waits, and asked again then.
            }
        }
        if (plain && *plain) {
            std::unique_ptr<WriteQueue::Item> item = queue_->Take();
            item->statement.Adopt(statement_);
            item->certificate = std::move(certificate);
            item->numDoc = numDoc;
            item->wide = wide;
            if (!wide) item->text8.assign(utf8);
            queue_->Push(std::move(item));
            return true;
        }
        // Written while the caller waits, so that its failure is this call's.
        queue_->Drain();
        if (ReportBrokenRun()) return false;
        statement_.ConvertTexts();
        switch (statement_.kind()) {
            case SqlStatement::Kind::Insert:
                try {
                    backend_->Insert(statement_, certificate ? &*certificate : nullptr, numDoc);
                } catch (const StorageError&) {
                    unclaim();
                    throw;
                }
                break;
            case SqlStatement::Kind::Delete:
                backend_->DeleteByNumDoc(statement_.table(), statement_.whereValue());
                break;
            case SqlStatement::Kind::Declare:
                backend_->DeclareTable(statement_);
                // What is known of the table's statements may no longer hold.
                plainShapes_.clear();
                plainDeletes_.clear();
                break;
        }
        if (plain) {
            try {
                *plain = backend_->IsPlainTable(statement_.table());
            } catch (const std::exception&) {
                // Not known: the table's statements go on being written while the caller waits.
            }
        }
        return true;
    } catch (const StorageError& e) {
        Record(e, text());
    } catch (const std::exception& e) {
        Record(StorageError(std::string("Ошибка хранилища: ") + e.what(), StorageCode::kRunBroken),
               text());
    }
    return false;
}

std::string StorageManager::KeyText() const {
    std::string r;
    for (size_t i = 0; i < keys_.size(); ++i) {
        if (i) r += ";";
        r += KeyFieldName(static_cast<KeyField>(i));
        r += "=";
        r += keys_[i];
    }
    return r;
}

bool StorageManager::SeekDouble() {
    Begin("seekdouble");
    // After a failed write the run is broken, and the failure keeps naming the statement that
    // failed.
    if (backend_ && ReportBrokenRun()) throw StorageError(failure_.message, failure_.code);
    bool brokenBehind = false;
    try {
        if (!backend_) throw StorageError("Хранилище не открыто", StorageCode::kNotOpen);
        CertificateKey key = CertificateKey::From(keys_);
        // The certificate checked before this one claimed its keys but never wrote its row.
        std::optional<CertificateKey> release;
        if (pending_ && pendingClaimed_) release = std::move(pending_);
        pending_.reset();
        pendingClaimed_ = false;

        std::optional<DuplicateInfo> dup;
        if (key.Searchable()) {
            // A copy in this run's own file: the digests say no at once, nearly always; a yes is
            // confirmed once everything written so far is in the database.
            if (digests_.MayHold(key)) {
                queue_->Drain();
                if ((brokenBehind = ReportBrokenRun()))
                    throw StorageError(failure_.message, failure_.code);
                dup = backend_->FindOwnCopy(key);
                if (dup) dup->run = backend_->RunId();
            }
            std::optional<DuplicateInfo> other =
                backend_->Claim(key, !dup, release ? &*release : nullptr);
            pendingClaimed_ = !dup && !other;
            // The earliest stored copy; a claim of an open run only when nothing is stored.
            if (other && (!dup || (!other->open && other->run < dup->run))) dup = std::move(other);
        } else if (release) {
            backend_->Unclaim(*release);
        }
        pending_ = std::move(key);
        if (!dup) return true;
        std::string where =
            dup->open ? "её загружает запуск " + std::to_string(dup->run) + ", ещё не завершённый"
            : dup->run == backend_->RunId()
                ? "справка " + std::to_string(dup->numDoc) + " этого файла"
                : "справка " + std::to_string(dup->numDoc) + " файла запуска " +
                      std::to_string(dup->run);
        failure_.message =
            "Справка № " + dup->number + " от " + dup->date +
            (dup->open ? " уже заявлена в хранилище (" : " уже загружена в хранилище (") + where +
            ")";
        failure_.code = kDuplicateCode;
        failure_.line = static_cast<int32_t>(dup->numDoc);
        failure_.callString = KeyText();
        return false;
    } catch (const StorageError& e) {
        if (!brokenBehind) Record(e, KeyText());
        throw;
    } catch (const std::exception& e) {
        const StorageError error(std::string("Ошибка хранилища: ") + e.what(),
                                 StorageCode::kRunBroken);
        Record(error, KeyText());
        throw error;
    }
}

}  // namespace brackwell
