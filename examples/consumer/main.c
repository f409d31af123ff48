/* Prints the table of flash images that romweave generated. */
#include <stdio.h>

/* const puts the images and the table in read-only memory on a target. */
typedef const unsigned char U8;
typedef const unsigned short U16;

#include "flash_images.c"

int main(void) {
    unsigned i;
    for (i = 0; i < sizeof flashImages / sizeof flashImages[0]; ++i) {
        const FlashImage* image = &flashImages[i];
        printf("image %u: hardware %u, software %u, load address 0x%04X, %u bytes, first byte 0x%02X\n", i,
               image->hardwareVersion, image->softwareVersion, image->loadAddr, image->size, image->data[0]);
    }
    return 0;
}
