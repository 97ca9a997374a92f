// The server's exports: DllGetClassObject, DllCanUnloadNow, DllRegisterServer,
// DllUnregisterServer. Nothing else leaves the library (see norvane.map).
//
// The class factory exists from the library's load to its unload; loading does nothing else:
// the controller, the companions and every data file are touched only when an object is made.
#include "automation/Server.h"

#include <string>

#include "automation/CNorvane.h"
#include "automation/Norvane_TLB.h"

namespace norvane {

namespace {

com::ServerModule g_module;

// ProgID, class name and description come from the type library, as the server registers them:
// server name "Norvane" + "." + class name "TNorvane"; description "TNorvane Object".
const std::string& ProgId() {
    static const std::string id =
        std::string(NorvaneTypeLibrary().name) + "." + std::string(TNorvaneCoclass().name);
    return id;
}

com::ClassFactory<TTNorvane>& Factory() {
    static com::ClassFactory<TTNorvane> factory(g_module, ProgId());
    return factory;
}

com::ServerClass Class() {
    return com::ServerClass{CLSID_TNorvane, &Factory(),     ProgId(), TNorvaneCoclass().doc,
                            "Apartment",    &LIBID_Norvane, "1.0"};
}

const com::ServerTypeLib kTypeLib{LIBID_Norvane, "1.0", "Norvane Library"};

}  // namespace

com::ServerModule& NorvaneModule() { return g_module; }

}  // namespace norvane

using namespace norvane;

#define NV_EXPORT extern "C" __attribute__((visibility("default")))

NV_EXPORT com::HRESULT DllGetClassObject(const com::CLSID& rclsid, const com::IID& riid,
                                         void** ppv) {
    const com::ServerClass classes[] = {Class()};
    return com::ServerGetClassObject(classes, rclsid, riid, ppv);
}

NV_EXPORT com::HRESULT DllCanUnloadNow() { return NorvaneModule().CanUnloadNow(); }

NV_EXPORT com::HRESULT DllRegisterServer() {
    const com::ServerClass classes[] = {Class()};
    // The server path is this library's own file.
    return com::ServerRegister(reinterpret_cast<const void*>(&DllRegisterServer), classes,
                               &kTypeLib);
}

NV_EXPORT com::HRESULT DllUnregisterServer() {
    const com::ServerClass classes[] = {Class()};
    return com::ServerUnregister(classes, &kTypeLib);
}
