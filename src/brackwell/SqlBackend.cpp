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
