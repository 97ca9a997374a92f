// The preparation of a run: what each faulty setting or configuration ends the run with, and what
// a later run of the same controller does after such a failure.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "controller/ControllerFixture.h"

using namespace nvtest;

namespace {

class Preparation : public ControllerRun {
protected:
    std::string Log() const {
        return nvlocale::Cp1251ToUtf8(ReadFile(dir_.string() + "/Norvane.log"));
    }
    // The fatal line of the log for `text`, whole.
    static std::string FatalLine(const std::string& text) {
        return "\r\nФатальная ошибка: " + text + "\r\n";
    }
};

TEST_F(Preparation, EachFaultySettingEndsTheRunWithItsOwnText) {
    const std::string noKladr = dir_.string() + "/nokladr";
    fs::create_directories(noKladr);
    const std::string deepLog = dir_.string() + "/missing/prot";
    const std::string busyProtocol = dir_.string() + "/busy";
    fs::create_directories(busyProtocol + "/inside");
    struct Case {
        const char* name;
        std::function<void(TNDFL_Controller&)> set;
        std::string text;
    } cases[] = {
        {"no KLADR.DBF", [&](TNDFL_Controller& c) { c.SetKLADRPath(noKladr); },
         "Не найден каталог КЛАДР"},
        {"protocol folder two levels deep", [&](TNDFL_Controller& c) { c.SetLogPath(deepLog); },
         "Невозможно создать каталог хранения протоколов обработки файлов данных: " + deepLog +
             "/"},
        {"no TMP_SPR",
         [&](TNDFL_Controller& c) {
             c.IniFile = EditedConfiguration(dir_, {{"TABLE2=TMP_SPR", "TABLE2=TMP_SPX"}});
         },
         "Ошибка конфигурации модуля Norvane.DLL: Не определена таблица TMP_SPR"},
        {"no TMP_SP",
         [&](TNDFL_Controller& c) {
             c.IniFile = EditedConfiguration(dir_, {{"TABLE1=TMP_SP\r", "TABLE1=TMP_SPX\r"}});
         },
         "Ошибка конфигурации модуля Norvane.DLL: Не определена таблица TMP_SP"},
        {"no TMP_ERR",
         [&](TNDFL_Controller& c) {
             c.IniFile = EditedConfiguration(dir_, {{"TABLE6=TMP_ERR", "TABLE6="}});
         },
         "Ошибка конфигурации модуля Norvane.DLL: Не определена таблица TMP_ERR"},
        // A column given by two keys would be named twice in its table's INSERT. Names are one
        // column when they differ only in the case of Latin letters, as they are to the storage.
        {"one column from two keys",
         [&](TNDFL_Controller& c) {
             c.IniFile = EditedConfiguration(dir_, {{"F2=ДатаСпр\r\n", "F2=ДатаСпр;НомСпр\r\n"}});
         },
         "Ошибка конфигурации модуля Norvane.DLL: колонка «НомСпр» задана дважды (ключи F1 и F2 "
         "секции TABLE=TMP_SPR)"},
        {"one column in other Latin case",
         [&](TNDFL_Controller& c) {
             c.IniFile =
                 EditedConfiguration(dir_, {{"ПравоВыч\r\nF1=КодВычет\r\nF2=СумВычет",
                                             "ПравоВыч\r\nF1=КодВычет;Code\r\nF2=СумВычет;cODE"}});
         },
         "Ошибка конфигурации модуля Norvane.DLL: колонка «Code» задана дважды (ключи F1 и F2 "
         "секции TABLE=TMP_SV; в ключе F2 — «cODE»)"},
        {"an attribute and an element as one column",
         [&](TNDFL_Controller& c) {
             c.IniFile = EditedConfiguration(dir_, {{"F3=$ВерсПрог", "F3=$ВерсПрог;ИдФайл"}});
         },
         "Ошибка конфигурации модуля Norvane.DLL: колонка «ИдФайл» задана дважды (ключи F1 и F3 "
         "секции TABLE=TMP_SP)"},
        {"the record number's column from a key",
         [&](TNDFL_Controller& c) {
             c.IniFile =
                 EditedConfiguration(dir_, {{"ДохВыч\r\nF1=Месяц", "ДохВыч\r\nF1=Месяц;numdoc"}});
         },
         "Ошибка конфигурации модуля Norvane.DLL: колонка «NumDoc» задана дважды (ее добавляет "
         "модуль, и ключ F1 секции TABLE=TMP_DV — «numdoc»)"},
        {"protocol that cannot be replaced",
         [&](TNDFL_Controller& c) { c.XMLLogName = busyProtocol; },
         "Ошибка создания файла протокола: " + busyProtocol},
    };
    const std::string input = Write("valid.xml", FileXml(ValidCertificates(1)));
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        fs::remove(dir_ / "Norvane.log");
        auto c = MakeController();
        cs.set(*c);
        c->FilePath = input;
        c->ParseFile();
        EXPECT_TRUE(c->Fatal());
        // A later run of the same controller meets the same fault.
        c->ParseFile();
        EXPECT_TRUE(c->Fatal());
        c.reset();
        const std::string log = Log();
        const size_t first = log.find(FatalLine(cs.text));
        EXPECT_NE(first, std::string::npos) << log;
        EXPECT_NE(log.find(FatalLine(cs.text), first + 1), std::string::npos) << log;
    }
    EXPECT_EQ(boxes_->Count(), 0u);
}

// A protocol name given by the host serves every run, each replacing the last; without one,
// each run names its own after its file.
TEST_F(Preparation, AGivenProtocolNameIsReplacedByEveryRun) {
    auto c = MakeController();
    const std::string given = dir_.string() + "/given.xml";
    c->XMLLogName = given;
    c->FilePath = Write("f.xml", FileXml(ValidCertificates(1), "f"));
    c->ParseFile();
    c->FilePath = Write("g.xml", FileXml(ValidCertificates(1, 2), "g"));
    c->ParseFile();
    EXPECT_FALSE(c->Fatal());
    const std::string protocol = nvlocale::Cp1251ToUtf8(ReadFile(given));
    EXPECT_NE(protocol.find("<ИмяОбрабФайла>g.xml</ИмяОбрабФайла>"), std::string::npos) << protocol;
    EXPECT_EQ(protocol.find("f.xml"), std::string::npos) << protocol;
    EXPECT_FALSE(fs::exists(dir_ / "prot" / "PROT_f.xml"));
    EXPECT_FALSE(fs::exists(dir_ / "prot" / "PROT_g.xml"));
}

// A configuration whose load failed leaves nothing behind: once it is mended, the same controller
// reads the file into the mended tables alone, as a new one would.
TEST_F(Preparation, AMendedConfigurationReplacesTheOneThatFailed) {
    auto c = MakeController();
    c->IniFile = EditedConfiguration(dir_, {{"TABLE2=TMP_SPR", "TABLE2=TMP_SPX"}});
    c->FilePath = Write("f.xml", FileXml(ValidCertificates(2), "f"));
    c->ParseFile();
    ASSERT_TRUE(c->Fatal());
    c->IniFile = kData + "/config/Norvane.INI";
    c->ParseFile();
    EXPECT_FALSE(c->Fatal());
    EXPECT_EQ(c->Summary().AcceptedDocCount, 2);
    c.reset();
    Db db(DbPath());
    EXPECT_EQ(db.Count("TMP_SPR"), 2);
    EXPECT_EQ(db.Count("TMP_SP"), 1);
    EXPECT_EQ(db.Column("SELECT name FROM sqlite_master WHERE name = 'TMP_SPX'"),
              std::vector<std::string>{});
}

}  // namespace
