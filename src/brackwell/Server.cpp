// The four exports of the companion library. Nothing else leaves the library (see the version
// script beside this file): hosts reach the objects only through their class factories.
#include "brackwell/Server.h"

#include "brackwell/AdrParserObject.h"
#include "brackwell/BookManagerObject.h"
#include "brackwell/StorageManagerObject.h"

namespace brackwell {

namespace {

com::ClassFactory<StorageManagerObject> gStorageFactory(Module(), kStorageManagerProgId);
com::ClassFactory<AdrParserObject> gAdrParserFactory(Module(), kAdrParserProgId);
com::ClassFactory<BookManagerObject> gBookFactory(Module(), kBookManagerProgId);

const com::ServerClass kClasses[] = {
    {kStorageManagerClsid, &gStorageFactory, kStorageManagerProgId, "Brackwell storage manager"},
    {kAdrParserClsid, &gAdrParserFactory, kAdrParserProgId, "Brackwell KLADR address parser"},
    {kBookManagerClsid, &gBookFactory, kBookManagerProgId, "Brackwell reference-book manager"},
};

}  // namespace

}  // namespace brackwell

#define BRACKWELL_EXPORT extern "C" __attribute__((visibility("default")))

BRACKWELL_EXPORT com::HRESULT DllGetClassObject(const com::CLSID& clsid, const com::IID& iid,
                                                void** ppv) {
    return com::ServerGetClassObject(brackwell::kClasses, clsid, iid, ppv);
}

BRACKWELL_EXPORT com::HRESULT DllCanUnloadNow() { return brackwell::Module().CanUnloadNow(); }

BRACKWELL_EXPORT com::HRESULT DllRegisterServer() {
    return com::ServerRegister(reinterpret_cast<const void*>(&DllRegisterServer),
                               brackwell::kClasses);
}

BRACKWELL_EXPORT com::HRESULT DllUnregisterServer() {
    return com::ServerUnregister(brackwell::kClasses);
}
