// Strict mode end to end: every error named with its file and line, the old output and
// dependency file kept, and what strict mode lets pass.
#include "EndToEndSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#ifndef _WIN32
#include <cerrno>
#include <cstring>
#endif

namespace {

// A path as strict mode shows it: relative to the starting directory, with the system's separator.
std::string shown(const std::string& directory, const std::string& name) {
    // Calls can be nested for deeper paths: shown("fw", shown("late", "x.s19")) yields
    // fw/late/x.s19, or the same with backslashes when windowsTool() is true.
    return directory + (windowsTool() ? "\\" : "/") + name;
}

// One run of the tool in a directory of its own. The errors field is the whole of standard error
// in order, so an extra, absent or reordered message fails the case.
struct StrictCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files; // path below fw, content
    std::vector<std::string> masks;                         // each with protected start 0xF000
    std::string errors;
};

// Each case is a table row that one loop runs and checks in the same way: status 3, the exact
// messages, both old files unchanged and nothing left beside them. A new case needs only a row,
// provided it makes strict mode fail.
TEST_F(EndToEndTest, StrictModeNamesEveryErrorAndKeepsTheOldOutput) {
    const std::string good = sRecordFile(0x100, {1});
    const StrictCase cases[] = {
        {"maskMatchesNothing",
         {{"a.s19", good}},
         {"fw/*.s19", "fw/*.hex"},
         "romweave: error: mask \"fw/*.hex\" matches no file\n"},
        {"noByteBelowTheProtectedStart",
         {{"a.s19", good}, {"high.s19", sRecordFile(0xF100, {1})}},
         {"fw/*.s19"},
         "romweave: error: no byte of \"" + shown("fw", "high.s19") +
             "\" lies below the protected start address 0xF000\n"},
        {"badRecords",
         {{"bad.s19", "S0030000FC\n" + s1Record(0x100, {1, 2}) +
                          "\nS1050110ABCD00\nS1050120ABZD00\nS1020130FF\n"
                          "S1070140ABCD\nS1FF0150\nS1050160ABCD7\nS9030000FC\n"}},
         {"fw/*.s19"},
         shown("fw", "bad.s19") + ":3: error: S1 record checksum 0x00 does not match its bytes (0x71)\n" +
             shown("fw", "bad.s19") + ":4: error: S1 record holds a character that is not a hex digit\n" +
             shown("fw", "bad.s19") +
             ":5: error: S1 record byte count 0x02 is below 3 (address and checksum)\n" +
             shown("fw", "bad.s19") +
             ":6: error: S1 record byte count 0x07 promises 18 characters, the line holds 12\n" +
             shown("fw", "bad.s19") +
             ":7: error: S1 record byte count 0xFF promises 514 characters, the line holds 8\n" +
             shown("fw", "bad.s19") +
             ":8: error: S1 record byte count 0x05 promises 14 characters, the line holds 13\n"},
        {"s2AndS3Records",
         {{"wide.s19", good + "S2080101000102030404\nS309000001000102030403\n"}},
         {"fw/*.s19"},
         shown("fw", "wide.s19") +
             ":4: error: S2 record: only S1 records are read, its data is not in the image\n" +
             shown("fw", "wide.s19") +
             ":5: error: S3 record: only S1 records are read, its data is not in the image\n"},
        {"noImageAtAll",
         {},
         {"fw/*.s19"},
         "romweave: error: mask \"fw/*.s19\" matches no file\n"
         "romweave: error: no image: the table is empty, which is not valid ISO C\n"},
        {"byteCountsCutShort",
         {{"short.s19", good + "S10G0160ABCD00\nS103\nS1G50160ABCD00\n"}},
         {"fw/*.s19"},
         shown("fw", "short.s19") + ":4: error: S1 record holds a character that is not a hex digit\n" +
             shown("fw", "short.s19") +
             ":5: error: S1 record byte count 0x03 promises 10 characters, the line holds 4\n" +
             shown("fw", "short.s19") + ":6: error: S1 record holds a character that is not a hex digit\n"},
        {"textAfterTheChecksum",
         {{"after.s19", good + s1Record(0x101, {2}) + s1Record(0x102, {3}) + "\n" + s1Record(0x103, {4}) +
                            "\r" + s1Record(0x104, {5}) + "\r\n" + s1Record(0x105, {6}) +
                            " ;\nS1040106AA00 ;\n"}},
         {"fw/*.s19"},
         shown("fw", "after.s19") +
             ":4: error: S1 record is followed by characters other than blanks, which are not read\n" +
             shown("fw", "after.s19") +
             ":5: error: S1 record is followed by characters other than blanks, which are not read\n" +
             shown("fw", "after.s19") +
             ":6: error: S1 record is followed by characters other than blanks, which are not read\n" +
             shown("fw", "after.s19") +
             ":7: error: S1 record checksum 0x00 does not match its bytes (0x4A)\n"},
        {"crOnlyLineEnds",
         {{"cr.s19",
           s1Record(0x100, {1}) + "\r" + s1Record(0x101, {2}) + "\r" + s1Record(0x102, {3}) + "\r"}},
         {"fw/*.s19"},
         shown("fw", "cr.s19") +
             ":1: error: S1 record is followed by characters other than blanks, which are not read\n"},
        // The loader keeps no more of a line than the longest record; what it cuts off counts too.
        {"textBeyondTheLongestRecord",
         {{"long.s19", good + s1Record(0x200, std::vector<unsigned>(252, 0x5A)) + std::string(300, ' ') +
                           "x\r\n" + std::string(600, ' ') + s1Record(0x300, {1}) + "\n"}},
         {"fw/*.s19"},
         shown("fw", "long.s19") +
             ":4: error: S1 record is followed by characters other than blanks, which are not read\n" +
             shown("fw", "long.s19") +
             ":5: error: line does not begin with \"S\", so it is not read as a record\n"},
        {"linesThatAreNoRecords",
         {{"other.s19", "\xEF\xBB\xBFS00600004844521B\n " + s1Record(0x100, {1}) + "\n\t" +
                            s1Record(0x101, {2}) + "\n:0100000001FE\ns1040102AA4F\n\n \t \n" +
                            s1Record(0x103, {4}) + "\n"}},
         {"fw/*.s19"},
         shown("fw", "other.s19") +
             ":1: error: line does not begin with \"S\", so it is not read as a record\n" +
             shown("fw", "other.s19") +
             ":2: error: line does not begin with \"S\", so it is not read as a record\n" +
             shown("fw", "other.s19") +
             ":3: error: line does not begin with \"S\", so it is not read as a record\n" +
             shown("fw", "other.s19") +
             ":4: error: line does not begin with \"S\", so it is not read as a record\n" +
             shown("fw", "other.s19") +
             ":5: error: line does not begin with \"S\", so it is not read as a record\n"},
        // A directory that is not there is no failure to list one: nothing matches in it.
        {"missingDirectory",
         {{"a.s19", good}},
         {"fw/*.s19", "gone/*.s19"},
         "romweave: error: mask \"gone/*.s19\" matches no file\n"},
    };
    for (const StrictCase& c : cases) {
        // A fresh directory for each case keeps files of earlier cases away from the masks and
        // makes the count of entries at the end of the loop meaningful.
        ScratchDirectory directory;
        // Made here and not left to the file loop, because a case may list no files and the final
        // count still expects fw to be there.
        fs::create_directory(directory.path / "fw");
        for (const auto& [name, content] : c.files) {
            writeFile(directory.path / "fw" / name, content);
        }
        // Contents the tool would not write itself, so that any rewrite of either file shows up in
        // the comparisons below.
        writeFile(directory.path / "out.c", "old output\n");
        writeFile(directory.path / "out.d", "old rule\n");
        std::vector<std::string> args = {"--strict", "--quiet", "--depfile=out.d", "out.c"};
        for (const std::string& mask : c.masks) {
            // The tool takes its inputs as pairs of protected start address and mask, so the
            // address is repeated before every mask.
            args.insert(args.end(), {"0xF000", mask});
        }
        const ToolResult result = run(args, directory.path);
        EXPECT_EQ(result.status, 3) << c.name;
        EXPECT_EQ(result.standardError, text(c.errors)) << c.name;
        EXPECT_EQ(readFile(directory.path / "out.c"), "old output\n") << c.name;
        EXPECT_EQ(readFile(directory.path / "out.d"), "old rule\n") << c.name;
        // The three entries are fw, out.c and out.d. A temporary file left behind by the failed
        // run would make it four. The empty braces stand for the end iterator.
        EXPECT_EQ(std::distance(fs::directory_iterator(directory.path), {}), 3) << c.name;
    }
}

// Tests both sides of the table's limit of 20 images: exactly full passes with status 0, and one
// file more fails with status 3.
TEST_F(EndToEndTest, StrictModePassesGoodInputAndExactlyTwentyImages) {
    // Writes img00.s19 to img20.s19, one more than the table holds, each with its own mark.
    for (unsigned i = 0; i < 21; ++i) {
        writeMarked(scratch.path / "fw" / hex("img%02u.s19", i), i);
    }
    fs::create_directory(scratch.path / "fw" / "a-sub.s19"); // a directory is no file that failed
    // Moves the 21st file out of reach of the mask, which leaves img00 to img19. It is copied back
    // for the second run.
    fs::rename(scratch.path / "fw" / "img20.s19", scratch.path / "img20.s19");
    ToolResult result = run({"--strict", "--quiet", "out.c", "0xF000", "fw/*.s19"});
    EXPECT_EQ(result.status, 0);
    // Both lines appear although the run succeeds: neither message by itself makes strict mode
    // fail, only lines that begin with "romweave: error:" go with status 3.
    EXPECT_EQ(result.standardError, text("Failed to open input file \"a-sub.s19\"\nToo many input files\n"));

    // A 21st file, in the same pair and in a later one: each is named.
    fs::copy_file(scratch.path / "img20.s19", scratch.path / "fw" / "img20.s19");
    writeMarked(scratch.path / "fw" / "late" / "x.s19", 1);
    result = run({"--strict", "--quiet", "out.c", "0xF000", "fw/*.s19", "0xF000", "late/*.s19"});
    EXPECT_EQ(result.status, 3);
    // The table stays full for the second pair, so its file gets the plain message and the strict
    // error again.
    EXPECT_EQ(result.standardError,
              text("Failed to open input file \"a-sub.s19\"\nToo many input files\n"
                   "romweave: error: \"" +
                   shown("fw", "img20.s19") +
                   "\" is left out: the table is full at 20 images\n"
                   "Too many input files\n"
                   "romweave: error: \"" +
                   shown("fw", shown("late", "x.s19")) + "\" is left out: the table is full at 20 images\n"));
}

// Blanks after a record, lines of blanks and CR LF line ends are no error, however long the line.
TEST_F(EndToEndTest, StrictModeLetsBlanksStand) {
    // The longest data an S1 record can carry: 2 address bytes, 252 data bytes and 1 checksum byte
    // make the largest byte count, 255.
    const std::vector<unsigned> longData(252, 0x5A);
    // Covers blanks both within and beyond the 514 characters of the longest record: a line of 600
    // spaces, and 50 tabs after a record of full length. The last record ends in a tab with no
    // line end at all.
    writeFile(scratch.path / "blank.s19", "S00600004844521B\r\n" + s1Record(0x100, {1}) +
                                              " \t \r\n\r\n \t\n\n" + std::string(600, ' ') + "\r\n" +
                                              s1Record(0x200, longData) + "\r\n" + s1Record(0x300, longData) +
                                              std::string(50, '\t') + "\n" + s1Record(0x400, {4}) + "\t");
    const ToolResult result = run({"--strict", "--quiet", "out.c", "0xF000", "blank.s19"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standardError, "");
    // The image runs from 0x100 to 0x400 inclusive, which is 0x301 bytes. Addresses that no record
    // covers hold 0xFF.
    std::vector<unsigned> bytes(0x301, 0xFF);
    bytes[0] = 1;
    // Offsets count from the image start 0x100, so the record at 0x200 lands at offset 0x100 and
    // the one at 0x300 at offset 0x200.
    std::fill_n(bytes.begin() + 0x100, 252, 0x5A);
    std::fill_n(bytes.begin() + 0x200, 252, 0x5A);
    bytes[0x300] = 4;
    EXPECT_EQ(output(), text(arrayText(0, "blank.s19", 0x100, bytes) +
                             trailerText({{0xFF, 0xFF, 0x100, 0x301, "blank.s19"}})));
}

#ifndef _WIN32
TEST_F(PosixEndToEndTest, StrictModeReportsAFileThatCannotBeOpened) {
    writeMarked(scratch.path / "fw" / "a.s19", 1);
    // A link to a target that does not exist is found when the directory is listed, but opening it
    // fails with ENOENT.
    fs::create_symlink("nowhere", scratch.path / "fw" / "gone.s19");
    const ToolResult result = run({"--strict", "--quiet", "out.c", "0xF000", "fw/*.s19"});
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.standardError, "romweave: error: cannot open input file \"fw/gone.s19\": " +
                                        std::string(std::strerror(ENOENT)) + "\n");
    // There was no output before the run, so none may appear, even though a.s19 alone would have
    // given a valid image.
    EXPECT_FALSE(outputExists());
}

TEST_F(PosixEndToEndTest, StrictModeGivesTheReasonAFileCannotBeOpened) {
    // The run below is made as another user, so the work directory has to lie where that user can
    // get to it.
    const fs::path work = reachableScratch() / "work";
    writeMarked(work / "fw" / "a.s19", 1);
    writeMarked(work / "fw" / "locked.s19", 2);
    // The other user must be able to create out.c here, and to list and enter fw, so that the
    // locked file is the only obstacle.
    fs::permissions(work, fs::perms::all);
    fs::permissions(work / "fw", fs::perms::all);
    fs::permissions(work / "fw" / "locked.s19", fs::perms::none);
    // Runs without privileges because root may open a file whatever its permission bits say, and
    // the expected failure would not occur.
    const ToolResult result =
        run({"--strict", "--quiet", "out.c", "0xF000", "fw/*.s19"}, work, unprivileged());
    // Checked before any expectation: if the tool never started, its status and messages say
    // nothing about strict mode.
    if (unprivilegedRunFailedToStart(result)) {
        GTEST_SKIP() << "the user nobody cannot start the tool from where it was built";
    }
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.standardError, "romweave: error: cannot open input file \"fw/locked.s19\": " +
                                        std::string(std::strerror(EACCES)) + "\n");
}

// A directory that may be listed but not searched: a mask without a wildcard cannot look its
// name up there, yet the listing finds it, so strict mode names the file that cannot be opened
// rather than a mask that matches nothing.
TEST_F(PosixEndToEndTest, StrictModeNamesAFileThatOnlyTheListingFinds) {
    const fs::path work = reachableScratch() / "work";
    writeMarked(work / "fw" / "a.s19", 1);
    fs::permissions(work, fs::perms::all);
    // Read without execute permission lets a process list the names in fw but not look up or open
    // any of them.
    fs::permissions(work / "fw", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const ToolResult result =
        run({"--strict", "--quiet", "out.c", "0xF000", "fw/a.s19"}, work, unprivileged());
    // Restored before the skip below can return, so that the directory is usable again on every
    // way out of the test.
    fs::permissions(work / "fw", fs::perms::all);
    if (unprivilegedRunFailedToStart(result)) {
        GTEST_SKIP() << "the user nobody cannot start the tool from where it was built";
    }
    EXPECT_EQ(result.status, 3);
    // The only file fails to open, so the table stays empty and a second error follows the first.
    EXPECT_EQ(result.standardError,
              "romweave: error: cannot open input file \"fw/a.s19\": " + std::string(std::strerror(EACCES)) +
                  "\n"
                  "romweave: error: no image: the table is empty, which is not valid ISO C\n");
}

// Search permission without read permission, and neither: the directory is there, but what it
// holds cannot be known, which strict mode does not pass off as no match.
TEST_F(PosixEndToEndTest, DirectoryThatCannotBeListed) {
    const fs::path work = reachableScratch() / "work";
    writeMarked(work / "fw" / "a.s19", 0x11);
    fs::permissions(work, fs::perms::all);
    // Both modes deny the listing and must give the same messages. The text beside each one names
    // the mode in a failed expectation.
    const std::pair<fs::perms, const char*> modes[] = {
        {fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec, "entered, not listed"},
        {fs::perms::none, "neither entered nor listed"},
    };
    for (const auto& [mode, what] : modes) {
        fs::permissions(work / "fw", mode);
        const ToolResult strict =
            run({"--strict", "--quiet", "out.c", "0xF000", "fw/*.s19"}, work, unprivileged());
        // The same run without strict mode, as a contrast: an unreadable directory then counts as
        // one with no match, giving status 0, no message and an output with an empty table.
        const ToolResult plain = run({"--quiet", "out.c", "0xF000", "fw/*.s19"}, work, unprivileged());
        // Must come before the skip, which leaves the test at once, and before the next round sets
        // its own mode.
        fs::permissions(work / "fw", fs::perms::all);
        if (unprivilegedRunFailedToStart(strict)) {
            GTEST_SKIP() << "the user nobody cannot start the tool from where it was built";
        }
        EXPECT_EQ(strict.status, 3) << what;
        EXPECT_EQ(strict.standardError,
                  "romweave: error: cannot list directory \"fw\": " + std::string(std::strerror(EACCES)) +
                      "\n"
                      "romweave: error: no image: the table is empty, which is not valid ISO C\n")
            << what;
        EXPECT_EQ(plain.status, 0) << what;
        EXPECT_EQ(plain.standardError, "") << what;
        EXPECT_EQ(withoutBuildStamp(readFile(work / "out.c")), trailerText({})) << what;
        // The next round must not read the output of this one.
        fs::remove(work / "out.c");
    }
    // A mask without a directory part lists the working directory.
    fs::permissions(work, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    // The output goes to fw, which is open to all again after the loop, because the other user may
    // now enter the work directory but neither list it nor write to it.
    const ToolResult result =
        run({"--strict", "--quiet", "fw/out.c", "0xF000", "*.s19"}, work, unprivileged());
    fs::permissions(work, fs::perms::all);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.standardError,
              "romweave: error: cannot list directory \".\": " + std::string(std::strerror(EACCES)) +
                  "\n"
                  "romweave: error: no image: the table is empty, which is not valid ISO C\n");
    // Named from where the run started, whichever directory the pair before entered.
    writeMarked(work / "e" / "a.s19", 0x11);
    fs::create_directory(work / "e" / "nr2");
    // May be entered but not listed, like the first mode above, but here one directory deeper.
    fs::permissions(work / "e" / "nr2",
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
    const ToolResult second = run(
        {"--strict", "--quiet", "out.c", "0xF000", "e/*.s19", "0xF000", "nr2/*.s19"}, work, unprivileged());
    fs::permissions(work / "e" / "nr2", fs::perms::all);
    EXPECT_EQ(second.status, 3);
    EXPECT_EQ(second.standardError, "romweave: error: cannot list directory \"e/nr2\": " +
                                        std::string(std::strerror(EACCES)) + "\n");
}

#endif

} // namespace
