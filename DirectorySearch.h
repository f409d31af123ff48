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

#endif
