// What the S-record and the Intel HEX loaders share: the span of stored addresses, the window
// that holds the image being loaded, and the store of a record's data bytes below the protected
// start address.
#ifndef ROMWEAVE_IMAGESTORE_H
#define ROMWEAVE_IMAGESTORE_H

#include "Common.h"
#include "SimdPaths.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

// The lowest and highest address stored so far; first above last: none.
struct AddressSpan {
    U32 firstAddr = 0xFFFF;
    U32 lastAddr = 0x0000;
};

// Begins an image: all of flashImage erased in the 16-bit reading; an empty window, which the
// first stores place, in the 32-bit reading.
void startImageWindow();

// Where count bytes from addr go in the window, grown to hold them where they lie outside it;
// nullptr when the span with them would be larger than the run's limit, or memory for it ran out.
U8* imageTarget(U32 addr, std::size_t count, const AddressSpan& span);

// The window could not be grown to a span within the limit: memory ran out.
bool imageWindowFailed();

// Stores count bytes, given as pairs of hex digits, from addr on, as far as they lie below the
// protected start address (so nothing reaches past 0xFFFFFFFF, nor past 0xFFFF in the 16-bit
// reading). Inline: it runs once per line that the line reader yields. Bytes the window cannot
// hold still widen the span, so that the failure names all of it.
inline void storeDataBytes(const char* digits, std::size_t count, U32 addr, U32 protectedStart,
                           AddressSpan& span) {
    if (addr >= protectedStart) {
        return;
    }
    const std::size_t stored = std::min(count, static_cast<std::size_t>(protectedStart - addr));
    if (stored == 0) {
        return;
    }
    U8* target = imageTarget(addr, stored, span);
    if (target != nullptr) {
        decodeHexPairs(digits, stored, target);
    }
    span.firstAddr = std::min(span.firstAddr, addr);
    span.lastAddr = std::max(span.lastAddr, static_cast<U32>(addr + stored - 1));
}

#endif
