// The end-to-end tests' shared helpers. The build names the tool under test in ROMWEAVE_TOOL.
#include "EndToEndSupport.h"

#include <cstdlib>
#include <cstring>
#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>
#endif

namespace {

// An unset variable gives fallback, but one that is set and empty gives an empty string.
std::string environment(const char* name, const char* fallback = "") {
    const char* value = std::getenv(name);
    return value ? value : fallback;
}

} // namespace

std::string tool() {
    std::string path = environment("ROMWEAVE_TOOL", ROMWEAVE_TOOL);
#ifdef _WIN32
    // A cross build names the tool by its path on the build machine, which Wine shows as drive Z:.
    if (!path.empty() && path[0] == '/') {
        // /build/romweave becomes Z:\build\romweave; a path that starts with a drive letter stays
        // as it is.
        path = "Z:" + path;
        std::replace(path.begin(), path.end(), '/', '\\');
    }
#endif
    return path;
}

std::string systemReason(int posixError, unsigned long windowsError) {
#ifdef _WIN32
    (void)posixError;
    wchar_t* wide = nullptr;
    // The system allocates the text and stores its address in wide, hence the cast of a pointer to
    // a pointer, and LocalFree must release it. On failure length is 0 and wide stays null, so it
    // must not be read.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        windowsError, 0, reinterpret_cast<wchar_t*>(&wide), 0, nullptr);
    std::string reason = length > 0 ? fs::path(wide).u8string() : std::string();
    LocalFree(wide);
    // System messages end with a full stop and CR LF: "Access is denied.\r\n" is cut to "Access is
    // denied".
    while (!reason.empty() && std::strchr("\r\n. ", reason.back()) != nullptr) {
        reason.pop_back();
    }
    return reason;
#else
    (void)windowsError;
    return std::strerror(posixError);
#endif
}

// Takes text with bare LF ends; a text that already has CR LF would get a second CR.
std::string text(const std::string& lines) {
    if (!windowsTool()) {
        return lines;
    }
    std::string converted;
    for (const char c : lines) {
        if (c == '\n') {
            converted += '\r';
        }
        converted += c;
    }
    return converted;
}

std::string toolPath(const fs::path& path) {
    return path.u8string();
}

const std::string usage = "Usage: romweave outputFilename [protectedStartAddress inputFilenameMask]*\n";
const std::string optionsUsage =
    "Usage: romweave [options] outputFilename [protectedStartAddress inputFilenameMask]*\n"
    "Try 'romweave --help' for more information.\n";

namespace {

// The trailer with the type text, the caption and the rows' address format of one reading.
std::string tableTrailer(const std::string& typeText, const char* caption, const char* addressFormat,
                         const std::vector<Row>& rows) {
    std::string trailer = "// STAMP\n" + typeText + "FlashImage flashImages[] = {\n" + caption;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        // The position in rows gives the array's number, so rows must stand in the order of the
        // arrays. {0xFF, 0xFF, 0x100, 1, "a.s19"} as the first row gives {0xFF, 0xFF, 0x0100,
        // 0x0001, flashImage0} in the narrow format.
        trailer += "   {" + hex("0x%2.2X, ", row.hardwareVersion) + hex("0x%2.2X, ", row.softwareVersion) +
                   hex(addressFormat, row.loadAddr) + hex(addressFormat, row.size) + "flashImage" +
                   std::to_string(i) + "}, // Created from " + row.name + "\n";
    }
    return trailer + "};\n\n";
}

} // namespace

std::string trailerText(const std::vector<Row>& rows) {
    return tableTrailer(flashImageTypeText, " // HW v  SW v  Load a   Size\n", "0x%4.4X, ", rows);
}

std::string wideTrailerText(const std::vector<Row>& rows) {
    const std::string typeText = "typedef struct {\n"
                                 "   U8  hardwareVersion;    // Hardware version this image is intended for\n"
                                 "   U8  softwareVersion;    // Software version\n"
                                 "   U32 loadAddr;           // Address to load image at\n"
                                 "   U32 size;               // Size of image\n"
                                 "   U8  *data;              // Actual data\n"
                                 "   } FlashImage;\n\n";
    return tableTrailer(typeText, " // HW v  SW v  Load addr   Size\n", "0x%8.8X, ", rows);
}

// S1 records carry 16-bit addresses, so the bytes must end at or below 0xFFFF. An empty vector
// gives just the header and the end record.
std::string sRecordFile(unsigned first, const std::vector<unsigned>& bytes, const char* lineEnd) {
    std::string file = std::string("S00600004844521B") + lineEnd;
    for (std::size_t i = 0; i < bytes.size(); i += 16) {
        // The last record takes what is left: 20 bytes from 0x100 make a record of 16 at 0x100 and
        // one of 4 at 0x110.
        const std::vector<unsigned> chunk(bytes.begin() + static_cast<long>(i),
                                          bytes.begin() + static_cast<long>(std::min(i + 16, bytes.size())));
        file += s1Record(first + static_cast<unsigned>(i), chunk) + lineEnd;
    }
    return file + "S9030000FC" + lineEnd;
}

std::string reachableTool() {
    // Static, so that the first call makes the copy and later calls share it until the process
    // ends.
    static ScratchDirectory copy(directoryEveryUserCanReach());
    const fs::path program = copy.path / fs::path(tool()).filename();
    if (!fs::exists(program)) {
        fs::copy_file(tool(), program);
        fs::permissions(copy.path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
    }
    return program.string();
}

const std::string oneImage =
    arrayText(0, "a.s19", 0x100, {0xA1}) + trailerText({{0xFF, 0xFF, 0x100, 1, "a.s19"}});

#ifndef _WIN32
RunOptions sizeLimited(long bytes) {
    RunOptions options;
    options.fileSizeLimit = bytes;
    return options;
}

RunOptions unprivileged() {
    RunOptions options;
    options.asUnprivilegedUser = true;
    return options;
}

// By the shells' convention 126 means a program that cannot be executed and 127 one that is not
// found.
bool unprivilegedRunFailedToStart(const ToolResult& result) {
    return result.status == 126 || result.status == 127;
}

// Looks up to 500 times, 10 ms apart, and returns in the same way when no such file has turned up.
void waitForTemporary(const fs::path& directory) {
    for (int attempt = 0; attempt < 500; ++attempt) {
        for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
            if (entry.path().filename().string().find(".romweave-") != std::string::npos) {
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool feedFifo(const fs::path& fifo, const std::string& content) {
    for (int attempt = 0; attempt < 500; ++attempt) {
        // Without a reader this open fails at once instead of waiting, so the loop tries again
        // after 10 ms.
        const int descriptor = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (descriptor >= 0) {
            // The descriptor does not block, so content must fit into the pipe's buffer: a partial
            // write counts as a failure.
            const bool written =
                write(descriptor, content.data(), content.size()) == static_cast<ssize_t>(content.size());
            close(descriptor);
            return written;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool readFifo(const fs::path& fifo, std::string& content, std::chrono::milliseconds stall) {
    // Not blocking, so that a writer that never comes cannot hold the test for ever.
    const int descriptor = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (descriptor < 0) {
        return false;
    }
#ifdef F_SETPIPE_SZ
    if (stall.count() > 0) {
        fcntl(descriptor, F_SETPIPE_SZ, 1);
    }
#endif
    content.clear();
    bool stalled = stall.count() == 0;
    bool closedByWriter = false;
    while (!closedByWriter) {
        // Wait before reading: on a FIFO that no writer has opened yet, read returns 0 too, which
        // would look like the writer's close.
        pollfd ready{descriptor, POLLIN, 0};
        // The five seconds start anew for each wait. After a timeout content keeps what had
        // arrived before it.
        if (poll(&ready, 1, 5000) <= 0) {
            break;
        }
        if (!stalled) {
            // The pause comes once, before the first read, so that nothing drains the pipe while
            // the writer fills it.
            std::this_thread::sleep_for(stall);
            stalled = true;
        }
        char buffer[4096];
        const ssize_t length = read(descriptor, buffer, sizeof buffer);
        if (length > 0) {
            content.append(buffer, static_cast<std::size_t>(length));
        } else if (length == 0) {
            closedByWriter = true;
        } else if (errno != EAGAIN && errno != EINTR) {
            break;
        }
    }
    close(descriptor);
    return closedByWriter;
}
#endif
