/* Prints the generated table, in the lines images.py expects: per row the versions, load address,
   size, first and last byte, the CRC-32 of the bytes the row points at and the CRC table's entry,
   then every byte. TABLE names the C file to include, or TABLE_HEADER the header of a C file
   compiled on its own. */
#include <stdio.h>
#ifdef TABLE_HEADER
#include TABLE_HEADER
static char rowsSeen[FLASH_IMAGE_COUNT];
#define ROWS (sizeof rowsSeen)
#else
#include TABLE
#define ROWS (sizeof flashImages / sizeof flashImages[0])
#endif

/* A 32-bit target reads the members as 32-bit words. */
_Static_assert(sizeof flashImages[0].loadAddr == 4, "loadAddr is not 32 bits wide");
_Static_assert(sizeof flashImages[0].size == 4, "size is not 32 bits wide");

static unsigned long crc32Of(const unsigned char *data, unsigned long size)
{
    unsigned long crc = 0xFFFFFFFFUL, i;
    int bit;
    for (i = 0; i < size; ++i) {
        crc ^= data[i];
        for (bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320UL & (0UL - (crc & 1UL)));
    }
    return crc ^ 0xFFFFFFFFUL;
}

int main(void)
{
    unsigned long row, i;
    printf("count %lu\n", (unsigned long)ROWS);
    for (row = 0; row < ROWS; ++row) {
        const unsigned char *data = flashImages[row].data;
        unsigned long size = flashImages[row].size;
        printf("%lu %02X %02X %08lX %08lX %02X %02X %08lX %08lX\n", row,
               (unsigned)flashImages[row].hardwareVersion, (unsigned)flashImages[row].softwareVersion,
               (unsigned long)flashImages[row].loadAddr, size, (unsigned)data[0],
               (unsigned)data[size - 1], crc32Of(data, size), flashImageCrc32[row]);
        printf("%lu bytes", row);
        for (i = 0; i < size; ++i)
            printf(" %02X", (unsigned)data[i]);
        printf("\n");
    }
    return 0;
}
