// Writes the generated C source: one byte array per image, then the table of all images.
#ifndef ROMWEAVE_CSOURCEWRITER_H
#define ROMWEAVE_CSOURCEWRITER_H

#include "Common.h"

#include <cstdio>
#include <string>

// Writes the array of the image in slot flashImageNumber, which the loader has just filled.
void writeCSourceFile(std::FILE* fp);

// Writes the build-stamped header comment, the FlashImage type and the table of slots
// 0 to flashImageNumber - 1, and hands the stream all that is still held for it.
void writeCSourceTrailer(std::FILE* fp);

// The writers hold text back until a full block is assembled; this hands fp what is held.
void flushCSourceOutput(std::FILE* fp);

// A file name as it may stand in a // comment of the generated C: control characters and
// backslashes are written as \xNN, so that they can neither end nor splice the comment.
std::string commentSafeName(const std::string& name);

#endif
