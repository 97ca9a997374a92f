// A small in-process server for the COM stand-in's tests: class "NvTest.Echo" built on
// DispatchObject, registered and created like any other server.
#include <string>

#include "platform/com/Dispatch.h"
#include "support/Error.h"

namespace {

com::ServerModule g_module;

const com::CLSID kClsid = {
    0x5A1E0C7B, 0x2D4F, 0x4C61, {0x9B, 0x10, 0x3E, 0x77, 0x41, 0x0A, 0xC2, 0x5D}};

enum : com::DISPID {
    kEcho = 1,
    kValue = 2,
    kFailText = 3,
    kFailCom = 4,
    kSwap = 5,
    kCount = 6,
    kSetOnly = 7
};

constexpr com::DispMember kMembers[] = {
    {"Echo", kEcho, com::kDispMethod},          // returns its first argument
    {"Value", kValue, com::kDispProperty},      // a stored value
    {"FailText", kFailText, com::kDispMethod},  // throws the component's error with the argument
    {"FailCom", kFailCom, com::kDispMethod},    // throws ComError(E_ACCESSDENIED)
    {"Swap", kSwap, com::kDispMethod},          // swaps two by-reference arguments
    {"Count", kCount, com::kDispMethod},        // the number of arguments
    {"SetOnly", kSetOnly, com::kDispPutOnly},
};

class Echo final : public com::DispatchObject {
public:
    Echo() : DispatchObject(&g_module, kMembers, "NvTest.Echo") {}

protected:
    com::Variant InvokeMember(com::DISPID id, com::WORD kind, const com::DispArgs& args) override {
        switch (id) {
            case kEcho: args.Require(1); return args.Value(0);
            case kValue:
                if (kind == com::DISPATCH_PROPERTYPUT) value_ = args.Value(args.size() - 1);
                return value_;
            case kFailText: throw norvane::Error(args.Text(0));
            case kFailCom: throw com::ComError(com::E_ACCESSDENIED, "Доступ запрещён");
            case kSwap: {
                args.Require(2);
                com::Variant a = args.Value(0), b = args.Value(1);
                args.Set(0, b);
                args.Set(1, a);
                return com::Variant::FromBool(true);
            }
            case kCount: return com::Variant::FromI4(static_cast<int32_t>(args.size()));
            case kSetOnly: value_ = args.Value(0); return {};
        }
        return {};
    }

private:
    com::Variant value_;
};

com::ClassFactory<Echo> g_factory(g_module, "NvTest.Echo");

com::ServerClass Classes() { return {kClsid, &g_factory, "NvTest.Echo", "Echo test object"}; }

}  // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT com::HRESULT DllGetClassObject(const com::CLSID& c, const com::IID& i, void** p) {
    const com::ServerClass cls[] = {Classes()};
    return com::ServerGetClassObject(cls, c, i, p);
}
EXPORT com::HRESULT DllCanUnloadNow() { return g_module.CanUnloadNow(); }
EXPORT com::HRESULT DllRegisterServer() {
    const com::ServerClass cls[] = {Classes()};
    return com::ServerRegister(reinterpret_cast<const void*>(&DllRegisterServer), cls);
}
EXPORT com::HRESULT DllUnregisterServer() {
    const com::ServerClass cls[] = {Classes()};
    return com::ServerUnregister(cls);
}
