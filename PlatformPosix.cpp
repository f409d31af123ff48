// POSIX files, messages and signals.
#include "Paths.h"
#include "Platform.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Read by the signal handler, so plain pointers to storage that stays put while they are set.
std::string signalRemovalNames[signalRemovalSlots];
const char* volatile signalRemovalPaths[signalRemovalSlots] = {};
// The run's lock files, one for each of its files, which an ending signal removes too.
constexpr std::size_t lockRemovalSlots = 3;
std::string lockRemovalNames[lockRemovalSlots];
const char* volatile lockRemovalPaths[lockRemovalSlots] = {};

void setLockRemoval(std::size_t slot, const std::string& name) {
    lockRemovalPaths[slot] = nullptr;
    lockRemovalNames[slot] = name;
    if (!name.empty()) {
        lockRemovalPaths[slot] = lockRemovalNames[slot].c_str();
    }
}

extern "C" void removeAndDie(int signalNumber) {
    for (const char* volatile& slot : signalRemovalPaths) {
        const char* path = slot;
        if (path) {
            unlink(path);
        }
    }
    for (const char* volatile& slot : lockRemovalPaths) {
        const char* path = slot;
        if (path) {
            unlink(path);
        }
    }
    // The default action back, so that the signal, pending until the handler returns, ends the
    // process as it would have without the handler.
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

// Every signal that ends a process by default and may be caught: Ctrl-C and Ctrl-\\, kill, a
// closed terminal, timeout -s and the user signals.
constexpr int endingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2};

void handleEndingSignal(int signalNumber) {
    struct sigaction previous {};
    sigaction(signalNumber, nullptr, &previous);
    // A signal the caller chose to ignore (nohup, a background job) stays ignored, and one that
    // a host program already handles (a fuzzer's SIGALRM timer) stays its own.
    if (previous.sa_handler != SIG_DFL) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = removeAndDie;
    // A second signal while the handler runs (timeout sends SIGTERM to the child and then to its
    // whole group) waits until the temporaries are gone; with SA_RESETHAND it ended the process
    // before the handler could remove them.
    sigemptyset(&action.sa_mask);
    for (const int ending : endingSignals) {
        sigaddset(&action.sa_mask, ending);
    }
    sigaction(signalNumber, &action, nullptr);
}

void reopenIfClosed(int descriptor) {
    if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) {
        return;
    }
    // The lowest free descriptor is taken, which is this one when the lower ones are open.
    const int opened = open("/dev/null", O_RDWR);
    if (opened != descriptor && opened >= 0) {
        dup2(opened, descriptor);
        close(opened);
    }
}

} // namespace

void prepareProcess() {
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        reopenIfClosed(descriptor);
    }
    std::signal(SIGXFSZ, SIG_IGN);
    // A reader that has gone away makes the write fail, reported like any other, instead of
    // ending the process with its temporary left behind.
    std::signal(SIGPIPE, SIG_IGN);
    for (const int signalNumber : endingSignals) {
        handleEndingSignal(signalNumber);
    }
}

void writeMessage(const char* format, std::va_list arguments) {
    std::vfprintf(stderr, format, arguments);
}

std::string absolutePath(const std::string& path) {
    if (isAbsolutePath(path)) {
        return path;
    }
    const std::string directory = currentDirectory();
    return directory + (directory == "/" ? "" : "/") + path;
}

std::string currentDirectory() {
    std::string directory(PATH_MAX, '\0');
    if (!getcwd(directory.data(), directory.size())) {
        return ".";
    }
    directory.resize(directory.find('\0'));
    return directory;
}

bool changeDirectory(const std::string& path) {
    return chdir(withSystemSeparators(path).c_str()) == 0;
}

std::string physicalDirectory(const std::string& directory) {
    char resolved[PATH_MAX];
    return realpath(directory.c_str(), resolved) ? std::string(resolved) : absolutePath(directory);
}

std::size_t longestPathName() {
    // PATH_MAX counts the terminating null.
    return PATH_MAX - 1;
}

void markModifiedNow(const std::string& name) {
    utimensat(AT_FDCWD, name.c_str(), nullptr, 0);
}

std::FILE* openFile(const std::string& name, const char* mode) {
    return std::fopen(name.c_str(), mode);
}

std::string lastErrorText() {
    return std::strerror(errno);
}

bool isDirectory(const std::string& name) {
    struct stat status {};
    return stat(name.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

FileIdentity fileIdentity(const std::string& name) {
    FileIdentity identity;
    // One call for what is not a link, which is nearly every directory entry.
    struct stat status {};
    const bool listed = lstat(name.c_str(), &status) == 0;
    identity.isLink = listed && S_ISLNK(status.st_mode);
    if (listed && (!identity.isLink || stat(name.c_str(), &status) == 0)) {
        identity.known = true;
        identity.isDirectory = S_ISDIR(status.st_mode);
        identity.volume = static_cast<std::uint64_t>(status.st_dev);
        identity.index = static_cast<std::uint64_t>(status.st_ino);
        identity.links = static_cast<std::uint32_t>(status.st_nlink);
    }
    return identity;
}

bool isSameFile(const FileIdentity& a, const FileIdentity& b) {
    return a.known && b.known && a.volume == b.volume && a.index == b.index;
}

PathKind pathKind(const std::string& name) {
    struct stat status {};
    if (stat(name.c_str(), &status) != 0) {
        return errno == ENOENT ? PathKind::missing : PathKind::other;
    }
    return S_ISREG(status.st_mode) ? PathKind::regularFile : PathKind::other;
}

namespace {

// The directories of paths too long to name whole, by identity, each open for the rest of the
// process.
struct ReachedDirectory {
    dev_t device;
    ino_t inode;
    int descriptor;
};
std::vector<ReachedDirectory> reachedDirectories;

int openDirectoryStepwise(const std::string& path) {
    int directory = open(isAbsolutePath(path) ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::size_t start = 0;
    while (directory >= 0 && start < path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string component = path.substr(start, end - start);
        start = end + 1;
        if (component.empty()) {
            continue;
        }
        const int inner = openat(directory, component.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        close(directory);
        directory = inner;
    }
    return directory;
}

// What a file is reached by whose absolute path is too long for the system's calls (with room
// for the temporary's longer name beside it), or cannot be had at all (a working directory past
// PATH_MAX, which the run leaves): on Linux /proc/self/fd/N/NAME, through a descriptor of its
// directory opened one component at a time. The path itself elsewhere.
std::string reachablePath(const std::string& path) {
    constexpr std::size_t temporaryRoom = 64;
    if (isAbsolutePath(path) && path.size() + temporaryRoom <= longestPathName()) {
        return path;
    }
    const int directory = openDirectoryStepwise(directoryOf(path));
    struct stat status {};
    if (directory < 0 || fstat(directory, &status) != 0 ||
        access(("/proc/self/fd/" + std::to_string(directory)).c_str(), F_OK) != 0) {
        if (directory >= 0) {
            close(directory);
        }
        return path;
    }
    int descriptor = directory;
    for (const ReachedDirectory& reached : reachedDirectories) {
        if (reached.device == status.st_dev && reached.inode == status.st_ino) {
            close(directory);
            descriptor = reached.descriptor;
        }
    }
    if (descriptor == directory) {
        reachedDirectories.push_back({status.st_dev, status.st_ino, directory});
    }
    return "/proc/self/fd/" + std::to_string(descriptor) + "/" + baseNameOf(path);
}

} // namespace

std::string finalTarget(const std::string& name) {
    std::string path = absolutePath(name);
    // As many links as the kernel itself follows before it gives up with ELOOP.
    for (int hop = 0; hop < 40; ++hop) {
        std::string link(PATH_MAX, '\0');
        const ssize_t length = readlink(reachablePath(path).c_str(), link.data(), link.size());
        if (length < 0) {
            break;
        }
        link.resize(static_cast<std::size_t>(length));
        if (!isAbsolutePath(link)) {
            link.insert(0, directoryOf(path));
        }
        path = link;
    }
    return reachablePath(path);
}

std::FILE* createNewFile(const std::string& name, CreateResult& result) {
    // 0666 is what fopen creates with, less the umask.
    const int descriptor = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        result = errno == EEXIST                                       ? CreateResult::nameTaken
                 : errno == EACCES || errno == EPERM || errno == EROFS ? CreateResult::refused
                                                                       : CreateResult::failed;
        return nullptr;
    }
    std::FILE* file = fdopen(descriptor, "wb");
    if (!file) {
        close(descriptor);
        unlink(name.c_str());
        result = CreateResult::failed;
        return nullptr;
    }
    result = CreateResult::created;
    return file;
}

bool copyAttributes(std::FILE* file, const std::string& model) {
    struct stat existing {};
    if (stat(model.c_str(), &existing) != 0) {
        return true;
    }
    const int descriptor = fileno(file);
    // Only root may give a file away, so for anyone else this fails and the file stays theirs.
    // It comes first, since a change of owner clears the set-user-ID bits.
    (void)!fchown(descriptor, existing.st_uid, existing.st_gid);
    return fchmod(descriptor, existing.st_mode & 07777) == 0;
}

bool mayWrite(const std::string& name) {
    return access(name.c_str(), W_OK) == 0;
}

std::size_t longestFileName(const std::string& directory) {
    const long longest = pathconf(directory.c_str(), _PC_NAME_MAX);
    return longest > 0 ? static_cast<std::size_t>(longest) : 255;
}

unsigned long processId() {
    return static_cast<unsigned long>(getpid());
}

bool isSameFileName(const std::string& a, const std::string& b) {
    return a == b;
}

bool replaceFile(const std::string& source, const std::string& target) {
    return std::rename(source.c_str(), target.c_str()) == 0;
}

bool removeFile(const std::string& name) {
    return unlink(name.c_str()) == 0;
}

void setSignalRemoval(int slot, const std::string& name) {
    signalRemovalPaths[slot] = nullptr;
    signalRemovalNames[slot] = name;
    if (!name.empty()) {
        signalRemovalPaths[slot] = signalRemovalNames[slot].c_str();
    }
}

namespace {

std::string directoryName(const std::string& path) {
    const std::string directory = directoryOf(path);
    return directory.empty() ? "." : directory;
}

} // namespace

CreateResult linkFile(const std::string& existing, const std::string& newName) {
    // In a sticky directory (/tmp) only the file's owner may remove a second name of another
    // user's file: the caller then copies it instead, which it may remove again.
    struct stat file {};
    struct stat directory {};
    if (stat(existing.c_str(), &file) == 0 && stat(directoryName(newName).c_str(), &directory) == 0 &&
        (directory.st_mode & S_ISVTX) != 0 && file.st_uid != geteuid() && directory.st_uid != geteuid() &&
        geteuid() != 0) {
        return CreateResult::failed;
    }
    if (link(existing.c_str(), newName.c_str()) == 0) {
        return CreateResult::created;
    }
    return errno == EEXIST ? CreateResult::nameTaken : CreateResult::failed;
}

// A rename replaces any file that the run could replace when it made its new file.
bool mayReplace(const std::string&) {
    return true;
}

bool truncateFile(std::FILE* file, std::uint64_t length) {
    return std::fflush(file) == 0 && ftruncate(fileno(file), static_cast<off_t>(length)) == 0;
}

bool reserveFileSpace(std::FILE* file, std::uint64_t length) {
    if (length == 0) {
        return true;
    }
#ifdef __linux__
    // The call itself, not glibc's stand-in for file systems without it (ramfs, NFSv3), which
    // writes zeros past the end and leaves them there when it runs out of room.
    if (fallocate(fileno(file), 0, 0, static_cast<off_t>(length)) == 0) {
        return true;
    }
    return errno == EOPNOTSUPP || errno == ENOSYS;
#else
    const int result = posix_fallocate(fileno(file), 0, static_cast<off_t>(length));
    if (result == 0 || result == EOPNOTSUPP) {
        return true;
    }
    errno = result;
    return false;
#endif
}

namespace {

sigset_t signalsBeforeHold;

// The lock files held, with their open descriptors, in the order taken.
std::vector<std::pair<std::string, int>> lockedFiles;

} // namespace

void holdEndingSignals() {
    sigset_t ending;
    sigemptyset(&ending);
    for (const int signalNumber : endingSignals) {
        sigaddset(&ending, signalNumber);
    }
    sigprocmask(SIG_BLOCK, &ending, &signalsBeforeHold);
}

void releaseEndingSignals() {
    sigprocmask(SIG_SETMASK, &signalsBeforeHold, nullptr);
}

namespace {

// Takes the lock of the file at name, made where it is missing. A holder removes its lock file
// before it lets go, so a lock that was had on a removed file is tried again on the new one.
void lockFile(const std::string& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int descriptor = open(name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (descriptor < 0) {
            return;
        }
        struct stat held {};
        struct stat named {};
        if (flock(descriptor, LOCK_EX) != 0 || fstat(descriptor, &held) != 0) {
            close(descriptor);
            return;
        }
        if (lstat(name.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            lockedFiles.emplace_back(name, descriptor);
            setLockRemoval(lockedFiles.size() - 1, name);
            return;
        }
        close(descriptor);
    }
}

} // namespace

void lockFiles(const std::vector<std::string>& names) {
    // Taken in one order, so that two runs never wait for each other's second lock.
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for (const std::string& name : sorted) {
        if (lockedFiles.size() < lockRemovalSlots) {
            lockFile(name);
        }
    }
}

void unlockFiles() {
    for (std::size_t slot = 0; slot < lockedFiles.size(); ++slot) {
        setLockRemoval(slot, "");
        unlink(lockedFiles[slot].first.c_str());
        close(lockedFiles[slot].second);
    }
    lockedFiles.clear();
}
