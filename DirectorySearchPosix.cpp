// POSIX directory search with the Windows wildcard rules that masks are written for:
// '*' matches any run of characters, '?' exactly one, everything else itself, case-sensitively.
#include "DirectorySearch.h"

#include <algorithm>
#include <dirent.h>
#include <unistd.h>

namespace {

// Masks are written for Windows, so a backslash separates directories here too.
std::string withForwardSlashes(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

bool matchesPattern(const char* name, const char* pattern) {
    // Greedy matching with one backtrack point: the last '*' seen.
    const char* starPattern = nullptr;
    const char* starName = nullptr;
    while (*name) {
        if (*pattern == '*') {
            starPattern = ++pattern;
            starName = name;
        } else if (*pattern == '?' || *pattern == *name) {
            ++pattern;
            ++name;
        } else if (starPattern) {
            pattern = starPattern;
            name = ++starName;
        } else {
            return false;
        }
    }
    while (*pattern == '*') {
        ++pattern;
    }
    return *pattern == '\0';
}

} // namespace

bool openSearch(DirectorySearch& search, const std::string& mask) {
    const std::string path = withForwardSlashes(mask);
    const std::size_t slash = path.rfind('/');
    std::string directory = ".";
    std::string pattern = path;
    if (slash != std::string::npos) {
        directory = slash == 0 ? "/" : path.substr(0, slash);
        pattern = path.substr(slash + 1);
    }
    search.names.clear();
    search.next = 0;
    DIR* dir = opendir(directory.c_str());
    if (!dir) {
        return false;
    }
    while (const dirent* entry = readdir(dir)) {
        if (matchesPattern(entry->d_name, pattern.c_str())) {
            search.names.emplace_back(entry->d_name);
        }
    }
    closedir(dir);
    // Byte-wise order, so that the same folder gives the same output on every machine.
    std::sort(search.names.begin(), search.names.end());
    return !search.names.empty();
}

bool nextMatch(DirectorySearch& search, std::string& name) {
    if (search.next >= search.names.size()) {
        return false;
    }
    name = search.names[search.next++];
    return true;
}

void closeSearch(DirectorySearch& search) {
    search.names.clear();
    search.next = 0;
}

bool changeDirectory(const std::string& path) {
    return chdir(withForwardSlashes(path).c_str()) == 0;
}

std::size_t driveDirectoryLength(const std::string&) {
    return 0;
}

std::string entryPath(const std::string& directoryPrefix, const std::string& name) {
    return withForwardSlashes(directoryPrefix) + name;
}
