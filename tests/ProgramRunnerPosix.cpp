// Runs a program as a child process with fork and exec, for the end-to-end tests.
#include "TestSupport.h"

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The child starts as a user's shell would start it: every signal at its default action, but
// those that the caller ignores.
void resetSignals(const std::vector<int>& ignoredSignals) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
        if (signalNumber != SIGKILL && signalNumber != SIGSTOP) {
            signal(signalNumber, SIG_DFL);
        }
    }
    for (const int signalNumber : ignoredSignals) {
        signal(signalNumber, SIG_IGN);
    }
}

[[noreturn]] void startChild(const std::vector<std::string>& command, const fs::path& directory,
                             const RunOptions& options, const fs::path& errorPath,
                             const fs::path& outputPath) {
    const int errorFd = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int outputFd = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int inputFd = open("/dev/null", O_RDONLY);
    if (errorFd < 0 || outputFd < 0 || inputFd < 0) {
        _exit(127);
    }
    resetSignals(options.ignoredSignals);
    if (options.asUnprivilegedUser && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
        _exit(126);
    }
    if (chdir(directory.c_str()) != 0) {
        _exit(127);
    }
    // A signal such as SIGQUIT dumps core by default; no core file may land among a test's files.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    if (options.fileSizeLimit > 0) {
        const rlimit limit{static_cast<rlim_t>(options.fileSizeLimit),
                           static_cast<rlim_t>(options.fileSizeLimit)};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    dup2(inputFd, 0);
    dup2(outputFd, 1);
    dup2(errorFd, 2);
    close(inputFd);
    close(outputFd);
    close(errorFd);
    if (options.standardErrorClosed) {
        close(2);
    }
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (const std::string& word : command) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

} // namespace

ToolResult runProgram(const std::vector<std::string>& command, const fs::path& directory,
                      const RunOptions& options) {
    ScratchDirectory capture;
    // An unprivileged child must be able to write its captures.
    fs::permissions(capture.path, fs::perms::all);
    const fs::path errorPath = capture.path / "stderr";
    const fs::path outputPath = capture.path / "stdout";
    const pid_t child = fork();
    if (child == 0) {
        startChild(command, directory, options, errorPath, outputPath);
    }
    if (options.whileRunning) {
        options.whileRunning(child);
    }
    int waitStatus = 0;
    waitpid(child, &waitStatus, 0);
    ToolResult result;
    result.status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
    result.standardError = readFile(errorPath);
    result.standardOutput = readFile(outputPath);
    return result;
}
