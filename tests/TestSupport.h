// Helpers for both test programs: scratch directories, files, running a program, and the
// expected text of S-records and of the generated arrays.
#ifndef ROMWEAVE_TESTSUPPORT_H
#define ROMWEAVE_TESTSUPPORT_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// A fresh directory (in the temporary directory, or in parent) that is removed with everything
// in it when the object goes.
struct ScratchDirectory {
    ScratchDirectory();
    explicit ScratchDirectory(const fs::path& parent);
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    fs::path path;
};

// Where a scratch directory lies that every user can reach, for a run as another user: the
// temporary directory when every user may search it and each directory above it (one that mkdtemp
// made is private), else the first of /tmp, /var/tmp and /dev/shm that is so. The temporary
// directory when none is.
fs::path directoryEveryUserCanReach();

void writeFile(const fs::path& path, const std::string& content);
std::string readFile(const fs::path& path);

struct ToolResult {
    int status = -1;
    std::string standardError;
    std::string standardOutput;
};

// How the child is started. It gets the default signal dispositions, as from an interactive
// shell, except for the signals it is told to ignore.
struct RunOptions {
    // Above 0: caps every file the program writes (RLIMIT_FSIZE), as a full disk would. POSIX.
    long fileSizeLimit = 0;
    // Starts the program with descriptor 2 closed. POSIX.
    bool standardErrorClosed = false;
    // Runs the program as the user nobody when the tests run as root. POSIX.
    bool asUnprivilegedUser = false;
    // Signals the program starts with ignored, as a background job or nohup starts it. POSIX.
    std::vector<int> ignoredSignals;
    // Extra environment variables, NAME=value. Windows.
    std::vector<std::string> environment;
    // Called with the child's process id while it runs, before the test waits for it.
    std::function<void(int)> whileRunning;
};

// Runs a program (arguments in UTF-8) in directory, capturing both output streams.
ToolResult runProgram(const std::vector<std::string>& command, const fs::path& directory,
                      const RunOptions& options = RunOptions());

// The FlashImage type text that closes every generated file, before the table.
extern const char* const flashImageTypeText;

// Generated text with its build stamp line replaced by "// STAMP": the stamp is fixed when the
// tool is built, so tests check only its form.
std::string withoutBuildStamp(const std::string& text);

// What a writer put out, with the output's line ends read back as "\n". On Windows every line
// must end with CR LF; a bare LF shows as "<LF>" so that the comparison fails.
std::string withLfLineEnds(const std::string& text);

// The characters of a string literal that may hold NUL bytes, without its terminator.
template <std::size_t N> std::string literalBytes(const char (&text)[N]) {
    return std::string(text, N - 1);
}

// count bytes counting up from first, modulo 256.
std::vector<unsigned> counting(unsigned first, unsigned count);

// An S1 record line (without line end) holding data at address, with a correct checksum.
std::string s1Record(unsigned address, const std::vector<unsigned>& data);

// An S1, S2 or S3 record line (type 1, 2 or 3: a 16-, 24- or 32-bit address), as s1Record.
std::string sRecord(unsigned type, std::uint32_t address, const std::vector<unsigned>& data);

// An Intel HEX record line (without line end) of the type, with a correct checksum.
std::string intelHexRecord(unsigned type, unsigned offset, const std::vector<unsigned>& data);

// value through a printf format that takes one unsigned, such as "0x%2.2X,".
std::string hex(const char* format, unsigned value);

// size bytes of a fixed pseudo-random sequence: the same on every run for the same seed.
std::string pseudoRandomBinary(std::size_t size, unsigned seed);

// The array block of image slot, holding bytes from address first on: the text the format
// strings describe, built one byte at a time, independently of the tool's writer.
// Each row's address comment has four digits, or eight with "/* 0x%8.8X */ ".
std::string arrayText(int slot, const std::string& name, unsigned first, const std::vector<unsigned>& bytes,
                      const char* addressComment = "/* 0x%4.4X */ ");

#endif
