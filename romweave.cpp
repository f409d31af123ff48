// romweave: turns Motorola S-record firmware images into one C source file with a table of images.
#include "CSourceWriter.h"
#include "Common.h"
#include "DirectorySearch.h"
#include "SRecordLoader.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

constexpr int exitSuccess = 0;
constexpr int exitBadArguments = 1;
constexpr int exitOutputFailed = 2;

const char* const usageText = "Usage: romweave outputFilename [protectedStartAddress inputFilenameMask]*\n";

unsigned digitValue(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<unsigned>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<unsigned>(c - 'A' + 10);
    }
    return 16;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads a number the way "%i" does (sign, then 0x hex, 0 octal or decimal, up to the first
// character that does not fit) but wide and wrapping, so any length keeps its exact low 16 bits.
// False when no digit could be read.
bool parseProtectAddress(const char* text, U16& address) {
    const char* ptr = text;
    while (isBlank(*ptr)) {
        ++ptr;
    }
    const bool negative = *ptr == '-';
    if (*ptr == '-' || *ptr == '+') {
        ++ptr;
    }
    unsigned base = 10;
    if (*ptr == '0') {
        base = 8;
        // "0x" with no hex digit after it reads as the number 0, as "%i" does.
        if ((ptr[1] == 'x' || ptr[1] == 'X') && digitValue(ptr[2]) < 16) {
            base = 16;
            ptr += 2;
        }
    }
    std::uint64_t value = 0;
    bool anyDigit = false;
    for (; digitValue(*ptr) < base; ++ptr) {
        value = value * base + digitValue(*ptr);
        anyDigit = true;
    }
    if (negative) {
        value = 0 - value;
    }
    address = static_cast<U16>(value & 0xFFFF);
    return anyDigit;
}

bool hasEveryAddress(int argc, char** argv) {
    for (int argCount = 2; argCount < argc; argCount += 2) {
        U16 address = 0;
        if (!parseProtectAddress(argv[argCount], address)) {
            std::fprintf(stderr, "Invalid protected start address \"%s\"\n", argv[argCount]);
            return false;
        }
    }
    return true;
}

// The directory part ends at the last separator; a root ("\", "C:\") keeps its separator,
// since without it the change would go to the current directory of that drive.
std::string directoryPart(const std::string& mask, std::size_t separator) {
    const bool isRoot = separator == 0 || mask[separator - 1] == ':';
    return mask.substr(0, isRoot ? separator + 1 : separator);
}

void removeIfRegularFile(const std::filesystem::path& path) {
    std::error_code error;
    if (!path.empty() && std::filesystem::is_regular_file(path, error)) {
        std::filesystem::remove(path, error);
    }
}

} // namespace

void convertFile(std::FILE* fp, S32 protectAdress, const char* inputFilenameMask) {
    // A full table stays full: no later pair opens a file.
    if (flashImageNumber >= maxFlashImages) {
        std::fputs("Too many input files\n", stderr);
        return;
    }
    const std::string mask = inputFilenameMask;
    const std::size_t separator = mask.find_last_of("\\/");
    const bool hasDirectory = separator != std::string::npos;
    const std::string inputDirectoryPath = hasDirectory ? directoryPart(mask, separator) : mask;
    std::fprintf(stderr, "Changing to directory \"%s\"\n", inputDirectoryPath.c_str());
    std::string searchMask = mask;
    if (hasDirectory && changeDirectory(inputDirectoryPath)) {
        searchMask = mask.substr(separator + 1);
    }
    std::fprintf(stderr, "Matching input filenames \"%s\"\n", inputFilenameMask);

    DirectorySearch search;
    if (!openSearch(search, searchMask)) {
        return;
    }
    std::string name;
    while (nextMatch(search, name)) {
        if (loadSRecordFile(name.c_str(), protectAdress) != 1) {
            continue;
        }
        writeCSourceFile(fp);
        ++flashImageNumber;
        if (flashImageNumber >= maxFlashImages) {
            std::fputs("Too many input files\n", stderr);
            break;
        }
    }
    closeSearch(search);
}

// Runs the whole conversion and returns the exit status: the output file must be complete,
// or it is reported and, as a regular file, removed.
int convertFiles(int argc, char** argv) {
    const char* outputFilename = argv[1];
    // The pairs change the working directory, so remember where the output file lives.
    std::error_code error;
    const std::filesystem::path outputPath = std::filesystem::absolute(outputFilename, error);
    std::FILE* fp = std::fopen(outputFilename, "w");
    if (!fp) {
        std::fprintf(stderr, "Failed to open output file \"%s\"", outputFilename);
        return exitOutputFailed;
    }
    std::fprintf(stderr, "Producing output file \"%s\"\n", outputFilename);
    for (int argCount = 2; argCount + 1 < argc; argCount += 2) {
        U16 protectAddress = 0;
        parseProtectAddress(argv[argCount], protectAddress);
        convertFile(fp, protectAddress, argv[argCount + 1]);
    }
    writeCSourceTrailer(fp);
    const bool writeFailed = std::ferror(fp) != 0;
    if (std::fclose(fp) != 0 || writeFailed) {
        std::fprintf(stderr, "Failed to write output file \"%s\"\n", outputFilename);
        removeIfRegularFile(outputPath);
        return exitOutputFailed;
    }
    return exitSuccess;
}

int main(int argc, char** argv) {
    // An address without its mask counts as a missing argument.
    if (argc < 3 || argc % 2 != 0) {
        std::fputs("Arguments(s) missing\n", stderr);
        std::fputs(usageText, stderr);
        return exitBadArguments;
    }
    if (!hasEveryAddress(argc, argv)) {
        std::fputs(usageText, stderr);
        return exitBadArguments;
    }
    return convertFiles(argc, argv);
}
