// The companion header (--header): the FlashImage type, the image count and the declarations of
// what the C source defines, for the translation units that use the table.
#ifndef ROMWEAVE_CHEADERWRITER_H
#define ROMWEAVE_CHEADERWRITER_H

#include "SafeOutput.h"

#include <string>

// The header's whole text, for the images recorded so far; C89 throughout.
std::string cHeaderText();

void writeCHeaderFile(OutputFile& output);

#endif
