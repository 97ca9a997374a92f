// Whole runs into a PostgreSQL server that goes away in the middle of one: that run fails
// cleanly (ParseFile false, one code-99 record, nothing of it stored) and the next run, once the
// server is back, works. The server is the spare one of scripts/pgtest.sh, which this test may
// stop and start.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "brackwell/StorageProbe.h"
#include "controller/ControllerFixture.h"

using namespace nvtest;

namespace {

class PostgresRun : public ControllerRun {
protected:
    void SetUp() override {
        ControllerRun::SetUp();
        NV_REQUIRE_PG();
        const char* uri = std::getenv("NV_TEST_PG_SPARE_URI");
        const char* ctl = std::getenv("NV_TEST_PG_SPARE_CTL");
        ASSERT_TRUE(uri && ctl) << "scripts/pgtest.sh starts the spare server";
        // A database of this test's own on the spare server.
        const std::string name = "nv_stop_" + std::to_string(::getpid());
        bwtest::PgRows(uri, "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
        bwtest::PgRows(uri, "CREATE DATABASE " + name + " TEMPLATE template0 ENCODING 'UTF8'");
        uri_ = bwtest::PgUriOf(uri, name);
        ctl_ = ctl;
    }
    void Server(const char* what) {
        ASSERT_EQ(std::system((ctl_ + " " + what + " >/dev/null 2>&1").c_str()), 0) << what;
    }
    std::unique_ptr<TNDFL_Controller> Controller() {
        auto c = MakeController();
        c->SetStoragePath(uri_);
        return c;
    }
    std::string uri_, ctl_;
};

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(PostgresRun, AServerThatGoesAwayFailsTheRunCleanlyAndTheNextRunWorks) {
    const std::string big = Write("big.xml", FileXml(ValidCertificates(30000), "big"));
    auto c = Controller();
    c->FilePath = big;
    // Stopped once the run has stored a good part of its rows.
    std::thread stopper([&] {
        const bwtest::StorageProbe db(bwtest::Backend::Postgres, uri_);
        for (int i = 0; i < 1000; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (db.One("SELECT coalesce(sum(n_tup_ins), 0) > 20000 FROM pg_stat_user_tables") ==
                "t")
                break;
        }
        Server("stop");
    });
    c->ParseFile();
    stopper.join();
    EXPECT_TRUE(c->Fatal());
    EXPECT_EQ(c->Summary().AcceptedDocCount, 0);
    c.reset();
    const std::string protocol = Protocol("big.xml");
    EXPECT_EQ(Occurrences(protocol, "<КодОшибки>99</КодОшибки>"), 1u);
    EXPECT_NE(protocol.find("<ПрОбр>02</ПрОбр>"), std::string::npos);

    Server("start");
    const bwtest::StorageProbe db(bwtest::Backend::Postgres, uri_);
    EXPECT_EQ(db.Count("TMP_SPR"), 0);
    EXPECT_EQ(db.Rows("SELECT committed FROM nv_runs"), std::vector<std::string>{"0"});
    auto next = Controller();
    next->FilePath = Write("small.xml", FileXml(ValidCertificates(3, 50000), "small"));
    next->ParseFile();
    EXPECT_FALSE(next->Fatal());
    next.reset();
    EXPECT_EQ(db.Count("TMP_SPR"), 3);
    EXPECT_EQ(db.Rows("SELECT committed FROM nv_runs ORDER BY id"),
              (std::vector<std::string>{"0", "1"}));
}

}  // namespace

namespace {

class PostgresConfiguration : public ControllerRun {
protected:
    void SetUp() override {
        ControllerRun::SetUp();
        NV_REQUIRE_PG();
        pg_ = std::make_unique<bwtest::PgDatabase>();
    }
    void TearDown() override {
        pg_.reset();
        ControllerRun::TearDown();
    }
    std::unique_ptr<bwtest::PgDatabase> pg_;
};

TEST_F(PostgresConfiguration, AColumnNameTheServerWouldCutFailsTheRunNamingItsKey) {
    std::string ini = nvlocale::Cp1251ToUtf8(ReadFile(kData + "/config/Norvane.INI"));
    std::string longName;
    for (int i = 0; i < 32; ++i) longName += "Ф";  // 64 bytes
    const std::string from = "F3=$ВерсПрог";
    ASSERT_NE(ini.find(from), std::string::npos);
    ini.replace(ini.find(from), from.size(), "F3=$ВерсПрог;" + longName);
    const std::string path = (dir_ / "long.ini").string();
    WriteCp1251(path, ini);
    auto c = MakeController();
    c->IniFile = path;
    c->SetStoragePath(pg_->Uri());
    c->FilePath = Write("a.xml", FileXml(ValidCertificates(1), "a"));
    c->ParseFile();
    EXPECT_TRUE(c->Fatal());
    const std::string log = nvlocale::Cp1251ToUtf8(ReadFile((dir_ / "Norvane.log").string()));
    EXPECT_NE(log.find("«" + longName + "»"), std::string::npos) << log;
    EXPECT_NE(log.find("ключ F3 секции TABLE=TMP_SP"), std::string::npos) << log;
}

}  // namespace
