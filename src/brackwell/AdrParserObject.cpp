#include "brackwell/AdrParserObject.h"

#include <exception>

#include "brackwell/Server.h"
#include "kladr/AnsiConversion.h"
#include "kladr/IndexFiles.h"
#include "platform/com/ComError.h"
#include "platform/vcl/WaitWindow.h"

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

constexpr com::DISPID Component(kladr::Part p) {
    return kComponentFirst + static_cast<com::DISPID>(p);
}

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
    {"ADRINDEX", Component(kladr::kIndex), com::kDispProperty},
    {"ADRREGION", Component(kladr::kRegion), com::kDispProperty},
    {"ADRRAION", Component(kladr::kDistrict), com::kDispProperty},
    {"ADRGOROD", Component(kladr::kCity), com::kDispProperty},
    {"ADRNASP", Component(kladr::kSettlement), com::kDispProperty},
    {"ADRSTREET", Component(kladr::kStreet), com::kDispProperty},
    {"ADRDOM", Component(kladr::kHouse), com::kDispProperty},
    {"ADRKORP", Component(kladr::kBuilding), com::kDispProperty},
    {"ADRKVART", Component(kladr::kFlat), com::kDispProperty},
};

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

com::Variant Text(const com::DispArgs& args, const std::string& value) {
    args.Require(0);
    return com::Variant::FromUtf8(value);
}

}  // namespace

AdrParserObject::AdrParserObject() : DispatchObject(&Module(), kMembers, kAdrParserProgId) {}

AdrParserObject::~AdrParserObject() = default;

void AdrParserObject::ClearError() {
    errMessage_.clear();
    errNumber_ = 0;
}

bool AdrParserObject::OpenKladr(bool requireAll) {
    ClearError();
    matcher_.reset();
    classifier_.reset();
    requireAll_ = requireAll;
    try {
        classifier_ = kladr::Classifier::Open(kladrPath_, requireAll);
        matcher_ = std::make_unique<kladr::AddressMatcher>(*classifier_);
        return true;
    } catch (const std::exception& e) {
        errMessage_ = std::string("Ошибка открытия КЛАДР: ") + e.what();
        return false;
    }
}

bool AdrParserObject::Parse() {
    ClearError();
    errType_ = "0";
    ifns_.clear();
    mod_ = false;
    // The component opens KLADR before its first address; another host may not.
    if (!classifier_ && !OpenKladr(false)) throw com::ComError(com::E_FAIL, errMessage_);
    kladr::MatchOptions options;
    options.correct = autoModi_;
    options.acceptOutdated = useDeleted_;
    kladr::MatchResult r = matcher_->Match(components_, options);
    ifns_ = r.inspection;
    if (!r.accepted) {
        errNumber_ = r.finding;
        errMessage_ = r.message;
        errType_ = kladr::IsWarning(r.finding) ? "2" : "1";
        return false;
    }
    if (r.corrected) {
        components_ = std::move(r.address);
        mod_ = true;
    }
    return true;
}

kladr::Progress AdrParserObject::MakeProgress() {
    if (!showProcess_) return {};
    auto window = std::shared_ptr<vcl::WaitWindow>(vcl::CreateWaitWindow());
    auto last = std::make_shared<int>(-1);
    const std::string caption = processName_.empty() ? "КЛАДР" : processName_;
    return [window, last, caption](std::string_view what, uint64_t done, uint64_t total) {
        const int percent = total ? static_cast<int>(done * 100 / total) : 100;
        if (percent == *last) return;
        *last = percent;
        window->SetText(caption + ": " + std::string(what) + " " + std::to_string(percent) + "%");
        window->Show();
    };
}

template <class F>
bool AdrParserObject::Upkeep(const char* failure, F&& work) {
    ClearError();
    const bool wasOpen = classifier_ != nullptr;
    matcher_.reset();
    classifier_.reset();  // the files are about to change under it
    bool ok = true;
    try {
        work(MakeProgress());
    } catch (const std::exception& e) {
        errMessage_ = std::string(failure) + e.what();
        ok = false;
    }
    if (wasOpen) {
        const std::string failed = errMessage_;
        if (!OpenKladr(requireAll_)) ok = false;
        if (!failed.empty()) errMessage_ = failed;
    }
    return ok;
}

bool AdrParserObject::CreateIndex(int32_t option) {
    if (option < 0 || option > 2) {
        ClearError();
        errMessage_ = "Недопустимый вариант индексации КЛАДР: " + std::to_string(option) +
                      " (допустимы 0, 1 и 2)";
        return false;
    }
    return Upkeep("Ошибка индексации КЛАДР: ", [&](const kladr::Progress& progress) {
        kladr::MaintainIndexFiles(kladrPath_, static_cast<kladr::IndexOption>(option), progress);
    });
}

bool AdrParserObject::ConvertToAnsi() {
    return Upkeep("Ошибка конвертации КЛАДР: ", [&](const kladr::Progress& progress) {
        kladr::ConvertToAnsi(kladrPath_, progress);
    });
}

com::Variant AdrParserObject::InvokeMember(com::DISPID id, com::WORD kind,
                                           const com::DispArgs& args) {
    const bool put = kind == com::DISPATCH_PROPERTYPUT;
    if (id >= kComponentFirst && id < kComponentFirst + static_cast<com::DISPID>(kladr::kPartCount))
        return TextMember(put, args, components_[static_cast<size_t>(id - kComponentFirst)]);
    switch (id) {
        case kKladrPath: {
            const std::string before = kladrPath_;
            com::Variant r = TextMember(put, args, kladrPath_);
            // Another folder: the open classifier is of the old one; adrparse opens the new one.
            if (put && kladrPath_ != before) {
                matcher_.reset();
                classifier_.reset();
            }
            return r;
        }
        case kAutoModi: return BoolMember(put, args, autoModi_);
        case kShowProcess: return BoolMember(put, args, showProcess_);
        case kUseDeleted: return BoolMember(put, args, useDeleted_);
        case kProcessName: return TextMember(put, args, processName_);
        case kOpenKladr:
            args.Require(0, 1);
            return com::Variant::FromBool(OpenKladr(args.size() > 0 && args.Bool(0)));
        case kCloseKladr:
            args.Require(0);
            matcher_.reset();
            classifier_.reset();
            return {};
        case kParse: args.Require(0, 1); return com::Variant::FromBool(Parse());
        case kIfns: return Text(args, ifns_);
        case kErrMessage: return Text(args, errMessage_);
        case kErrNumber: args.Require(0); return com::Variant::FromI4(errNumber_);
        case kErrType: return Text(args, errType_);
        case kMod: args.Require(0); return com::Variant::FromBool(mod_);
        case kNine: return Text(args, kladr::NineCommaForm(components_));
        case kConvert2Ansi: args.Require(0); return com::Variant::FromBool(ConvertToAnsi());
        case kCreateIndexEx:
            args.Require(1);
            return com::Variant::FromBool(CreateIndex(args.Int(0)));
        default: break;
    }
    throw com::ComError(com::DISP_E_MEMBERNOTFOUND, "Неизвестный член объекта");
}

}  // namespace brackwell
