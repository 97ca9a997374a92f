#include "tables/CustomTables.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/com/Bstr.h"
#include "platform/com/Utf.h"
#include "platform/locale/CodePage.h"
#include "platform/locale/RegionalSettings.h"
#include "platform/vcl/IniFile.h"
#include "support/Tools.h"
#include "tables/SqlNames.h"

namespace norvane {
namespace {

constexpr std::string_view kFileTable = "TMP_SP";
constexpr std::string_view kNumDoc = "NumDoc";

// What the statement's original 8-bit form would keep: every character windows-1251 lacks
// (and every invalid byte) becomes "?".
std::string Keep1251(std::string_view utf8) {
    return nvlocale::KeepRepresentable(utf8, nvlocale::CodePage::Cp1251);
}

// A by-reference value read as a plain one; the kinds the buffer can hold.
com::VARIANT PlainOf(const com::VARIANT& in) {
    const com::VARIANT* p = &in;
    while (p->vt == (com::VT_BYREF | com::VT_VARIANT) && p->pvarVal) p = p->pvarVal;
    com::VARIANT out{};
    out.vt = com::VT_EMPTY;
    if (!(p->vt & com::VT_BYREF)) return *p;
    if (!p->byref) return out;
    out.vt = p->vt & ~com::VT_BYREF;
    switch (out.vt) {
        case com::VT_I1: out.cVal = *reinterpret_cast<const char*>(p->byref); break;
        case com::VT_UI1: out.bVal = *p->pbVal; break;
        case com::VT_I2: out.iVal = *p->piVal; break;
        case com::VT_UI2: out.uiVal = *p->puiVal; break;
        case com::VT_I4: out.lVal = *p->plVal; break;
        case com::VT_UI4: out.ulVal = *p->pulVal; break;
        case com::VT_INT: out.intVal = *p->pintVal; break;
        case com::VT_UINT: out.uintVal = *reinterpret_cast<const uint32_t*>(p->byref); break;
        case com::VT_I8: out.llVal = *p->pllVal; break;
        case com::VT_UI8: out.ullVal = *reinterpret_cast<const uint64_t*>(p->byref); break;
        case com::VT_R4: out.fltVal = *p->pfltVal; break;
        case com::VT_R8: out.dblVal = *p->pdblVal; break;
        case com::VT_CY: out.cyVal = *p->pcyVal; break;
        case com::VT_DATE: out.date = *p->pdate; break;
        case com::VT_BOOL: out.boolVal = *p->pboolVal; break;
        case com::VT_BSTR: out.bstrVal = *p->pbstrVal; break;
        default: out.vt = com::VT_EMPTY; break;
    }
    return out;
}

// An automation date (days since 30.12.1899, the fraction being the time of day) in the
// regional short date form, followed by the time when there is one.
std::string DateText(double date) {
    if (!std::isfinite(date) || std::fabs(date) > 3.0e6) return GeneralFloatText(date);
    double days = std::floor(date);
    // Negative dates count the day backwards but the time forwards from midnight.
    double frac = std::fabs(date - std::trunc(date));
    long long secs = std::llround(frac * 86400.0);
    if (secs >= 86400) secs = 86399;
    // Days since 1899-12-30 to a civil date (proleptic Gregorian).
    long long z = static_cast<long long>(days) - 25569 + 719468;  // 25569: 1899-12-30 to 1970-01-01
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = yoe + era * 400;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    long long d = doy - (153 * mp + 2) / 5 + 1;
    long long m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    std::tm tm{};
    tm.tm_year = static_cast<int>(y - 1900);
    tm.tm_mon = static_cast<int>(m - 1);
    tm.tm_mday = static_cast<int>(d);
    std::string out = nvlocale::FormatShortDate(tm);
    if (secs != 0) {
        const std::string sep = nvlocale::TimeSeparator();
        char hh[4], mm[4], ss[4];
        std::snprintf(hh, sizeof hh, "%02d", static_cast<int>(secs / 3600));
        std::snprintf(mm, sizeof mm, "%02d", static_cast<int>(secs / 60 % 60));
        std::snprintf(ss, sizeof ss, "%02d", static_cast<int>(secs % 60));
        out += ' ';
        out += hh;
        out += sep;
        out += mm;
        out += sep;
        out += ss;
    }
    return out;
}

// The text of a value of any kind that a statement quotes.
std::string QuotedKindText(const com::VARIANT& p) {
    switch (p.vt) {
        case com::VT_EMPTY: return {};
        case com::VT_BSTR: return com::BstrToUtf8(p.bstrVal);
        case com::VT_BOOL: return p.boolVal ? "True" : "False";
        case com::VT_I1: return std::to_string(static_cast<int>(p.cVal));
        case com::VT_UI1: return std::to_string(p.bVal);
        case com::VT_UI2: return std::to_string(p.uiVal);
        case com::VT_UI4: return std::to_string(p.ulVal);
        case com::VT_UINT: return std::to_string(p.uintVal);
        case com::VT_UI8: return std::to_string(p.ullVal);
        case com::VT_R4: return GeneralFloatText(p.fltVal, nvlocale::DecimalSeparator());
        case com::VT_DATE: return DateText(p.date);
        default: {
            com::Variant copy(p);
            return copy.ToUtf8();
        }
    }
}

}  // namespace

// ---- field definitions and literals ----------------------------------------------------------

TFieldDefinition ParseFieldDefinition(std::string_view value) {
    TFieldDefinition def;
    std::string candidate = GetCommaItem(value, CountCommaItems(value));
    if (!candidate.empty() && candidate.front() == '$') {
        def.IsAttribute = true;
        candidate.erase(0, 1);
    }
    if (candidate.find(';') != std::string::npos) {
        def.Name = GetDelimitedItem(candidate, ';', 2);
        def.Source = GetDelimitedItem(value, ';', 1);
    } else {
        def.Name = std::move(candidate);
        def.Source = std::string(value);
    }
    return def;
}

std::string GeneralFloatText(double value, std::string_view sep) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
    if (value == 0) return "0";
    // 15 significant digits, rounded; the exponent is that of the rounded value.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.14e", value);
    std::string_view s(buf);
    std::string out;
    if (s.front() == '-') {
        out = "-";
        s.remove_prefix(1);
    }
    size_t e = s.find('e');
    std::string digits;
    for (char c : s.substr(0, e))
        if (c >= '0' && c <= '9') digits += c;
    int exponent = std::atoi(std::string(s.substr(e + 1)).c_str());
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    if (exponent >= -5 && exponent <= 14) {
        if (exponent >= 0) {
            size_t whole = static_cast<size_t>(exponent) + 1;
            if (digits.size() <= whole) {
                out += digits;
                out.append(whole - digits.size(), '0');
            } else {
                out += digits.substr(0, whole);
                out += sep;
                out += digits.substr(whole);
            }
        } else {
            out += '0';
            out += sep;
            out.append(static_cast<size_t>(-exponent - 1), '0');
            out += digits;
        }
        return out;
    }
    out += digits[0];
    if (digits.size() > 1) {
        out += sep;
        out += digits.substr(1);
    }
    out += 'E';
    out += std::to_string(exponent);
    return out;
}

namespace {

// Units written at the end of a buffer that is only ever grown: its size is its room, the text
// is the first `length` units, so that nothing is filled twice.
class UnitSink {
public:
    UnitSink(std::u16string& buffer, size_t length) : buffer_(buffer), length_(length) {}
    char16_t* Room(size_t units) {
        if (buffer_.size() - length_ < units)
            buffer_.resize(std::max(buffer_.size() * 2, length_ + units + 256));
        return buffer_.data() + length_;
    }
    void Wrote(const char16_t* end) { length_ = static_cast<size_t>(end - buffer_.data()); }
    void Put(char16_t c) {
        char16_t* o = Room(1);
        *o = c;
        Wrote(o + 1);
    }
    void Ascii(std::string_view ascii) {
        char16_t* o = Room(ascii.size());
        for (char c : ascii) *o++ = static_cast<char16_t>(static_cast<unsigned char>(c));
        Wrote(o);
    }
    void Units(std::u16string_view units) {
        char16_t* o = Room(units.size());
        std::memcpy(o, units.data(), units.size() * sizeof(char16_t));
        Wrote(o + units.size());
    }
    size_t Length() const { return length_; }
    const char16_t* Data() const { return buffer_.data(); }

private:
    std::u16string& buffer_;
    size_t length_;
};

template <class Int>
void PutInteger(UnitSink& out, Int value) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.Ascii(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

// The name as a statement writes it: quoted unless it is a plain name.
std::u16string SqlNameOf(std::string_view name) { return com::Utf8ToUtf16(SqlName(name)); }

// What a unit of a quoted text becomes in a statement: itself, '"' for an apostrophe, 0 for a
// character that windows-1251 lacks (it becomes "?"). Built once from the code page's own
// table of its 256 bytes, so that it says what KeepRepresentable says.
class QuotedUnits {
public:
    QuotedUnits() {
        for (unsigned c = 0; c < 0x80; ++c) unit_[c] = static_cast<char16_t>(c);
        unit_[u'\''] = u'"';
        for (unsigned b = 0x80; b < 0x100; ++b) {
            const std::string byte(1, static_cast<char>(b));
            const std::u16string u = com::Utf8ToUtf16(nvlocale::Cp1251ToUtf8(byte));
            if (u.size() == 1 && u[0] != u'\uFFFD') unit_[u[0]] = u[0];
        }
    }
    char16_t operator[](char16_t c) const { return unit_[c]; }

private:
    std::array<char16_t, 65536> unit_{};
};

const QuotedUnits& TheQuotedUnits() {
    static const QuotedUnits units;
    return units;
}

// A text literal: the units between its apostrophes written in one pass.
void PutQuoted(UnitSink& out, std::u16string_view text, const QuotedUnits& units) {
    const size_t n = text.size();
    char16_t* o = out.Room(n + 2);
    *o++ = u'\'';
    for (size_t i = 0; i < n; ++i) {
        const char16_t c = text[i];
        const char16_t kept = units[c];
        if (kept) {
            *o++ = kept;
            continue;
        }
        // Surrogates are never in the code page; a pair stands for one character.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF)
            ++i;
        *o++ = u'?';
    }
    *o++ = u'\'';
    out.Wrote(o);
}

// The same for a text held as well-formed UTF-8, decoded and filtered in one pass: what
// PutQuoted makes of its UTF-16 form (a character beyond the basic plane, a surrogate pair
// there, becomes one "?").
void PutQuotedUtf8(UnitSink& out, std::string_view utf8, const QuotedUnits& units) {
    char16_t* o = out.Room(utf8.size() + 2);
    *o++ = u'\'';
    const size_t n = utf8.size();
    for (size_t i = 0; i < n;) {
        const unsigned char b = static_cast<unsigned char>(utf8[i]);
        char16_t c;
        if (b < 0x80) {
            c = b;
            ++i;
        } else if (b < 0xE0) {
            c = static_cast<char16_t>(((b & 0x1Fu) << 6) |
                                      (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu));
            i += 2;
        } else if (b < 0xF0) {
            c = static_cast<char16_t>(((b & 0x0Fu) << 12) |
                                      ((static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu) << 6) |
                                      (static_cast<unsigned char>(utf8[i + 2]) & 0x3Fu));
            i += 3;
        } else {
            *o++ = u'?';
            i += 4;
            continue;
        }
        const char16_t kept = units[c];
        *o++ = kept ? kept : u'?';
    }
    *o++ = u'\'';
    out.Wrote(o);
}

void PutSqlLiteral(UnitSink& out, const com::VARIANT& value, const QuotedUnits& units) {
    com::VARIANT p = PlainOf(value);
    switch (p.vt) {
        case com::VT_NULL: out.Ascii("NULL"); return;
        case com::VT_I2: PutInteger(out, p.iVal); return;
        case com::VT_I4: PutInteger(out, p.lVal); return;
        case com::VT_INT: PutInteger(out, p.intVal); return;
        case com::VT_I8: PutInteger(out, p.llVal); return;
        case com::VT_R8: out.Ascii(GeneralFloatText(p.dblVal)); return;
        case com::VT_CY: out.Ascii(MoneyToText(p.cyVal.int64, ".")); return;
        case com::VT_BSTR:
            // Most values are element texts: straight from the automation string, filtered on
            // the way.
            PutQuoted(out,
                      p.bstrVal ? std::u16string_view(p.bstrVal, ::SysStringLen(p.bstrVal))
                                : std::u16string_view(),
                      units);
            return;
        default: PutQuoted(out, com::Utf8ToUtf16(Keep1251(QuotedKindText(p))), units); return;
    }
}

}  // namespace

void AppendSqlLiteral(std::u16string& out, const com::VARIANT& value) {
    UnitSink sink(out, out.size());
    PutSqlLiteral(sink, value, TheQuotedUnits());
    out.resize(sink.Length());
}

std::string SqlLiteral(const com::VARIANT& value) {
    std::u16string out;
    AppendSqlLiteral(out, value);
    return com::Utf16ToUtf8(out);
}

// ---- TCustomField ------------------------------------------------------------------------------

TCustomField::TCustomField(std::string name, std::string source, bool isAttribute, bool notStored)
    : name_(std::move(name)),
      sqlName_(SqlNameOf(name_)),
      source_(std::move(source)),
      isAttribute_(isAttribute),
      notStored_(notStored),
      value_(com::Variant::Null()) {}

void TCustomField::MakeVariant() const {
    com::Variant made = com::Variant::FromUtf8(text_);
    value_.Swap(made);
    textPending_ = false;
}

bool TCustomField::IsBlank() const { return hasText_ ? text_.empty() : norvane::IsBlank(value_); }

std::string TCustomField::Text() const {
    if (hasText_) return text_;
    return value_.IsNull() ? std::string() : value_.ToUtf8();
}

int64_t TCustomField::Money() const { return hasText_ ? TextToMoney(text_) : VarToMoney(value_); }

void TCustomField::Clear() {
    if (value_.vt != com::VT_NULL) {
        value_.Clear();
        value_.vt = com::VT_NULL;
    }
    hasText_ = textPending_ = false;
    text_.clear();
    path_.clear();
    present_ = false;
}

void TCustomField::SetValue(const com::VARIANT& value) {
    if (&value == &value_) {
        // The field's own value given back: it stands as it is, no longer as a kept text.
        if (textPending_) MakeVariant();
        hasText_ = false;
        return;
    }
    com::Variant copy(value);
    value_.Swap(copy);
    hasText_ = textPending_ = false;
}

void TCustomField::SetData(const com::VARIANT& value, std::string_view path, bool present) {
    SetValue(value);
    path_.assign(path);
    present_ = present;
}

void TCustomField::SetData(com::Variant&& value, std::string_view path, bool present) {
    value_ = std::move(value);
    hasText_ = textPending_ = false;
    path_.assign(path);
    present_ = present;
}

void TCustomField::SetText(std::string_view text, std::string_view path, bool present) {
    // Well-formed UTF-8 reads back from its automation string as the same bytes; anything else
    // is changed on the way (U+FFFD), and keeps the old way of being converted when it is stored.
    if (!nvlocale::IsValidUtf8(text)) {
        SetData(com::Variant::FromUtf8(text), path, present);
        return;
    }
    if (value_.vt != com::VT_NULL) {
        value_.Clear();
        value_.vt = com::VT_NULL;
    }
    text_.assign(text);
    hasText_ = textPending_ = true;
    path_.assign(path);
    present_ = present;
}

// ---- TCustomTable ------------------------------------------------------------------------------

TCustomTable::TCustomTable(std::string name) : name_(std::move(name)), sqlName_(SqlNameOf(name_)) {
    if (!SameString(name_, kFileTable, false)) AddField(std::string(kNumDoc), {}, false, false);
}

void TCustomTable::SetParent(std::string parent) {
    parent_ = std::move(parent);
    if (owner_) owner_->StructureChanged();
}

TCustomField* TCustomTable::Field(int position) const {
    if (position < 0 || position >= FieldCount()) return nullptr;
    return fields_[static_cast<size_t>(position)].get();
}

int TCustomTable::AddField(std::string name, std::string source, bool isAttribute, bool notStored) {
    const int position = FieldCount();
    auto field =
        std::make_unique<TCustomField>(std::move(name), std::move(source), isAttribute, notStored);
    byName_.emplace(field->Name(), position);
    if (numDoc_ < 0 && SameString(field->Name(), kNumDoc)) numDoc_ = position;
    if (isAttribute) ++attributeFields_;
    fields_.push_back(std::move(field));
    if (owner_) owner_->StructureChanged();
    return position;
}

void TCustomTable::LoadFields(const vcl::IniFile& ini) {
    const std::string section = "TABLE=" + name_;
    SetParent(ini.ReadString(section, "PARENT"));
    for (int n = 1;; ++n) {
        std::string value = ini.ReadString(section, "F" + std::to_string(n));
        if (value.empty()) break;
        TFieldDefinition def = ParseFieldDefinition(value);
        const int position =
            AddField(std::move(def.Name), std::move(def.Source), def.IsAttribute, false);
        fields_[static_cast<size_t>(position)]->configKey_ = "F" + std::to_string(n);
    }
}

void TCustomTable::ClearValues() {
    for (auto& f : fields_) f->Clear();
    written_ = false;
}

int TCustomTable::IndexOfField(std::string_view name) const {
    auto it = byName_.find(name);
    return it == byName_.end() ? -1 : it->second;
}

const com::Variant* TCustomTable::FindValue(std::string_view name) const {
    TCustomField* f = Field(IndexOfField(name));
    return f ? &f->Value() : nullptr;
}

com::Variant TCustomTable::GetValue(std::string_view name) const {
    const com::Variant* v = FindValue(name);
    return v ? *v : com::Variant::FromUtf8("");
}

void TCustomTable::SetValue(std::string_view name, const com::VARIANT& value) {
    SetValueByIndex(IndexOfField(name), value);
}

void TCustomTable::SetValueByIndex(int position, const com::VARIANT& value) {
    if (TCustomField* f = Field(position)) f->SetValue(value);
}

void TCustomTable::SetFieldData(int position, const com::VARIANT& value, std::string_view path,
                                bool present) {
    if (TCustomField* f = Field(position)) f->SetData(value, path, present);
}

void TCustomTable::SetFieldData(int position, com::Variant&& value, std::string_view path,
                                bool present) {
    if (TCustomField* f = Field(position)) f->SetData(std::move(value), path, present);
}

void TCustomTable::SetFieldText(int position, std::string_view text, std::string_view path,
                                bool present) {
    if (TCustomField* f = Field(position)) f->SetText(text, path, present);
}

std::string TCustomTable::GetPath(std::string_view name) const {
    TCustomField* f = Field(IndexOfField(name));
    return f ? f->Path() : std::string();
}

bool TCustomTable::IsPresent(std::string_view name) const {
    TCustomField* f = Field(IndexOfField(name));
    return f && f->Present();
}

std::string TCustomTable::ElementPath(int position) const {
    TCustomField* f = Field(position);
    return f ? parent_ + "," + f->Source() : std::string();
}

namespace {

// A stored field with a value; a plain Null is told without a call.
bool TakesPart(const TCustomField& f) {
    if (f.NotStored()) return false;
    if (f.HoldsText()) return true;
    const com::Variant& v = f.Value();
    if (v.vt == com::VT_NULL) return false;
    return !(v.vt & com::VT_BYREF) || !v.IsNull();
}

}  // namespace

com::Bstr TCustomTable::BuildInsertStatement() const {
    // The statement is written in the automation string form it travels in, into a buffer kept
    // from one record to the next. Its head (the names) is kept too: records of a table mostly
    // fill the same fields, and then the head is the same text.
    std::vector<int>& taking = takingPart_;
    taking.clear();
    for (size_t i = 0; i < fields_.size(); ++i)
        if (TakesPart(*fields_[i])) taking.push_back(static_cast<int>(i));
    if (taking.empty()) return {};
    if (taking != headFields_ || headLength_ == 0) {
        UnitSink head(statementBuffer_, 0);
        head.Units(u"INSERT INTO ");
        head.Units(sqlName_);
        head.Units(u" (");
        for (size_t k = 0; k < taking.size(); ++k) {
            if (k) head.Put(u',');
            head.Units(fields_[static_cast<size_t>(taking[k])]->SqlName());
        }
        head.Units(u") VALUES (");
        headFields_ = taking;
        headLength_ = head.Length();
    }
    UnitSink sql(statementBuffer_, headLength_);
    const QuotedUnits& units = TheQuotedUnits();
    for (size_t k = 0; k < taking.size(); ++k) {
        if (k) sql.Put(u',');
        const TCustomField& f = *fields_[static_cast<size_t>(taking[k])];
        if (f.hasText_) PutQuotedUtf8(sql, f.text_, units);
        else PutSqlLiteral(sql, f.Value(), units);
    }
    sql.Put(u')');
    return com::Bstr::Attach(SysAllocStringLen(sql.Data(), static_cast<com::UINT>(sql.Length())));
}

std::string TCustomTable::BuildInsertSQL() const { return BuildInsertStatement().utf8(); }

std::string TCustomTable::BuildDeclareSQL(const std::vector<std::string>& extraColumns) const {
    std::string columns;
    detail::FoldedMap<int> seen;
    auto add = [&](const std::string& name) {
        // A name given twice is one column (lookups find the first field of a name too).
        if (!seen.emplace(name, 0).second) return;
        if (!columns.empty()) columns += ',';
        columns += SqlName(name);
    };
    for (const auto& f : fields_)
        if (!f->NotStored()) add(f->Name());
    for (const auto& name : extraColumns) add(name);
    if (columns.empty()) return {};
    return "CREATE TABLE IF NOT EXISTS " + SqlName(name_) + " (" + columns + ")";
}

void TCustomTable::SetWritten(bool written) {
    written_ = written;
    if (written) writtenInRun_ = true;
}

// ---- TCustomTables -----------------------------------------------------------------------------

TCustomTables::TCustomTables() = default;
TCustomTables::~TCustomTables() = default;

TCustomTable* TCustomTables::Items(int index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return tables_[static_cast<size_t>(index)].get();
}

bool TCustomTables::LoadFromIni(const vcl::IniFile& ini) {
    try {
        const int first = Count();
        LoadTableList(ini);
        for (int i = first; i < Count(); ++i) tables_[static_cast<size_t>(i)]->LoadFields(ini);
        return true;
    } catch (...) {
        // Any fault of the configuration is one failed load, which the controller words itself.
        return false;
    }
}

void TCustomTables::LoadTableList(const vcl::IniFile& ini) {
    for (int n = 1;; ++n) {
        std::string name = ini.ReadString("STORAGE", "TABLE" + std::to_string(n));
        if (name.empty()) break;
        if (TCustomTable* t = Items(AddTable(name))) t->configKey_ = "TABLE" + std::to_string(n);
    }
}

int TCustomTables::AddTable(const std::string& name) {
    try {
        auto table = std::make_unique<TCustomTable>(name);
        const int index = Count();
        byName_.emplace(table->Name(), index);
        table->owner_ = this;
        tables_.push_back(std::move(table));
        StructureChanged();
        return index;
    } catch (...) {
        // Lookups and additions answer -1 rather than raise (out of memory here).
        return -1;
    }
}

int TCustomTables::IndexOfTable(std::string_view name) const {
    auto it = byName_.find(name);
    return it == byName_.end() ? -1 : it->second;
}

void TCustomTables::BuildPathIndex() const {
    byParent_.clear();
    byElementPath_.clear();
    std::string path;
    for (int t = 0; t < Count(); ++t) {
        const TCustomTable& table = *tables_[static_cast<size_t>(t)];
        byParent_.emplace(table.Parent(), t);
        for (int f = 0; f < table.FieldCount(); ++f) {
            const TCustomField& field = *table.fields_[static_cast<size_t>(f)];
            // A field without a source or fed by an attribute never matches an element path.
            if (field.Source().empty() || field.IsAttribute()) continue;
            path = table.Parent();
            path += ',';
            path += field.Source();
            byElementPath_.emplace(path, FieldRef{t, f});
        }
    }
    indexed_ = true;
}

int TCustomTables::IndexOfParent(std::string_view elementPath) const {
    try {
        if (!indexed_) BuildPathIndex();
    } catch (...) {
        // Out of memory while indexing: fall back to the plain scan.
        indexed_ = false;
        for (int t = 0; t < Count(); ++t)
            if (SameString(tables_[static_cast<size_t>(t)]->Parent(), elementPath, false)) return t;
        return -1;
    }
    auto it = byParent_.find(elementPath);
    return it == byParent_.end() ? -1 : it->second;
}

bool TCustomTables::FindFieldByPath(std::string_view elementPath, int& tableIndex,
                                    int& fieldPosition) const {
    try {
        if (!indexed_) BuildPathIndex();
        auto it = byElementPath_.find(elementPath);
        if (it == byElementPath_.end()) return false;
        tableIndex = it->second.table;
        fieldPosition = it->second.field;
        return true;
    } catch (...) {
        // Out of memory while indexing: not found now, and the index is rebuilt next time.
        indexed_ = false;
        return false;
    }
}

com::Variant TCustomTables::GetValue(int tableIndex, std::string_view name) const {
    if (TCustomTable* t = Items(tableIndex)) return t->GetValue(name);
    return com::Variant::FromUtf8("");
}

void TCustomTables::SetValue(int tableIndex, std::string_view name, const com::VARIANT& value) {
    if (TCustomTable* t = Items(tableIndex)) t->SetValue(name, value);
}

void TCustomTables::SetFieldData(int tableIndex, int fieldPosition, const com::VARIANT& value,
                                 std::string_view path, bool present) {
    if (TCustomTable* t = Items(tableIndex)) t->SetFieldData(fieldPosition, value, path, present);
}

void TCustomTables::SetFieldData(int tableIndex, int fieldPosition, com::Variant&& value,
                                 std::string_view path, bool present) {
    if (TCustomTable* t = Items(tableIndex))
        t->SetFieldData(fieldPosition, std::move(value), path, present);
}

void TCustomTables::SetFieldText(int tableIndex, int fieldPosition, std::string_view text,
                                 std::string_view path, bool present) {
    if (TCustomTable* t = Items(tableIndex)) t->SetFieldText(fieldPosition, text, path, present);
}

std::string TCustomTables::GetPath(int tableIndex, std::string_view name) const {
    if (TCustomTable* t = Items(tableIndex)) return t->GetPath(name);
    return {};
}

bool TCustomTables::IsPresent(int tableIndex, std::string_view name) const {
    TCustomTable* t = Items(tableIndex);
    return t && t->IsPresent(name);
}

void TCustomTables::BeginRun() {
    for (auto& t : tables_) {
        t->ClearValues();
        t->writtenInRun_ = false;
    }
}

}  // namespace norvane
