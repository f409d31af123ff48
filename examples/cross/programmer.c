/* A programmer's firmware: it sends every byte of every flash image to a board. */
/* The table's types are <stdint.h>'s and const (TYPES stdint): SDCC keeps the arrays and the
   table in flash; avr-gcc copies const data to RAM all the same. */
#include "flash_images.c"

/* Stands in for the port that the bytes go out on. */
volatile unsigned char port;

int main(void) {
    unsigned image, offset;
    for (;;) {
        for (image = 0; image < sizeof flashImages / sizeof flashImages[0]; ++image) {
            for (offset = 0; offset < flashImages[image].size; ++offset) {
                port = flashImages[image].data[offset];
            }
        }
    }
}
