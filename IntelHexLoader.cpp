// Intel HEX lines turned into stores: data records at the extended address in force, the base
// that extended address records set, and the end-of-file record.
#include "HexDigits.h"
#include "ImageStore.h"

#include <algorithm>
#include <cstring>

namespace {

// ':', the byte count, the load offset and the record type come before the data.
constexpr std::size_t headerLength = 9;
// An extended address record's two bytes follow the header.
constexpr std::size_t addressRecordLength = headerLength + 4;

constexpr unsigned dataRecord = 0x00;
constexpr unsigned endOfFileRecord = 0x01;
constexpr unsigned extendedSegmentAddressRecord = 0x02;
constexpr unsigned extendedLinearAddressRecord = 0x04;

unsigned byteAt(const char* text, std::size_t at) {
    return hexDigitValue(text[at]) * 16 + hexDigitValue(text[at + 1]);
}

unsigned wordAt(const char* text, std::size_t at) {
    return byteAt(text, at) * 256 + byteAt(text, at + 2);
}

// An extended address record's value from the data bytes that its count covers; a byte it does
// not count reads as 0, never the checksum that stands in its place.
U32 addressRecordValue(const char* header, unsigned byteCount) {
    const unsigned high = byteCount >= 1 ? byteAt(header, headerLength) : 0;
    const unsigned low = byteCount >= 2 ? byteAt(header, headerLength + 2) : 0;
    return high * 256 + low;
}

} // namespace

void storeIntelHexLine(const char* line, std::size_t length, U32 protectedStart, IntelHexState& state,
                       AddressSpan& span) {
    if (length == 0 || line[0] != ':') {
        return;
    }
    char header[addressRecordLength] = {};
    std::memcpy(header, line, std::min(length, sizeof header));
    const unsigned byteCount = byteAt(header, 1);
    const U32 offset = wordAt(header, 3);
    switch (byteAt(header, 7)) {
    case dataRecord: {
        const std::size_t onLine = length > headerLength ? (length - headerLength) / 2 : 0;
        const std::size_t count = std::min(std::size_t{byteCount}, onLine);
        if (count > 0) {
            storeDataBytes(line + headerLength, count, state.base + offset, protectedStart, span);
        }
        break;
    }
    case endOfFileRecord:
        state.ended = true;
        break;
    case extendedSegmentAddressRecord:
        state.base = addressRecordValue(header, byteCount) << 4;
        break;
    case extendedLinearAddressRecord:
        state.base = addressRecordValue(header, byteCount) << 16;
        break;
    default:
        // The start address records (03, 05) and unknown types put nothing in the image.
        break;
    }
}
