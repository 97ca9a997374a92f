// The address matcher: one address of a certificate (index, region code, district, city,
// settlement, street, house, building, flat) against KLADR.
//
// How an address is read:
//   - The region by its two-digit code; the district, the city and the settlement by name, each
//     among the descendants of what was found above it; the street among the streets of the most
//     specific object found; the house among the DOMA records of the street (or, without a
//     street, of the settlement). A settlement is also found where KLADR keeps it at street
//     level (a microdistrict, a territory). A city that is the region itself ("Москва" in region
//     77) is the region; a district in a region that is a city is passed over, as KLADR has none.
//   - A name is compared with its type word split off and the type looked up by level
//     (Abbreviations), through FoldName. The type decides between objects of one name
//     ("Ленинский пр-кт" and "Ленинский пер"); without a type, or when it fits none of them, a
//     name that several objects carry is decided by what the address names below it (the
//     street under a settlement, the house on a street), else it is ambiguous.
//   - A city given as a settlement or the other way round is found at the other level too.
//   - Only current objects (actuality 00) are found unless MatchOptions::acceptOutdated: then an
//     old name (01-50) stands for the current object of its code, a moved object (51) for its
//     successor in ALTNAMES, and an object gone without successor (99) for itself.
//   - The inspection code is GNINMB of the most specific record found (house, street, object),
//     taken from its ancestors where blank; so is the postal index compared with the address's.
//     Both are also given for a rejected address, from what was found before the failure.
//   - With MatchOptions::correct a wrong index is replaced by KLADR's, an old name by the
//     current one ("NAME SOCR"), and a moved object's district, city and settlement (and street)
//     by those of its successor; the result is then accepted and `corrected`.
//
// What a caller may rely on: Match never throws for any text; the finding numbers are those of
// the error book (data/books/oshibki.csv), 7, 8 and 11 warnings, the others errors.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kladr/Classifier.h"

namespace kladr {

enum Part : size_t {
    kIndex,
    kRegion,
    kDistrict,
    kCity,
    kSettlement,
    kStreet,
    kHouse,
    kBuilding,
    kFlat,
    kPartCount
};
using Address = std::array<std::string, kPartCount>;

// The findings by their numbers in the error book.
enum Finding : int32_t {
    kAccepted = 0,
    kRegionNotFound = 1,
    kDistrictNotFound = 2,
    kCityNotFound = 3,
    kSettlementNotFound = 5,
    kStreetNotFound = 6,
    kHouseNotFound = 7,
    kWrongIndex = 8,
    kOldName = 9,
    kNoRegion = 10,
    kAmbiguous = 11,
    kNotCurrent = 12,
};
// The text of a finding, as the error book has it.
const char* FindingText(int32_t finding);
bool IsWarning(int32_t finding);

struct MatchOptions {
    bool correct = true;          // replace a wrong index, an old name, a moved object's parents
    bool acceptOutdated = false;  // renamed, moved and gone objects count as found
};

struct MatchResult {
    bool accepted = false;
    int32_t finding = kAccepted;
    std::string message;     // the finding's text and what it is about; "" when accepted
    std::string inspection;  // GNINMB as described above; "" when none
    bool corrected = false;  // accepted, and `address` differs from the input
    Address address;         // the address as corrected; empty parts when it was not
};

// ",index,region,district,city,settlement,street,house,building,flat": each part after a comma.
std::string NineCommaForm(const Address& a);

// One matcher serves one thread at a time (it keeps the spellings of the parts it has read: a
// file's addresses repeat their towns and streets, and reading a part is much of a match).
class AddressMatcher {
public:
    explicit AddressMatcher(const Classifier& classifier) : c_(classifier) {}
    MatchResult Match(const Address& address, const MatchOptions& options) const;

    // A part as the matcher reads it: its type word split off for the levels the part is read
    // at, and its name folded.
    enum class Reading { District, City, Settlement, Street, SettlementAsStreet, Count };
    struct Spelling {
        SplitName split;
        std::string name;    // FoldName of the name without its type word
        bool typed = false;  // a type word was split off
        // FoldName of the whole part, for names that only look typed; made when first asked.
        const std::string& Whole(std::string_view text) const;
        mutable std::string whole;
    };
    // Valid until the next Match.
    const Spelling& Spell(Reading how, std::string_view text) const;

private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };
    using Spellings = std::unordered_map<std::string, Spelling, Hash, std::equal_to<>>;

    const Classifier& c_;
    mutable std::array<Spellings, static_cast<size_t>(Reading::Count)> spellings_;
};

}  // namespace kladr
