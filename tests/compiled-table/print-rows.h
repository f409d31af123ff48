/* Two lines per table row, in the form images.py expects: versions, load address, size, the
   first and last byte, the CRC-32 of the bytes the row points at and the CRC table's entry;
   then every byte the row points at. */
#include <stdio.h>

static unsigned long crc32Of(const unsigned char *data, unsigned size)
{
    unsigned long crc = 0xFFFFFFFFUL;
    unsigned i;
    int bit;
    for (i = 0; i < size; ++i) {
        crc ^= data[i];
        for (bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320UL & (0UL - (crc & 1UL)));
    }
    return crc ^ 0xFFFFFFFFUL;
}

static void printRow(const char *prefix, unsigned index, unsigned hardware, unsigned software,
                     unsigned load, unsigned size, const unsigned char *data, unsigned long tableCrc)
{
    unsigned i;
    printf("%s %u %02X %02X %04X %04X ", prefix, index, hardware, software, load, size);
    if (size == 0)
        printf("-- -- ");
    else
        printf("%02X %02X ", data[0], data[size - 1]);
    printf("%08lX %08lX\n", crc32Of(data, size), tableCrc);
    printf("%s %u bytes", prefix, index);
    for (i = 0; i < size; ++i)
        printf(" %02X", data[i]);
    printf("\n");
}

#define PRINT_TABLE(P, COUNT)                                                              \
    do {                                                                                   \
        unsigned row;                                                                      \
        printf("count %s %u\n", #P, (unsigned)(COUNT));                                    \
        for (row = 0; row < (COUNT); ++row)                                                \
            printRow(#P, row, P##flashImages[row].hardwareVersion,                         \
                     P##flashImages[row].softwareVersion, P##flashImages[row].loadAddr,    \
                     P##flashImages[row].size, P##flashImages[row].data,                   \
                     P##flashImageCrc32[row]);                                             \
    } while (0)
