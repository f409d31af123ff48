// Windows files, messages and console interrupts, through the wide-character interfaces, so
// that names outside the ANSI code page work too.
#include "Common.h"
#include "Platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace {

std::wstring signalRemovalNames[signalRemovalSlots];
const wchar_t* volatile signalRemovalPaths[signalRemovalSlots] = {};

// Held while the run puts its files in place; the console handler waits for it.
CRITICAL_SECTION placementSection;

// Runs on a thread of its own when Ctrl-C, Ctrl-Break or closing the console ends the process.
// The file is opened with FILE_SHARE_DELETE, so it can be deleted while it is still open.
BOOL WINAPI removeOnConsoleEvent(DWORD) {
    // A placement under way finishes, or puts back what it placed, before the process ends.
    EnterCriticalSection(&placementSection);
    for (const wchar_t* volatile& slot : signalRemovalPaths) {
        const wchar_t* path = slot;
        if (path) {
            DeleteFileW(path);
        }
    }
    return FALSE;
}

bool errorStreamIsConsole() {
    DWORD mode = 0;
    return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr))), &mode) != 0;
}

std::wstring fullPathOf(const std::wstring& name) {
    const DWORD length = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (length == 0) {
        return name;
    }
    std::wstring path(length, L'\0');
    const DWORD written = GetFullPathNameW(name.c_str(), length, path.data(), nullptr);
    path.resize(written);
    return path;
}

bool isLongForm(const std::wstring& path) {
    return path.compare(0, 4, L"\\\\?\\") == 0;
}

// A full path in the long form, \\?\ before it, which takes the path as it stands.
std::wstring inLongForm(const std::wstring& full) {
    if (isLongForm(full)) {
        return full;
    }
    return full.compare(0, 2, L"\\\\") == 0 ? L"\\\\?\\UNC\\" + full.substr(2) : L"\\\\?\\" + full;
}

// A full path past MAX_PATH (a temporary beside a long output name) opens only in the long
// form, which must be given it normalised.
std::wstring withLongForm(const std::wstring& wide) {
    if (wide.size() < MAX_PATH - 12 || isLongForm(wide)) {
        return wide;
    }
    const std::wstring full = fullPathOf(wide);
    if (full.size() > 2 && full[1] == L':') {
        return inLongForm(full);
    }
    return full.compare(0, 2, L"\\\\") == 0 ? inLongForm(full) : wide;
}

// NUL, CON, COM1 and the like, and \\.\ paths: the system's full path of a device.
bool isDevicePath(const std::wstring& full) {
    return full.compare(0, 4, L"\\\\.\\") == 0;
}

// The full path of an entry whose name the system would take for another: it drops a trailing
// dot or blank from the last part ("b.s19." opens "b.s19"), and reads a device's name in it
// ("nul.s19", "fw\aux.s19") as that device. Where an entry of that very name is there, as a
// listing finds one, it is named as it stands; empty where there is none, and the system's rules
// hold (NUL as the output is the device, "out.c." is "out.c").
std::wstring entryAsItStands(const std::wstring& wide) {
    if (wide.empty()) {
        return std::wstring();
    }
    const std::size_t separator = wide.find_last_of(L"\\/");
    const bool drivePrefix = separator == std::wstring::npos && wide.size() > 2 && wide[1] == L':';
    const std::size_t baseStart = separator != std::wstring::npos ? separator + 1 : drivePrefix ? 2 : 0;
    const std::wstring base = wide.substr(baseStart);
    const bool dropsEnd = wide.back() == L'.' || wide.back() == L' ';
    if (base.empty() || base == L"." || base == L".." || (!dropsEnd && !isDevicePath(fullPathOf(wide)))) {
        return std::wstring();
    }
    std::wstring directory = fullPathOf(baseStart == 0 ? std::wstring(L".") : wide.substr(0, baseStart));
    // A device's own path (\\.\COM1) is no folder's entry, and its long form would be a network
    // path, whose look-up may wait for the network.
    if (isDevicePath(directory)) {
        return std::wstring();
    }
    if (directory.back() != L'\\') {
        directory += L'\\';
    }
    const std::wstring entry = directory + base;
    return GetFileAttributesW(inLongForm(entry).c_str()) != INVALID_FILE_ATTRIBUTES ? entry : std::wstring();
}

// The name as the file calls take it: an entry that the system's rules would take for another
// in the long form, as it stands; other names by the usual rules, and only a path too long for
// them in the long form.
std::wstring systemName(const std::string& name) {
    const std::wstring wide = wideName(name);
    const std::wstring entry = entryAsItStands(wide);
    return entry.empty() ? withLongForm(wide) : inLongForm(entry);
}

// The full path of the file or device that name opens.
std::wstring openedFullPath(const std::wstring& wide) {
    const std::wstring entry = entryAsItStands(wide);
    return entry.empty() ? fullPathOf(wide) : entry;
}

// A full path with each 8.3 alias in it (FLAS~ZRF.H) replaced by the entry's long name, as a
// listing names it, so that a build sees one name for one file. Every alias that the system
// makes holds a '~', so only such parts are looked up; a part that is not there (a file the
// run makes) stays as it is. Links are not followed.
std::wstring withLongNames(const std::wstring& full) {
    std::wstring result;
    std::size_t start = 0;
    while (start <= full.size()) {
        const std::size_t end = std::min(full.find_first_of(L"\\/", start), full.size());
        std::wstring part = full.substr(start, end - start);
        if (part.find(L'~') != std::wstring::npos && !result.empty()) {
            WIN32_FIND_DATAW data{};
            const HANDLE search = FindFirstFileW(withLongForm(result + part).c_str(), &data);
            if (search != INVALID_HANDLE_VALUE) {
                part = data.cFileName;
                FindClose(search);
            }
        }
        result += part;
        if (end < full.size()) {
            result += full[end];
        }
        start = end + 1;
    }
    return result;
}

HANDLE openForQuery(const std::string& name) {
    return CreateFileW(systemName(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

std::wstring finalPathOf(HANDLE file) {
    const DWORD length = GetFinalPathNameByHandleW(file, nullptr, 0, FILE_NAME_NORMALIZED);
    if (length == 0) {
        return std::wstring();
    }
    std::wstring path(length, L'\0');
    const DWORD written = GetFinalPathNameByHandleW(file, path.data(), length, FILE_NAME_NORMALIZED);
    path.resize(written);
    return path;
}

} // namespace

std::wstring wideName(const std::string& name) {
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), wide.data(), length);
    return wide;
}

std::string utf8Name(const wchar_t* name) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, name, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) {
        return std::string();
    }
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, name, -1, utf8.data(), length, nullptr, nullptr);
    utf8.resize(static_cast<std::size_t>(length - 1));
    return utf8;
}

std::vector<std::string> utf8Arguments(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.push_back(utf8Name(argv[i]));
    }
    return arguments;
}

void prepareProcess() {
    static bool prepared = false;
    if (!prepared) {
        InitializeCriticalSection(&placementSection);
        prepared = true;
    }
    SetConsoleCtrlHandler(removeOnConsoleEvent, TRUE);
}

void writeMessage(const char* format, std::va_list arguments) {
    std::va_list counting;
    va_copy(counting, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, counting);
    va_end(counting);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    // A console shows UTF-16 whatever its code page; a redirected stream gets the UTF-8 bytes.
    if (errorStreamIsConsole()) {
        std::fflush(stderr);
        const std::wstring wide = wideName(text);
        DWORD written = 0;
        WriteConsoleW(GetStdHandle(STD_ERROR_HANDLE), wide.data(), static_cast<DWORD>(wide.size()), &written,
                      nullptr);
        return;
    }
    // One write per message, with its CR LF spelt out: the C runtime's text mode writes a
    // message in pieces, and under Wine each piece costs a call to the server.
    const std::string lines = withOutputLineEnds(text);
    std::fflush(stderr);
    const int descriptor = _fileno(stderr);
    const int previousMode = _setmode(descriptor, _O_BINARY);
    _write(descriptor, lines.data(), static_cast<unsigned>(lines.size()));
    if (previousMode != -1) {
        _setmode(descriptor, previousMode);
    }
}

std::string absolutePath(const std::string& name) {
    return utf8Name(withLongNames(openedFullPath(wideName(name))).c_str());
}

std::string currentDirectory() {
    const DWORD length = GetCurrentDirectoryW(0, nullptr);
    std::wstring directory(length, L'\0');
    directory.resize(GetCurrentDirectoryW(length, directory.data()));
    // As absolutePath names the paths below it, a directory entered by its alias included.
    return utf8Name(withLongNames(directory).c_str());
}

bool changeDirectory(const std::string& path) {
    return _wchdir(wideName(path).c_str()) == 0;
}

// Windows resolves ".." in a path by name before any link in it is followed, so a compiler
// reaches a file's neighbours through the path as it is given.
std::string physicalDirectory(const std::string& directory) {
    return absolutePath(directory);
}

std::size_t longestPathName() {
    // The limit of the long form, \\?\, in UTF-16 units.
    return 32767;
}

std::FILE* openFile(const std::string& name, const char* mode) {
    return _wfopen(systemName(name).c_str(), wideName(mode).c_str());
}

std::string lastErrorText() {
    const DWORD error = GetLastError();
    if (error == 0) {
        return std::strerror(errno);
    }
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string reason = length > 0 ? utf8Name(text) : "error " + std::to_string(error);
    LocalFree(text);
    // The system's sentences end with a full stop and CR LF; a message goes on after the reason.
    while (!reason.empty() &&
           (reason.back() == '\r' || reason.back() == '\n' || reason.back() == '.' || reason.back() == ' ')) {
        reason.pop_back();
    }
    return reason;
}

bool isDirectory(const std::string& name) {
    const DWORD attributes = GetFileAttributesW(systemName(name).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

FileIdentity fileIdentity(const std::string& name) {
    FileIdentity identity;
    identity.fullPath = utf8Name(openedFullPath(wideName(name)).c_str());
    const DWORD attributes = GetFileAttributesW(systemName(name).c_str());
    identity.isLink =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    identity.isDirectory =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const HANDLE file = openForQuery(name);
    if (file == INVALID_HANDLE_VALUE) {
        return identity;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(file, &information)) {
        identity.known = true;
        identity.volume = information.dwVolumeSerialNumber;
        identity.index =
            static_cast<std::uint64_t>(information.nFileIndexHigh) << 32 | information.nFileIndexLow;
        identity.links = information.nNumberOfLinks;
        identity.size =
            static_cast<std::uint64_t>(information.nFileSizeHigh) << 32 | information.nFileSizeLow;
        identity.writeTime = static_cast<std::uint64_t>(information.ftLastWriteTime.dwHighDateTime) << 32 |
                             information.ftLastWriteTime.dwLowDateTime;
    }
    CloseHandle(file);
    return identity;
}

bool isSameFile(const FileIdentity& a, const FileIdentity& b) {
    if (a.known && b.known) {
        return a.volume == b.volume && a.index == b.index;
    }
    // Case-blind as the file system is, with kernel32's own comparison: no USER32 for lower case.
    return !a.fullPath.empty() && isSameFileName(a.fullPath, b.fullPath);
}

PathKind pathKind(const std::string& name) {
    const HANDLE file = openForQuery(name);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? PathKind::missing
                                                                              : PathKind::other;
    }
    // NUL, CON and pipes are no disk files, and are written in place.
    BY_HANDLE_FILE_INFORMATION information{};
    const bool regular = GetFileType(file) == FILE_TYPE_DISK &&
                         GetFileInformationByHandle(file, &information) &&
                         (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    CloseHandle(file);
    return regular ? PathKind::regularFile : PathKind::other;
}

std::string finalTarget(const std::string& name) {
    const DWORD attributes = GetFileAttributesW(systemName(name).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        const HANDLE file = openForQuery(name);
        if (file != INVALID_HANDLE_VALUE) {
            const std::wstring path = finalPathOf(file);
            CloseHandle(file);
            if (!path.empty()) {
                return utf8Name(path.c_str());
            }
        }
    }
    return utf8Name(openedFullPath(wideName(name)).c_str());
}

std::FILE* createNewFile(const std::string& name, CreateResult& result) {
    const std::wstring wide = systemName(name);
    // Delete sharing lets the console handler remove the file while it is still open.
    const HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        result = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS    ? CreateResult::nameTaken
                 : error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT ? CreateResult::refused
                                                                                : CreateResult::failed;
        return nullptr;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    std::FILE* stream = descriptor < 0 ? nullptr : _fdopen(descriptor, "wb");
    if (!stream) {
        if (descriptor < 0) {
            CloseHandle(file);
        } else {
            _close(descriptor);
        }
        DeleteFileW(wide.c_str());
        result = CreateResult::failed;
        return nullptr;
    }
    result = CreateResult::created;
    return stream;
}

// A new file takes the permissions that its folder passes on, as a file that fopen creates.
bool copyAttributes(std::FILE*, const std::string&) {
    return true;
}

bool mayWrite(const std::string& name) {
    const DWORD attributes = GetFileAttributesW(systemName(name).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        // What opening the file for writing would have said.
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

// 255 UTF-16 units; as many bytes of UTF-8 never hold more of them.
std::size_t longestFileName(const std::string&) {
    return 255;
}

unsigned long processId() {
    return GetCurrentProcessId();
}

bool isDeviceName(const std::string& name) {
    const std::wstring wide = wideName(name);
    return entryAsItStands(wide).empty() && isDevicePath(fullPathOf(wide));
}

bool isSameFileName(const std::string& a, const std::string& b) {
    const std::wstring wideA = wideName(a);
    const std::wstring wideB = wideName(b);
    return CompareStringOrdinal(wideA.data(), static_cast<int>(wideA.size()), wideB.data(),
                                static_cast<int>(wideB.size()), TRUE) == CSTR_EQUAL;
}

bool replaceFile(const std::string& source, const std::string& target) {
    return MoveFileExW(systemName(source).c_str(), systemName(target).c_str(), MOVEFILE_REPLACE_EXISTING) !=
           0;
}

bool removeFile(const std::string& name) {
    return DeleteFileW(systemName(name).c_str()) != 0;
}

void markModifiedNow(const std::string& name) {
    const HANDLE file = CreateFileW(systemName(name).c_str(), FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    SetFileTime(file, nullptr, nullptr, &now);
    CloseHandle(file);
}

void setSignalRemoval(int slot, const std::string& name) {
    signalRemovalPaths[slot] = nullptr;
    signalRemovalNames[slot] = systemName(name);
    if (!name.empty()) {
        signalRemovalPaths[slot] = signalRemovalNames[slot].c_str();
    }
}

CreateResult linkFile(const std::string& existing, const std::string& newName) {
    if (CreateHardLinkW(systemName(newName).c_str(), systemName(existing).c_str(), nullptr)) {
        return CreateResult::created;
    }
    const DWORD error = GetLastError();
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? CreateResult::nameTaken
                                                                       : CreateResult::failed;
}

bool mayReplace(const std::string& target) {
    // Asking for delete access is what the rename will do; it is refused while another program
    // holds the file open without delete sharing.
    const HANDLE handle = CreateFileW(systemName(target).c_str(), DELETE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return true;
    }
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool truncateFile(std::FILE* file, std::uint64_t length) {
    return std::fflush(file) == 0 && _chsize_s(_fileno(file), static_cast<long long>(length)) == 0;
}

bool reserveFileSpace(std::FILE* file, std::uint64_t length) {
    std::fflush(file);
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(length);
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (SetFileInformationByHandle(handle, FileAllocationInfo, &allocation, sizeof allocation)) {
        return true;
    }
    // Only a want of space is a failure; a volume that reserves nothing ahead has lost nothing.
    const DWORD error = GetLastError();
    return error != ERROR_DISK_FULL && error != ERROR_HANDLE_DISK_FULL;
}

void holdEndingSignals() {
    EnterCriticalSection(&placementSection);
}

void releaseEndingSignals() {
    LeaveCriticalSection(&placementSection);
}

namespace {

std::vector<HANDLE> lockedMutexes;

// One name per path, as its full path reads case-blind, for the mutex that stands for its lock.
std::wstring lockName(const std::string& name) {
    std::wstring path = fullPathOf(wideName(name));
    CharUpperBuffW(path.data(), static_cast<DWORD>(path.size()));
    std::uint64_t hash = 14695981039346656037ULL;
    for (const wchar_t c : path) {
        hash = (hash ^ static_cast<std::uint64_t>(c)) * 1099511628211ULL;
    }
    wchar_t mutexName[64];
    swprintf(mutexName, 64, L"Local\\romweave-%016llx", static_cast<unsigned long long>(hash));
    return mutexName;
}

} // namespace

void lockFiles(const std::vector<std::string>& lockNames) {
    std::vector<std::wstring> names;
    for (const std::string& name : lockNames) {
        names.push_back(lockName(name));
    }
    // Taken in one order, so that two runs never wait for each other's second lock.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (const std::wstring& name : names) {
        const HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
        if (!mutex) {
            continue;
        }
        // An abandoned lock (its run was killed) is taken over as it is.
        const DWORD waited = WaitForSingleObject(mutex, INFINITE);
        if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
            CloseHandle(mutex);
            continue;
        }
        lockedMutexes.push_back(mutex);
    }
}

void unlockFiles() {
    for (const HANDLE mutex : lockedMutexes) {
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    }
    lockedMutexes.clear();
}
