#include "brackwell/BookManagerObject.h"

#include "brackwell/Server.h"
#include "platform/com/ComError.h"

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

com::Variant ToVariant(const BookValue& v) {
    switch (v.type) {
    case dbf::ValueType::Numeric: return com::Variant::FromDouble(v.number);
    case dbf::ValueType::Logical: return com::Variant::FromBool(v.logical);
    default: return com::Variant::FromUtf8(v.text);
    }
}

}  // namespace

BookManagerObject::BookManagerObject() : DispatchObject(&Module(), kMembers, kBookManagerProgId) {}

com::Variant BookManagerObject::InvokeMember(com::DISPID id, com::WORD kind, const com::DispArgs& args) {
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
        return com::Variant::FromBool(manager_.CreateBookIndex(args.Text(0), args.Text(1), args.Text(2)));
    case kIndexSearch: {
        args.Require(6);
        std::optional<SearchResult> r;
        try {
            r = manager_.IndexSearch(args.Text(0), args.Text(1), args.Text(2), args.Text(3), args.Bool(4),
                                     args.Text(5));
        } catch (const BookError& e) {
            throw com::ComError(com::E_FAIL, e.what());
        }
        if (!r) return com::Variant::FromBool(false);
        if (r->value && args.IsRef(5)) args.Set(5, ToVariant(*r->value));
        return com::Variant::FromBool(true);
    }
    case kErrMessage:
        args.Require(0);
        return com::Variant::FromUtf8(manager_.ErrMessage());
    default: break;
    }
    throw com::ComError(com::DISP_E_MEMBERNOTFOUND, "Неизвестный член объекта");
}

}  // namespace brackwell
