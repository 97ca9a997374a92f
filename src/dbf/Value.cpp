#include "dbf/Value.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "dbf/Field.h"

namespace dbf {

namespace {

// UTF-8 of every byte of a code page, taken once from the platform's tables: result expressions
// are converted on every search, and appending ready pieces is several times faster than
// converting character by character.
struct Utf8Table {
    std::array<std::array<char, 4>, 256> bytes{};
    std::array<unsigned char, 256> length{};
    explicit Utf8Table(nvlocale::CodePage cp) {
        for (int b = 0; b < 256; ++b) {
            const char c = static_cast<char>(b);
            std::string u = nvlocale::ToUtf8(std::string_view(&c, 1), cp);
            if (u.size() > 4) u = "?";
            length[b] = static_cast<unsigned char>(u.size());
            std::copy(u.begin(), u.end(), bytes[b].begin());
        }
    }
};

// UTF-16 of every byte of a code page, decoded from the UTF-8 table: both code pages are
// single-byte within the BMP, so a text converts unit for byte (the automation layer fills a
// string of the final length in one pass). A byte whose UTF-8 is not one character becomes "?".
struct Utf16Table {
    std::array<char16_t, 256> unit{};
    explicit Utf16Table(const Utf8Table& t) {
        for (int b = 0; b < 256; ++b) {
            const auto* u = reinterpret_cast<const unsigned char*>(t.bytes[b].data());
            char32_t c = U'?';
            switch (t.length[b]) {
                case 1: c = u[0] < 0x80 ? u[0] : U'?'; break;
                case 2: c = ((u[0] & 0x1F) << 6) | (u[1] & 0x3F); break;
                case 3: c = ((u[0] & 0x0F) << 12) | ((u[1] & 0x3F) << 6) | (u[2] & 0x3F); break;
                default: break;
            }
            unit[b] = (c >= 0xD800 && c < 0xE000) ? u'?' : static_cast<char16_t>(c);
        }
    }
};

const Utf8Table& Utf8Of(nvlocale::CodePage cp) {
    static const Utf8Table t866(nvlocale::CodePage::Cp866);
    static const Utf8Table t1251(nvlocale::CodePage::Cp1251);
    return cp == nvlocale::CodePage::Cp1251 ? t1251 : t866;
}

std::string ToUtf8Fast(std::string_view text, nvlocale::CodePage cp) {
    const Utf8Table& t = Utf8Of(cp);
    std::string out;
    out.resize(text.size() * 3);
    char* p = out.data();
    for (char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            *p++ = ch;
        } else {
            for (unsigned i = 0; i < t.length[b]; ++i) *p++ = t.bytes[b][i];
        }
    }
    out.resize(static_cast<size_t>(p - out.data()));
    return out;
}

}  // namespace

Value& Value::operator=(const Value& o) {
    if (this == &o) return *this;
    type = o.type;
    number = o.number;
    date = o.date;
    logical = o.logical;
    const char* sb = o.storage.data();
    if (!o.text.empty() && o.text.data() >= sb && o.text.data() <= sb + o.storage.size()) {
        storage = o.storage;
        text = std::string_view(storage.data() + (o.text.data() - sb), o.text.size());
    } else {
        text = o.text;
    }
    return *this;
}

void Value::SetOwnedText(std::string_view bytes) {
    storage.assign(bytes.data(), bytes.size());
    text = storage;
}

bool Value::IsEmpty() const {
    switch (type) {
        case ValueType::Character:
            for (char c : text)
                if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\0') return false;
            return true;
        case ValueType::Numeric: return number == 0;
        case ValueType::Date: return date.Empty();
        case ValueType::Logical: return !logical;
    }
    return true;
}

void CodePageToUtf16(std::string_view bytes, nvlocale::CodePage cp, char16_t* out) {
    static const Utf16Table t866(Utf8Of(nvlocale::CodePage::Cp866));
    static const Utf16Table t1251(Utf8Of(nvlocale::CodePage::Cp1251));
    const Utf16Table& t = cp == nvlocale::CodePage::Cp1251 ? t1251 : t866;
    for (char ch : bytes) *out++ = t.unit[static_cast<unsigned char>(ch)];
}

std::string Value::ToUtf8(nvlocale::CodePage cp) const {
    switch (type) {
        case ValueType::Character: return ToUtf8Fast(text, cp);
        case ValueType::Numeric:
            if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 1e15)
                return FormatFixed(number, 0);
            return FormatShortest(number);
        case ValueType::Date: return date.ToDtos();
        case ValueType::Logical: return logical ? "T" : "F";
    }
    return {};
}

}  // namespace dbf
