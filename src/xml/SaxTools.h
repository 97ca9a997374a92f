// The two text routines the XML reading relies on, under the name the reading code uses:
// CleanText (control characters out, blanks at both ends off) and SameString (only the Latin
// letters a-z fold). They live with the other string utilities in support/Tools.h; this header
// is where the XML code takes them from, so that it does not depend on the rest of that list.
#pragma once

#include "support/Tools.h"

namespace norvane::sax {

using norvane::CleanText;
using norvane::SameString;

}  // namespace norvane::sax
