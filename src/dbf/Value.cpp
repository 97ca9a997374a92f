#include "dbf/Value.h"

#include <cmath>

#include "dbf/Field.h"

namespace dbf {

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

std::string Value::ToUtf8(nvlocale::CodePage cp) const {
    switch (type) {
        case ValueType::Character: return nvlocale::ToUtf8(text, cp);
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
