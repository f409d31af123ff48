// Strict mode: what a build must not let pass (a bad record, data left out, no image) is
// reported in the forms editors understand, and the run fails.
#ifndef ROMWEAVE_STRICTCHECKS_H
#define ROMWEAVE_STRICTCHECKS_H

#include <cstddef>
#include <string>

// Starts or stops checking for this run; paths in errors are shown from startDirectory.
void setStrictChecks(bool enabled, const std::string& startDirectory);
bool strictChecksEnabled();
int strictErrorCount();

// "romweave: error: <what>".
void strictError(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// The path of a file, as opened from the working directory, as the caller can open it from
// the directory the run started in.
std::string callerPath(const std::string& path);

// Checks one line of an input: S1 records must be whole, in hex and with the right checksum;
// S2 and S3 records are errors, since their data is never stored.
void checkRecordLine(const std::string& shownPath, unsigned long lineNumber, const char* line,
                     std::size_t length);

#endif
