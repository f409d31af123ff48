// The operating system's files, messages and process set-up. Names are UTF-8 everywhere inside
// the program; the Windows build converts them at these calls to the wide-character interfaces.
#ifndef ROMWEAVE_PLATFORM_H
#define ROMWEAVE_PLATFORM_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Makes the process safe to run before anything else is opened: closed standard descriptors
// are reopened on the null device, and a file-size limit or a closed pipe makes a write fail instead of
// killing the process. On a Windows console, messages are shown as Unicode.
void prepareProcess();

// Writes a printf-style message to the error stream.
void writeMessage(const char* format, std::va_list arguments);

std::FILE* openFile(const std::string& name, const char* mode);
// The reason the last failed file or directory call gave, in the system's own words
// (strerror; FormatMessage of the last error on Windows), without a line end.
std::string lastErrorText();
// name resolved against the working directory, without following links; not absolute when the
// system cannot name that directory (a path past PATH_MAX). On Windows it names the file that
// name opens, by the long names of its parts.
std::string absolutePath(const std::string& name);
// The working directory; "." when the system cannot name it.
std::string currentDirectory();
// Makes path the working directory; false, with the working directory as it was, when it cannot.
bool changeDirectory(const std::string& path);
// directory's absolute path as a compiler reaches a file's neighbours through it: on POSIX with
// every symbolic link in it resolved (absolutePath(directory) when it cannot be resolved), on
// Windows, which resolves ".." by name, absolutePath(directory).
std::string physicalDirectory(const std::string& directory);
// The longest path, in bytes, that the system's file calls take whole.
std::size_t longestPathName();
bool isDirectory(const std::string& name);

// What a file is, following symbolic links. Never opens the file, so a FIFO does not block.
struct FileIdentity {
    bool known = false;
    // The name itself is a symbolic link (a reparse point on Windows), whatever it points at.
    bool isLink = false;
    // A directory, or a link to one: what isDirectory tells, from the same look-up.
    bool isDirectory = false;
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    std::string fullPath;
    // From the same look-up: how many names the file has; on Windows also its size and last
    // write as a directory listing shows them.
    std::uint32_t links = 0;
    std::uint64_t size = 0;
    std::uint64_t writeTime = 0;
};
FileIdentity fileIdentity(const std::string& name);
bool isSameFile(const FileIdentity& a, const FileIdentity& b);

enum class PathKind { missing, regularFile, other };
// Follows symbolic links: a link to a regular file is a regular file, a dangling link missing.
PathKind pathKind(const std::string& name);

// The absolute name of the file that writing to name would change: symbolic links are
// followed to their last target, which need not exist yet.
std::string finalTarget(const std::string& name);

enum class CreateResult { created, nameTaken, refused, failed };
// Creates a new, empty file exclusively, for writing in binary mode, with the defaults of a
// newly created file. refused: the directory takes no new file (permissions, a read-only volume).
std::FILE* createNewFile(const std::string& name, CreateResult& result);
// Gives a new file the permissions of the existing file model, and its owner and group where
// the process may set them. False when the permissions could not be set.
bool copyAttributes(std::FILE* file, const std::string& model);
// Whether the caller may write the existing file name, as fopen would let it.
bool mayWrite(const std::string& name);
// The longest name, in bytes of UTF-8, that a file in directory may have.
std::size_t longestFileName(const std::string& directory);
unsigned long processId();
// Whether two names of entries of one directory name the same entry (case-blind on Windows).
bool isSameFileName(const std::string& a, const std::string& b);
// Puts source in place of target in one step, replacing target when it exists.
bool replaceFile(const std::string& source, const std::string& target);
bool removeFile(const std::string& name);
// Gives the existing file a second name, newName, which must not exist yet. nameTaken when it
// does; failed when the file system has no second names (or refuses this one).
CreateResult linkFile(const std::string& existing, const std::string& newName);
// Whether target, where it exists, can be replaced now: on Windows, no other program holds it
// open without delete sharing (it may still take it after this look).
bool mayReplace(const std::string& target);
// Cuts the open file, or lengthens it with zeros, to length bytes.
bool truncateFile(std::FILE* file, std::uint64_t length);
// Reserves length bytes for the open file from its start, so that writing them cannot fail
// for want of space or a file-size limit. False, with the reason in lastErrorText, when that
// cannot be had; a file system that reserves nothing ahead counts as reserved.
bool reserveFileSpace(std::FILE* file, std::uint64_t length);
// Makes the ending signals (Ctrl-C, SIGTERM, closing the console) wait while the run puts its
// files in place, so that the set is placed whole or put back before the process ends.
void holdEndingSignals();
void releaseEndingSignals();
// An advisory lock of each name, held until unlockFiles: two runs that lock the same names take
// turns. On POSIX each is a file, made where it is missing (flock) and removed by unlockFiles or
// an ending signal; on Windows a named mutex. A name that cannot be locked is passed over.
void lockFiles(const std::vector<std::string>& names);
void unlockFiles();
// Sets the file's modification time to now; a failure leaves it as it was.
void markModifiedNow(const std::string& name);

// Files to delete when an interrupt or termination signal ends the process, one per slot: the
// temporaries of the output, the header and the dependency file. An empty name clears the slot.
constexpr int signalRemovalSlots = 3;
void setSignalRemoval(int slot, const std::string& name);

#ifdef _WIN32
// The command line in UTF-8, for the wide-character entry point.
std::vector<std::string> utf8Arguments(int argc, wchar_t** argv);
std::wstring wideName(const std::string& name);
std::string utf8Name(const wchar_t* name);
// Whether the system takes name for a device (NUL, nul.h, CON, COM1, a \\.\ path) rather than
// for an entry of a folder.
bool isDeviceName(const std::string& name);
#endif

#endif
