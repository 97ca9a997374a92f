// The two text routines the XML reading relies on: CleanText (control characters out, blanks at
// both ends off) and SameString (only the Latin letters a-z fold). They live with the other
// string utilities of the component (support/Tools.h); the XML code takes them from here.
#pragma once

#include "support/Tools.h"
