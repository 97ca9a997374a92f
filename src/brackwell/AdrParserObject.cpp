#include "brackwell/AdrParserObject.h"

#include <exception>

#include "brackwell/Server.h"
#include "platform/com/ComError.h"

namespace brackwell {

namespace {

enum : com::DISPID {
    kKladrPath = 1,
    kAutoModi,
    kShowProcess,
    kUseDeleted,
    kProcessName,
    kOpenKladr,
    kCloseKladr,
    kConvert2Ansi,
    kCreateIndexEx,
    kParse,
    kIfns,
    kErrMessage,
    kErrNumber,
    kErrType,
    kMod,
    kNine,
    kComponentFirst = 100,  // ADRINDEX ... ADRKVART
};

constexpr com::DispMember kMembers[] = {
    {"KLADRPATH", kKladrPath, com::kDispProperty},
    {"AdrAutoModi", kAutoModi, com::kDispProperty},
    {"ShowProcess", kShowProcess, com::kDispProperty},
    {"UseDeletedAdr", kUseDeleted, com::kDispProperty},
    {"ProcessName", kProcessName, com::kDispProperty},
    {"OpenKLADR", kOpenKladr, com::kDispMethod},
    {"closekladr", kCloseKladr, com::kDispMethod},
    {"Convert2ANSI", kConvert2Ansi, com::kDispMethod},
    {"CreateIndexEx", kCreateIndexEx, com::kDispMethod},
    {"adrparse", kParse, com::kDispMethod},
    {"ADRIFNS", kIfns, com::kDispMethod},
    {"ERRMESSAGE", kErrMessage, com::kDispMethod},
    {"ERRNUMBER", kErrNumber, com::kDispMethod},
    {"ErrType", kErrType, com::kDispMethod},
    {"ADRMOD", kMod, com::kDispMethod},
    {"ADRNINE", kNine, com::kDispMethod},
    {"ADRINDEX", kComponentFirst + 0, com::kDispProperty},
    {"ADRREGION", kComponentFirst + 1, com::kDispProperty},
    {"ADRRAION", kComponentFirst + 2, com::kDispProperty},
    {"ADRGOROD", kComponentFirst + 3, com::kDispProperty},
    {"ADRNASP", kComponentFirst + 4, com::kDispProperty},
    {"ADRSTREET", kComponentFirst + 5, com::kDispProperty},
    {"ADRDOM", kComponentFirst + 6, com::kDispProperty},
    {"ADRKORP", kComponentFirst + 7, com::kDispProperty},
    {"ADRKVART", kComponentFirst + 8, com::kDispProperty},
};

constexpr const char* kParseNotBuilt = "Разбор адреса по КЛАДР ещё не реализован";

// A Boolean property: put stores, get reads back.
com::Variant BoolMember(bool put, const com::DispArgs& args, bool& field) {
    if (put) {
        args.Require(1);
        field = args.Bool(0);
        return {};
    }
    args.Require(0);
    return com::Variant::FromBool(field);
}

com::Variant TextMember(bool put, const com::DispArgs& args, std::string& field) {
    if (put) {
        args.Require(1);
        field = args.Text(0);
        return {};
    }
    args.Require(0);
    return com::Variant::FromUtf8(field);
}

}  // namespace

AdrParserObject::AdrParserObject() : DispatchObject(&Module(), kMembers, kAdrParserProgId) {}

void AdrParserObject::NotBuilt(const char* text) {
    errMessage_ = text;
    errNumber_ = 0;
    throw com::ComError(com::E_NOTIMPL, text);
}

bool AdrParserObject::OpenKladr(bool requireAll) {
    errMessage_.clear();
    errNumber_ = 0;
    try {
        files_.Open(kladrPath_, requireAll);
        return true;
    } catch (const std::exception& e) {
        errMessage_ = std::string("Ошибка открытия КЛАДР: ") + e.what();
        return false;
    }
}

com::Variant AdrParserObject::InvokeMember(com::DISPID id, com::WORD kind,
                                           const com::DispArgs& args) {
    const bool put = kind == com::DISPATCH_PROPERTYPUT;
    if (id >= kComponentFirst &&
        id < kComponentFirst + static_cast<com::DISPID>(components_.size()))
        return TextMember(put, args, components_[static_cast<size_t>(id - kComponentFirst)]);
    switch (id) {
        case kKladrPath: return TextMember(put, args, kladrPath_);
        case kAutoModi: return BoolMember(put, args, autoModi_);
        case kShowProcess: return BoolMember(put, args, showProcess_);
        case kUseDeleted: return BoolMember(put, args, useDeleted_);
        case kProcessName: return TextMember(put, args, processName_);
        case kOpenKladr:
            args.Require(0, 1);
            return com::Variant::FromBool(OpenKladr(args.size() > 0 && args.Bool(0)));
        case kCloseKladr:
            args.Require(0);
            files_.Close();
            return {};
        case kErrMessage: args.Require(0); return com::Variant::FromUtf8(errMessage_);
        case kErrNumber: args.Require(0); return com::Variant::FromI4(errNumber_);
        case kConvert2Ansi: NotBuilt("Конвертация КЛАДР ещё не реализована");
        case kCreateIndexEx: NotBuilt("Индексация КЛАДР ещё не реализована");
        case kParse:
        case kIfns:
        case kErrType:
        case kMod:
        case kNine: NotBuilt(kParseNotBuilt);
        default: break;
    }
    throw com::ComError(com::DISP_E_MEMBERNOTFOUND, "Неизвестный член объекта");
}

}  // namespace brackwell
