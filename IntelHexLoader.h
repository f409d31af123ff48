// The Intel HEX loader's line reader, which the S-record loader's run calls for each line that
// its record loop does not take.
#ifndef ROMWEAVE_INTELHEXLOADER_H
#define ROMWEAVE_INTELHEXLOADER_H

#include "Common.h"
#include "ImageStore.h"

#include <cstddef>

// Where an Intel HEX file stands: the base its extended address records set, and whether its
// end-of-file record has been read.
struct IntelHexState {
    U32 base = 0;
    bool ended = false;
};

// Stores the data of one Intel HEX line (without its line end), or takes the base or the end
// of file from it. Lines that do not begin with ':' are skipped; digits missing from the line
// read as 0, and only data bytes whose two digits are both on the line are stored.
void storeIntelHexLine(const char* line, std::size_t length, U32 protectedStart, IntelHexState& state,
                       AddressSpan& span);

#endif
