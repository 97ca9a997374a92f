// The columns of the receive buffer that the checks read, named as the configuration names them,
// with their positions found once per table: a run reads them in every record, and a buffer's
// positions never change once its structure is loaded (TCustomTables keeps them stable).
//
// What a caller may rely on: a column the configuration lacks gives a null field, which every
// reader of this class treats as a column without a value; the positions are looked up the first
// time a table is asked for and kept for the life of the object.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace norvane {

class TCustomField;
class TCustomTables;

class TCheckedColumns {
public:
    // TMP_SPR: the certificate.
    enum Spr : uint8_t {
        kInnUl,
        kAgentInnFl,
        kYear,
        kIncomeTotal,
        kCitizenship,
        kStatus,
        kSurname,
        kName,
        kPatronymic,
        kRegion,
        kAddressText,
        kAgent,
        kOkatoUl,
        kOkatoFl,
        kRefund,
        kOffset,
        kDebtRecipient,
        kCollection,
        kTaxCalculated,
        kRate,
        kBase,
        kNumber,
        kDate,
        kKpp,
        kBirthDate,
        kInnFl,
        kDocumentKind,
        kDocumentNumber,
        kSprCount
    };
    // TMP_DV, TMP_SV, TMP_IV: an income or deduction row.
    enum Row : uint8_t { kIncome, kIncomeCode, kDeduction, kDeductionCode, kRowCount };

    static constexpr std::array<std::string_view, kSprCount> kSprNames = {
        "ИННЮЛ",      "НАИННФЛ",   "ГодДох",    "СГДСумм",   "Гражд",     "Статус",    "Фамилия",
        "Имя",        "Отчество",  "КодРегион", "АдрТекст",  "ИстДох",    "ОКАТОЮЛ",   "ОКАТОФЛ",
        "ВозврСумПЛ", "ЗачСуммПЛ", "ДолгНП",    "ВзыскИФНС", "НИОблСумм", "Ставка",    "ОблСумм",
        "НомСпр",     "ДатаСпр",   "КПП",       "ДатаРожд",  "ИННФЛ",     "КодУдЛичн", "СерНомДок"};
    static constexpr std::array<std::string_view, kRowCount> kRowNames = {"СумДоход", "КодДоход",
                                                                          "СумВычет", "КодВычет"};

    // The field of `column` in the certificate table `table`, or in a row table; nullptr when
    // the table has no such column (or there is no such table).
    const TCustomField* SprField(const TCustomTables& tables, int table, Spr column);
    const TCustomField* RowField(const TCustomTables& tables, int table, Row column);

private:
    const std::vector<int>& Positions(const TCustomTables& tables, int table, bool certificate);

    // By table index; empty until that table is first asked for.
    std::vector<std::vector<int>> positions_;
};

}  // namespace norvane
