// The output and the dependency file: written beside their names and renamed into place, held in
// memory where the directory takes no new file, streamed to devices.
#include "SafeOutput.h"
#include "Paths.h"

#include <cctype>

namespace {

constexpr char temporaryMark[] = ".romweave-";
constexpr char temporaryEnd[] = ".tmp";
constexpr char lockEnd[] = ".romweave-lock";
constexpr unsigned temporaryAttempts = 100;
#ifdef _WIN32
constexpr char temporaryLead[] = "";
#else
// Hidden, like the other working files of a build.
constexpr char temporaryLead[] = ".";
#endif

// The temporaries that a signal must not leave behind, by slot.
std::string signalRemovals[signalRemovalSlots];

void removeOnSignal(const std::string& name) {
    for (int slot = 0; slot < signalRemovalSlots; ++slot) {
        if (signalRemovals[slot].empty()) {
            signalRemovals[slot] = name;
            setSignalRemoval(slot, name);
            return;
        }
    }
}

void keepOnSignal(const std::string& name) {
    for (int slot = 0; slot < signalRemovalSlots; ++slot) {
        if (!name.empty() && signalRemovals[slot] == name) {
            signalRemovals[slot].clear();
            setSignalRemoval(slot, "");
        }
    }
}

// The longest start of a UTF-8 name that fits length bytes and cuts no character in two.
std::string utf8Start(const std::string& name, std::size_t length) {
    if (name.size() <= length) {
        return name;
    }
    while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) {
        --length;
    }
    return name.substr(0, length);
}

// ".NAME.romweave-PID-N.tmp" beside the target; NAME is cut short where the whole would pass
// the longest name that the directory takes.
std::string temporaryName(const std::string& target, unsigned attempt) {
    const std::string directory = directoryOf(target);
    const std::string base = baseNameOf(target);
    const std::string tail =
        temporaryMark + std::to_string(processId()) + "-" + std::to_string(attempt) + temporaryEnd;
    const std::size_t longest = longestFileName(directory.empty() ? "." : directory);
    const std::size_t fixed = sizeof temporaryLead - 1 + tail.size();
    const std::size_t room = longest > fixed ? longest - fixed : 0;
    return directory + temporaryLead + utf8Start(base, room) + tail;
}

std::FILE* createTemporary(OutputFile& output, CreateResult& result) {
    for (unsigned attempt = 0; attempt < temporaryAttempts; ++attempt) {
        const std::string name = temporaryName(output.target, attempt);
        // A signal between the file's making and its noting for removal would leave it behind.
        holdEndingSignals();
        std::FILE* file = createNewFile(name, result);
        if (file) {
            removeOnSignal(name);
        }
        releaseEndingSignals();
        if (!file) {
            // Kept only when no later name is free: then the last attempt's reason says why.
            output.failureReason = lastErrorText();
        }
        if (result == CreateResult::nameTaken) {
            continue;
        }
        if (!file) {
            return nullptr;
        }
        output.failureReason.clear();
        if (!copyAttributes(file, output.target)) {
            output.failureReason = lastErrorText();
            std::fclose(file);
            keepOnSignal(name);
            removeFile(name);
            result = CreateResult::failed;
            return nullptr;
        }
        output.temporary = name;
        return file;
    }
    return nullptr;
}

// The writers hand over whole 64 KiB blocks; a stream buffer would only split them (4 KiB to
// fill it, then the rest) and put the writes off their aligned file offsets. Should the
// stream refuse, it stays buffered, which changes no byte.
void unbuffered(std::FILE* fp) {
    std::setvbuf(fp, nullptr, _IONBF, 0);
}

// The first failure's reason is the one kept: a later call may have changed the system's.
void noteFailure(OutputFile& output) {
    if (output.failureReason.empty()) {
        output.failureReason = lastErrorText();
    }
}

bool closedCleanly(OutputFile& output, std::FILE* fp) {
    const bool writeFailed = std::ferror(fp) != 0;
    const bool closed = std::fclose(fp) == 0;
    if (!closed || writeFailed) {
        noteFailure(output);
    }
    return closed && !writeFailed;
}

// Appends what is left of the stream to text; false when reading it failed.
bool appendRest(std::FILE* fp, std::string& text) {
    char block[65536];
    for (std::size_t length = 0; (length = std::fread(block, 1, sizeof block, fp)) > 0;) {
        text.append(block, length);
    }
    return std::ferror(fp) == 0;
}

// Writes text over the file at target, in place, keeping the old text whole should that fail:
// the space is reserved first, and should a write fail all the same (a file system that
// reserves nothing ahead), the old text is written back. A file the caller may write but not
// read cannot keep its old text, and is written over as it is.
bool writeInPlace(OutputFile& output, const std::string& text) {
    std::FILE* fp = openFile(output.target, "r+b");
    if (!fp) {
        fp = openFile(output.target, "wb");
    }
    if (!fp) {
        noteFailure(output);
        return false;
    }
    std::string previous;
    appendRest(fp, previous);
    std::clearerr(fp);
    std::rewind(fp);
    bool whole = reserveFileSpace(fp, text.size());
    if (whole) {
        whole = std::fwrite(text.data(), 1, text.size(), fp) == text.size() && truncateFile(fp, text.size());
    }
    if (!whole) {
        noteFailure(output);
        std::clearerr(fp);
        std::rewind(fp);
        std::fwrite(previous.data(), 1, previous.size(), fp);
        truncateFile(fp, previous.size());
    }
    return closedCleanly(output, fp) && whole;
}

bool readWholeFile(const std::string& name, std::string& text) {
    std::FILE* fp = openFile(name, "rb");
    if (!fp) {
        return false;
    }
    const bool read = appendRest(fp, text);
    std::fclose(fp);
    return read;
}

// A copy of the file at source under the new name copy, with its permissions, for a file
// system that gives no file a second name.
bool copyFile(const std::string& source, const std::string& copy, CreateResult& result) {
    std::string text;
    if (!readWholeFile(source, text)) {
        result = CreateResult::failed;
        return false;
    }
    std::FILE* fp = createNewFile(copy, result);
    if (!fp) {
        return false;
    }
    const bool written =
        std::fwrite(text.data(), 1, text.size(), fp) == text.size() && copyAttributes(fp, source);
    if (std::fclose(fp) != 0 || !written) {
        removeFile(copy);
        result = CreateResult::failed;
        return false;
    }
    return true;
}

// Keeps the file that output replaces, to put back should a later file of the set fail: under
// a temporary's name (a second name of it, or a copy), or for a file written in place its text.
bool keepPrevious(OutputFile& output) {
    output.hadPrevious = pathKind(output.target) == PathKind::regularFile;
    if (!output.hadPrevious) {
        return true;
    }
    if (output.how == OutputWrite::heldInPlace) {
        if (!readWholeFile(output.target, output.previousText)) {
            noteFailure(output);
            return false;
        }
        return true;
    }
    for (unsigned attempt = 0; attempt < temporaryAttempts; ++attempt) {
        const std::string name = temporaryName(output.target, attempt);
        CreateResult result = linkFile(output.target, name);
        if (result == CreateResult::failed) {
            copyFile(output.target, name, result);
        }
        if (result == CreateResult::created) {
            output.backup = name;
            return true;
        }
        if (result != CreateResult::nameTaken) {
            break;
        }
    }
    noteFailure(output);
    return false;
}

// Puts back what a placed output replaced, or removes it where it replaced nothing. Should
// that fail, putBackFailure says why, and a kept old file stays where it was kept.
void putBackPrevious(OutputFile& output) {
    if (!output.placed || output.how == OutputWrite::streamed) {
        return;
    }
    output.placed = false;
    if (output.how == OutputWrite::heldInPlace) {
        OutputFile writing = output;
        writing.failureReason.clear();
        if (!writeInPlace(writing, output.previousText)) {
            output.putBackFailure = writing.failureReason;
        }
    } else if (!output.backup.empty()) {
        if (replaceFile(output.backup, output.target)) {
            output.backup.clear();
        } else {
            output.putBackFailure = lastErrorText() + "; the old file is kept as \"" + output.backup + "\"";
        }
    } else if (!output.hadPrevious && !removeFile(output.target)) {
        output.putBackFailure = lastErrorText();
    }
}

void dropPrevious(OutputFile& output) {
    if (!output.backup.empty() && output.putBackFailure.empty()) {
        removeFile(output.backup);
        output.backup.clear();
    }
    output.previousText.clear();
}

bool openStreamed(OutputFile& output, const std::string& name) {
    output.fp = openFile(name, "wb");
    if (!output.fp) {
        noteFailure(output);
        return false;
    }
    unbuffered(output.fp);
    output.how = OutputWrite::streamed;
    output.fileBeingWritten = fileIdentity(name);
    return true;
}

// Opening for appending proves that the file may be written and changes none of it.
bool openHeldInPlace(OutputFile& output) {
    std::FILE* probe = openFile(output.target, "ab");
    if (!probe) {
        output.failureReason = lastErrorText();
        return false;
    }
    std::fclose(probe);
    // The new file that the directory refused is no failure of this way of writing.
    output.failureReason.clear();
    output.how = OutputWrite::heldInPlace;
    output.fileBeingWritten = output.previousOutput;
    return true;
}

// The directory that holds path, as a name that can be looked up.
std::string parentOf(const std::string& path) {
    const std::string directory = directoryOf(path);
    return directory.empty() ? "." : directory;
}

// Whether path is the entry called name in the directory known by its identity.
bool isEntry(const std::string& path, const std::string& name, const FileIdentity& directory) {
    return isSameFileName(baseNameOf(path), name) && isSameFile(fileIdentity(parentOf(path)), directory);
}

bool allDigits(const std::string& text, std::size_t first, std::size_t end) {
    if (first >= end) {
        return false;
    }
    for (std::size_t i = first; i < end; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    return true;
}

} // namespace

OutputFile streamOutput(std::FILE* fp) {
    OutputFile output;
    output.fp = fp;
    return output;
}

bool openOutput(OutputFile& output, const std::string& name) {
    // No file has an empty name; its "absolute path" would be the working directory's.
    if (name.empty()) {
        output.failureReason = "no file name";
        return false;
    }
    const PathKind kind = pathKind(name);
    output.target = finalTarget(name);
    // A target named from a working directory that cannot be named would be sought elsewhere
    // once the run changes directory.
    if (!isAbsolutePath(output.target)) {
        output.failureReason = "the working directory has no name the system can give";
        return false;
    }
    output.previousOutput = fileIdentity(name);
    output.targetDirectory = fileIdentity(parentOf(output.target));
    if (kind == PathKind::other) {
        return openStreamed(output, name);
    }
    // An output the caller may not write stays protected, as it would be from fopen.
    if (kind == PathKind::regularFile && !mayWrite(output.target)) {
        noteFailure(output);
        return false;
    }
    CreateResult result = CreateResult::failed;
    output.fp = createTemporary(output, result);
    if (output.fp) {
        unbuffered(output.fp);
        output.how = OutputWrite::replaced;
        output.fileBeingWritten = fileIdentity(output.temporary);
        return true;
    }
    // Only a directory that refuses every new file sends an existing output in place.
    return result == CreateResult::refused && kind == PathKind::regularFile && openHeldInPlace(output);
}

void writeOutput(OutputFile& output, const char* text, std::size_t length) {
    if (output.how == OutputWrite::heldInPlace) {
        output.heldText.append(text, length);
    } else if (output.fp && std::fwrite(text, 1, length, output.fp) != length) {
        noteFailure(output);
    }
}

bool isOutputFile(const OutputFile& output, const std::string& name) {
    return isOutputFile(output, name, fileIdentity(name));
}

bool isOutputFile(const OutputFile& output, const std::string& name, const FileIdentity& identity) {
    if (isSameFile(identity, output.previousOutput) || isSameFile(identity, output.fileBeingWritten)) {
        return true;
    }
    if (output.target.empty()) {
        return false;
    }
    // Another run may have just put a new file in place, which no identity known at the start
    // matches: the name tells, as the entry is called or as its links lead.
    const std::string targetName = baseNameOf(output.target);
    return isEntry(name, targetName, output.targetDirectory) ||
           (identity.isLink && isEntry(finalTarget(name), targetName, output.targetDirectory));
}

bool isSameTarget(const std::string& a, const std::string& b) {
    if (isSameFile(fileIdentity(a), fileIdentity(b))) {
        return true;
    }
    // Neither need exist yet: the same name in the same directory, however both are spelt.
    const std::string targetA = finalTarget(a);
    const std::string targetB = finalTarget(b);
    return isSameFileName(baseNameOf(targetA), baseNameOf(targetB)) &&
           isSameFile(fileIdentity(parentOf(targetA)), fileIdentity(parentOf(targetB)));
}

std::string lockFileName(const std::string& target) {
    return directoryOf(target) + temporaryLead + baseNameOf(target) + lockEnd;
}

bool isTemporaryName(const std::string& bareName) {
    // Names compare as the file system takes them: on Windows X.C.ROMWEAVE-1-2.TMP is the name the
    // tool gave, in another case.
    const std::string name = comparablePath(bareName);
    const std::size_t lockEndLength = sizeof lockEnd - 1;
    if (name.size() >= lockEndLength &&
        name.compare(name.size() - lockEndLength, lockEndLength, comparablePath(lockEnd)) == 0) {
        return true;
    }
    const std::size_t endLength = sizeof temporaryEnd - 1;
    const std::size_t mark = name.rfind(temporaryMark);
    if (mark == std::string::npos || name.size() < endLength ||
        name.compare(name.size() - endLength, endLength, temporaryEnd) != 0) {
        return false;
    }
    const std::size_t numbers = mark + sizeof temporaryMark - 1;
    const std::size_t dash = name.find('-', numbers);
    const std::size_t end = name.size() - endLength;
    return dash != std::string::npos && dash < end && allDigits(name, numbers, dash) &&
           allDigits(name, dash + 1, end);
}

bool closeOutput(OutputFile& output) {
    if (output.how == OutputWrite::heldInPlace) {
        return true;
    }
    const bool closed = closedCleanly(output, output.fp);
    output.fp = nullptr;
    if (!closed) {
        discardOutput(output);
    }
    return closed;
}

bool placeOutput(OutputFile& output) {
    bool placed = true;
    if (output.how == OutputWrite::heldInPlace) {
        placed = writeInPlace(output, output.heldText);
    } else if (output.how == OutputWrite::replaced && !replaceFile(output.temporary, output.target)) {
        noteFailure(output);
        placed = false;
        removeFile(output.temporary);
    }
    keepOnSignal(output.temporary);
    output.temporary.clear();
    output.placed = placed;
    return placed;
}

bool placeOutputs(const std::vector<OutputFile*>& outputs, OutputFile*& failed) {
    holdEndingSignals();
    failed = nullptr;
    for (OutputFile* output : outputs) {
        if (output->how == OutputWrite::replaced && !mayReplace(output->target)) {
            noteFailure(*output);
            failed = output;
            break;
        }
    }
    for (std::size_t i = 0; !failed && i < outputs.size(); ++i) {
        OutputFile& output = *outputs[i];
        // After the last file of the set nothing can fail, so it needs nothing to go back to.
        const bool last = i + 1 == outputs.size();
        if ((!last && !keepPrevious(output)) || !placeOutput(output)) {
            failed = &output;
        }
    }
    for (OutputFile* output : outputs) {
        if (failed) {
            putBackPrevious(*output);
        }
        dropPrevious(*output);
    }
    releaseEndingSignals();
    return !failed;
}

void discardOutput(OutputFile& output) {
    if (output.fp) {
        std::fclose(output.fp);
        output.fp = nullptr;
    }
    if (!output.temporary.empty()) {
        keepOnSignal(output.temporary);
        removeFile(output.temporary);
        output.temporary.clear();
    }
    output.heldText.clear();
}
