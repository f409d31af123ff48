/* Start-up code of a Cortex-M program without a C library: the vector table's first two words
   (the initial stack pointer and the reset handler), and a reset handler that sets up .data and
   .bss before main. */
extern unsigned long __data_start[], __data_end[], __data_load[], __bss_start[], __bss_end[];
extern unsigned long __stack_top[];
int main(void);

static void reset(void) {
    unsigned long *to = __data_start;
    const unsigned long *from = __data_load;
    while (to < __data_end) {
        *to++ = *from++;
    }
    for (to = __bss_start; to < __bss_end; ++to) {
        *to = 0;
    }
    main();
    for (;;) {
    }
}

__attribute__((section(".vectors"), used)) static void (*const vectors[2])(void) = {
    (void (*)(void))__stack_top,
    reset,
};
