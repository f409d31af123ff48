// Windows directory search through FindFirstFileW, which applies the system's own wildcard
// rules, as the C runtime's _wfindfirst does; its listing also tells what each entry is. The
// wide-character calls find and enter names outside the ANSI code page too.
#include "DirectorySearch.h"
#include "Paths.h"
#include "Platform.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>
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

// The characters of a UTF-16 name: a surrogate pair is one.
std::vector<std::wstring> charactersOf(const std::wstring& text) {
    std::vector<std::wstring> characters;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool pair = IS_HIGH_SURROGATE(text[i]) && i + 1 < text.size() && IS_LOW_SURROGATE(text[i + 1]);
        characters.push_back(text.substr(i, pair ? 2 : 1));
        i += pair ? 1 : 0;
    }
    return characters;
}

bool holdsPair(const std::wstring& name) {
    return charactersOf(name).size() < name.size();
}

bool isSameCharacter(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

// '*' matches any run of characters and '?' one, the others compare case-blind, as the system
// compares names; a '.' followed by nothing but '*' matches the end too, as "*.*" does.
bool matchesPattern(const std::wstring& pattern, const std::wstring& name) {
    const std::vector<std::wstring> wanted = charactersOf(pattern);
    const std::vector<std::wstring> given = charactersOf(name);
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star = std::wstring::npos;
    std::size_t resume = 0;
    while (n < given.size()) {
        if (p < wanted.size() && wanted[p] == L"*") {
            star = p++;
            resume = n;
        } else if (p < wanted.size() && (wanted[p] == L"?" || isSameCharacter(wanted[p], given[n]))) {
            ++p;
            ++n;
        } else if (star != std::wstring::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < wanted.size() && wanted[p] == L"*") {
        ++p;
    }
    if (p < wanted.size() && wanted[p] == L".") {
        const auto rest = wanted.begin() + static_cast<std::ptrdiff_t>(p) + 1;
        p = std::all_of(rest, wanted.end(), [](const std::wstring& c) { return c == L"*"; }) ? wanted.size()
                                                                                             : p;
    }
    return p == wanted.size();
}

// Whether the mask matches the entry that the listing shows, by its name or its alias.
bool isMatch(const DirectorySearch& search, const WIN32_FIND_DATAW& data) {
    if (search.pairedPattern.empty()) {
        return true;
    }
    if (holdsPair(data.cFileName)) {
        return matchesPattern(search.pairedPattern, data.cFileName) ||
               (data.cAlternateFileName[0] != L'\0' &&
                matchesPattern(search.pairedPattern, data.cAlternateFileName));
    }
    return std::binary_search(search.systemMatches.begin(), search.systemMatches.end(), search.entry.name);
}

// Moves to the next entry that the mask matches; false at the end of the listing.
bool nextListed(DirectorySearch& search) {
    WIN32_FIND_DATAW data{};
    while (FindNextFileW(searchHandle(search), &data)) {
        search.entry = listedEntry(data);
        if (isMatch(search, data)) {
            return true;
        }
    }
    return false;
}

// Lists the entries of mask, the system's search: false when it matches nothing or the
// directory cannot be listed (listFailure then says why).
bool openListing(DirectorySearch& search, const std::wstring& mask) {
    WIN32_FIND_DATAW data{};
    const HANDLE handle = FindFirstFileW(mask.c_str(), &data);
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
    if (!isMatch(search, data) && !nextListed(search)) {
        closeSearch(search);
        return false;
    }
    return true;
}

// Where the pattern of a mask begins: after its last separator, or after a drive ("C:*.s19").
std::size_t patternStart(const std::wstring& mask) {
    const std::size_t separator = mask.find_last_of(L"\\/");
    if (separator != std::wstring::npos) {
        return separator + 1;
    }
    return mask.size() >= 2 && mask[1] == L':' ? 2 : 0;
}

} // namespace

bool openSearch(DirectorySearch& search, const std::string& mask) {
    search.listFailure.clear();
    search.pairedPattern.clear();
    search.systemMatches.clear();
    const std::wstring wideMask = wideName(mask);
    const std::size_t start = patternStart(wideMask);
    if (wideMask.find(L'?', start) == std::wstring::npos) {
        return openListing(search, wideMask);
    }
    std::vector<std::string> systemMatches;
    if (openListing(search, wideMask)) {
        std::string name;
        while (nextMatch(search, name)) {
            systemMatches.push_back(name);
        }
        closeSearch(search);
    }
    std::sort(systemMatches.begin(), systemMatches.end());
    search.systemMatches = std::move(systemMatches);
    search.pairedPattern = wideMask.substr(start);
    return openListing(search, wideMask.substr(0, start) + L"*");
}

bool nextMatch(DirectorySearch& search, std::string& name) {
    if (search.firstPending) {
        search.firstPending = false;
        name = search.entry.name;
        return true;
    }
    if (!nextListed(search)) {
        return false;
    }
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
