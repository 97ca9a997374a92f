#include "books/RekTable.h"

#include <unordered_map>

namespace norvane {

const std::array<TRekInfo, kRekCount> RekTable = {{
    {0, "ИдФайл"},
    {1, "ВерсФорм"},
    {2, "ГодДох"},
    {3, "НомСпр"},
    {4, "ДатаСпр"},
    {5, "ИФНСНА"},
    {6, "КПП"},
    {7, "ОКАТО"},
    {8, "ИННФЛ"},
    {9, "ИННЮЛ"},
    {10, "ПолучДох"},
    {11, "ДатаРожд"},
    {12, "Гражданство"},
    {13, "АдрМЖРФ"},
    {14, "АдрИНО"},
    {15, "КодУдЛичн"},
    {16, "СерНомДок"},
    {17, "КодСтр"},
    {18, "Ставка"},
    {19, "КодДоход"},
    {20, "СумДоход"},
    {21, "КодВычет"},
    {22, "СумВычет"},
    {23, "СумСтНалВыч"},
    {24, "ДатаУвед"},
    {25, "ИФНСУвед"},
    {26, "СумИмуВыч"},
    {27, "СГДСумм"},
    {28, "ОблСумм"},
    {29, "НИОблСумм"},
    {30, "НУОблСумм"},
    {31, "ВозврСуммПЛ"},
    {32, "ЗачСуммПЛ"},
    {33, "УдСуммПЛ"},
    {34, "ДолгНП"},
    {35, "ДолгНА"},
    {36, "ВзыскИФНС"},
    {37, "КодРегион"},
    {38, "Район"},
    {39, "Город"},
    {40, "НасПункт"},
    {41, "Улица"},
    {42, "Дом"},
    {43, "Корпус"},
    {44, "Кварт"},
    {45, "Фамилия"},
    {46, "Имя"},
    {47, "Отчество"},
    {48, "НаимОрг"},
    {49, "АдрТекст"},
    {50, "НомерУвед"},
    {51, "ВерсПрог"},
    {52, ""},
}};

uint8_t FindRek(std::string_view name) {
    // The run asks for every leaf element of the file: a hash of the names, built once. The
    // terminator's empty name must not match an empty element name as a requisite; it is the
    // answer for "none" anyway, so it is left out. A name listed twice keeps its first entry.
    static const std::unordered_map<std::string_view, uint8_t> numbers = [] {
        std::unordered_map<std::string_view, uint8_t> m;
        for (uint8_t i = 0; i < kNoRek; ++i) m.emplace(RekTable[i].Name, RekTable[i].Number);
        return m;
    }();
    const auto it = numbers.find(name);
    return it == numbers.end() ? kNoRek : it->second;
}

}  // namespace norvane
