// The points where the run checks requisites, identity documents, addresses and whole records.
//
// The run calls them at the moments the reading fixes (every leaf element, every identity
// document, every address, every completed record). The rules behind them — the reference-book
// and single-requisite checks, the document-number patterns, the KLADR address check and the
// certificate checks — are added here as the checking library and the address parser gain them;
// until then a file is checked against its schemas only.
#include "controller/NDFL_Controller.h"

namespace norvane {

void TNDFL_Controller::CheckElement(const std::string&, const std::string&, const std::string&,
                                    const std::string&) {}

void TNDFL_Controller::SaxEndIdentityDoc(TParseSaxHandler&) {}

void TNDFL_Controller::CheckAddress() {}

void TNDFL_Controller::CheckRecord(int) {}

}  // namespace norvane
