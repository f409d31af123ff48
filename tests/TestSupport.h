// Helpers for the tests: scratch directories, files, and running the built tool.
#ifndef ROMWEAVE_TESTSUPPORT_H
#define ROMWEAVE_TESTSUPPORT_H

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// A fresh directory that is removed with everything in it when the object goes.
struct ScratchDirectory {
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    fs::path path;
};

void writeFile(const fs::path& path, const std::string& content);
std::string readFile(const fs::path& path);

struct ToolResult {
    int status = -1;
    std::string standardError;
    std::string standardOutput;
};

// Runs a program (POSIX only) with arguments in directory, capturing both output streams. A fileSizeLimit
// above 0 caps every file the program writes, so that its writes fail as on a full disk.
ToolResult runProgram(const std::vector<std::string>& command, const fs::path& directory,
                      long fileSizeLimit = 0);

// The FlashImage type text that closes every generated file, before the table.
extern const char* const flashImageTypeText;

// Generated text with its build stamp line replaced by "// STAMP": the stamp is fixed when the
// tool is built, so tests check only its form.
std::string withoutBuildStamp(const std::string& text);

// The characters of a string literal that may hold NUL bytes, without its terminator.
template <std::size_t N> std::string literalBytes(const char (&text)[N]) {
    return std::string(text, N - 1);
}

// An S1 record line (without line end) holding data at address, with a correct checksum.
std::string s1Record(unsigned address, const std::vector<unsigned>& data);

#endif
