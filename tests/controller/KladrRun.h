// What the controller's KLADR tests share: a folder per test with its own registry, the real
// companion library registered there, a controller over the bundled configuration, books and
// schema, and runs of files whose certificates carry the addresses given.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "brackwell/BrackwellTest.h"
#include "controller/NDFL_Controller.h"
#include "controller/NdflBuilder.h"
#include "platform/locale/CodePage.h"
#include "platform/vcl/AppPaths.h"
#include "platform/vcl/MessageBox.h"

namespace kladrrun {

namespace fs = std::filesystem;
using norvane::TNDFL_Controller;

inline const std::string kData = NV_DATA_DIR;

// An АдрМЖРФ block from the nine components (empty ones left out).
inline std::string Address(const std::vector<std::string>& parts) {
    static const char* const tags[] = {"Индекс", "КодРегион", "Район",  "Город", "НасПункт",
                                       "Улица",  "Дом",       "Корпус", "Кварт"};
    std::string x = "<АдрМЖРФ>";
    for (size_t i = 0; i < parts.size(); ++i)
        if (!parts[i].empty())
            x += std::string("<") + tags[i] + ">" + parts[i] + "</" + tags[i] + ">";
    return x + "</АдрМЖРФ>";
}

inline const std::string kAbroad =
    "<АдрИНО><КодСтр>276</КодСтр><АдрТекст>Берлин</АдрТекст></АдрИНО>";

struct Settings {
    bool autoModi = true;
    bool useDeleted = true;
    bool checkOnlyIfns = false;
    bool warningsAsErrors = false;
};

class KladrRun : public bwtest::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        RegisterBrackwell();
        vcl::SetLogDirOverride(dir_.string() + "/");
        boxes_ = std::make_unique<vcl::MessageBoxRecorder>();
    }
    void TearDown() override {
        boxes_.reset();
        vcl::SetLogDirOverride("");
        TempDirTest::TearDown();
    }

    // A controller over the bundled data and the KLADR folder given.
    std::unique_ptr<TNDFL_Controller> MakeController(const std::string& kladr) {
        auto c = std::make_unique<TNDFL_Controller>(false);
        c->IniFile = kData + "/config/Norvane.INI";
        c->SetSprPath(kData + "/books");
        c->SetKLADRPath(kladr);
        c->SetStoragePath((dir_ / "storage").string());
        c->CreateStorage = true;
        c->SetLogPath((dir_ / "prot").string());
        c->CreateXMLLog = true;
        c->AddSchema(kData + "/schema/NDFL2.xsd");
        return c;
    }
    // A file with a certificate per address block.
    std::string WriteFile(const std::vector<std::string>& addresses) {
        std::string body;
        auto certs = nvtest::ValidCertificates(static_cast<int>(addresses.size()));
        if (editCertificates_) editCertificates_(certs);
        static const std::regex block("<АдрМЖРФ>.*</АдрМЖРФ>");
        for (size_t i = 0; i < certs.size(); ++i) {
            std::string cert =
                std::regex_replace(nvtest::CertificateXml(certs[i]), block, addresses[i]);
            // A recipient abroad is a foreign citizen: a Russian one must give a region.
            if (addresses[i] == kAbroad)
                cert = std::regex_replace(cert, std::regex("<Гражданство>643</Гражданство>"),
                                          "<Гражданство>276</Гражданство>");
            body += cert;
        }
        std::string xml = nvtest::FileXml({});
        xml.insert(xml.find("</НДФЛ2>"), body);
        const std::string file = (dir_ / "addresses.xml").string();
        nvtest::WriteCp1251(file, xml);
        return file;
    }
    // Runs the file on a new controller (kept in c_) and reads its protocol.
    void Run(const std::vector<std::string>& addresses, const Settings& s,
             const std::string& kladr = kData + "/kladr") {
        c_ = MakeController(kladr);
        c_->SetAdrAutoModi(s.autoModi);
        c_->SetUseDeletedAdr(s.useDeleted);
        c_->CheckOnlyIFNS = s.checkOnlyIfns;
        c_->AdrWarningsAsErrors = s.warningsAsErrors;
        c_->FilePath = WriteFile(addresses);
        c_->ParseFile();
        protocol_ = Slurp(dir_ / "prot" / "PROT_addresses.xml");
    }
    static std::string Slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return nvlocale::Cp1251ToUtf8(std::string(std::istreambuf_iterator<char>(in), {}));
    }
    // A copy of the sample KLADR in this test's folder, for the tests that change it.
    std::string CopyOfSample() {
        const fs::path to = dir_ / "kladr";
        fs::create_directories(to);
        for (const auto& e : fs::directory_iterator(kData + "/kladr"))
            if (e.path().extension() == ".DBF") fs::copy_file(e.path(), to / e.path().filename());
        return to.string() + "/";
    }
    // TMP_ERR appears with its first row.
    bwtest::Rows Errors(int doc) {
        if (Db().One("SELECT COUNT(*) FROM sqlite_master WHERE name='TMP_ERR'") == "0") return {};
        return Db().Rows("SELECT \"КодОшибки\" || ':' || \"ТипОшибки\" FROM TMP_ERR WHERE NumDoc=" +
                         std::to_string(doc) + " ORDER BY rowid");
    }
    // A column no stored row has a value in may not exist in the storage at all.
    std::string Spr(int doc, const char* column) {
        if (Db().One("SELECT COUNT(*) FROM pragma_table_info('TMP_SPR') WHERE name='" +
                     std::string(column) + "'") == "0")
            return "<null>";
        return Db().One("SELECT \"" + std::string(column) +
                        "\" FROM TMP_SPR WHERE NumDoc=" + std::to_string(doc));
    }
    bwtest::Db Db() { return bwtest::Db(dir_ / "storage" / "norvane.sqlite"); }

    std::unique_ptr<TNDFL_Controller> c_;
    std::string protocol_;
    // When set, changes the certificates of the next file before their addresses go in.
    std::function<void(std::vector<nvtest::Certificate>&)> editCertificates_;
    std::unique_ptr<vcl::MessageBoxRecorder> boxes_;
};

}  // namespace kladrrun
