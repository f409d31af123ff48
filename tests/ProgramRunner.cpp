// Runs a program as a child process (POSIX), for the end-to-end tests.
#include "TestSupport.h"

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Forks a child that sends its output to files in a scratch directory and runs the command in the
// given directory, while the parent waits and then reads the files back. Exit status 127 stands
// for a failed setup as well as a program that could not be started.
ToolResult runProgram(const std::vector<std::string>& command, const fs::path& directory,
                      long fileSizeLimit) {
    ScratchDirectory capture;
    const fs::path errorPath = capture.path / "stderr";
    const fs::path outputPath = capture.path / "stdout";
    const pid_t child = fork();
    if (child == 0) {
        const int errorFd = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int outputFd = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int inputFd = open("/dev/null", O_RDONLY);
        if (errorFd < 0 || outputFd < 0 || inputFd < 0 || chdir(directory.c_str()) != 0) {
            _exit(127);
        }
        if (fileSizeLimit > 0) {
            const rlimit limit{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
            // An ignored signal stays ignored across exec, so a write past the limit fails with
            // EFBIG instead of killing the program.
            signal(SIGXFSZ, SIG_IGN);
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        dup2(inputFd, 0);
        dup2(outputFd, 1);
        dup2(errorFd, 2);
        std::vector<char*> argv;
        argv.reserve(command.size() + 1);
        for (const std::string& word : command) {
            argv.push_back(const_cast<char*>(word.c_str()));
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int waitStatus = 0;
    waitpid(child, &waitStatus, 0);
    ToolResult result;
    // A child ended by a signal reports as in a shell: SIGKILL, 9, gives 137.
    result.status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
    result.standardError = readFile(errorPath);
    result.standardOutput = readFile(outputPath);
    return result;
}
