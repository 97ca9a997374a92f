#include "kladr/AddressMatcher.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "kladr/HouseNumber.h"
#include "kladr/NameKey.h"

namespace kladr {

namespace {

std::string_view Trim(std::string_view s) {
    const size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string_view::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

bool IsCurrent(const Found& f) { return f.code % 100 == 0; }

std::string CodeText(uint64_t code, size_t digits) {
    std::string s = std::to_string(code);
    return s.size() < digits ? std::string(digits - s.size(), '0') + s : s;
}

bool ParseDigits(std::string_view s, uint64_t& out) {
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
    Run(const AddressMatcher& m, const Classifier& c, const Address& in, const MatchOptions& o)
        : m_(m), c_(c), opt_(o), in_(in) {
        for (size_t i = 0; i < kPartCount; ++i) part_[i] = Trim(in[i]);
    }

    MatchResult Go();

private:
    MatchResult Fail(int32_t finding, const std::string& about);
    MatchResult Fail(int32_t finding, Part part) { return Fail(finding, std::string(part_[part])); }
    MatchResult Ambiguous(Part part, const std::vector<Found>& many);
    // The corrected address, a copy of the input made at the first correction.
    Address& Out() {
        if (!out_) out_ = in_;
        return *out_;
    }

    // A record and the records above it, most specific first: at most a house, a street and the
    // four levels of objects.
    struct Chain {
        std::array<Found, 6> at;
        size_t size = 0;
        void push_back(const Found& f) { at[size++] = f; }
        const Found* begin() const { return at.data(); }
        const Found* end() const { return at.data() + size; }
    };
    Chain Lineage(const Found& f) const;
    std::string Inherited(const Found& f,
                          std::string (Classifier::*field)(const Found&) const) const;
    Found MostSpecific() const { return house_ ? *house_ : street_ ? *street_ : object_; }

    using Spelled = AddressMatcher::Spelling;
    const Spelled& Spelling(Part part, bool asStreet = false) const;
    std::vector<Found> Typed(std::vector<Found> found, const SplitName& split) const;
    std::vector<Found> FindObjects(Part part, const Found& parent) const;
    std::vector<Found> FindStreets(uint64_t parent11, Part part, bool asStreet = false) const;
    std::optional<Found> ObjectByCode(uint64_t code13) const;
    const HouseToFind& TheHouse() const;
    Outcome Decide(const std::vector<Found>& candidates,
                   const std::function<bool(const Found&)>& lookahead) const;
    Resolved Resolve(const Found& f) const;
    bool HasBelow(Part part, const Found& candidate) const;
    bool CoversHouse(const Found& street) const;
    // Applies a renamed or moved object to the corrected address.
    void Correct(Part part, const Resolved& r);
    std::string Written(const Found& f) const { return c_.Name(f) + " " + c_.Socr(f); }

    const AddressMatcher& m_;
    const Classifier& c_;
    const MatchOptions& opt_;
    const Address& in_;
    std::optional<Address> out_;
    std::array<std::string_view, kPartCount> part_;  // the input's parts, blanks trimmed
    bool changed_ = false;
    std::array<bool, kPartCount> matched_{};  // the part stands for an object of KLADR
    Found object_;                            // the most specific object found so far
    std::optional<Found> street_;
    std::optional<Found> house_;
    mutable std::array<const Spelled*, kPartCount + 1> spelled_{};
    mutable std::vector<std::pair<uint64_t, std::optional<Found>>> objects_;  // looked up by code
    mutable std::optional<HouseToFind> parsedHouse_;
};

const Run::Spelled& Run::Spelling(Part part, bool asStreet) const {
    auto& slot = spelled_[asStreet ? kPartCount : part];
    if (!slot) {
        using R = AddressMatcher::Reading;
        const R how = asStreet            ? R::SettlementAsStreet
                      : part == kDistrict ? R::District
                      : part == kCity     ? R::City
                      : part == kStreet   ? R::Street
                                          : R::Settlement;
        slot = &m_.Spell(how, part_[part]);
    }
    return *slot;
}

std::optional<Found> Run::ObjectByCode(uint64_t code13) const {
    for (const auto& [code, f] : objects_)
        if (code == code13) return f;
    objects_.emplace_back(code13, c_.ObjectByCode(code13));
    return objects_.back().second;
}

const HouseToFind& Run::TheHouse() const {
    if (!parsedHouse_) parsedHouse_.emplace(ParseHouse(part_[kHouse], part_[kBuilding]));
    return *parsedHouse_;
}

std::vector<Found> Run::Typed(std::vector<Found> found, const SplitName& split) const {
    if (found.empty() || split.types.empty()) return found;
    std::vector<Found> typed;
    for (const Found& f : found) {
        const std::string socr = c_.FoldedSocr(f);
        for (const auto& t : split.types)
            if (t.socr == socr) {
                typed.push_back(f);
                break;
            }
    }
    return typed.empty() ? found : typed;
}

// Several objects fit the part: a finding, with the inspection they all answer to, if one.
MatchResult Run::Ambiguous(Part part, const std::vector<Found>& many) {
    MatchResult r = Fail(kAmbiguous, part);
    std::string common;
    bool same = true;
    for (const Found& f : many) {
        const std::string i = Inherited(f, &Classifier::Inspection);
        if (common.empty()) common = i;
        same &= !i.empty() && i == common;
    }
    if (same && !common.empty()) r.inspection = common;
    return r;
}

MatchResult Run::Fail(int32_t finding, const std::string& about) {
    MatchResult r;
    r.finding = finding;
    r.message = FindingText(finding);
    if (!about.empty()) r.message += ": " + about;
    if (object_.recno != 0) r.inspection = Inherited(MostSpecific(), &Classifier::Inspection);
    return r;
}

Run::Chain Run::Lineage(const Found& f) const {
    Chain out;
    out.push_back(f);
    uint64_t object13 = 0;
    if (f.source == Source::Houses) {
        if (f.code % 10000 != 0) {
            if (auto s = c_.StreetByCode(f.code * 100)) out.push_back(*s);
        }
        object13 = f.code / 10000 * 100;
    } else if (f.source == Source::Streets) {
        object13 = f.code / 1000000 * 100;
    } else {
        object13 = f.code / 100 * 100;
    }
    // The object itself and its ancestors, by cutting its code part by part.
    const uint64_t own = object13 / 100;
    uint64_t last = 0;
    for (uint64_t unit : {1ULL, 1000ULL, 1000000ULL, 1000000000ULL}) {
        const uint64_t up = own / unit * unit;
        if (up == last) continue;
        last = up;
        if (auto o = ObjectByCode(up * 100); o && !(*o == f)) out.push_back(*o);
    }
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
    const Spelled& sp = Spelling(part);
    bool typeAt3 = false, typeAt4 = false;
    for (const auto& t : sp.split.types) typeAt3 |= t.level == 3, typeAt4 |= t.level == 4;
    int levels[2] = {4, 3};
    size_t count = 2;
    if (part == kDistrict) levels[0] = 2, count = 1;
    else if (part == kCity && !(typeAt4 && !typeAt3)) levels[0] = 3, levels[1] = 4;
    else if (part == kSettlement && typeAt3 && !typeAt4) levels[0] = 3, levels[1] = 4;
    const int region = static_cast<int>(parent.code / 100000000000ULL);

    for (int pass = 0; pass < 2; ++pass) {
        const std::string* name = pass == 0 ? &sp.name : &sp.Whole(part_[part]);
        if (name->empty()) continue;
        for (size_t l = 0; l < count; ++l) {
            if (levels[l] <= ObjectLevel(parent.code)) continue;
            std::vector<Found> found = c_.ObjectsNamed(region, levels[l], *name, &parent);
            if (found.empty()) continue;
            return name == &sp.name ? Typed(std::move(found), sp.split) : found;
        }
    }
    return {};
}

std::vector<Found> Run::FindStreets(uint64_t parent11, Part part, bool asStreet) const {
    const Spelled& sp = Spelling(part, asStreet);
    std::vector<Found> found = c_.StreetsNamed(parent11, sp.name);
    if (!found.empty()) return Typed(std::move(found), sp.split);
    if (!sp.Whole(part_[part]).empty()) found = c_.StreetsNamed(parent11, sp.whole);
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
    if (candidates.size() == 1 && IsCurrent(candidates[0])) {
        o.kind = Outcome::One;
        o.one.found = candidates[0];
        return o;
    }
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
        if (q == kStreet) return !FindStreets(candidate.code / 100, kStreet).empty();
        return !FindObjects(static_cast<Part>(q), candidate).empty();
    }
    return false;
}

bool Run::CoversHouse(const Found& street) const {
    if (part_[kHouse].empty() || !c_.HasHouses()) return false;
    const HouseToFind& h = TheHouse();
    for (const Found& row : c_.HousesOf(street.code / 100))
        if (HouseListCovers(c_.Name(row), c_.Korp(row), h)) return true;
    return false;
}

void Run::Correct(Part part, const Resolved& r) {
    if (!opt_.correct || (!r.renamed && !r.moved)) return;
    changed_ = true;
    if (r.renamed) {
        Out()[part] = Written(r.found);
        return;
    }
    if (r.found.source == Source::Streets) Out()[kStreet] = Written(r.found);
    // A moved object takes the district, city and settlement of its successor.
    const int deepest = r.found.source == Source::Streets ? 4 : ObjectLevel(r.found.code);
    std::array<bool, 5> given{};
    for (const Found& f : Lineage(r.found)) {
        if (f.source != Source::Objects) continue;
        const int level = ObjectLevel(f.code);
        if (level < 2) continue;
        Out()[PartOfLevel(level)] = Written(f);
        given[static_cast<size_t>(level)] = true;
    }
    for (int level = 2; level <= deepest; ++level)
        if (!given[static_cast<size_t>(level)] && matched_[PartOfLevel(level)])
            Out()[PartOfLevel(level)].clear();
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
    const bool federalCity = c_.FoldedSocr(object_) == "г";

    // District, city, settlement: each among the descendants of what was found above it.
    std::optional<Found> streetLevelSettlement;
    for (Part part : {kDistrict, kCity, kSettlement}) {
        if (part_[part].empty()) continue;
        // KLADR keeps no districts in a city region, and a city region is its own city.
        if (federalCity && part == kDistrict) continue;
        if (federalCity && part == kCity) {
            const std::string region = c_.FoldedName(object_);
            const Spelled& city = Spelling(kCity);
            if (city.name == region || city.Whole(part_[kCity]) == region) continue;
        }
        std::vector<Found> found = FindObjects(part, object_);
        const int32_t notFound = part == kDistrict ? kDistrictNotFound
                                 : part == kCity   ? kCityNotFound
                                                   : kSettlementNotFound;
        if (found.empty() && part == kSettlement && c_.HasStreets()) {
            const Outcome s = Decide(FindStreets(object_.code / 100, part, true),
                                     [&](const Found& f) { return CoversHouse(f); });
            if (s.kind == Outcome::Many) return Fail(kAmbiguous, part);
            if (s.kind == Outcome::Outdated) return Fail(s.finding, part);
            if (s.kind == Outcome::One) {
                streetLevelSettlement = s.one.found;
                if (opt_.correct && (s.one.renamed || s.one.moved)) {
                    Out()[kSettlement] = Written(s.one.found);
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
        if (o.kind == Outcome::Many) return Ambiguous(part, o.many);
        matched_[part] = true;
        Correct(part, o.one);
        object_ = o.one.found;
    }

    // The street, among the streets of the most specific object.
    if (!part_[kStreet].empty() && c_.HasStreets()) {
        const Outcome o = Decide(FindStreets(object_.code / 100, kStreet),
                                 [&](const Found& f) { return CoversHouse(f); });
        if (o.kind == Outcome::None) return Fail(kStreetNotFound, kStreet);
        if (o.kind == Outcome::Outdated) return Fail(o.finding, kStreet);
        if (o.kind == Outcome::Many) return Ambiguous(kStreet, o.many);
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
            const HouseToFind& h = TheHouse();
            for (const Found& row : rows)
                if (HouseListCovers(c_.Name(row), c_.Korp(row), h)) {
                    house_ = row;
                    break;
                }
            if (!house_) {
                std::string about(part_[kHouse]);
                if (!part_[kBuilding].empty()) about += " корп. " + std::string(part_[kBuilding]);
                return Fail(kHouseNotFound, about);
            }
        }
    }

    MatchResult r;
    std::string expected;
    for (const Found& x : Lineage(MostSpecific())) {
        if (r.inspection.empty()) r.inspection = c_.Inspection(x);
        if (expected.empty()) expected = c_.Index(x);
        if (!r.inspection.empty() && !expected.empty()) break;
    }
    const std::string_view given = part_[kIndex];
    if (!given.empty() && !expected.empty() && given != expected) {
        if (!opt_.correct) {
            MatchResult f = Fail(kWrongIndex, std::string(given) + " (по КЛАДР " + expected + ")");
            f.inspection = r.inspection;
            return f;
        }
        Out()[kIndex] = expected;
        changed_ = true;
    }
    r.accepted = true;
    r.corrected = changed_;
    if (changed_) r.address = std::move(*out_);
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

const std::string& AddressMatcher::Spelling::Whole(std::string_view text) const {
    if (typed && whole.empty()) whole = FoldName(text);
    return whole;
}

const AddressMatcher::Spelling& AddressMatcher::Spell(Reading how, std::string_view text) const {
    Spellings& known = spellings_[static_cast<size_t>(how)];
    if (auto it = known.find(text); it != known.end()) return it->second;
    const Abbreviations& t = c_.Types();
    Spelling s;
    switch (how) {
        case Reading::District: s.split = t.Split(text, {2}); break;
        case Reading::City: s.split = t.Split(text, {3, 4}); break;
        case Reading::Settlement: s.split = t.Split(text, {4, 3, 5}); break;
        case Reading::Street: s.split = t.Split(text, {5}); break;
        default: s.split = t.Split(text, {5, 4}); break;
    }
    s.name = FoldName(s.split.name);
    s.typed = !s.split.types.empty();
    return known.emplace(std::string(text), std::move(s)).first->second;
}

MatchResult AddressMatcher::Match(const Address& address, const MatchOptions& options) const {
    // Bounded: a long run of distinct addresses starts afresh rather than growing without end.
    for (auto& known : spellings_)
        if (known.size() > 20000) known.clear();
    return Run(*this, c_, address, options).Go();
}

}  // namespace kladr
