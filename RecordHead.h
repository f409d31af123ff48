// What a record loop learns from a record's head, in the same shape for every record format.
#ifndef ROMWEAVE_RECORDHEAD_H
#define ROMWEAVE_RECORDHEAD_H

#include "Common.h"

#include <cstddef>

struct RecordHead {
    // The loops take the record (a data record of at least one data byte).
    bool taken;
    U32 dataCount;
    // The address, or the offset that the extended address in force moves.
    U32 address;
    // The pairs from the format's pairsAt through the checksum.
    std::size_t pairCount;
    // What the checked pairs sum to, modulo 256, where the checksum is right.
    unsigned goodSum;
};

#endif
