// The checks of a completed record as a whole: a certificate's agent and year against the file's
// first certificate, duplicates in the storage, sums, names, address presence, tax limits, and the
// code/amount pairs of income and deduction rows.
//
// The run calls CheckRecord for every completed record, before the record is written, so that an
// error keeps the record out of the storage. Columns are read as the configuration names them; a
// column the configuration lacks counts as one without a value, so that a configuration without,
// say, the deduction columns does not make every income row an error.
#include <cstdint>
#include <string>
#include <string_view>

#include "companions/Companions.h"
#include "controller/CheckedColumns.h"
#include "controller/NDFL_Controller.h"
#include "support/Tools.h"
#include "tables/CustomTables.h"

namespace norvane {

namespace cmp = companions;

namespace {

// One column of the record being checked; a column the configuration lacks (a null field) reads
// as one without a value.
class Column {
public:
    explicit Column(const TCustomField* field) : f_(field) {}
    bool IsNull() const { return !f_ || f_->IsNull(); }
    bool Blank() const { return !f_ || f_->IsBlank(); }
    std::string Text() const { return f_ ? f_->Text() : std::string(); }
    int64_t Money() const { return f_ ? f_->Money() : 0; }
    std::string Path() const { return f_ ? f_->Path() : std::string(); }
    bool Present() const { return f_ && f_->Present(); }

private:
    const TCustomField* f_;
};

// A record that names a column keeps the column's path; a column that supplied no value has none,
// and then the record keeps the place FillErrorInfo gave it (the row), so that no finding inside
// a certificate is left without a location.
void SetPath(TErrorInfo& info, const std::string& path) {
    if (!path.empty()) info.Path = path;
}

// The same for a finding of the certificate record: a column without a path names the
// certificate, since what FillErrorInfo gives at the certificate's end is whichever block was
// read last.
void SetPath(TErrorInfo& info, const std::string& path, const std::string& certificate) {
    info.Path = path.empty() ? certificate : path;
}

}  // namespace

void TNDFL_Controller::CheckRecord(int tableIndex) {
    if (!ChecksEnabled) return;
    using C = TCheckedColumns;
    if (tableIndex == SprTable_) {
        auto spr = [&](C::Spr c) { return Column(Columns_.SprField(*Tables_, SprTable_, c)); };

        // Agent and year against the file's first certificate.
        const bool organisation = !spr(C::kInnUl).IsNull();
        const std::string innUl = spr(C::kInnUl).Text(), innFl = spr(C::kAgentInnFl).Text();
        const std::string& inn = organisation ? innUl : innFl;
        const std::string year = spr(C::kYear).Text();
        if (SprNo_ == 1) {
            FirstYear_ = year;
            FirstAgentINN_ = inn;
        } else {
            if (!SameString(inn, FirstAgentINN_)) {
                TErrorInfo info;
                info.Code = 50;
                FillErrorInfo(info);
                info.ErrType = etError;
                SetPath(info, spr(organisation ? C::kInnUl : C::kAgentInnFl).Path(), SprXPath_);
                info.Value = inn;
                RegisterError(info);
            }
            if (!SameString(year, FirstYear_)) {
                TErrorInfo info;
                info.Code = 51;
                FillErrorInfo(info);
                info.ErrType = etError;
                SetPath(info, spr(C::kYear).Path(), SprXPath_);
                info.Value = year;
                RegisterError(info);
            }
        }

        // Duplicate in the storage.
        if (CreateStorage) {
            try {
                CheckDuplicate();
            } catch (const std::exception& e) {
                FatalError(WithStorageDetails(std::string("Ошибка в модуле Brackwell.DLL:\r\n") +
                                              e.what()));
            }
        }

        // The total income against the certificate's income rows.
        if (spr(C::kIncomeTotal).Money() != SprInfo_.IncomeTotal) {
            TErrorInfo info;
            info.Code = 31;
            FillErrorInfo(info);
            SetPath(info, spr(C::kIncomeTotal).Path(), SprXPath_);
            info.Value = spr(C::kIncomeTotal).Text();
            info.ErrType = etError;
            RegisterError(info);
        }

        // The recipient's names, in Cyrillic for a citizen.
        const bool citizenOfRussia = spr(C::kCitizenship).Text() == "643";
        const std::string citizen = citizenOfRussia ? "1" : "2";
        for (C::Spr name : {C::kSurname, C::kName, C::kPatronymic})
            CheckRequisite(std::string(C::kSprNames[name]), spr(name).Text(), citizen,
                           spr(name).Path());

        // An address: a resident citizen needs one in Russia. What is missing has no element;
        // the finding names the certificate rather than whichever block happened to end last.
        const bool citizenWithoutRegion = spr(C::kCitizenship).Text() == "643" &&
                                          spr(C::kStatus).Text() == "1" &&
                                          !spr(C::kRegion).Present();
        if (citizenWithoutRegion ||
            (!spr(C::kRegion).Present() && !spr(C::kAddressText).Present())) {
            TErrorInfo info = PrepareError(citizenWithoutRegion ? 39 : 40);
            SetPath(info, SprXPath_);
            RegisterError(info);
        }

        // The tax agent, and its OKATO code.
        if (innUl.empty() && innFl.empty()) {
            TErrorInfo info;
            info.Code = 46;
            info.ErrType = etError;
            info.Text = "Отсутствуют данные о налоговом агенте";
            FillErrorInfo(info);
            SetPath(info, spr(C::kAgent).Path(), SprXPath_);
            RegisterError(info);
        } else {
            const Column okato = spr(innUl.empty() ? C::kOkatoFl : C::kOkatoUl);
            CheckRequisite("ОКАТО", okato.Text(), SprPath_, okato.Path());
        }

        // Refunded, offset, owed and collected tax stay within the tax calculated.
        static constexpr std::pair<C::Spr, int32_t> kLimits[] = {
            {C::kRefund, 57}, {C::kOffset, 58}, {C::kDebtRecipient, 59}, {C::kCollection, 60}};
        const bool noTax = spr(C::kTaxCalculated).Blank();
        const int64_t tax = noTax ? 0 : spr(C::kTaxCalculated).Money();
        for (const auto& [limited, code] : kLimits) {
            const Column column = spr(limited);
            if (noTax || column.Blank()) continue;
            const int64_t amount = column.Money();
            if (amount > 0 && amount > tax) {
                TErrorInfo info;
                info.Code = code;
                FillErrorInfo(info);
                SetPath(info, column.Path(), SprXPath_);
                info.Value = column.Text();
                RegisterError(info);
            }
        }
        return;
    }

    const TCustomTable* record = Tables_->Items(tableIndex);
    const std::string table = record ? record->Name() : std::string();
    const bool incomeRow = SameString(table, "TMP_DV");
    if (!incomeRow && !SameString(table, "TMP_SV") && !SameString(table, "TMP_IV")) return;
    auto row = [&](C::Row c) { return Column(Columns_.RowField(*Tables_, tableIndex, c)); };
    const Column income = row(C::kIncome), incomeCode = row(C::kIncomeCode);
    const Column deduction = row(C::kDeduction), deductionCode = row(C::kDeductionCode);

    // A total past the range of the money type stays at its bound rather than wrapping round to
    // an amount a total may be written as, so the sum check reports the certificate.
    if (incomeRow && !income.IsNull())
        SprInfo_.IncomeTotal = AddMoney(SprInfo_.IncomeTotal, income.Money());

    // The deduction code and amount: both, for the deduction rules, or neither.
    if (!deductionCode.IsNull() && !deduction.IsNull()) {
        // Six items: the book folder, the kind of row, the income code, the rate, the income and
        // the deduction, the amounts as the file wrote them.
        const std::string rate = Column(Columns_.SprField(*Tables_, SprTable_, C::kRate)).Text();
        const std::string context = incomeRow ? SprPath_ + "|1|" + incomeCode.Text() + "|" + rate +
                                                    "|" + income.Text() + "|" + deduction.Text()
                                              : SprPath_ + "|2||" + rate + "||" + deduction.Text();
        CheckRequisite("КодВычет", deductionCode.Text(), context, deductionCode.Path());
    } else if (!deductionCode.IsNull() || !deduction.IsNull()) {
        RegisterError(PrepareError(38));
    }

    // The income code and amount go together.
    if (incomeRow) {
        if (incomeCode.Blank() && !income.Blank()) {
            TErrorInfo info = PrepareError(52);
            SetPath(info, incomeCode.Path());
            RegisterError(info);
        } else if (!incomeCode.Blank() && income.Blank()) {
            TErrorInfo info = PrepareError(53);
            SetPath(info, income.Path());
            RegisterError(info);
        }
    }
}

void TNDFL_Controller::CheckDuplicate() {
    using C = TCheckedColumns;
    // The key of the certificate, in the order the storage manager takes it; the income year
    // last, since a person's certificates of two years are two certificates.
    static constexpr std::pair<std::string_view, C::Spr> kKey[] = {
        {cmp::kStorageSprNum, C::kNumber},
        {cmp::kStorageSprData, C::kDate},
        {cmp::kStorageSprStavka, C::kRate},
        {cmp::kStorageSprInnUl, C::kInnUl},
        {cmp::kStorageSprKppUl, C::kKpp},
        {cmp::kStorageSprInnFl, C::kAgentInnFl},
        {cmp::kStorageOkato, C::kOkatoUl},
        {cmp::kStorageFlFam, C::kSurname},
        {cmp::kStorageFlNam, C::kName},
        {cmp::kStorageFlOtch, C::kPatronymic},
        {cmp::kStorageFlDRogd, C::kBirthDate},
        {cmp::kStorageFlInn, C::kInnFl},
        {cmp::kStorageFlDokKod, C::kDocumentKind},
        {cmp::kStorageFlDokSer, C::kDocumentNumber},
        {cmp::kStorageSprGod, C::kYear},
    };
    for (const auto& [property, column] : kKey) {
        // The text of the column; a text value goes as the buffer holds it, converted nowhere.
        const TCustomField* f = Columns_.SprField(*Tables_, SprTable_, column);
        if (f && f->Value().IsString()) Storage_.Put(property, f->Value());
        else Storage_.Put(property, com::Variant::FromUtf8(Column(f).Text()));
    }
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
