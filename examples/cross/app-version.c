/* The application's version block on a Cortex-M: the last 16 bytes of its slot (cortex-m.ld),
   just below the protected start 0x08010000. The byte at 0x0800FFFE is their offset from it, so
   the programmer finds the hardware version at 0x0800FFF0 and the software version after it. */
#define HARDWARE_VERSION 0x07
#define SOFTWARE_VERSION 0x21

__attribute__((section(".version"), used)) static const unsigned char version[16] = {
    HARDWARE_VERSION, SOFTWARE_VERSION,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    16, /* at 0x0800FFFE: 0x08010000 - 16 = 0x0800FFF0 */
    0xFF,
};
