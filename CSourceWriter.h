// Writes the generated C source: one byte array per image, then the table of all images.
#ifndef ROMWEAVE_CSOURCEWRITER_H
#define ROMWEAVE_CSOURCEWRITER_H

#include "Common.h"
#include "SafeOutput.h"

#include <string>

// What comes before the first array: the companion header's #include, when there is one.
void writeCSourceOpening(OutputFile& output);

// Writes the array of the image in slot flashImageNumber, which the loader has just filled:
// one image's array, not the whole file, whatever its long-standing name says.
void writeCSourceFile(OutputFile& output);

// Writes the build-stamped header comment, the FlashImage type and the table of slots
// 0 to flashImageNumber - 1, and hands the output all that is still held for it.
void writeCSourceTrailer(OutputFile& output);

// The writers hold text back until a full block is assembled; this hands output what is held.
void flushCSourceOutput(OutputFile& output);

bool isEmptyImage(const FlashImage& image);
// The bytes from the load address on that the table row counts; 0 for an empty image.
unsigned imageSize(const FlashImage& image);

// name as the generated files define it: after the prefix of the run.
std::string definedName(const char* name);

// The storage text with the blank that parts it from the type, or nothing.
std::string storageText();

// The table's storage text, qualifiers and type, as its definition and declaration begin.
std::string tableTypeText();

// The FlashImage type, "//" comments or C89's "/* */" after its members.
std::string flashImageTypedef(bool blockComments);

// The extern declaration of each image's array, with its length.
std::string imageArrayDeclarations();

// A file name as it may stand in a // comment of the generated C: control characters and
// backslashes are written as \xNN, so that they can neither end nor splice the comment.
std::string commentSafeName(const std::string& name);

#endif
