// POSIX directory search with the Windows wildcard rules that masks are written for:
// '*' matches any run of characters, '?' exactly one character of a UTF-8 name, everything else
// itself, case-sensitively.
#include "DirectorySearch.h"
#include "Paths.h"
#include "Platform.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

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

// What the listing tells of an entry, as a d_type; DT_UNKNOWN where it tells nothing.
unsigned char entryKind(mode_t mode) {
    if (S_ISREG(mode)) {
        return DT_REG;
    }
    if (S_ISDIR(mode)) {
        return DT_DIR;
    }
    return S_ISLNK(mode) ? DT_LNK : DT_UNKNOWN;
}

unsigned char entryKindOf(const dirent& entry) {
#ifdef _DIRENT_HAVE_D_TYPE
    return entry.d_type;
#else
    static_cast<void>(entry);
    return DT_UNKNOWN;
#endif
}

// A pattern without a wildcard matches one name, byte for byte, which a look-up finds without
// listing the directory. Any failure but "no such name" leaves the answer to the listing.
EntryLookUp lookUpLiteral(int directory, const std::string& pattern, unsigned char& kind) {
    if (pattern.empty() || pattern.find_first_of("*?") != std::string::npos) {
        return EntryLookUp::unknown;
    }
    struct stat status {};
    if (fstatat(directory, pattern.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        kind = entryKind(status.st_mode);
        return EntryLookUp::found;
    }
    return errno == ENOENT || errno == ENAMETOOLONG ? EntryLookUp::absent : EntryLookUp::unknown;
}

void listMatches(DirectorySearch& search, DIR* dir, const std::string& pattern) {
    std::vector<std::pair<std::string, unsigned char>> entries;
    while (const dirent* entry = readdir(dir)) {
        if (matchesPattern(entry->d_name, pattern.c_str())) {
            entries.emplace_back(entry->d_name, entryKindOf(*entry));
        }
    }
    // Byte-wise order, so that the same folder gives the same output on every machine.
    std::sort(entries.begin(), entries.end());
    for (auto& [name, kind] : entries) {
        search.names.push_back(std::move(name));
        search.kinds.push_back(kind);
    }
}

// Whether two names may name one entry on a file system that folds case (a FAT or NTFS
// mount, a case-folding ext4 directory): the same but for ASCII case, or anything beyond ASCII,
// which such a file system may fold or normalise in ways not worth following here.
bool mayBeTheSameName(const std::string& a, const std::string& b) {
    const auto beyondAscii = [](const std::string& text) {
        return std::any_of(text.begin(), text.end(),
                           [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    };
    if (beyondAscii(a) || beyondAscii(b)) {
        return true;
    }
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

bool openSearch(DirectorySearch& search, const std::string& mask) {
    const MaskParts parts = splitMask(mask);
    const std::string directory = parts.hasDirectory ? withSystemSeparators(parts.directory) : ".";
    const std::string& pattern = parts.pattern;
    search.names.clear();
    search.kinds.clear();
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
    unsigned char kind = DT_UNKNOWN;
    const EntryLookUp literal = lookUpLiteral(descriptor, pattern, kind);
    if (literal == EntryLookUp::found) {
        search.names.push_back(pattern);
        search.kinds.push_back(kind);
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
    search.kinds.clear();
    search.next = 0;
}

OwnFile ownFile(const std::string& target, const FileIdentity& before, const FileIdentity& written) {
    OwnFile file;
    // Another name of the file (a hard link) may be any entry's, in any directory.
    file.listingTellsApart = (!before.known || before.links == 1) && (!written.known || written.links == 1);
    // The file being written beside the target has a temporary's name, which is never read.
    file.names = {baseNameOf(target)};
    return file;
}

FileIdentity listedIdentity(const DirectorySearch& search, const std::string& path,
                            const std::vector<OwnFile>& ownFiles) {
    const std::string& name = search.names[search.next - 1];
    const unsigned char kind = search.kinds[search.next - 1];
    // A symbolic link may lead to any file, and a listing that tells nothing tells nothing apart.
    const bool listedPlainly = kind == DT_REG || kind == DT_DIR;
    const bool toldApart =
        listedPlainly && std::all_of(ownFiles.begin(), ownFiles.end(), [&name](const OwnFile& file) {
            return file.listingTellsApart &&
                   std::none_of(file.names.begin(), file.names.end(),
                                [&name](const std::string& own) { return mayBeTheSameName(name, own); });
        });
    if (!toldApart) {
        return fileIdentity(path);
    }
    FileIdentity identity;
    identity.isDirectory = kind == DT_DIR;
    return identity;
}
