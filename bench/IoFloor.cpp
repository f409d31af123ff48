// The floor romweave is measured against: one process that does romweave's input and output and
// nothing else. It lists the directory, reads every *.s19 file in it whole in 64 KiB reads, and
// writes an output of the given size in 64 KiB writes to a new file beside the output, which it
// renames over the output, as romweave replaces its output.
// Usage: romweave_io_floor OUTPUT OUTPUT_SIZE DIRECTORY
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

char block[1 << 16];

bool endsWith(const char* name, const char* suffix) {
    const std::size_t length = std::strlen(name);
    const std::size_t suffixLength = std::strlen(suffix);
    return length >= suffixLength && std::strcmp(name + length - suffixLength, suffix) == 0;
}

void readWhole(const std::string& path) {
    const int file = open(path.c_str(), O_RDONLY);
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
    DIR* dir = opendir(directory.c_str());
    if (!dir) {
        return 1;
    }
    while (const dirent* entry = readdir(dir)) {
        if (endsWith(entry->d_name, ".s19")) {
            readWhole(directory + "/" + entry->d_name);
        }
    }
    closedir(dir);

    const std::string temporary = output + ".floor.tmp";
    const int file = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (file < 0) {
        return 1;
    }
    std::memset(block, 'x', sizeof block);
    while (remaining > 0) {
        const auto size = static_cast<std::size_t>(
            remaining < static_cast<long long>(sizeof block) ? remaining : sizeof block);
        if (write(file, block, size) != static_cast<ssize_t>(size)) {
            return 1;
        }
        remaining -= static_cast<long long>(size);
    }
    if (close(file) != 0 || std::rename(temporary.c_str(), output.c_str()) != 0) {
        return 1;
    }
    return 0;
}
