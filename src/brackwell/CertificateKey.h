// The identity of a certificate for the duplicate search: built from the fifteen key properties
// that the component puts before each seekdouble.
//
// Two certificates are the same certificate when they are of the same income year and
//   - they have the same tax agent, number, date and tax rate, or
//   - they have the same tax agent and rate and name the same person: the same recipient INN,
//     or the same surname, name, patronymic, birth date and identity document (kind, series and
//     number), so that a certificate that leaves the optional INN out still meets its twin.
// An employer reports the same people every year: without the year, every certificate of its
// next year's file would meet last year's twin. The year is SPRGOD; a caller that does not put it
// gets the year of SPRDATA (DD.MM.YYYY) in its place.
// The tax agent is the organisation's INN with its KPP, or the individual agent's INN. OKATO is
// put by the component but does not take part: an agent reports under one identity whatever
// territory a division belongs to, and KPP already tells divisions apart.
//
// Values are compared after folding: blanks trimmed and runs of blanks made one, Latin and
// Cyrillic letters made upper case, Ё made Е; blanks inside a document series are dropped
// ("45 06 123456" and "4506123456" are the same document).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brackwell {

// The key properties in the order the component puts them.
enum class KeyField : unsigned char {
    SprNum,
    SprData,
    SprStavka,
    SprInnUl,
    SprKppUl,
    SprInnFl,
    Okato,
    FlFam,
    FlNam,
    FlOtch,
    FlDRogd,
    FlInn,
    FlDokKod,
    FlDokSer,
    SprGod,
    Count
};

// The member name of each key property ("SPRNUM", ...).
std::string_view KeyFieldName(KeyField f);

struct CertificateKey {
    std::string agent;  // "" when the certificate names no agent
    std::string number;
    std::string date;
    std::string rate;
    std::string year;  // the income year; "" only when neither SPRGOD nor a dated SPRDATA gives one
    std::optional<std::string> personInn;  // set when the recipient's INN is given
    std::optional<std::string> personDoc;  // set when surname, name and birth date are given

    // False when no duplicate can be established (no agent): the search is then skipped.
    bool Searchable() const { return !agent.empty(); }

    // The key's three ways of meeting a twin, each as one text, those that apply only (an empty
    // number, date or rate meets nothing; a person part that is not given neither), sorted: two
    // certificates are the same certificate when they share one of them. Claims of concurrent
    // runs and the run's own digests are made of these.
    std::vector<std::string> MatchKeys() const;

    static CertificateKey From(
        const std::array<std::string, static_cast<size_t>(KeyField::Count)>& values);
};

// The folding described above (without the removal of blanks).
std::string FoldKeyText(std::string_view s);

}  // namespace brackwell
