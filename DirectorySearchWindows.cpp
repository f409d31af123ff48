// Windows directory search through FindFirstFileW, which applies the system's own wildcard
// rules, as the C runtime's _wfindfirst does; its listing also tells what each entry is. The
// wide-character calls find and enter names outside the ANSI code page too.
#include "DirectorySearch.h"
#include "Paths.h"
#include "Platform.h"

#include <algorithm>
#include <windows.h>

#ifdef __MINGW32__
// The tool matches masks itself, so MinGW's start-up code must not expand wildcard arguments.
extern "C" {
int _dowildcard = 0;
}
#endif

namespace {

HANDLE searchHandle(const DirectorySearch& search) {
    return reinterpret_cast<HANDLE>(search.handle);
}

// The failures that the C runtime reports as ENOENT: no match, of the pattern or of the
// directory. Any other is a directory that could not be listed.
bool isNoMatch(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_NO_MORE_FILES:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
        return true;
    default:
        return false;
    }
}

ListedEntry listedEntry(const WIN32_FIND_DATAW& data) {
    ListedEntry entry;
    entry.name = utf8Name(data.cFileName);
    entry.shortName = utf8Name(data.cAlternateFileName);
    entry.attributes = data.dwFileAttributes;
    entry.size = static_cast<std::uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
    entry.writeTime = static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32 |
                      data.ftLastWriteTime.dwLowDateTime;
    return entry;
}

// The last part of a path as an entry of its directory is called: without a stream's name,
// which opens a part of the same file.
std::string entryPart(const std::string& path) {
    const std::string base = baseNameOf(path);
    return base.substr(0, base.find(':'));
}

bool answersTo(const OwnFile& file, const std::string& name) {
    return !name.empty() &&
           std::any_of(file.names.begin(), file.names.end(),
                       [&name](const std::string& own) { return isSameFileName(name, own); });
}

bool listsAsContentOf(const OwnFile& file, const ListedEntry& entry) {
    return std::find(file.contents.begin(), file.contents.end(),
                     std::make_pair(entry.size, entry.writeTime)) != file.contents.end();
}

// The listing shows the entry is not file: neither its name nor its alias is one of the file's,
// nor is the last part of the path that names it (which drops a trailing dot or blank from an
// entry gone since the listing), and it lists another size or write time.
bool isToldApart(const OwnFile& file, const ListedEntry& entry, const std::string& fullPath) {
    return file.listingTellsApart && !answersTo(file, entry.name) && !answersTo(file, entry.shortName) &&
           !answersTo(file, baseNameOf(fullPath)) && !listsAsContentOf(file, entry);
}

} // namespace

bool openSearch(DirectorySearch& search, const std::string& mask) {
    WIN32_FIND_DATAW data{};
    search.listFailure.clear();
    const HANDLE handle = FindFirstFileW(wideName(mask).c_str(), &data);
    if (handle == INVALID_HANDLE_VALUE) {
        if (!isNoMatch(GetLastError())) {
            search.listFailure = lastErrorText();
        }
        search.handle = -1;
        return false;
    }
    search.handle = reinterpret_cast<std::intptr_t>(handle);
    search.firstPending = true;
    search.entry = listedEntry(data);
    return true;
}

bool nextMatch(DirectorySearch& search, std::string& name) {
    if (search.firstPending) {
        search.firstPending = false;
        name = search.entry.name;
        return true;
    }
    WIN32_FIND_DATAW data{};
    if (!FindNextFileW(searchHandle(search), &data)) {
        return false;
    }
    search.entry = listedEntry(data);
    name = search.entry.name;
    return true;
}

void closeSearch(DirectorySearch& search) {
    if (search.handle != -1) {
        FindClose(searchHandle(search));
        search.handle = -1;
    }
}

OwnFile ownFile(const std::string& target, const FileIdentity& before, const FileIdentity& written) {
    OwnFile file;
    file.listingTellsApart = true;
    file.names = {entryPart(target), entryPart(before.fullPath), entryPart(written.fullPath)};
    for (const FileIdentity* identity : {&before, &written}) {
        if (identity->known) {
            // Another name of the file may be any entry's, in any directory.
            file.listingTellsApart = file.listingTellsApart && identity->links == 1;
            file.contents.emplace_back(identity->size, identity->writeTime);
        }
    }
    return file;
}

FileIdentity listedIdentity(const DirectorySearch& search, const std::string& path,
                            const std::vector<OwnFile>& ownFiles) {
    const ListedEntry& entry = search.entry;
    const std::string fullPath = absolutePath(path);
    // A symbolic link or a junction may lead to any file.
    const bool isLink = (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const bool toldApart = !isLink && std::all_of(ownFiles.begin(), ownFiles.end(), [&](const OwnFile& file) {
        return isToldApart(file, entry, fullPath);
    });
    if (!toldApart) {
        return fileIdentity(path);
    }
    FileIdentity identity;
    identity.fullPath = fullPath;
    identity.isDirectory = (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return identity;
}
