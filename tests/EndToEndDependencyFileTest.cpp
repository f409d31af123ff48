// The dependency file (--depfile) end to end: the rule as Make reads it, and no rule written
// when the run fails or when it would be the output.
#include "EndToEndSupport.h"

#include <cerrno>

#include <chrono>
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#endif

namespace {

// The rule as Make reads it: blanks, '#' and '$' escaped as GCC escapes them, ':' as "\\:".
std::string makePath(const fs::path& path) {
    std::string portable = toolPath(path);
    // Both read '/' on Windows too, and a Windows GNU make names $(CURDIR) with it.
    if (windowsTool()) {
        std::replace(portable.begin(), portable.end(), '\\', '/');
    }
    std::string escaped;
    for (const char c : portable) {
        escaped += c == ' '                          ? std::string("\\ ")
                   : c == '#'                        ? std::string("\\#")
                   : c == ':' && escaped.size() != 1 ? std::string("\\:")
                   : c == '$'                        ? std::string("$$")
                                                     : std::string(1, c);
    }
    return escaped;
}

// The dependency file's text: the rule, then an empty rule for each prerequisite, with every
// path already as Make reads it.
std::string dependencyRule(const std::string& target, const std::vector<std::string>& prerequisites) {
    std::string rule = target + ":";
    for (const std::string& path : prerequisites) {
        rule += " \\\n " + path;
    }
    rule += "\n";
    for (const std::string& path : prerequisites) {
        rule += "\n" + path + ":\n";
    }
    return rule;
}

TEST_F(EndToEndTest, DependencyFileNamesEveryInputAndSearchedDirectory) {
    const fs::path fw = scratch.path / "fw dir";
    writeMarked(fw / "a #1.s19", 1);
    writeMarked(fw / "b$.s19", 2);
    fs::create_directory(fw / "sub.s19");
    fs::create_directory(scratch.path / "deps");
    const ToolResult result =
        run({"--quiet", "--depfile=deps/out.d", "out.c", "0xF000", "fw dir/*.s19", "0xF000", "none/*.s19"});
    EXPECT_EQ(result.status, 0);
    const std::string expected = dependencyRule(
        makePath(scratch.path / "out.c"), {makePath(fw), makePath(fw / "a #1.s19"), makePath(fw / "b$.s19")});
    EXPECT_EQ(readFile(scratch.path / "deps" / "out.d"), text(expected))
        << "relative to where the run started";
}

// The targets are escaped as the prerequisites are: a blank, '#' or '$' in the output's or the
// header's name would otherwise split the rule's first line or end it early.
TEST_F(EndToEndTest, DependencyFileEscapesItsTargets) {
    writeMarked(scratch.path / "a.s19", 1);
    fs::create_directory(scratch.path / "gen dir");
    fs::create_directory(scratch.path / "inc#");
    const ToolResult result =
        run({"--quiet", "--header=inc#/t $1.h", "--depfile=out.d", "gen dir/o #1.c", "0xF000", "a.s19"});
    EXPECT_EQ(result.status, 0) << result.standardError;
    EXPECT_EQ(readFile(scratch.path / "out.d"),
              text(dependencyRule(makePath(scratch.path / "gen dir" / "o #1.c") + " " +
                                      makePath(scratch.path / "inc#" / "t $1.h"),
                                  {makePath(scratch.path), makePath(scratch.path / "a.s19")})));
}

TEST_F(EndToEndTest, DependencyFileNamesAPrerequisiteOnceHoweverOftenItIsFound) {
    writeMarked(scratch.path / "a.s19", 1);
    writeMarked(scratch.path / "b.s19", 2);
    const ToolResult result =
        run({"--quiet", "--depfile=out.d", "out.c", "0xF000", "*.s19", "0xF000", "*.s19", "0xF000", "a.s19"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(readFile(scratch.path / "out.d"),
              text(dependencyRule(makePath(scratch.path / "out.c"),
                                  {makePath(scratch.path), makePath(scratch.path / "a.s19"),
                                   makePath(scratch.path / "b.s19")})));
}

// A mask whose directory is not there yet names its nearest parent that is, which changes when
// the directory is made; the rule then names the new directory and its image.
TEST_F(EndToEndTest, DependencyFileWatchesAMissingDirectoryThroughItsParent) {
    const std::vector<std::string> args = {"--quiet", "--depfile=out.d", "out.c", "0xF000", "later/fw/*.s19"};
    ASSERT_EQ(run(args).status, 0);
    EXPECT_EQ(readFile(scratch.path / "out.d"),
              text(dependencyRule(makePath(scratch.path / "out.c"), {makePath(scratch.path)})));
    writeMarked(scratch.path / "later" / "fw" / "a.s19", 1);
    ASSERT_EQ(run(args).status, 0);
    const fs::path fw = scratch.path / "later" / "fw";
    EXPECT_EQ(readFile(scratch.path / "out.d"),
              text(dependencyRule(makePath(scratch.path / "out.c"), {makePath(fw), makePath(fw / "a.s19")})));
}

// Putting the output and the dependency file in place changes the searched directory that holds
// them; the output must still be the newest, or Make and Ninja run the tool on every build.
TEST_F(EndToEndTest, OutputInsideASearchedDirectoryStaysNewerThanIt) {
    const fs::path fw = scratch.path / "fw";
    writeMarked(fw / "a.s19", 1);
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(run({"--quiet", "--depfile=fw/out.d", "fw/out.c", "0xF000", "fw/*.s19"}).status, 0);
        EXPECT_GE(fs::last_write_time(fw / "out.c"), fs::last_write_time(fw)) << "round " << round;
    }
}

TEST_F(EndToEndTest, DependencyFileIsNotWrittenWhenTheOutputFails) {
    writeMarked(scratch.path / "a.s19", 1);
    writeFile(scratch.path / "out.d", "old rule\n");
    fs::create_directory(scratch.path / "folder.c");
    EXPECT_EQ(run({"--depfile=out.d", "folder.c", "0xF000", "a.s19"}).status, 2);
    EXPECT_EQ(readFile(scratch.path / "out.d"), "old rule\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path), {}), 3) << "no temporary is left";
}

TEST_F(EndToEndTest, DependencyFileThatIsTheOutputIsRefusedBeforeAnythingIsOpened) {
    writeMarked(scratch.path / "a.s19", 0xA1);
    fs::create_directory(scratch.path / "sub");
    writeFile(scratch.path / "same.c", "old output\n");
    fs::create_hard_link(scratch.path / "same.c", scratch.path / "hard.c");
    std::vector<std::pair<std::string, std::string>> cases = {
        {"same.c", "same.c"}, {"./same.c", "same.c"}, {"sub/../same.c", "same.c"},
        {"hard.c", "same.c"}, {"new.c", "./new.c"},
    };
    if (windowsTool()) {
        cases.push_back({"SAME.C", "same.c"});
        cases.push_back({"sub\\..\\new.c", "NEW.c"});
    }
    for (const auto& [dependencyFile, output] : cases) {
        const ToolResult result = run({"--depfile=" + dependencyFile, output, "0xF000", "a.s19"});
        EXPECT_EQ(result.status, 1) << dependencyFile;
        std::string expected = "The dependency file \"" + dependencyFile;
        expected += "\" is the output file\n" + optionsUsage;
        EXPECT_EQ(result.standardError, text(expected)) << dependencyFile;
        EXPECT_EQ(readFile(scratch.path / "same.c"), "old output\n") << dependencyFile;
        EXPECT_FALSE(fs::exists(scratch.path / "new.c")) << dependencyFile;
        EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path), {}), 4) << dependencyFile;
    }
}

TEST_F(EndToEndTest, DependencyFileThatCannotBeMadeFailsBeforeTheOutputIsReplaced) {
    writeMarked(scratch.path / "a.s19", 0xA1);
    writeFile(scratch.path / "out.c", "old output\n");
    fs::create_directory(scratch.path / "folder.d");
    // A full device takes the file but not its text, which is found only once all is written.
    const std::string fullDevice = windowsTool() ? "Z:\\dev\\full" : "/dev/full";
    std::vector<std::pair<std::string, std::string>> cases = {
        {"missing/out.d", systemReason(ENOENT, windowsPathNotFound)},
        {"folder.d", systemReason(EISDIR, windowsAccessDenied)}};
    if (fs::exists(fullDevice)) {
        cases.emplace_back(fullDevice, systemReason(ENOSPC, windowsDiskFull));
    }
    for (const auto& [name, reason] : cases) {
        const ToolResult result = run({"--quiet", "--depfile=" + name, "out.c", "0xF000", "a.s19"});
        EXPECT_EQ(result.status, 2) << name;
        std::string expected = "Failed to write dependency file \"" + name;
        expected += "\": ";
        expected += reason + "\n";
        EXPECT_EQ(result.standardError, text(expected)) << name;
        EXPECT_EQ(readFile(scratch.path / "out.c"), "old output\n") << name;
        EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path), {}), 3) << "no temporary is left";
    }
}

#ifndef _WIN32
// The output is written out before the rule, and placed after it. A rule too long for the pipe
// of a FIFO that is read only a while after it starts holds the run between the two, so that the
// output's last write falls well before placing it changes the searched directory.
TEST_F(PosixEndToEndTest, OutputPlacedWellAfterItsLastWriteIsStillNewerThanItsSearchedDirectory) {
#ifndef F_SETPIPE_SZ
    GTEST_SKIP() << "needs a pipe whose buffer can be made small";
#else
    const fs::path fw = scratch.path / "fw";
    for (unsigned image = 0; image < 16; ++image) {
        writeMarked(fw / (std::string(240, static_cast<char>('a' + image)) + ".s19"), image);
    }
    ASSERT_EQ(mkfifo((scratch.path / "out.d").c_str(), 0644), 0);
    std::string rule;
    bool ruleRead = false;
    RunOptions options;
    options.whileRunning = [&](int) {
        ruleRead = readFifo(scratch.path / "out.d", rule, std::chrono::milliseconds(200));
    };
    const ToolResult result =
        run({"--quiet", "--depfile=out.d", "fw/out.c", "0xF000", "fw/*.s19"}, scratch.path, options);
    ASSERT_TRUE(ruleRead);
    EXPECT_EQ(result.status, 0) << result.standardError;
    ASSERT_GT(rule.size(), 8192U) << "more than the pipe holds";
    EXPECT_GE(fs::last_write_time(fw / "out.c"), fs::last_write_time(fw));
#endif
}

TEST_F(PosixEndToEndTest, DependencyFileIsNotWrittenWhenWritingTheOutputFails) {
    writeFile(scratch.path / "big.s19", sRecordFile(0, std::vector<unsigned>(0x8000, 0x42)));
    writeFile(scratch.path / "out.d", "old rule\n");
    EXPECT_EQ(run({"--depfile=out.d", "out.c", "0xF000", "big.s19"}, scratch.path, sizeLimited(4096)).status,
              2);
    EXPECT_EQ(readFile(scratch.path / "out.d"), "old rule\n");
    EXPECT_FALSE(outputExists());
    EXPECT_EQ(scratchNames(), (std::vector<std::string>{"big.s19", "out.d"})) << "no temporary is left";
}

// In a sticky directory a file of another user can be written but not replaced: the output
// cannot be placed, and the header and the rule beside it must not be placed either, or a
// build would take the new rule for a table that did not change.
TEST_F(PosixEndToEndTest, HeaderAndRuleStayWhenTheOutputCannotBeReplaced) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs another user than the owner of the output, so runs as root";
    }
    const fs::path work = reachableScratch();
    writeMarked(work / "a.s19", 0xA1);
    const fs::path shared = work / "shared";
    fs::create_directory(shared);
    const fs::perms everyoneWrites =
        fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
    const std::pair<fs::path, std::string> files[] = {
        {shared / "out.c", "old output\n"}, {work / "out.h", "old header\n"}, {work / "out.d", "old rule\n"}};
    for (const auto& [path, content] : files) {
        writeFile(path, content);
        fs::permissions(path, everyoneWrites);
    }
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    fs::permissions(work, fs::perms::all);
    const ToolResult result =
        run({"--quiet", "--header=out.h", "--depfile=out.d", "shared/out.c", "0xF000", "a.s19"}, work,
            unprivileged());
    if (unprivilegedRunFailedToStart(result)) {
        GTEST_SKIP() << "the user nobody cannot start the tool from where it was built";
    }
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.standardError.find("output file \"shared/out.c\""), std::string::npos)
        << result.standardError;
    for (const auto& [path, content] : files) {
        EXPECT_EQ(readFile(path), content) << path;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(shared), {}), 1) << "no temporary is left";
    EXPECT_EQ(std::distance(fs::directory_iterator(work), {}), 4) << "no temporary is left";
}

// The rule as GNU make and Ninja read it, with a colon, '#', '$' and a blank in names: both
// see the image, find nothing to do on the next build, and neither stops once it is deleted.
TEST_F(PosixEndToEndTest, MakeAndNinjaReadTheDependencyFileAsMeant) {
    if (std::system("command -v make >/dev/null && command -v ninja >/dev/null") != 0) {
        GTEST_SKIP() << "needs GNU make and Ninja";
    }
    const fs::path fw = scratch.path / "fw";
    // Searched directories whose names end in a blank and in ')', as Explorer names a copy.
    const fs::path blankEnd = scratch.path / "fw ";
    const fs::path parenthesisEnd = scratch.path / "New folder (2)";
    const std::vector<fs::path> images = {
        fw / "a:b.s19",   fw / "c#d.s19",          fw / "e$f.s19",     fw / "i j.s19",
        fw / "k(l)!.s19", fw / "o@p~\xC3\xA9.s19", blankEnd / "q.s19", parenthesisEnd / "r.s19"};
    for (const fs::path& image : images) {
        writeMarked(image, 1);
    }
    std::string pairs;
    for (const fs::path& directory : {fw, blankEnd, parenthesisEnd}) {
        pairs += " 0xF000 '" + directory.string() + "/*'";
    }
    const std::string command = tool() + " --quiet --depfile=$out.d $out" + pairs;
    writeFile(scratch.path / "build.ninja", "rule table\n  command = " + command +
                                                "\n  depfile = $out.d\n  deps = gcc\nbuild " +
                                                (scratch.path / "ninja.c").string() + ": table\n");
    writeFile(scratch.path / "Makefile", "all: " + (scratch.path / "make.c").string() + "\n" +
                                             (scratch.path / "make.c").string() + ":\n\t" + tool() +
                                             " --quiet --depfile=make.d $@" + pairs + "\n-include make.d\n");
    const std::string here = "cd '" + scratch.path.string() + "' && ";
    const std::string build = here + "ninja >ninja.log 2>&1 && make >make.log 2>&1";
    const std::string nothingToDo =
        here + "ninja -n >ninja.log 2>&1 && grep -q 'no work to do' ninja.log && make -q";
    ASSERT_EQ(std::system(build.c_str()), 0)
        << readFile(scratch.path / "make.log") << readFile(scratch.path / "ninja.log");
    ASSERT_EQ(std::system((here + "ninja -t deps >deps.log 2>&1").c_str()), 0);
    const std::string deps = readFile(scratch.path / "deps.log");
    for (const fs::path& path : {fw, blankEnd, parenthesisEnd}) {
        EXPECT_NE(deps.find("    " + path.string() + "\n"), std::string::npos) << path << "\n" << deps;
    }
    for (const fs::path& image : images) {
        EXPECT_NE(deps.find("    " + image.string() + "\n"), std::string::npos) << image << "\n" << deps;
    }
    ASSERT_EQ(std::system(build.c_str()), 0) << readFile(scratch.path / "make.log");
    ASSERT_EQ(std::system(nothingToDo.c_str()), 0)
        << "nothing to do: " << readFile(scratch.path / "make.log");
    for (const fs::path& image : images) {
        // A newer image makes both build again, and then neither has anything left to do. The
        // file clock is coarse: the wait lets the touch fall after the last build's tick.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(utimensat(AT_FDCWD, image.c_str(), nullptr, 0), 0);
        EXPECT_NE(std::system((here + "make -q").c_str()), 0) << image << ": make saw no change";
        EXPECT_NE(std::system((here + "ninja -n | grep -q 'no work to do'").c_str()), 0)
            << image << ": ninja saw no change";
        EXPECT_EQ(std::system(build.c_str()), 0) << image;
        EXPECT_EQ(std::system(nothingToDo.c_str()), 0)
            << image << ": " << readFile(scratch.path / "make.log");
    }
    for (const fs::path& image : images) {
        fs::remove(image);
        EXPECT_EQ(std::system(build.c_str()), 0)
            << image << ": " << readFile(scratch.path / "make.log") << readFile(scratch.path / "ninja.log");
    }
}

// A name that GNU make and Ninja cannot both read back, whatever the escape, fails the run:
// nothing is replaced, rather than a rule that a build misreads or stops on.
TEST_F(PosixEndToEndTest, NamesThatNoEscapeMakesReadableFailTheRun) {
    // Each with how the message shows it: a control character as \xNN, so that it stays one line.
    struct Name {
        std::string name;
        std::string shown;
        std::string mask = "fw/*.s19";
    };
    const Name names[] = {
        {"a;b.s19", "a;b.s19"},
        {"a%b.s19", "a%b.s19"},
        {"a=b.s19", "a=b.s19"},
        {"a|b.s19", "a|b.s19"},
        {"a\"b.s19", "a\"b.s19"},
        {"a&b.s19", "a&b.s19"},
        {"a'b.s19", "a'b.s19"},
        {"a*b.s19", "a*b.s19"},
        {"a<b.s19", "a<b.s19"},
        {"a>b.s19", "a>b.s19"},
        {"a?b.s19", "a?b.s19"},
        {"a^b.s19", "a^b.s19"},
        {"a`b.s19", "a`b.s19"},
        {"a\\b.s19", "a\\b.s19"},
        {"a\tb.s19", "a\\x09b.s19"},
        {"a\nb.s19", "a\\x0Ab.s19"},
        {"[a].s19", "[a].s19"},
        {"blink (copy)", "blink (copy)", "fw/blink*"},
        {"a\x7F"
         "b.s19",
         "a\\x7Fb.s19"},
        {"a\x01"
         "b.s19",
         "a\\x01b.s19"},
        {"a.s19:", "a.s19:", "fw/*.s19?"},
        {"a.s19 ", "a.s19 ", "fw/*.s19?"},
    };
    for (const auto& [name, shown, mask] : names) {
        ScratchDirectory directory;
        writeMarked(directory.path / "fw" / "good.s19", 1);
        writeMarked(directory.path / "fw" / name, 2);
        writeFile(directory.path / "out.c", "old output\n");
        writeFile(directory.path / "out.d", "old rule\n");
        const ToolResult result =
            run({"--quiet", "--depfile=out.d", "out.c", "0xF000", mask}, directory.path);
        EXPECT_EQ(result.status, 2) << name;
        EXPECT_EQ(result.standardError,
                  "Failed to write dependency file \"out.d\": GNU make and Ninja cannot both read \"" +
                      (directory.path / "fw").string() + "/" + shown + "\"\n")
            << name;
        EXPECT_EQ(readFile(directory.path / "out.c"), "old output\n") << name;
        EXPECT_EQ(readFile(directory.path / "out.d"), "old rule\n") << name;
        EXPECT_EQ(std::distance(fs::directory_iterator(directory.path), {}), 3) << "no temporary is left";
    }
    // The same names in a run without a dependency file are images like any other.
    writeMarked(scratch.path / "a;b.s19", 1);
    EXPECT_EQ(run({"--quiet", "out.c", "0xF000", "a;b.s19"}).status, 0);
}

// Makes depth directories named component below top, one inside the other, through descriptors:
// their paths pass PATH_MAX, which path-based calls refuse. Returns the deepest, open.
int makeDeepDirectories(const fs::path& top, const std::string& component, std::size_t depth) {
    fs::create_directory(top);
    int directory = open(top.c_str(), O_RDONLY | O_DIRECTORY);
    for (std::size_t level = 0; level < depth && directory >= 0; ++level) {
        mkdirat(directory, component.c_str(), 0755);
        const int inner = openat(directory, component.c_str(), O_RDONLY | O_DIRECTORY);
        close(directory);
        directory = inner;
    }
    return directory;
}

bool writeFileAt(int directory, const std::string& name, const std::string& content) {
    const int file = openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (file < 0) {
        return false;
    }
    const bool written = write(file, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    return close(file) == 0 && written;
}

// Directories entered one pair at a time until the paths pass PATH_MAX: an image whose absolute
// path is too long, and then a directory that the system cannot name at all, each fail a run
// with a dependency file, rather than give Make and Ninja a name that they cannot open; an
// image whose path is just as long as a path may be is named. The levels are counted from the
// scratch directory's real path, so that the same cases come wherever the tests run.
TEST_F(PosixEndToEndTest, PathsTooLongForMakeAndNinjaFailTheRun) {
    const std::string component(200, 'd');
    // The tool names each directory by its physical path, which links above scratch may change.
    const std::string topPath = fs::canonical(scratch.path).string() + "/deep";
    const std::size_t longest = PATH_MAX - 1;
    const auto pathLength = [&](std::size_t depth) {
        return topPath.size() + depth * (1 + component.size());
    };
    // The deepest level whose images can have paths of the longest length and one past it, with
    // names of five bytes or more that fit in a directory entry.
    std::size_t depth = 0;
    while (pathLength(depth + 1) + 1 + 5 <= longest) {
        ++depth;
    }
    if (depth == 0) {
        GTEST_SKIP() << "the scratch directory's path leaves no room for a directory below it";
    }
    // The first level whose directory's path is itself too long.
    std::size_t beyond = depth + 1;
    while (pathLength(beyond) <= longest) {
        ++beyond;
    }
    const std::size_t nameLength = longest - pathLength(depth) - 1;
    const std::string fitting = std::string(nameLength - 4, 'j') + ".s19";
    const std::string image = std::string(nameLength + 1 - 4, 'i') + ".s19";
    std::string deepest = topPath;
    for (std::size_t level = 0; level < depth; ++level) {
        deepest += "/" + component;
    }
    ASSERT_EQ((deepest + "/" + fitting).size(), longest);
    // One pair a level, each entering the next directory, down to levels directories deep.
    const auto pairsDown = [&](std::size_t levels, const std::string& pattern) {
        std::vector<std::string> args = {"out.c"};
        for (std::size_t level = 0; level < levels; ++level) {
            std::string mask = level == 0 ? "deep/" : "";
            mask += component;
            mask += "/";
            mask += pattern;
            args.insert(args.end(), {"0xF000", mask});
        }
        return args;
    };
    const fs::path top = scratch.path / "deep";
    // The scratch directory's own removal goes by path, which the deep tree defeats.
    const std::shared_ptr<void> removeTree(
        nullptr, [&](void*) { std::system(("rm -rf '" + top.string() + "'").c_str()); });
    {
        const int directory = makeDeepDirectories(top, component, beyond);
        const bool deepWritten = directory >= 0 && writeFileAt(directory, "a.s19", sRecordFile(0x0100, {3}));
        close(directory);
        const int imageDirectory = makeDeepDirectories(top, component, depth);
        const bool imagesWritten = imageDirectory >= 0 &&
                                   writeFileAt(imageDirectory, image, sRecordFile(0x0100, {1})) &&
                                   writeFileAt(imageDirectory, fitting, sRecordFile(0x0100, {2}));
        close(imageDirectory);
        ASSERT_TRUE(deepWritten && imagesWritten);
    }
    writeFile(scratch.path / "out.c", "old output\n");

    struct Case {
        std::vector<std::string> args;
        std::string reason;
    };
    // Past the images, whose patterns the masks do not match, to a directory past the limit.
    const std::vector<Case> cases = {
        {pairsDown(depth, "i*.s19"), "the path \"" + deepest + "/" + image + "\""},
        {pairsDown(beyond, "a*.s19"), "the absolute path of \"" + component + "\""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> withDependencies = {"--quiet", "--depfile=out.d"};
        withDependencies.insert(withDependencies.end(), c.args.begin(), c.args.end());
        const ToolResult result = run(withDependencies);
        EXPECT_EQ(result.status, 2) << c.reason;
        EXPECT_EQ(result.standardError, "Failed to write dependency file \"out.d\": " + c.reason +
                                            " is too long for GNU make and Ninja\n");
        EXPECT_EQ(readFile(scratch.path / "out.c"), "old output\n");
        EXPECT_EQ(scratchNames(), (std::vector<std::string>{"deep", "out.c"})) << "nothing written";
    }
    // A path of the longest length a path may have is named like any other.
    std::vector<std::string> fittingRun = {"--quiet", "--depfile=out.d"};
    const std::vector<std::string> toFitting = pairsDown(depth, "j*.s19");
    fittingRun.insert(fittingRun.end(), toFitting.begin(), toFitting.end());
    const ToolResult fitted = run(fittingRun);
    EXPECT_EQ(fitted.status, 0) << fitted.standardError;
    EXPECT_NE(readFile(scratch.path / "out.d").find("\n" + makePath(deepest + "/" + fitting) + ":\n"),
              std::string::npos);
    // Every image, from below the limit and past it, in a run that needs no names for them.
    std::vector<std::string> withoutDependencies = {"--quiet"};
    const std::vector<std::string> everyLevel = pairsDown(beyond, "*.s19");
    withoutDependencies.insert(withoutDependencies.end(), everyLevel.begin(), everyLevel.end());
    EXPECT_EQ(run(withoutDependencies).status, 0);
    EXPECT_NE(readFile(scratch.path / "out.c").find("flashImage2"), std::string::npos);
}

#endif

} // namespace
