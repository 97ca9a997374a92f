// What a controller in debug mode shows, box by box, over its life: every step of its
// construction, of the preparation of each run (the once-only steps in the first run only), the
// run's parameters, and its teardown.
#include <string>
#include <vector>

#include "controller/ControllerFixture.h"

using namespace nvtest;

namespace {

TEST_F(ControllerRun, DebugModeTracesEveryStepOfTheLifeInOrder) {
    auto c = MakeController(true, true, true);
    c->FilePath = Write("f.xml", FileXml(ValidCertificates(1), "f"));
    c->ParseFile();
    EXPECT_FALSE(c->Fatal());
    // A second run without a protocol of its own names the protocol setting as it stands.
    c->CreateXMLLog = false;
    c->XMLLogName = dir_.string() + "/given.xml";
    c->FilePath = Write("g.xml", FileXml(ValidCertificates(1, 2), "g"));
    c->ParseFile();
    EXPECT_FALSE(c->Fatal());
    c.reset();

    auto parameters = [&](const std::string& file, const std::string& protocol) {
        return "FilePath=" + dir_.string() + "/" + file + "\r\nSprPath=" + books_ +
               "/\r\nKLADRPath=" + kData + "/kladr/\r\nStoragePath=" + Storage() +
               "/\r\nLogPath=" + dir_.string() + "/prot/\r\nIniFile=" + kData +
               "/config/Norvane.INI\r\nXMLLogName=" + protocol;
    };
    const std::vector<std::string> expected = {
        "Парсер XML успешно создан",
        "Буфер приема успешно создан",
        "Менеджер хранилища успешно создан",
        "Парсер адреса успешно создан",
        "Менеджер справочников успешно создан",
        "Библиотека проверок успешно загружена",
        "Менеджер протоколов успешно создан",
        // the first run
        "Структура успешно загружена",
        "Схемы успешно добавлены",
        "КЛАДР открыт",
        "Протокол хранилища успешно создан",
        "Хранилище успешно открыто",
        "Справочники успешно открыты",
        "Протокол XML успешно создан",
        "Инициализация успешно выполнена",
        parameters("f.xml", dir_.string() + "/prot/PROT_f.xml"),
        "Хранилище успешно закрыто",
        // the second run
        "Хранилище успешно открыто",
        "Инициализация успешно выполнена",
        parameters("g.xml", dir_.string() + "/given.xml"),
        "Хранилище успешно закрыто",
        // teardown
        "Протокол XML успешно освобожден",
        "Протокол хранилища успешно освобожден",
        "Менеджер справочников успешно освобожден",
        "Менеджер протоколов успешно освобожден",
        "Буфер приема успешно освобожден",
    };
    std::vector<std::string> shown;
    for (const auto& box : boxes_->Boxes()) shown.push_back(box.text);
    EXPECT_EQ(shown, expected);
}

}  // namespace
