// Runs a program as a child process with CreateProcessW, for the end-to-end tests of the
// Windows build (under Wine, or on Windows itself).
#include "TestSupport.h"

#include <stdexcept>
#include <windows.h>

namespace {

std::wstring wide(const std::string& text) {
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length);
    return result;
}

// One argument quoted the way the C runtime's command-line parser reads it back.
std::wstring quoted(const std::wstring& argument) {
    std::wstring result = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        result.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        result += c;
    }
    result.append(backslashes * 2, L'\\');
    return result + L"\"";
}

// This process's environment with the extra variables first; "=C:" and the like replace
// what they name.
std::wstring environmentBlock(const std::vector<std::string>& extra) {
    std::wstring block;
    std::vector<std::wstring> names;
    for (const std::string& variable : extra) {
        const std::wstring entry = wide(variable);
        names.push_back(entry.substr(0, entry.find(L'=', 1) + 1));
        block += entry + L'\0';
    }
    wchar_t* current = GetEnvironmentStringsW();
    for (const wchar_t* entry = current; *entry; entry += wcslen(entry) + 1) {
        bool replaced = false;
        for (const std::wstring& name : names) {
            replaced = replaced || _wcsnicmp(entry, name.c_str(), name.size()) == 0;
        }
        if (!replaced) {
            block += std::wstring(entry) + L'\0';
        }
    }
    FreeEnvironmentStringsW(current);
    return block + L'\0';
}

HANDLE inheritableFile(const fs::path& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

ToolResult runProgram(const std::vector<std::string>& command, const fs::path& directory,
                      const RunOptions& options) {
    if (options.fileSizeLimit > 0 || options.standardErrorClosed || options.asUnprivilegedUser) {
        throw std::logic_error("a POSIX-only run option on Windows");
    }
    ScratchDirectory capture;
    const fs::path errorPath = capture.path / "stderr";
    const fs::path outputPath = capture.path / "stdout";
    const HANDLE errorFile = inheritableFile(errorPath, GENERIC_WRITE, CREATE_ALWAYS);
    const HANDLE outputFile = inheritableFile(outputPath, GENERIC_WRITE, CREATE_ALWAYS);
    const HANDLE inputFile = inheritableFile("NUL", GENERIC_READ, OPEN_EXISTING);

    std::wstring commandLine;
    for (const std::string& word : command) {
        commandLine += (commandLine.empty() ? L"" : L" ") + quoted(wide(word));
    }
    std::wstring environment = environmentBlock(options.environment);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inputFile;
    startup.hStdOutput = outputFile;
    startup.hStdError = errorFile;
    PROCESS_INFORMATION process{};
    const std::wstring program = wide(command.front());
    ToolResult result;
    // Under Wine a process start now and then fails for a moment on a busy machine (status -1
    // with no output, in one of some thousand starts): a start is tried a few times.
    bool started = false;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        if (attempt > 0) {
            Sleep(200);
        }
        started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                 CREATE_UNICODE_ENVIRONMENT, environment.data(), directory.c_str(), &startup,
                                 &process) != 0;
    }
    if (started) {
        if (options.whileRunning) {
            options.whileRunning(static_cast<int>(process.dwProcessId));
        }
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD exitCode = 0;
        GetExitCodeProcess(process.hProcess, &exitCode);
        result.status = static_cast<int>(exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(errorFile);
    CloseHandle(outputFile);
    CloseHandle(inputFile);
    result.standardError = readFile(errorPath);
    result.standardOutput = readFile(outputPath);
    return result;
}
