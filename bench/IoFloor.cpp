// The floor romweave is measured against: one process that does romweave's input and output and
// nothing else. It lists the directory, reads every *.s19 file in it whole in 64 KiB reads, and
// writes an output of the given size in 64 KiB writes to a new file beside the output, which it
// renames over the output, as romweave replaces its output. It builds for Windows too, with
// the C runtime that romweave.exe uses.
// Usage: romweave_io_floor OUTPUT OUTPUT_SIZE DIRECTORY
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>
#ifdef _WIN32
// The Windows floor uses the same C runtime as romweave.exe.
#include <io.h>
#include <windows.h>
#define open _open
#define read _read
#define write _write
#define close _close
#else
#include <dirent.h>
#include <unistd.h>
#define O_BINARY 0
#endif

namespace {

char block[1 << 16];

bool endsWith(const char* name, const char* suffix) {
    const std::size_t length = std::strlen(name);
    const std::size_t suffixLength = std::strlen(suffix);
    return length >= suffixLength && std::strcmp(name + length - suffixLength, suffix) == 0;
}

std::vector<std::string> inputNames(const std::string& directory) {
    std::vector<std::string> names;
#ifdef _WIN32
    _finddata_t entry{};
    const intptr_t search = _findfirst((directory + "\\*.s19").c_str(), &entry);
    for (int found = search == -1 ? -1 : 0; found == 0; found = _findnext(search, &entry)) {
        names.push_back(entry.name);
    }
    if (search != -1) {
        _findclose(search);
    }
#else
    DIR* dir = opendir(directory.c_str());
    while (const dirent* entry = dir ? readdir(dir) : nullptr) {
        if (endsWith(entry->d_name, ".s19")) {
            names.push_back(entry->d_name);
        }
    }
    if (dir) {
        closedir(dir);
    }
#endif
    return names;
}

bool replace(const std::string& source, const std::string& target) {
#ifdef _WIN32
    return MoveFileExA(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return std::rename(source.c_str(), target.c_str()) == 0;
#endif
}

void readWhole(const std::string& path) {
    const int file = open(path.c_str(), O_RDONLY | O_BINARY);
    if (file < 0) {
        return;
    }
    while (read(file, block, sizeof block) > 0) {
    }
    close(file);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("Usage: romweave_io_floor OUTPUT OUTPUT_SIZE DIRECTORY\n", stderr);
        return 1;
    }
    const std::string output = argv[1];
    long long remaining = std::atoll(argv[2]);
    const std::string directory = argv[3];
    for (const std::string& name : inputNames(directory)) {
        readWhole(directory + "/" + name);
    }

    const std::string temporary = output + ".floor.tmp";
    const int file = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_BINARY, 0666);
    if (file < 0) {
        return 1;
    }
    std::memset(block, 'x', sizeof block);
    while (remaining > 0) {
        const auto size = static_cast<std::size_t>(
            remaining < static_cast<long long>(sizeof block) ? remaining : sizeof block);
        if (write(file, block, static_cast<unsigned>(size)) != static_cast<int>(size)) {
            return 1;
        }
        remaining -= static_cast<long long>(size);
    }
    if (close(file) != 0 || !replace(temporary, output)) {
        return 1;
    }
    return 0;
}
