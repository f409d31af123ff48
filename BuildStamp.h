// The date and time the tool was built, stated once, for --version and the generated file's
// header comment. GCC and Clang take both from SOURCE_DATE_EPOCH when it is set.
#ifndef ROMWEAVE_BUILDSTAMP_H
#define ROMWEAVE_BUILDSTAMP_H

// "Mar  7 2024" and "09:05:03", as the compiler spells them.
extern const char buildDate[];
extern const char buildTime[];

#endif
