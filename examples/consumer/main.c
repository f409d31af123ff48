/* Prints the table of flash images that romweave generated. */
#include <stdio.h>

#include "flash_images.h"

int main(void) {
    unsigned i;
    for (i = 0; i < FLASH_IMAGE_COUNT; ++i) {
        const FlashImage* image = &flashImages[i];
        printf("image %u: hardware %u, software %u, load address 0x%04X, %u bytes, first byte 0x%02X\n", i,
               image->hardwareVersion, image->softwareVersion, image->loadAddr, image->size, image->data[0]);
    }
    return 0;
}
