// The layout of an S-record: "S" and its type digit, the byte count (of the address, data and
// checksum bytes that follow), the address, the data and the checksum, each byte two hex
// digits. S1 records have a 16-bit address, S2 a 24-bit and S3 a 32-bit one; the 16-bit reading
// stores S1 records only. The record loops, the line-by-line loader and the strict checks all
// read records through this.
#ifndef ROMWEAVE_SRECORDFORMAT_H
#define ROMWEAVE_SRECORDFORMAT_H

#include "Common.h"
#include "HexDigits.h"
#include "RecordHead.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

template <unsigned addressBytes> struct SRecordLayout {
    static_assert(addressBytes >= 2 && addressBytes <= 4);
    // '1', '2' or '3'.
    static constexpr char typeDigit = static_cast<char>('0' + addressBytes - 1);
    static constexpr std::size_t countAt = 2;
    static constexpr std::size_t countEnd = countAt + 2;
    static constexpr std::size_t addressAt = countEnd;
    static constexpr std::size_t dataAt = addressAt + 2 * std::size_t{addressBytes};
    // The bytes a byte count covers besides the data: the address and the checksum.
    static constexpr unsigned bytesBesideData = addressBytes + 1;

    // The characters of a record whose byte count is byteCount, from 'S' through the checksum.
    static constexpr std::size_t recordLength(unsigned byteCount) {
        return countEnd + 2 * std::size_t{byteCount};
    }
    // The checksum that the sum of the byte count, address and data bytes calls for.
    static constexpr unsigned checksumOf(unsigned sum) { return ~sum & 0xFF; }

    static unsigned byteCountOf(const char* record) { return hexByteAt(record, countAt); }
    static U32 addressOf(const char* record) {
        U32 address = 0;
        for (std::size_t i = 0; i < addressBytes; ++i) {
            address = address << 8 | hexByteAt(record, addressAt + 2 * i);
        }
        return address;
    }

    // The record loops read a record as pairs of characters from pairsAt on, four pairs before
    // the data (from dataPair on) and the checksum: "S1", the byte count and the two address
    // bytes of an S1 record; the byte count and the three of an S2; the four address bytes of an
    // S3, whose byte count comes before them.
    static constexpr std::size_t pairsAt = 2 * std::size_t{addressBytes - 2};
    static constexpr std::size_t dataPair = 4;
    // Strict mode checks the digits and the sum from this pair on ("S1" is no pair of digits).
    static constexpr std::size_t checkedFromPair = addressBytes == 2 ? 1 : 0;
    // Data past 0xFFFF is no strict error in the 16-bit reading: an S1 record cannot name it. Only
    // an S3 record's data can reach past 0xFFFFFFFF.
    static constexpr bool dataPast16BitsIsAnError = false;
    static constexpr bool mayPass32Bits = addressBytes == 4;

    // "S" and the type digit as two bytes read into one 16-bit word, in the machine's byte
    // order: one comparison.
    static bool beginsRecord(const char* text) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        constexpr std::uint16_t typeWord = 'S' << 8 | typeDigit;
#else
        constexpr std::uint16_t typeWord = typeDigit << 8 | 'S';
#endif
        std::uint16_t word = 0;
        std::memcpy(&word, text, 2);
        return word == typeWord;
    }

    // From the record and its first four pairs as one word, the first pair in the low byte:
    // whether the loops take the record (one data byte or more, and an S3's byte count in
    // hex, since no pair holds it), its data bytes, its address, its pairs through the checksum
    // and what the checked pairs sum to, modulo 256, where the checksum is right (with an S3's
    // byte count, which they leave out, the whole sum is 0xFF). The next
    // record's place hangs on the byte count: countByTable reads it from the characters by
    // table, which gives it sooner than the SSE2 decoder does.
    using Head = RecordHead;
    static constexpr bool hasBase = false;
    template <bool countByTable> static Head headOf(const char* record, std::uint32_t firstPairs) {
        if constexpr (addressBytes == 4) {
            // Above 0xFF where a character of it is no hex digit: then the record is not taken.
            const U32 byteCount = checkedHexByteAt(record, countAt);
            const U32 address = (firstPairs & 0xFF) << 24 | (firstPairs >> 8 & 0xFF) << 16 |
                                (firstPairs >> 16 & 0xFF) << 8 | firstPairs >> 24;
            return {byteCount - (bytesBesideData + 1) < 0xFF - bytesBesideData, byteCount - bytesBesideData,
                    address, std::size_t{byteCount}, ~byteCount & 0xFF};
        } else {
            constexpr unsigned countShift = addressBytes == 2 ? 8 : 0;
            const U32 byteCount = countByTable ? hexByteAt(record, countAt) : firstPairs >> countShift & 0xFF;
            const U32 address = addressBytes == 2 ? (firstPairs >> 16 & 0xFF) << 8 | firstPairs >> 24
                                                  : (firstPairs >> 8 & 0xFF) << 16 |
                                                        (firstPairs >> 16 & 0xFF) << 8 | firstPairs >> 24;
            return {byteCount > bytesBesideData, byteCount - bytesBesideData, address,
                    std::size_t{byteCount} + 4 - addressBytes, 0xFF};
        }
    }
};

using SRecordFormat = SRecordLayout<2>;
using S2RecordFormat = SRecordLayout<3>;
using S3RecordFormat = SRecordLayout<4>;

#endif
