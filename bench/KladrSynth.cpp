#include "KladrSynth.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <vector>

#include "dbf/TableWriter.h"
#include "platform/locale/CodePage.h"

namespace kladrsynth {

namespace fs = std::filesystem;

namespace {

using Rng = std::mt19937_64;

// Stems of place and street names; the endings below make them names of their kind.
const char* const kStems[] = {
    "Берез",   "Лип",     "Сосн",    "Дуб",     "Клен",   "Рябин",   "Ольх",    "Осин",   "Калин",
    "Вишн",    "Черемух", "Ключ",    "Камен",   "Красн",  "Бел",     "Черн",    "Зелен",  "Нов",
    "Стар",    "Полев",   "Лесн",    "Лугов",   "Озерн",  "Речн",    "Горн",    "Светл",  "Широк",
    "Долг",    "Крут",    "Покров",  "Троиц",   "Успен",  "Иван",    "Петр",    "Никол",  "Михайл",
    "Алексе",  "Серге",   "Дмитри",  "Андре",   "Васил",  "Федор",   "Гаврил",  "Степан", "Семен",
    "Тимофе",  "Григор",  "Кузьм",   "Макар",   "Павл",   "Прохор",  "Тихон",   "Ермол",  "Ефрем",
    "Захар",   "Игнат",   "Кирил",   "Лукьян",  "Матве",  "Назар",   "Осип",    "Родион", "Савел",
    "Трофим",  "Фрол",    "Яков",    "Соболь",  "Медвед", "Волч",    "Лис",     "Журавл", "Лебед",
    "Сокол",   "Ворон",   "Голуб",   "Снегир",  "Песча",  "Глин",    "Болот",   "Мох",    "Ржан",
    "Овсян",   "Гречиш",  "Льнян",   "Пахот",   "Покос",  "Сенокос", "Мельнич", "Кузнеч", "Гончар",
    "Плотнич", "Рыбач",   "Охотнич", "Пастуш",  "Садов",  "Огород",  "Вокзаль", "Завод",  "Фабрич",
    "Шахт",    "Почтов",  "Школь",   "Больнич", "Торгов",
};
const char* const kPeople[] = {
    "Гагарина",  "Пушкина",       "Лермонтова", "Чехова",     "Толстого",  "Горького",
    "Кирова",    "Ленина",        "Калинина",   "Куйбышева",  "Фрунзе",    "Чапаева",
    "Суворова",  "Кутузова",      "Ломоносова", "Менделеева", "Королева",  "Титова",
    "Некрасова", "Тургенева",     "Гоголя",     "Шолохова",   "Есенина",   "Маяковского",
    "Жукова",    "Рокоссовского", "Конева",     "Ватутина",   "Матросова", "Космодемьянской",
};
const char* const kDates[] = {"8 Марта",      "1 Мая",    "50 лет Октября",         "30 лет Победы",
                              "40 лет ВЛКСМ", "9 Января", "26 Бакинских Комиссаров"};
const char* const kRanks[] = {"Маршала", "Генерала", "Академика", "Космонавта", "Героя"};

struct Type {
    int level;
    const char* scname;
    const char* socrname;
    const char* code;
};
const Type kTypes[] = {
    {1, "обл", "Область", "105"},
    {1, "край", "Край", "104"},
    {1, "Респ", "Республика", "102"},
    {1, "АО", "Автономный округ", "101"},
    {1, "Аобл", "Автономная область", "106"},
    {1, "г", "Город", "103"},
    {2, "р-н", "Район", "201"},
    {2, "у", "Улус", "202"},
    {2, "тер", "Территория", "206"},
    {3, "г", "Город", "301"},
    {3, "пгт", "Поселок городского типа", "302"},
    {3, "рп", "Рабочий поселок", "303"},
    {3, "дп", "Дачный поселок", "305"},
    {3, "кп", "Курортный поселок", "304"},
    {3, "с/с", "Сельсовет", "306"},
    {4, "д", "Деревня", "405"},
    {4, "с", "Село", "429"},
    {4, "п", "Поселок", "421"},
    {4, "х", "Хутор", "435"},
    {4, "ст-ца", "Станица", "432"},
    {4, "аул", "Аул", "402"},
    {4, "сл", "Слобода", "430"},
    {4, "мкр", "Микрорайон", "417"},
    {4, "ст", "Станция", "431"},
    {5, "ул", "Улица", "529"},
    {5, "пер", "Переулок", "532"},
    {5, "пр-кт", "Проспект", "531"},
    {5, "проезд", "Проезд", "533"},
    {5, "б-р", "Бульвар", "502"},
    {5, "ш", "Шоссе", "535"},
    {5, "наб", "Набережная", "519"},
    {5, "пл", "Площадь", "524"},
    {5, "мкр", "Микрорайон", "514"},
    {5, "тер", "Территория", "540"},
    {5, "туп", "Тупик", "537"},
    {5, "аллея", "Аллея", "501"},
    {5, "кв-л", "Квартал", "510"},
    {5, "линия", "Линия", "512"},
    {6, "ДОМ", "Дом", "601"},
};

std::string Pick(Rng& rng, const char* const* list, size_t n) { return list[rng() % n]; }
template <size_t N>
std::string Pick(Rng& rng, const char* const (&list)[N]) {
    return Pick(rng, list, N);
}
bool Chance(Rng& rng, double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; }
int Between(Rng& rng, int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); }

std::string Digits(uint64_t v, int n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*llu", n, static_cast<unsigned long long>(v));
    return buf;
}

// At most the 40 characters of a NAME field.
std::string Cut(const std::string& s) { return s.substr(0, nvlocale::Utf8Offset(s, 40)); }

// Names of each kind: a stem and an ending of that kind.
std::string SettlementName(Rng& rng) {
    static const char* const endings[] = {"овка", "ево", "ино", "ское", "цы",  "ки",
                                          "ово",  "ное", "ище", "ка",   "иха", "ята"};
    std::string n = Pick(rng, kStems) + Pick(rng, endings);
    if (Chance(rng, 0.08)) n = std::string(Chance(rng, 0.5) ? "Большое " : "Малая ") + n;
    if (Chance(rng, 0.03)) n += "-" + SettlementName(rng);
    return Cut(n);
}
std::string CityName(Rng& rng) {
    static const char* const endings[] = {"ск", "овск", "инск", "оград", "ов", "ево", "ино"};
    return Pick(rng, kStems) + Pick(rng, endings);
}
std::string StreetName(Rng& rng, const std::string& socr) {
    const int kind = Between(rng, 0, 99);
    std::string n;
    const bool feminine =
        socr == "ул" || socr == "наб" || socr == "пл" || socr == "аллея" || socr == "линия";
    if (kind < 55) n = Pick(rng, kStems) + (feminine ? "ая" : socr == "ш" ? "ое" : "ый");
    else if (kind < 80) n = Pick(rng, kPeople);
    else if (kind < 88) n = Pick(rng, kRanks) + " " + Pick(rng, kPeople);
    else if (kind < 95)
        n = Pick(rng, kStems) + (feminine ? "ая " : "ый ") + std::to_string(Between(rng, 1, 9)) +
            (feminine ? "-я" : "-й");
    else n = Pick(rng, kDates);
    return Cut(n);
}
std::string StreetType(Rng& rng) {
    static const char* const types[] = {
        "ул", "ул",  "ул", "ул",  "ул",  "ул",  "ул",    "ул",    "ул",     "ул",
        "ул", "ул",  "ул", "ул",  "пер", "пер", "пер",   "пр-кт", "проезд", "б-р",
        "ш",  "наб", "пл", "мкр", "тер", "туп", "аллея", "кв-л",  "линия"};
    return Pick(rng, types);
}

// One object of KLADR.DBF, kept for the streets and addresses made under it.
struct Object {
    uint64_t code = 0;  // 13 digits
    std::string name, socr, index, gninmb;
    int district = -1, city = -1;  // the objects above it, for written addresses
    bool streetParent = false;     // streets hang under it
    int bigness = 0;               // 2 regional centre, 1 town, 0 settlement
};

struct Writer {
    dbf::TableWriter kladr, street, doma;
};

dbf::WriteOptions Unmarked() {
    dbf::WriteOptions o;
    o.codePage = nvlocale::CodePage::Cp866;
    o.codePageMark = 0;
    return o;
}

std::vector<dbf::FieldSpec> ObjectFields(bool street) {
    std::vector<dbf::FieldSpec> f = {{"NAME", 'C', 40},
                                     {"SOCR", 'C', 10},
                                     {"CODE", 'C', static_cast<uint16_t>(street ? 17 : 13)},
                                     {"INDEX", 'C', 6},
                                     {"GNINMB", 'C', 4},
                                     {"UNO", 'C', 4},
                                     {"OCATD", 'C', 11}};
    if (!street) f.push_back({"STATUS", 'C', 1});
    return f;
}

// The house list of one DOMA record: one range, a few single houses, at most 40 characters.
std::string HouseList(Rng& rng, const std::string& range, std::vector<std::string>& singles) {
    std::string list = range;
    const int extras = Chance(rng, 0.35) ? Between(rng, 1, 3) : 0;
    for (int i = 0; i < extras; ++i) {
        const int n = Between(rng, 1, 120);
        std::string item;
        switch (Between(rng, 0, 3)) {
            case 0: item = std::to_string(n) + (Chance(rng, 0.5) ? "А" : "Б"); break;
            case 1: item = std::to_string(n) + "к" + std::to_string(Between(rng, 1, 4)); break;
            case 2: item = std::to_string(n) + "стр" + std::to_string(Between(rng, 1, 3)); break;
            default: item = std::to_string(n) + "/" + std::to_string(Between(rng, 1, 30)); break;
        }
        if (list.size() + 1 + item.size() > 40) break;
        list += (list.empty() ? "" : ",") + item;
        singles.push_back(item);
    }
    return list;
}

}  // namespace

Counts Generate(const fs::path& folder, double scale, uint64_t addressCount,
                const fs::path& addressFile, uint64_t seed) {
    fs::create_directories(folder);
    Rng rng(seed);
    Counts counts;
    std::vector<Object> objects;
    std::vector<std::pair<std::string, std::string>> moves;  // ALTNAMES

    auto add = [&](Object o) {
        objects.push_back(std::move(o));
        return static_cast<int>(objects.size() - 1);
    };
    const int districtsPerRegion = std::max(1, static_cast<int>(24 * scale));
    const int citiesPerRegion = std::max(1, static_cast<int>(12 * scale));
    const int settlementsPerDistrict = std::max(1, static_cast<int>(95 * std::min(scale, 1.0)));

    // ---- Objects: 90 regions, their districts, towns and settlements.
    for (int r = 1; r <= 90; ++r) {
        const int ss = r == 90 ? 99 : r;
        const bool federal = ss == 77 || ss == 78 || ss == 99;
        Object region;
        region.code = static_cast<uint64_t>(ss) * 100000000000ULL;
        region.gninmb = Digits(ss, 2) + "00";
        if (federal) {
            region.name = ss == 77 ? "Москва" : ss == 78 ? "Санкт-Петербург" : "Байконур";
            region.socr = "г";
            region.streetParent = true;
            region.bigness = 2;
            region.gninmb = Digits(ss, 2) + "00";
        } else {
            const int t = Between(rng, 0, 9);
            region.socr = t < 6 ? "обл" : t < 8 ? "Респ" : t < 9 ? "край" : "АО";
            region.name = Pick(rng, kStems) + (region.socr == "Респ"   ? "ия"
                                               : region.socr == "край" ? "ский"
                                               : region.socr == "АО"   ? "ский"
                                                                       : "ская");
        }
        const int regionIndex = add(region);
        const std::string indexBase = Digits(100 + ss * 7 % 900, 3);
        int gni = 1;
        auto nextGni = [&] { return Digits(ss, 2) + Digits(gni++ % 100, 2); };
        if (federal) {
            objects[static_cast<size_t>(regionIndex)].gninmb = Digits(ss, 2) + "00";
            continue;  // streets straight under the city itself
        }
        // The regional centre, right under the region.
        Object centre;
        centre.code = region.code + 1 * 100000ULL;
        centre.name = CityName(rng);
        centre.socr = "г";
        centre.index = indexBase + "000";
        centre.gninmb = nextGni();
        centre.streetParent = true;
        centre.bigness = 2;
        add(centre);
        for (int d = 1; d <= districtsPerRegion; ++d) {
            Object district;
            district.code = region.code + static_cast<uint64_t>(d) * 100000000ULL;
            district.name = Pick(rng, kStems) + "ский";
            district.socr = Chance(rng, 0.95) ? "р-н" : "у";
            district.gninmb = nextGni();
            const int di = add(district);
            // Towns of the district.
            const int towns =
                (citiesPerRegion - 1) / districtsPerRegion + (Chance(rng, 0.5) ? 1 : 0);
            for (int g = 1; g <= towns; ++g) {
                Object town;
                town.code = district.code + static_cast<uint64_t>(g + 1) * 100000ULL;
                town.name = CityName(rng);
                town.socr = Chance(rng, 0.7) ? "г" : "пгт";
                town.index = indexBase + Digits(Between(rng, 100, 999), 3);
                town.gninmb = Chance(rng, 0.5) ? "" : objects[static_cast<size_t>(di)].gninmb;
                town.district = di;
                town.streetParent = true;
                town.bigness = 1;
                add(town);
            }
            std::set<std::string> names;
            for (int p = 1; p <= settlementsPerDistrict; ++p) {
                Object s;
                s.code = district.code + static_cast<uint64_t>(p) * 100;
                s.name = SettlementName(rng);
                for (int n = 2; !names.insert(s.name).second; ++n)
                    s.name = Cut(SettlementName(rng) + " " + std::to_string(n) + "-е");
                static const char* const types[] = {"д", "д", "д", "д",     "с", "с",
                                                    "п", "п", "х", "ст-ца", "сл"};
                s.socr = Pick(rng, types);
                s.index = Chance(rng, 0.3) ? "" : indexBase + Digits(Between(rng, 100, 999), 3);
                s.district = di;
                s.streetParent = true;
                const int si = add(s);
                if (Chance(rng, 0.02)) {  // an old name of the same settlement
                    Object old = objects[static_cast<size_t>(si)];
                    old.code += static_cast<uint64_t>(Between(rng, 1, 3));
                    old.name = SettlementName(rng);
                    old.streetParent = false;
                    add(old);
                } else if (Chance(rng, 0.005) && d > 1) {  // moved here from the district before
                    Object old = objects[static_cast<size_t>(si)];
                    old.code =
                        s.code - 100000000ULL + static_cast<uint64_t>(900 + p % 99) * 100 + 51;
                    old.streetParent = false;
                    moves.emplace_back(Digits(old.code, 13), Digits(s.code, 13));
                    add(old);
                } else if (Chance(rng, 0.003)) {  // gone without a successor
                    Object gone = objects[static_cast<size_t>(si)];
                    gone.code = s.code + 99;
                    gone.name = SettlementName(rng);
                    gone.streetParent = false;
                    add(gone);
                }
            }
        }
    }

    // ---- KLADR.DBF and SOCRBASE.DBF.
    {
        auto w = dbf::TableWriter::Create(folder / "KLADR.DBF", ObjectFields(false), Unmarked());
        for (const Object& o : objects)
            w.Append({o.name, o.socr, Digits(o.code, 13), o.index, o.gninmb, "",
                      Digits(o.code / 100, 11), o.bigness == 2 ? "2" : "0"});
        w.Close();
        counts.objects = objects.size();
        auto s = dbf::TableWriter::Create(
            folder / "SOCRBASE.DBF",
            {{"LEVEL", 'C', 5}, {"SCNAME", 'C', 10}, {"SOCRNAME", 'C', 29}, {"KOD_T_ST", 'C', 3}},
            Unmarked());
        for (const Type& t : kTypes)
            s.Append({std::to_string(t.level), t.scname, t.socrname, t.code});
        s.Close();
    }

    // ---- STREET.DBF and DOMA.DBF, with the addresses drawn from the house records.
    auto street = dbf::TableWriter::Create(folder / "STREET.DBF", ObjectFields(true), Unmarked());
    auto doma = dbf::TableWriter::Create(folder / "DOMA.DBF",
                                         {{"NAME", 'C', 40},
                                          {"KORP", 'C', 10},
                                          {"SOCR", 'C', 10},
                                          {"CODE", 'C', 19},
                                          {"INDEX", 'C', 6},
                                          {"GNINMB", 'C', 4},
                                          {"UNO", 'C', 4},
                                          {"OCATD", 'C', 11}},
                                         Unmarked());
    std::ofstream addresses;
    if (!addressFile.empty()) addresses.open(addressFile, std::ios::binary | std::ios::trunc);
    const double expectedRows = 2100000.0 * scale;
    const double sampling = addressCount / std::max(1.0, expectedRows);

    auto written = [&](int i) {
        return i < 0 ? std::string()
                     : objects[static_cast<size_t>(i)].name + " " +
                           objects[static_cast<size_t>(i)].socr;
    };
    for (size_t oi = 0; oi < objects.size(); ++oi) {
        const Object& parent = objects[oi];
        if (!parent.streetParent || parent.code % 100 != 0) continue;
        const int ss = static_cast<int>(parent.code / 100000000000ULL);
        const double target = parent.bigness == 2   ? (ss == 77 ? 6000 : 2500)
                              : parent.bigness == 1 ? 300
                                                    : 2.3;
        const int streets = static_cast<int>(
            std::max(0.0, std::round(target * std::min(scale * 4, 1.0) *
                                     std::uniform_real_distribution<double>(0.4, 1.6)(rng))));
        std::set<std::string> taken;
        int movedHere = 0;
        const uint64_t parent11 = parent.code / 100;
        for (int u = 1; u <= streets && u < 9990; ++u) {
            std::string socr = StreetType(rng), name;
            name = StreetName(rng, socr);
            // A big city has more streets of a type than there are names: number the repeats.
            for (int n = 2; !taken.insert(name + "|" + socr).second; ++n)
                name = Cut(StreetName(rng, socr) + " " + std::to_string(n) + "-я");
            const uint64_t code = parent11 * 1000000ULL + static_cast<uint64_t>(u) * 100;
            const std::string index =
                Chance(rng, 0.4) ? ""
                                 : (parent.index.empty() ? Digits(100000 + ss * 1000 + u % 1000, 6)
                                                         : parent.index);
            const std::string gni =
                Chance(rng, 0.3) ? "" : Digits(ss, 2) + Digits(Between(rng, 1, 40), 2);
            street.Append({name, socr, Digits(code, 17), index, gni, "", Digits(parent11, 11)});
            ++counts.streets;
            if (Chance(rng, 0.01)) {  // the street's old name
                street.Append({StreetName(rng, socr), socr, Digits(code + 1, 17), index, gni, "",
                               Digits(parent11, 11)});
                ++counts.streets;
            } else if (movedHere < 9 &&
                       Chance(rng, 0.003)) {  // moved here from a number no more used
                const uint64_t old =
                    parent11 * 1000000ULL + static_cast<uint64_t>(9990 + movedHere++) * 100 + 51;
                street.Append({name, socr, Digits(old, 17), index, gni, "", Digits(parent11, 11)});
                moves.emplace_back(Digits(old, 17), Digits(code, 17));
                ++counts.streets;
            }
            // The houses: the odd and the even side cut into ranges, and single houses.
            const int rows = parent.bigness == 2   ? Between(rng, 1, 8)
                             : parent.bigness == 1 ? Between(rng, 1, 3)
                                                   : Between(rng, 0, 2);
            const int top = Between(rng, 10, parent.bigness == 2 ? 180 : 60);
            for (int k = 0; k < rows; ++k) {
                std::string range;
                int lo = 1, hi = top;
                if (rows == 1) {
                    range = "1-" + std::to_string(top);
                } else {
                    const int side = k % 2;  // 0 odd, 1 even
                    const int pieces = (rows + 1 - side) / 2;
                    const int piece = k / 2;
                    const int span = std::max(2, top / pieces);
                    lo = piece * span + (side ? 2 : 1);
                    hi = std::min(top, (piece + 1) * span);
                    if (hi < lo) hi = lo;
                    range = std::string(side ? "Ч(" : "Н(") + std::to_string(lo) + "-" +
                            std::to_string(hi) + ")";
                }
                std::vector<std::string> singles;
                const std::string list = HouseList(rng, range, singles);
                const std::string rowIndex = Digits(100000 + (ss * 1009 + u * 7 + k) % 900000, 6);
                const std::string rowGni =
                    Chance(rng, 0.05) ? "" : Digits(ss, 2) + Digits(Between(rng, 1, 40), 2);
                doma.Append({list, "", "ДОМ",
                             Digits(code / 100 * 10000 + static_cast<uint64_t>(k + 1), 19),
                             rowIndex, rowGni, "", Digits(parent11, 11)});
                ++counts.houses;
                if (!addresses || !Chance(rng, sampling)) continue;
                // An address of this record, as a certificate would give it.
                std::string house;
                if (!singles.empty() && Chance(rng, 0.2)) house = singles[rng() % singles.size()];
                else {
                    int n = Between(rng, lo, hi);
                    if (rows > 1 && (n % 2 == 1) != (k % 2 == 0)) n = n < hi ? n + 1 : n - 1;
                    if (n < lo) n = lo;
                    house = std::to_string(n);
                }
                std::string idx = rowIndex, streetText = name + " " + socr;
                const int variation = Between(rng, 0, 99);
                if (variation < 5) streetText = socr + ". " + name;
                else if (variation < 9) idx = Digits(Between(rng, 100000, 999999), 6);
                else if (variation < 12)
                    streetText =
                        name.substr(0, nvlocale::Utf8Offset(name, nvlocale::Utf8Length(name) / 2)) +
                        " " + socr;
                else if (variation < 15) house = std::to_string(top + 50);
                const Object* district =
                    parent.district >= 0 ? &objects[static_cast<size_t>(parent.district)] : nullptr;
                std::string d = district && Chance(rng, 0.6) ? written(parent.district) : "";
                std::string city, settlement;
                const bool federal = parent.code % 100000000000ULL == 0;
                if (federal) city = Chance(rng, 0.5) ? parent.name : "";
                else if (parent.bigness >= 1) city = written(static_cast<int>(oi));
                else settlement = written(static_cast<int>(oi));
                addresses << idx << '\t' << Digits(ss, 2) << '\t' << d << '\t' << city << '\t'
                          << settlement << '\t' << streetText << '\t' << house << "\t\t"
                          << Between(rng, 1, 300) << '\n';
                ++counts.addresses;
            }
        }
    }
    street.Close();
    doma.Close();

    auto alt = dbf::TableWriter::Create(
        folder / "ALTNAMES.DBF", {{"OLDCODE", 'C', 19}, {"NEWCODE", 'C', 19}, {"LEVEL", 'C', 1}},
        Unmarked());
    for (const auto& [from, to] : moves) alt.Append({from, to, from.size() == 13 ? "4" : "5"});
    alt.Close();
    counts.altnames = moves.size();
    return counts;
}

}  // namespace kladrsynth
