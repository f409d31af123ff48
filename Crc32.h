// CRC-32 as IEEE 802.3, zlib and Ethernet compute it: reflected polynomial 0xEDB88320, register
// preset to all ones, result inverted.
#ifndef ROMWEAVE_CRC32_H
#define ROMWEAVE_CRC32_H

#include <cstddef>
#include <cstdint>

std::uint32_t crc32(const unsigned char* bytes, std::size_t length);

#endif
