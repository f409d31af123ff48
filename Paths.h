// Path rules in one place: separators, roots and drives, a mask's parts, joining, and the
// spelling under which two paths compare. Text only: nothing here asks the file system.
#ifndef ROMWEAVE_PATHS_H
#define ROMWEAVE_PATHS_H

#include <cstddef>
#include <string>

// The system's separators: '/' on POSIX, where a backslash is part of a name; both on Windows.
bool isPathSeparator(char c);

// The directory part with its last separator ("fw/" of "fw/a.s19"); empty when there is none.
std::string directoryOf(const std::string& path);
std::string baseNameOf(const std::string& path);

// With a separator at its end (the system's own), unless it has one or is empty.
std::string withTrailingSeparator(const std::string& path);

// Without its last separators, but a root ("/", "C:\") keeps its own.
std::string withoutTrailingSeparators(const std::string& path);

// Length of a drive designator that stands for a directory without a separator after it
// ("C:" of "C:*.s19", Windows only); 0 where there is none.
std::size_t driveDirectoryLength(const std::string& mask);

// A mask is written for Windows, so a backslash separates its directories on every system.
struct MaskParts {
    // What the run enters: the mask's directory part, or the whole mask when it has none.
    std::string directory;
    // The directory part with its separator, through which entries open when it is not entered.
    std::string prefix;
    std::string pattern;
    bool hasDirectory = false;
};
MaskParts splitMask(const std::string& mask);

// A mask's path as the system takes it: on POSIX its backslashes become slashes.
std::string withSystemSeparators(std::string path);

// The path that opens a matching entry without entering its directory: the mask's directory
// part with its separator (directoryPrefix), then the entry's bare name.
std::string joinPath(const std::string& directoryPrefix, const std::string& name);

bool isAbsolutePath(const std::string& path);

// A path as GNU make and Ninja name it on every system: on Windows with '/' between its parts
// and without the long form's "\\?\" ("\\?\UNC\server" becomes "//server").
std::string portablePath(std::string path);

// The path that leads from directory to path, both absolute, with '/' between its parts and
// "." and ".." read as the words they are; path itself, in that form, when the two lie on
// different drives or shares.
std::string relativePath(const std::string& directory, const std::string& path);

// A path as it compares with another: on Windows either separator, and either case, may stand
// in the two spellings.
std::string comparablePath(std::string path);

#endif
