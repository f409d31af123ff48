// How the output is put in place, end to end: a new file and a rename or a write in place, no
// temporary left on failure or signal, links, devices, FIFOs, modes and owners, runs at once.
#include "EndToEndSupport.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#endif

namespace {

TEST_F(EndToEndTest, OutputThatCannotBeCreatedReadsNoInputAndFails) {
    writeFile(scratch.path / "a.s19", sRecordFile(0x10, {1}));
    fs::create_directory(scratch.path / "folder.c");
    // An empty name names no file; its absolute path would be the working directory's.
    for (const std::string name : {"folder.c", "missing-dir/out.c", ""}) {
        const ToolResult result = run({name, "0x8000", "a.s19"});
        EXPECT_EQ(result.status, 2) << name;
        EXPECT_EQ(result.standardError, "Failed to open output file \"" + name + "\"") << name;
    }
    EXPECT_TRUE(fs::is_directory(scratch.path / "folder.c"));
}

TEST_F(EndToEndTest, TheOutputInASearchedDirectoryIsNoInput) {
    writeMarked(scratch.path / "fw" / "a.s19", 0xA1);
    for (const char* pass : {"new output", "replaced output"}) {
        const ToolResult result = run({"fw/images.c", "0xF000", "fw/*"});
        EXPECT_EQ(result.status, 0) << pass;
        EXPECT_EQ(result.standardError, text("Producing output file \"fw/images.c\"\n"
                                             "Changing to directory \"fw\"\n"
                                             "Matching input filenames \"fw/*\"\n"
                                             "Failed to open input file \".\"\n"
                                             "Failed to open input file \"..\"\n"
                                             "Processing input file \"a.s19\"\n"))
            << pass;
        EXPECT_EQ(withoutBuildStamp(readFile(scratch.path / "fw" / "images.c")), text(oneImage)) << pass;
    }
}

// A temporary that a killed run left behind, with the tool's own spelling on this system.
std::string leftoverTemporary(const std::string& output) {
    return (windowsTool() ? "" : ".") + output + ".romweave-99999-0.tmp";
}

// The output, the dependency file, a killed run's leftover: the tool's own files in a searched
// directory take no slot, on the first run and on the runs after it.
TEST_F(EndToEndTest, TheToolsOwnFilesInASearchedDirectoryAreNoInputs) {
    writeMarked(scratch.path / "fw" / "a.s19", 0xA1);
    writeMarked(scratch.path / "fw" / leftoverTemporary("out.c"), 0x99);
    writeMarked(scratch.path / "fw" / "other.romweave-1-2.tmp", 0x98);
    for (const char* pass : {"first run", "second run", "third run"}) {
        const ToolResult result =
            run({"--strict", "--quiet", "--depfile=fw/out.d", "fw/out.c", "0xF000", "fw/*"});
        EXPECT_EQ(result.status, 0) << pass;
        EXPECT_EQ(result.standardError, text("Failed to open input file \".\"\n"
                                             "Failed to open input file \"..\"\n"))
            << pass;
        EXPECT_EQ(withoutBuildStamp(readFile(scratch.path / "fw" / "out.c")), text(oneImage)) << pass;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path / "fw"), {}), 5);
}

// Names near the temporaries' own that the tool never makes are images like any other.
TEST_F(EndToEndTest, NamesOfAFormTheToolNeverGivesItsTemporariesAreInputs) {
    const std::string names[] = {
        "x.romweave-1-a.tmp", "x.romweave-a-1.tmp",  "x.romweave--1.tmp",    "x.romweave-1-.tmp",
        "x.romweave-1.tmp",   "x.romweave-1-2.tmp0", "x.romweave-1-2-3.tmp",
    };
    for (const std::string& name : names) {
        ScratchDirectory directory;
        writeMarked(directory.path / "fw" / name, 0xA1);
        const ToolResult result =
            run({"--strict", "--quiet", "out.c", "0xF000", "fw/" + name}, directory.path);
        EXPECT_EQ(result.status, 0) << name << ": " << result.standardError;
        EXPECT_EQ(withoutBuildStamp(readFile(directory.path / "out.c")),
                  text(arrayText(0, name, 0x100, {0xA1}) + trailerText({{0xFF, 0xFF, 0x100, 1, name}})))
            << name;
    }
}

// Each run sees the others' temporaries, and the output that another has just put in place.
TEST_F(EndToEndTest, RunsAtOnceIntoASearchedDirectoryReadOnlyTheImages) {
    const std::vector<unsigned> bytes(0x8000, 0x42);
    fs::create_directory(scratch.path / "fw");
    writeFile(scratch.path / "fw" / "big.s19", sRecordFile(0, bytes));
    // The output, then the output named by a link in the searched directory, where each run's
    // new file is what another run's link leads to; with the file it lands in.
    std::vector<std::pair<std::string, fs::path>> outputs = {{"fw/out.c", scratch.path / "fw" / "out.c"}};
    if (!windowsTool()) {
        // And given by a link from elsewhere into the searched directory.
        outputs.emplace_back("fw/linked.c", scratch.path / "gen" / "linked.c");
        outputs.emplace_back("gen/pointer.c", scratch.path / "fw" / "pointed.c");
    }
    fs::create_directory(scratch.path / "gen");
    for (const auto& [output, written] : outputs) {
        if (output == "fw/linked.c") {
            fs::create_symlink("../gen/linked.c", scratch.path / "fw" / "linked.c");
        } else if (output == "gen/pointer.c") {
            fs::remove(scratch.path / "fw" / "linked.c");
            fs::create_symlink("../fw/pointed.c", scratch.path / "gen" / "pointer.c");
        }
        const std::vector<std::string> args = {"--strict", "--quiet", output, "0xF000", "fw/*.*"};
        std::vector<ToolResult> results;
        // Each run starts the next while it is itself still running, so all of them overlap.
        std::function<void(int)> startNext = [&](int) {
            if (results.size() < 10) {
                results.emplace_back();
                const std::size_t slot = results.size() - 1;
                RunOptions options;
                options.whileRunning = startNext;
                results[slot] = run(args, scratch.path, options);
            }
        };
        startNext(0);
        ASSERT_EQ(results.size(), 10U);
        for (const ToolResult& result : results) {
            // Windows refuses to replace a file while another run has it open to tell what it
            // is; that run fails and says so, and the output stays whole.
            const bool refusedOnWindows = windowsTool() && result.status == 2 &&
                                          result.standardError.find("Failed to replace output file \"" +
                                                                    output + "\": ") != std::string::npos;
            EXPECT_TRUE(result.status == 0 || refusedOnWindows)
                << output << ": " << result.status << ": " << result.standardError;
        }
        // Compared whole, without printing 200 KB when they differ.
        EXPECT_TRUE(
            withoutBuildStamp(readFile(written)) ==
            text(arrayText(0, "big.s19", 0, bytes) + trailerText({{0xFF, 0xFF, 0, 0x8000, "big.s19"}})))
            << output;
        for (const fs::directory_entry& entry : fs::directory_iterator(written.parent_path())) {
            EXPECT_EQ(entry.path().filename().string().find(".romweave-"), std::string::npos) << entry.path();
        }
        // A finished output of another name is an input like any other.
        fs::remove(written);
    }
}

// The temporary's name is longer than the output's; a name near the system's limit still goes
// through a new file and a rename, never written in place.
TEST_F(EndToEndTest, OutputNamedNearTheNameLimitIsReplacedByRename) {
    const std::string name = std::string(248, 'x') + ".c";
    writeMarked(scratch.path / "a.s19", 0xA1);
    writeFile(scratch.path / "bad.s19", "S1040100A100\n");
    writeFile(scratch.path / name, "old output\n");
    fs::create_hard_link(scratch.path / name, scratch.path / "link.c");
    ToolResult result = run({"--strict", "--quiet", name, "0xF000", "bad.s19"});
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(readFile(scratch.path / name), "old output\n");
    result = run({"--quiet", name, "0xF000", "a.s19"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(withoutBuildStamp(readFile(scratch.path / name)), text(oneImage));
    EXPECT_EQ(readFile(scratch.path / "link.c"), "old output\n") << "a replaced output is a new file";
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path), {}), 4) << "no temporary is left";
}

#ifndef _WIN32
TEST_F(PosixEndToEndTest, WriteFailureIsReportedAndLeavesNoPartialFile) {
    std::vector<unsigned> bytes(0x8000, 0x42);
    writeFile(scratch.path / "big.s19", sRecordFile(0, bytes));
    RunOptions limited;
    limited.fileSizeLimit = 4096;
    ToolResult result = run({"out.c", "0xF000", "big.s19"}, scratch.path, limited);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.standardError.find(
                  "Failed to write output file \"out.c\": " + std::string(std::strerror(EFBIG)) + "\n"),
              std::string::npos);
    EXPECT_FALSE(outputExists());

    result = run({"/dev/full", "0xF000", "big.s19"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.standardError, "Producing output file \"/dev/full\"\n"
                                    "Changing to directory \"big.s19\"\n"
                                    "Matching input filenames \"big.s19\"\n"
                                    "Processing input file \"big.s19\"\n"
                                    "Failed to write output file \"/dev/full\": " +
                                        std::string(std::strerror(ENOSPC)) + "\n");
    struct stat status {};
    EXPECT_EQ(stat("/dev/full", &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode)) << "a device is never removed";
}

TEST_F(PosixEndToEndTest, FailedWriteLeavesAnExistingOutputExactlyAsItWas) {
    writeFile(scratch.path / "big.s19", sRecordFile(0, std::vector<unsigned>(0x8000, 0x42)));
    // A limit that a row write hits, and one that only the flush at close hits.
    const std::pair<long, std::string> cases[] = {{4096, "big.s19"}, {300, "none*.s19"}};
    for (const auto& [limit, mask] : cases) {
        writeFile(scratch.path / "out.c", "old output\n");
        fs::permissions(scratch.path / "out.c",
                        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        const std::vector<std::string> before = scratchNames();
        const ToolResult result = run({"out.c", "0xF000", mask}, scratch.path, sizeLimited(limit));
        EXPECT_EQ(result.status, 2) << limit;
        const std::string failure =
            "Failed to write output file \"out.c\": " + std::string(std::strerror(EFBIG)) + "\n";
        EXPECT_EQ(result.standardError.substr(result.standardError.size() - failure.size()), failure)
            << limit;
        EXPECT_EQ(readFile(scratch.path / "out.c"), "old output\n") << limit;
        EXPECT_EQ(mode(scratch.path / "out.c"),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        EXPECT_EQ(scratchNames(), before) << "no temporary file is left behind";
    }
}

TEST_F(PosixEndToEndTest, ReplacedOutputKeepsItsModeAndANewOneGetsTheDefault) {
    writeMarked(scratch.path / "a.s19", 0xA1);
    writeFile(scratch.path / "old.c", "old output\n");
    const fs::perms kept = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions(scratch.path / "old.c", kept);
    ASSERT_EQ(run({"old.c", "0xF000", "a.s19"}).status, 0);
    EXPECT_EQ(generated(scratch.path / "old.c"), oneImage);
    EXPECT_EQ(mode(scratch.path / "old.c"), kept);

    const mode_t mask = umask(022);
    umask(mask);
    ASSERT_EQ(run({"new.c", "0xF000", "a.s19"}).status, 0);
    EXPECT_EQ(static_cast<mode_t>(mode(scratch.path / "new.c")), 0666 & ~mask);
    EXPECT_EQ(scratchNames(), (std::vector<std::string>{"a.s19", "new.c", "old.c"}));
}

// Root replacing another user's output gives the new file that user's owner and group.
TEST_F(PosixEndToEndTest, ReplacedOutputKeepsItsOwnerWhereTheRunMaySetIt) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root may give a file to another user";
    }
    writeMarked(scratch.path / "a.s19", 0xA1);
    writeFile(scratch.path / "out.c", "old output\n");
    ASSERT_EQ(chown((scratch.path / "out.c").c_str(), 65534, 65534), 0);
    ASSERT_EQ(run({"out.c", "0xF000", "a.s19"}).status, 0);
    struct stat status {};
    ASSERT_EQ(stat((scratch.path / "out.c").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 65534U);
    EXPECT_EQ(status.st_gid, 65534U);
    EXPECT_EQ(output(), oneImage);
}

// A link to the output in a searched directory, dangling before the first run, or the output
// given as such a link: never an input.
TEST_F(PosixEndToEndTest, LinksToTheOutputInASearchedDirectoryAreNoInputs) {
    const std::pair<const char*, const char*> cases[] = {{"fw/images.c", "fw/images.c"},
                                                         {"gen/images.c", "fw/link.c"}};
    for (const auto& [output, link] : cases) {
        ScratchDirectory directory;
        writeMarked(directory.path / "fw" / "a.s19", 0xA1);
        fs::create_directory(directory.path / "gen");
        fs::create_symlink("../gen/images.c", directory.path / link);
        for (const char* pass : {"first run", "second run"}) {
            const ToolResult result = run({"--strict", "--quiet", output, "0xF000", "fw/*"}, directory.path);
            EXPECT_EQ(result.status, 0) << output << ", " << pass;
            EXPECT_EQ(result.standardError, "Failed to open input file \".\"\n"
                                            "Failed to open input file \"..\"\n")
                << output << ", " << pass;
            EXPECT_EQ(generated(directory.path / "gen" / "images.c"), oneImage) << output << ", " << pass;
        }
    }
}

// A hard link is another name of the same file, which the listing does not show: the output,
// the header and the dependency file, each with a second name in the searched directory.
TEST_F(PosixEndToEndTest, HardLinksToTheRunsOwnFilesInASearchedDirectoryAreNoInputs) {
    for (const char* linked : {"fw/out.c", "fw/out.h", "fw/out.d"}) {
        ScratchDirectory directory;
        writeMarked(directory.path / "fw" / "a.s19", 0xA1);
        writeFile(directory.path / linked, "old text\n");
        fs::create_hard_link(directory.path / linked, directory.path / "fw" / "second.name");
        const ToolResult result = run({"--strict", "--quiet", "--header=fw/out.h", "--depfile=fw/out.d",
                                       "fw/out.c", "0xF000", "fw/*.*"},
                                      directory.path);
        EXPECT_EQ(result.status, 0) << linked << ": " << result.standardError;
        EXPECT_EQ(result.standardError, "Failed to open input file \".\"\n"
                                        "Failed to open input file \"..\"\n")
            << linked;
        EXPECT_NE(readFile(directory.path / "fw" / "out.c").find("Created from a.s19"), std::string::npos)
            << linked;
        EXPECT_EQ(readFile(directory.path / "fw" / "out.c").find("second.name"), std::string::npos) << linked;
    }
}

TEST_F(PosixEndToEndTest, SymbolicLinkOutputStaysALinkAndItsTargetIsReplaced) {
    writeMarked(scratch.path / "a.s19", 0xA1);
    writeFile(scratch.path / "big.s19", sRecordFile(0, std::vector<unsigned>(0x8000, 0x42)));
    fs::create_directory(scratch.path / "real");
    writeFile(scratch.path / "real" / "target.c", "old output\n");
    fs::create_symlink("real/target.c", scratch.path / "link.c");
    fs::create_symlink("link.c", scratch.path / "chain.c");

    ToolResult result = run({"chain.c", "0xF000", "big.s19"}, scratch.path, sizeLimited(4096));
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(readFile(scratch.path / "real" / "target.c"), "old output\n");

    result = run({"chain.c", "0xF000", "a.s19"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(generated(scratch.path / "real" / "target.c"), oneImage);
    for (const char* link : {"chain.c", "link.c"}) {
        EXPECT_TRUE(fs::is_symlink(scratch.path / link)) << link;
    }
    EXPECT_EQ(fs::read_symlink(scratch.path / "link.c"), "real/target.c");
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path / "real"), {}), 1) << "no temporary is left";

    // A dangling link: its target is created, and the link stays.
    fs::create_symlink("made.c", scratch.path / "dangling.c");
    EXPECT_EQ(run({"dangling.c", "0xF000", "a.s19"}).status, 0);
    EXPECT_TRUE(fs::is_symlink(scratch.path / "dangling.c"));
    EXPECT_EQ(generated(scratch.path / "made.c"), oneImage);
}

TEST_F(PosixEndToEndTest, SymbolicLinkLoopOutputIsRefusedAndStaysALoop) {
    writeMarked(scratch.path / "a.s19", 0xA1);
    fs::create_symlink("b.c", scratch.path / "a.c");
    fs::create_symlink("a.c", scratch.path / "b.c");
    const ToolResult result = run({"a.c", "0xF000", "a.s19"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.standardError, "Failed to open output file \"a.c\"");
    for (const auto& [link, target] : {std::pair<const char*, const char*>{"a.c", "b.c"}, {"b.c", "a.c"}}) {
        std::error_code noLink;
        EXPECT_EQ(fs::read_symlink(scratch.path / link, noLink), target) << link;
    }
    EXPECT_EQ(scratchNames(), (std::vector<std::string>{"a.c", "a.s19", "b.c"})) << "no temporary is left";
}

// Waiting on a FIFO, or busy reading an endless input, the run removes its temporaries first.
TEST_F(PosixEndToEndTest, SignalWhileWaitingOrReadingLeavesNothingBehind) {
    ASSERT_EQ(mkfifo((scratch.path / "wait.s19").c_str(), 0600), 0);
    for (const std::string input : {"wait.s19", "/dev/zero"}) {
        for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2}) {
            writeFile(scratch.path / "out.c", "old output\n");
            const std::vector<std::string> before = scratchNames();
            RunOptions options;
            options.whileRunning = [this, signalNumber](int pid) {
                waitForTemporary(scratch.path);
                std::this_thread::sleep_for(std::chrono::milliseconds(50)); // into the open or the reading
                // Twice, as timeout sends it to the child and then to its whole group: the second
                // must wait until the first has removed the temporaries.
                kill(pid, signalNumber);
                kill(pid, signalNumber);
            };
            // With a header and a dependency file there are three temporaries to remove.
            const ToolResult result =
                run({"--quiet", "--header=out.h", "--depfile=out.d", "out.c", "0xF000", input}, scratch.path,
                    options);
            EXPECT_EQ(result.status, 128 + signalNumber) << input << ": ends by the signal itself";
            EXPECT_EQ(readFile(scratch.path / "out.c"), "old output\n") << input << " " << signalNumber;
            EXPECT_EQ(scratchNames(), before) << input << " " << signalNumber;
        }
    }
}

// A background job or nohup starts the tool with these signals ignored, and they stay ignored.
TEST_F(PosixEndToEndTest, SignalThatTheCallerIgnoresLeavesTheRunGoing) {
    ASSERT_EQ(mkfifo((scratch.path / "a.s19").c_str(), 0600), 0);
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        RunOptions options;
        options.ignoredSignals = {signalNumber};
        bool fed = false;
        options.whileRunning = [this, signalNumber, &fed](int pid) {
            waitForTemporary(scratch.path);
            std::this_thread::sleep_for(std::chrono::milliseconds(50)); // into the blocking open of the FIFO
            kill(pid, signalNumber);
            // Time enough for a caught signal to end the run, which no writer could then wake.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            fed = feedFifo(scratch.path / "a.s19", sRecordFile(0x100, {0xA1}));
        };
        const ToolResult result = run({"out.c", "0xF000", "a.s19"}, scratch.path, options);
        EXPECT_EQ(result.status, 0) << signalNumber;
        EXPECT_TRUE(fed) << signalNumber;
        EXPECT_EQ(output(), oneImage) << signalNumber;
        EXPECT_EQ(scratchNames(), (std::vector<std::string>{"a.s19", "out.c"})) << signalNumber;
    }
}

// The temporary of an output named near the limit is cut short at a whole character and still
// carries the tool's mark, so that later runs know it.
TEST_F(PosixEndToEndTest, TemporaryOfALongNameFitsTheLimitAndCutsNoCharacter) {
    ASSERT_EQ(mkfifo((scratch.path / "a.s19").c_str(), 0600), 0);
    std::string name;
    for (int i = 0; i < 126; ++i) {
        name += u8"\u00e9";
    }
    name += ".c";
    std::string temporary;
    RunOptions options;
    options.whileRunning = [&](int) {
        waitForTemporary(scratch.path);
        for (const fs::directory_entry& entry : fs::directory_iterator(scratch.path)) {
            if (entry.path().filename().string().find(".romweave-") != std::string::npos) {
                temporary = entry.path().filename().string();
            }
        }
        feedFifo(scratch.path / "a.s19", sRecordFile(0x100, {0xA1}));
    };
    ASSERT_EQ(run({"--quiet", name, "0xF000", "a.s19"}, scratch.path, options).status, 0);
    EXPECT_EQ(generated(scratch.path / name), oneImage);
    EXPECT_LE(temporary.size(), 255U) << temporary;
    const std::size_t mark = temporary.find(".romweave-");
    ASSERT_NE(mark, std::string::npos) << temporary;
    const std::string kept = temporary.substr(1, mark - 1);
    EXPECT_EQ(temporary[0], '.');
    EXPECT_EQ(kept, name.substr(0, kept.size())) << "the start of the output's name";
    EXPECT_EQ(kept.size() % 2, 0U) << "no character of two bytes cut in two: " << temporary;
    EXPECT_GT(temporary.size(), 250U) << "cut no shorter than it must be";
}

// A killed run of the same process id left temporaries under the first names: the run goes on to
// the next free name and leaves those files as they were. A shell holds the process until they
// are made, then becomes the tool under the same process id.
TEST_F(PosixEndToEndTest, TemporaryNamesThatAreTakenArePassedOver) {
    writeMarked(scratch.path / "a.s19", 0xA1);
    ASSERT_EQ(mkfifo((scratch.path / "gate").c_str(), 0600), 0);
    std::vector<std::string> names = {"a.s19", "gate", "out.c"};
    bool opened = false;
    RunOptions options;
    options.whileRunning = [&](int processId) {
        for (const char* attempt : {"0", "1"}) {
            names.push_back(".out.c.romweave-" + std::to_string(processId) + "-" + attempt + ".tmp");
            writeFile(scratch.path / names.back(), "left by a killed run\n");
        }
        opened = feedFifo(scratch.path / "gate", "go\n");
        if (!opened) {
            kill(processId, SIGKILL);
        }
    };
    const ToolResult result = runProgram({"/bin/sh", "-c", "read go <gate && exec \"$0\" \"$@\"", tool(),
                                          "--quiet", "out.c", "0xF000", "a.s19"},
                                         scratch.path, options);
    ASSERT_TRUE(opened);
    EXPECT_EQ(result.status, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(output(), oneImage);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(scratchNames(), names);
    for (const std::string& name : names) {
        if (name.find(".romweave-") != std::string::npos) {
            EXPECT_EQ(readFile(scratch.path / name), "left by a killed run\n") << name;
        }
    }
}

TEST_F(PosixEndToEndTest, FifoWithAWriterIsReadLikeAFile) {
    ASSERT_EQ(mkfifo((scratch.path / "a.s19").c_str(), 0600), 0);
    RunOptions options;
    options.whileRunning = [this](int) { writeFile(scratch.path / "a.s19", sRecordFile(0x100, {0xA1})); };
    EXPECT_EQ(run({"out.c", "0xF000", "a.s19"}, scratch.path, options).status, 0);
    EXPECT_EQ(output(), oneImage);
}

TEST_F(PosixEndToEndTest, DeviceOutputIsWrittenInPlace) {
    writeMarked(scratch.path / "a.s19", 0xA1);
    const ToolResult result = run({"/dev/null", "0xF000", "a.s19"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standardError, "Producing output file \"/dev/null\"\n"
                                    "Changing to directory \"a.s19\"\n"
                                    "Matching input filenames \"a.s19\"\n"
                                    "Processing input file \"a.s19\"\n");
    struct stat status {};
    ASSERT_EQ(stat("/dev/null", &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));
    for (const fs::directory_entry& entry : fs::directory_iterator("/dev")) {
        EXPECT_EQ(entry.path().filename().string().find(".romweave-"), std::string::npos) << entry.path();
    }
}

TEST_F(PosixEndToEndTest, ClosedStandardErrorNeverSendsMessagesIntoTheOutput) {
    writeMarked(scratch.path / "a.s19", 0xA1);
    RunOptions options;
    options.standardErrorClosed = true;
    EXPECT_EQ(run({"out.c", "0xF000", "a.s19"}, scratch.path, options).status, 0);
    EXPECT_EQ(output(), oneImage);
}

TEST_F(PosixEndToEndTest, OutputInADirectoryThatTakesNoNewFileIsWrittenInPlace) {
    const fs::path work = reachableScratch();
    const fs::path locked = work / "locked";
    writeMarked(work / "a.s19", 0xA1);
    fs::create_directory(locked);
    writeFile(locked / "open.c", "old output\n");
    writeFile(locked / "readonly.c", "old output\n");
    fs::permissions(locked / "open.c", fs::perms::all);
    fs::permissions(locked / "readonly.c",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(work, fs::perms::all);
    ToolResult result = run({"locked/open.c", "0xF000", "a.s19"}, work, unprivileged());
    if (unprivilegedRunFailedToStart(result)) {
        fs::permissions(locked, fs::perms::all);
        GTEST_SKIP() << "the user nobody cannot start the tool from where it was built";
    }
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(generated(locked / "open.c"), oneImage);

    result = run({"locked/readonly.c", "0xF000", "a.s19"}, work, unprivileged());
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.standardError, "Failed to open output file \"locked/readonly.c\"");
    EXPECT_EQ(readFile(locked / "readonly.c"), "old output\n");
    fs::permissions(locked, fs::perms::all);
    EXPECT_EQ(std::distance(fs::directory_iterator(locked), {}), 2);

    // Held in memory until the run has passed: a strict failure leaves the file as it was.
    writeFile(scratch.path / "bad.s19", "S1040100A100\n");
    fs::permissions(locked, fs::perms::all);
    writeFile(locked / "open.c", "old output\n");
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    result = run({"--strict", "--quiet", "locked/open.c", "0xF000", "a.s19", "0xF000", "bad.s19"}, work,
                 unprivileged());
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(readFile(locked / "open.c"), "old output\n");
    // The new text's space is reserved before the old text is touched: a file-size limit (or a
    // full disk) fails the run with the old output whole.
    RunOptions limited = unprivileged();
    limited.fileSizeLimit = 300;
    result = run({"--quiet", "locked/open.c", "0xF000", "a.s19"}, work, limited);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.standardError,
              "Failed to write output file \"locked/open.c\": " + std::string(std::strerror(EFBIG)) + "\n");
    EXPECT_EQ(readFile(locked / "open.c"), "old output\n");
    fs::permissions(locked, fs::perms::all);
    EXPECT_EQ(std::distance(fs::directory_iterator(locked), {}), 2);

    // A read-only output in a writable directory is no more replaced than fopen would write it.
    result = run({"locked/readonly.c", "0xF000", "a.s19"}, work, unprivileged());
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(readFile(locked / "readonly.c"), "old output\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(locked), {}), 2);
}

// A file system with no inode left for the temporary: the run fails and the output stays, since
// only a directory that refuses new files sends the output in place.
TEST_F(PosixEndToEndTest, OutputOnAFileSystemWithNoRoomForANewFileIsNotWrittenInPlace) {
    writeMarked(scratch.path / "a.s19", 0xA1);
    const fs::path small = scratch.path / "small";
    fs::create_directory(small);
    // Two inodes: the root directory and the old output.
    if (geteuid() != 0 || mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k,nr_inodes=2") != 0) {
        GTEST_SKIP() << "needs to mount a small tmpfs, which takes root";
    }
    const bool written = static_cast<bool>(std::ofstream(small / "out.c") << "old output\n");
    const ToolResult result = run({"small/out.c", "0xF000", "a.s19"});
    const std::string kept = readFile(small / "out.c");
    umount(small.c_str());
    ASSERT_TRUE(written);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.standardError, "Failed to open output file \"small/out.c\"");
    EXPECT_EQ(kept, "old output\n");
}

// On a file system that reserves no space ahead (ramfs), a write in place that a file-size limit
// stops part way writes the old text back: the old output stays whole there too.
TEST_F(PosixEndToEndTest, FailedWriteInPlaceWithoutReservedSpaceKeepsTheOldOutput) {
    const fs::path work = reachableScratch();
    writeMarked(work / "a.s19", 0xA1);
    const fs::path ram = work / "ram";
    fs::create_directory(ram);
    if (geteuid() != 0 || mount("ramfs", ram.c_str(), "ramfs", 0, nullptr) != 0) {
        GTEST_SKIP() << "needs to mount a ramfs, which takes root";
    }
    // A folder that takes no new file of the user's, and an output in it that they may write.
    fs::permissions(ram, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    writeFile(ram / "out.c", "old output\n");
    fs::permissions(ram / "out.c", fs::perms::others_write, fs::perm_options::add);
    RunOptions limited = unprivileged();
    limited.fileSizeLimit = 300;
    const ToolResult result = run({"--quiet", "ram/out.c", "0xF000", "a.s19"}, work, limited);
    const std::string kept = readFile(ram / "out.c");
    const auto entries = std::distance(fs::directory_iterator(ram), {});
    umount(ram.c_str());
    if (unprivilegedRunFailedToStart(result)) {
        GTEST_SKIP() << "the user nobody cannot start the tool from where it was built";
    }
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.standardError,
              "Failed to write output file \"ram/out.c\": " + std::string(std::strerror(EFBIG)) + "\n");
    EXPECT_EQ(kept, "old output\n");
    EXPECT_EQ(entries, 1);
}

// Should putting an earlier file back fail too (here: the old text of an output written in place
// no longer fits under the file-size limit), the run says so, as well as what failed first.
TEST_F(PosixEndToEndTest, FailedPutBackIsReported) {
    const fs::path work = reachableScratch();
    writeMarked(work / "a.s19", 0xA1);
    fs::create_directories(work / "in-place");
    fs::create_directories(work / "busy");
    writeFile(work / "in-place" / "out.c", std::string(65536, 'x'));
    fs::permissions(work / "in-place" / "out.c", fs::perms::others_write, fs::perm_options::add);
    fs::permissions(work / "busy", fs::perms::all);
    fs::permissions(work, fs::perms::all);
    writeFile(work / "held.h", "old header\n");
    fs::permissions(work / "held.h", fs::perms::others_write, fs::perm_options::add);
    writeFile(work / "busy" / "out.h", "");
    // A file mounted over the header: renaming onto it fails with EBUSY.
    if (geteuid() != 0 ||
        mount((work / "held.h").c_str(), (work / "busy" / "out.h").c_str(), nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "needs to bind-mount a file, which takes root";
    }
    RunOptions limited = unprivileged();
    limited.fileSizeLimit = 16384;
    const ToolResult result =
        run({"--quiet", "--header=busy/out.h", "in-place/out.c", "0xF000", "a.s19"}, work, limited);
    umount((work / "busy" / "out.h").c_str());
    if (unprivilegedRunFailedToStart(result)) {
        GTEST_SKIP() << "the user nobody cannot start the tool from where it was built";
    }
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.standardError,
              "Failed to write header file \"busy/out.h\": " + std::string(std::strerror(EBUSY)) +
                  "\nFailed to put back output file \"in-place/out.c\": " +
                  std::string(std::strerror(EFBIG)) + "\n");
}

// A file of the set that cannot be replaced (another user's, in a sticky directory) fails the
// run after the files before it were placed: they are put back, or removed where they were new.
TEST_F(PosixEndToEndTest, FailedPlacementOfALaterFilePutsTheEarlierOnesBack) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs another user than the owner of the files, so runs as root";
    }
    struct Case {
        std::vector<std::string> options;
        // The earlier files, each with its old text; empty for a file that was not there.
        std::vector<std::pair<std::string, std::string>> earlier;
        std::string failure;
    };
    const Case cases[] = {
        {{"--header=shared/out.h"},
         {{"out.c", "old output\n"}},
         "Failed to write header file \"shared/out.h\""},
        {{"--header=shared/out.h"}, {{"out.c", ""}}, "Failed to write header file \"shared/out.h\""},
        {{"--header=out.h", "--depfile=shared/out.d"},
         {{"out.c", "old output\n"}, {"out.h", "old header\n"}},
         "Failed to write dependency file \"shared/out.d\""},
    };
    for (const Case& c : cases) {
        ScratchDirectory top(directoryEveryUserCanReach());
        const fs::path work = top.path / "work";
        const fs::path shared = work / "shared";
        fs::create_directories(shared);
        writeMarked(work / "a.s19", 0xA1);
        for (const auto& [name, old] : c.earlier) {
            if (!old.empty()) {
                writeFile(work / name, old);
                fs::permissions(work / name, fs::perms::others_write, fs::perm_options::add);
            }
        }
        // Writable by all, but in a sticky directory only their owner may replace them.
        for (const char* name : {"out.h", "out.d"}) {
            writeFile(shared / name, "old file\n");
            fs::permissions(shared / name, fs::perms::owner_read | fs::perms::owner_write |
                                               fs::perms::group_read | fs::perms::group_write |
                                               fs::perms::others_read | fs::perms::others_write);
        }
        fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
        fs::permissions(work, fs::perms::all);
        fs::permissions(top.path, fs::perms::all);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--quiet", "out.c", "0xF000", "a.s19"});
        const ToolResult result = run(args, work, unprivileged());
        if (unprivilegedRunFailedToStart(result)) {
            GTEST_SKIP() << "the user nobody cannot start the tool from where it was built";
        }
        EXPECT_EQ(result.status, 2) << c.failure;
        EXPECT_EQ(result.standardError, c.failure + ": " + std::strerror(EPERM) + "\n");
        std::vector<std::string> expectedNames = {"a.s19", "shared"};
        for (const auto& [name, old] : c.earlier) {
            if (old.empty()) {
                EXPECT_FALSE(fs::exists(work / name)) << name << " was new and is gone again";
            } else {
                EXPECT_EQ(readFile(work / name), old) << name << ": " << c.failure;
                expectedNames.push_back(name);
            }
        }
        std::sort(expectedNames.begin(), expectedNames.end());
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(work)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, expectedNames) << "no temporary and no kept old file is left: " << c.failure;
        EXPECT_EQ(std::distance(fs::directory_iterator(shared), {}), 2) << c.failure;
    }
}

// A run holds the lock file beside each file it writes (.NAME.romweave-lock), from its first
// write to its last placement, so that two runs into the same files take turns and the set stays
// one run's: while another holder has it, the run waits and writes nothing. A lock on the
// directory itself (flock(1) around a build) is none of its business.
TEST_F(PosixEndToEndTest, RunWaitsForTheLockFilesOfItsOutputs) {
    writeMarked(scratch.path / "a.s19", 0xA1);
    fs::create_directory(scratch.path / "inc");
    const int directory = open((scratch.path / "inc").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    ASSERT_EQ(flock(directory, LOCK_EX), 0);
    const std::vector<std::string> args = {"--quiet", "--header=inc/out.h", "out.c", "0xF000", "a.s19"};
    ToolResult result = run(args);
    close(directory);
    EXPECT_EQ(result.status, 0) << "a locked directory held the run up";

    const fs::path lock = scratch.path / "inc" / ".out.h.romweave-lock";
    const int held = open(lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    writeFile(scratch.path / "out.c", "old output\n");
    bool waited = false;
    RunOptions options;
    options.whileRunning = [&](int) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Its own lock beside out.c is taken, the header's is awaited, and nothing is written.
        waited = readFile(scratch.path / "out.c") == "old output\n" &&
                 scratchNames() == std::vector<std::string>{".out.c.romweave-lock", "a.s19", "inc", "out.c"};
        // As a run lets go: the lock file goes first.
        fs::remove(lock);
        close(held);
    };
    result = run(args, scratch.path, options);
    EXPECT_TRUE(waited) << "the run wrote while the header's lock was held";
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(withoutBuildStamp(readFile(scratch.path / "out.c")).find("old output"), std::string::npos);
    EXPECT_FALSE(fs::exists(lock)) << "the run leaves no lock file";
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path / "inc"), {}), 1);
}

// A holder lets go of a lock file by removing it first: a run that was waiting for the removed
// file takes the lock of the new one that another run made meanwhile, and waits for that too.
TEST_F(PosixEndToEndTest, RunWaitingForARemovedLockFileWaitsForItsSuccessor) {
    writeMarked(scratch.path / "a.s19", 0xA1);
    writeFile(scratch.path / "out.c", "old output\n");
    const fs::path lock = scratch.path / ".out.c.romweave-lock";
    const auto takeLock = [&lock] {
        const int descriptor = open(lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        return descriptor >= 0 && flock(descriptor, LOCK_EX) == 0 ? descriptor : -1;
    };
    const int first = takeLock();
    ASSERT_GE(first, 0);
    bool waitedForTheSecond = false;
    RunOptions options;
    options.whileRunning = [&](int) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        fs::remove(lock);
        const int second = takeLock();
        close(first);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        waitedForTheSecond = second >= 0 && readFile(scratch.path / "out.c") == "old output\n";
        fs::remove(lock);
        close(second);
    };
    const ToolResult result = run({"--quiet", "out.c", "0xF000", "a.s19"}, scratch.path, options);
    EXPECT_TRUE(waitedForTheSecond) << "the run wrote while the new lock file was held";
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(generated(scratch.path / "out.c"), oneImage);
    EXPECT_FALSE(fs::exists(lock));
}

// A write-only output in a directory that takes no new file cannot keep its old text, but is
// written in place all the same, as it always was.
TEST_F(PosixEndToEndTest, WriteOnlyOutputInADirectoryThatTakesNoNewFileIsWrittenInPlace) {
    const fs::path work = reachableScratch();
    const fs::path locked = work / "locked";
    writeMarked(work / "a.s19", 0xA1);
    fs::create_directory(locked);
    writeFile(locked / "out.c", "old output\n");
    fs::permissions(locked / "out.c",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write);
    fs::permissions(locked, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(work, fs::perms::all);
    const ToolResult result = run({"--quiet", "locked/out.c", "0xF000", "a.s19"}, work, unprivileged());
    fs::permissions(locked, fs::perms::all);
    if (geteuid() != 0 || unprivilegedRunFailedToStart(result)) {
        GTEST_SKIP() << "needs another user than the owner of the output, so runs as root";
    }
    EXPECT_EQ(result.status, 0) << result.standardError;
    EXPECT_EQ(generated(locked / "out.c"), oneImage);
}

TEST_F(PosixEndToEndTest, OutputWhoseAbsolutePathPassesPathMaxIsWritten) {
    // About 3,950 bytes: still a directory the test and the tool may enter.
    fs::path deep = scratch.path;
    const std::size_t length = PATH_MAX - 150;
    while (deep.string().size() + 1 < length) {
        deep /= std::string(std::min<std::size_t>(200, length - deep.string().size() - 1), 'd');
    }
    fs::create_directories(deep);
    writeMarked(deep / "a.s19", 0xA1);
    const std::string name = std::string(200, 'o') + ".c";
    ASSERT_GT(deep.string().size() + 1 + name.size(), static_cast<std::size_t>(PATH_MAX));
    const int directory = open(deep.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    const auto readOutput = [&] {
        std::string content;
        const int file = openat(directory, name.c_str(), O_RDONLY);
        char block[4096];
        for (ssize_t length = 0; file >= 0 && (length = read(file, block, sizeof block)) > 0;) {
            content.append(block, static_cast<std::size_t>(length));
        }
        if (file >= 0) {
            close(file);
        }
        return content;
    };
    for (const char* round : {"new", "replaced"}) {
        const ToolResult result = run({"--quiet", name, "0xF000", "a.s19"}, deep);
        EXPECT_EQ(result.status, 0) << round;
        EXPECT_EQ(result.standardError, "") << round;
        EXPECT_EQ(withoutBuildStamp(readOutput()), oneImage) << round;
        EXPECT_EQ(std::distance(fs::directory_iterator(deep), {}), 2) << round << ": no temporary is left";
    }
    // A link there stays a link: the file it points at is replaced.
    const std::string link = std::string(200, 'l') + ".c";
    writeFile(deep / "real.c", "old output\n");
    ASSERT_EQ(symlinkat("real.c", directory, link.c_str()), 0);
    const ToolResult linked = run({"--quiet", link, "0xF000", "a.s19"}, deep);
    EXPECT_EQ(linked.status, 0);
    struct stat status {};
    EXPECT_EQ(fstatat(directory, link.c_str(), &status, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode)) << "the link became a file";
    EXPECT_EQ(withoutBuildStamp(readFile(deep / "real.c")), oneImage);
    close(directory);

    // A working directory past PATH_MAX, which the system cannot name, entered one step at a
    // time: the output goes there, not to a file of its name in the directory a mask enters.
    std::string steps = "cd '" + deep.string() + "'";
    for (int level = 0; level < 2; ++level) {
        steps += " && mkdir -p " + std::string(200, 'e') + " && cd " + std::string(200, 'e');
    }
    ASSERT_GT(deep.string().size() + std::size_t{2} * 201, static_cast<std::size_t>(PATH_MAX));
    fs::create_directory(scratch.path / "other");
    writeFile(scratch.path / "other" / "out.c", "someone else's\n");
    writeMarked(scratch.path / "other" / "b.s19", 0xB1);
    // bash enters such a directory step by step; dash's cd does not.
    writeFile(scratch.path / "deep.sh", steps + " && '" + tool() + "' --quiet out.c 0xF000 '" +
                                            (scratch.path / "other").string() + "/b*.s19' && cat out.c > '" +
                                            (scratch.path / "written").string() + "'\n");
    EXPECT_EQ(std::system(("bash '" + (scratch.path / "deep.sh").string() + "'").c_str()), 0);
    EXPECT_NE(readFile(scratch.path / "written").find("flashImage0[] = { // from b.s19"), std::string::npos);
    EXPECT_EQ(readFile(scratch.path / "other" / "out.c"), "someone else's\n");
}

// In a sticky directory such as /tmp, a file of another user can be written but not replaced.
TEST_F(PosixEndToEndTest, FailedReplacementLeavesTheOutputAsItWas) {
    const fs::path work = reachableScratch();
    writeMarked(work / "a.s19", 0xA1);
    const fs::path shared = work / "shared";
    fs::create_directory(shared);
    writeFile(shared / "out.c", "old output\n");
    fs::permissions(shared / "out.c", fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec |
                                                         fs::perms::others_exec));
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    fs::permissions(work, fs::perms::all);
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs another user than the owner of the output, so runs as root";
    }
    const ToolResult result = run({"shared/out.c", "0xF000", "a.s19"}, work, unprivileged());
    if (unprivilegedRunFailedToStart(result)) {
        GTEST_SKIP() << "the user nobody cannot start the tool from where it was built";
    }
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.standardError,
              "Producing output file \"shared/out.c\"\n"
              "Changing to directory \"a.s19\"\n"
              "Matching input filenames \"a.s19\"\n"
              "Processing input file \"a.s19\"\n"
              "Failed to replace output file \"shared/out.c\": Operation not permitted\n");
    EXPECT_EQ(readFile(shared / "out.c"), "old output\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(shared), {}), 1) << "no temporary is left";
}

#endif

} // namespace
