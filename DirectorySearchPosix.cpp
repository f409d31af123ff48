// POSIX directory search with the Windows wildcard rules that masks are written for:
// '*' matches any run of characters, '?' exactly one character of a UTF-8 name, everything else
// itself, case-sensitively.
#include "DirectorySearch.h"
#include "Paths.h"
#include "Platform.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isContinuationByte(unsigned char c) {
    return c >= 0x80 && c <= 0xBF;
}

// The bytes of the character at text: a whole well-formed UTF-8 sequence, or one byte that is
// no part of one, so that '?' matches one character as it does in a Windows name.
std::size_t utf8CharacterLength(const char* text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const unsigned char lead = bytes[0];
    // The second byte's range depends on the lead: no overlong forms, surrogates or values
    // above U+10FFFF.
    std::size_t length = 1;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    }
    if (length == 1 || bytes[1] < low || bytes[1] > high) {
        return 1;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (!isContinuationByte(bytes[i])) {
            return 1;
        }
    }
    return length;
}

bool matchesPattern(const char* name, const char* pattern) {
    // Greedy matching with one backtrack point: the last '*' seen.
    const char* starPattern = nullptr;
    const char* starName = nullptr;
    while (*name) {
        if (*pattern == '*') {
            starPattern = ++pattern;
            starName = name;
        } else if (*pattern == '?') {
            ++pattern;
            name += utf8CharacterLength(name);
        } else if (*pattern == *name) {
            ++pattern;
            ++name;
        } else if (starPattern) {
            pattern = starPattern;
            // The star takes one more whole character, so that a '?' after it never starts
            // inside one.
            starName += utf8CharacterLength(starName);
            name = starName;
        } else {
            return false;
        }
    }
    while (*pattern == '*') {
        ++pattern;
    }
    return *pattern == '\0';
}

enum class EntryLookUp { found, absent, unknown };

// A pattern without a wildcard matches one name, byte for byte, which a look-up finds without
// listing the directory. Any failure but "no such name" leaves the answer to the listing.
EntryLookUp lookUpLiteral(int directory, const std::string& pattern) {
    if (pattern.empty() || pattern.find_first_of("*?") != std::string::npos) {
        return EntryLookUp::unknown;
    }
    struct stat status {};
    if (fstatat(directory, pattern.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        return EntryLookUp::found;
    }
    return errno == ENOENT || errno == ENAMETOOLONG ? EntryLookUp::absent : EntryLookUp::unknown;
}

void listMatches(DirectorySearch& search, DIR* dir, const std::string& pattern) {
    while (const dirent* entry = readdir(dir)) {
        if (matchesPattern(entry->d_name, pattern.c_str())) {
            search.names.emplace_back(entry->d_name);
        }
    }
    // Byte-wise order, so that the same folder gives the same output on every machine.
    std::sort(search.names.begin(), search.names.end());
}

} // namespace

bool openSearch(DirectorySearch& search, const std::string& mask) {
    const MaskParts parts = splitMask(mask);
    const std::string directory = parts.hasDirectory ? withSystemSeparators(parts.directory) : ".";
    const std::string& pattern = parts.pattern;
    search.names.clear();
    search.next = 0;
    search.listFailure.clear();
    // Opened as opendir opens it, so that a directory that cannot be listed fails alike.
    const int descriptor = open(directory.c_str(), O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = descriptor < 0 ? nullptr : fdopendir(descriptor);
    if (!dir) {
        // A directory that is not there holds no match, as on Windows; any other failure is kept.
        if (errno != ENOENT && errno != ENOTDIR) {
            search.listFailure = lastErrorText();
        }
        if (descriptor >= 0) {
            close(descriptor);
        }
        return false;
    }
    const EntryLookUp literal = lookUpLiteral(descriptor, pattern);
    if (literal == EntryLookUp::found) {
        search.names.push_back(pattern);
    } else if (literal == EntryLookUp::unknown) {
        listMatches(search, dir, pattern);
    }
    closedir(dir);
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
    return chdir(withSystemSeparators(path).c_str()) == 0;
}

OwnFile ownFile(const std::string&, const FileIdentity&, const FileIdentity&) {
    return OwnFile();
}

// A listing of names only tells no entry apart; one lstat per entry costs little.
FileIdentity listedIdentity(const DirectorySearch&, const std::string& path, const std::vector<OwnFile>&) {
    return fileIdentity(path);
}
