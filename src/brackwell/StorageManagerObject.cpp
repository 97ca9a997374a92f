#include "brackwell/StorageManagerObject.h"

#include "brackwell/Server.h"
#include "platform/com/ComError.h"

namespace brackwell {

namespace {

enum : com::DISPID {
    kDbfPath = 1,
    kOpenStorage,
    kCloseStorage,
    kErrMessage,
    kErrNo,
    kErrLine,
    kErrString,
    kErrMethod,
    kExecSql,
    kSeekDouble,
    kRunFatal,
    kRunStatus,
    kAbortStorage,
    kKeyFirst = 100,  // kKeyFirst + KeyField: the key properties
};

constexpr com::DispMember kMembers[] = {
    {"DBFPATH", kDbfPath, com::kDispProperty},
    {"openstorage", kOpenStorage, com::kDispMethod},
    {"closestorage", kCloseStorage, com::kDispMethod},
    {"ERRMESSAGE", kErrMessage, com::kDispMethod},
    {"ERRNO", kErrNo, com::kDispMethod},
    {"ERRLINE", kErrLine, com::kDispMethod},
    {"ERRSTRING", kErrString, com::kDispMethod},
    {"ERRMETHOD", kErrMethod, com::kDispMethod},
    {"execsql", kExecSql, com::kDispMethod},
    {"seekdouble", kSeekDouble, com::kDispMethod},
    {"RUNFATAL", kRunFatal, com::kDispProperty},
    {"RUNSTATUS", kRunStatus, com::kDispProperty},
    {"abortstorage", kAbortStorage, com::kDispMethod},
    {"SPRNUM", kKeyFirst + 0, com::kDispProperty},
    {"SPRDATA", kKeyFirst + 1, com::kDispProperty},
    {"SPRSTAVKA", kKeyFirst + 2, com::kDispProperty},
    {"SPRINNUL", kKeyFirst + 3, com::kDispProperty},
    {"SPRKPPUL", kKeyFirst + 4, com::kDispProperty},
    {"SPRINNFL", kKeyFirst + 5, com::kDispProperty},
    {"OKATO", kKeyFirst + 6, com::kDispProperty},
    {"FLFAM", kKeyFirst + 7, com::kDispProperty},
    {"FLNAM", kKeyFirst + 8, com::kDispProperty},
    {"FLOTCH", kKeyFirst + 9, com::kDispProperty},
    {"FLDROGD", kKeyFirst + 10, com::kDispProperty},
    {"FLINN", kKeyFirst + 11, com::kDispProperty},
    {"FLDOKKOD", kKeyFirst + 12, com::kDispProperty},
    {"FLDOKSER", kKeyFirst + 13, com::kDispProperty},
    {"SPRGOD", kKeyFirst + 14, com::kDispProperty},
};
static_assert(std::size(kMembers) == 13 + static_cast<size_t>(KeyField::Count));

}  // namespace

StorageManagerObject::StorageManagerObject()
    : DispatchObject(&Module(), kMembers, kStorageManagerProgId) {}

com::Variant StorageManagerObject::InvokeMember(com::DISPID id, com::WORD kind,
                                                const com::DispArgs& args) {
    const bool put = kind == com::DISPATCH_PROPERTYPUT;
    if (id >= kKeyFirst && id < kKeyFirst + static_cast<com::DISPID>(KeyField::Count)) {
        const auto field = static_cast<KeyField>(id - kKeyFirst);
        if (put) {
            args.Require(1);
            manager_.SetKey(field, args.Text(0));
            return {};
        }
        args.Require(0);
        return com::Variant::FromUtf8(manager_.Key(field));
    }
    const StorageFailure& f = manager_.LastFailure();
    switch (id) {
        case kDbfPath:
            if (put) {
                args.Require(1);
                manager_.SetPath(args.Text(0));
                return {};
            }
            args.Require(0);
            return com::Variant::FromUtf8(manager_.Path());
        case kOpenStorage: args.Require(0); return com::Variant::FromBool(manager_.Open());
        case kCloseStorage:
            args.Require(0);
            try {
                manager_.Close();
            } catch (const StorageError& e) {
                throw com::ComError(com::E_FAIL, e.what());
            }
            return {};
        case kAbortStorage:
            args.Require(0);
            manager_.Abort();
            return {};
        case kExecSql:
            args.Require(1);
            if (auto units = args.StringView(0))
                return com::Variant::FromBool(manager_.Execute(*units));
            return com::Variant::FromBool(manager_.Execute(args.Text(0)));
        case kSeekDouble:
            args.Require(0);
            try {
                return com::Variant::FromBool(manager_.SeekDouble());
            } catch (const StorageError& e) {
                throw com::ComError(com::E_FAIL, e.what());
            }
        case kRunFatal:
            if (put) {
                args.Require(1);
                manager_.SetFatal(args.Bool(0));
                return {};
            }
            args.Require(0);
            return manager_.Outcome().fatal ? com::Variant::FromBool(*manager_.Outcome().fatal)
                                            : com::Variant();
        case kRunStatus:
            if (put) {
                args.Require(1);
                manager_.SetStatus(args.Text(0));
                return {};
            }
            args.Require(0);
            return com::Variant::FromUtf8(manager_.Outcome().status.value_or(""));
        case kErrMessage: args.Require(0); return com::Variant::FromUtf8(f.message);
        case kErrNo: args.Require(0); return com::Variant::FromI4(f.code);
        case kErrLine: args.Require(0); return com::Variant::FromI4(f.line);
        case kErrString: args.Require(0); return com::Variant::FromUtf8(f.callString);
        case kErrMethod: args.Require(0); return com::Variant::FromUtf8(f.method);
        default: break;
    }
    throw com::ComError(com::DISP_E_MEMBERNOTFOUND, "Неизвестный член объекта");
}

}  // namespace brackwell
