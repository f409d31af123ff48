/* The program's own types for the generated files; no U16, so a 16-bit member would not compile. */
typedef const unsigned char U8;
typedef const unsigned int U32;
