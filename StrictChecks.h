// Strict mode: what a build must not let pass (a bad record, data left out, no image) is
// reported in the forms editors understand, and the run fails.
#ifndef ROMWEAVE_STRICTCHECKS_H
#define ROMWEAVE_STRICTCHECKS_H

#include "Common.h"

#include <algorithm>
#include <cstddef>
#include <string>

// Checking is on for a run whose runSettings.strict is set; paths in errors are shown from its
// startDirectory, and every error counts in its strictErrorCount.

// "romweave: error: <what>".
void strictError(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// The path of a file, as opened from the working directory, as the caller can open it from
// the directory the run started in.
std::string callerPath(const std::string& path);

// The blanks that strict mode lets stand on a line of its own and after a record.
inline bool isSpaceOrTab(char c) {
    return c == ' ' || c == '\t';
}

// A line that holds nothing but blanks, also in what the loader cut off it.
inline bool isBlankLine(const char* line, std::size_t length, bool textCutOff) {
    return !textCutOff && std::all_of(line, line + length, isSpaceOrTab);
}

// Checks one line of an input, as the loader yields it (without its line end; textCutOff: the
// line went on past length, too long for any record, with more than blanks). Every line that
// holds more than blanks must begin with 'S'; S1 records must be whole, in hex, with the right
// checksum and only blanks after it; S2 and S3 records are errors, since their data is never stored.
void checkRecordLine(const std::string& shownPath, unsigned long lineNumber, const char* line,
                     std::size_t length, bool textCutOff);

// Checks one line of an Intel HEX input, as checkRecordLine does an S-record line: every line
// that holds more than blanks must be a whole record beginning with ':', in hex, with the right
// checksum, only blanks after it, a known type and the length that type takes, and no data
// outside the 16-bit address space. base: the extended address in force before this line.
void checkIntelHexLine(const std::string& shownPath, unsigned long lineNumber, const char* line,
                       std::size_t length, bool textCutOff, U32 base);

// Line lineNumber, after the end-of-file record, holds more than blanks.
void reportTextAfterEndOfFile(const std::string& shownPath, unsigned long lineNumber);

// An Intel HEX input ended, at line lineNumber, without an end-of-file record.
void reportNoEndOfFile(const std::string& shownPath, unsigned long lineNumber);

#ifdef _WIN32
// A Ctrl-Z on line lineNumber ended the input before the end of its file.
void reportCtrlZBeforeTheEnd(const std::string& shownPath, unsigned long lineNumber);
#endif

#endif
