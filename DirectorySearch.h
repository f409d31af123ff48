// The platform's directory search by wildcard mask, and its working directory.
#ifndef ROMWEAVE_DIRECTORYSEARCH_H
#define ROMWEAVE_DIRECTORYSEARCH_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct DirectorySearch {
    // Why the directory could not be listed, in the system's words; empty when it was listed
    // or is not there.
    std::string listFailure;
#ifdef _WIN32
    std::intptr_t handle = -1;
    bool firstPending = false;
    std::string firstName;
#else
    std::vector<std::string> names;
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

bool changeDirectory(const std::string& path);

// Length of a drive designator that stands for a directory without a separator after it
// ("C:" of "C:*.s19", Windows only); 0 where there is none.
std::size_t driveDirectoryLength(const std::string& mask);

// The path that opens a matching entry without entering its directory: the mask's directory
// part with its separator (directoryPrefix), then the entry's bare name.
std::string entryPath(const std::string& directoryPrefix, const std::string& name);

#endif
