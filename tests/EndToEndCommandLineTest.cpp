// The command line end to end: missing arguments, protected start addresses in every spelling,
// options, --help and --version, --quiet and "--".
#include "EndToEndSupport.h"

#include <gtest/gtest.h>

namespace {

TEST_F(EndToEndTest, MissingArgumentsGiveUsageAndNoOutput) {
    const std::vector<std::vector<std::string>> cases = {
        {}, {"out.c"}, {"out.c", "0x100"}, {"out.c", "0x100", "*.s19", "0x200"}};
    for (const auto& args : cases) {
        const ToolResult result = run(args);
        EXPECT_EQ(result.status, 1) << args.size();
        EXPECT_EQ(result.standardError, text("Arguments(s) missing\n" + usage)) << args.size();
        EXPECT_FALSE(outputExists()) << args.size();
    }
}

// The usual lines stay as they are; one more names the option that came too late.
TEST_F(EndToEndTest, OptionAfterTheOutputNameIsNamed) {
    writeFile(scratch.path / "a.s19", sRecordFile(0x10, {1}));
    struct Case {
        std::vector<std::string> args;
        std::string failure;
        std::string lateOption;
    };
    const Case cases[] = {
        {{"out.c", "0x8000", "a.s19", "--crc32"}, "Arguments(s) missing\n", "--crc32"},
        {{"out.c", "--format", "ihex", "0x8000", "a.s19"},
         "Invalid protected start address \"--format\"\n",
         "--format"},
        {{"out.c", "0x8000", "--quiet", "--strict", "a.s19"},
         "Invalid protected start address \"--strict\"\n",
         "--quiet"},
    };
    for (const Case& c : cases) {
        const ToolResult result = run(c.args);
        EXPECT_EQ(result.status, 1) << c.lateOption;
        EXPECT_EQ(result.standardError, text(c.failure + "Options come before the output file name: \"" +
                                             c.lateOption + "\" comes after it\n" + usage));
        EXPECT_FALSE(outputExists()) << c.lateOption;
    }
}

TEST_F(EndToEndTest, AddressesThatAreNoNumbersAreRejectedBeforeTheOutputIsMade) {
    writeFile(scratch.path / "a.s19", sRecordFile(0x10, {1}));
    for (const std::string address : {"zz", "", "+-1", "-", "+", " ", "x10"}) {
        const ToolResult result = run({"out.c", "0x8000", "a.s19", address, "a.s19"});
        EXPECT_EQ(result.status, 1) << address;
        const std::string message = "Invalid protected start address \"" + address + "\"\n";
        EXPECT_EQ(result.standardError, text(message + usage));
        EXPECT_FALSE(outputExists()) << address;
    }
}

TEST_F(EndToEndTest, AddressSpellingsKeepTheLow16Bits) {
    // Bytes at 0x00..0x3F: the protected start address decides how many survive. Their values
    // make every offset byte point at 0xFFxx, so both versions read 0xFF.
    std::vector<unsigned> bytes(0x40);
    for (unsigned i = 0; i < bytes.size(); ++i) {
        bytes[i] = i + 0x40;
    }
    writeFile(scratch.path / "img.s19", sRecordFile(0, bytes));
    const std::pair<std::string, unsigned> cases[] = {{"0x20", 0x20},
                                                      {"32", 0x20},
                                                      {"040", 0x20},
                                                      {"0X20", 0x20},
                                                      {"+32", 0x20},
                                                      {" 32", 0x20},
                                                      {"0x20zz", 0x20},
                                                      {"-1", 0x40},
                                                      {"65535", 0x40},
                                                      {"99999999999999999999", 0x40},
                                                      {"0xFFFFFFFFFFFF", 0x40},
                                                      {"65536", 0},
                                                      {"0", 0},
                                                      {"-2147483648", 0},
                                                      {"0x", 0},
                                                      {"08", 0},
                                                      {"0x10011", 0x11},
                                                      {"0x123450020", 0x20},
                                                      {"4295032864", 0x20},
                                                      {"-4294967264", 0x20},
                                                      {"-65535", 1}};
    for (const auto& [address, kept] : cases) {
        const ToolResult result = run({"out.c", address, "img.s19"});
        ASSERT_EQ(result.status, 0) << address;
        const std::vector<unsigned> stored(bytes.begin(), bytes.begin() + kept);
        const std::string expected =
            kept ? arrayText(0, "img.s19", 0, stored) + trailerText({{0xFF, 0xFF, 0, kept, "img.s19"}})
                 : "U8 flashImage0[] = { // from img.s19 \n"
                   "0xFF, // empty image: no byte lies below the protected start address\n};\n\n" +
                       trailerText({{0xFF, 0xFF, 0, 0, "img.s19"}});
        EXPECT_EQ(output(), text(expected)) << address;
    }
}

TEST_F(EndToEndTest, HelpAndVersionGoToStandardOutput) {
    ToolResult result = runWithOutput({"--help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standardError, "");
    for (const char* part :
         {"Usage: romweave [options] outputFilename [protectedStartAddress inputFilenameMask]*", "--strict",
          "--depfile=FILE", "--header=FILE", "--prefix=NAME", "--storage=TEXT", "--types=TYPES", "--crc32",
          "--format=FORMAT", "--quiet", "--version", "Exit status:", "Example:"}) {
        EXPECT_NE(result.standardOutput.find(part), std::string::npos) << part;
    }
    result = runWithOutput({"--version"});
    EXPECT_EQ(result.status, 0);
    const std::string version = text("romweave " ROMWEAVE_VERSION "\nbuilt ");
    EXPECT_EQ(result.standardOutput.substr(0, version.size()), version);
    EXPECT_NE(result.standardOutput.find("Copyright (c) 2026 the romweave authors. MIT License"),
              std::string::npos);
    EXPECT_TRUE(fs::is_empty(scratch.path)) << "nothing is created";
}

// One stamp per binary: the generated file's header comment shows what --version shows.
TEST_F(EndToEndTest, VersionAndGeneratedFileShowOneBuildStamp) {
    writeMarked(scratch.path / "a.s19", 0xA1);
    const ToolResult version = runWithOutput({"--version"});
    ASSERT_EQ(run({"out.c", "0xF000", "a.s19"}).status, 0);
    const std::string built = text("\nbuilt ");
    const std::size_t start = version.standardOutput.find(built);
    ASSERT_NE(start, std::string::npos) << version.standardOutput;
    const std::size_t end = version.standardOutput.find('\n', start + built.size());
    std::string stamp = version.standardOutput.substr(start + built.size(), end - start - built.size());
    if (!stamp.empty() && stamp.back() == '\r') {
        stamp.pop_back();
    }
    EXPECT_NE(readFile(scratch.path / "out.c").find("// Flash image for BDM " + stamp + text("\n")),
              std::string::npos)
        << stamp;
}

TEST_F(EndToEndTest, UnknownOptionsAndMissingValuesGiveUsageAndNoOutput) {
    writeMarked(scratch.path / "a.s19", 0xA1);
    for (const std::string option : {"--bogus", "--Strict", "---quiet", "--crc32=yes", "--headers=a.h"}) {
        const ToolResult result = run({option, "out.c", "0xF000", "a.s19"});
        EXPECT_EQ(result.status, 1) << option;
        std::string expected = "Unknown option \"" + option;
        expected += "\"\n" + optionsUsage;
        EXPECT_EQ(result.standardError, text(expected)) << option;
        EXPECT_FALSE(outputExists()) << option;
    }
    // A value joined by '=' or as the next word, which must be there and not be empty.
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--depfile"}, "Option \"--depfile\" needs a file name"},
        {{"--quiet", "--depfile", ""}, "Option \"--depfile\" needs a file name"},
        {{"--depfile=", "out.c", "0xF000", "a.s19"}, "Option \"--depfile\" needs a file name"},
        {{"--header=", "out.c", "0xF000", "a.s19"}, "Option \"--header\" needs a file name"},
        {{"--header"}, "Option \"--header\" needs a file name"},
        {{"--prefix=", "out.c", "0xF000", "a.s19"}, "Option \"--prefix\" needs a name"},
        {{"--storage", "", "out.c", "0xF000", "a.s19"}, "Option \"--storage\" needs a text"},
        {{"--storage=__code\n", "out.c", "0xF000", "a.s19"},
         "Option \"--storage\" takes text without a line end"},
        {{"--storage", "a\rb", "out.c", "0xF000", "a.s19"},
         "Option \"--storage\" takes text without a line end"},
    };
    for (const Case& c : cases) {
        const ToolResult result = run(c.args);
        EXPECT_EQ(result.status, 1) << c.message;
        EXPECT_EQ(result.standardError, text(c.message + "\n" + optionsUsage));
        EXPECT_FALSE(outputExists());
    }
}

// A prefix must begin a C identifier, or the names it starts would not compile.
TEST_F(EndToEndTest, PrefixThatBeginsNoCIdentifierIsAnOptionError) {
    writeMarked(scratch.path / "a.s19", 0xA1);
    for (const std::string prefix : {"1boot", "boot-", "boot.", "b oot", "bo\xC3\xA4t", "$"}) {
        const ToolResult result = run({"--prefix=" + prefix, "out.c", "0xF000", "a.s19"});
        EXPECT_EQ(result.status, 1) << prefix;
        std::string expected = "Invalid prefix \"" + prefix;
        expected += "\": a C identifier begins with a letter or '_' and holds only letters, digits and '_'\n";
        EXPECT_EQ(result.standardError, text(expected + optionsUsage));
        EXPECT_FALSE(outputExists()) << prefix;
    }
    // Every digit and the letters at both ends of each case, after the first character.
    for (const std::string prefix : {"boot_", "_b", "B2", "x", "boot9_", "v0123456789", "aAzZ_", "Z"}) {
        EXPECT_EQ(run({"--quiet", "--prefix", prefix, "out.c", "0xF000", "a.s19"}).status, 0) << prefix;
    }
}

TEST_F(EndToEndTest, DependencyFileOptionTakesItsValueEitherWay) {
    writeMarked(scratch.path / "a.s19", 0xA1);
    ASSERT_EQ(run({"--quiet", "--depfile=joined.d", "out.c", "0xF000", "a.s19"}).status, 0);
    ASSERT_EQ(run({"--quiet", "--depfile", "apart.d", "out.c", "0xF000", "a.s19"}).status, 0);
    EXPECT_EQ(readFile(scratch.path / "apart.d"), readFile(scratch.path / "joined.d"));
    EXPECT_NE(readFile(scratch.path / "apart.d").find("a.s19"), std::string::npos);
    EXPECT_EQ(output(), text(oneImage));
}

TEST_F(EndToEndTest, QuietLeavesOutProgressButNotFailures) {
    writeMarked(scratch.path / "fw" / "a.s19", 0xA1);
    fs::create_directory(scratch.path / "fw" / "sub");
    const ToolResult result = run({"--quiet", "out.c", "0xF000", "fw/*"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standardError, text("Failed to open input file \".\"\n"
                                         "Failed to open input file \"..\"\n"
                                         "Failed to open input file \"sub\"\n"));
    EXPECT_EQ(output(), text(oneImage));
}

TEST_F(EndToEndTest, DoubleDashEndsTheOptions) {
    writeMarked(scratch.path / "a.s19", 0xA1);
    const ToolResult result = run({"--quiet", "--", "--out.c", "0xF000", "a.s19"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(withoutBuildStamp(readFile(scratch.path / "--out.c")), text(oneImage));
}

// Options begin with two dashes: a name with one is the output, after options or with none.
TEST_F(EndToEndTest, NameWithOneDashIsTheOutputNotAnOption) {
    writeMarked(scratch.path / "a.s19", 0xA1);
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--quiet", "-x.c", "0xF000", "a.s19"}, ""},
        {{"-x.c", "0xF000", "a.s19"},
         "Producing output file \"-x.c\"\nChanging to directory \"a.s19\"\n"
         "Matching input filenames \"a.s19\"\nProcessing input file \"a.s19\"\n"},
    };
    for (const auto& [args, progress] : cases) {
        fs::remove(scratch.path / "-x.c");
        const ToolResult result = run(args);
        EXPECT_EQ(result.status, 0) << args.size();
        EXPECT_EQ(result.standardError, text(progress)) << args.size();
        EXPECT_EQ(withoutBuildStamp(readFile(scratch.path / "-x.c")), text(oneImage)) << args.size();
    }
}

#ifndef _WIN32
// Help that goes nowhere, to a full device or into a pipe that nobody reads, is a failure.
TEST_F(PosixEndToEndTest, HelpAndVersionThatCannotBeWrittenFail) {
    // The only reader of the FIFO goes away before the tool writes to it.
    const std::string closedPipe = "mkfifo pipe && exec 3<>pipe 4>pipe 3<&- && exec \"$0\" \"$1\" >&4";
    const std::pair<std::string, std::string> cases[] = {
        {"exec \"$0\" \"$1\" >/dev/full", "No space left on device"},
        {closedPipe, "Broken pipe"},
    };
    for (const auto& [command, reason] : cases) {
        for (const char* option : {"--help", "--version"}) {
            fs::remove(scratch.path / "pipe");
            const ToolResult result = runProgram({"sh", "-c", command, tool(), option}, scratch.path);
            EXPECT_EQ(result.status, 2) << command << option;
            EXPECT_EQ(result.standardError, "Failed to write standard output: " + reason + "\n")
                << command << option;
        }
    }
}

#endif

} // namespace
