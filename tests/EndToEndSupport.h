// What the end-to-end tests share. They run the built tool in scratch directories and check its
// exact error stream, output file and exit status; ROMWEAVE_TOOL in the environment names another
// tool than this build's. Built for Windows, they expect CR LF text and drive-letter paths.
#ifndef ROMWEAVE_ENDTOENDSUPPORT_H
#define ROMWEAVE_ENDTOENDSUPPORT_H

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

// The tool the tests run: this build's, or the one ROMWEAVE_TOOL in the environment names.
std::string tool();

constexpr bool windowsTool() {
#ifdef _WIN32
    return true;
#else
    return false;
#endif
}

// Text as the tool writes it: Windows text streams end lines with CR LF.
std::string text(const std::string& lines);

// A path as the tool is given it: UTF-8, in the system's own form.
std::string toolPath(const fs::path& path);

// The reason the system gives for an error, as the tool quotes it after a failure: strerror of
// posixError, or on Windows the text of windowsError without its full stop.
std::string systemReason(int posixError, unsigned long windowsError);
// The Windows error codes that the tests expect, by their numbers in winerror.h, so that both
// builds can name them.
constexpr unsigned long windowsPathNotFound = 3;
constexpr unsigned long windowsAccessDenied = 5;
constexpr unsigned long windowsDiskFull = 112;

extern const std::string usage;
// The usage after a mistake in the options.
extern const std::string optionsUsage;

struct Row {
    unsigned hardwareVersion;
    unsigned softwareVersion;
    unsigned loadAddr;
    unsigned size;
    std::string name;
};

std::string trailerText(const std::vector<Row>& rows);
// The same for the 32-bit reading: U32 members, eight hex digits in the rows.
std::string wideTrailerText(const std::vector<Row>& rows);

// The whole output for a.s19 holding the one byte 0xA1 at 0x100, as writeMarked makes it.
extern const std::string oneImage;

// An S-record file holding bytes from first on, 16 to a record, with a header and an end record.
std::string sRecordFile(unsigned first, const std::vector<unsigned>& bytes, const char* lineEnd = "\n");

// A copy of the tool that any user can start, wherever the build tree and the temporary
// directory lie (a home directory that only its owner may enter, say).
std::string reachableTool();

class EndToEndTest : public testing::Test {
  protected:
    ToolResult run(const std::vector<std::string>& args, const fs::path& directory,
                   const RunOptions& options = RunOptions()) {
        std::vector<std::string> command = {options.asUnprivilegedUser ? reachableTool() : tool()};
        command.insert(command.end(), args.begin(), args.end());
        ToolResult result = runProgram(command, directory, options);
        EXPECT_EQ(result.standardOutput, "") << "nothing goes to standard output";
        return result;
    }
    ToolResult run(const std::vector<std::string>& args) { return run(args, scratch.path); }

    // A run whose standard output is part of what it does (--help, --version).
    ToolResult runWithOutput(const std::vector<std::string>& args) {
        std::vector<std::string> command = {tool()};
        command.insert(command.end(), args.begin(), args.end());
        return runProgram(command, scratch.path);
    }

    std::string output() const { return withoutBuildStamp(readFile(scratch.path / "out.c")); }
    bool outputExists() const { return fs::exists(scratch.path / "out.c"); }

    // Writes an image with one byte, marked so that each file's array can be told apart.
    void writeMarked(const fs::path& path, unsigned marker) {
        fs::create_directories(path.parent_path());
        writeFile(path, sRecordFile(0x0100, {marker}));
    }

    ScratchDirectory scratch;
};

#ifndef _WIN32
// What only a POSIX build can show: devices, odd names and file size limits.
class PosixEndToEndTest : public EndToEndTest {
  protected:
    // What the scratch directory holds, so that a test can see that no temporary file is left.
    std::vector<std::string> scratchNames() const {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(scratch.path)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::perms mode(const fs::path& path) const { return fs::status(path).permissions(); }

    std::string generated(const fs::path& path) const { return withoutBuildStamp(readFile(path)); }

    // A scratch directory for runs as the user nobody, who must be able to search every directory
    // above it: the fixture's own may lie in a temporary directory that only its owner may enter.
    fs::path reachableScratch() {
        if (!reachable) {
            reachable.emplace(directoryEveryUserCanReach());
            fs::permissions(reachable->path, fs::perms::owner_all | fs::perms::group_read |
                                                 fs::perms::group_exec | fs::perms::others_read |
                                                 fs::perms::others_exec);
        }
        return reachable->path;
    }

  private:
    std::optional<ScratchDirectory> reachable;
};

RunOptions sizeLimited(long bytes);

// Run as an unprivileged user: as root that is nobody, who must be able to reach the tool.
RunOptions unprivileged();

bool unprivilegedRunFailedToStart(const ToolResult& result);

// Waits until the tool has created its temporary output, which it does before reading input.
void waitForTemporary(const fs::path& directory);

// Writes content into a FIFO once a reader has it open. False when none came within five
// seconds: a blocking open would then wait for ever.
bool feedFifo(const fs::path& fifo, const std::string& content);

// Reads what a writer puts into a FIFO until it closes its end. With stall above zero the pipe
// is made as small as the system lets it be and goes unread that long after the first bytes,
// so that a writer with more to say must wait. False when nothing came within five seconds.
bool readFifo(const fs::path& fifo, std::string& content,
              std::chrono::milliseconds stall = std::chrono::milliseconds(0));
#endif

#endif
