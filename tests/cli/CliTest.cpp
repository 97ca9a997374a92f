// The norvane command end to end: exit statuses, what it tells the user, the protocol summary,
// registration, and the text log of a failed run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <thread>

#include "brackwell/HeldWriteTurn.h"
#include "brackwell/StorageProbe.h"
#include "controller/NdflBuilder.h"
#include "platform/com/Dispatch.h"
#include "platform/com/Registry.h"
#include "platform/com/TempRegistry.h"
#include "platform/locale/CodePage.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
};

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Cli : public ::testing::Test {
protected:
    // Runs norvane with `args` in the work folder, with this test's registry and log folder.
    Outcome Norvane(const std::vector<std::string>& args,
                    const std::vector<std::pair<std::string, std::string>>& env = {}) {
        const std::string out = work_.file(".out"), err = work_.file(".err");
        pid_t pid = ::fork();
        if (pid == 0) {
            int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int in = ::open("/dev/null", O_RDONLY);
            ::dup2(e, 2);
            ::dup2(in, 0);
            ExecNorvane(args, out, env);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        Outcome r;
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = Slurp(out);
        r.err = Slurp(err);
        return r;
    }
    std::string Write(const std::string& name, const std::vector<nvtest::Certificate>& certs) {
        const std::string path = work_.file(name);
        nvtest::WriteCp1251(path, nvtest::FileXml(certs));
        return path;
    }
    std::string NorvaneLog() { return Slurp(logs_.file("Norvane.log")); }
    // The norvane command started, not waited for.
    pid_t Start(const std::vector<std::string>& args, const std::string& out,
                const std::vector<std::pair<std::string, std::string>>& env = {}) {
        pid_t pid = ::fork();
        if (pid == 0) ExecNorvane(args, out, env);
        return pid;
    }
    // In a forked child: becomes norvane with `args` in the work folder, with this test's
    // registry and log folder and its standard output into `out`.
    [[noreturn]] void ExecNorvane(const std::vector<std::string>& args, const std::string& out,
                                  const std::vector<std::pair<std::string, std::string>>& env) {
        if (::chdir(work_.path().c_str()) != 0) ::_exit(127);
        ::setenv("NORVANE_REGISTRY", registry_.path().c_str(), 1);
        ::setenv("NORVANE_LOG_DIR", logs_.path().c_str(), 1);
        for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
        // As from a terminal, whatever the test runner was started to ignore.
        for (int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
        int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(o, 1);
        std::vector<char*> argv{const_cast<char*>(NV_NORVANE_BIN)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(NV_NORVANE_BIN, argv.data());
        ::_exit(127);
    }
    // The worker processes of a running command.
    static std::vector<pid_t> Children(pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                         "/children");
        std::vector<pid_t> children;
        for (pid_t c; in >> c;) children.push_back(c);
        return children;
    }
    // Whether process `pid` has `file` open.
    static bool HasOpen(pid_t pid, const std::string& file) {
        std::error_code ec;
        for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
            if (fs::read_symlink(fd.path(), ec) == fs::path(file)) return true;
        return false;
    }

    nvtest::TempDir work_, logs_;
    nvtest::TempRegistry registry_;
};

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

TEST_F(Cli, MissingConfigurationIsFatalAndLogged) {
    const std::string file = Write("a.xml", nvtest::ValidCertificates(1));
    Outcome r = Norvane({"check", "--ini", work_.file("Нет.INI"), file});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "Не найден файл конфигурации модуля контроля: Norvane.INI")) << r.out;
    EXPECT_FALSE(Has(r.err, "окно сообщения")) << r.err;

    // Norvane.log is windows-1251: the stamped start, the unstamped fatal line, the stamped end.
    const std::string raw = NorvaneLog();
    EXPECT_FALSE(nvlocale::IsValidUtf8(raw));  // Cyrillic in windows-1251 is no UTF-8
    std::vector<std::string> lines;
    std::istringstream in(nvlocale::Cp1251ToUtf8(raw));
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (!l.empty()) lines.push_back(l);
    }
    ASSERT_EQ(lines.size(), 3u) << nvlocale::Cp1251ToUtf8(raw);
    const std::string stamp = "[0-9]{2}\\.[0-9]{2}\\.[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} -> ";
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(stamp + "Начало работы модуля"))) << lines[0];
    EXPECT_EQ(lines[1],
              "Фатальная ошибка: Не найден файл конфигурации модуля контроля: Norvane.INI");
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(stamp + "Конец работы модуля"))) << lines[2];
    // The run never got to its protocol; no stale file is reported as this run's.
    EXPECT_FALSE(Has(r.out, "Статус:")) << r.out;
}

TEST_F(Cli, ChecksFilesAndSummarisesTheirProtocols) {
    const std::string good = Write("good.xml", nvtest::ValidCertificates(3));
    nvtest::Certificate bad;
    bad.surname.clear();
    for (int i = 0; i < 61; ++i) bad.surname += "Ж";  // longer than the schema allows: rejected
    const std::string rejected = Write("bad.xml", {bad});

    Outcome r = Norvane({"check", good, rejected});
    EXPECT_EQ(r.status, 0) << r.out << r.err;  // errors in certificates are no fatal error
    EXPECT_TRUE(Has(r.out, "Файл: " + good)) << r.out;
    EXPECT_TRUE(Has(r.out, "Статус: 01 (принят)")) << r.out;
    EXPECT_TRUE(Has(r.out, "обработано 3")) << r.out;
    EXPECT_TRUE(Has(r.out, "доход 30000")) << r.out;
    EXPECT_TRUE(Has(r.out, "Статус: 02 (не принят)")) << r.out;
    EXPECT_TRUE(std::filesystem::exists(work_.file("PROT_good.xml")));
    EXPECT_TRUE(std::filesystem::exists(work_.file("PROT_bad.xml")));
    EXPECT_TRUE(std::filesystem::is_directory(work_.file("norvane-storage")));
    // The first run registered what it needs in the user's (here: the test's) registry.
    EXPECT_TRUE(com::registry::FindProgID("Norvane.TNorvane"));
    EXPECT_TRUE(com::registry::FindProgID("Brackwell.StorageManager"));

    // A file that cannot be read is a fatal error: status 1, and the log lines are shown.
    Outcome missing = Norvane({"check", good, work_.file("нет.xml")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(Has(missing.out, "Фатальная ошибка")) << missing.out;
    EXPECT_TRUE(Has(missing.out, "входной файл не найден")) << missing.out;
}

TEST_F(Cli, JsonOutputAndSwitches) {
    const std::string file = Write("j.xml", nvtest::ValidCertificates(2));
    const std::string custom = work_.file("протоколы/итог.xml");
    std::filesystem::create_directories(work_.file("протоколы"));
    Outcome r = Norvane(
        {"check", "--json", "--set", "XMLLogName=" + custom, "--storage", work_.file("st"), file});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "\"result\":true")) << r.out;
    EXPECT_TRUE(Has(r.out, "\"processed\":2")) << r.out;
    EXPECT_TRUE(Has(r.out, "\"accepted\":2")) << r.out;
    EXPECT_TRUE(Has(r.out, "\"income\":20000")) << r.out;
    EXPECT_TRUE(Has(r.out, "\"protocol\":\"" + custom + "\"")) << r.out;
    EXPECT_TRUE(Has(r.out, "\"storage\":\"" + work_.file("st") + "/\"")) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
    EXPECT_TRUE(std::filesystem::exists(custom));

    Outcome off = Norvane({"check", "--no-protocol", "--no-storage", "--no-schema", file});
    EXPECT_EQ(off.status, 0) << off.out << off.err;
    EXPECT_TRUE(Has(off.out, "Протокол: не создавался")) << off.out;
    EXPECT_TRUE(Has(off.out, "Хранилище: не используется")) << off.out;
    EXPECT_FALSE(std::filesystem::exists(work_.file("PROT_j.xml")));

    // A failed run without a protocol shows its fatal line, and no complaint that the protocol
    // has no folder: none was asked for.
    Outcome failed = Norvane({"check", "--no-protocol", "--no-storage", work_.file("нет.xml")});
    EXPECT_EQ(failed.status, 1);
    EXPECT_TRUE(Has(failed.out, "Фатальная ошибка")) << failed.out;
    EXPECT_FALSE(Has(failed.out, "каталог хранения протоколов")) << failed.out;
    EXPECT_FALSE(Has(NorvaneLog(), "каталог хранения протоколов")) << NorvaneLog();
}

// The file whose certificates 2 to 16 each break one certificate check: 17 error records.
const std::string kEveryCode =
    std::string(NV_DATA_DIR) + "/examples/ДОХОД-2НДФЛ-7707-7707083893770701001-20080320-1.xml";

TEST_F(Cli, ListsTheErrorRecordsAfterTheSummary) {
    Outcome r = Norvane({"check", "--no-storage", kEveryCode});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "Записей об ошибках: 17")) << r.out;
    // Where, what and why, for one record of a certificate.
    EXPECT_TRUE(Has(r.out,
                    "    справка 3 (№ 3 от 20.03.2008): ошибка, код 51: Год дохода "
                    "отличается от указанного в первой справке файла\n"
                    "      элемент: ГодДох/\n"
                    "      значение: «2006»\n"))
        << r.out;
    EXPECT_TRUE(Has(r.out, "справка 16 (")) << r.out;  // 17 records, under the default 20
    EXPECT_FALSE(Has(r.out, "\033[")) << "no colours into a pipe";
    EXPECT_FALSE(Has(r.out, "и ещё")) << r.out;

    const std::pair<std::string, std::vector<std::string>> limits[] = {
        {"--errors=3", {"справка 4 (", "… и ещё 14 "}},
        {"--errors=0", {}},
    };
    for (const auto& [option, shown] : limits) {
        Outcome l = Norvane({"check", "--no-storage", option, kEveryCode});
        EXPECT_EQ(l.status, 0) << l.err;
        for (const auto& s : shown) EXPECT_TRUE(Has(l.out, s)) << option << "\n" << l.out;
        EXPECT_FALSE(Has(l.out, "справка 5 (")) << option << "\n" << l.out;
        EXPECT_TRUE(Has(l.out, "Записей об ошибках: 17")) << l.out;
    }
    EXPECT_EQ(Norvane({"check", "--errors=some", kEveryCode}).status, 2);

    // --json carries every record, whatever --errors says.
    Outcome j = Norvane({"check", "--no-storage", "--json", "--errors=1", kEveryCode});
    ASSERT_EQ(j.status, 0) << j.err;
    size_t records = 0;
    for (size_t at = 0; (at = j.out.find("\"kind\":", at)) != std::string::npos; ++at) ++records;
    EXPECT_EQ(records, 17u) << j.out;
    EXPECT_TRUE(Has(j.out,
                    "{\"certificate\":3,\"number\":\"3\",\"date\":\"20.03.2008\","
                    "\"path\":\"ГодДох/\",\"value\":\"2006\",\"code\":51,"))
        << j.out;
}

TEST_F(Cli, SaysOnceThatTheSampleBooksAndKladrAreSamples) {
    const std::string a = Write("a.xml", nvtest::ValidCertificates(1));
    const std::string b = Write("b.xml", nvtest::ValidCertificates(1));
    auto count = [](const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; ++at) ++n;
        return n;
    };
    for (const char* jobs : {"1", "2"}) {
        Outcome r = Norvane({"check", "--no-storage", "-j", jobs, a, b});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(count(r.err, "образцы справочников из поставки"), 1u) << jobs << r.err;
        EXPECT_EQ(count(r.err, "образец КЛАДР из поставки"), 1u) << jobs << r.err;
    }
    // Books of one's own, even in the same place: only KLADR is the sample's.
    Outcome own =
        Norvane({"check", "--no-storage", "--books", std::string(NV_DATA_DIR) + "/books", a});
    EXPECT_EQ(count(own.err, "образцы справочников"), 0u) << own.err;
    EXPECT_EQ(count(own.err, "образец КЛАДР"), 1u) << own.err;
    Outcome set = Norvane(
        {"check", "--no-storage", "--set", "kladrpath=" + std::string(NV_DATA_DIR) + "/kladr", a});
    EXPECT_EQ(count(set.err, "образец КЛАДР"), 0u) << set.err;
}

TEST_F(Cli, RussianRegionalSettingsUnlessTheEnvironmentNamesARealLocale) {
    const std::string file = Write("l.xml", nvtest::ValidCertificates(1));
    auto receiveDate = [&](const std::vector<std::string>& extra,
                           const std::vector<std::pair<std::string, std::string>>& env) {
        std::vector<std::string> args = {"check", "--no-storage", "--json"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(file);
        Outcome r = Norvane(args, env);
        std::smatch m;
        std::regex_search(r.out, m, std::regex("\"receiveDate\":\"([^\"]*)\""));
        return m.size() > 1 ? m[1].str() : "status " + std::to_string(r.status) + r.err;
    };
    const std::regex russian("[0-9]{2}\\.[0-9]{2}\\.[0-9]{4}");
    for (const char* neutral : {"C", "POSIX", "C.UTF-8"})
        EXPECT_TRUE(std::regex_match(receiveDate({}, {{"LC_ALL", neutral}}), russian)) << neutral;
    // --locale C asks for C's own settings, where a date has slashes.
    EXPECT_TRUE(std::regex_match(receiveDate({"--locale", "C"}, {{"LC_ALL", "C"}}),
                                 std::regex("[0-9]{2}/[0-9]{2}/[0-9]{2}")));
    EXPECT_EQ(receiveDate({"--locale", "xx_NOWHERE"}, {}).substr(0, 8), "status 2");
}

TEST_F(Cli, ProgressEveryNthCertificate) {
    const std::string file = Write("p.xml", nvtest::ValidCertificates(15));
    Outcome r = Norvane({"check", "--progress=5", "--no-storage", file});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Not a terminal: one plain line for every fifth certificate, with its rate and time.
    for (int n : {5, 10, 15})
        EXPECT_TRUE(std::regex_search(
            r.err, std::regex("(^|\n)Количество обработанных справок: " + std::to_string(n) +
                              " \\([0-9—]+ в секунду, прошло [0-9]+:[0-9]{2}\\)\n")))
            << r.err;
    for (int n : {1, 4, 6, 14})
        EXPECT_FALSE(Has(r.err, "справок: " + std::to_string(n) + " ")) << r.err;
    // Once each: a step is one line, not one for the new text and one for showing it.
    for (int n : {5, 10, 15}) {
        const std::string line = "справок: " + std::to_string(n) + " ";
        size_t times = 0;
        for (size_t p = r.err.find(line); p != std::string::npos; p = r.err.find(line, p + 1))
            ++times;
        EXPECT_EQ(times, 1u) << r.err;
    }
    EXPECT_FALSE(Has(r.err, "\r")) << r.err;
}

TEST_F(Cli, UsageErrorsExitWithTwo) {
    const std::string file = Write("u.xml", nvtest::ValidCertificates(1));
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"check"},
        {"check", "--bogus", file},
        {"check", "--ini"},
        {"check", "--set", "NoEquals", file},
        {"check", "--set", "NoSuchProperty=1", file},
        {"check", "--set", "ParseFile=1", file},  // a method, not a property
        {"check", "--set", "CreateStorage=maybe", file},
        {"check", "--set", "ShowCount=many", file},
        {"check", "-j", "2", "--set", "NoSuchProperty=1", file, file},  // found by each worker
        {"check", "--progress=0", file},
        {"check", "-j", "-1", file},
        {"check", "-jmany", file},
        {"index-books", "-j", "2"},
        {"check", "--storage", "x", "--no-storage", file},
        {"check", "--protocol", "p.xml", file, file},  // the second would overwrite the first
        {"check", "-j", "2", "--protocol", "p.xml", file, file},
        {"info", "extra.xml"},
        {"index-kladr", "--option", "70000"},
        {"register", "--ini", "x"},
    };
    for (const auto& args : cases) {
        Outcome r = Norvane(args);
        std::string line;
        for (const auto& a : args) line += a + " ";
        EXPECT_EQ(r.status, 2) << line << "\n" << r.out << r.err;
        EXPECT_TRUE(Has(r.err, "norvane: ")) << line << r.err;
    }
}

// Protocols are named after the file's name alone, in one folder: two files of the same name
// would write one protocol, the later over the earlier (under -j both at once).
TEST_F(Cli, FilesThatWouldShareAProtocolAreRefusedBeforeAnythingRuns) {
    fs::create_directories(work_.file("a"));
    fs::create_directories(work_.file("b"));
    for (const char* name : {"a/x.xml", "b/x.xml", "x.xml", "X.xml"})
        Write(name, nvtest::ValidCertificates(1));
    fs::create_symlink("x.xml", work_.file("link.xml"));

    struct Refused {
        std::vector<std::string> args;
        std::vector<std::string> said;
    };
    const Refused refused[] = {
        {{"a/x.xml", "b/x.xml"}, {"a/x.xml и b/x.xml", "PROT_x.xml"}},
        {{"-j", "2", "a/x.xml", "b/x.xml"}, {"a/x.xml и b/x.xml", "PROT_x.xml"}},
        {{"x.xml", "./x.xml"}, {"файл указан дважды (x.xml и ./x.xml)", "PROT_x.xml"}},
        {{"X.xml", "a/x.xml", "x.xml"}, {"a/x.xml и x.xml", "PROT_x.xml"}},
        {{"--set", "xmllogname=p.xml", "x.xml", "X.xml"}, {"x.xml и X.xml", "p.xml"}},
        {{"--no-protocol", "--set", "CreateXMLLog=1", "a/x.xml", "b/x.xml"}, {"PROT_x.xml"}},
    };
    for (const auto& c : refused) {
        std::vector<std::string> args = {"check", "--no-storage"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Outcome r = Norvane(args);
        EXPECT_EQ(r.status, 2) << c.args.back() << r.out << r.err;
        for (const auto& part : c.said) EXPECT_TRUE(Has(r.err, part)) << part << "\n" << r.err;
        EXPECT_FALSE(fs::exists(work_.file("PROT_x.xml")));
        EXPECT_EQ(NorvaneLog(), "") << "no object was made";
    }

    // What the rule names apart does not collide: letter case, another name for the same file,
    // and no protocols at all.
    const std::vector<std::vector<std::string>> accepted = {
        {"x.xml", "X.xml"},
        {"x.xml", "link.xml"},
        {"--no-protocol", "a/x.xml", "b/x.xml"},
        {"--set", "CreateXMLLog=false", "x.xml", "x.xml"},
    };
    for (const auto& files : accepted) {
        std::vector<std::string> args = {"check", "--no-storage"};
        args.insert(args.end(), files.begin(), files.end());
        Outcome r = Norvane(args);
        EXPECT_EQ(r.status, 0) << files.back() << r.out << r.err;
    }
    EXPECT_TRUE(fs::exists(work_.file("PROT_X.xml")));
    EXPECT_TRUE(fs::exists(work_.file("PROT_link.xml")));
}

TEST_F(Cli, HelpDescribesEveryCommandAndOption) {
    Outcome top = Norvane({"--help"});
    EXPECT_EQ(top.status, 0);
    for (const char* c :
         {"check", "index-books", "index-kladr", "convert-kladr", "register", "unregister", "info"})
        EXPECT_TRUE(Has(top.out, c)) << c;
    Outcome check = Norvane({"check", "--help"});
    EXPECT_EQ(check.status, 0);
    for (const char* o : {"--ini", "--books", "--kladr", "--storage", "--no-storage",
                          "--protocol-dir", "--protocol", "--no-protocol", "--schema",
                          "--no-schema", "--progress", "--set", "--json", "--jobs"})
        EXPECT_TRUE(Has(check.out, o)) << o;
    EXPECT_TRUE(Has(Norvane({"index-kladr", "--help"}).out, "--option"));
}

TEST_F(Cli, InfoReadsTheTypeInformation) {
    Outcome r = Norvane({"info"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto clsid = com::registry::FindProgID("Norvane.TNorvane");
    ASSERT_TRUE(clsid);
    EXPECT_TRUE(Has(r.out, "CLSID            " + com::GuidToString(*clsid))) << r.out;
    EXPECT_TRUE(Has(r.out, "LIBID            {81C39360-E4DD-49FD-AD5E-56B74DE90E7D}  Norvane 1.0"))
        << r.out;
    EXPECT_TRUE(Has(r.out, "ITNorvane        {0BC0FA79-98B9-440D-AD25-344439C606C2}")) << r.out;
    EXPECT_TRUE(Has(r.out, "ITNorvaneEvents  {186E1D5A-814D-4D5B-BD69-BC8E089ED02D}")) << r.out;
    EXPECT_TRUE(Has(r.out, "   202  метод     AddSchema")) << r.out;
    EXPECT_TRUE(Has(
        r.out, "   214  get/put   CheckOnlyIFNS             Флаг проверки по адресу только ИФНС"))
        << r.out;
    std::regex member("^ +[0-9]{3}  (get/put|метод) +[A-Za-z0-9]+.*$");
    int members = 0;
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);)
        if (std::regex_match(l, member)) ++members;
    EXPECT_EQ(members, 26) << r.out;
}

TEST_F(Cli, RegisterAndUnregister) {
    Outcome reg = Norvane({"register"});
    ASSERT_EQ(reg.status, 0) << reg.out << reg.err;
    EXPECT_TRUE(com::registry::FindProgID("Norvane.TNorvane"));
    EXPECT_TRUE(com::registry::FindProgID("Brackwell.AdrParser"));
    Outcome unreg = Norvane({"unregister"});
    ASSERT_EQ(unreg.status, 0) << unreg.out << unreg.err;
    EXPECT_TRUE(com::registry::ReadAll().empty()) << Slurp(registry_.path());
}

// index-kladr and convert-kladr over the real address parser, on a copy of the sample KLADR.
TEST_F(Cli, IndexesAndConvertsKladr) {
    namespace fs = std::filesystem;
    const fs::path kladr = work_.file("kladr");
    fs::create_directories(kladr);
    for (const auto& e : fs::directory_iterator(fs::path(NV_DATA_DIR) / "kladr"))
        if (e.path().extension() == ".DBF") fs::copy_file(e.path(), kladr / e.path().filename());
    auto mark = [&](const char* table) {
        return static_cast<unsigned char>(Slurp((kladr / table).string()).at(29));
    };

    // Option 1: the check finds no index files, the full build makes them.
    Outcome r = Norvane({"index-kladr", "--kladr", kladr.string(), "--option", "1"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "CreateKLADRIndex: выполнено")) << r.out;
    for (const char* f : {"KLADR.NVX", "STREET.NVX", "DOMA.NVX"})
        EXPECT_TRUE(fs::exists(kladr / f)) << f;

    r = Norvane({"convert-kladr", "--kladr", kladr.string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "ConvertKLADR2Ansi: выполнено")) << r.out;
    EXPECT_EQ(mark("STREET.DBF"), 0xC9);
    // The conversion rebuilt the index files: option 1's check passes and nothing is built.
    r = Norvane({"index-kladr", "--kladr", kladr.string(), "--option", "1"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;

    // A check against the converted classifier finds the address as before.
    const std::string file = Write("a.xml", nvtest::ValidCertificates(1));
    r = Norvane({"check", "--kladr", kladr.string(), "--json", file});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "\"withAddressErrors\":0")) << r.out;
    EXPECT_TRUE(Has(r.out, "\"withFixedAddresses\":0")) << r.out;

    // A broken table: the command fails and says why.
    std::ofstream(kladr / "DOMA.DBF", std::ios::trunc) << "not a table";
    r = Norvane({"index-kladr", "--kladr", kladr.string(), "--option", "2"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "CreateKLADRIndex: не выполнено")) << r.out;
    EXPECT_TRUE(Has(r.err, "Ошибка индексации КЛАДР:")) << r.err;
    EXPECT_TRUE(Has(r.err, "DOMA.DBF")) << r.err;
}

// A registry that names another build's libraries (here: copies in another folder, which would
// load and work) does not silently win, and is not overwritten either: the command uses the
// libraries beside it for this run and says so. Only `norvane register` takes the classes over.
TEST_F(Cli, AnotherBuildsRegistrationNeitherWinsNorIsOverwritten) {
    ASSERT_EQ(Norvane({"register"}).status, 0);
    const std::string lib =
        std::filesystem::path(NV_NORVANE_BIN).parent_path().parent_path() / "lib";
    nvtest::TempDir other;
    for (const char* name : {"libnorvane.so", "libbrackwell.so"})
        std::filesystem::copy_file(lib + "/" + name, other.file(name));
    std::string text = Slurp(registry_.path());
    for (size_t at; (at = text.find(lib + "/")) != std::string::npos;)
        text.replace(at, lib.size() + 1, other.path().string() + "/");
    std::ofstream(registry_.path(), std::ios::binary | std::ios::trunc) << text;

    const std::string good = Write("good.xml", nvtest::ValidCertificates(1));
    Outcome r = Norvane({"check", "--no-storage", good});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "Статус: 01 (принят)")) << r.out;
    EXPECT_TRUE(Has(r.err, "другую библиотеку: " + other.file("libnorvane.so"))) << r.err;
    EXPECT_TRUE(Has(r.err, "этот запуск использует " + lib + "/libnorvane.so")) << r.err;
    EXPECT_EQ(Slurp(registry_.path()), text);

    ASSERT_EQ(Norvane({"register"}).status, 0);
    r = Norvane({"check", "--no-storage", good});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Only the note on the sample books is left on standard error.
    EXPECT_FALSE(Has(r.err, "реестр")) << r.err;
    EXPECT_TRUE(Has(r.err, "образцы справочников из поставки")) << r.err;
    EXPECT_TRUE(Has(r.err, "образец КЛАДР из поставки")) << r.err;
}

// ---- Many files at once (-j) --------------------------------------------------------------------

namespace {

using bwtest::Backend;

class CliParallel : public Cli, public ::testing::WithParamInterface<Backend> {
protected:
    void SetUp() override {
        if (GetParam() == Backend::Postgres) {
            NV_REQUIRE_PG();
            pg_ = std::make_unique<bwtest::PgDatabase>();
        }
    }
    std::string Storage() const {
        return GetParam() == Backend::Sqlite ? work_.file("storage") : pg_->Uri();
    }
    bwtest::StorageProbe Probe() const {
        return {GetParam(),
                GetParam() == Backend::Sqlite ? work_.file("storage/norvane.sqlite") : pg_->Uri()};
    }
    std::unique_ptr<bwtest::PgDatabase> pg_;
};

TEST_P(CliParallel, FilesSharingCertificatesAcceptEachOfThemOnceAsOneAfterAnotherWould) {
    // People 1-40, 21-60 and 41-80: every certificate but the first and last twenty is in two
    // files, checked at the same moment.
    const std::vector<std::string> files = {Write("a.xml", nvtest::ValidCertificates(40, 1)),
                                            Write("b.xml", nvtest::ValidCertificates(40, 21)),
                                            Write("c.xml", nvtest::ValidCertificates(40, 41))};
    std::vector<std::string> args = {"check", "-j", "3", "--json", "--storage", Storage()};
    args.insert(args.end(), files.begin(), files.end());
    Outcome r = Norvane(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // One line per file, in the order of the command line, whichever ended first.
    std::istringstream lines(r.out);
    std::string line;
    long accepted = 0;
    for (const std::string& f : files) {
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_TRUE(Has(line, "{\"file\":\"" + f + "\"")) << line;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(line, m, std::regex("\"accepted\":([0-9]+)"))) << line;
        accepted += std::stol(m[1]);
    }
    EXPECT_FALSE(std::getline(lines, line));
    const bwtest::StorageProbe db = Probe();
    EXPECT_EQ(accepted, 80);
    EXPECT_EQ(db.One("SELECT count(*) || '|' || count(DISTINCT \"НомСпр\") FROM \"TMP_SPR\""),
              "80|80");
    EXPECT_EQ(db.Rows("SELECT committed FROM nv_runs"), std::vector<std::string>({"1", "1", "1"}));
}

TEST_P(CliParallel, AWorkerKilledHalfwayFailsItsFileAloneAndStoresNothingOfIt) {
    const std::string big = Write("big.xml", nvtest::ValidCertificates(20000, 1000));
    const std::vector<std::string> files = {Write("a.xml", nvtest::ValidCertificates(30, 1)), big,
                                            Write("c.xml", nvtest::ValidCertificates(30, 101))};
    std::vector<std::string> args = {"check", "-j", "3", "--storage", Storage()};
    args.insert(args.end(), files.begin(), files.end());
    const std::string out = work_.file(".out");
    const pid_t norvane = Start(args, out);
    // The worker that has the large file open, once it is well into it.
    pid_t victim = 0;
    for (int i = 0; i < 600 && !victim; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (pid_t c : Children(norvane))
            if (HasOpen(c, big)) victim = c;
    }
    ASSERT_NE(victim, 0) << "no worker read " << big;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(::kill(victim, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(norvane, &status, 0), norvane);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string text = Slurp(out);
    EXPECT_TRUE(Has(text, "сигналом 9")) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n') > 0, true);
    // The killed run had its protocol and its storage: the summary does not deny them.
    EXPECT_FALSE(Has(text, "Протокол: не создавался")) << text;
    EXPECT_FALSE(Has(text, "Хранилище: не используется")) << text;
    EXPECT_TRUE(Has(text, "PROT_big.xml (не завершён")) << text;
    const bwtest::StorageProbe db = Probe();
    EXPECT_EQ(db.Rows("SELECT count(*) FROM \"TMP_SPR\" GROUP BY nv_run ORDER BY 1"),
              std::vector<std::string>({"30", "30"}));
    EXPECT_EQ(db.Count("TMP_SPR", "CAST(\"НомСпр\" AS integer) >= 1000"), 0);
    EXPECT_EQ(db.One("SELECT count(*) FROM nv_runs WHERE committed = 0"), "1");
}

// A worker that dies before it has written its protocol has none: a protocol of that name that an
// earlier command left is not called this run's unfinished one. The workers are held at the
// storage's open (which comes before the protocol) by another lock of its turn at writing.
TEST_F(Cli, AWorkerKilledBeforeItsProtocolIsNotGivenAnEarlierRunsProtocol) {
    const std::string storage = work_.file("storage");
    const std::string a = Write("a.xml", nvtest::ValidCertificates(10, 1));
    const std::string b = Write("b.xml", nvtest::ValidCertificates(10, 11));
    const std::string protocols = work_.file("pr");
    fs::create_directories(protocols);
    ASSERT_EQ(Norvane({"check", "--storage", storage, "--no-protocol", a}).status, 0);
    const std::string earlier = protocols + "/PROT_b.xml";
    std::ofstream(earlier) << "<earlier/>";
    bwtest::HeldWriteTurn turn(storage);
    ASSERT_TRUE(turn.Held()) << storage;

    const std::string out = work_.file(".out");
    const pid_t norvane =
        Start({"check", "-j", "2", "--storage", storage, "--protocol-dir", protocols, a, b}, out);
    std::vector<pid_t> workers;
    for (int i = 0; i < 1000 && workers.size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        workers = Children(norvane);
    }
    ASSERT_EQ(workers.size(), 2u);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (pid_t w : workers) ASSERT_EQ(::kill(w, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(norvane, &status, 0), norvane);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    const std::string text = Slurp(out);
    EXPECT_TRUE(Has(text, "сигналом 9")) << text;
    EXPECT_FALSE(Has(text, "PROT_b.xml")) << text;
    EXPECT_FALSE(Has(text, "PROT_a.xml")) << text;
    EXPECT_EQ(Slurp(earlier), "<earlier/>");
}

INSTANTIATE_TEST_SUITE_P(Backends, CliParallel,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return bwtest::BackendName(info.param); });

}  // namespace

// Stopped halfway, a parallel check stops its workers, removes every folder it made for them
// (one just before each worker starts, under TMPDIR) and ends by the signal it got.
TEST_F(Cli, AStoppedParallelCheckLeavesNoWorkerOrFolder) {
    nvtest::TempDir tmp;
    std::vector<std::string> args = {"check", "-j", "2", "--no-storage"};
    for (const char* name : {"a.xml", "b.xml", "c.xml", "d.xml"})
        args.push_back(Write(name, nvtest::ValidCertificates(20000)));
    auto folders = [&] {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(tmp.path()))
            n += e.path().filename().string().rfind("norvane-worker-", 0) == 0;
        return n;
    };
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        std::ofstream(logs_.file("Norvane.log"), std::ios::trunc).close();
        const pid_t norvane = Start(args, work_.file(".out"), {{"TMPDIR", tmp.path().string()}});
        std::vector<pid_t> workers;
        for (int i = 0; i < 1000 && workers.size() < 2; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            workers.clear();
            for (pid_t c : Children(norvane))
                if (HasOpen(c, args[4]) || HasOpen(c, args[5])) workers.push_back(c);
        }
        ASSERT_EQ(workers.size(), 2u) << "the first two files were never read";
        EXPECT_EQ(folders(), 2u) << "a folder for each running worker, none for those to come";
        ASSERT_EQ(::kill(norvane, sig), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(norvane, &status, 0), norvane);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig << " " << status;
        for (pid_t w : workers) EXPECT_TRUE(::kill(w, 0) != 0 && errno == ESRCH) << w;
        EXPECT_TRUE(fs::is_empty(tmp.path())) << sig;
        // What the stopped runs logged is in the command's log.
        const std::string log = nvlocale::Cp1251ToUtf8(NorvaneLog());
        size_t starts = 0;
        for (size_t at = 0; (at = log.find("Начало работы модуля", at)) != std::string::npos; ++at)
            ++starts;
        EXPECT_EQ(starts, 2u) << log;
    }

    // A TMPDIR that cannot hold the folders fails the command, saying where.
    Outcome r = Norvane({"check", "-j", "2", "--no-storage", args[4], args[5]},
                        {{"TMPDIR", work_.file("нет")}});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, "не удалось создать временный каталог в " + work_.file("нет") + ": "))
        << r.err;
}

// A schema that cannot be added fails every file with its summary, as a missing book or input
// file does: the files are not checked without it.
TEST_F(Cli, ASchemaThatCannotBeAddedFailsEveryFile) {
    const std::string a = Write("a.xml", nvtest::ValidCertificates(1));
    const std::string b = Write("b.xml", nvtest::ValidCertificates(1));
    const std::string xsd = work_.file("нет.xsd");
    for (const char* jobs : {"1", "2"}) {
        Outcome r = Norvane({"check", "-j", jobs, "--schema", xsd, a, b});
        EXPECT_EQ(r.status, 1) << jobs << r.out << r.err;
        for (const std::string& f : {a, b})
            EXPECT_TRUE(Has(r.out, "Файл: " + f +
                                       "\n  ParseFile: не вызывался — фатальная ошибка\n"
                                       "  Внимание: схема не добавлена (Не найден файл "
                                       "схемы: " +
                                       xsd + ")"))
                << jobs << r.out;
        EXPECT_FALSE(fs::exists(work_.file("PROT_a.xml")));
        EXPECT_FALSE(fs::exists(work_.file("norvane-storage/norvane.sqlite")));
    }
    Outcome j = Norvane({"check", "--json", "--schema", xsd, a});
    EXPECT_EQ(j.status, 1) << j.err;
    EXPECT_TRUE(Has(j.out, "{\"file\":\"" + a + "\",\"result\":false,")) << j.out;
    EXPECT_TRUE(Has(j.out, "Не найден файл схемы: " + xsd)) << j.out;
}

// A registry the command cannot use says why, after the codes and texts it gave before.
TEST_F(Cli, AnUnusableRegistrySaysWhy) {
    fs::create_directories(work_.file("folder"));
    Write("plain", {});
    ASSERT_EQ(::mkfifo(work_.file("pipe").c_str(), 0644), 0);
    const std::pair<std::string, std::string> cases[] = {
        {work_.file("folder"), "это каталог, а не файл"},
        {work_.file("plain/registry"), work_.file("plain") + " не является каталогом"},
        {work_.file("pipe"), "это не обычный файл"},
    };
    const std::string a = Write("a.xml", nvtest::ValidCertificates(1));
    for (const auto& [registry, why] : cases) {
        Outcome r = Norvane({"check", "--no-storage", a}, {{"NORVANE_REGISTRY", registry}});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(Has(r.err, "ошибка 0x80040200 (реестр классов: " + registry + ": " + why + ")"))
            << r.err;
        EXPECT_TRUE(Has(r.err, "Класс Norvane.TNorvane не зарегистрирован (реестр классов: " +
                                   registry + ": " + why + ")"))
            << r.err;
    }
    EXPECT_EQ(fs::status(work_.file("pipe")).type(), fs::file_type::fifo) << "never replaced";
}

// A storage or protocol folder below a plain file: the message names the file that is in the
// way.
TEST_F(Cli, AStorageOrProtocolFolderBelowAFileNamesTheFile) {
    Write("plain", {});
    const std::string a = Write("a.xml", nvtest::ValidCertificates(1));
    Outcome r = Norvane({"check", "--storage", "plain/storage", a});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(Has(r.out,
                    "  Внимание: каталог хранилища plain/storage/ не может быть создан: "
                    "plain не является каталогом\n"))
        << r.out;
    EXPECT_TRUE(Has(r.out, "plain/storage/: " + std::string(std::strerror(ENOTDIR)))) << r.out;
    r = Norvane({"check", "--no-storage", "--protocol-dir", "plain/prot", a});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(Has(r.out,
                    "  Внимание: каталог протоколов plain/prot/ не может быть создан: "
                    "plain не является каталогом\n"))
        << r.out;
}

// A storage URI: no folder is made for it, and its password shows nowhere.
TEST_F(Cli, AStorageUriGetsNoFolderAndItsPasswordNeverShows) {
    const std::string file = Write("a.xml", nvtest::ValidCertificates(1));
    for (const char* json : {"--json", "--no-protocol"}) {
        Outcome r = Norvane({"check", json, "--storage",
                             "postgresql://checker:s3cret@127.0.0.1:1/ndfl?password=other", file});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        for (const std::string* s : {&r.out, &r.err}) {
            EXPECT_FALSE(Has(*s, "s3cret")) << *s;
            EXPECT_FALSE(Has(*s, "other")) << *s;
        }
        EXPECT_TRUE(Has(r.out, "postgresql://checker:***@127.0.0.1:1/ndfl?password=***")) << r.out;
    }
    EXPECT_FALSE(Has(NorvaneLog(), "s3cret"));
    for (const auto& e : fs::directory_iterator(work_.path()))
        EXPECT_EQ(e.path().filename().string().find("postgres"), std::string::npos) << e.path();
}
