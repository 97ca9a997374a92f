#include "kladr/HouseNumber.h"

#include <vector>

#include "kladr/NameKey.h"

namespace kladr {

namespace {

enum class Kind { Digits, Letters, Slash };

struct Token {
    Kind kind;
    std::string text;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Letters are ASCII letters and every multi-byte character (the text is folded UTF-8).
bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           static_cast<unsigned char>(c) >= 0x80;
}

// Runs of digits and runs of letters; "/" on its own; blanks, dots, hyphens and the like only
// separate.
std::vector<Token> Tokenize(std::string_view folded) {
    std::vector<Token> out;
    for (size_t i = 0; i < folded.size();) {
        const char c = folded[i];
        if (c == '/') {
            out.push_back({Kind::Slash, "/"});
            ++i;
        } else if (IsDigit(c) || IsLetter(c)) {
            const bool digits = IsDigit(c);
            size_t j = i;
            while (j < folded.size() && (digits ? IsDigit(folded[j]) : IsLetter(folded[j]))) ++j;
            out.push_back(
                {digits ? Kind::Digits : Kind::Letters, std::string(folded.substr(i, j - i))});
            i = j;
        } else {
            ++i;
        }
    }
    return out;
}

bool OneOf(const std::string& w, std::initializer_list<const char*> words) {
    for (const char* x : words)
        if (w == x) return true;
    return false;
}

bool IsBuildingWord(const std::string& w) { return OneOf(w, {"к", "корп", "корпус", "кор"}); }
bool IsStructureWord(const std::string& w) { return OneOf(w, {"с", "стр", "строение"}); }
bool IsHoldingWord(const std::string& w) { return OneOf(w, {"влд", "вл", "владение"}); }
bool IsLetterWord(const std::string& w) { return OneOf(w, {"лит", "литер", "литера"}); }

// One character of folded UTF-8 text.
bool IsSingleLetter(const std::string& w) {
    if (w.size() == 1) return true;
    const auto b = static_cast<unsigned char>(w[0]);
    const size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return w.size() == len;
}

std::string Concat(const std::vector<Token>& t, size_t from) {
    std::string out;
    for (size_t k = from; k < t.size(); ++k) out += t[k].text;
    return out;
}

// A building or structure text on its own (the address's Корпус, a DOMA record's KORP): the
// marker word, when written, says which of the two it is.
void AddBuilding(House& h, std::string_view text) {
    const std::vector<Token> t = Tokenize(FoldLetters(text));
    if (t.empty()) return;
    size_t from = 0;
    std::string* target = &h.building;
    const char* mark = "к";
    if (t[0].kind == Kind::Letters && t.size() > 1) {
        if (IsBuildingWord(t[0].text)) from = 1;
        else if (IsStructureWord(t[0].text)) from = 1, target = &h.structure, mark = "стр";
    }
    const std::string value = Concat(t, from);
    if (value.empty()) return;
    if (target->empty()) *target = value;
    else if (*target != value) h.rest += mark + value;
}

// A DOMA range: "1-20", "Н(1-99)" odd numbers, "Ч(2-100)" even ones.
struct Range {
    long from = 0, to = 0;
    int parity = -1;  // -1 any, 1 odd, 0 even
};

bool ParseNumber(std::string_view s, long& out) {
    if (s.empty() || s.size() > 9) return false;
    out = 0;
    for (char c : s) {
        if (!IsDigit(c)) return false;
        out = out * 10 + (c - '0');
    }
    return true;
}

bool ParseRange(std::string_view folded, Range& r) {
    auto trim = [](std::string_view& s) {
        while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
        while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    };
    std::string_view s = folded;
    trim(s);
    if (s.rfind("н", 0) == 0) r.parity = 1, s.remove_prefix(std::string_view("н").size());
    else if (s.rfind("ч", 0) == 0) r.parity = 0, s.remove_prefix(std::string_view("ч").size());
    trim(s);
    if (!s.empty() && s.front() == '(') {
        if (s.back() != ')') return false;
        s = s.substr(1, s.size() - 2);
        trim(s);
    }
    const size_t dash = s.find('-');
    if (dash == std::string_view::npos) return false;
    std::string_view a = s.substr(0, dash), b = s.substr(dash + 1);
    trim(a);
    trim(b);
    return ParseNumber(a, r.from) && ParseNumber(b, r.to) && r.from <= r.to;
}

// Whether the first number written in a list item is `number` (-1: the item has none): a cheap
// test before the item is read whole.
bool SameNumber(std::string_view item, long number) {
    size_t i = 0;
    while (i < item.size() && !IsDigit(item[i])) ++i;
    long n = -1;
    if (i < item.size()) {
        n = 0;
        for (size_t k = 0; i < item.size() && IsDigit(item[i]) && k < 10; ++i, ++k)
            n = n * 10 + (item[i] - '0');
    }
    return n == number;
}

}  // namespace

std::string House::Key() const {
    std::string k = holding ? "влд" : "";
    if (number >= 0) k += std::to_string(number);
    k += letter;
    if (!fraction.empty()) k += "/" + fraction;
    if (!building.empty()) k += "к" + building;
    if (!structure.empty()) k += "стр" + structure;
    if (!rest.empty()) k += "~" + rest;
    return k;
}

House ParseHouse(std::string_view house, std::string_view building) {
    House h;
    const std::vector<Token> t = Tokenize(FoldLetters(house));
    size_t i = 0;
    while (i < t.size() && t[i].kind == Kind::Letters) {
        if (OneOf(t[i].text, {"д", "дом"})) ++i;
        else if (IsHoldingWord(t[i].text)) h.holding = true, ++i;
        else break;
    }
    if (i < t.size() && t[i].kind == Kind::Digits && ParseNumber(t[i].text, h.number)) {
        ++i;
    } else {
        h.number = -1;
        h.rest = Concat(t, i);
        AddBuilding(h, building);
        return h;
    }
    while (i < t.size()) {
        const Token& w = t[i];
        const bool valueFollows = i + 1 < t.size() && t[i + 1].kind != Kind::Slash;
        if (w.kind == Kind::Slash) {
            if (i + 1 < t.size()) {
                h.fraction = t[i + 1].text;
                i += 2;
                // "29/2а": the letter belongs to the second number
                if (i < t.size() && t[i].kind == Kind::Letters && IsSingleLetter(t[i].text)) {
                    const bool marker = (IsBuildingWord(t[i].text) || IsStructureWord(t[i].text)) &&
                                        i + 1 < t.size() && t[i + 1].kind == Kind::Digits;
                    if (!marker) h.fraction += t[i++].text;
                }
            } else {
                ++i;
            }
            continue;
        }
        if (w.kind == Kind::Letters && valueFollows) {
            if (IsBuildingWord(w.text) && h.building.empty()) {
                h.building = t[i + 1].text;
                i += 2;
                continue;
            }
            if (IsStructureWord(w.text) && h.structure.empty()) {
                h.structure = t[i + 1].text;
                i += 2;
                continue;
            }
            if (IsLetterWord(w.text) && h.letter.empty()) {
                h.letter = t[i + 1].text;
                i += 2;
                continue;
            }
        }
        if (w.kind == Kind::Letters && IsSingleLetter(w.text) && h.letter.empty() &&
            h.fraction.empty() && h.building.empty() && h.structure.empty()) {
            h.letter = w.text;
            ++i;
            continue;
        }
        h.rest += w.text;
        ++i;
    }
    AddBuilding(h, building);
    return h;
}

bool HouseListCovers(std::string_view list, std::string_view korp, const House& house) {
    return HouseListCovers(list, korp, HouseToFind(house));
}

bool HouseListCovers(std::string_view list, std::string_view korp, const HouseToFind& find) {
    const House& house = find.house;
    const std::string& key = find.key;
    if (key.empty()) return false;  // no house: nothing in a list can be it
    House rowBuilding;
    if (korp.find_first_not_of(' ') != std::string_view::npos) AddBuilding(rowBuilding, korp);
    const std::string folded = FoldLetters(list);
    size_t start = 0;
    while (start <= folded.size()) {
        size_t comma = folded.find(',', start);
        if (comma == std::string::npos) comma = folded.size();
        const std::string_view item = std::string_view(folded).substr(start, comma - start);
        start = comma + 1;
        Range r;
        if (ParseRange(item, r)) {
            if (house.NumberOnly() && house.building == rowBuilding.building &&
                house.number >= r.from && house.number <= r.to &&
                (r.parity < 0 || house.number % 2 == r.parity))
                return true;
        } else if (item.find_first_not_of(' ') != std::string_view::npos &&
                   SameNumber(item, house.number) && ParseHouse(item, korp).Key() == key) {
            return true;
        }
    }
    return false;
}

}  // namespace kladr
