// Intel HEX lines turned into stores: data records at the extended address in force, the base
// that extended address records set, and the end-of-file record.
#include "IntelHexLoader.h"
#include "IntelHexFormat.h"

#include <algorithm>
#include <cstring>

namespace {

// An extended address record's two bytes follow the head.
constexpr std::size_t addressRecordLength = IntelHexFormat::dataAt + 4;

// An extended address record's value from the data bytes that its count covers; a byte it does
// not count reads as 0, never the checksum that stands in its place.
U32 addressRecordValue(const char* header, unsigned byteCount) {
    const unsigned high = byteCount >= 1 ? hexByteAt(header, IntelHexFormat::dataAt) : 0;
    const unsigned low = byteCount >= 2 ? hexByteAt(header, IntelHexFormat::dataAt + 2) : 0;
    return high * 256 + low;
}

} // namespace

void storeIntelHexLine(const char* line, std::size_t length, U32 protectedStart, IntelHexState& state,
                       AddressSpan& span) {
    if (length == 0 || line[0] != IntelHexFormat::startCode) {
        return;
    }
    char header[addressRecordLength] = {};
    std::memcpy(header, line, std::min(length, sizeof header));
    const unsigned byteCount = IntelHexFormat::byteCountOf(header);
    const U32 offset = IntelHexFormat::offsetOf(header);
    switch (IntelHexFormat::typeOf(header)) {
    case IntelHexFormat::dataRecord: {
        const std::size_t dataAt = IntelHexFormat::dataAt;
        const std::size_t onLine = length > dataAt ? (length - dataAt) / 2 : 0;
        const std::size_t count = std::min(std::size_t{byteCount}, onLine);
        if (count > 0) {
            storeDataBytes(line + dataAt, count, state.base + offset, protectedStart, span);
        }
        break;
    }
    case IntelHexFormat::endOfFileRecord:
        state.ended = true;
        break;
    case IntelHexFormat::extendedSegmentAddressRecord:
        state.base = addressRecordValue(header, byteCount) << 4;
        break;
    case IntelHexFormat::extendedLinearAddressRecord:
        state.base = addressRecordValue(header, byteCount) << 16;
        break;
    default:
        // The start address records (03, 05) and unknown types put nothing in the image.
        break;
    }
}
