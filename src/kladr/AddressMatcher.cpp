#include "kladr/AddressMatcher.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "kladr/HouseNumber.h"
#include "kladr/NameKey.h"

namespace kladr {

namespace {

std::string Trim(std::string_view s) {
    const size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string_view::npos) return {};
    return std::string(s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1));
}

uint64_t Pow10(int n) {
    uint64_t p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

bool IsCurrent(const Found& f) { return f.code % 100 == 0; }

// The leading code digits that name an object of a level: SS, SSRRR, SSRRRGGG, SSRRRGGGPPP.
int PrefixDigits(int level) { return level == 1 ? 2 : level == 2 ? 5 : level == 3 ? 8 : 11; }

// A 13-digit code below `parent` (a descendant of it, not the object itself).
bool Below(uint64_t code13, const Found& parent) {
    const uint64_t div = Pow10(13 - PrefixDigits(ObjectLevel(parent.code)));
    return code13 / div == parent.code / div && code13 / 100 != parent.code / 100;
}

std::string CodeText(uint64_t code, size_t digits) {
    std::string s = std::to_string(code);
    return s.size() < digits ? std::string(digits - s.size(), '0') + s : s;
}

bool ParseDigits(const std::string& s, uint64_t& out) {
    if (s.empty() || s.size() > 19) return false;
    out = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        out = out * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

Part PartOfLevel(int level) { return level == 2 ? kDistrict : level == 3 ? kCity : kSettlement; }

// An object the address goes on with, and how it stands for what was written.
struct Resolved {
    Found found;
    bool renamed = false;  // an old name: `found` is the current object of its code
    bool moved = false;    // moved: `found` is its successor
};

struct Outcome {
    enum Kind { None, One, Many, Outdated } kind = None;
    Resolved one;
    std::vector<Found> many;
    int32_t finding = kAccepted;  // for Outdated
};

class Run {
public:
    Run(const Classifier& c, const Address& in, const MatchOptions& o)
        : c_(c), opt_(o), in_(in), out_(in) {
        for (size_t i = 0; i < kPartCount; ++i) part_[i] = Trim(in[i]);
    }

    MatchResult Go();

private:
    MatchResult Fail(int32_t finding, const std::string& about);
    MatchResult Fail(int32_t finding, Part part) { return Fail(finding, part_[part]); }

    std::vector<Found> Lineage(const Found& f) const;
    std::vector<Found> ObjectLineage(uint64_t code13) const;
    std::string Inherited(const Found& f,
                          std::string (Classifier::*field)(const Found&) const) const;
    Found MostSpecific() const { return house_ ? *house_ : street_ ? *street_ : object_; }

    std::vector<Found> FindObjects(Part part, const Found& parent) const;
    std::vector<Found> FindStreets(uint64_t parent11, const std::string& text,
                                   std::initializer_list<int> levels) const;
    Outcome Decide(const std::vector<Found>& candidates,
                   const std::function<bool(const Found&)>& lookahead) const;
    Resolved Resolve(const Found& f) const;
    bool HasBelow(Part part, const Found& candidate) const;
    bool CoversHouse(const Found& street) const;
    // Applies a renamed or moved object to the corrected address.
    void Correct(Part part, const Resolved& r);
    std::string Written(const Found& f) const { return c_.Name(f) + " " + c_.Socr(f); }

    const Classifier& c_;
    const MatchOptions& opt_;
    const Address& in_;
    Address out_;
    std::array<std::string, kPartCount> part_;
    bool changed_ = false;
    std::array<bool, kPartCount> matched_{};  // the part stands for an object of KLADR
    Found object_;                            // the most specific object found so far
    std::optional<Found> street_;
    std::optional<Found> house_;
};

MatchResult Run::Fail(int32_t finding, const std::string& about) {
    MatchResult r;
    r.finding = finding;
    r.message = FindingText(finding);
    if (!about.empty()) r.message += ": " + about;
    if (object_.recno != 0) r.inspection = Inherited(MostSpecific(), &Classifier::Inspection);
    r.address = in_;
    return r;
}

std::vector<Found> Run::ObjectLineage(uint64_t code13) const {
    std::vector<Found> out;
    const uint64_t own = code13 / 100;
    uint64_t last = 0;
    for (int cut : {0, 3, 6, 9}) {
        const uint64_t up = own / Pow10(cut) * Pow10(cut);
        if (up == last) continue;
        last = up;
        if (auto f = c_.ObjectByCode(up * 100)) out.push_back(*f);
    }
    return out;
}

std::vector<Found> Run::Lineage(const Found& f) const {
    std::vector<Found> out;
    uint64_t object13 = 0;
    if (f.source == Source::Houses) {
        out.push_back(f);
        if (f.code % 10000 != 0) {
            if (auto s = c_.StreetByCode(f.code * 100)) out.push_back(*s);
        }
        object13 = f.code / 10000 * 100;
    } else if (f.source == Source::Streets) {
        out.push_back(f);
        object13 = f.code / 1000000 * 100;
    } else {
        out.push_back(f);
        object13 = f.code / 100 * 100;
    }
    for (const Found& o : ObjectLineage(object13))
        if (!(o == f)) out.push_back(o);
    return out;
}

std::string Run::Inherited(const Found& f,
                           std::string (Classifier::*field)(const Found&) const) const {
    for (const Found& x : Lineage(f)) {
        std::string v = (c_.*field)(x);
        if (!v.empty()) return v;
    }
    return {};
}

std::vector<Found> Run::FindObjects(Part part, const Found& parent) const {
    const bool city = part == kCity;
    const SplitName split = part == kDistrict ? c_.Types().Split(part_[part], {2})
                            : city            ? c_.Types().Split(part_[part], {3, 4})
                                              : c_.Types().Split(part_[part], {4, 3, 5});
    bool typeAt3 = false, typeAt4 = false;
    for (const auto& t : split.types) typeAt3 |= t.level == 3, typeAt4 |= t.level == 4;
    std::vector<int> levels = city ? std::vector<int>{3, 4} : std::vector<int>{4, 3};
    if (city && typeAt4 && !typeAt3) levels = {4, 3};
    if (!city && typeAt3 && !typeAt4) levels = {3, 4};
    if (part == kDistrict) levels = {2};
    const int region = static_cast<int>(parent.code / 100000000000ULL);

    std::vector<std::string> names{FoldName(split.name)};
    if (!split.types.empty()) names.push_back(FoldName(part_[part]));
    for (size_t n = 0; n < names.size(); ++n) {
        for (int level : levels) {
            if (level <= ObjectLevel(parent.code)) continue;
            std::vector<Found> found;
            for (const Found& f : c_.ObjectsNamed(region, level, names[n]))
                if (Below(f.code, parent)) found.push_back(f);
            if (found.empty()) continue;
            if (n == 0 && !split.types.empty()) {
                std::vector<Found> typed;
                for (const Found& f : found) {
                    const std::string socr = FoldWord(c_.Socr(f));
                    for (const auto& t : split.types)
                        if (t.socr == socr) {
                            typed.push_back(f);
                            break;
                        }
                }
                if (!typed.empty()) found = std::move(typed);
            }
            return found;
        }
    }
    return {};
}

std::vector<Found> Run::FindStreets(uint64_t parent11, const std::string& text,
                                    std::initializer_list<int> levels) const {
    const SplitName split = c_.Types().Split(text, levels);
    std::vector<Found> found = c_.StreetsNamed(parent11, FoldName(split.name));
    if (!found.empty() && !split.types.empty()) {
        std::vector<Found> typed;
        for (const Found& f : found) {
            const std::string socr = FoldWord(c_.Socr(f));
            for (const auto& t : split.types)
                if (t.socr == socr) {
                    typed.push_back(f);
                    break;
                }
        }
        if (!typed.empty()) found = std::move(typed);
    }
    if (found.empty() && !split.types.empty()) found = c_.StreetsNamed(parent11, FoldName(text));
    return found;
}

Resolved Run::Resolve(const Found& f) const {
    Resolved r{f};
    const uint64_t aa = f.code % 100;
    if (aa == 0) return r;
    const bool street = f.source == Source::Streets;
    auto byCode = [&](uint64_t code) {
        return street ? c_.StreetByCode(code) : c_.ObjectByCode(code);
    };
    if (aa <= 50) {
        if (auto cur = byCode(f.code - aa)) r.found = *cur, r.renamed = true;
        return r;
    }
    if (aa != 51) return r;  // gone: the record stands for itself
    const size_t digits = street ? 17 : 13;
    uint64_t code = f.code;
    for (int hop = 0; hop < 8; ++hop) {  // a chain of moves, never a loop
        auto next = c_.Successor(CodeText(code, digits));
        uint64_t n = 0;
        if (!next || next->size() != digits || !ParseDigits(*next, n)) return r;
        auto succ = byCode(n);
        if (!succ) return r;
        if (n % 100 != 51) {
            r.found = *succ;
            r.moved = true;
            return r;
        }
        code = n;
    }
    return r;
}

Outcome Run::Decide(const std::vector<Found>& candidates,
                    const std::function<bool(const Found&)>& lookahead) const {
    Outcome o;
    if (candidates.empty()) return o;
    std::vector<Found> current;
    for (const Found& f : candidates)
        if (IsCurrent(f)) current.push_back(f);
    std::vector<Resolved> resolved;
    if (!current.empty()) {
        for (const Found& f : current) resolved.push_back({f});
    } else {
        if (!opt_.acceptOutdated) {
            o.kind = Outcome::Outdated;
            o.finding = kNotCurrent;
            for (const Found& f : candidates)
                if (f.code % 100 <= 50) o.finding = kOldName;
            return o;
        }
        for (const Found& f : candidates) {
            Resolved r = Resolve(f);
            if (std::none_of(resolved.begin(), resolved.end(),
                             [&](const Resolved& x) { return x.found == r.found; }))
                resolved.push_back(r);
        }
    }
    if (resolved.size() > 1 && lookahead) {
        std::vector<Resolved> kept;
        for (const Resolved& r : resolved)
            if (lookahead(r.found)) kept.push_back(r);
        if (kept.size() == 1) resolved = kept;
    }
    if (resolved.size() == 1) {
        o.kind = Outcome::One;
        o.one = resolved[0];
        return o;
    }
    o.kind = Outcome::Many;
    for (const Resolved& r : resolved) o.many.push_back(r.found);
    return o;
}

bool Run::HasBelow(Part part, const Found& candidate) const {
    for (size_t q = part + 1; q <= kStreet; ++q) {
        if (part_[q].empty()) continue;
        if (q == kStreet) return !FindStreets(candidate.code / 100, part_[q], {5}).empty();
        return !FindObjects(static_cast<Part>(q), candidate).empty();
    }
    return false;
}

bool Run::CoversHouse(const Found& street) const {
    if (part_[kHouse].empty() || !c_.HasHouses()) return false;
    const House h = ParseHouse(part_[kHouse], part_[kBuilding]);
    for (const Found& row : c_.HousesOf(street.code / 100))
        if (HouseListCovers(c_.Name(row), c_.Korp(row), h)) return true;
    return false;
}

void Run::Correct(Part part, const Resolved& r) {
    if (!opt_.correct || (!r.renamed && !r.moved)) return;
    changed_ = true;
    if (r.renamed) {
        out_[part] = Written(r.found);
        return;
    }
    if (r.found.source == Source::Streets) out_[kStreet] = Written(r.found);
    // A moved object takes the district, city and settlement of its successor.
    const int deepest = r.found.source == Source::Streets ? 4 : ObjectLevel(r.found.code);
    std::array<bool, 5> given{};
    for (const Found& f : Lineage(r.found)) {
        if (f.source != Source::Objects) continue;
        const int level = ObjectLevel(f.code);
        if (level < 2) continue;
        out_[PartOfLevel(level)] = Written(f);
        given[static_cast<size_t>(level)] = true;
    }
    for (int level = 2; level <= deepest; ++level)
        if (!given[static_cast<size_t>(level)] && matched_[PartOfLevel(level)])
            out_[PartOfLevel(level)].clear();
}

MatchResult Run::Go() {
    // The region, by its code.
    if (part_[kRegion].empty()) return Fail(kNoRegion, "");
    uint64_t region = 0;
    if (part_[kRegion].size() != 2 || !ParseDigits(part_[kRegion], region))
        return Fail(kRegionNotFound, kRegion);
    const auto regionObject = c_.ObjectByCode(region * 100000000000ULL);
    if (!regionObject) return Fail(kRegionNotFound, kRegion);
    object_ = *regionObject;
    const bool federalCity = FoldWord(c_.Socr(object_)) == "г";

    // District, city, settlement: each among the descendants of what was found above it.
    std::optional<Found> streetLevelSettlement;
    for (Part part : {kDistrict, kCity, kSettlement}) {
        if (part_[part].empty()) continue;
        // KLADR keeps no districts in a city region, and a city region is its own city.
        if (federalCity && part == kDistrict) continue;
        if (federalCity && part == kCity) {
            const SplitName s = c_.Types().Split(part_[part], {1, 3});
            const std::string region = FoldName(c_.Name(object_));
            if (FoldName(s.name) == region || FoldName(part_[part]) == region) continue;
        }
        std::vector<Found> found = FindObjects(part, object_);
        const int32_t notFound = part == kDistrict ? kDistrictNotFound
                                 : part == kCity   ? kCityNotFound
                                                   : kSettlementNotFound;
        if (found.empty() && part == kSettlement && c_.HasStreets()) {
            const Outcome s = Decide(FindStreets(object_.code / 100, part_[part], {5, 4}),
                                     [&](const Found& f) { return CoversHouse(f); });
            if (s.kind == Outcome::Many) return Fail(kAmbiguous, part);
            if (s.kind == Outcome::Outdated) return Fail(s.finding, part);
            if (s.kind == Outcome::One) {
                streetLevelSettlement = s.one.found;
                if (opt_.correct && (s.one.renamed || s.one.moved)) {
                    out_[kSettlement] = Written(s.one.found);
                    changed_ = true;
                }
                continue;
            }
        }
        if (found.empty()) {
            // The settlement written again as the city, or the city itself.
            if (part == kSettlement && FoldName(part_[kSettlement]) == FoldName(part_[kCity]))
                continue;
            return Fail(notFound, part);
        }
        const Outcome o = Decide(found, [&](const Found& f) { return HasBelow(part, f); });
        if (o.kind == Outcome::Outdated) return Fail(o.finding, part);
        if (o.kind == Outcome::Many) {
            MatchResult r = Fail(kAmbiguous, part);
            // All of them may still answer to one inspection.
            std::string common;
            bool same = true;
            for (const Found& f : o.many) {
                const std::string i = Inherited(f, &Classifier::Inspection);
                if (common.empty()) common = i;
                same &= !i.empty() && i == common;
            }
            if (same && !common.empty()) r.inspection = common;
            return r;
        }
        matched_[part] = true;
        Correct(part, o.one);
        object_ = o.one.found;
    }

    // The street, among the streets of the most specific object.
    if (!part_[kStreet].empty() && c_.HasStreets()) {
        const Outcome o = Decide(FindStreets(object_.code / 100, part_[kStreet], {5}),
                                 [&](const Found& f) { return CoversHouse(f); });
        if (o.kind == Outcome::None) return Fail(kStreetNotFound, kStreet);
        if (o.kind == Outcome::Outdated) return Fail(o.finding, kStreet);
        if (o.kind == Outcome::Many) return Fail(kAmbiguous, kStreet);
        Correct(kStreet, o.one);
        street_ = o.one.found;
    } else if (streetLevelSettlement) {
        street_ = streetLevelSettlement;
    }

    // The house, when KLADR lists houses for the street (or the settlement).
    if (!part_[kHouse].empty() && c_.HasHouses() && (street_ || part_[kStreet].empty())) {
        const uint64_t code15 = street_ ? street_->code / 100 : object_.code / 100 * 10000;
        const std::vector<Found> rows = c_.HousesOf(code15);
        if (!rows.empty()) {
            const House h = ParseHouse(part_[kHouse], part_[kBuilding]);
            for (const Found& row : rows)
                if (HouseListCovers(c_.Name(row), c_.Korp(row), h)) {
                    house_ = row;
                    break;
                }
            if (!house_) {
                std::string about = part_[kHouse];
                if (!part_[kBuilding].empty()) about += " корп. " + part_[kBuilding];
                return Fail(kHouseNotFound, about);
            }
        }
    }

    MatchResult r;
    r.inspection = Inherited(MostSpecific(), &Classifier::Inspection);
    const std::string expected = Inherited(MostSpecific(), &Classifier::Index);
    const std::string& given = part_[kIndex];
    if (!given.empty() && !expected.empty() && given != expected) {
        if (!opt_.correct) {
            MatchResult f = Fail(kWrongIndex, given + " (по КЛАДР " + expected + ")");
            f.inspection = r.inspection;
            return f;
        }
        out_[kIndex] = expected;
        changed_ = true;
    }
    r.accepted = true;
    r.corrected = changed_;
    r.address = changed_ ? out_ : in_;
    return r;
}

}  // namespace

const char* FindingText(int32_t finding) {
    switch (finding) {
        case kRegionNotFound: return "Регион не найден в КЛАДР";
        case kDistrictNotFound: return "Район не найден в КЛАДР";
        case kCityNotFound: return "Город не найден в КЛАДР";
        case kSettlementNotFound: return "Населенный пункт не найден в КЛАДР";
        case kStreetNotFound: return "Улица не найдена в КЛАДР";
        case kHouseNotFound: return "Дом не найден в КЛАДР";
        case kWrongIndex: return "Почтовый индекс не соответствует адресу";
        case kOldName: return "Объект адреса найден в КЛАДР только под прежним наименованием";
        case kNoRegion: return "Не указан код региона адреса";
        case kAmbiguous: return "Адрес неоднозначен: найдено несколько объектов КЛАДР";
        case kNotCurrent: return "Объект адреса упразднен или переподчинен в КЛАДР";
        default: return "";
    }
}

bool IsWarning(int32_t finding) {
    return finding == kHouseNotFound || finding == kWrongIndex || finding == kAmbiguous;
}

std::string NineCommaForm(const Address& a) {
    std::string s;
    for (const auto& part : a) s += "," + part;
    return s;
}

MatchResult AddressMatcher::Match(const Address& address, const MatchOptions& options) const {
    return Run(c_, address, options).Go();
}

}  // namespace kladr
