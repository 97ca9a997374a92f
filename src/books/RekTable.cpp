#include "books/RekTable.h"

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

namespace {

// The run asks for every leaf element of the file: an open-addressing table of the names, built
// once, found by a hash of the length and a few bytes (the names differ there) and confirmed by
// comparing the whole name, so that a lookup reads the name once.
constexpr size_t kSlots = 128;  // a power of two, well over twice the names

size_t SlotOf(std::string_view name) {
    size_t h = name.size();
    if (!name.empty()) {
        h = h * 131 + static_cast<unsigned char>(name[name.size() - 1]);
        h = h * 131 + static_cast<unsigned char>(name[name.size() / 2]);
        h = h * 131 + static_cast<unsigned char>(name[name.size() > 3 ? 3 : 0]);
    }
    return (h ^ (h >> 7)) & (kSlots - 1);
}

struct RekSlots {
    std::array<uint8_t, kSlots> number;
    RekSlots() {
        number.fill(kNoRek);
        // The terminator's empty name must not match an empty element name as a requisite; it
        // is the answer for "none" anyway, so it is left out. A name listed twice keeps its
        // first entry.
        for (uint8_t i = 0; i < kNoRek; ++i) {
            size_t s = SlotOf(RekTable[i].Name);
            while (number[s] != kNoRek && RekTable[number[s]].Name != RekTable[i].Name)
                s = (s + 1) & (kSlots - 1);
            if (number[s] == kNoRek) number[s] = RekTable[i].Number;
        }
    }
};

}  // namespace

uint8_t FindRek(std::string_view name) {
    static const RekSlots slots;
    for (size_t s = SlotOf(name);; s = (s + 1) & (kSlots - 1)) {
        const uint8_t n = slots.number[s];
        if (n == kNoRek || RekTable[n].Name == name) return n;
    }
}

}  // namespace norvane
