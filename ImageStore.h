// What the S-record and the Intel HEX loaders share: the span of stored addresses and the store
// of a record's data bytes below the protected start address.
#ifndef ROMWEAVE_IMAGESTORE_H
#define ROMWEAVE_IMAGESTORE_H

#include "Common.h"
#include "SimdPaths.h"

#include <algorithm>
#include <cstddef>

struct AddressSpan {
    U16 firstAddr = 0xFFFF;
    U16 lastAddr = 0x0000;
};

// Stores count bytes, given as pairs of hex digits, from addr on, as far as they lie below the
// protected start address (at most 0xFFFF, so nothing leaves the buffer). Inline: it runs once
// per line that the line reader yields.
inline void storeDataBytes(const char* digits, std::size_t count, U32 addr, U32 protectedStart,
                           AddressSpan& span) {
    if (addr >= protectedStart) {
        return;
    }
    const std::size_t stored = std::min(count, static_cast<std::size_t>(protectedStart - addr));
    if (stored == 0) {
        return;
    }
    decodeHexPairs(digits, stored, flashImage + addr);
    span.firstAddr = std::min(span.firstAddr, static_cast<U16>(addr));
    span.lastAddr = std::max(span.lastAddr, static_cast<U16>(addr + stored - 1));
}

#endif
