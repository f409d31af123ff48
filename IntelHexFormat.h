// The layout of an Intel HEX record: ':', the byte count (of the data), the 16-bit load
// offset, the record type, the data and the checksum, each byte two hex digits. The record
// loops, the line-by-line loader and the strict checks all read records through this.
#ifndef ROMWEAVE_INTELHEXFORMAT_H
#define ROMWEAVE_INTELHEXFORMAT_H

#include "Common.h"
#include "HexDigits.h"
#include "RecordHead.h"

#include <cstddef>
#include <cstdint>

struct IntelHexFormat {
    static constexpr char startCode = ':';
    static constexpr std::size_t countAt = 1;
    static constexpr std::size_t countEnd = countAt + 2;
    static constexpr std::size_t offsetAt = countEnd;
    static constexpr std::size_t typeAt = offsetAt + 4;
    static constexpr std::size_t dataAt = typeAt + 2;

    static constexpr unsigned dataRecord = 0x00;
    static constexpr unsigned endOfFileRecord = 0x01;
    static constexpr unsigned extendedSegmentAddressRecord = 0x02;
    static constexpr unsigned startSegmentAddressRecord = 0x03;
    static constexpr unsigned extendedLinearAddressRecord = 0x04;
    static constexpr unsigned startLinearAddressRecord = 0x05;

    // The characters of a record of byteCount data bytes, from ':' through the checksum.
    static constexpr std::size_t recordLength(unsigned byteCount) {
        return dataAt + 2 * (std::size_t{byteCount} + 1);
    }
    // The checksum that the sum of the byte count, offset, type and data bytes calls for.
    static constexpr unsigned checksumOf(unsigned sum) { return (0x100 - (sum & 0xFF)) & 0xFF; }

    static unsigned byteCountOf(const char* record) { return hexByteAt(record, countAt); }
    static U32 offsetOf(const char* record) {
        return hexByteAt(record, offsetAt) << 8 | hexByteAt(record, offsetAt + 2);
    }
    static unsigned typeOf(const char* record) { return hexByteAt(record, typeAt); }

    // The record loops read a record as pairs of characters from pairsAt on: the byte count,
    // the two offset bytes, the type, then from dataPair on the data and the checksum.
    static constexpr std::size_t pairsAt = 1;
    static constexpr std::size_t dataPair = 4;
    static constexpr std::size_t checkedFromPair = 0;
    // Strict mode reports a data record whose bytes reach past 0xFFFF in the 16-bit reading, or
    // past 0xFFFFFFFF, where an extended linear address takes them, in the 32-bit one.
    static constexpr bool dataPast16BitsIsAnError = true;
    static constexpr bool mayPass32Bits = true;

    static bool beginsRecord(const char* text) { return text[0] == startCode; }

    // From the record and its first four pairs as one word, the first pair in the low byte:
    // whether the loops take the record (a data record of at least one data byte), its data
    // bytes, its offset (which the extended address in force moves), its pairs through the
    // checksum and what they sum to where the checksum is right; countByTable as in
    // SRecordLayout::headOf.
    using Head = RecordHead;
    static constexpr bool hasBase = true;
    template <bool countByTable> static Head headOf(const char* record, std::uint32_t firstPairs) {
        const U32 count = countByTable ? hexByteAt(record, countAt) : firstPairs & 0xFF;
        return {(firstPairs >> 24) == dataRecord && count != 0, count,
                (firstPairs >> 8 & 0xFF) << 8 | (firstPairs >> 16 & 0xFF), std::size_t{count} + 5, 0x00};
    }
};

#endif
