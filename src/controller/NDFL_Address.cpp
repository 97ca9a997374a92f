// The recipient's address in Russia against KLADR, through the address parser: its findings, the
// inspection code, the corrected address and the address counters.
//
// The run calls CheckAddress at the end of every address. Until the address parser is built,
// nothing is reported here.
#include "controller/NDFL_Controller.h"

namespace norvane {

void TNDFL_Controller::CheckAddress() {}

}  // namespace norvane
