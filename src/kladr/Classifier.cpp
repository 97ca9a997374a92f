#include "kladr/Classifier.h"

#include <algorithm>

#include "dbf/Error.h"
#include "kladr/NameKey.h"

namespace kladr {

namespace fs = std::filesystem;
using File = KladrFiles::File;

namespace {

// Table::Text has dropped the trailing blanks already.
std::string Trim(std::string s) {
    size_t a = 0;
    while (a < s.size() && s[a] == ' ') ++a;
    if (a) s.erase(0, a);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Regions are indexed by nothing but their code; the three tables with a parser's index.
constexpr File kIndexed[] = {File::Kladr, File::Street, File::Doma};
constexpr IndexedTable kKinds[] = {IndexedTable::Objects, IndexedTable::Streets,
                                   IndexedTable::Houses};

}  // namespace

std::unique_ptr<Classifier> Classifier::Open(const fs::path& folder, bool requireAll) {
    std::unique_ptr<Classifier> c(new Classifier());
    c->files_.Open(folder, requireAll);
    for (size_t i = 0; i < 3; ++i) {
        const dbf::Table* t = c->files_.Get(kIndexed[i]);
        if (!t) continue;
        TableFields& tf = c->tables_[i];
        tf.table = t;
        tf.field.fill(-1);
        tf.field[kName] = t->RequireField("NAME");
        tf.field[kSocr] = t->RequireField("SOCR");
        tf.field[kCode] = t->RequireField("CODE");
        tf.field[kIndex] = t->RequireField("INDEX");
        tf.field[kGninmb] = t->RequireField("GNINMB");
        if (kIndexed[i] == File::Doma) tf.field[kKorp] = t->RequireField("KORP");
        c->indexes_[i] = TableIndex::Load(IndexFileFor(t->Path()), *t, kKinds[i]);
        if (!c->indexes_[i]) c->indexes_[i] = TableIndex::Build(*t, kKinds[i]);
    }
    if (const dbf::Table* s = c->files_.Get(File::SocrBase)) {
        const int level = s->RequireField("LEVEL"), scname = s->RequireField("SCNAME"),
                  socrname = s->RequireField("SOCRNAME");
        for (uint32_t r = 1; r <= s->RecordCount(); ++r) {
            if (s->IsDeleted(r)) continue;
            const std::string l = Trim(s->Text(r, level));
            if (l.size() != 1 || l[0] < '1' || l[0] > '9') continue;
            c->types_.Add(l[0] - '0', Trim(s->Text(r, scname)), Trim(s->Text(r, socrname)));
        }
    }
    if (const dbf::Table* a = c->files_.Get(File::AltNames)) {
        const int oldCode = a->RequireField("OLDCODE"), newCode = a->RequireField("NEWCODE");
        for (uint32_t r = 1; r <= a->RecordCount(); ++r) {
            if (a->IsDeleted(r)) continue;
            std::string o = Trim(a->Text(r, oldCode)), n = Trim(a->Text(r, newCode));
            if (!o.empty() && !n.empty() && o != n) c->successors_.emplace_back(o, n);
        }
        std::sort(c->successors_.begin(), c->successors_.end());
    }
    return c;
}

bool Classifier::IndexFromFile(IndexedTable t) const {
    for (size_t i = 0; i < 3; ++i)
        if (kKinds[i] == t) return indexes_[i] && indexes_[i]->FromFile();
    return false;
}

std::string Classifier::Field(const Found& f, FieldId id) const {
    const TableFields& tf = Of(f.source);
    if (!tf.table || tf.field[id] < 0) return {};
    return Trim(tf.table->Text(f.recno, tf.field[id]));
}

namespace {
// A character field without the blanks (and NULs) that pad it.
std::string_view Stored(std::string_view raw) {
    while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\0')) raw.remove_suffix(1);
    return raw;
}
}  // namespace

std::string Classifier::FoldedName(const Found& f) const {
    const TableFields& tf = Of(f.source);
    return FoldName(Stored(tf.table->Raw(f.recno, tf.field[kName])), tf.table->CodePage());
}

std::string Classifier::FoldedSocr(const Found& f) const {
    const TableFields& tf = Of(f.source);
    return FoldWord(Stored(tf.table->Raw(f.recno, tf.field[kSocr])), tf.table->CodePage());
}

bool Classifier::HasCode(Source s, uint32_t recno, uint64_t code, size_t digits) const {
    const TableFields& tf = Of(s);
    if (!tf.table || recno < 1 || recno > tf.table->RecordCount() || tf.table->IsDeleted(recno))
        return false;
    const std::string_view raw = tf.table->Raw(recno, tf.field[kCode]);
    if (raw.size() < digits) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < digits; ++i) {
        if (raw[i] < '0' || raw[i] > '9') return false;
        v = v * 10 + static_cast<uint64_t>(raw[i] - '0');
    }
    return v == code;
}

std::optional<Found> Classifier::ObjectByCode(uint64_t code13) const {
    const auto& ix = indexes_[0];
    if (!ix) return std::nullopt;
    for (const CodeEntry& e : ix->FindCodes(code13))
        if (HasCode(Source::Objects, e.recno, code13, 13))
            return Found{Source::Objects, e.recno, code13};
    return std::nullopt;
}

std::optional<Found> Classifier::StreetByCode(uint64_t code17) const {
    const auto& ix = indexes_[1];
    if (!ix) return std::nullopt;
    for (const CodeEntry& e : ix->FindCodes(code17))
        if (HasCode(Source::Streets, e.recno, code17, 17))
            return Found{Source::Streets, e.recno, code17};
    return std::nullopt;
}

std::vector<Found> Classifier::ObjectsNamed(int region, int level, const std::string& folded,
                                            const Found* below) const {
    std::vector<Found> out;
    const auto& ix = indexes_[0];
    if (!ix || folded.empty()) return out;
    // A common name is carried by dozens of settlements of a region: the parent is tested first,
    // on the entry, before any record is read.
    uint64_t unit = 0;
    if (below) {
        const int level = ObjectLevel(below->code);
        unit = 1;
        for (int i = 0; i < 13 - (level == 1 ? 2 : level == 2 ? 5 : level == 3 ? 8 : 11); ++i)
            unit *= 10;
    }
    for (const NameEntry& e : ix->FindNames(KeyHash(ObjectScope(region, level), folded))) {
        if (e.code / 100000000000ULL != static_cast<uint64_t>(region) ||
            ObjectLevel(e.code) != level)
            continue;
        if (below && (e.code / unit != below->code / unit || e.code / 100 == below->code / 100))
            continue;
        if (!HasCode(Source::Objects, e.recno, e.code, 13)) continue;
        Found f{Source::Objects, e.recno, e.code};
        if (FoldedName(f) == folded) out.push_back(f);
    }
    return out;
}

std::vector<Found> Classifier::StreetsNamed(uint64_t parent11, const std::string& folded) const {
    std::vector<Found> out;
    const auto& ix = indexes_[1];
    if (!ix || folded.empty()) return out;
    for (const NameEntry& e : ix->FindNames(KeyHash(StreetScope(parent11), folded))) {
        if (e.code / 1000000 != parent11 || !HasCode(Source::Streets, e.recno, e.code, 17))
            continue;
        Found f{Source::Streets, e.recno, e.code};
        if (FoldedName(f) == folded) out.push_back(f);
    }
    return out;
}

std::vector<Found> Classifier::HousesOf(uint64_t code15) const {
    std::vector<Found> out;
    const auto& ix = indexes_[2];
    if (!ix) return out;
    for (const CodeEntry& e : ix->FindCodes(code15))
        if (HasCode(Source::Houses, e.recno, code15, 15))
            out.push_back(Found{Source::Houses, e.recno, code15});
    return out;
}

std::optional<std::string> Classifier::Successor(const std::string& code) const {
    auto it = std::lower_bound(successors_.begin(), successors_.end(), code,
                               [](const std::pair<std::string, std::string>& p,
                                  const std::string& c) { return p.first < c; });
    if (it == successors_.end() || it->first != code) return std::nullopt;
    return it->second;
}

}  // namespace kladr
