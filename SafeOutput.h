// The output file, replaced safely: it appears whole or not at all.
#ifndef ROMWEAVE_SAFEOUTPUT_H
#define ROMWEAVE_SAFEOUTPUT_H

#include "Platform.h"

#include <cstdio>
#include <string>

struct OutputFile {
    std::FILE* fp = nullptr;
    // The file that the finished output replaces, or that is written in place; absolute, since
    // the run changes directory.
    std::string target;
    // Written beside the target and renamed over it at the end; empty when writing in place.
    std::string temporary;
    // Writing in place on a regular file: a partial file is removed.
    bool removeTargetOnFailure = false;
    FileIdentity previousOutput;
    FileIdentity fileBeingWritten;
};

// Opens the output for writing, in binary mode: the writers spell out the line ends. A regular file or a new
// name is written to a new file beside it; a device, a FIFO or a terminal in place. False when nothing could
// be opened.
bool openOutput(OutputFile& output, const std::string& name);

// Whether name is the output file as it was or the file being written, which are never inputs.
bool isOutputFile(const OutputFile& output, const std::string& name);

// Closes the output and puts it in place. False when writing, closing or replacing failed:
// the old output is then left as it was.
bool finishOutput(OutputFile& output);

// Closes the output and leaves the old one as it was (or, written in place, removes it).
void discardOutput(OutputFile& output);

#endif
