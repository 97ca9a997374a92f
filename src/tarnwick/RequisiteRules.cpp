#include "tarnwick/RequisiteRules.h"

#include <unordered_map>

#include "tarnwick/Amount.h"
#include "tarnwick/CalendarDate.h"
#include "tarnwick/DeductionLimits.h"
#include "tarnwick/Inn.h"
#include "tarnwick/PersonName.h"
#include "tarnwick/Utf8Text.h"

namespace tarnwick {

namespace {

enum class Rule {
    FileId,
    FormatVersion,
    IncomeYear,
    CertificateNumber,
    CertificateDate,
    NoticeDate,
    BirthDate,
    RegionCode,
    Amount,
    TaxCalculated,
    Rate,
    InnOrganisation,
    InnPerson,
    Okato,
    Deduction,
    PersonName,
};

const std::unordered_map<std::string_view, Rule>& Rules() {
    static const std::unordered_map<std::string_view, Rule> rules = {
        {"ИдФайл", Rule::FileId},
        {"ВерсФорм", Rule::FormatVersion},
        {"ГодДох", Rule::IncomeYear},
        {"НомСпр", Rule::CertificateNumber},
        {"ДатаСпр", Rule::CertificateDate},
        {"ДатаУвед", Rule::NoticeDate},
        {"ДатаРожд", Rule::BirthDate},
        {"КодРегион", Rule::RegionCode},
        {"СумДоход", Rule::Amount},
        {"СумВычет", Rule::Amount},
        {"СумСтНалВыч", Rule::Amount},
        {"СумИмуВыч", Rule::Amount},
        {"СГДСумм", Rule::Amount},
        {"ОблСумм", Rule::Amount},
        {"НУОблСумм", Rule::Amount},
        {"ВозврСуммПЛ", Rule::Amount},
        {"ЗачСуммПЛ", Rule::Amount},
        {"УдСуммПЛ", Rule::Amount},
        {"ДолгНП", Rule::Amount},
        {"ДолгНА", Rule::Amount},
        {"ВзыскИФНС", Rule::Amount},
        {"НИОблСумм", Rule::TaxCalculated},
        {"Ставка", Rule::Rate},
        {"ИННЮЛ", Rule::InnOrganisation},
        {"ИННФЛ", Rule::InnPerson},
        {"ОКАТО", Rule::Okato},
        {"КодВычет", Rule::Deduction},
        {"Фамилия", Rule::PersonName},
        {"Имя", Rule::PersonName},
        {"Отчество", Rule::PersonName},
    };
    return rules;
}

Finding Found(Code code, std::string message) {
    return Finding{code, IsWarning(code) ? kWarning : kError, std::move(message)};
}

Finding Notice(std::string message) { return Finding{kNotice, 0, std::move(message)}; }

std::string Quoted(std::string_view value) { return "«" + std::string(value) + "»"; }

// Item `n` (from 0) of the context split at "|"; "" when there are fewer.
std::string_view Item(std::string_view context, int n) {
    for (int i = 0; i < n; ++i) {
        const size_t bar = context.find('|');
        if (bar == std::string_view::npos) return {};
        context.remove_prefix(bar + 1);
    }
    return context.substr(0, context.find('|'));
}

bool AllDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

Finding CheckFileId(std::string_view value, std::string_view fileName) {
    if (fileName.empty()) return {};
    const size_t dot = fileName.rfind('.');
    const std::string_view stem =
        dot == std::string_view::npos ? fileName : fileName.substr(0, dot);
    if (FoldCase(value) == FoldCase(stem)) return {};
    return Found(kFileIdMismatch, "Идентификатор файла " + Quoted(value) +
                                      " не совпадает с именем файла " + Quoted(stem));
}

Finding CheckFormatVersion(std::string_view value, std::string_view expected) {
    if (value.size() >= 2 && value[0] == '3' && value[1] == '.') return {};
    if (expected.empty() || value == expected) return {};
    return Found(kFormatVersion, "Версия формата " + Quoted(value) + " вместо " + Quoted(expected));
}

Finding CheckIncomeYear(std::string_view value) {
    if (value.size() == 4 && AllDigits(value)) {
        const int year = std::stoi(std::string(value));
        if (year >= 2006 && year <= Today().year) return {};
    }
    return Found(
        kIncomeYear,
        "Год дохода " + Quoted(value) +
            " должен состоять из четырех цифр, быть не ранее 2006 и не позже текущего года");
}

Finding DateFault(std::string_view value) {
    return Found(kDate, "Дата " + Quoted(value) + " не является датой в форме ДД.ММ.ГГГГ");
}

Finding CheckCertificateDate(std::string_view value) {
    const auto d = ParseDate(value);
    if (!d) return DateFault(value);
    if (*d > Today())
        return Found(kFutureCertificateDate,
                     "Дата справки " + Quoted(value) + " позже текущей даты");
    return {};
}

Finding CheckBirthDate(std::string_view value, std::string_view certificateDate) {
    const auto d = ParseDate(value);
    if (!d) return DateFault(value);
    if (*d <= CalendarDate{1900, 1, 1})
        return Found(kBirthTooEarly, "Дата рождения " + Quoted(value) + " не позже 01.01.1900");
    const auto c = ParseDate(certificateDate);
    if (!c)
        return Notice("Дата рождения не сравнивалась с датой справки: дата справки " +
                      Quoted(certificateDate) + " не является датой");
    if (*d >= *c)
        return Found(kBirthNotBeforeCertificate, "Дата рождения " + Quoted(value) +
                                                     " не раньше даты справки " +
                                                     Quoted(certificateDate));
    return {};
}

Finding CheckRegionCode(std::string_view value) {
    if (value.size() == 2 && AllDigits(value)) {
        const int code = (value[0] - '0') * 10 + (value[1] - '0');
        if ((code >= 1 && code <= 89) || code == 99) return {};
    }
    return Found(kRegionCode, "Код региона " + Quoted(value) + " не существует");
}

Finding AmountFinding(const Amount& a, std::string_view value) {
    switch (a.fault) {
        case AmountFault::None: return {};
        case AmountFault::Negative:
            return Found(kNegativeAmount, "Сумма " + Quoted(value) + " отрицательна");
        case AmountFault::Format: break;
    }
    return Found(kAmountFormat,
                 "Сумма " + Quoted(value) +
                     " должна состоять из цифр (не более 15) с не более чем двумя знаками после "
                     "запятой");
}

Finding CheckTaxCalculated(std::string_view value, std::string_view context) {
    const Amount tax = ParseAmount(value);
    if (tax.fault != AmountFault::None) return AmountFinding(tax, value);
    if (Item(context, 0) != "13") return {};
    const std::string_view baseText = Item(context, 1);
    const Amount base = ParseAmount(baseText);
    if (base.fault != AmountFault::None)
        return Notice("Исчисленный налог не сравнивался с налоговой базой " + Quoted(baseText));
    // Tax is whole roubles: 50 kopecks and more count as a rouble, less is dropped.
    const int64_t expected = (base.kopecks * 13 + 5000) / 10000 * 100;
    const int64_t difference =
        tax.kopecks > expected ? tax.kopecks - expected : expected - tax.kopecks;
    if (difference <= 100) return {};
    return Found(kTaxForBase, "Исчисленный налог " + Quoted(value) +
                                  " не равен 13% налоговой базы " + Quoted(baseText) + " (" +
                                  KopecksText(expected) + ")");
}

Finding CheckRate(std::string_view value, std::string_view status) {
    int rate = -1;
    if (!value.empty() && value.size() <= 2 && AllDigits(value))
        rate = std::stoi(std::string(value));
    if (rate != 9 && rate != 13 && rate != 15 && rate != 30 && rate != 35)
        return Found(kRate, "Ставка налога " + Quoted(value) + " не применяется");
    if (status == "1" && (rate == 15 || rate == 30))
        return Found(kRateForStatus, "Ставка " + std::to_string(rate) +
                                         "% применяется к нерезидентам, а получатель — резидент");
    if (status == "2" && rate == 13)
        return Found(kRateForStatus,
                     "Ставка 13% применяется к резидентам, а получатель — нерезидент");
    return {};
}

Finding CheckInnValue(std::string_view value, int digits) {
    switch (CheckInn(value, digits)) {
        case InnFault::None: return {};
        case InnFault::CheckDigits:
            return Found(kInnCheckDigits, "Неверное контрольное число ИНН " + Quoted(value));
        case InnFault::Form: break;
    }
    return Found(kInnForm, "ИНН " + Quoted(value) + " должен состоять из " +
                               std::to_string(digits) + " цифр");
}

Finding CheckOkato(std::string_view value) {
    if (value.size() == 11 && AllDigits(value)) return {};
    return Found(kOkatoForm, "Код ОКАТО " + Quoted(value) + " должен состоять из 11 цифр");
}

Finding CheckDeduction(std::string_view code, std::string_view context) {
    const std::string_view folder = Item(context, 0);
    const std::string_view kind = Item(context, 1);
    const std::string_view incomeText = Item(context, 4);
    const std::string_view deductionText = Item(context, 5);
    const Amount deduction = ParseAmount(deductionText);
    if (deduction.fault != AmountFault::None)
        return Notice("Сумма вычета " + Quoted(deductionText) + " не проверялась");
    if (kind == "1") {
        const Amount income = ParseAmount(incomeText);
        if (income.fault == AmountFault::None && deduction.kopecks > income.kopecks)
            return Found(kDeductionAboveIncome, "Сумма вычета " + Quoted(deductionText) +
                                                    " больше суммы дохода " + Quoted(incomeText));
    }
    const auto limit = DeductionLimits::Shared().LimitOf(folder, code);
    if (limit && deduction.kopecks > *limit)
        return Found(kDeductionAboveLimit, "Сумма вычета " + Quoted(deductionText) + " по коду " +
                                               Quoted(code) + " больше предела " +
                                               KopecksText(*limit));
    return {};
}

Finding CheckName(std::string_view value, std::string_view context) {
    const bool citizen = context == "1";
    switch (CheckPersonName(value, citizen)) {
        case NameFault::None: return {};
        case NameFault::Latin:
            return Found(kLatinInCitizenName,
                         Quoted(value) + ": имя гражданина России пишется русскими буквами");
        case NameFault::Character: break;
    }
    return Found(kNameCharacters,
                 Quoted(value) + ": допускаются только буквы, пробелы, дефисы, апострофы и точки");
}

}  // namespace

Finding CheckRequisite(std::string_view element, std::string_view value, std::string_view context) {
    const auto& rules = Rules();
    const auto it = rules.find(element);
    if (it == rules.end()) return {};
    switch (it->second) {
        case Rule::FileId: return CheckFileId(value, context);
        case Rule::FormatVersion: return CheckFormatVersion(value, context);
        case Rule::IncomeYear: return CheckIncomeYear(value);
        case Rule::CertificateNumber:
            if (AllDigits(value)) return {};
            return Found(kCertificateNumber,
                         "Номер справки " + Quoted(value) + " должен состоять из цифр");
        case Rule::CertificateDate: return CheckCertificateDate(value);
        case Rule::NoticeDate:
            if (ParseDate(value)) return {};
            return DateFault(value);
        case Rule::BirthDate: return CheckBirthDate(value, context);
        case Rule::RegionCode: return CheckRegionCode(value);
        case Rule::Amount: return AmountFinding(ParseAmount(value), value);
        case Rule::TaxCalculated: return CheckTaxCalculated(value, context);
        case Rule::Rate: return CheckRate(value, context);
        case Rule::InnOrganisation: return CheckInnValue(value, 10);
        case Rule::InnPerson: return CheckInnValue(value, 12);
        case Rule::Okato: return CheckOkato(value);
        case Rule::Deduction: return CheckDeduction(value, context);
        case Rule::PersonName: return CheckName(value, context);
    }
    return {};
}

}  // namespace tarnwick
