// The logical rules of single requisite values of a 2-NDFL certificate: what _CheckMonoRek
// answers for an element name, its value and the context the component gives it. Whether a code
// exists in its reference book is the component's own check, not one of these rules.
//
//   element                 context                  rule (code of the finding)
//   ИдФайл                  the input file's name    the name without its extension, letter case
//                                                    ignored (23, a warning: files are renamed on
//                                                    their way)
//   ВерсФорм                the expected version     equal to it (24); a version 3.x, of the 2005
//                                                    format, passes: that file is rejected anyway
//   ГодДох                                           four digits, 2006 to the current year (25)
//   НомСпр                                           digits only (37)
//   ДатаСпр                                          DD.MM.YYYY of a real day (26), not after
//                                                    today (27)
//   ДатаУвед                                         DD.MM.YYYY of a real day (26)
//   ДатаРожд                ДатаСпр                  a real day (26), after 01.01.1900 (61),
//                                                    before ДатаСпр (28)
//   КодРегион                                        01 to 89 or 99 (56)
//   СумДоход, СумВычет, СумСтНалВыч, СумИмуВыч, СГДСумм, ОблСумм, НУОблСумм, ВозврСуммПЛ,
//   ЗачСуммПЛ, УдСуммПЛ, ДолгНП, ДолгНА, ВзыскИФНС
//                                                    an amount (34: digits, one "," or ".", at
//                                                    most two decimals and 15 digits before
//                                                    them), not negative (35)
//   НИОблСумм               Ставка|ОблСумм           an amount as above; at the rate 13 within one
//                                                    rouble of ОблСумм × 13 / 100 rounded to
//                                                    whole roubles (36)
//   Ставка                  Статус                   9, 13, 15, 30 or 35 (30); 15 or 30 for a
//                                                    resident (1), 13 for a non-resident (2): 32,
//                                                    a warning
//   ИННЮЛ, ИННФЛ            (the book folder)        10 or 12 digits (44) with their check
//                                                    digits (29)
//   ОКАТО                   (the book folder)        eleven digits (42)
//   КодВычет                folder|kind|income code|rate|income|deduction
//                                                    in an income row (kind 1) not above the
//                                                    income (54); not above the code's limit
//                                                    (55, DeductionLimits.h)
//   Фамилия, Имя, Отчество  1 a citizen, 2 anyone    letters, blanks, hyphens, apostrophes, dots
//                                                    (33); Latin letters in a citizen's name: 64,
//                                                    a warning; an empty name passes
//   any other element                                no finding
//
// A rule that needs its context and does not get a usable one answers with a notice (-1) saying
// what was not compared. Every finding has its own code, a kind and a Russian message; the
// error book lists each code with its text and kind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick {

// The codes of the findings, as the error book lists them.
enum Code : int32_t {
    kNotice = -1,
    kNone = 0,
    kFileIdMismatch = 23,
    kFormatVersion = 24,
    kIncomeYear = 25,
    kDate = 26,
    kFutureCertificateDate = 27,
    kBirthNotBeforeCertificate = 28,
    kInnCheckDigits = 29,
    kRate = 30,
    kRateForStatus = 32,
    kNameCharacters = 33,
    kAmountFormat = 34,
    kNegativeAmount = 35,
    kTaxForBase = 36,
    kCertificateNumber = 37,
    kOkatoForm = 42,
    kInnForm = 44,
    kDeductionAboveIncome = 54,
    kDeductionAboveLimit = 55,
    kRegionCode = 56,
    kBirthTooEarly = 61,
    kLatinInCitizenName = 64,
};

// Every code above zero that CheckRequisite may answer.
inline constexpr Code kFindingCodes[] = {kFileIdMismatch,
                                         kFormatVersion,
                                         kIncomeYear,
                                         kDate,
                                         kFutureCertificateDate,
                                         kBirthNotBeforeCertificate,
                                         kInnCheckDigits,
                                         kRate,
                                         kRateForStatus,
                                         kNameCharacters,
                                         kAmountFormat,
                                         kNegativeAmount,
                                         kTaxForBase,
                                         kCertificateNumber,
                                         kOkatoForm,
                                         kInnForm,
                                         kDeductionAboveIncome,
                                         kDeductionAboveLimit,
                                         kRegionCode,
                                         kBirthTooEarly,
                                         kLatinInCitizenName};
// The kind each of them has: the two warnings of the rules are a renamed file, a rate that does
// not suit the status and a citizen's name in Latin letters; every other finding is an error.
inline constexpr bool IsWarning(Code code) {
    return code == kFileIdMismatch || code == kRateForStatus || code == kLatinInCitizenName;
}

// The kind of a finding, as _CheckMonoRek reports it.
enum Kind : int32_t { kFatal = 1, kError = 2, kWarning = 3 };

struct Finding {
    int32_t code = kNone;  // above 0 a finding, kNotice a notice, kNone nothing
    int32_t kind = 0;      // set for a finding
    std::string message;   // UTF-8; empty when there is nothing to say
};

Finding CheckRequisite(std::string_view element, std::string_view value, std::string_view context);

}  // namespace tarnwick
