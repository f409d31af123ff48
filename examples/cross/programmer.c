/* A programmer's firmware: it sends every byte of every flash image to a board. */
/* The table's types are <stdint.h>'s and const (TYPES stdint): SDCC and arm-none-eabi-gcc keep
   the arrays and the table in flash; avr-gcc copies const data to RAM all the same. On the
   Cortex-M the table's load addresses and sizes are uint32_t (ADDRESS_BITS 32). */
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
