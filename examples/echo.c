/* Echoes every byte received on SCI1 of an HCS08 board, upper-casing letters. */
#define SCI1BDH (*(volatile unsigned char *)0x0038)
#define SCI1BDL (*(volatile unsigned char *)0x0039)
#define SCI1C2 (*(volatile unsigned char *)0x003B)
#define SCI1S1 (*(volatile unsigned char *)0x003C)
#define SCI1D (*(volatile unsigned char *)0x003F)

#define RDRF 0x20
#define TDRE 0x80

__code __at(0xEFE0) const unsigned char hardwareVersion = 0x04;
__code __at(0xEFE1) const unsigned char softwareVersion = 0x01;
/* Works out to 0x20, and 0xF000 - 0x20 leads back to hardwareVersion at 0xEFE0. If the version
   pair moves, this subtraction has to move with it. */
__code __at(0xEFFE) const unsigned char versionOffset = 0xF000 - 0xEFE0;

static const char banner[] = "echo ready\r\n";

static void send(char c) {
    while (!(SCI1S1 & TDRE)) {
    }
    SCI1D = c;
}

void main(void) {
    const char *p;
    SCI1BDH = 0;
    /* The divider counts 16 clocks per bit: 4000000 / (16 * 26) = 9615 baud, 0.2% off 9600. */
    SCI1BDL = 26; /* 9600 baud from a 4 MHz bus */
    SCI1C2 = 0x0C;
    for (p = banner; *p; ++p) {
        send(*p);
    }
    for (;;) {
        char c;
        while (!(SCI1S1 & RDRF)) {
        }
        /* Reading the data register after the status register is also what clears RDRF for the
           next byte. */
        c = SCI1D;
        if (c >= 'a' && c <= 'z') {
            c -= 'a' - 'A';
        }
        send(c);
    }
}
