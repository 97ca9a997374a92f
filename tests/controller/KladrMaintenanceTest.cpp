// KLADR upkeep from the controller against the real address parser: the index options, the wait
// window or the parser's own progress, the failure boxes, and the conversion and indexing that a
// run does once before its first file.
#include <sys/stat.h>

#include "controller/KladrRun.h"
#include "kladr/IndexFiles.h"
#include "platform/vcl/WaitWindow.h"

namespace {

using namespace kladrrun;

class KladrMaintenance : public KladrRun {
protected:
    static constexpr const char* kIndexWait = "Пожалуйста, ждите... Идет процесс индексации КЛАДР";
    static constexpr const char* kConvertWait =
        "Пожалуйста, ждите... Идет процесс конвертации КЛАДР";

    bool AllIndexed(const std::string& kladr) {
        const auto states = kladr::IndexFileStates(kladr);
        return states.size() == 3 &&
               std::all_of(states.begin(), states.end(), [](const kladr::IndexFileState& s) {
                   return s.state == kladr::TableIndex::State::Current;
               });
    }
    static int Mark(const std::string& table) {
        std::ifstream in(table, std::ios::binary);
        char header[32] = {};
        in.read(header, sizeof header);
        return static_cast<unsigned char>(header[29]);
    }
    static bool Shown(const vcl::WaitEventLog& log, const std::string& text) {
        const auto shown = log.ShownTexts();
        return std::find(shown.begin(), shown.end(), text) != shown.end();
    }
};

TEST_F(KladrMaintenance, EachIndexOptionCallsTheParserAsItsTableSays) {
    const std::string kladr = CopyOfSample();
    vcl::ScopedRecordingWaitFactory windows;
    auto c = MakeController(kladr);

    // 3 and above call nothing and succeed.
    c->KladrIndexOption = 3;
    EXPECT_TRUE(c->IndexKLADR());
    EXPECT_FALSE(fs::exists(fs::path(kladr) / "KLADR.NVX"));

    // 1 on a folder without index files: the check (0) fails, the full build (2) succeeds, and
    // nothing is shown but the wait window.
    c->KladrIndexOption = 1;
    EXPECT_TRUE(c->IndexKLADR());
    EXPECT_TRUE(AllIndexed(kladr));
    EXPECT_EQ(boxes_->Count(), 0u);
    EXPECT_TRUE(Shown(windows.log(), kIndexWait));

    // 0 brings a stale index up to date.
    const fs::path doma = fs::path(kladr) / "DOMA.DBF";
    fs::last_write_time(doma, fs::last_write_time(doma) + std::chrono::seconds(5));
    EXPECT_FALSE(AllIndexed(kladr));
    c->KladrIndexOption = 0;
    EXPECT_TRUE(c->IndexKLADR());
    EXPECT_TRUE(AllIndexed(kladr));

    // With the parser's own progress the controller shows no wait window of its own.
    windows.log().Clear();
    c->SetKladrShowProcess(true);
    c->SetKladrProcessName("Индексация");
    c->KladrIndexOption = 2;
    EXPECT_TRUE(c->IndexKLADR());
    EXPECT_FALSE(Shown(windows.log(), kIndexWait));
    const auto shown = windows.log().ShownTexts();
    ASSERT_FALSE(shown.empty());
    for (const auto& t : shown) EXPECT_EQ(t.rfind("Индексация: ", 0), 0u) << t;
    EXPECT_EQ(boxes_->Count(), 0u);
}

TEST_F(KladrMaintenance, AFailingIndexingIsShownOnceAndFailsTheRun) {
    const std::string kladr = CopyOfSample();
    std::ofstream(fs::path(kladr) / "STREET.DBF", std::ios::trunc) << "not a table";
    c_ = MakeController(kladr);
    c_->AutoIndexKladr = true;
    c_->FilePath = WriteFile({Address({"125009", "77", "", "", "", "Тверская ул", "7"})});
    c_->ParseFile();
    EXPECT_TRUE(c_->Fatal());
    ASSERT_EQ(boxes_->Count(), 1u);
    const std::string box = boxes_->Boxes()[0].text;
    EXPECT_EQ(box.rfind("Ошибка индексации КЛАДР:\r\n", 0), 0u) << box;
    EXPECT_NE(box.find("STREET.DBF"), std::string::npos) << box;
    EXPECT_EQ(boxes_->Boxes()[0].icon, vcl::MsgIcon::Error);
    const std::string log = Slurp(dir_ / "Norvane.log");
    EXPECT_NE(log.find("Фатальная ошибка: Ошибка индексации КЛАДР\r\n"), std::string::npos) << log;
    // The host method fails the same way, and may be called again.
    EXPECT_FALSE(c_->IndexKLADR());
    EXPECT_EQ(boxes_->Count(), 2u);
}

TEST_F(KladrMaintenance, ARunConvertsAndIndexesOnceBeforeItsFirstFile) {
    const std::string kladr = CopyOfSample();
    vcl::ScopedRecordingWaitFactory windows;
    c_ = MakeController(kladr);
    c_->AutoConvertKladr = true;
    c_->AutoIndexKladr = true;
    c_->FilePath = WriteFile({Address({"125009", "77", "", "", "", "Тверская ул", "7"})});
    c_->ParseFile();
    ASSERT_FALSE(c_->Fatal());
    for (const char* t : {"KLADR.DBF", "STREET.DBF", "DOMA.DBF", "SOCRBASE.DBF", "ALTNAMES.DBF"})
        EXPECT_EQ(Mark(kladr + t), 0xC9) << t;
    EXPECT_TRUE(AllIndexed(kladr));
    EXPECT_EQ(windows.log().ShownTexts(), (std::vector<std::string>{kConvertWait, kIndexWait}));
    EXPECT_EQ(Spr(1, "ИФНС"), "7710");  // the converted classifier answers as the original
    EXPECT_EQ(Errors(1), bwtest::Rows{});

    // Once per controller: the next run neither converts nor indexes again.
    windows.log().Clear();
    c_->ParseFile();
    EXPECT_TRUE(windows.log().ShownTexts().empty());
    EXPECT_EQ(boxes_->Count(), 0u);
}

TEST_F(KladrMaintenance, AFailingConversionSaysWhyAndLeavesTheTable) {
    const std::string kladr = CopyOfSample();
    // A box-drawing character (CP866 0xB0), which windows-1251 lacks, in a name of SOCRBASE.
    const fs::path socr = fs::path(kladr) / "SOCRBASE.DBF";
    std::ifstream original(socr, std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(original), {});
    const uint16_t header =
        static_cast<unsigned char>(bytes[8]) | static_cast<unsigned char>(bytes[9]) << 8;
    bytes[header + 2] = static_cast<char>(0xB0);
    std::ofstream(socr, std::ios::binary | std::ios::trunc) << bytes;
    auto c = MakeController(kladr);
    EXPECT_FALSE(c->ConvertKLADR());
    ASSERT_EQ(boxes_->Count(), 1u);
    const std::string box = boxes_->Boxes()[0].text;
    EXPECT_EQ(box.rfind("Ошибка конвертации КЛАДР:\r\n", 0), 0u) << box;
    EXPECT_NE(box.find("SOCRBASE.DBF"), std::string::npos) << box;
    std::ifstream in(socr, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
}

TEST_F(KladrMaintenance, CreateSprIndexRebuildsEveryBookOrSaysWhyInABox) {
    // Copies of the bundled books without their index files; the second folder lacks OKSM.
    auto books = [&](const std::string& name, const char* without) {
        const fs::path to = dir_ / name;
        fs::create_directories(to);
        for (const auto& e : fs::directory_iterator(kData + "/books"))
            if (e.path().extension() == ".DBF" && e.path().filename() != without)
                fs::copy_file(e.path(), to / e.path().filename());
        return to;
    };
    const fs::path whole = books("books", ""), broken = books("broken", "OKSM.DBF");
    vcl::ScopedRecordingWaitFactory windows;
    auto c = MakeController(kData + "/kladr");

    c->SetSprPath(whole.string());
    EXPECT_TRUE(c->CreateSprIndex());
    for (const char* f : {"DOXVICH", "OKATO", "OKSM", "OSHIBKI", "SOUN1", "SPDUL"})
        EXPECT_TRUE(fs::exists(whole / (std::string(f) + ".cdx"))) << f;
    EXPECT_EQ(boxes_->Count(), 0u);

    c->SetSprPath(broken.string());
    EXPECT_FALSE(c->CreateSprIndex());
    ASSERT_EQ(boxes_->Count(), 1u);
    const std::string box = boxes_->Boxes()[0].text;
    EXPECT_EQ(
        box.rfind("Ошибка индексации справочников:\r\n\r\nОшибка индексации справочников:\r\n", 0),
        0u)
        << box;
    EXPECT_NE(box.find("OKSM.DBF"), std::string::npos) << box;
    const std::string tail =
        "\r\n\r\nПроверьте настройку каталога справочников или обратитесь к разработчикам";
    EXPECT_EQ(box.substr(box.size() - std::min(box.size(), tail.size())), tail) << box;
    EXPECT_EQ(boxes_->Boxes()[0].icon, vcl::MsgIcon::Error);
    EXPECT_TRUE(fs::exists(broken / "OKATO.cdx"));     // built before the missing book
    EXPECT_FALSE(fs::exists(broken / "OSHIBKI.cdx"));  // not attempted after it
}

}  // namespace
