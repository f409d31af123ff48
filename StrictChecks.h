// Strict mode: what a build must not let pass (a bad record, data left out, no image) is
// reported in the forms editors understand, and the run fails.
#ifndef ROMWEAVE_STRICTCHECKS_H
#define ROMWEAVE_STRICTCHECKS_H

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

// Checks one line of an input, as the loader yields it (without its line end; textCutOff: the
// line went on past length, too long for any record, with more than blanks). Every line that
// holds more than blanks must begin with 'S'; S1 records must be whole, in hex, with the right
// checksum and only blanks after it; S2 and S3 records are errors, since their data is never stored.
void checkRecordLine(const std::string& shownPath, unsigned long lineNumber, const char* line,
                     std::size_t length, bool textCutOff);

#ifdef _WIN32
// A Ctrl-Z on line lineNumber ended the input before the end of its file.
void reportCtrlZBeforeTheEnd(const std::string& shownPath, unsigned long lineNumber);
#endif

#endif
