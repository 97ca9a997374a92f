// The checks of a completed record as a whole: a certificate's agent and year against the file's
// first certificate, duplicates in the storage, sums, names, address presence, tax limits, and the
// code/amount pairs of income and deduction rows.
//
// The run calls CheckRecord for every completed record, before the record is written, so that an
// error keeps the record out of the storage. Columns are read as the configuration names them; a
// column the configuration lacks counts as one without a value, so that a configuration without,
// say, the deduction columns does not make every income row an error.
#include <string>
#include <string_view>

#include "companions/Companions.h"
#include "controller/NDFL_Controller.h"
#include "support/Tools.h"
#include "tables/CustomTables.h"

namespace norvane {

namespace cmp = companions;

namespace {

// One record's columns, read without copying their values.
class Record {
public:
    Record(const TCustomTables& tables, int index) : table_(tables.Items(index)) {}

    bool IsNull(std::string_view column) const {
        const com::Variant* v = Find(column);
        return !v || v->IsNull();
    }
    bool Blank(std::string_view column) const {
        const com::Variant* v = Find(column);
        return !v || norvane::IsBlank(*v);
    }
    std::string Text(std::string_view column) const {
        const com::Variant* v = Find(column);
        return v && !v->IsNull() ? v->ToUtf8() : std::string();
    }
    int64_t Money(std::string_view column) const {
        const com::Variant* v = Find(column);
        return v ? VarToMoney(*v) : 0;
    }
    std::string Path(std::string_view column) const {
        return table_ ? table_->GetPath(column) : std::string();
    }
    bool Present(std::string_view column) const { return table_ && table_->IsPresent(column); }

private:
    const com::Variant* Find(std::string_view column) const {
        return table_ ? table_->FindValue(column) : nullptr;
    }
    const TCustomTable* table_;
};

// A record that names a column keeps the column's path; a column that supplied no value has none,
// and then the record keeps the place FillErrorInfo gave it (the row or the certificate), so that
// no finding inside a certificate is left without a location.
void SetPath(TErrorInfo& info, const std::string& path) {
    if (!path.empty()) info.Path = path;
}

}  // namespace

void TNDFL_Controller::CheckRecord(int tableIndex) {
    if (!ChecksEnabled) return;
    if (tableIndex == SprTable_) {
        const Record spr(*Tables_, SprTable_);

        // 1. Agent and year against the file's first certificate.
        const bool organisation = !spr.IsNull("ИННЮЛ");
        const std::string inn = organisation ? spr.Text("ИННЮЛ") : spr.Text("НАИННФЛ");
        const std::string year = spr.Text("ГодДох");
        if (SprNo_ == 1) {
            FirstYear_ = year;
            FirstAgentINN_ = inn;
        } else {
            if (!SameString(inn, FirstAgentINN_)) {
                TErrorInfo info;
                info.Code = 50;
                FillErrorInfo(info);
                info.ErrType = etError;
                SetPath(info, spr.Path(organisation ? "ИННЮЛ" : "НАИННФЛ"));
                info.Value = inn;
                RegisterError(info);
            }
            if (!SameString(year, FirstYear_)) {
                TErrorInfo info;
                info.Code = 51;
                FillErrorInfo(info);
                info.ErrType = etError;
                SetPath(info, spr.Path("ГодДох"));
                info.Value = year;
                RegisterError(info);
            }
        }

        // 2. Duplicate in the storage.
        if (CreateStorage) {
            try {
                CheckDuplicate();
            } catch (const std::exception& e) {
                FatalError(std::string("Ошибка в модуле Brackwell.DLL:\r\n") + e.what() + "\r\n" +
                           StorageErrorText());
            }
        }

        // 3. The total income against the certificate's income rows.
        if (spr.Money("СГДСумм") != SprInfo_.IncomeTotal) {
            TErrorInfo info;
            info.Code = 31;
            FillErrorInfo(info);
            SetPath(info, spr.Path("СГДСумм"));
            info.Value = spr.Text("СГДСумм");
            info.ErrType = etError;
            RegisterError(info);
        }

        // 4. The recipient's names, in Cyrillic for a citizen.
        const std::string citizen = spr.Text("Гражд") == "643" ? "1" : "2";
        for (const char* name : {"Фамилия", "Имя", "Отчество"})
            CheckRequisite(name, spr.Text(name), citizen, spr.Path(name));

        // 5. An address: a resident citizen needs one in Russia. What is missing has no element;
        // the finding names the certificate rather than whichever block happened to end last.
        const bool citizenWithoutRegion =
            spr.Text("Гражд") == "643" && spr.Text("Статус") == "1" && !spr.Present("КодРегион");
        if (citizenWithoutRegion || (!spr.Present("КодРегион") && !spr.Present("АдрТекст"))) {
            TErrorInfo info = PrepareError(citizenWithoutRegion ? 39 : 40);
            SetPath(info, SprXPath_);
            RegisterError(info);
        }

        // 6-7. The tax agent, and its OKATO code.
        if (spr.Text("ИННЮЛ").empty() && spr.Text("НАИННФЛ").empty()) {
            TErrorInfo info;
            info.Code = 46;
            info.ErrType = etError;
            info.Text = "Отсутствуют данные о налоговом агенте";
            FillErrorInfo(info);
            SetPath(info, spr.Path("ИстДох"));
            RegisterError(info);
        } else {
            const char* okato = spr.Text("ИННЮЛ").empty() ? "ОКАТОФЛ" : "ОКАТОЮЛ";
            CheckRequisite("ОКАТО", spr.Text(okato), SprPath_, spr.Path(okato));
        }

        // 8. Refunded, offset, owed and collected tax stay within the tax calculated.
        static constexpr std::pair<const char*, int32_t> kLimits[] = {
            {"ВозврСумПЛ", 57}, {"ЗачСуммПЛ", 58}, {"ДолгНП", 59}, {"ВзыскИФНС", 60}};
        for (const auto& [column, code] : kLimits) {
            if (spr.Blank(column) || spr.Blank("НИОблСумм")) continue;
            const int64_t amount = spr.Money(column);
            if (amount > 0 && amount > spr.Money("НИОблСумм")) {
                TErrorInfo info;
                info.Code = code;
                FillErrorInfo(info);
                SetPath(info, spr.Path(column));
                info.Value = spr.Text(column);
                RegisterError(info);
            }
        }
        return;
    }

    const TCustomTable* record = Tables_->Items(tableIndex);
    const std::string table = record ? record->Name() : std::string();
    const bool incomeRow = SameString(table, "TMP_DV");
    if (!incomeRow && !SameString(table, "TMP_SV") && !SameString(table, "TMP_IV")) return;
    const Record row(*Tables_, tableIndex);
    const Record spr(*Tables_, SprTable_);

    if (incomeRow && !row.IsNull("СумДоход")) SprInfo_.IncomeTotal += row.Money("СумДоход");

    // The deduction code and amount: both, for the deduction rules, or neither.
    const bool code = !row.IsNull("КодВычет"), amount = !row.IsNull("СумВычет");
    if (code && amount) {
        // Six items: the book folder, the kind of row, the income code, the rate, the income and
        // the deduction, the amounts as the file wrote them.
        const std::string context =
            incomeRow ? SprPath_ + "|1|" + row.Text("КодДоход") + "|" + spr.Text("Ставка") + "|" +
                            row.Text("СумДоход") + "|" + row.Text("СумВычет")
                      : SprPath_ + "|2||" + spr.Text("Ставка") + "||" + row.Text("СумВычет");
        CheckRequisite("КодВычет", row.Text("КодВычет"), context, row.Path("КодВычет"));
    } else if (code || amount) {
        RegisterError(PrepareError(38));
    }

    // The income code and amount go together.
    if (incomeRow) {
        if (row.Blank("КодДоход") && !row.Blank("СумДоход")) {
            TErrorInfo info = PrepareError(52);
            SetPath(info, row.Path("КодДоход"));
            RegisterError(info);
        } else if (!row.Blank("КодДоход") && row.Blank("СумДоход")) {
            TErrorInfo info = PrepareError(53);
            SetPath(info, row.Path("СумДоход"));
            RegisterError(info);
        }
    }
}

void TNDFL_Controller::CheckDuplicate() {
    const Record spr(*Tables_, SprTable_);
    // The key of the certificate, in the order the storage manager takes it; the income year
    // last, since a person's certificates of two years are two certificates.
    static constexpr std::pair<std::string_view, const char*> kKey[] = {
        {cmp::kStorageSprNum, "НомСпр"},      {cmp::kStorageSprData, "ДатаСпр"},
        {cmp::kStorageSprStavka, "Ставка"},   {cmp::kStorageSprInnUl, "ИННЮЛ"},
        {cmp::kStorageSprKppUl, "КПП"},       {cmp::kStorageSprInnFl, "НАИННФЛ"},
        {cmp::kStorageOkato, "ОКАТОЮЛ"},      {cmp::kStorageFlFam, "Фамилия"},
        {cmp::kStorageFlNam, "Имя"},          {cmp::kStorageFlOtch, "Отчество"},
        {cmp::kStorageFlDRogd, "ДатаРожд"},   {cmp::kStorageFlInn, "ИННФЛ"},
        {cmp::kStorageFlDokKod, "КодУдЛичн"}, {cmp::kStorageFlDokSer, "СерНомДок"},
        {cmp::kStorageSprGod, "ГодДох"},
    };
    for (const auto& [property, column] : kKey)
        Storage_.Put(property, com::Variant::FromUtf8(spr.Text(column)));
    if (Storage_.Call(cmp::kStorageSeekDouble).ToBool()) return;
    TErrorInfo info;
    info.Code = Storage_.Call(cmp::kStorageErrNo).ToI4();
    info.ErrType = etError;
    FillErrorInfo(info);
    info.Path = SprXPath_;
    info.Value = Storage_.Call(cmp::kStorageErrLine).ToUtf8();
    RegisterError(info);
}

}  // namespace norvane
