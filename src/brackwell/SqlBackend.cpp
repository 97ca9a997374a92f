#include "brackwell/SqlBackend.h"

#include "brackwell/PostgresBackend.h"
#include "brackwell/SqliteBackend.h"

namespace brackwell {

namespace {

bool StartsWithFolded(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && FoldSqlName(s.substr(0, prefix.size())) == prefix;
}

}  // namespace

std::string QuoteSqlName(std::string_view name) {
    std::string r = "\"";
    for (char c : name) {
        if (c == '"') r.push_back('"');
        r.push_back(c);
    }
    r.push_back('"');
    return r;
}

void RequireComponentNames(const SqlStatement& statement) {
    const std::string& table = statement.table();
    if (StartsWithFolded(table, "nv_") || StartsWithFolded(table, "sqlite_") ||
        StartsWithFolded(table, "pg_"))
        throw StorageError("Имя таблицы " + table + " зарезервировано хранилищем",
                           StorageCode::kRefused);
    for (size_t i = 0; i < statement.size(); ++i)
        if (SameSqlName(statement.column(i), kRunColumn) ||
            SameSqlName(statement.column(i), kShapeColumn))
            throw StorageError("Имя колонки " + statement.column(i) + " зарезервировано хранилищем",
                               StorageCode::kRefused);
}

bool IsConnectionUri(std::string_view path) {
    return StartsWithFolded(path, "postgresql://") || StartsWithFolded(path, "postgres://");
}

std::string RedactUri(std::string_view uri) {
    const size_t scheme = uri.find("://");
    if (scheme == std::string_view::npos) return std::string(uri);
    const size_t start = scheme + 3;
    // libpq reads the user part up to an "@" before the first "/": a "?" or "#" of an unescaped
    // password belongs to it. The last such "@" is taken, so that whatever libpq may read as
    // the password is hidden.
    const size_t slash = uri.find('/', start);
    const size_t at = uri.substr(0, slash).rfind('@');
    std::string r(uri.substr(0, start));
    size_t rest = start;
    if (at != std::string_view::npos && at >= start) {
        const std::string_view user = uri.substr(start, at - start);
        const size_t colon = user.find(':');
        r += colon == std::string_view::npos ? std::string(user)
                                             : std::string(user.substr(0, colon)) + ":***";
        rest = at;
    }
    // A password may also come as a query parameter.
    std::string tail(uri.substr(rest));
    for (size_t p = 0; (p = FoldSqlName(tail).find("password=", p)) != std::string::npos;) {
        const size_t v = p + 9;
        const size_t e = tail.find('&', v);
        tail.replace(v, (e == std::string::npos ? tail.size() : e) - v, "***");
        p = v + 3;
    }
    return r + tail;
}

std::string ConnectionUri(std::string_view storagePath) {
    // The component ends every folder setting with "/"; a URI's path is a database name, which
    // that "/" is no part of.
    std::string uri(storagePath);
    if (uri.size() > 1 && uri.back() == '/' && uri.find("://") + 3 < uri.size() - 1) uri.pop_back();
    return uri;
}

std::unique_ptr<SqlBackend> OpenBackend(const std::string& storagePath) {
    if (IsConnectionUri(storagePath))
        return std::make_unique<PostgresBackend>(ConnectionUri(storagePath));
    if (const size_t p = storagePath.find("://"); p != std::string::npos)
        throw StorageError("Неизвестный вид хранилища: " + RedactUri(storagePath),
                           StorageCode::kLocation);
    return std::make_unique<SqliteBackend>(storagePath);
}

}  // namespace brackwell
