#include "SafeOutput.h"

namespace {

void removeWhatWasWritten(const OutputFile& output) {
    if (!output.temporary.empty()) {
        removeFile(output.temporary);
    } else if (output.removeTargetOnFailure && pathKind(output.target) == PathKind::regularFile) {
        removeFile(output.target);
    }
}

// The writers hand over whole 64 KiB blocks; a stream buffer would only split them (4 KiB to
// fill it, then the rest) and put the writes off their aligned file offsets. Should the
// stream refuse, it stays buffered, which changes no byte.
void unbuffered(std::FILE* fp) {
    std::setvbuf(fp, nullptr, _IONBF, 0);
}

} // namespace

bool openOutput(OutputFile& output, const std::string& name) {
    const PathKind kind = pathKind(name);
    output.target = finalTarget(name);
    output.previousOutput = fileIdentity(name);
    if (kind != PathKind::other) {
        output.fp = createFileBeside(output.target, output.temporary);
    }
    if (output.fp) {
        unbuffered(output.fp);
        output.fileBeingWritten = fileIdentity(output.temporary);
        removeOnSignal(output.temporary);
        return true;
    }
    // A directory that takes no new file: an existing output is still written in place.
    output.fp = openFile(name, "wb");
    if (!output.fp) {
        return false;
    }
    unbuffered(output.fp);
    output.fileBeingWritten = fileIdentity(name);
    output.removeTargetOnFailure = kind != PathKind::other;
    if (output.removeTargetOnFailure) {
        removeOnSignal(output.target);
    }
    return true;
}

bool isOutputFile(const OutputFile& output, const std::string& name) {
    const FileIdentity identity = fileIdentity(name);
    return isSameFile(identity, output.previousOutput) || isSameFile(identity, output.fileBeingWritten);
}

bool finishOutput(OutputFile& output) {
    const bool writeFailed = std::ferror(output.fp) != 0;
    const bool closeFailed = std::fclose(output.fp) != 0;
    output.fp = nullptr;
    bool complete = !writeFailed && !closeFailed;
    if (complete && !output.temporary.empty()) {
        complete = replaceFile(output.temporary, output.target);
    }
    if (!complete) {
        removeWhatWasWritten(output);
    }
    removeOnSignal("");
    return complete;
}

void discardOutput(OutputFile& output) {
    std::fclose(output.fp);
    output.fp = nullptr;
    removeWhatWasWritten(output);
    removeOnSignal("");
}
