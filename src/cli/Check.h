// The commands that drive the automation object: check, index-books, index-kladr,
// convert-kladr, and info. Each returns the exit status.
#pragma once

#include "cli/Options.h"

namespace nvcli {

int RunCheck(const Options& o);
int RunMaintenance(const Options& o);  // index-books, index-kladr, convert-kladr
int RunInfo(const Options& o);
int RunRegistration(const Options& o);  // register, unregister

}  // namespace nvcli
