// Fuzz target: any bytes as a 2-NDFL input file, read by a controller with the real companions,
// storage and protocol on. Besides what the sanitizers catch, every run must leave:
//   - a summary whose counts add up (accepted and faulty certificates among those read);
//   - a protocol that is well-formed XML once the controller is gone;
//   - a storage that holds one TMP_SPR row for every certificate the summary calls accepted,
//     when the run was not fatal.
// Each input gets a fresh storage and a fresh controller, so a run depends on its input alone.
#include <dlfcn.h>
#include <libxml/parser.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "controller/NDFL_Controller.h"
#include "platform/com/com.h"
#include "platform/vcl/AppPaths.h"
#include "platform/vcl/MessageBox.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "ndfl fuzz invariant broken: %s\n", what.c_str());
    std::abort();
}

struct Setting {
    fs::path dir;
    std::unique_ptr<vcl::MessageBoxRecorder> boxes;

    Setting() {
        // A folder of its own in memory when there is one: every input writes a file, a
        // protocol and a database.
        const fs::path base =
            fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (base / "nv-fuzz-ndfl-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) Fail("no temporary folder");
        dir = pattern;
        ::setenv("NORVANE_REGISTRY", (dir / "registry").c_str(), 1);
        vcl::SetLogDirOverride(dir.string() + "/");
        boxes = std::make_unique<vcl::MessageBoxRecorder>();
        void* lib = ::dlopen(NV_LIB_DIR "/libbrackwell.so", RTLD_NOW | RTLD_LOCAL);
        if (!lib) Fail(std::string("libbrackwell.so: ") + ::dlerror());
        auto reg = reinterpret_cast<com::HRESULT (*)()>(::dlsym(lib, "DllRegisterServer"));
        if (!reg || reg() != com::S_OK) Fail("libbrackwell.so does not register");
        // Each controller opens the checking library and closes it again; held open here, it
        // stays mapped, as libFuzzer needs for the coverage counters it registered.
        if (!::dlopen(NV_LIB_DIR "/libtarnwick.so", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE))
            Fail(std::string("libtarnwick.so: ") + ::dlerror());
    }
    ~Setting() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Setting& TheSetting() {
    static Setting s;
    return s;
}

long CountRows(const std::string& db, const char* sql) {
    sqlite3* h = nullptr;
    long n = -1;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(h, sql, -1, &s, nullptr) == SQLITE_OK) {
            n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
            sqlite3_finalize(s);
        } else {
            n = 0;  // the table was never made: nothing stored
        }
    }
    sqlite3_close(h);
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Setting& s = TheSetting();
    const fs::path input = s.dir / "input.xml";
    const fs::path storage = s.dir / "storage";
    const fs::path protocol = s.dir / "prot" / "PROT_input.xml";
    std::error_code ec;
    fs::remove_all(storage, ec);
    fs::remove(protocol, ec);
    {
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }

    norvane::TXMLLogCommonInfo summary;
    bool fatal = false;
    {
        norvane::TNDFL_Controller c(false);
        c.IniFile = NV_DATA_DIR "/config/Norvane.INI";
        c.SetSprPath(NV_DATA_DIR "/books");
        c.SetKLADRPath(NV_DATA_DIR "/kladr");
        c.SetStoragePath(storage.string());
        c.CreateStorage = true;
        c.SetLogPath((s.dir / "prot").string());
        c.CreateXMLLog = true;
        c.AddSchema(NV_DATA_DIR "/schema/NDFL2.xsd");
        c.FilePath = input.string();
        c.ParseFile();
        summary = c.Summary();
        fatal = c.Fatal();
    }

    if (summary.AcceptedDocCount + summary.ErrDocCount > summary.DocCount ||
        summary.AcceptedDocCount < 0 || summary.WarnDocCount > summary.DocCount)
        Fail("summary counts do not add up");
    if (fs::exists(protocol)) {
        std::ifstream in(protocol, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        const std::string text = bytes.str();
        xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        if (!doc) Fail("the protocol is not well-formed XML");
        xmlFreeDoc(doc);
    }
    if (!fatal) {
        const long stored =
            CountRows((storage / "norvane.sqlite").string(), "SELECT COUNT(*) FROM TMP_SPR");
        if (stored != summary.AcceptedDocCount)
            Fail("TMP_SPR holds " + std::to_string(stored) + " rows for " +
                 std::to_string(summary.AcceptedDocCount) + " accepted certificates");
    }
    return 0;
}
