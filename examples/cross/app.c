/* A board's application: built here, then carried in the programmer's table. */
volatile unsigned char counter;

int main(void) {
    for (;;) {
        ++counter;
    }
}
