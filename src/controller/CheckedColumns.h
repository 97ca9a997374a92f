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

#include "tables/CustomTables.h"

namespace norvane {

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
        kPostCode,
        kDistrict,
        kCity,
        kLocality,
        kStreet,
        kHouse,
        kBuilding,
        kFlat,
        kSprCount
    };
    // TMP_DV, TMP_SV, TMP_IV: an income or deduction row.
    enum Row : uint8_t { kIncome, kIncomeCode, kDeduction, kDeductionCode, kRowCount };

    static constexpr std::array<std::string_view, kSprCount> kSprNames = {
        "ИННЮЛ",     "НАИННФЛ",  "ГодДох",     "СГДСумм",   "Гражд",    "Статус",
        "Фамилия",   "Имя",      "Отчество",   "КодРегион", "АдрТекст", "ИстДох",
        "ОКАТОЮЛ",   "ОКАТОФЛ",  "ВозврСумПЛ", "ЗачСуммПЛ", "ДолгНП",   "ВзыскИФНС",
        "НИОблСумм", "Ставка",   "ОблСумм",    "НомСпр",    "ДатаСпр",  "КПП",
        "ДатаРожд",  "ИННФЛ",    "КодУдЛичн",  "СерНомДок", "Индекс",   "Район",
        "Город",     "НасПункт", "Улица",      "Дом",       "Корпус",   "Кварт"};
    static constexpr std::array<std::string_view, kRowCount> kRowNames = {"СумДоход", "КодДоход",
                                                                          "СумВычет", "КодВычет"};

    // The field of `column` in the certificate table `table`, or in a row table; nullptr when
    // the table has no such column (or there is no such table).
    // The checks ask for hundreds of thousands of columns: a table's columns, once found, are
    // answered here without a call.
    const TCustomField* SprField(const TCustomTables& tables, int table, Spr column) {
        if (table >= 0 && static_cast<size_t>(table) < positions_.size() &&
            positions_[table].size() == kSprCount)
            return tables.Items(table)->Field(positions_[table][column]);
        return SprFieldFirst(tables, table, column);
    }
    const TCustomField* RowField(const TCustomTables& tables, int table, Row column) {
        if (table >= 0 && static_cast<size_t>(table) < positions_.size() &&
            positions_[table].size() == kRowCount)
            return tables.Items(table)->Field(positions_[table][column]);
        return RowFieldFirst(tables, table, column);
    }

private:
    const std::vector<int>& Positions(const TCustomTables& tables, int table, bool certificate);
    const TCustomField* SprFieldFirst(const TCustomTables& tables, int table, Spr column);
    const TCustomField* RowFieldFirst(const TCustomTables& tables, int table, Row column);

    // By table index; empty until that table is first asked for.
    std::vector<std::vector<int>> positions_;
};

}  // namespace norvane
