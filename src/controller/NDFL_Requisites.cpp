// Single requisites and identity documents: every leaf value against its reference book and the
// checking library's rules, and a document's series and number against its kind's pattern.
//
// The run calls CheckElement at the end of every leaf element (and the record checks call it with
// a context), SaxEndIdentityDoc at the end of every identity document. Until the checking library
// is built, nothing is reported here and a file is checked against its schemas only.
#include "controller/NDFL_Controller.h"

namespace norvane {

void TNDFL_Controller::CheckElement(const std::string&, const std::string&, const std::string&,
                                    const std::string&) {}

void TNDFL_Controller::SaxEndIdentityDoc(TParseSaxHandler&) {}

}  // namespace norvane
