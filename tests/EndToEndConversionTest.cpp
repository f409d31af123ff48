// What a run makes of its inputs, end to end: the worked example, version bytes, masks and the
// directories they enter, the 20-image table, hostile inputs, CR LF, and the output compiled.
#include "EndToEndSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

namespace {

TEST_F(EndToEndTest, WorkedExampleByteForByte) {
    writeFile(scratch.path / "boot.s19", s1Record(0x0E, {1, 2}) + "\n" + s1Record(0x10, {3, 4, 5}) + "\n");
    const ToolResult result = run({"out.c", "0x8000", "boot.s19"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standardError, text("Producing output file \"out.c\"\n"
                                         "Changing to directory \"boot.s19\"\n"
                                         "Matching input filenames \"boot.s19\"\n"
                                         "Processing input file \"boot.s19\"\n"));
    EXPECT_EQ(output(), text("U8 flashImage0[] = { // from boot.s19 \n"
                             "/* 0x000E */ 0x01,0x02,\n"
                             "/* 0x0010 */ 0x03,0x04,0x05,};\n\n" +
                             trailerText({{0xFF, 0xFF, 0x000E, 0x0005, "boot.s19"}})));
}

TEST_F(EndToEndTest, VersionBytesComeThroughTheOffsetByte) {
    // Protected start 0x80; offset 0x10 at 0x7E puts the versions at 0x70 and 0x71.
    std::vector<unsigned> bytes(0x20, 0xEE);
    bytes[0x10] = 0x07;
    bytes[0x11] = 0x2A;
    bytes[0x1E] = 0x10;
    writeFile(scratch.path / "v.s19", sRecordFile(0x60, bytes));
    ASSERT_EQ(run({"out.c", "0x80", "v.s19"}).status, 0);
    EXPECT_EQ(output(),
              text(arrayText(0, "v.s19", 0x60, bytes) + trailerText({{0x07, 0x2A, 0x60, 0x20, "v.s19"}})));
}

TEST_F(EndToEndTest, MasksMatchingNothingGiveAnEmptyTable) {
    fs::create_directory(scratch.path / "fw");
    const ToolResult result = run({"out.c", "0x8000", "*.s19", "0x8000", "fw\\*.s19"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standardError, text("Producing output file \"out.c\"\n"
                                         "Changing to directory \"*.s19\"\n"
                                         "Matching input filenames \"*.s19\"\n"
                                         "Changing to directory \"fw\"\n"
                                         "Matching input filenames \"fw\\*.s19\"\n"));
    EXPECT_EQ(output(), text(trailerText({})));
}

TEST_F(EndToEndTest, MaskDirectoryIsEnteredAndItsFilesOpenThere) {
    const fs::path fw = scratch.path / "fw";
    writeMarked(fw / "fw1.s19", 0x11);
    writeMarked(fw / "fw2.s19", 0x12);
    writeMarked(fw / "other.hex", 0x99);
    writeMarked(fw / "fw" / "fw9.s19", 0x19);
    fs::create_directory(scratch.path / "sibling");
    const std::string absolute = toolPath(fw) + (windowsTool() ? "\\" : "/");
    const std::string both =
        text(arrayText(0, "fw1.s19", 0x100, {0x11}) + arrayText(1, "fw2.s19", 0x100, {0x12}) +
             trailerText({{0xFF, 0xFF, 0x100, 1, "fw1.s19"}, {0xFF, 0xFF, 0x100, 1, "fw2.s19"}}));
    const std::pair<std::string, fs::path> cases[] = {
        {"fw\\fw*.s19", scratch.path},
        {"fw/fw*.s19", scratch.path},
        {absolute + "fw?.s19", scratch.path},
        {"..\\fw\\fw*.s19", scratch.path / "sibling"},
        {"*.s19", fw},
    };
    for (const auto& [mask, directory] : cases) {
        const ToolResult result = run({toolPath(scratch.path / "out.c"), "0x8000", mask}, directory);
        EXPECT_EQ(result.status, 0) << mask;
        EXPECT_EQ(output(), both) << mask;
    }
    const ToolResult result = run({"out.c", "0x8000", "fw\\fw*.s19"});
    EXPECT_EQ(result.standardError, text("Producing output file \"out.c\"\n"
                                         "Changing to directory \"fw\"\n"
                                         "Matching input filenames \"fw\\fw*.s19\"\n"
                                         "Processing input file \"fw1.s19\"\n"
                                         "Processing input file \"fw2.s19\"\n"));
}

TEST_F(EndToEndTest, LaterPairsResolveFromTheDirectoryTheFirstEntered) {
    writeMarked(scratch.path / "a" / "one.s19", 1);
    writeMarked(scratch.path / "a" / "b" / "two.s19", 2);
    writeMarked(scratch.path / "b" / "wrong.s19", 3);
    const ToolResult result = run({"out.c", "0x8000", "a\\*.s19", "0x8000", "b\\*.s19"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(output(),
              text(arrayText(0, "one.s19", 0x100, {1}) + arrayText(1, "two.s19", 0x100, {2}) +
                   trailerText({{0xFF, 0xFF, 0x100, 1, "one.s19"}, {0xFF, 0xFF, 0x100, 1, "two.s19"}})));
}

TEST_F(EndToEndTest, RootMaskEntersTheRootAndLaterPairsResolveFromThere) {
    writeMarked(scratch.path / "fw" / "a.s19", 0xA1);
    const fs::path fromRoot = scratch.path.relative_path() / "fw" / "a.s19";
    writeMarked(scratch.path / fromRoot, 0x99); // what the same mask finds from the starting directory
    // A name that nothing in the root holds: the first pair only moves.
    const std::string rootMask = (windowsTool() ? "\\" : "/") + scratch.path.filename().string() + ".s19";
    const ToolResult result = run({"out.c", "0xF000", rootMask, "0xF000", toolPath(fromRoot)});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standardError,
              text("Producing output file \"out.c\"\n"
                   "Changing to directory \"" +
                   rootMask.substr(0, 1) + "\"\nMatching input filenames \"" + rootMask +
                   "\"\n"
                   "Changing to directory \"" +
                   toolPath(fromRoot.parent_path()) + "\"\nMatching input filenames \"" + toolPath(fromRoot) +
                   "\"\n"
                   "Processing input file \"a.s19\"\n"));
    EXPECT_EQ(output(),
              text(arrayText(0, "a.s19", 0x100, {0xA1}) + trailerText({{0xFF, 0xFF, 0x100, 1, "a.s19"}})));
}

TEST_F(EndToEndTest, DirectoryThatCannotBeEnteredIsSearchedFromWhereWeAre) {
    writeMarked(scratch.path / "here.s19", 1);
    const ToolResult result = run({"out.c", "0x8000", "nowhere\\*.s19"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standardError, text("Producing output file \"out.c\"\n"
                                         "Changing to directory \"nowhere\"\n"
                                         "Matching input filenames \"nowhere\\*.s19\"\n"));
    EXPECT_EQ(output(), text(trailerText({})));
}

TEST_F(EndToEndTest, EntriesThatCannotBeOpenedTakeNoSlot) {
    const fs::path dir = scratch.path / "mixed";
    writeMarked(dir / "a.s19", 0xA);
    fs::create_directory(dir / "b.s19");
    writeMarked(dir / "c.s19", 0xC);
    const ToolResult result = run({"out.c", "0x8000", "mixed\\*"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(output(),
              text(arrayText(0, "a.s19", 0x100, {0xA}) + arrayText(1, "c.s19", 0x100, {0xC}) +
                   trailerText({{0xFF, 0xFF, 0x100, 1, "a.s19"}, {0xFF, 0xFF, 0x100, 1, "c.s19"}})));
    for (const char* name : {".", "..", "b.s19"}) {
        EXPECT_NE(
            result.standardError.find(text("Failed to open input file \"" + std::string(name) + "\"\n")),
            std::string::npos)
            << name;
    }
}

TEST_F(EndToEndTest, TwentyImagesFillTheTableAndLaterPairsLoadNothing) {
    for (unsigned i = 0; i < 21; ++i) {
        writeMarked(scratch.path / "many" / hex("img%02u.s19", i), i);
    }
    writeMarked(scratch.path / "many" / "more" / "late.s19", 0x77);
    const ToolResult result = run({"out.c", "0x8000", "many\\*.s19", "0x8000", "more\\*.s19"});
    EXPECT_EQ(result.status, 0);
    std::string expected;
    std::string progress = "Producing output file \"out.c\"\nChanging to directory \"many\"\n"
                           "Matching input filenames \"many\\*.s19\"\n";
    std::vector<Row> rows;
    for (unsigned i = 0; i < 20; ++i) {
        expected += arrayText(static_cast<int>(i), hex("img%02u.s19", i), 0x100, {i});
        progress += "Processing input file \"" + hex("img%02u.s19", i) + "\"\n";
        rows.push_back({0xFF, 0xFF, 0x100, 1, hex("img%02u.s19", i)});
    }
    EXPECT_EQ(output(), text(expected + trailerText(rows)));
    EXPECT_EQ(result.standardError, text(progress + "Too many input files\nToo many input files\n"));
}

TEST_F(EndToEndTest, ExactlyTwentyFilesStillReportTheFullTable) {
    for (unsigned i = 0; i < 20; ++i) {
        writeMarked(scratch.path / hex("img%02u.s19", i), i);
    }
    const ToolResult result = run({"out.c", "0x8000", "*.s19"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(
        result.standardError.substr(result.standardError.size() - text("Too many input files\n").size()),
        text("Too many input files\n"));
    EXPECT_NE(output().find("flashImage19}, // Created from img19.s19"), std::string::npos);
}

TEST_F(EndToEndTest, CrLfInputReadsLikeLfInput) {
    const std::vector<unsigned> bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    writeFile(scratch.path / "crlf.s19", sRecordFile(0x200, bytes, "\r\n"));
    ASSERT_EQ(run({"out.c", "0x8000", "crlf.s19"}).status, 0);
    EXPECT_EQ(output(), text(arrayText(0, "crlf.s19", 0x200, bytes) +
                             trailerText({{0xFF, 0xFF, 0x200, 19, "crlf.s19"}})));
}

const std::string emptyArray = "0xFF, // empty image: no byte lies below the protected start address\n};\n\n";

struct HostileInput {
    const char* name;
    std::string content;
    std::string expectedArray; // the array block after its opening line
};

// Whatever a file holds, the run ends normally with a complete output file.
TEST_F(EndToEndTest, HostileInputFilesGiveCompleteOutput) {
    std::mt19937 random(5);
    std::string noise(4096, '\0');
    for (char& c : noise) {
        c = static_cast<char>(random());
    }
    const std::string top = s1Record(0xFFF0, std::vector<unsigned>(252, 0x3C));
    const HostileInput cases[] = {
        {"nulBytes", literalBytes("S1060010\0\0AB00\n"), "/* 0x0010 */ 0x00,0xAB,0x00,};\n\n"},
        {"crOnlyLineEnds", "S1040010AA41\rS1040020BB20\r", "/* 0x0010 */ 0xAA,};\n\n"},
        {"megabyteLine", "S1050010AAAA" + std::string(1 << 20, 'F') + "\n", "/* 0x0010 */ 0xAA,0xAA,};\n\n"},
        {"emptyFile", "", emptyArray},
        {"byteCountsBelowThree", "S1000010\nS1010010AA\nS1020010AABB\n", emptyArray},
        {"byteCountFFOnAShortLine", "S1FF0010AB\n", "/* 0x0010 */ 0xAB,};\n\n"},
        {"recordRunningPastFFFF", top + "\n",
         "/* 0xFFF0 */ 0x3C,0x3C,0x3C,0x3C,0x3C,0x3C,0x3C,0x3C,0x3C,0x3C,0x3C,0x3C,0x3C,0x3C,0x3C,};\n\n"},
        {"randomBytes", noise, ""},
    };
    for (const HostileInput& c : cases) {
        writeFile(scratch.path / "h.s19", c.content);
        const ToolResult result = run({"out.c", "0xFFFF", "h.s19"});
        EXPECT_EQ(result.status, 0) << c.name;
        const std::string out = output();
        const std::string opening = text("U8 flashImage0[] = { // from h.s19 \n");
        ASSERT_EQ(out.substr(0, opening.size()), opening) << c.name;
        EXPECT_NE(out.find(text("flashImage0}, // Created from h.s19\n};\n\n")), std::string::npos) << c.name;
        if (!c.expectedArray.empty()) {
            EXPECT_EQ(out.substr(opening.size(), out.find(text("// STAMP")) - opening.size()),
                      text(c.expectedArray))
                << c.name;
        }
    }
}

TEST_F(EndToEndTest, HostileMasksEndNormallyWithAnEmptyTable) {
    const std::string longMask = std::string(4990, 'a') + "\\*.s19";
    for (const std::string& mask : {longMask, std::string("\\\\\\\\"), std::string("\\")}) {
        const ToolResult result = run({toolPath(scratch.path / "out.c"), "0xF000", mask});
        EXPECT_EQ(result.status, 0) << mask.size();
        EXPECT_NE(result.standardError.find(text("Matching input filenames \"" + mask + "\"\n")),
                  std::string::npos);
        EXPECT_EQ(output(), text(trailerText({}))) << mask.size();
    }
    const ToolResult result = run({"out.c", "0xF000", longMask});
    EXPECT_NE(result.standardError.find(text("Changing to directory \"" + std::string(4990, 'a') + "\"\n")),
              std::string::npos)
        << "the directory part is never cut short";
}

TEST_F(EndToEndTest, PairsBeyondTheTableOpenNothing) {
    writeMarked(scratch.path / "f.s19", 0x42);
    std::vector<std::string> args = {"out.c"};
    std::string progress = "Producing output file \"out.c\"\n";
    std::string arrays;
    std::vector<Row> rows;
    for (int pair = 0; pair < 25; ++pair) {
        args.insert(args.end(), {"0xF000", "f.s19"});
        if (pair < 20) {
            progress += "Changing to directory \"f.s19\"\nMatching input filenames \"f.s19\"\n"
                        "Processing input file \"f.s19\"\n";
            arrays += arrayText(pair, "f.s19", 0x100, {0x42});
            rows.push_back({0xFF, 0xFF, 0x100, 1, "f.s19"});
        }
        if (pair >= 19) {
            progress += "Too many input files\n";
        }
    }
    const ToolResult result = run(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standardError, text(progress));
    EXPECT_EQ(output(), text(arrays + trailerText(rows)));
}

// The compilers and objcopy of the build machine check the output; a Windows test program
// cannot start them, and the POSIX run covers the same writer.
#if defined(ROMWEAVE_CC)
// The generated file must compile as C99 and as C++ once U8 and U16 are defined.
TEST_F(EndToEndTest, GeneratedSourceCompilesAsCAndCxx) {
    fs::create_directory(scratch.path / "img");
    writeFile(scratch.path / "img" / "boot.s19", sRecordFile(0x0E, {1, 2, 3, 4, 5}));
    std::vector<unsigned> big(0x345, 0x5A);
    writeFile(scratch.path / "img" / "app.s19", sRecordFile(0x1234, big));
    writeFile(scratch.path / "img" / "empty.s19", "S9030000FC\n");
    if (!windowsTool()) {
        writeMarked(scratch.path / "img" / "back\\slash\\", 1);
        writeMarked(scratch.path / "img" /
                        "new\nline?"
                        "?=",
                    2);
    }
    ASSERT_EQ(run({"out.c", "0x8000", "img/*"}).status, 0);
    writeFile(scratch.path / "check.c",
              "typedef unsigned char U8;\ntypedef unsigned short U16;\n#include \"out.c\"\n"
              "int main(void) { return flashImages[0].size == 0; }\n");
    for (const std::string& compiler :
         {std::string(ROMWEAVE_CC) + " -std=c99 -pedantic-errors -Wall -Werror -x c",
          std::string(ROMWEAVE_CXX) + " -std=c++17 -pedantic-errors -Wall -Werror -x c++"}) {
        const std::string command =
            "cd '" + scratch.path.string() + "' && " + compiler + " -c check.c -o check.o";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
}

// objcopy writes the S-records; the bytes the tool puts out must be the binary's bytes.
TEST_F(EndToEndTest, BytesMatchWhatObjcopyEncoded) {
    const std::string binary = pseudoRandomBinary(0x6000 + 7, 11);
    writeFile(scratch.path / "image.bin", binary);
    for (const char* recordLength : {"16", "32", "252"}) {
        const std::string command = "cd '" + scratch.path.string() + "' && " + std::string(ROMWEAVE_OBJCOPY) +
                                    " -I binary -O srec --srec-len=" + recordLength +
                                    " --change-addresses=0x1003 image.bin image.s19";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        ASSERT_EQ(run({"out.c", "0xF000", "image.s19"}).status, 0);
        std::vector<unsigned> bytes(binary.begin(), binary.end());
        for (unsigned& byte : bytes) {
            byte &= 0xFF;
        }
        EXPECT_EQ(output(),
                  text(arrayText(0, "image.s19", 0x1003, bytes) +
                       trailerText({{0xFF, 0xFF, 0x1003, static_cast<unsigned>(bytes.size()), "image.s19"}})))
            << recordLength;
    }
}

#endif

#ifndef _WIN32
TEST_F(PosixEndToEndTest, NamesAreEscapedInTheCommentsAndShownAsTheyAreInMessages) {
    const std::string name = "odd\\\nname\t.s19";
    writeMarked(scratch.path / name, 1);
    writeMarked(scratch.path / "dangling-target" / "x", 0);
    fs::create_symlink(scratch.path / "nowhere", scratch.path / "link.s19");
    const ToolResult result = run({"out.c", "0x8000", "*.s19"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standardError, "Producing output file \"out.c\"\n"
                                    "Changing to directory \"*.s19\"\n"
                                    "Matching input filenames \"*.s19\"\n"
                                    "Failed to open input file \"link.s19\"\n"
                                    "Processing input file \"" +
                                        name + "\"\n");
    EXPECT_EQ(output(), arrayText(0, "odd\\x5C\\x0Aname\\x09.s19", 0x100, {1}) +
                            trailerText({{0xFF, 0xFF, 0x100, 1, "odd\\x5C\\x0Aname\\x09.s19"}}));
}

TEST_F(PosixEndToEndTest, EntriesOfADirectoryThatCannotBeEnteredOpenThroughIt) {
    const fs::path work = reachableScratch() / "work";
    writeMarked(work / "fw" / "a.s19", 0x11);
    writeMarked(work / "a.s19", 0x99); // what a bare name would open instead
    fs::permissions(work, fs::perms::all);
    // Listed, but not entered: read permission without search permission.
    fs::permissions(work / "fw", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const ToolResult result = run({"out.c", "0xF000", "fw/*.s19"}, work, unprivileged());
    fs::permissions(work / "fw", fs::perms::all);
    if (unprivilegedRunFailedToStart(result)) {
        GTEST_SKIP() << "the user nobody cannot start the tool from where it was built";
    }
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standardError, "Producing output file \"out.c\"\n"
                                    "Changing to directory \"fw\"\n"
                                    "Matching input filenames \"fw/*.s19\"\n"
                                    "Failed to open input file \"a.s19\"\n");
    EXPECT_EQ(withoutBuildStamp(readFile(work / "out.c")), trailerText({}));
}

// '?' stands for one character of a UTF-8 name, however many bytes it takes.
TEST_F(PosixEndToEndTest, QuestionMarkMatchesOneCharacterOfAUtf8Name) {
    writeMarked(scratch.path / "x\xC3\xA9.s19", 1);         // U+00E9
    writeMarked(scratch.path / "x\xF0\x9F\x98\x80.s19", 2); // U+1F600
    writeMarked(scratch.path / "xy1.s19", 3);
    const ToolResult result = run({"--quiet", "out.c", "0xF000", "x?.s19"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(output(), arrayText(0, "x\xC3\xA9.s19", 0x100, {1}) +
                            arrayText(1, "x\xF0\x9F\x98\x80.s19", 0x100, {2}) +
                            trailerText({{0xFF, 0xFF, 0x100, 1, "x\xC3\xA9.s19"},
                                         {0xFF, 0xFF, 0x100, 1, "x\xF0\x9F\x98\x80.s19"}}));
}

#endif

} // namespace
