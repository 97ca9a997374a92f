// Brackwell.StorageManager: the automation face of StorageManager, called late-bound by member
// name. Members (names match without regard to Latin letter case):
//   DBFPATH            property: the storage folder or connection URI
//   openstorage        method → Boolean: opened; ERRMESSAGE says why not
//   closestorage       method: commits the run; nothing without an open storage; a failed commit
//                      raises (the run is then not stored)
//   execsql(sql)       method → Boolean: the INSERT or DELETE was executed
//   ERRMESSAGE, ERRNO, ERRLINE, ERRSTRING, ERRMETHOD
//                      methods: the failure of the last operation (StorageManager.h)
//   SPRNUM, SPRDATA, SPRSTAVKA, SPRINNUL, SPRKPPUL, SPRINNFL, OKATO, FLFAM, FLNAM, FLOTCH,
//   FLDROGD, FLINN, FLDOKKOD, FLDOKSER, SPRGOD
//                      properties: the key of the next seekdouble (text)
//   seekdouble         method → Boolean: true when the certificate is not stored yet; false
//                      when it is (ERRNO, ERRLINE say which); raises when the search fails
// Arguments may be passed by value or by reference.
#pragma once

#include "brackwell/StorageManager.h"
#include "platform/com/Dispatch.h"

namespace brackwell {

class StorageManagerObject final : public com::DispatchObject {
public:
    StorageManagerObject();
    StorageManager& Manager() { return manager_; }

protected:
    com::Variant InvokeMember(com::DISPID id, com::WORD kind, const com::DispArgs& args) override;

private:
    StorageManager manager_;
};

}  // namespace brackwell
