// The files the tool writes, replaced safely: each appears whole or not at all.
#ifndef ROMWEAVE_SAFEOUTPUT_H
#define ROMWEAVE_SAFEOUTPUT_H

#include "Platform.h"

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

enum class OutputWrite {
    // Through a new file beside the target, renamed over it at the end.
    replaced,
    // A regular file in a directory that takes no new file: the text is held in memory and
    // written over the file only once the run has passed.
    heldInPlace,
    // A device, a FIFO or a terminal: streamed as it comes.
    streamed,
};

struct OutputFile {
    // Where the text goes while the run lasts: the new file, or the device; null while held.
    std::FILE* fp = nullptr;
    OutputWrite how = OutputWrite::streamed;
    std::string heldText;
    // The file that the finished output replaces, or that is written in place; absolute, since
    // the run changes directory.
    std::string target;
    // Written beside the target and renamed over it at the end; empty when writing in place.
    std::string temporary;
    FileIdentity previousOutput;
    FileIdentity fileBeingWritten;
    // The directory of the target, where another run may put a new file under the target's name.
    FileIdentity targetDirectory;
    // The system's reason for the first failure of opening, writing or placing the file.
    std::string failureReason;
    // While a set of files is being placed: the old file kept under a temporary's name, or for
    // a file written in place its old text, to put back should a later file of the set fail.
    std::string backup;
    std::string previousText;
    bool hadPrevious = false;
    bool placed = false;
    // Why putting the old file back failed, after a later file of the set failed.
    std::string putBackFailure;
};

// An output over a stream that is already open, written as it comes (tests, benchmarks).
OutputFile streamOutput(std::FILE* fp);

// Opens the output for writing, in binary mode: the writers spell out the line ends. False when
// it cannot be written: the target is read-only, its directory is missing, or the directory
// refuses a new file and there is no writable file to write in place.
bool openOutput(OutputFile& output, const std::string& name);

void writeOutput(OutputFile& output, const char* text, std::size_t length);

// Whether name is the output file as it was, the file being written, or a file under the
// target's name in its directory, or a link to that (which another run may have just put
// there): never an input.
bool isOutputFile(const OutputFile& output, const std::string& name);
// The same, for name whose identity the caller has already looked up.
bool isOutputFile(const OutputFile& output, const std::string& name, const FileIdentity& identity);

// Whether two names denote the same file, existing or to be created: the same final target, or
// hard links of one file.
bool isSameTarget(const std::string& a, const std::string& b);

// Whether a bare name has the pattern of the tool's temporary files or lock files, which are
// never inputs: a run's own, another run's, or one that a killed run left behind.
bool isTemporaryName(const std::string& name);

// The lock file beside target (".NAME.romweave-lock"; no leading dot on Windows), which a run
// that writes target holds from its first write to its last placement.
std::string lockFileName(const std::string& target);

// Writes out and closes what the run wrote; the old output is still in place. False when that
// failed: the output is then discarded.
bool closeOutput(OutputFile& output);

// Puts a closed output in place: the rename, or the held text written over the file. False when
// that failed (failureReason says why a rename failed): the old output is left as it was, but
// for a file written in place whose writing failed part way.
bool placeOutput(OutputFile& output);

// Puts closed outputs in place as one set: all of them, or, should one fail (failed then
// points at it), none, the ones already placed put back as they were. The ending signals wait
// meanwhile.
bool placeOutputs(const std::vector<OutputFile*>& outputs, OutputFile*& failed);

// Closes the output and leaves the old one as it was.
void discardOutput(OutputFile& output);

#endif
