#include "brackwell/BookManagerObject.h"

#include <cstring>

#include "brackwell/Server.h"
#include "platform/com/ComError.h"
#include "platform/com/Utf.h"

namespace brackwell {

namespace {

enum : com::DISPID {
    kSprPath = 1,
    kOpenBook,
    kIsBookOpen,
    kCloseBook,
    kCreateBookIndex,
    kIndexSearch,
    kErrMessage,
};

constexpr com::DispMember kMembers[] = {
    {"cSprPath", kSprPath, com::kDispProperty},
    {"OpenBook", kOpenBook, com::kDispMethod},
    {"IsBookOpen", kIsBookOpen, com::kDispMethod},
    {"CloseBook", kCloseBook, com::kDispMethod},
    {"CreateBookIndex", kCreateBookIndex, com::kDispMethod},
    {"IndexSearch", kIndexSearch, com::kDispMethod},
    {"ErrMessage", kErrMessage, com::kDispMethod},
};

}  // namespace

// Argument i as UTF-8 text, as DispArgs::Text reads it. A string argument (the usual one, also by
// reference) with the same units as the last call's in this position (a book is searched key
// after key: the file, the tag, the condition and the expression repeat) is not read again; an
// ASCII one is narrowed into the buffer in place: no temporary string.
std::string_view BookManagerObject::ReadText(const com::DispArgs& args, size_t i) {
    TextArg& slot = text_[i];
    std::string& buf = slot.utf8;
    const com::VARIANT* a = &args.Raw(i);
    while (a->vt == (com::VT_BYREF | com::VT_VARIANT) && a->pvarVal) a = a->pvarVal;
    com::BSTR s = nullptr;
    if (a->vt == com::VT_BSTR) s = a->bstrVal;
    else if (a->vt == (com::VT_BYREF | com::VT_BSTR) && a->pbstrVal) s = *a->pbstrVal;
    else {
        slot.fromString = false;
        buf = args.Text(i);
        return buf;
    }
    const size_t n = s ? SysStringLen(s) : 0;
    if (slot.fromString && n == slot.units.size() &&
        (n == 0 || std::memcmp(s, slot.units.data(), n * 2) == 0))
        return buf;
    slot.units.assign(s ? s : u"", n);
    slot.fromString = true;
    buf.resize(n);
    char* out = buf.data();
    // Narrowed whole and checked once at the end, a loop the compiler runs many units a step.
    char16_t seen = 0;
    for (size_t k = 0; k < n; ++k) {
        seen |= s[k];
        out[k] = static_cast<char>(s[k]);
    }
    if (seen >= 0x80) buf = com::Utf16ToUtf8(std::u16string_view(s, n));
    return buf;
}

namespace {

// Argument i as DispArgs::Bool reads it; a Boolean (also by reference) without copying the variant.
bool ReadBool(const com::DispArgs& args, size_t i) {
    const com::VARIANT* a = &args.Raw(i);
    while (a->vt == (com::VT_BYREF | com::VT_VARIANT) && a->pvarVal) a = a->pvarVal;
    if (a->vt == com::VT_BOOL) return a->boolVal != 0;
    if (a->vt == (com::VT_BYREF | com::VT_BOOL) && a->pboolVal) return *a->pboolVal != 0;
    return args.Bool(i);
}

// The value of a search's expression as a variant: text, number, Boolean, a date as YYYYMMDD.
// Text becomes a BSTR straight from the book's code page, in one allocation.
com::Variant ToVariant(const dbf::Value& v, nvlocale::CodePage cp) {
    switch (v.type) {
        case dbf::ValueType::Numeric: return com::Variant::FromDouble(v.number);
        case dbf::ValueType::Logical: return com::Variant::FromBool(v.logical);
        case dbf::ValueType::Date: return com::Variant::FromUtf8(v.ToUtf8(cp));
        case dbf::ValueType::Character: break;
    }
    com::BSTR b = SysAllocStringLen(nullptr, static_cast<com::UINT>(v.text.size()));
    if (!b) throw com::ComError(com::E_OUTOFMEMORY, "Недостаточно памяти для результата поиска");
    dbf::CodePageToUtf16(v.text, cp, b);
    com::Variant r;
    r.vt = com::VT_BSTR;
    r.bstrVal = b;
    return r;
}

// Writes `v` through the by-reference argument i as DispArgs::Set does; a VT_BYREF|VT_VARIANT
// target (the usual one) takes the value itself instead of a second copy of its string.
void SetResult(const com::DispArgs& args, size_t i, com::Variant&& v) {
    com::VARIANT* a = &args.Raw(i);
    while (a->vt == (com::VT_BYREF | com::VT_VARIANT) && a->pvarVal &&
           a->pvarVal->vt == (com::VT_BYREF | com::VT_VARIANT))
        a = a->pvarVal;
    if (a->vt == (com::VT_BYREF | com::VT_VARIANT) && a->pvarVal) {
        VariantClear(a->pvarVal);
        *a->pvarVal = v.Detach();
        return;
    }
    args.Set(i, v);
}

}  // namespace

BookManagerObject::BookManagerObject() : DispatchObject(&Module(), kMembers, kBookManagerProgId) {}

com::Variant BookManagerObject::InvokeMember(com::DISPID id, com::WORD kind,
                                             const com::DispArgs& args) {
    switch (id) {
        case kSprPath:
            if (kind == com::DISPATCH_PROPERTYPUT) {
                args.Require(1);
                manager_.SetFolder(args.Text(0));
                return {};
            }
            args.Require(0);
            return com::Variant::FromUtf8(manager_.Folder());
        case kOpenBook:
            args.Require(1);
            return com::Variant::FromBool(manager_.OpenBook(args.Text(0)));
        case kIsBookOpen:
            args.Require(1);
            return com::Variant::FromBool(manager_.IsBookOpen(args.Text(0)));
        case kCloseBook:
            args.Require(1);
            manager_.CloseBook(args.Text(0));
            return com::Variant::FromBool(true);
        case kCreateBookIndex:
            args.Require(3);
            return com::Variant::FromBool(
                manager_.CreateBookIndex(args.Text(0), args.Text(1), args.Text(2)));
        case kIndexSearch: {
            args.Require(6);  // so that every Raw(i) below is an argument
            const std::string_view file = ReadText(args, 0), tag = ReadText(args, 1),
                                   key = ReadText(args, 2), condition = ReadText(args, 3),
                                   expression = ReadText(args, 5);
            const bool exact = ReadBool(args, 4);
            std::optional<BookManager::Hit> r;
            try {
                r = manager_.Search(file, tag, key, condition, exact, expression);
            } catch (const BookError& e) {
                throw com::ComError(com::E_FAIL, e.what());
            }
            if (!r) return com::Variant::FromBool(false);
            if (r->value && args.IsRef(5)) SetResult(args, 5, ToVariant(*r->value, r->codePage));
            return com::Variant::FromBool(true);
        }
        case kErrMessage: args.Require(0); return com::Variant::FromUtf8(manager_.ErrMessage());
        default: break;
    }
    throw com::ComError(com::DISP_E_MEMBERNOTFOUND, "Неизвестный член объекта");
}

}  // namespace brackwell
