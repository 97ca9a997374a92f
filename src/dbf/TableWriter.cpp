#include "dbf/TableWriter.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

#include "dbf/Date.h"
#include "dbf/Error.h"
#include "dbf/Field.h"
#include "dbf/Table.h"
#include "platform/fs/FileSystem.h"

namespace dbf {

namespace {

void Put16(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void Put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

bool ValidName(const std::string& n) {
    if (n.empty() || n.size() > 10) return false;
    for (unsigned char c : n)
        if (!(std::isalnum(c) || c == '_') || c >= 0x80) return false;
    return true;
}

}  // namespace

TableWriter TableWriter::Create(const std::filesystem::path& path, std::vector<FieldSpec> fields,
                                const WriteOptions& options) {
    TableWriter w;
    w.path_ = path;
    w.options_ = options;
    if (options.version != 0x03 && options.version != 0x30)
        throw Error("Таблица " + path.string() +
                    ": запись поддерживается только для версий 0x03 и 0x30");
    if (fields.empty()) throw Error("Таблица " + path.string() + ": нет полей");
    uint32_t recordLength = 1;
    for (auto& f : fields) {
        for (auto& c : f.name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (!ValidName(f.name))
            throw Error("Таблица " + path.string() + ": недопустимое имя поля \"" + f.name + "\"");
        switch (f.type) {
            case 'C':
                if (f.length < 1 || f.length > 254)
                    throw Error("Таблица " + path.string() + ": неверная длина поля " + f.name);
                break;
            case 'N':
            case 'F':
                if (f.length < 1 || f.length > 20 || f.decimals >= f.length)
                    throw Error("Таблица " + path.string() + ": неверная длина поля " + f.name);
                break;
            case 'D':
                f.length = 8;
                f.decimals = 0;
                break;
            case 'L':
                f.length = 1;
                f.decimals = 0;
                break;
            case 'I':
                if (options.version != 0x30)
                    throw Error("Таблица " + path.string() + ": поле I только в Visual FoxPro");
                f.length = 4;
                f.decimals = 0;
                break;
            default:
                throw Error("Таблица " + path.string() + ": тип поля " + std::string(1, f.type) +
                            " не поддерживается при записи");
        }
        recordLength += f.length;
    }
    if (recordLength > 0xFFFF) throw Error("Таблица " + path.string() + ": слишком длинная запись");
    const uint32_t headerLength =
        32 + 32 * static_cast<uint32_t>(fields.size()) + 1 + (options.version == 0x30 ? 263 : 0);
    if (headerLength > 0xFFFF) throw Error("Таблица " + path.string() + ": слишком много полей");
    w.fields_ = std::move(fields);
    w.headerLength_ = static_cast<uint16_t>(headerLength);
    w.recordLength_ = static_cast<uint16_t>(recordLength);

    w.out_ = std::make_unique<nvfs::ReplacementFile>(path.string());
    if (nvfs::IoError e = w.out_->Open())
        throw Error("Не удалось создать файл " + w.out_->TempPath() + ": " + e.Reason());
    std::vector<unsigned char> header(headerLength, 0);
    header[0] = options.version;
    Put16(&header[8], headerLength);
    Put16(&header[10], recordLength);
    header[29] = options.codePageMark.value_or(MarkOfCodePage(options.codePage));
    uint32_t offset = 1;
    for (size_t i = 0; i < w.fields_.size(); ++i) {
        unsigned char* f = &header[32 + 32 * i];
        std::memcpy(f, w.fields_[i].name.data(), w.fields_[i].name.size());
        f[11] = static_cast<unsigned char>(w.fields_[i].type);
        Put32(f + 12, offset);  // FoxPro keeps the displacement; dBase readers ignore it
        f[16] = static_cast<unsigned char>(w.fields_[i].length);
        f[17] = w.fields_[i].decimals;
        offset += w.fields_[i].length;
    }
    header[32 + 32 * w.fields_.size()] = 0x0D;
    w.WriteOrFail(header.data(), header.size());
    return w;
}

TableWriter::TableWriter(TableWriter&& o) noexcept = default;

// Without Close the replacement is abandoned: the table on disk stays as it was.
TableWriter::~TableWriter() = default;

void TableWriter::WriteOrFail(const void* data, size_t size) {
    if (nvfs::IoError e = out_->Write(std::string_view(static_cast<const char*>(data), size)))
        throw Error("Ошибка записи в файл " + out_->TempPath() + ": " + e.Reason());
}

std::string TableWriter::Encode(size_t i, std::string_view value) const {
    const FieldSpec& f = fields_.at(i);
    auto tooLong = [&] {
        return Error("Значение \"" + std::string(value) + "\" не помещается в поле " + f.name +
                     " таблицы " + path_.string());
    };
    std::string_view trimmed = value;
    while (!trimmed.empty() && trimmed.front() == ' ') trimmed.remove_prefix(1);
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.remove_suffix(1);
    std::string out;
    switch (f.type) {
        case 'C': {
            // NUL stands for "no such character" in the converted text; the input has none.
            out = nvlocale::FromUtf8(value, options_.codePage, options_.strictText ? '\0' : '?');
            if (options_.strictText && out.find('\0') != std::string::npos)
                throw Error("Значение \"" + std::string(value) + "\" поля " + f.name +
                            " содержит символ, которого нет в кодовой странице таблицы " +
                            path_.string());
            if (out.size() > f.length) throw tooLong();
            out.resize(f.length, ' ');
            return out;
        }
        case 'N':
        case 'F': {
            if (trimmed.empty()) return std::string(f.length, ' ');
            auto v = ParseNumber(trimmed);
            if (!v)
                throw Error("Значение \"" + std::string(value) + "\" поля " + f.name +
                            " не число (таблица " + path_.string() + ")");
            out = FormatFixed(*v, f.decimals);
            if (out.size() > f.length) throw tooLong();
            return std::string(f.length - out.size(), ' ') + out;
        }
        case 'D': {
            auto d = Date::ParseDtos(trimmed);
            if (!d)
                throw Error("Значение \"" + std::string(value) + "\" поля " + f.name +
                            " не дата ГГГГММДД (таблица " + path_.string() + ")");
            return d->Empty() ? std::string(8, ' ') : d->ToDtos();
        }
        case 'L': {
            if (trimmed.empty() || trimmed == "?") return " ";
            auto b = ParseLogical(trimmed);
            if (!b || trimmed.size() != 1)
                throw Error("Значение \"" + std::string(value) + "\" поля " + f.name +
                            " не логическое (таблица " + path_.string() + ")");
            return *b ? "T" : "F";
        }
        case 'I': {
            auto v = ParseNumber(trimmed.empty() ? std::string_view("0") : trimmed);
            if (!v || *v != std::floor(*v) || *v < -2147483648.0 || *v > 2147483647.0)
                throw Error("Значение \"" + std::string(value) + "\" поля " + f.name +
                            " не целое (таблица " + path_.string() + ")");
            out.resize(4);
            Put32(reinterpret_cast<unsigned char*>(out.data()),
                  static_cast<uint32_t>(static_cast<int32_t>(*v)));
            return out;
        }
    }
    return std::string(f.length, ' ');
}

void TableWriter::Append(const std::vector<std::string>& values, bool deleted) {
    if (values.size() != fields_.size())
        throw Error("Таблица " + path_.string() + ": в записи " + std::to_string(values.size()) +
                    " значений, а полей " + std::to_string(fields_.size()));
    record_.clear();
    for (size_t i = 0; i < fields_.size(); ++i) record_ += Encode(i, values[i]);
    AppendRaw(record_, deleted);
}

void TableWriter::AppendRaw(std::string_view bytes, bool deleted) {
    if (!out_) throw Error("Таблица " + path_.string() + " уже закрыта");
    if (bytes.size() + 1 != recordLength_)
        throw Error("Таблица " + path_.string() + ": запись длиной " +
                    std::to_string(bytes.size()) + " вместо " + std::to_string(recordLength_ - 1));
    if (count_ == 0xFFFFFFFFu) throw Error("Таблица " + path_.string() + ": слишком много записей");
    const char flag = deleted ? '*' : ' ';
    WriteOrFail(&flag, 1);
    WriteOrFail(bytes.data(), bytes.size());
    ++count_;
}

void TableWriter::Close() {
    if (!out_) return;
    const unsigned char eof = 0x1A;
    WriteOrFail(&eof, 1);
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    unsigned char head[8] = {options_.version, static_cast<unsigned char>(tm.tm_year % 256),
                             static_cast<unsigned char>(tm.tm_mon + 1),
                             static_cast<unsigned char>(tm.tm_mday)};
    Put32(head + 4, count_);
    if (nvfs::IoError e =
            out_->WriteAt(0, std::string_view(reinterpret_cast<char*>(head), sizeof head)))
        throw Error("Ошибка записи в файл " + out_->TempPath() + ": " + e.Reason());
    std::unique_ptr<nvfs::ReplacementFile> out = std::move(out_);
    if (nvfs::IoError e = out->Commit()) {
        if (e.op == nvfs::Op::Rename)
            throw Error("Не удалось записать файл " + path_.string() + ": " + e.Reason());
        throw Error("Ошибка записи в файл " + out->TempPath() + ": " + e.Reason());
    }
}

}  // namespace dbf
