// The checks of a completed record as a whole: a certificate's agent and year against the file's
// first certificate, duplicates in the storage, sums, names, address presence, tax limits, and the
// code/amount pairs of income and deduction rows.
//
// The run calls CheckRecord for every completed record, before the record is written. Until these
// checks are built, nothing is reported here.
#include "controller/NDFL_Controller.h"

namespace norvane {

void TNDFL_Controller::CheckRecord(int) {}

}  // namespace norvane
