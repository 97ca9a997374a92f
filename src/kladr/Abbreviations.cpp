#include "kladr/Abbreviations.h"

#include <algorithm>

#include "kladr/NameKey.h"

namespace kladr {

namespace {

struct Spelling {
    int level;
    const char* word;
    const char* scname;
};

// How people write the common types besides SOCRBASE's own abbreviation and full name.
const Spelling kSpellings[] = {
    {1, "обл", "обл"},
    {1, "область", "обл"},
    {1, "респ", "Респ"},
    {1, "республика", "Респ"},
    {1, "край", "край"},
    {1, "ао", "АО"},
    {1, "автономный округ", "АО"},
    {1, "аобл", "Аобл"},
    {1, "автономная область", "Аобл"},
    {1, "г", "г"},
    {1, "гор", "г"},
    {1, "город", "г"},
    {2, "р-н", "р-н"},
    {2, "р-он", "р-н"},
    {2, "рн", "р-н"},
    {2, "район", "р-н"},
    {2, "у", "у"},
    {2, "улус", "у"},
    {2, "тер", "тер"},
    {3, "г", "г"},
    {3, "гор", "г"},
    {3, "город", "г"},
    {3, "пгт", "пгт"},
    {3, "поселок городского типа", "пгт"},
    {3, "рп", "рп"},
    {3, "рабочий поселок", "рп"},
    {3, "дп", "дп"},
    {3, "дачный поселок", "дп"},
    {3, "кп", "кп"},
    {3, "курортный поселок", "кп"},
    {3, "с/с", "с/с"},
    {3, "сельсовет", "с/с"},
    {4, "д", "д"},
    {4, "дер", "д"},
    {4, "деревня", "д"},
    {4, "с", "с"},
    {4, "село", "с"},
    {4, "п", "п"},
    {4, "пос", "п"},
    {4, "поселок", "п"},
    {4, "х", "х"},
    {4, "хутор", "х"},
    {4, "ст-ца", "ст-ца"},
    {4, "станица", "ст-ца"},
    {4, "сл", "сл"},
    {4, "слобода", "сл"},
    {4, "ст", "ст"},
    {4, "станция", "ст"},
    {4, "аул", "аул"},
    {4, "мкр", "мкр"},
    {4, "микрорайон", "мкр"},
    {5, "ул", "ул"},
    {5, "улица", "ул"},
    {5, "пер", "пер"},
    {5, "переулок", "пер"},
    {5, "пр-кт", "пр-кт"},
    {5, "пр-т", "пр-кт"},
    {5, "просп", "пр-кт"},
    {5, "проспект", "пр-кт"},
    {5, "проезд", "проезд"},
    {5, "пр-д", "проезд"},
    {5, "пр", "пр-кт"},
    {5, "пр", "проезд"},
    {5, "б-р", "б-р"},
    {5, "бул", "б-р"},
    {5, "бульв", "б-р"},
    {5, "бульвар", "б-р"},
    {5, "ш", "ш"},
    {5, "шоссе", "ш"},
    {5, "наб", "наб"},
    {5, "набережная", "наб"},
    {5, "пл", "пл"},
    {5, "площадь", "пл"},
    {5, "мкр", "мкр"},
    {5, "мкр-н", "мкр"},
    {5, "м-н", "мкр"},
    {5, "микрорайон", "мкр"},
    {5, "туп", "туп"},
    {5, "тупик", "туп"},
    {5, "аллея", "аллея"},
    {5, "ал", "аллея"},
    {5, "тер", "тер"},
    {5, "территория", "тер"},
    {5, "кв-л", "кв-л"},
    {5, "квартал", "кв-л"},
    {5, "линия", "линия"},
    {5, "тракт", "тракт"},
    {5, "проулок", "проулок"},
};

size_t WordCount(std::string_view folded) {
    return static_cast<size_t>(std::count(folded.begin(), folded.end(), ' ')) + 1;
}

// Blank-separated words, a word like "г.Москва" or "р.п.Икша" cut after its last dot that a
// letter follows: the dot is where the type word ends.
std::vector<std::string> Words(std::string_view text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        size_t j = i;
        while (j < text.size() && text[j] != ' ' && text[j] != '\t') ++j;
        if (j > i) {
            std::string_view w = text.substr(i, j - i);
            size_t dot = w.find_last_of('.');
            if (dot != std::string_view::npos && dot + 1 < w.size() && dot > 0) {
                out.emplace_back(w.substr(0, dot + 1));
                out.emplace_back(w.substr(dot + 1));
            } else {
                out.emplace_back(w);
            }
        }
        i = j;
    }
    return out;
}

std::string Join(const std::vector<std::string>& words, size_t from, size_t to) {
    std::string out;
    for (size_t k = from; k < to; ++k) {
        if (!out.empty()) out += ' ';
        out += words[k];
    }
    return out;
}

}  // namespace

Abbreviations::Abbreviations() {
    for (const auto& s : kSpellings) AddWord(s.level, s.word, s.scname);
}

void Abbreviations::AddWord(int level, std::string_view word, std::string_view scname) {
    const std::string key = FoldWord(word);
    if (key.empty()) return;
    ObjectType t{level, FoldWord(scname)};
    auto& list = words_[key];
    if (std::find(list.begin(), list.end(), t) == list.end()) list.push_back(std::move(t));
    longest_ = std::max(longest_, WordCount(key));
}

void Abbreviations::Add(int level, std::string_view scname, std::string_view socrname) {
    AddWord(level, scname, scname);
    AddWord(level, socrname, scname);
}

const std::vector<ObjectType>* Abbreviations::TypesOf(std::string_view foldedWord) const {
    auto it = words_.find(foldedWord);
    return it == words_.end() ? nullptr : &it->second;
}

SplitName Abbreviations::Split(std::string_view component,
                               std::initializer_list<int> levels) const {
    const std::vector<std::string> words = Words(component);
    const size_t n = words.size();
    SplitName out;
    if (n < 2) {
        out.name = Join(words, 0, n);
        return out;
    }
    // Each word folded once; a type word of several words is looked up as their folds joined.
    std::vector<std::string> folded;
    folded.reserve(n);
    for (const auto& w : words) folded.push_back(FoldWord(w));
    std::string key;
    auto typesAt = [&](size_t from, size_t to) {
        key.clear();
        for (size_t k = from; k < to; ++k) {
            if (folded[k].empty()) continue;
            if (!key.empty()) key += ' ';
            key += folded[k];
        }
        std::vector<ObjectType> found;
        if (const auto* all = TypesOf(key))
            for (const auto& t : *all)
                if (std::find(levels.begin(), levels.end(), t.level) != levels.end())
                    found.push_back(t);
        return found;
    };
    for (size_t k = std::min(longest_, n - 1); k >= 1; --k) {
        if (auto t = typesAt(0, k); !t.empty()) {
            out.types = std::move(t);
            out.typeWord = Join(words, 0, k);
            out.name = Join(words, k, n);
            return out;
        }
        if (auto t = typesAt(n - k, n); !t.empty()) {
            out.types = std::move(t);
            out.typeWord = Join(words, n - k, n);
            out.name = Join(words, 0, n - k);
            return out;
        }
    }
    out.name = Join(words, 0, n);
    return out;
}

}  // namespace kladr
