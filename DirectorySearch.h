// The platform's directory search by wildcard mask.
#ifndef ROMWEAVE_DIRECTORYSEARCH_H
#define ROMWEAVE_DIRECTORYSEARCH_H

#include "Platform.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
// What a Windows listing tells of an entry, at no cost of a look-up of its own.
struct ListedEntry {
    std::string name;
    // The entry's 8.3 alias, by which it opens too; empty when it has none.
    std::string shortName;
    std::uint32_t attributes = 0;
    std::uint64_t size = 0;
    std::uint64_t writeTime = 0;
};
#endif

struct DirectorySearch {
    // Why the directory could not be listed, in the system's words; empty when it was listed
    // or is not there.
    std::string listFailure;
#ifdef _WIN32
    std::intptr_t handle = -1;
    bool firstPending = false;
    // The entry that nextMatch gave last, or gives first.
    ListedEntry entry;
    // The system's '?' takes a character beyond U+FFFF (a surrogate pair) for two. For a pattern
    // with '?' the whole directory is listed: a name holding such a character is matched by the
    // tool, any other kept as the system's own search of the mask found it (systemMatches,
    // sorted). Empty for a pattern without '?', whose search is the system's.
    std::wstring pairedPattern;
    std::vector<std::string> systemMatches;
#else
    std::vector<std::string> names;
    // What the listing tells of each name's entry: a dirent d_type (DT_UNKNOWN where it tells
    // nothing).
    std::vector<unsigned char> kinds;
    std::size_t next = 0;
#endif
};

// Starts a search for mask ("dir\pattern" or "pattern"; '*' and '?' are wildcards).
// Returns false when nothing matches or the directory cannot be listed (listFailure then says
// why); the search then needs no closing.
bool openSearch(DirectorySearch& search, const std::string& mask);
// Yields the bare name of the next matching entry; false when there is none left.
bool nextMatch(DirectorySearch& search, std::string& name);
void closeSearch(DirectorySearch& search);

// One of the run's own files, as far as a listing tells an entry apart from it without a
// look-up of the entry.
struct OwnFile {
    // False when the file has another name, which any entry may be: every entry is looked up.
    bool listingTellsApart = false;
    // The last parts of the names it answers to, compared case-blind.
    std::vector<std::string> names;
#ifdef _WIN32
    // Size and last write of the file as it is known: a link that the listing does not show as
    // one (Wine's view of a POSIX symbolic link) lists the same.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> contents;
#endif
};

// target: the file that the run writes, absolute; before: its identity when the run started;
// written: the file being written (a new file beside it, or itself).
OwnFile ownFile(const std::string& target, const FileIdentity& before, const FileIdentity& written);

// The identity of the entry that the search gave last, at path: fileIdentity(path), or where
// the listing alone shows that the entry is none of ownFiles, its full path and whether it is a
// directory, from the listing without a look-up.
FileIdentity listedIdentity(const DirectorySearch& search, const std::string& path,
                            const std::vector<OwnFile>& ownFiles);

#endif
