// storage_execsql: how fast the storage manager stores certificates through its automation
// interface, as the component drives it.
//
// Generates the statements of N certificates in the component's forms (a TMP_SPR row of some
// thirty Cyrillic columns, three TMP_DV income rows, one TMP_SV deduction, one TMP_ERR warning
// in five), then runs three passes over them, each into a fresh database:
//   raw      the same rows bound directly into SQLite prepared statements in one transaction:
//            the floor that any storage on SQLite pays;
//   manager  brackwell::StorageManager called in-process: recogniser, cache, binding;
//   late     Brackwell.StorageManager created by ProgID from the registered libbrackwell.so and
//            called late-bound by member name with arguments by reference: the fourteen key puts
//            and seekdouble per certificate, then execsql per statement.
// It prints statements per second and the ratios late/raw and late/manager.
//
//   storage_execsql_bench [certificates] [path of libbrackwell.so]
#include <dlfcn.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "brackwell/SqlStatement.h"
#include "brackwell/StorageManager.h"
#include "platform/com/Dispatch.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Certificate {
    std::vector<std::string> statements;  // TMP_SPR first
    std::vector<std::string> key;         // the fourteen key properties
};

const char* kKeyNames[] = {"SPRNUM",   "SPRDATA", "SPRSTAVKA", "SPRINNUL", "SPRKPPUL",
                           "SPRINNFL", "OKATO",   "FLFAM",     "FLNAM",    "FLOTCH",
                           "FLDROGD",  "FLINN",   "FLDOKKOD",  "FLDOKSER"};

std::vector<Certificate> Generate(int count) {
    std::mt19937 rng(7);
    const char* surnames[] = {"Иванов",  "Петров", "Сидоров", "Кузнецов",
                              "Смирнов", "Попов",  "Васильев"};
    const char* names[] = {"Иван", "Пётр", "Сергей", "Алексей", "Дмитрий"};
    std::vector<Certificate> out;
    out.reserve(static_cast<size_t>(count));
    for (int i = 1; i <= count; ++i) {
        Certificate c;
        char num[16], inn[16], doc[32], born[16];
        std::snprintf(num, sizeof num, "%06d", i);
        std::snprintf(inn, sizeof inn, "77%010d", i);
        std::snprintf(doc, sizeof doc, "45 %02d %06d", i % 100, i);
        std::snprintf(born, sizeof born, "%02d.%02d.19%02d", 1 + i % 28, 1 + i % 12, 50 + i % 40);
        const std::string fam = surnames[rng() % 7], nam = names[rng() % 5];
        const std::string n = std::to_string(i);
        c.statements.push_back(
            "INSERT INTO TMP_SPR "
            "(NumDoc,НомСпр,ДатаСпр,ГодДох,ИФНСНА,ИННЮЛ,КПП,НаимОрг,ОКАТОЮЛ,ИННФЛ,Фамилия,Имя,"
            "Отчество,Статус,ДатаРожд,Гражд,КодУдЛичн,СерНомДок,Индекс,КодРегион,Улица,Дом,Кварт,"
            "Ставка,СГДСумм,"
            "ОблСумм,НИОблСумм,НУОблСумм,СумСтНалВыч,ИФНС,ПрПред) VALUES (" +
            n + ",'" + num +
            "','10.01.2008','2007','7707','7707083893','770701001','ООО ''Ромашка''',"
            "'45286555000','" +
            inn + "','" + fam + "','" + nam + "','Петрович','1','" + born + "','643','21','" + doc +
            "','101000','77','Мясницкая ул','12','" + std::to_string(i % 300) +
            "','13',180000.5,176400,22932,22932,3600,'7701','1')");
        for (int m = 1; m <= 3; ++m)
            c.statements.push_back("INSERT INTO TMP_DV (NumDoc,Месяц,КодДоход,СумДоход) VALUES (" +
                                   n + ",'0" + std::to_string(m) + "','2000',60000.5)");
        c.statements.push_back("INSERT INTO TMP_SV (NumDoc,КодВычет,СумВычет) VALUES (" + n +
                               ",'103',1200)");
        if (i % 5 == 0)
            c.statements.push_back(
                "INSERT INTO TMP_ERR "
                "(NumDoc,НомСпр,ТипОшибки,ПрОтобр,ПутОшЭл,ЗнЭлем,КодОшибки,ТекстОш,ИсхСтрXML) "
                "VALUES (" +
                n + ",'" + num + "','3','1','НДФЛ2/Справка[position()=" + n +
                "]/Доходы/Ставка','13','32','Ставка налога не соответствует статусу "
                "налогоплательщика','')");
        c.key = {num, "10.01.2008", "13",       "7707083893", "770701001", "",   "45286555000",
                 fam, nam,          "Петрович", born,         inn,         "21", doc};
        out.push_back(std::move(c));
    }
    return out;
}

double Seconds(Clock::time_point a) {
    return std::chrono::duration<double>(Clock::now() - a).count();
}

// The same rows bound straight into SQLite: recognised here beforehand, so only the database's
// own work is timed.
double RawPass(const std::vector<Certificate>& certs, const fs::path& dir) {
    fs::create_directories(dir);
    sqlite3* db = nullptr;
    sqlite3_open((dir / "raw.sqlite").c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    std::deque<brackwell::SqlStatement> parsed;  // kept in place: a statement refers to itself
    for (const auto& c : certs)
        for (const auto& s : c.statements) parsed.emplace_back().Parse(s);
    std::vector<std::pair<std::string, sqlite3_stmt*>> cache;
    const auto start = Clock::now();
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (const auto& p : parsed) {
        std::string shape = p.table();
        for (size_t i = 0; i < p.size(); ++i) shape += "," + p.column(i);
        sqlite3_stmt* st = nullptr;
        for (auto& [k, v] : cache)
            if (k == shape) st = v;
        if (!st) {
            std::string create = "CREATE TABLE IF NOT EXISTS \"" + p.table() + "\" (nv_run";
            std::string sql = "INSERT INTO \"" + p.table() + "\" (nv_run";
            std::string values = "?1";
            for (size_t i = 0; i < p.size(); ++i) {
                create += ",\"" + p.column(i) + "\"";
                sql += ",\"" + p.column(i) + "\"";
                values += ",?" + std::to_string(i + 2);
            }
            sqlite3_exec(db, (create + ")").c_str(), nullptr, nullptr, nullptr);
            sqlite3_prepare_v2(db, (sql + ") VALUES (" + values + ")").c_str(), -1, &st, nullptr);
            cache.emplace_back(shape, st);
        }
        sqlite3_bind_int64(st, 1, 1);
        for (size_t i = 0; i < p.size(); ++i) {
            const auto& v = p.value(i);
            const int n = static_cast<int>(i + 2);
            switch (v.kind) {
                case brackwell::SqlValue::Kind::Null: sqlite3_bind_null(st, n); break;
                case brackwell::SqlValue::Kind::Integer:
                    sqlite3_bind_int64(st, n, v.integer);
                    break;
                case brackwell::SqlValue::Kind::Real: sqlite3_bind_double(st, n, v.real); break;
                case brackwell::SqlValue::Kind::Text:
                    sqlite3_bind_text(st, n, v.text.data(), static_cast<int>(v.text.size()),
                                      SQLITE_STATIC);
                    break;
            }
        }
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    const double t = Seconds(start);
    for (auto& [k, v] : cache) sqlite3_finalize(v);
    sqlite3_close(db);
    return t;
}

double ManagerPass(const std::vector<Certificate>& certs, const fs::path& dir) {
    brackwell::StorageManager m;
    m.SetPath(dir.string() + "/");
    const auto start = Clock::now();
    if (!m.Open()) {
        std::fprintf(stderr, "openstorage: %s\n", m.LastFailure().message.c_str());
        std::exit(1);
    }
    for (const auto& c : certs) {
        for (size_t k = 0; k < c.key.size(); ++k)
            m.SetKey(static_cast<brackwell::KeyField>(k), c.key[k]);
        m.SeekDouble();
        for (const auto& s : c.statements)
            if (!m.Execute(s)) {
                std::fprintf(stderr, "execsql: %s\n", m.LastFailure().message.c_str());
                std::exit(1);
            }
    }
    m.Close();
    return Seconds(start);
}

double LateBoundPass(const std::vector<Certificate>& certs, const fs::path& dir) {
    com::LateBound s = com::LateBound::Create("Brackwell.StorageManager");
    com::Variant folder = com::Variant::FromUtf8(dir.string() + "/");
    s.Put("DBFPATH", com::Variant::RefTo(&folder));
    const auto start = Clock::now();
    s.Call("openstorage");
    if (std::string e = s.Call("ERRMESSAGE").ToUtf8(); !e.empty()) {
        std::fprintf(stderr, "openstorage: %s\n", e.c_str());
        std::exit(1);
    }
    com::Variant arg;
    for (const auto& c : certs) {
        for (size_t k = 0; k < c.key.size(); ++k)
            s.Put(kKeyNames[k], com::Variant::FromUtf8(c.key[k]));
        s.Call("seekdouble");
        for (const auto& st : c.statements) {
            arg = com::Variant::FromUtf8(st);
            if (!s.Call("execsql", {com::Variant::RefTo(&arg)}).ToBool()) {
                std::fprintf(stderr, "execsql: %s\n", s.Call("ERRMESSAGE").ToUtf8().c_str());
                std::exit(1);
            }
        }
    }
    s.Call("closestorage");
    return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
    const std::string library = argc > 2 ? argv[2] : NV_BRACKWELL_LIBRARY;
    std::random_device rd;
    const fs::path dir = fs::temp_directory_path() / ("nv_storage_bench_" + std::to_string(rd()));
    fs::create_directories(dir);
    ::setenv("NORVANE_REGISTRY", (dir / "registry").c_str(), 1);
    void* h = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto reg = h ? reinterpret_cast<com::HRESULT (*)()>(::dlsym(h, "DllRegisterServer")) : nullptr;
    if (!reg || reg() != com::S_OK) {
        std::fprintf(stderr, "cannot register %s\n", library.c_str());
        return 1;
    }

    const auto certs = Generate(count);
    size_t statements = 0;
    for (const auto& c : certs) statements += c.statements.size();
    const double raw = RawPass(certs, dir / "raw");
    const double manager = ManagerPass(certs, dir / "manager");
    const double late = LateBoundPass(certs, dir / "late");
    std::error_code ec;
    fs::remove_all(dir, ec);

    std::printf("%d certificates, %zu statements, one run each pass\n", count, statements);
    std::printf("raw SQLite     : %8.3f s  %9.0f statements/s\n", raw, statements / raw);
    std::printf("manager        : %8.3f s  %9.0f statements/s\n", manager, statements / manager);
    std::printf(
        "late-bound     : %8.3f s  %9.0f statements/s  (with 14 puts and seekdouble per "
        "certificate)\n",
        late, statements / late);
    std::printf(
        "manager / raw SQLite    : %.2f (the NumDoc indexes, the certificate keys and their "
        "search)\n",
        manager / raw);
    std::printf("late-bound / raw SQLite : %.2f\n", late / raw);
    std::printf("late-bound / manager    : %.2f\n", late / manager);
    return 0;
}
