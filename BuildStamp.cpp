// The one translation unit that reads the compiler's build date and time, so that every text
// of one binary shows the same stamp.
#include "BuildStamp.h"

const char buildDate[] = __DATE__;
const char buildTime[] = __TIME__;
