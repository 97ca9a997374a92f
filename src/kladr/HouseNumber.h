// House numbers as an address gives them and as DOMA.DBF lists them.
//
// A DOMA record's NAME is a comma-separated list of the houses that share its index, inspection
// and OKATO: single houses ("12", "12А", "29к2", "29/2", "12стр1", "влд5") and ranges ("1-20"
// every number, "Н(1-99)" every odd one, "Ч(2-100)" every even one); its KORP field gives the
// building of every house of the record that names none itself.
//
// What a caller may rely on:
//   - ParseHouse reads the written forms into one House: "40 Б", "40Б" and "40-б" are the same
//     house, as are "29к2", "29 корп. 2", "29 корпус 2" and house "29" with building "2"; "29/2",
//     "29к2" and "29стр2" are three different houses. Letter case, ё and Latin letters typed for
//     Cyrillic ones do not matter; a leading "д." or "дом" is dropped.
//   - A range covers plain numbers only (a number with at most the record's building): "12А" is
//     covered only by a record that lists it.
//   - Nothing here throws; a text that is not a house number is a House that matches only the
//     same text.
#pragma once

#include <string>
#include <string_view>

namespace kladr {

struct House {
    long number = -1;       // the leading number; -1 when there is none
    std::string letter;     // right after the number ("12А")
    std::string fraction;   // after "/" ("29/2")
    std::string building;   // корпус ("29к2")
    std::string structure;  // строение ("12стр1")
    bool holding = false;   // владение ("влд5")
    std::string rest;       // anything else: then the house matches only itself

    // A number with nothing after it but, perhaps, a building.
    bool NumberOnly() const {
        return number >= 0 && letter.empty() && fraction.empty() && structure.empty() && !holding &&
               rest.empty();
    }
    // The one written form of the house ("29к2", "12а", "влд5"), for comparison.
    std::string Key() const;
};

// A house with its key made once, for testing it against many lists.
struct HouseToFind {
    explicit HouseToFind(House h) : house(std::move(h)), key(house.Key()) {}
    House house;
    std::string key;
};

// The house of an address: its Дом and Корпус texts.
House ParseHouse(std::string_view house, std::string_view building = {});

// True when a DOMA record's NAME list (with its KORP) covers the house.
bool HouseListCovers(std::string_view list, std::string_view korp, const House& house);
bool HouseListCovers(std::string_view list, std::string_view korp, const HouseToFind& house);

}  // namespace kladr
