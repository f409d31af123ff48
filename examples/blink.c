/* Blinks the LED on port A, bit 0, of an HCS08 board. */
#ifndef HARDWARE_VERSION
#define HARDWARE_VERSION 0x03
#endif
#ifndef SOFTWARE_VERSION
#define SOFTWARE_VERSION 0x12
#endif
#ifndef BLINK_DELAY
#define BLINK_DELAY 50000u
#endif

#define PTAD (*(volatile unsigned char *)0x0000)
#define PTADD (*(volatile unsigned char *)0x0001)

/* The bootloader from 0xF000 up is protected. It finds the two version bytes at
   0xF000 minus the offset byte stored at 0xEFFE. */
__code __at(0xEFF0) const unsigned char hardwareVersion = HARDWARE_VERSION;
__code __at(0xEFF1) const unsigned char softwareVersion = SOFTWARE_VERSION;
__code __at(0xEFFE) const unsigned char versionOffset = 0xF000 - 0xEFF0;

static void delay(unsigned int n) {
    while (n--) {
        __asm__("nop");
    }
}

void main(void) {
    PTADD = 0x01;
    for (;;) {
        PTAD ^= 0x01;
        delay(BLINK_DELAY);
    }
}
