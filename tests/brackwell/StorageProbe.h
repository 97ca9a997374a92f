// A look into a storage that goes around the storage manager, on either backend: a SQLite
// database file through a read-only connection, or a PostgreSQL database through a connection
// of its own (both see committed data only), and a fresh PostgreSQL database per test.
//
// The PostgreSQL server is the one `make test` starts (scripts/pgtest.sh): its URI comes in
// NV_TEST_PG_URI. Without it the PostgreSQL cases fail when CI=true and are skipped otherwise.
#pragma once

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

namespace bwtest {

enum class Backend { Sqlite, Postgres };

inline const char* BackendName(Backend b) { return b == Backend::Sqlite ? "Sqlite" : "Postgres"; }

// The maintenance database's URI, or "" when there is no server.
inline std::string PgAdminUri() {
    const char* uri = std::getenv("NV_TEST_PG_URI");
    return uri ? uri : "";
}

// Skips (or, under CI, fails) the current test when there is no server.
#define NV_REQUIRE_PG()                                                                     \
    do {                                                                                    \
        if (::bwtest::PgAdminUri().empty()) {                                               \
            const char* ci = std::getenv("CI");                                             \
            if (ci && std::string(ci) == "true")                                            \
                FAIL() << "NV_TEST_PG_URI is not set: the PostgreSQL server did not start"; \
            GTEST_SKIP() << "no PostgreSQL server (NV_TEST_PG_URI)";                        \
        }                                                                                   \
    } while (0)

// The URI of another database on the same server.
inline std::string PgUriOf(const std::string& adminUri, const std::string& database) {
    const size_t slash = adminUri.find('/', adminUri.find("://") + 3);
    const size_t query = adminUri.find('?', slash);
    return adminUri.substr(0, slash) + "/" + database +
           (query == std::string::npos ? "" : adminUri.substr(query));
}

// Rows of a query through libpq, columns joined by "|" (NULL as "<null>").
inline std::vector<std::string> PgRows(const std::string& uri, const std::string& sql) {
    std::vector<std::string> out;
    PGconn* c = PQconnectdb(uri.c_str());
    if (PQstatus(c) != CONNECTION_OK) {
        out.push_back("<error: " + std::string(PQerrorMessage(c)) + ">");
        PQfinish(c);
        return out;
    }
    PGresult* r = PQexec(c, sql.c_str());
    const ExecStatusType st = PQresultStatus(r);
    if (st == PGRES_TUPLES_OK) {
        for (int i = 0; i < PQntuples(r); ++i) {
            std::string row;
            for (int f = 0; f < PQnfields(r); ++f) {
                if (f) row += "|";
                row += PQgetisnull(r, i, f) ? "<null>" : PQgetvalue(r, i, f);
            }
            out.push_back(row);
        }
    } else if (st != PGRES_COMMAND_OK) {
        out.push_back("<error: " + std::string(PQresultErrorMessage(r)) + ">");
    }
    PQclear(r);
    PQfinish(c);
    return out;
}

// A database of its own for one test, dropped again at the end.
class PgDatabase {
public:
    PgDatabase() {
        static std::atomic<int> counter{0};
        name_ = "nv_test_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
        admin_ = PgAdminUri();
        PgRows(admin_, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
        auto r = PgRows(admin_, "CREATE DATABASE " + name_ + " TEMPLATE template0 ENCODING 'UTF8'");
        if (!r.empty()) ADD_FAILURE() << r.front();
    }
    ~PgDatabase() { PgRows(admin_, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)"); }
    PgDatabase(const PgDatabase&) = delete;
    PgDatabase& operator=(const PgDatabase&) = delete;
    std::string Uri() const { return PgUriOf(admin_, name_); }
    const std::string& Name() const { return name_; }

private:
    std::string admin_, name_;
};

// Reads a storage, whichever backend it is on: `where` is the database file or the URI.
class StorageProbe {
public:
    StorageProbe(Backend backend, std::string where)
        : backend_(backend), where_(std::move(where)) {}

    std::vector<std::string> Rows(const std::string& sql) const {
        if (backend_ == Backend::Postgres) return PgRows(where_, sql);
        std::vector<std::string> out;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(where_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            out.push_back("<error: " + std::string(sqlite3_errmsg(db)) + ">");
            sqlite3_close(db);
            return out;
        }
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
            out.push_back("<error: " + std::string(sqlite3_errmsg(db)) + ">");
        } else {
            while (sqlite3_step(s) == SQLITE_ROW) {
                std::string row;
                for (int i = 0; i < sqlite3_column_count(s); ++i) {
                    if (i) row += "|";
                    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
                    row += t ? t : "<null>";
                }
                out.push_back(row);
            }
        }
        sqlite3_finalize(s);
        sqlite3_close(db);
        return out;
    }
    std::string One(const std::string& sql) const {
        auto r = Rows(sql);
        return r.empty() ? "<none>" : r.front();
    }
    bool HasTable(const std::string& table) const {
        return backend_ == Backend::Postgres
                   ? One("SELECT count(*) FROM pg_class WHERE relname = '" + table +
                         "' AND relkind = 'r'") == "1"
                   : One("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = '" +
                         table + "'") == "1";
    }
    // Rows of a table (a table not made yet holds none).
    long Count(const std::string& table, const std::string& where = "") const {
        if (!HasTable(table)) return 0;
        return std::stol(One("SELECT count(*) FROM \"" + table + "\"" +
                             (where.empty() ? "" : " WHERE " + where)));
    }

private:
    Backend backend_;
    std::string where_;
};

}  // namespace bwtest
