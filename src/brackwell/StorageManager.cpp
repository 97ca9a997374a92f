#include "brackwell/StorageManager.h"

#include "platform/com/Utf.h"

namespace brackwell {

namespace {

// The table whose rows are the certificates: the component writes a certificate's record there
// right after checking it for duplicates.
constexpr std::string_view kCertificateTable = "TMP_SPR";

}  // namespace

StorageManager::StorageManager(BackendFactory factory) : factory_(std::move(factory)) {}

// The backend rolls an unclosed run back when it goes.
StorageManager::~StorageManager() = default;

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
        pending_.reset();
        return true;
    } catch (const StorageError& e) {
        Record(e, where);
    } catch (const std::exception& e) {
        Record(StorageError(std::string("Ошибка открытия хранилища: ") + e.what(), StorageCode::kLocation),
               where);
    }
    return false;
}

void StorageManager::Close() {
    Begin("closestorage");
    if (!backend_) return;
    std::unique_ptr<SqlBackend> backend = std::move(backend_);
    pending_.reset();
    try {
        backend->CommitRun();
    } catch (const StorageError& e) {
        Record(StorageError("Данные запуска не сохранены в хранилище: " + std::string(e.what()), e.code()),
               backend->Location());
        throw StorageError(failure_.message, failure_.code);
    }
}

template <class Parse, class Text>
bool StorageManager::ExecuteWith(Parse parse, Text text) {
    Begin("execsql");
    try {
        if (!backend_) throw StorageError("Хранилище не открыто", StorageCode::kNotOpen);
        try {
            parse();
        } catch (const StatementError& e) {
            throw StorageError("Оператор не принят хранилищем: " + std::string(e.what()),
                               StorageCode::kRefused, e.position());
        }
        if (statement_.kind() == SqlStatement::Kind::Insert) {
            if (pending_ && SameSqlName(statement_.table(), kCertificateTable)) {
                const CertificateKey key = std::move(*pending_);
                pending_.reset();
                int64_t numDoc = 0;
                if (int i = statement_.IndexOf("NumDoc"); i >= 0) {
                    const SqlValue& v = statement_.value(static_cast<size_t>(i));
                    if (v.kind == SqlValue::Kind::Integer) numDoc = v.integer;
                }
                backend_->Insert(statement_, &key, numDoc);
            } else {
                backend_->Insert(statement_);
            }
        } else {
            if (!SameSqlName(statement_.whereColumn(), "NumDoc"))
                throw StorageError("Оператор не принят хранилищем: удаление допускается только по колонке NumDoc",
                                   StorageCode::kRefused);
            backend_->DeleteByNumDoc(statement_.table(), statement_.whereValue());
        }
        return true;
    } catch (const StorageError& e) {
        Record(e, text());
    } catch (const std::exception& e) {
        Record(StorageError(std::string("Ошибка хранилища: ") + e.what(), StorageCode::kRunBroken), text());
    }
    return false;
}

bool StorageManager::Execute(std::string_view sql) {
    return ExecuteWith([&] { statement_.Parse(sql); }, [&] { return std::string(sql); });
}

bool StorageManager::Execute(std::u16string_view sql) {
    return ExecuteWith([&] { statement_.Parse(sql); }, [&] { return com::Utf16ToUtf8(sql); });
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
    try {
        if (!backend_) throw StorageError("Хранилище не открыто", StorageCode::kNotOpen);
        CertificateKey key = CertificateKey::From(keys_);
        std::optional<DuplicateInfo> dup = backend_->FindDuplicate(key);
        pending_ = std::move(key);
        if (!dup) return true;
        std::string where = dup->run == backend_->RunId()
                                ? "справка " + std::to_string(dup->numDoc) + " этого файла"
                                : "справка " + std::to_string(dup->numDoc) + " файла запуска " +
                                      std::to_string(dup->run);
        failure_.message = "Справка № " + dup->number + " от " + dup->date +
                           " уже загружена в хранилище (" + where + ")";
        failure_.code = kDuplicateCode;
        failure_.line = static_cast<int32_t>(dup->numDoc);
        failure_.callString = KeyText();
        return false;
    } catch (const StorageError& e) {
        Record(e, KeyText());
        throw;
    }
}

}  // namespace brackwell
