// The type words of KLADR objects (SOCRBASE: "ул" Улица at level 5, "г" Город at levels 1 and 3)
// and the common ways people write them ("ул.", "улица", "пр-д", "бульвар"), and the split of a
// written address component into its name and its type word.
//
// What a caller may rely on:
//   - Types are looked up by level and word: the same word stands at several levels ("г" at 1
//     and 3, "тер" at 2 and 5), and one word can stand for several types ("пр." is both
//     проспект and проезд); TypesOf gives every (level, type) it can mean.
//   - Types come back as FoldWord of SOCRBASE's SCNAME, to be compared with FoldWord of a
//     record's SOCR.
//   - Split finds the type word at the start or the end of the component ("Москва г",
//     "г. Москва", "г Москва", "г.Москва", "поселок городского типа Икша"), for the levels asked
//     only; a component that is nothing but a type word is a name. The name keeps the words as
//     written.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kladr {

struct ObjectType {
    int level = 0;
    std::string socr;  // folded SCNAME
    bool operator==(const ObjectType&) const = default;
};

struct SplitName {
    std::string name;               // the component without its type word, as written
    std::vector<ObjectType> types;  // what the type word can mean (empty: none was written)
    std::string typeWord;           // the type word as written
};

class Abbreviations {
public:
    // The common spellings only; SOCRBASE's rows are added with Add.
    Abbreviations();

    // One SOCRBASE row: its abbreviation and its full name both stand for the abbreviation.
    void Add(int level, std::string_view scname, std::string_view socrname);

    // Every (level, type) the folded word can mean; nullptr when it is no type word.
    const std::vector<ObjectType>* TypesOf(std::string_view foldedWord) const;

    // The component's name and type word, the type looked for among `levels` only.
    SplitName Split(std::string_view component, std::initializer_list<int> levels) const;

private:
    void AddWord(int level, std::string_view word, std::string_view scname);
    // Looked up by string_view, without making a string of the word.
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };
    std::unordered_map<std::string, std::vector<ObjectType>, Hash, std::equal_to<>> words_;
    size_t longest_ = 1;  // words in the longest type word
};

}  // namespace kladr
