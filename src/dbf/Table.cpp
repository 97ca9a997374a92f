#include "dbf/Table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dbf/Error.h"
#include "dbf/TextCodePage.h"
#include "platform/vcl/FileNames.h"

namespace dbf {

namespace {

uint16_t U16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool KnownVersion(uint8_t v) {
    switch (v) {
        case 0x02:
        case 0x03:
        case 0x04:
        case 0x05:
        case 0x30:
        case 0x31:
        case 0x32:
        case 0x43:
        case 0x63:
        case 0x83:
        case 0x8B:
        case 0x8E:
        case 0xCB:
        case 0xF5:
        case 0xFB: return true;
        default: return false;
    }
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

}  // namespace

std::optional<nvlocale::CodePage> CodePageOfMark(uint8_t mark) {
    switch (mark) {
        case 0x65:
        case 0x26: return nvlocale::CodePage::Cp866;
        case 0xC9:
        case 0x57: return nvlocale::CodePage::Cp1251;
        default: return std::nullopt;
    }
}

uint8_t MarkOfCodePage(nvlocale::CodePage cp) {
    return cp == nvlocale::CodePage::Cp1251 ? 0xC9 : 0x65;
}

void Table::Fail(const std::string& what) const {
    throw Error("Файл " + path_.string() + " не является корректной таблицей DBF: " + what);
}

Table Table::Open(const std::filesystem::path& path, const OpenOptions& options) {
    Table t;
    t.path_ = path;
    t.file_ = MappedFile(path, options.writable);
    const unsigned char* d = t.file_.Data();
    const size_t size = t.file_.Size();
    if (size < 32) t.Fail("файл короче заголовка (" + std::to_string(size) + " байт)");
    t.version_ = d[0];
    if (!KnownVersion(t.version_)) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", t.version_);
        t.Fail(std::string("неизвестная версия ") + hex);
    }
    t.headerCount_ = U32(d + 4);
    t.headerLength_ = U16(d + 8);
    t.recordLength_ = U16(d + 10);
    t.mark_ = d[29];
    if (t.headerLength_ < 33)
        t.Fail("длина заголовка " + std::to_string(t.headerLength_) + " меньше допустимой");
    if (t.headerLength_ > size)
        t.Fail("длина заголовка " + std::to_string(t.headerLength_) + " больше длины файла");
    if (t.recordLength_ < 1) t.Fail("нулевая длина записи");

    // Descriptors run from byte 32 to the 0x0D terminator. Files without the terminator exist, so
    // the header length bounds the walk too; a descriptor cannot begin with NUL, which ends a
    // header padded with zeros.
    uint32_t offset = 1;
    for (size_t pos = 32; pos + 32 <= t.headerLength_; pos += 32) {
        const unsigned char* f = d + pos;
        if (f[0] == 0x0D || f[0] == 0x00) break;
        Field field;
        size_t n = 0;
        while (n < 11 && f[n] != 0) ++n;
        field.name.assign(reinterpret_cast<const char*>(f), n);
        while (!field.name.empty() && field.name.back() == ' ') field.name.pop_back();
        field.type = static_cast<char>(f[11]);
        field.length = f[16];
        field.decimals = f[17];
        field.flags = f[18];
        // Clipper and FoxPro keep the high byte of a long character field in the decimals byte.
        if (field.type == FieldType::Character && !t.IsVisualFoxPro() && field.decimals > 0) {
            field.length = static_cast<uint16_t>(field.length | (field.decimals << 8));
            field.decimals = 0;
        }
        field.offset = offset;
        offset += field.length;
        if (offset > t.recordLength_)
            t.Fail("поле " + field.name + " выходит за длину записи " +
                   std::to_string(t.recordLength_));
        t.fields_.push_back(std::move(field));
    }
    if (t.fields_.empty()) t.Fail("в заголовке нет описаний полей");

    const uint64_t fits = (size - t.headerLength_) / t.recordLength_;
    t.count_ = static_cast<uint32_t>(std::min<uint64_t>(t.headerCount_, fits));
    t.OpenMemoFile();
    const auto marked = CodePageOfMark(t.mark_);
    t.codePage_ = marked ? *marked : t.CodePageFromText(options.undecidedCodePage);
    return t;
}

nvlocale::CodePage Table::CodePageFromText(std::optional<nvlocale::CodePage> undecided) const {
    std::vector<const Field*> text;
    for (const Field& f : fields_)
        if (f.type == FieldType::Character) text.push_back(&f);
    TextCodePage sample;
    const uint32_t last = undecided ? std::min(count_, kTextSampleRecords) : count_;
    for (uint32_t r = 1; r <= last && !sample.Enough(); ++r) {
        const std::string_view rec = Record(r);
        for (const Field* f : text) sample.Add(rec.substr(f->offset, f->length));
    }
    switch (sample.Verdict()) {
        case TextCodePage::Result::Same: return undecided.value_or(nvlocale::CodePage::Cp866);
        case TextCodePage::Result::Cp866: return nvlocale::CodePage::Cp866;
        case TextCodePage::Result::Cp1251: return nvlocale::CodePage::Cp1251;
        default: break;
    }
    if (undecided) return *undecided;
    char mark[8];
    std::snprintf(mark, sizeof mark, "0x%02X", mark_);
    throw Error("В таблице " + path_.string() + " нет отметки кодовой страницы (байт 29: " + mark +
                "), а по тексту её не определить: " + sample.Reason());
}

void Table::OpenMemoFile() {
    const Field* memoField = nullptr;
    for (const Field& f : fields_)
        if (f.IsMemo(IsVisualFoxPro())) {
            memoField = &f;
            break;
        }
    if (!memoField) return;
    const bool foxpro = IsVisualFoxPro() || version_ == 0xF5 || version_ == 0xFB;
    const bool dbase4 = version_ == 0x8B || version_ == 0xCB || version_ == 0x8E;
    const std::string dir = path_.has_parent_path() ? path_.parent_path().string() : std::string();
    const std::string stem = path_.stem().string();
    const char* exts[2] = {foxpro ? ".fpt" : ".dbt", foxpro ? ".dbt" : ".fpt"};
    for (const char* ext : exts) {
        const std::string found = vcl::FindFileNoCase(dir, stem + ext);
        if (found.empty()) continue;
        const MemoFile::Kind kind = std::string_view(ext) == ".fpt" ? MemoFile::Kind::FoxPro
                                    : dbase4                        ? MemoFile::Kind::DBase4
                                                                    : MemoFile::Kind::DBase3;
        memo_ = std::make_shared<const MemoFile>(MemoFile::Open(found, kind));
        return;
    }
    std::filesystem::path expected = path_;
    expected.replace_extension(exts[0]);
    throw Error("Не найден файл мемо-полей " + expected.string() + " таблицы " + path_.string() +
                " (поле " + memoField->name + ")");
}

int Table::FieldIndex(std::string_view name) const {
    for (size_t i = 0; i < fields_.size(); ++i)
        if (EqualNoCase(fields_[i].name, name)) return static_cast<int>(i);
    return -1;
}

int Table::RequireField(std::string_view name) const {
    int i = FieldIndex(name);
    if (i < 0) throw Error("В таблице " + path_.string() + " нет поля " + std::string(name));
    return i;
}

std::string_view Table::Record(uint32_t recno) const {
    if (recno < 1 || recno > count_)
        throw Error("Номер записи " + std::to_string(recno) + " вне таблицы " + path_.string() +
                    " (записей: " + std::to_string(count_) + ")");
    const size_t at = headerLength_ + static_cast<size_t>(recno - 1) * recordLength_;
    return {reinterpret_cast<const char*>(file_.Data()) + at, recordLength_};
}

std::string_view Table::Raw(uint32_t recno, int field) const {
    if (field < 0 || static_cast<size_t>(field) >= fields_.size())
        throw Error("Неверный номер поля " + std::to_string(field) + " таблицы " + path_.string());
    const Field& f = fields_[field];
    return Record(recno).substr(f.offset, f.length);
}

std::string Table::Text(uint32_t recno, int field) const {
    const Field& f = fields_.at(static_cast<size_t>(field));
    std::string_view raw = Raw(recno, field);
    if (f.type == FieldType::Memo) return nvlocale::ToUtf8(Memo(recno, field), codePage_);
    if (f.IsMemo(IsVisualFoxPro())) return {};
    if (f.type == FieldType::Integer || f.type == FieldType::Currency ||
        (f.type == FieldType::Double && IsVisualFoxPro())) {
        auto v = Number(recno, field);
        if (!v) return {};
        return f.type == FieldType::Integer ? FormatFixed(*v, 0) : FormatShortest(*v);
    }
    while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\0')) raw.remove_suffix(1);
    return nvlocale::ToUtf8(raw, codePage_);
}

std::string_view Table::Memo(uint32_t recno, int field) const {
    const std::string_view raw = Raw(recno, field);
    const Field& f = fields_[static_cast<size_t>(field)];
    if (!f.IsMemo(IsVisualFoxPro()))
        throw Error("Поле " + f.name + " таблицы " + path_.string() + " не мемо-поле");
    const auto block = ParseMemoBlock(raw, IsVisualFoxPro() && f.length == 4);
    if (!block) return {};
    try {
        return memo_->Read(*block);
    } catch (const Error& e) {
        throw Error(std::string(e.what()) + " (таблица " + path_.string() + ", запись " +
                    std::to_string(recno) + ", поле " + f.name + ")");
    }
}

std::optional<double> Table::Number(uint32_t recno, int field) const {
    const Field& f = fields_.at(static_cast<size_t>(field));
    std::string_view raw = Raw(recno, field);
    switch (f.type) {
        case FieldType::Numeric:
        case FieldType::Float: return ParseNumber(raw);
        case FieldType::Integer: {
            auto v = ParseInteger(raw);
            return v ? std::optional<double>(*v) : std::nullopt;
        }
        case FieldType::Currency: return ParseCurrency(raw);
        case FieldType::Double: return IsVisualFoxPro() ? ParseDouble(raw) : std::nullopt;
        default: return std::nullopt;
    }
}

Date Table::DateValue(uint32_t recno, int field) const {
    return Date::ParseDtos(Raw(recno, field)).value_or(Date{});
}

std::optional<bool> Table::Logical(uint32_t recno, int field) const {
    return ParseLogical(Raw(recno, field));
}

unsigned char* Table::Mutable(size_t offset, size_t length) {
    unsigned char* p = file_.MutableData();
    if (!p) throw Error("Таблица " + path_.string() + " открыта только для чтения");
    if (offset + length > file_.Size()) Fail("запись за концом файла");
    return p + offset;
}

void Table::WriteRaw(uint32_t recno, int field, std::string_view bytes) {
    Record(recno);  // range check
    const Field& f = fields_.at(static_cast<size_t>(field));
    if (bytes.size() > f.length)
        throw Error("Значение длиной " + std::to_string(bytes.size()) + " не помещается в поле " +
                    f.name + " (" + std::to_string(f.length) + ") таблицы " + path_.string());
    unsigned char* p = Mutable(
        headerLength_ + static_cast<size_t>(recno - 1) * recordLength_ + f.offset, f.length);
    if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
    std::memset(p + bytes.size(), ' ', f.length - bytes.size());
}

void Table::SetDeleted(uint32_t recno, bool deleted) {
    Record(recno);
    *Mutable(headerLength_ + static_cast<size_t>(recno - 1) * recordLength_, 1) =
        deleted ? '*' : ' ';
}

void Table::SetCodePageMark(uint8_t mark) {
    *Mutable(29, 1) = mark;
    mark_ = mark;
    if (auto cp = CodePageOfMark(mark)) codePage_ = *cp;
}

void Table::Flush() { file_.Flush(); }

}  // namespace dbf
