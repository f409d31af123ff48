// Reads the S1 data records of one Motorola S-record file (or the data records of an Intel HEX
// file, as runSettings.inputFormat chooses) into the shared image buffer.
#ifndef ROMWEAVE_SRECORDLOADER_H
#define ROMWEAVE_SRECORDLOADER_H

#include "Common.h"

#include <string>

// Hex digit decoders: every character that is not a hex digit decodes as 0, and the
// position always advances by the number of digits in the name.
unsigned hex1ToDecimal(const char*& ptr);
unsigned hex2ToDecimal(const char*& ptr);
unsigned hex4ToDecimal(const char*& ptr);

// Loads filename below the protected start address (the low 16 bits of protectAdress) into
// flashImage and records its descriptor in slot flashImageNumber. Returns 1 when the file was
// read and recorded, 0 when it could not be opened or read.
int loadSRecordFile(const char* filename, S32 protectAdress);
// The same, for a file opened through path (another directory) and recorded as filename.
int loadSRecordFile(const char* filename, S32 protectAdress, const std::string& path);
// The same, for a directory entry whose look-up already told whether it is a directory.
int loadSRecordFile(const char* filename, S32 protectAdress, const std::string& path, bool directory);

#endif
