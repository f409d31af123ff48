/* The program's own types for the generated files: const keeps the tables in flash. */
typedef const unsigned char U8;
typedef const unsigned short U16;
