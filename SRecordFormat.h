// The layout of an S-record: "S" and its type digit, the byte count (of the address, data and
// checksum bytes that follow), the address, the data and the checksum, each byte two hex
// digits. Only S1 records (16-bit address) are stored. The record loops, the line-by-line
// loader and the strict checks all read records through this.
#ifndef ROMWEAVE_SRECORDFORMAT_H
#define ROMWEAVE_SRECORDFORMAT_H

#include "Common.h"
#include "HexDigits.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

struct SRecordFormat {
    static constexpr std::size_t countAt = 2;
    static constexpr std::size_t countEnd = countAt + 2;
    static constexpr std::size_t addressAt = countEnd;
    static constexpr std::size_t dataAt = addressAt + 4;
    // The bytes a byte count covers besides the data: two of address and the checksum.
    static constexpr unsigned bytesBesideData = 3;

    // The characters of a record whose byte count is byteCount, from 'S' through the checksum.
    static constexpr std::size_t recordLength(unsigned byteCount) {
        return countEnd + 2 * std::size_t{byteCount};
    }
    // The checksum that the sum of the byte count, address and data bytes calls for.
    static constexpr unsigned checksumOf(unsigned sum) { return ~sum & 0xFF; }

    static unsigned byteCountOf(const char* record) { return hexByteAt(record, countAt); }
    static U32 addressOf(const char* record) {
        return hexByteAt(record, addressAt) << 8 | hexByteAt(record, addressAt + 2);
    }

    // The record loops read a record as pairs of characters from pairsAt on: "S1", the byte
    // count, the two address bytes, then from dataPair on the data and the checksum.
    static constexpr std::size_t pairsAt = 0;
    static constexpr std::size_t dataPair = 4;
    // Strict mode checks the digits and the sum from this pair on ("S1" is no pair of digits).
    static constexpr std::size_t checkedFromPair = 1;
    // What those pairs sum to, modulo 256, where the checksum is right.
    static constexpr unsigned goodSum = 0xFF;
    // What the wide decoders, which read a non-digit as 0, make of the pairs before those: "S1"
    // reads as 0x01.
    static constexpr unsigned uncheckedPairsValue = 0x01;
    // Data past 0xFFFF is no strict error here: an S1 record cannot name it.
    static constexpr bool dataPast16BitsIsAnError = false;

    // "S1" as two bytes read into one 16-bit word, in the machine's byte order: one comparison.
    static bool beginsRecord(const char* text) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        constexpr std::uint16_t s1Word = 'S' << 8 | '1';
#else
        constexpr std::uint16_t s1Word = '1' << 8 | 'S';
#endif
        std::uint16_t word = 0;
        std::memcpy(&word, text, 2);
        return word == s1Word;
    }

    // From the record and its first four pairs as one word, the first pair in the low byte:
    // whether the loops take the record (a byte count of at least 4: one data byte or more), its
    // data bytes, its address and its pairs through the checksum, "S1" among them. The next
    // record's place hangs on the byte count: countByTable reads it from the characters by
    // table, which gives it sooner than the SSE2 decoder does.
    struct Head {
        bool taken;
        U32 dataCount;
        U32 address;
        std::size_t pairCount;
    };
    static constexpr bool hasBase = false;
    template <bool countByTable> static Head headOf(const char* record, std::uint32_t firstPairs) {
        const U32 byteCount = countByTable ? hexByteAt(record, countAt) : firstPairs >> 8 & 0xFF;
        return {byteCount > bytesBesideData, byteCount - bytesBesideData,
                (firstPairs >> 16 & 0xFF) << 8 | firstPairs >> 24, std::size_t{byteCount} + 2};
    }
};

#endif
