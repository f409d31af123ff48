// The end-to-end cases that only the Windows build has: the system's own matching, drives,
// Unicode names, files held open by another program, Ctrl-Z, and the version resource.
#include "EndToEndSupport.h"

#include <gtest/gtest.h>

#include <cerrno>

#ifdef _WIN32
#include <algorithm>
#include <cstdio>
#include <functional>
#include <windows.h>

namespace {

// What only the Windows build shows: the system's own matching, drives, Unicode names.
class WindowsEndToEndTest : public EndToEndTest {};

TEST_F(WindowsEndToEndTest, MatchingIgnoresCase) {
    writeMarked(scratch.path / "fw" / "fw1.s19", 1);
    writeMarked(scratch.path / "fw" / "Fw2.S19", 2);
    const ToolResult result = run({"out.c", "0x8000", toolPath(scratch.path / "FW") + "\\FW*.S19"});
    EXPECT_EQ(result.status, 0);
    const std::string out = output();
    EXPECT_NE(out.find(text("// Created from fw1.s19\n")), std::string::npos) << out;
    EXPECT_NE(out.find(text("// Created from Fw2.S19\n")), std::string::npos) << out;
}

std::string markedImage(int slot, const std::string& name, unsigned marker) {
    return arrayText(slot, name, 0x100, {marker});
}

// A mask like C:*.s19 means the current directory of drive C:, which a process started on
// another drive keeps in its "=C:" variable.
TEST_F(WindowsEndToEndTest, DriveRelativeMaskSearchesAndOpensInThatDrivesDirectory) {
    const fs::path otherDrive = "Z:\\tmp";
    if (scratch.path.root_name() != "C:" || !fs::is_directory(otherDrive)) {
        GTEST_SKIP() << "needs the scratch folder on C: and another drive (Wine's Z:)";
    }
    const fs::path elsewhere = otherDrive / ("romweave-drive-" + scratch.path.filename().string());
    writeMarked(scratch.path / "fw" / "a.s19", 0x11);
    writeMarked(elsewhere / "a.s19", 0x99); // what the process's own directory holds
    RunOptions options;
    options.environment = {"=C:=" + toolPath(scratch.path / "fw")};
    const ToolResult result =
        run({toolPath(scratch.path / "out.c"), "0xF000", "C:*.s19"}, elsewhere, options);
    fs::remove_all(elsewhere);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standardError, text("Producing output file \"" + toolPath(scratch.path / "out.c") +
                                         "\"\n"
                                         "Changing to directory \"C:\"\n"
                                         "Matching input filenames \"C:*.s19\"\n"
                                         "Processing input file \"a.s19\"\n"));
    EXPECT_EQ(output(), text(markedImage(0, "a.s19", 0x11) + trailerText({{0xFF, 0xFF, 0x100, 1, "a.s19"}})));
}

TEST_F(WindowsEndToEndTest, AnyNameWorksForInputsAndTheOutput) {
    const std::vector<std::string> names = {u8"caf\u00e9.s19", u8"\u20acuro.s19", u8"it\u2019s.s19",
                                            u8"\u65e5\u672c.s19"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        writeMarked(scratch.path / "fw" / fs::u8path(names[i]), static_cast<unsigned>(i + 1));
    }
    const std::string output = u8"\u65e5\u672c\u20ac\u2019.c";
    const ToolResult result = run({output, "0xF000", "fw\\*.s19"});
    EXPECT_EQ(result.status, 0);
    std::string progress = "Producing output file \"" + output +
                           "\"\nChanging to directory \"fw\"\nMatching input filenames \"fw\\*.s19\"\n";
    std::vector<std::string> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(scratch.path / "fw")) {
        found.push_back(entry.path().filename().u8string());
    }
    std::string arrays;
    std::vector<Row> rows;
    for (std::size_t slot = 0; slot < found.size(); ++slot) {
        const auto at = std::find(names.begin(), names.end(), found[slot]);
        ASSERT_NE(at, names.end()) << found[slot];
        progress += "Processing input file \"" + found[slot] + "\"\n";
        arrays +=
            markedImage(static_cast<int>(slot), found[slot], static_cast<unsigned>(at - names.begin() + 1));
        rows.push_back({0xFF, 0xFF, 0x100, 1, found[slot]});
    }
    EXPECT_EQ(found.size(), names.size());
    EXPECT_EQ(result.standardError, text(progress)) << "messages carry the names in UTF-8";
    EXPECT_EQ(withoutBuildStamp(readFile(scratch.path / fs::u8path(output))),
              text(arrays + trailerText(rows)));
}

// Another program holding the old output open without delete sharing makes the replacement
// fail: the old output stays, and so does its name, however it is spelt.
TEST_F(WindowsEndToEndTest, FailedReplacementLeavesAnOutputOfAnyNameAsItWas) {
    writeMarked(scratch.path / "a.s19", 0xA1);
    const std::string output = u8"\u20ac\u2019\u65e5.c";
    const fs::path outputPath = scratch.path / fs::u8path(output);
    writeFile(outputPath, "old output\n");
    const HANDLE holder = CreateFileW(outputPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    const ToolResult result = run({output, "0xF000", "a.s19"});
    CloseHandle(holder);
    EXPECT_EQ(result.status, 2);
    // The reason is the system's own sentence, which differs between versions and languages.
    const std::string replaceFailed = text("Producing output file \"" + output +
                                           "\"\n"
                                           "Changing to directory \"a.s19\"\n"
                                           "Matching input filenames \"a.s19\"\n"
                                           "Processing input file \"a.s19\"\n"
                                           "Failed to replace output file \"" +
                                           output + "\": ");
    EXPECT_EQ(result.standardError.substr(0, replaceFailed.size()), replaceFailed) << result.standardError;
    EXPECT_GT(result.standardError.size(), replaceFailed.size() + 2) << "a reason follows";
    EXPECT_EQ(result.standardError.substr(result.standardError.size() - 2), "\r\n");
    EXPECT_EQ(readFile(outputPath), "old output\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path), {}), 2) << "no temporary is left";
}

// A header or dependency file held open without delete sharing fails the run before any file is
// placed: the C file, the header and the dependency file all stay as they were.
TEST_F(WindowsEndToEndTest, FileOfTheSetThatCannotBeReplacedLeavesEveryFileAsItWas) {
    writeMarked(scratch.path / "a.s19", 0xA1);
    for (const char* held : {"out.h", "out.d"}) {
        for (const char* name : {"out.c", "out.h", "out.d"}) {
            writeFile(scratch.path / name, std::string("old ") + name + "\n");
        }
        const HANDLE holder =
            CreateFileW((scratch.path / held).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        const ToolResult result =
            run({"--quiet", "--header=out.h", "--depfile=out.d", "out.c", "0xF000", "a.s19"});
        CloseHandle(holder);
        EXPECT_EQ(result.status, 2) << held;
        const std::string failure = std::string(held) == "out.h"
                                        ? "Failed to write header file \"out.h\": "
                                        : "Failed to write dependency file \"out.d\": ";
        EXPECT_EQ(result.standardError.substr(0, failure.size()), failure) << result.standardError;
        for (const char* name : {"out.c", "out.h", "out.d"}) {
            EXPECT_EQ(readFile(scratch.path / name), std::string("old ") + name + "\n")
                << name << ", " << held;
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path), {}), 4) << "no temporary is left";
    }
}

// Makes the file name in directory, a name that only the long form makes and removes as it
// stands: the usual one drops a trailing dot or blank and takes a device's name for the device.
void writeAsItStands(const fs::path& directory, const wchar_t* name, const std::string& content) {
    const std::wstring path = L"\\\\?\\" + directory.wstring() + L"\\" + name;
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << fs::path(name).u8string();
    DWORD written = 0;
    WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(file);
}

void removeAsItStands(const fs::path& directory, const wchar_t* name) {
    DeleteFileW((L"\\\\?\\" + directory.wstring() + L"\\" + name).c_str());
}

std::vector<std::string> listed(const fs::path& directory) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        names.push_back(entry.path().filename().u8string());
    }
    return names;
}

std::string aliasOf(const fs::path& path) {
    wchar_t alias[MAX_PATH] = {};
    const DWORD length = GetShortPathNameW(path.c_str(), alias, MAX_PATH);
    return length > 0 && length < MAX_PATH ? fs::path(alias).filename().u8string() : std::string();
}

// The array of the image read from name, holding marker at 0x0100 first.
std::string openingOf(const std::string& name, unsigned marker) {
    return "[] = { // from " + name + " \r\n/* 0x0100 */ " + hex("0x%2.2X,", marker);
}

// The system drops a trailing dot or blank from a name it is given, but not from the names it
// lists: each listed file opens as itself.
TEST_F(WindowsEndToEndTest, ListedNamesEndingInADotOrABlankOpenTheFileListed) {
    const fs::path fw = scratch.path / "fw";
    writeMarked(fw / "b.s19", 0x11);
    const std::vector<std::pair<const wchar_t*, unsigned>> oddNames = {{L"b.s19.", 0x22}, {L"c.s19 ", 0x33}};
    for (const auto& [name, marker] : oddNames) {
        writeAsItStands(fw, name, sRecordFile(0x0100, {marker}));
    }
    if (listed(fw).size() != 3) {
        GTEST_SKIP() << "this file system keeps no names ending in a dot or a blank";
    }
    const ToolResult result = run({"--quiet", "out.c", "0xF000", "fw\\*"});
    EXPECT_EQ(result.status, 0);
    const std::string out = output();
    for (const auto& [name, marker] :
         std::vector<std::pair<std::string, unsigned>>{{"b.s19", 0x11}, {"b.s19.", 0x22}, {"c.s19 ", 0x33}}) {
        EXPECT_NE(out.find(openingOf(name, marker)), std::string::npos) << name << "\n" << out;
    }
    // Nor is such a name the output that the system would take for it.
    const ToolResult beside = run({"--quiet", "fw\\b.s19", "0xF000", "fw\\*"});
    EXPECT_EQ(beside.status, 0);
    const std::string table = readFile(fw / "b.s19");
    for (const auto& [name, read] :
         std::vector<std::pair<std::string, bool>>{{"b.s19", false}, {"b.s19.", true}, {"c.s19 ", true}}) {
        EXPECT_EQ(table.find("[] = { // from " + name + " \r\n") != std::string::npos, read) << name << "\n"
                                                                                             << table;
    }
    for (const auto& oddName : oddNames) {
        removeAsItStands(fw, oddName.first);
    }
}

// Files whose names the system would take for the output's are read whether the output is there
// yet or not: the first run makes it, the second replaces it.
TEST_F(WindowsEndToEndTest, NamesThatTheSystemWouldTakeForTheOutputAreInputs) {
    const fs::path fw = scratch.path / "fw";
    fs::create_directories(fw);
    const std::vector<std::pair<const wchar_t*, unsigned>> oddNames = {{L"b.s19.", 0x22}, {L"b.s19 ", 0x33}};
    for (const auto& [name, marker] : oddNames) {
        writeAsItStands(fw, name, sRecordFile(0x0100, {marker}));
    }
    if (listed(fw).size() != 2) {
        GTEST_SKIP() << "this file system keeps no names ending in a dot or a blank";
    }
    for (const char* pass : {"the output not there yet", "the output there"}) {
        const ToolResult result = run({"--quiet", "fw\\b.s19", "0xF000", "fw\\b*"});
        EXPECT_EQ(result.status, 0) << pass;
        EXPECT_EQ(result.standardError, "") << pass;
        const std::string table = readFile(fw / "b.s19");
        for (const auto& [name, marker] :
             std::vector<std::pair<std::string, unsigned>>{{"b.s19.", 0x22}, {"b.s19 ", 0x33}}) {
            EXPECT_NE(table.find(openingOf(name, marker)), std::string::npos) << pass << ": " << name << "\n"
                                                                              << table;
        }
        EXPECT_EQ(table.find("flashImage2"), std::string::npos) << pass << ": two images\n" << table;
    }
    for (const auto& oddName : oddNames) {
        removeAsItStands(fw, oddName.first);
    }
}

// Ends the run with status 99 when it takes longer than 30 seconds: one that opens a serial
// port for its input waits for ever.
RunOptions endedAfterHalfAMinute() {
    RunOptions options;
    options.whileRunning = [](int processId) {
        const HANDLE process =
            OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(processId));
        if (process && WaitForSingleObject(process, 30000) == WAIT_TIMEOUT) {
            TerminateProcess(process, 99);
        }
        if (process) {
            CloseHandle(process);
        }
    };
    return options;
}

// A listed file named like a device is that file: as the device NUL it would read as an empty
// image, as AUX wait for a serial port. The dependency file names it as the file too.
TEST_F(WindowsEndToEndTest, ListedFilesNamedLikeDevicesAreReadAsTheFilesListed) {
    const fs::path fw = scratch.path / "fw";
    fs::create_directories(fw);
    const std::vector<unsigned> bytes = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                                         0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};
    const std::vector<const wchar_t*> names = {L"nul.s19", L"aux.s19", L"con.s19", L"com1.s19"};
    for (const wchar_t* name : names) {
        writeAsItStands(fw, name, sRecordFile(0xE000, bytes));
    }
    if (listed(fw).size() != names.size()) {
        GTEST_SKIP() << "this file system keeps no names of devices";
    }
    const ToolResult result = run({"--quiet", "--depfile=out.d", "out.c", "0xF000", "fw\\*.s19"},
                                  scratch.path, endedAfterHalfAMinute());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standardError, "");
    const std::string out = output();
    const std::string rule = readFile(scratch.path / "out.d");
    for (const wchar_t* name : names) {
        const std::string shown = fs::path(name).u8string();
        EXPECT_NE(out.find(text("[] = { // from " + shown + " \n/* 0xE000 */ 0x10,0x11,")), std::string::npos)
            << shown << "\n"
            << out;
        // The row: 16 bytes at 0xE000, where the device would have given an empty image.
        const std::size_t row = out.find("}, // Created from " + shown + "\r\n");
        if (row == std::string::npos) {
            // No ASSERT: the files must still be removed by their long form below.
            ADD_FAILURE() << "no row for " << shown << "\n" << out;
            continue;
        }
        const std::size_t rowStart = out.rfind('\n', row) + 1;
        EXPECT_NE(out.substr(rowStart, row - rowStart).find("0xE000, 0x0010, flashImage"), std::string::npos)
            << out.substr(rowStart, row - rowStart);
        EXPECT_NE(rule.find(text("/fw/" + shown + ":\n")), std::string::npos) << shown << "\n" << rule;
    }
    EXPECT_EQ(rule.find("//./"), std::string::npos) << rule;
    for (const wchar_t* name : names) {
        removeAsItStands(fw, name);
    }
}

// Written to a device, the header or the dependency file would be lost, and the #include would
// name "//./nul.h": the run is refused and says what the name means.
TEST_F(WindowsEndToEndTest, ADeviceAsTheHeaderOrTheDependencyFileIsRefused) {
    writeMarked(scratch.path / "a.s19", 0xA1);
    struct Case {
        std::string option;
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {"--header=nul.h", "The header file \"nul.h\" is the device \\\\.\\nul, not a file\n"},
        {"--header=NUL", "The header file \"NUL\" is the device \\\\.\\NUL, not a file\n"},
        {"--depfile=aux.d", "The dependency file \"aux.d\" is the device \\\\.\\aux, not a file\n"},
        {"--depfile=fw\\con.d", "The dependency file \"fw\\con.d\" is the device \\\\.\\con, not a file\n"},
    };
    for (const Case& c : cases) {
        const ToolResult result = run({c.option, "out.c", "0xF000", "a.s19"});
        EXPECT_EQ(result.status, 1) << c.option;
        EXPECT_EQ(result.standardError, text(c.refusal + optionsUsage)) << c.option;
        EXPECT_EQ(listed(scratch.path), std::vector<std::string>{"a.s19"}) << c.option << ": nothing is made";
    }
}

// One '?' is one character, a character beyond U+FFFF too, which UTF-16 writes as two units;
// the rest of the match is the system's, case-blind.
TEST_F(WindowsEndToEndTest, OneQuestionMarkMatchesOneCharacterBeyondUPlusFFFFToo) {
    const fs::path fw = scratch.path / "fw";
    const std::vector<std::string> names = {
        u8"\u00e9.s19",      u8"\u20ac.s19", u8"\u65e5.s19", u8"\U0001F600.s19", u8"\U0001F600\U0001F600.s19",
        u8"\U0001F600x.s19", "ab.s19",       u8"\U0001F600z"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        writeMarked(fw / fs::u8path(names[i]), static_cast<unsigned>(i + 1));
    }
    struct Case {
        std::string mask;
        std::vector<std::string> matched;
    };
    std::vector<Case> cases = {
        {"fw\\?.s19", {names[0], names[1], names[2], names[3]}},
        {"fw\\??.s19", {names[4], names[5], names[6]}},
        {"fw\\?X.S19", {names[5]}},
        {u8"fw\\\U0001F600?.*", {names[4], names[5], names[7]}},
        {u8"fw\\*\U0001F600.s19", {names[3], names[4]}},
        {"fw\\?z.*", {names[7]}},
    };
    // The system matches an 8.3 alias too; so does the tool, for a name that it matches itself.
    const std::string alias = aliasOf(fw / fs::u8path(names[3]));
    if (!alias.empty() && alias != names[3]) {
        cases.push_back({"fw\\?" + alias.substr(1), {names[3]}});
    }
    for (const Case& c : cases) {
        const ToolResult result = run({"--quiet", "out.c", "0xF000", c.mask});
        EXPECT_EQ(result.status, 0) << c.mask;
        EXPECT_EQ(result.standardError, "") << c.mask;
        const std::string out = output();
        for (std::size_t i = 0; i < names.size(); ++i) {
            const bool wanted = std::find(c.matched.begin(), c.matched.end(), names[i]) != c.matched.end();
            EXPECT_EQ(out.find(openingOf(names[i], static_cast<unsigned>(i + 1))) != std::string::npos,
                      wanted)
                << c.mask << ": " << names[i];
        }
        EXPECT_EQ(out.find("flashImage" + std::to_string(c.matched.size()) + "["), std::string::npos)
            << c.mask;
    }
}

// The old files of a run, given in the searched folder as images that would show in the table.
const std::string oldImage = sRecordFile(0x0200, {0x99});

// Wine's name of path on its POSIX side; empty on Windows itself.
std::string posixPath(const fs::path& path) {
    using UnixFileName = char* (*)(const wchar_t*);
    const auto unixFileName = reinterpret_cast<UnixFileName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
    char* name = unixFileName ? unixFileName(path.c_str()) : nullptr;
    const std::string result = name ? name : "";
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

// Runs a program of the POSIX side of Wine (Z: is its view of the root), which makes the links
// and names that Wine's Windows calls cannot, and waits up to five seconds until it has made
// what made() tells. Wine starts such a program without a process handle to wait for.
void runPosix(const std::vector<std::string>& command, const std::function<bool()>& made) {
    const fs::path program = fs::path("Z:\\bin") / command.front();
    if (!fs::exists(program)) {
        return;
    }
    std::wstring commandLine = program.wstring();
    for (std::size_t i = 1; i < command.size(); ++i) {
        commandLine += L" \"" + fs::u8path(command[i]).wstring() + L"\"";
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return;
    }
    for (int wait = 0; wait < 100 && !made(); ++wait) {
        Sleep(50);
    }
    if (process.hProcess) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
}

std::ptrdiff_t entries(const fs::path& directory) {
    return std::distance(fs::directory_iterator(directory), {});
}

// A second name of one of the run's files, in the searched folder, is never read, wherever the
// file itself lies: the run writes the same table as without it.
TEST_F(WindowsEndToEndTest, AHardLinkToOneOfTheRunsFilesIsNoInput) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* linked;
    };
    const std::vector<Case> cases = {
        {"the output, beside the link", {}, "fw/out.c"},
        {"the output, in another folder", {}, "gen/out.c"},
        {"the header", {"--header=gen/out.h"}, "gen/out.h"},
        {"the dependency file", {"--depfile=gen/out.d"}, "gen/out.d"},
    };
    for (const Case& c : cases) {
        ScratchDirectory directory;
        writeMarked(directory.path / "fw" / "a.s19", 0xA1);
        fs::create_directories(directory.path / "gen");
        const fs::path output = fs::path(c.linked).parent_path() / "out.c";
        std::vector<std::string> args = {"--quiet"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {output.string(), "0xF000", "fw\\*.s19"});
        ASSERT_EQ(run(args, directory.path).status, 0) << c.name;
        const std::string alone = readFile(directory.path / output);

        writeFile(directory.path / c.linked, oldImage);
        const fs::path link = directory.path / "fw" / "link.s19";
        ASSERT_TRUE(CreateHardLinkW(link.c_str(), (directory.path / c.linked).c_str(), nullptr)) << c.name;
        const ToolResult result = run(args, directory.path);
        EXPECT_EQ(result.status, 0) << c.name;
        EXPECT_EQ(result.standardError, "") << c.name;
        EXPECT_EQ(readFile(directory.path / output), alone) << c.name;
        EXPECT_EQ(readFile(link), oldImage) << c.name << ": a replaced file is a new one";
    }
}

enum class LinkMaker { none, windows, posix };

// A symbolic link at link to target (relative to it, with backslashes), through Windows where it
// lets an unprivileged user make one, else through Wine's POSIX side: CreateSymbolicLinkW in
// Wine succeeds and makes nothing.
LinkMaker makeSymbolicLink(const fs::path& link, const std::string& target, bool toFolder) {
    const DWORD flags =
        (toFolder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (CreateSymbolicLinkW(link.c_str(), fs::u8path(target).c_str(), flags) && fs::exists(link)) {
        return LinkMaker::windows;
    }
    std::string posixTarget = target;
    std::replace(posixTarget.begin(), posixTarget.end(), '\\', '/');
    if (!posixPath(link).empty()) {
        runPosix({"ln", "-s", posixTarget, posixPath(link)}, [&link] { return fs::exists(link); });
    }
    return fs::exists(link) ? LinkMaker::posix : LinkMaker::none;
}

// Removes the link itself: the scratch directory's removal would follow it.
void removeSymbolicLink(const fs::path& link, LinkMaker maker) {
    if (maker == LinkMaker::posix) {
        runPosix({"rm", posixPath(link)}, [&link] { return !fs::exists(link); });
    } else if (maker == LinkMaker::windows) {
        fs::remove(link);
    }
}

// A symbolic link to the output, or a searched folder that is a link to the output's, reads no
// more than its images. Windows shows such links as reparse points; Wine shows a link to a file
// as the file itself.
TEST_F(WindowsEndToEndTest, ALinkToTheOutputIsNoInput) {
    struct Case {
        const char* name;
        const char* link;
        const char* target;
        const char* mask;
    };
    const std::vector<Case> cases = {
        {"a link to the output", "fw\\link.s19", "..\\gen\\out.c", "fw\\*.s19"},
        {"a link to the output's folder", "view", "gen", "view\\*.*"},
    };
    for (const Case& c : cases) {
        ScratchDirectory directory;
        const bool toFolder = std::string(c.target) == "gen";
        writeMarked(directory.path / (toFolder ? "gen" : "fw") / "a.s19", 0xA1);
        fs::create_directories(directory.path / "gen");
        writeFile(directory.path / "gen" / "out.c", oldImage);
        const fs::path link = directory.path / c.link;
        const LinkMaker maker = makeSymbolicLink(link, c.target, toFolder);
        if (maker == LinkMaker::none) {
            GTEST_SKIP() << "this system makes no symbolic link for the tests";
        }
        const ToolResult result = run({"--quiet", "gen\\out.c", "0xF000", c.mask}, directory.path);
        removeSymbolicLink(link, maker);
        EXPECT_EQ(result.status, 0) << c.name;
        EXPECT_EQ(withoutBuildStamp(readFile(directory.path / "gen" / "out.c")), text(oneImage)) << c.name;
    }
}

// The first line of a generated C file: its #include.
std::string firstLine(const fs::path& file) {
    const std::string content = readFile(file);
    return content.substr(0, content.find('\n') + 1);
}

// Windows resolves ".." by name, before any link is followed: the #include leads from the output
// to the header through the folders as they are named, as a compiler reaches it.
TEST_F(WindowsEndToEndTest, HeaderIsIncludedThroughTheFoldersAsNamed) {
    struct Case {
        const char* header;
        const char* output;
        const char* included;
    };
    const std::vector<Case> cases = {
        {"inc\\h.h", "link\\o.c", "../inc/h.h"},
        {"link\\h.h", "o.c", "link/h.h"},
    };
    for (const Case& c : cases) {
        ScratchDirectory directory;
        writeMarked(directory.path / "a.s19", 0xA1);
        fs::create_directories(directory.path / "deep" / "er");
        fs::create_directories(directory.path / "inc");
        const fs::path link = directory.path / "link";
        const LinkMaker maker = makeSymbolicLink(link, "deep\\er", true);
        if (maker == LinkMaker::none) {
            GTEST_SKIP() << "this system makes no symbolic link for the tests";
        }
        const ToolResult result = run(
            {"--quiet", std::string("--header=") + c.header, c.output, "0xF000", "a.s19"}, directory.path);
        const fs::path output = directory.path / c.output;
        const std::string line = firstLine(output);
        const fs::path reached = output.parent_path() / fs::u8path(c.included);
        const bool found = fs::exists(reached) && readFile(reached) == readFile(directory.path / c.header);
        removeSymbolicLink(link, maker);
        EXPECT_EQ(result.status, 0) << c.header;
        EXPECT_EQ(line, text(std::string("#include \"") + c.included + "\"\n")) << c.header;
        EXPECT_TRUE(found) << reached.u8string();
    }
}

// A path as the tool's dependency file names it: the long names, '/' between the parts.
std::string rulePath(const fs::path& path) {
    wchar_t longName[MAX_PATH] = {};
    const DWORD length = GetLongPathNameW(path.c_str(), longName, MAX_PATH);
    std::string name = length > 0 && length < MAX_PATH ? fs::path(longName).u8string() : path.u8string();
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

// The #include and the dependency file name the files by their long names, as a listing shows
// them and a build names them, however the caller typed them: by an 8.3 alias, or with a
// trailing dot or blank that the system drops.
TEST_F(WindowsEndToEndTest, TheHeaderAndTheDependencyFileNameTheFilesByTheirLongNames) {
    writeMarked(scratch.path / "a.s19", 0xA1);
    writeMarked(scratch.path / "longfoldername" / "b.s19", 0xB1);
    fs::create_directories(scratch.path / "inc");
    const fs::path header = scratch.path / "inc" / "flash_images_table.h";
    writeFile(header, "old header\n");
    const std::string headerAlias = aliasOf(header);
    const std::string folderAlias = aliasOf(scratch.path / "longfoldername");
    struct Case {
        std::string header;
        std::string output;
        std::string mask;
        // The #include, and the header written, from the scratch folder.
        const char* included;
        const char* written;
    };
    std::vector<Case> cases = {
        {"inc\\flash_images_table.h.", "longfoldername\\o.c", "a.s19", "../inc/flash_images_table.h",
         "inc/flash_images_table.h"},
        {"inc\\flash_images_table.h ", "longfoldername\\o.c", "a.s19", "../inc/flash_images_table.h",
         "inc/flash_images_table.h"},
        // A '~' in a name that is not there yet is no alias.
        {"inc\\new~table.h", "o.c", "a.s19", "inc/new~table.h", "inc/new~table.h"},
    };
    if (headerAlias.empty() || folderAlias.empty() || headerAlias == header.filename().u8string()) {
        std::printf("skipped: the cases by 8.3 alias: this file system gives no alias\n");
    } else {
        cases.push_back({"inc\\" + headerAlias, "longfoldername\\o.c", "a.s19", "../inc/flash_images_table.h",
                         "inc/flash_images_table.h"});
        cases.push_back({"inc\\flash_images_table.h", folderAlias + "\\o.c", "a.s19",
                         "../inc/flash_images_table.h", "inc/flash_images_table.h"});
        cases.push_back({folderAlias + "\\..\\inc\\" + headerAlias, "o.c", "a.s19",
                         "inc/flash_images_table.h", "inc/flash_images_table.h"});
        // The searched folder and the image in the rule, entered by its alias.
        cases.push_back({"inc\\flash_images_table.h", "o.c", folderAlias + "\\*.s19",
                         "inc/flash_images_table.h", "inc/flash_images_table.h"});
    }
    for (const Case& c : cases) {
        const fs::path output = scratch.path / fs::u8path(c.output);
        const fs::path written = scratch.path / fs::u8path(c.written);
        const ToolResult result =
            run({"--quiet", "--header=" + c.header, "--depfile=out.d", c.output, "0xF000", c.mask});
        EXPECT_EQ(result.status, 0) << c.header;
        EXPECT_EQ(firstLine(output), text(std::string("#include \"") + c.included + "\"\n")) << c.header;
        EXPECT_NE(readFile(written).find("#define FLASH_IMAGE_COUNT 1"), std::string::npos) << c.header;
        const std::string targets = rulePath(output.parent_path()) + "/" + output.filename().u8string() +
                                    " " + rulePath(written.parent_path()) + "/" +
                                    written.filename().u8string() + ":";
        const std::string rule = readFile(scratch.path / "out.d");
        EXPECT_EQ(rule.substr(0, targets.size()), targets) << c.header << " " << c.output;
        for (const std::string& alias : {headerAlias, folderAlias}) {
            EXPECT_TRUE(alias.empty() || rule.find(alias) == std::string::npos) << c.mask << "\n" << rule;
        }
        std::vector<std::string> headers = listed(scratch.path / "inc");
        std::sort(headers.begin(), headers.end());
        std::vector<std::string> expected = {"flash_images_table.h", written.filename().u8string()};
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        EXPECT_EQ(headers, expected) << c.header;
        if (written != header) {
            fs::remove(written);
        }
    }
}

// A run started in a folder named by its alias shows the files below it from there, as it does
// from a folder named by its long name.
TEST_F(WindowsEndToEndTest, StrictMessagesNameFilesBelowAStartingFolderNamedByItsAlias) {
    const fs::path folder = scratch.path / "longfoldername";
    fs::create_directories(folder);
    writeFile(folder / "bad.s19", "XYZ\r\n");
    const std::string alias = aliasOf(folder);
    if (alias.empty() || alias == "longfoldername") {
        GTEST_SKIP() << "this file system gives no 8.3 alias";
    }
    for (const fs::path& start : {folder, scratch.path / alias}) {
        const ToolResult result = run({"--strict", "--quiet", "out.c", "0xF000", "bad.s19"}, start);
        EXPECT_EQ(result.status, 3) << start.u8string();
        EXPECT_EQ(
            result.standardError,
            text("bad.s19:1: error: line does not begin with \"S\", so it is not read as a record\n"
                 "romweave: error: no byte of \"bad.s19\" lies below the protected start address 0xF000\n"))
            << start.u8string();
    }
}

// Names compare case-blind, as the file system takes them: the output named in another case, or
// by its 8.3 alias, and a file that differs from its name only in case (which a POSIX folder
// under Wine, or a case-sensitive one, may hold beside it), are not read.
TEST_F(WindowsEndToEndTest, TheOutputUnderAnotherSpellingIsNoInput) {
    struct Case {
        const char* name;
        const char* onDisk;
        std::string output;
        const char* caseTwin;
    };
    std::vector<Case> cases = {
        {"the output named in another case", "out.c", "OUT.C", nullptr},
        {"the output by its alias", "longer output name.c", "", nullptr},
        {"a file beside the output under its name in another case", "out.c", "out.c", "OUT.C"},
    };
    for (Case& c : cases) {
        ScratchDirectory directory;
        const fs::path fw = directory.path / "fw";
        writeMarked(fw / "a.s19", 0xA1);
        writeFile(fw / c.onDisk, oldImage);
        if (c.output.empty()) {
            wchar_t alias[MAX_PATH] = {};
            GetShortPathNameW((fw / c.onDisk).c_str(), alias, MAX_PATH);
            c.output = fs::path(alias).filename().u8string();
            if (c.output.empty() || c.output == c.onDisk) {
                std::printf("skipped: %s: this file system gives no 8.3 alias\n", c.name);
                continue;
            }
        }
        if (c.caseTwin) {
            if (!posixPath(fw).empty()) {
                // Wine would name the file already there.
                runPosix({"cp", posixPath(fw / c.onDisk), posixPath(fw) + "/" + c.caseTwin},
                         [&fw] { return entries(fw) == 3; });
            }
            if (entries(fw) != 3) {
                std::printf("skipped: %s: this folder holds no two names that differ in case\n", c.name);
                continue;
            }
        }
        const ToolResult result = run({"--quiet", "fw\\" + c.output, "0xF000", "fw\\*"}, directory.path);
        EXPECT_EQ(result.status, 0) << c.name;
        EXPECT_EQ(withoutBuildStamp(readFile(fw / c.onDisk)), text(oneImage)) << c.name;
        if (c.caseTwin) {
            EXPECT_EQ(readFile(fw / c.caseTwin), oldImage) << c.name;
        }
    }
}

// The system takes the tool's temporaries' names in any case, so the tool does too; a name that
// only looks like one in another case is an input.
TEST_F(WindowsEndToEndTest, TemporariesInAnyCaseAreNoInputs) {
    writeMarked(scratch.path / "fw" / "a.s19", 0xA1);
    for (const char* name :
         {"X.C.ROMWEAVE-123-4.TMP", "x.c.RomWeave-1-2.Tmp", "OUT.C.ROMWEAVE-99999-0.TMP"}) {
        writeMarked(scratch.path / "fw" / name, 0x99);
    }
    writeMarked(scratch.path / "fw" / "b.ROMWEAVE-1-2.TMPX", 0xB2);
    const ToolResult result = run({"--strict", "--quiet", "out.c", "0xF000", "fw\\*.*"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standardError,
              text("Failed to open input file \".\"\nFailed to open input file \"..\"\n"));
    const std::string out = output();
    EXPECT_NE(out.find(openingOf("a.s19", 0xA1)), std::string::npos) << out;
    EXPECT_NE(out.find(openingOf("b.ROMWEAVE-1-2.TMPX", 0xB2)), std::string::npos) << out;
    EXPECT_EQ(out.find("0x99,"), std::string::npos) << out;
    EXPECT_EQ(out.find("flashImage2"), std::string::npos) << out;
}

TEST_F(WindowsEndToEndTest, CtrlZEndsAnInput) {
    writeFile(scratch.path / "a.s19", s1Record(0x100, {0xA1}) + "\n\x1A" + s1Record(0x101, {0xA2}) + "\n");
    EXPECT_EQ(run({"out.c", "0xF000", "a.s19"}).status, 0);
    EXPECT_EQ(output(), text(markedImage(0, "a.s19", 0xA1) + trailerText({{0xFF, 0xFF, 0x100, 1, "a.s19"}})));
}

// Inputs are read as POSIX reads them: only the CR of CR LF belongs to the line end. The CR
// left before it follows the checksum, where nothing is read, so the record still loads;
// strict mode names it.
TEST_F(WindowsEndToEndTest, CrCrLfKeepsOneCrInTheLine) {
    writeFile(scratch.path / "a.s19", s1Record(0x100, {0xA1}) + "\r\r\n" + s1Record(0x101, {0xA2}) + "\r\n");
    ToolResult result = run({"--quiet", "out.c", "0xF000", "a.s19"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(output(), text(arrayText(0, "a.s19", 0x100, {0xA1, 0xA2}) +
                             trailerText({{0xFF, 0xFF, 0x100, 2, "a.s19"}})));

    result = run({"--strict", "--quiet", "out.c", "0xF000", "a.s19"});
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(
        result.standardError,
        text("a.s19:1: error: S1 record is followed by characters other than blanks, which are not read\n"));
}

// A Ctrl-Z as the last byte is how old editors end a file; one before that hides what follows.
TEST_F(WindowsEndToEndTest, StrictModeNamesACtrlZBeforeTheEnd) {
    const std::string first = s1Record(0x100, {0xA1}) + "\r\n";
    writeFile(scratch.path / "end.s19", first + "\x1A");
    ToolResult result = run({"--strict", "--quiet", "out.c", "0xF000", "end.s19"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standardError, "");

    writeFile(scratch.path / "mid.s19", first + first + "\x1A" + s1Record(0x101, {0xA2}) + "\r\n");
    result = run({"--strict", "--quiet", "out.c", "0xF000", "mid.s19"});
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.standardError,
              text("mid.s19:3: error: Ctrl-Z (0x1A) ends the input here; what follows it is not read\n"));
}

// Help that cannot be written fails here too; the shell sends it to the full device.
TEST_F(WindowsEndToEndTest, HelpAndVersionIntoAFullDeviceFail) {
    if (!fs::is_directory("Z:\\dev")) {
        GTEST_SKIP() << "needs Wine's view of /dev/full";
    }
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    const std::string shell = (fs::path(system) / "cmd.exe").u8string();
    for (const char* option : {"--help", "--version"}) {
        writeFile(scratch.path / "full.cmd",
                  "@\"" + tool() + "\" " + option + " > Z:\\dev\\full\r\n@exit /b %ERRORLEVEL%\r\n");
        const ToolResult result = runProgram({shell, "/c", "full.cmd"}, scratch.path);
        EXPECT_EQ(result.status, 2) << option;
        const std::string failure = "Failed to write standard output: ";
        EXPECT_EQ(result.standardError.substr(0, failure.size()), failure) << result.standardError;
    }
}

TEST_F(WindowsEndToEndTest, WriteFailureOnAFullDeviceIsReported) {
    const std::string full = "Z:\\dev\\full";
    if (!fs::is_directory("Z:\\dev")) {
        GTEST_SKIP() << "needs Wine's view of /dev/full";
    }
    writeMarked(scratch.path / "a.s19", 0xA1);
    const ToolResult result = run({full, "0xF000", "a.s19"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.standardError, text("Producing output file \"Z:\\dev\\full\"\n"
                                         "Changing to directory \"a.s19\"\n"
                                         "Matching input filenames \"a.s19\"\n"
                                         "Processing input file \"a.s19\"\n"
                                         "Failed to write output file \"Z:\\dev\\full\": " +
                                         systemReason(ENOSPC, windowsDiskFull) + "\n"));
}

// Runs one line of cmd.exe, "romweave" standing for the tool, in the scratch folder.
ToolResult runInCmd(const std::string& line, const fs::path& directory) {
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    const std::string shell = (fs::path(system) / "cmd.exe").u8string();
    const std::string word = "romweave ";
    EXPECT_EQ(line.substr(0, word.size()), word) << line;
    writeFile(directory / "line.cmd",
              "@\"" + tool() + "\" " + line.substr(word.size()) + "\r\n@exit /b %ERRORLEVEL%\r\n");
    ToolResult result = runProgram({shell, "/c", "line.cmd"}, directory);
    fs::remove(directory / "line.cmd");
    return result;
}

// The help shows what cmd.exe takes: its examples run as they are shown, the --storage example
// reaches the output whole, and the temporary is named as this build names it.
TEST_F(WindowsEndToEndTest, TheHelpsExamplesRunAsShownInCmd) {
    const ToolResult help = runWithOutput({"--help"});
    ASSERT_EQ(help.status, 0);
    const std::string& shown = help.standardOutput;
    EXPECT_EQ(shown.find("kill -9"), std::string::npos);
    EXPECT_EQ(shown.find(".NAME.romweave-PID-N.tmp"), std::string::npos);
    EXPECT_NE(shown.find(" NAME.romweave-PID-N.tmp"), std::string::npos);
    writeMarked(scratch.path / "build" / "fw" / "app.s19", 0xA1);
    writeFile(scratch.path / "build" / "fw" / "app.ihx",
              intelHexRecord(0x00, 0x0100, {0xA1}) + "\r\n" + intelHexRecord(0x01, 0, {}) + "\r\n");
    std::vector<std::string> examples;
    std::string storage;
    bool inExamples = false;
    for (std::size_t start = 0; start < shown.size();) {
        const std::size_t end = std::min(shown.find('\n', start), shown.size());
        std::string line = shown.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::size_t first = line.find_first_not_of(' ');
        if (first == std::string::npos) {
            continue;
        }
        line.erase(0, first);
        inExamples = inExamples || line.compare(0, 7, "Example") == 0;
        if (inExamples && line.compare(0, 9, "romweave ") == 0) {
            examples.push_back(line);
        } else if (line.compare(0, 10, "--storage=") == 0 && line.find('(') != std::string::npos) {
            storage = line;
        }
    }
    ASSERT_EQ(examples.size(), 2U) << shown;
    for (const std::string& example : examples) {
        const ToolResult result = runInCmd(example, scratch.path);
        EXPECT_EQ(result.status, 0) << example << "\n" << result.standardError;
        EXPECT_NE(readFile(scratch.path / "images.c").find("/* 0x0100 */ 0xA1,"), std::string::npos)
            << example;
        fs::remove(scratch.path / "images.c");
    }
    ASSERT_FALSE(storage.empty()) << shown;
    const ToolResult result =
        runInCmd("romweave " + storage + " out.c 0xF000 build\\fw\\app.s19", scratch.path);
    EXPECT_EQ(result.status, 0) << storage << "\n" << result.standardError;
    EXPECT_NE(output().find("__attribute__((aligned(4), section(\".flash_images\"))) U8 flashImage0[]"),
              std::string::npos)
        << output();
}

TEST_F(WindowsEndToEndTest, ExecutableCarriesItsVersion) {
    const std::wstring program = fs::u8path(tool()).wstring();
    DWORD ignored = 0;
    std::vector<char> information(GetFileVersionInfoSizeW(program.c_str(), &ignored));
    ASSERT_FALSE(information.empty());
    ASSERT_TRUE(
        GetFileVersionInfoW(program.c_str(), 0, static_cast<DWORD>(information.size()), information.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(information.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    char version[32];
    std::snprintf(version, sizeof version, "%lu.%lu.%lu", fixed->dwFileVersionMS >> 16,
                  fixed->dwFileVersionMS & 0xFFFF, fixed->dwFileVersionLS >> 16);
    EXPECT_EQ(std::string(version), ROMWEAVE_VERSION);
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
}

} // namespace

#endif
