// The table of the byte-at-a-time CRC-32, made at compile time.
#include "Crc32.h"

#include <array>

namespace {

constexpr std::array<std::uint32_t, 256> makeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t value = 0; value < 256; ++value) {
        std::uint32_t crc = value;
        for (int bit = 0; bit < 8; ++bit) {
            // Value 128 shifts down to 1 in seven steps, and the eighth makes its entry
            // 0xEDB88320.
            crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320U : crc >> 1;
        }
        table[value] = crc;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> crcTable = makeCrcTable();

} // namespace

std::uint32_t crc32(const unsigned char* bytes, std::size_t length) {
    std::uint32_t crc = 0xFFFFFFFFU;
    for (std::size_t i = 0; i < length; ++i) {
        // The entry picked by the low byte does eight single-bit steps at once.
        crc = (crc >> 8) ^ crcTable[(crc ^ bytes[i]) & 0xFF];
    }
    // For length 0 the two inversions cancel: the result is 0 and bytes is never read.
    return crc ^ 0xFFFFFFFFU;
}
