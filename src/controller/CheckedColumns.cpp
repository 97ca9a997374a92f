#include "controller/CheckedColumns.h"

#include "tables/CustomTables.h"

namespace norvane {

const std::vector<int>& TCheckedColumns::Positions(const TCustomTables& tables, int table,
                                                   bool certificate) {
    static const std::vector<int> kNone;
    if (table < 0 || table >= tables.Count()) return kNone;
    if (positions_.size() < static_cast<size_t>(tables.Count())) positions_.resize(tables.Count());
    std::vector<int>& p = positions_[table];
    if (p.empty()) {
        const TCustomTable& t = *tables.Items(table);
        if (certificate)
            for (std::string_view name : kSprNames) p.push_back(t.IndexOfField(name));
        else
            for (std::string_view name : kRowNames) p.push_back(t.IndexOfField(name));
    }
    return p;
}

const TCustomField* TCheckedColumns::SprFieldFirst(const TCustomTables& tables, int table,
                                                   Spr column) {
    const std::vector<int>& p = Positions(tables, table, true);
    return p.size() == kSprCount ? tables.Items(table)->Field(p[column]) : nullptr;
}

const TCustomField* TCheckedColumns::RowFieldFirst(const TCustomTables& tables, int table,
                                                   Row column) {
    const std::vector<int>& p = Positions(tables, table, false);
    return p.size() == kRowCount ? tables.Items(table)->Field(p[column]) : nullptr;
}

}  // namespace norvane
