/* A programmer's firmware: it sends every byte of every flash image to a board. */
/* const keeps the table in flash with SDCC; avr-gcc copies const data to RAM all the same. */
typedef const unsigned char U8;
typedef const unsigned short U16;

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
