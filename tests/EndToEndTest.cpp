// Runs the built tool in scratch directories and checks its exact error stream, output file
// and exit status. ROMWEAVE_TOOL in the environment names another tool than this build's. Built
// for Windows, the suite expects the Windows build's CR LF text and drive-letter paths.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <thread>
#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/mount.h>
#include <unistd.h>
#endif

namespace {

// The fallback applies when the variable is not set at all; a variable set to the empty text gives
// the empty text. The null test has to come before the conversion, since a std::string cannot be
// built from a null pointer.
std::string environment(const char* name, const char* fallback = "") {
    const char* value = std::getenv(name);
    return value ? value : fallback;
}

// Gives the path of the program under test: the environment variable ROMWEAVE_TOOL when it is set,
// otherwise the path that the build compiled in through the macro of the same name. It is worked
// out anew at each call.
std::string tool() {
    std::string path = environment("ROMWEAVE_TOOL", ROMWEAVE_TOOL);
#ifdef _WIN32
    // A cross build names the tool by its path on the build machine, which Wine shows as drive Z:.
    if (!path.empty() && path[0] == '/') {
        // The drive goes on first and the slashes are turned afterwards, so /build/romweave
        // becomes Z:\build\romweave. A path that does not begin with a slash is left as it was
        // given.
        path = "Z:" + path;
        std::replace(path.begin(), path.end(), '/', '\\');
    }
#endif
    return path;
}

// As a constexpr function rather than a macro, this lets a test pick its expectation with a plain
// if or ?:, so both branches are compiled on both systems. Code that calls one system's own
// functions still has to stand inside #ifdef.
constexpr bool windowsTool() {
#ifdef _WIN32
    return true;
#else
    return false;
#endif
}

// Text as the tool writes it: Windows text streams end lines with CR LF.
std::string text(const std::string& lines) {
    // Expected texts in the tests are written with bare LF and pass through here just before the
    // comparison. On Windows "a\n" becomes "a\r\n"; text that already held CR LF would end up with
    // two CRs, so it must not be converted twice.
    if (!windowsTool()) {
        return lines;
    }
    std::string converted;
    for (const char c : lines) {
        if (c == '\n') {
            converted += '\r';
        }
        converted += c;
    }
    return converted;
}

// A path as the tool is given it: UTF-8, in the system's own form.
std::string toolPath(const fs::path& path) {
    // In C++17 u8string returns a std::string, which is what lets the result be joined with
    // ordinary text. In C++20 its type changes and this line would no longer compile.
    return path.u8string();
}

// Kept with a bare LF, so a test joins it to its own message first and converts the whole with
// text(). The error line that comes before it differs from test to test.
const std::string usage = "Usage: romweave outputFilename [protectedStartAddress inputFilenameMask]*\n";

// Formats one number for the expected texts and for numbered file names such as img07.s19. The
// format must take exactly one unsigned int, and the result is cut at 31 characters, which the
// short formats used here never reach.
std::string hex(const char* format, unsigned value) {
    char cell[32];
    std::snprintf(cell, sizeof cell, format, value);
    return cell;
}

// The array block of an image, built independently of the tool's writer.
std::string arrayText(int slot, const std::string& name, unsigned first, const std::vector<unsigned>& bytes) {
    // The result has bare LF line ends. Traced for first = 0x0E and the bytes 1 to 5: the label
    // 0x000E, two bytes, a line end after address 0x0F, the label 0x0010, then three bytes and
    // "};" on the same line. An image with no bytes looks different in the tool's output, so tests
    // for that case spell the text out instead of calling this.
    std::string block = "U8 flashImage" + std::to_string(slot) + "[] = { // from " + name + " \n";
    // An image that starts inside a row needs its label here, because the loop writes labels at
    // multiples of 16 only. Without the condition an image starting at 0x0100 would carry its
    // first label twice.
    if (first & 0xF) {
        block += hex("/* 0x%4.4X */ ", first);
    }
    for (unsigned i = 0; i < bytes.size(); ++i) {
        const unsigned addr = first + i;
        if ((addr & 0xF) == 0) {
            block += hex("/* 0x%4.4X */ ", addr);
        }
        block += hex("0x%2.2X,", bytes[i]);
        // Rows end by address and not by count, so the first row may be shorter than 16 bytes.
        // When the last byte lies at an address ending in F, the closing "};" stands on a line of
        // its own.
        if ((addr & 0xF) == 0xF) {
            block += "\n";
        }
    }
    return block + "};\n\n";
}

// What the tool should write in one line of its table. The slot is not stored, since it follows
// from the position in the vector. Tests fill the members by position, so their order here must
// not change: {0xFF, 0xFF, 0x100, 1, "a.s19"} is both versions, load address, size, name.
struct Row {
    unsigned hardwareVersion;
    unsigned softwareVersion;
    unsigned loadAddr;
    unsigned size;
    // The name as it appears in a C comment of the output, so odd characters must already be
    // escaped here.
    std::string name;
};

// Builds what follows the arrays: the stamp line in the neutral form that withoutBuildStamp
// leaves, the type definition and the table. An empty vector gives a table with no rows, which is
// what a run without images is expected to write.
std::string trailerText(const std::vector<Row>& rows) {
    std::string trailer = std::string("// STAMP\n") + flashImageTypeText +
                          "FlashImage flashImages[] = {\n // HW v  SW v  Load a   Size\n";
    // The index serves as the slot number, so rows must be in the order in which the images were
    // loaded. The first row of the worked example reads "{0xFF, 0xFF, 0x000E, 0x0005,
    // flashImage0}, // Created from boot.s19".
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        trailer += "   {" + hex("0x%2.2X, ", row.hardwareVersion) + hex("0x%2.2X, ", row.softwareVersion) +
                   hex("0x%4.4X, ", row.loadAddr) + hex("0x%4.4X, ", row.size) + "flashImage" +
                   std::to_string(i) + "}, // Created from " + row.name + "\n";
    }
    return trailer + "};\n\n";
}

// An S-record file holding bytes from first on, 16 to a record, with a header and an end record.
std::string sRecordFile(unsigned first, const std::vector<unsigned>& bytes, const char* lineEnd = "\n") {
    std::string file = std::string("S00600004844521B") + lineEnd;
    // The last record takes what is left: 19 bytes from 0x200 give a record of 16 at 0x200 and one
    // of 3 at 0x210. The std::min keeps the end iterator inside the vector. With no bytes the file
    // holds just the header and end records.
    for (std::size_t i = 0; i < bytes.size(); i += 16) {
        const std::vector<unsigned> chunk(bytes.begin() + static_cast<long>(i),
                                          bytes.begin() + static_cast<long>(std::min(i + 16, bytes.size())));
        file += s1Record(first + static_cast<unsigned>(i), chunk) + lineEnd;
    }
    return file + "S9030000FC" + lineEnd;
}

// A copy of the tool that any user can start, wherever the build tree and the temporary
// directory lie (a home directory that only its owner may enter, say).
std::string reachableTool() {
    // Being static, the directory is made at the first call and shared by later tests until the
    // test program ends, so the tool is copied once and not for each run.
    static ScratchDirectory copy(directoryEveryUserCanReach());
    const fs::path program = copy.path / fs::path(tool()).filename();
    if (!fs::exists(program)) {
        fs::copy_file(tool(), program);
        // The permissions are those of the directory, not of the program in it. Another user needs
        // the execute bit on the directory to reach a file inside, and gets no write permission.
        fs::permissions(copy.path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
    }
    return program.string();
}

// Each test gets a new object of this class and with it an empty scratch directory. A test writes
// its inputs there, starts the tool with run and compares the status, standard error and output
// file. run also checks that standard output stayed empty, which is why help and version go
// through runWithOutput.
class EndToEndTest : public testing::Test {
  protected:
    // args leaves out the program itself. directory is the working directory of the run, from
    // which relative masks and output names are resolved, and it need not be the scratch
    // directory.
    ToolResult run(const std::vector<std::string>& args, const fs::path& directory,
                   const RunOptions& options = RunOptions()) {
        // A run as another user takes the copy from reachableTool, since the build tree may be
        // closed to that user. Other runs start the tool where it lies.
        std::vector<std::string> command = {options.asUnprivilegedUser ? reachableTool() : tool()};
        command.insert(command.end(), args.begin(), args.end());
        ToolResult result = runProgram(command, directory, options);
        // An EXPECT rather than an ASSERT: the ASSERT macros return without a value, which a
        // function that returns a result cannot do. The test goes on and reports its own findings
        // as well.
        EXPECT_EQ(result.standardOutput, "") << "nothing goes to standard output";
        return result;
    }
    ToolResult run(const std::vector<std::string>& args) { return run(args, scratch.path); }

    // A run whose standard output is part of what it does (--help, --version).
    ToolResult runWithOutput(const std::vector<std::string>& args) {
        // Builds the command as run does but leaves the check of standard output to the caller.
        std::vector<std::string> command = {tool()};
        command.insert(command.end(), args.begin(), args.end());
        return runProgram(command, scratch.path);
    }

    // Reads out.c in the scratch directory and nothing else, so a test that names another output
    // reads that file itself. The line ends are kept as the tool wrote them, and the expected side
    // therefore goes through text() wherever the test may run on Windows.
    std::string output() const { return withoutBuildStamp(readFile(scratch.path / "out.c")); }
    bool outputExists() const { return fs::exists(scratch.path / "out.c"); }

    // Writes an image with one byte, marked so that each file's array can be told apart.
    void writeMarked(const fs::path& path, unsigned marker) {
        // Makes the missing directories on the way, so a test can name a nested path at once. The
        // one byte lies at 0x0100, which is why the expected table row for such a file is {0xFF,
        // 0xFF, 0x100, 1, name}; the marker must fit in a byte.
        fs::create_directories(path.parent_path());
        writeFile(path, sRecordFile(0x0100, {marker}));
    }

    ScratchDirectory scratch;
};

TEST_F(EndToEndTest, MissingArgumentsGiveUsageAndNoOutput) {
    // Nothing, an output without a pair, a pair cut short, and a second pair cut short behind a
    // complete one. The number of arguments differs in each case, so it can label a failure.
    const std::vector<std::vector<std::string>> cases = {
        {}, {"out.c"}, {"out.c", "0x100"}, {"out.c", "0x100", "*.s19", "0x200"}};
    for (const auto& args : cases) {
        const ToolResult result = run(args);
        // The exit statuses are the same throughout the suite: 1 for a wrong command line, 2 for
        // an output that cannot be written, 3 for an error that strict mode finds.
        EXPECT_EQ(result.status, 1) << args.size();
        EXPECT_EQ(result.standardError, text("Arguments(s) missing\n" + usage)) << args.size();
        EXPECT_FALSE(outputExists()) << args.size();
    }
}

TEST_F(EndToEndTest, AddressesThatAreNoNumbersAreRejectedBeforeTheOutputIsMade) {
    writeFile(scratch.path / "a.s19", sRecordFile(0x10, {1}));
    // Texts in which no number begins. Some that look just as wrong, such as "0x" and "08", do
    // count as numbers and are covered by the test of address spellings below.
    for (const std::string address : {"zz", "", "+-1", "-", "+", " ", "x10"}) {
        // The bad address is in the second pair, behind a good one with an existing file. The
        // missing output therefore shows that addresses are checked ahead of any work, and not
        // when their pair's turn comes.
        const ToolResult result = run({"out.c", "0x8000", "a.s19", address, "a.s19"});
        EXPECT_EQ(result.status, 1) << address;
        const std::string message = "Invalid protected start address \"" + address + "\"\n";
        EXPECT_EQ(result.standardError, text(message + usage));
        EXPECT_FALSE(outputExists()) << address;
    }
}

TEST_F(EndToEndTest, WorkedExampleByteForByte) {
    // Two records that meet at a row boundary, with no header or end record: 0x0E and 0x0F from
    // the first, 0x10 to 0x12 from the second. Together they form one image of 5 bytes.
    writeFile(scratch.path / "boot.s19", s1Record(0x0E, {1, 2}) + "\n" + s1Record(0x10, {3, 4, 5}) + "\n");
    const ToolResult result = run({"out.c", "0x8000", "boot.s19"});
    EXPECT_EQ(result.status, 0);
    // A mask without a separator is tried whole as a directory, hence the second message. Entering
    // a plain file fails, the run stays where it is, and the mask is then matched there.
    EXPECT_EQ(result.standardError, text("Producing output file \"out.c\"\n"
                                         "Changing to directory \"boot.s19\"\n"
                                         "Matching input filenames \"boot.s19\"\n"
                                         "Processing input file \"boot.s19\"\n"));
    // The array is written out literally here, so that at least one test of the layout does not
    // lean on arrayText.
    EXPECT_EQ(output(), text("U8 flashImage0[] = { // from boot.s19 \n"
                             "/* 0x000E */ 0x01,0x02,\n"
                             "/* 0x0010 */ 0x03,0x04,0x05,};\n\n" +
                             trailerText({{0xFF, 0xFF, 0x000E, 0x0005, "boot.s19"}})));
}

TEST_F(EndToEndTest, AddressSpellingsKeepTheLow16Bits) {
    // Bytes at 0x00..0x3F: the protected start address decides how many survive. Their values
    // make every offset byte point at 0xFFxx, so both versions read 0xFF.
    std::vector<unsigned> bytes(0x40);
    // The versions are found at the protected start minus the offset byte, which lies two below
    // the protected start. For 0x20 that is the byte at 0x1E, holding 0x5E, and 0x20 - 0x5E is
    // 0xFFC2 in 16 bits, where nothing is loaded.
    for (unsigned i = 0; i < bytes.size(); ++i) {
        bytes[i] = i + 0x40;
    }
    writeFile(scratch.path / "img.s19", sRecordFile(0, bytes));
    // The second number is how many of the 0x40 bytes are kept, not the address itself. "-1" means
    // 0xFFFF, above the whole image, so 0x40 are kept. "040" is octal 32; "08" stops at the 8,
    // which is no octal digit, and gives 0. "4295032864" is 0x100010020, whose low 16 bits are
    // 0x20, and "-65535" leaves 1.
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
        // An ASSERT, since a failed run would leave the previous case's out.c in place to be
        // compared.
        ASSERT_EQ(result.status, 0) << address;
        // Bytes at or above the protected start are dropped, so what remains is the front part of
        // the input.
        const std::vector<unsigned> stored(bytes.begin(), bytes.begin() + kept);
        // With nothing kept, the array still holds a single 0xFF, because C allows no empty
        // initializer, while the table row gives size 0.
        const std::string expected =
            kept ? arrayText(0, "img.s19", 0, stored) + trailerText({{0xFF, 0xFF, 0, kept, "img.s19"}})
                 : "U8 flashImage0[] = { // from img.s19 \n"
                   "0xFF, // empty image: no byte lies below the protected start address\n};\n\n" +
                       trailerText({{0xFF, 0xFF, 0, 0, "img.s19"}});
        EXPECT_EQ(output(), text(expected)) << address;
    }
}

TEST_F(EndToEndTest, VersionBytesComeThroughTheOffsetByte) {
    // Protected start 0x80; offset 0x10 at 0x7E puts the versions at 0x70 and 0x71.
    std::vector<unsigned> bytes(0x20, 0xEE);
    // The image starts at 0x60, so index 0x10 is address 0x70, index 0x11 is 0x71 and index 0x1E
    // is 0x7E. The other bytes are 0xEE, so a version read from a wrong place shows up as 0xEE or
    // 0xFF.
    bytes[0x10] = 0x07;
    bytes[0x11] = 0x2A;
    bytes[0x1E] = 0x10;
    writeFile(scratch.path / "v.s19", sRecordFile(0x60, bytes));
    ASSERT_EQ(run({"out.c", "0x80", "v.s19"}).status, 0);
    EXPECT_EQ(output(),
              text(arrayText(0, "v.s19", 0x60, bytes) + trailerText({{0x07, 0x2A, 0x60, 0x20, "v.s19"}})));
}

TEST_F(EndToEndTest, OutputThatCannotBeCreatedReadsNoInputAndFails) {
    writeFile(scratch.path / "a.s19", sRecordFile(0x10, {1}));
    fs::create_directory(scratch.path / "folder.c");
    // One name is taken by a directory, the other lies in a directory that does not exist. Both
    // fail when the output is opened, before any progress message.
    for (const std::string name : {"folder.c", "missing-dir/out.c"}) {
        const ToolResult result = run({name, "0x8000", "a.s19"});
        EXPECT_EQ(result.status, 2) << name;
        // The message has no line end, so it is compared without text(). Its standing alone also
        // shows that no input was looked for.
        EXPECT_EQ(result.standardError, "Failed to open output file \"" + name + "\"") << name;
    }
    EXPECT_TRUE(fs::is_directory(scratch.path / "folder.c"));
}

TEST_F(EndToEndTest, MasksMatchingNothingGiveAnEmptyTable) {
    // The directory exists and is empty, so the second mask fails for lack of files and not for
    // lack of a directory.
    fs::create_directory(scratch.path / "fw");
    const ToolResult result = run({"out.c", "0x8000", "*.s19", "0x8000", "fw\\*.s19"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standardError, text("Producing output file \"out.c\"\n"
                                         "Changing to directory \"*.s19\"\n"
                                         "Matching input filenames \"*.s19\"\n"
                                         "Changing to directory \"fw\"\n"
                                         "Matching input filenames \"fw\\*.s19\"\n"));
    // Without --strict a table with no rows is a success. Strict mode refuses the same result with
    // status 3.
    EXPECT_EQ(output(), text(trailerText({})));
}

TEST_F(EndToEndTest, MaskDirectoryIsEnteredAndItsFilesOpenThere) {
    const fs::path fw = scratch.path / "fw";
    // Two files that match, one with another ending, and one in a nested directory that is again
    // called fw. The nested one would turn up if the mask's directory were applied a second time
    // after it had been entered.
    writeMarked(fw / "fw1.s19", 0x11);
    writeMarked(fw / "fw2.s19", 0x12);
    writeMarked(fw / "other.hex", 0x99);
    writeMarked(fw / "fw" / "fw9.s19", 0x19);
    fs::create_directory(scratch.path / "sibling");
    const std::string absolute = toolPath(fw) + (windowsTool() ? "\\" : "/");
    const std::string both =
        text(arrayText(0, "fw1.s19", 0x100, {0x11}) + arrayText(1, "fw2.s19", 0x100, {0x12}) +
             trailerText({{0xFF, 0xFF, 0x100, 1, "fw1.s19"}, {0xFF, 0xFF, 0x100, 1, "fw2.s19"}}));
    // Each case is a mask and the directory the run starts in. Both kinds of slash, an absolute
    // path, a way over the parent directory and a bare mask must lead to the same two files.
    const std::pair<std::string, fs::path> cases[] = {
        {"fw\\fw*.s19", scratch.path},
        {"fw/fw*.s19", scratch.path},
        {absolute + "fw?.s19", scratch.path},
        {"..\\fw\\fw*.s19", scratch.path / "sibling"},
        {"*.s19", fw},
    };
    for (const auto& [mask, directory] : cases) {
        // The output is given by its absolute path because the starting directory changes from
        // case to case, while output() reads the scratch directory.
        const ToolResult result = run({toolPath(scratch.path / "out.c"), "0x8000", mask}, directory);
        EXPECT_EQ(result.status, 0) << mask;
        EXPECT_EQ(output(), both) << mask;
    }
    // The messages quote the mask as it was given, so they are compared for one spelling rather
    // than for all of them.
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
    // A decoy. After the first pair the run is in a, so b\*.s19 means a/b and finds two.s19.
    // Marker 3 in the output would mean that the second mask was resolved from the starting
    // directory.
    writeMarked(scratch.path / "b" / "wrong.s19", 3);
    const ToolResult result = run({"out.c", "0x8000", "a\\*.s19", "0x8000", "b\\*.s19"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(output(),
              text(arrayText(0, "one.s19", 0x100, {1}) + arrayText(1, "two.s19", 0x100, {2}) +
                   trailerText({{0xFF, 0xFF, 0x100, 1, "one.s19"}, {0xFF, 0xFF, 0x100, 1, "two.s19"}})));
}

TEST_F(EndToEndTest, RootMaskEntersTheRootAndLaterPairsResolveFromThere) {
    writeMarked(scratch.path / "fw" / "a.s19", 0xA1);
    // The way to the same file as seen from the root. For a scratch directory /tmp/x this is
    // tmp/x/fw/a.s19, and the decoy on the next line is then /tmp/x/tmp/x/fw/a.s19.
    const fs::path fromRoot = scratch.path.relative_path() / "fw" / "a.s19";
    writeMarked(scratch.path / fromRoot, 0x99); // what the same mask finds from the starting directory
    // A name that nothing in the root holds: the first pair only moves.
    const std::string rootMask = (windowsTool() ? "\\" : "/") + scratch.path.filename().string() + ".s19";
    const ToolResult result = run({"out.c", "0xF000", rootMask, "0xF000", toolPath(fromRoot)});
    EXPECT_EQ(result.status, 0);
    // For a mask directly below the root the directory part is the separator itself. If it were
    // dropped like other trailing separators, nothing would be left to enter, and the second pair
    // would find the decoy marked 0x99.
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
    // This file must not be found. Although the directory cannot be entered, the mask keeps its
    // directory part, so *.s19 is not matched against the starting directory.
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
    // A directory whose name matches and sorts between the two files. It fails to open and uses up
    // no slot, so c.s19 must become flashImage1.
    fs::create_directory(dir / "b.s19");
    writeMarked(dir / "c.s19", 0xC);
    const ToolResult result = run({"out.c", "0x8000", "mixed\\*"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(output(),
              text(arrayText(0, "a.s19", 0x100, {0xA}) + arrayText(1, "c.s19", 0x100, {0xC}) +
                   trailerText({{0xFF, 0xFF, 0x100, 1, "a.s19"}, {0xFF, 0xFF, 0x100, 1, "c.s19"}})));
    // A mask of * also lists the entries for the directory itself and its parent. The messages are
    // looked for one by one, so this test does not fix their order.
    for (const char* name : {".", "..", "b.s19"}) {
        EXPECT_NE(
            result.standardError.find(text("Failed to open input file \"" + std::string(name) + "\"\n")),
            std::string::npos)
            << name;
    }
}

TEST_F(EndToEndTest, TwentyImagesFillTheTableAndLaterPairsLoadNothing) {
    // One file more than the table holds: img00 to img19 get the slots and img20 is left out.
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
        // Slot and marker both equal i, so a file that landed in the wrong slot would show in the
        // array as well as in the table.
        rows.push_back({0xFF, 0xFF, 0x100, 1, hex("img%02u.s19", i)});
    }
    EXPECT_EQ(output(), text(expected + trailerText(rows)));
    // The first message comes when the table has filled up in the first pair, the second stands
    // for the whole later pair. That pair enters and searches nothing, so no line about its
    // directory or mask appears.
    EXPECT_EQ(result.standardError, text(progress + "Too many input files\nToo many input files\n"));
}

TEST_F(EndToEndTest, ExactlyTwentyFilesStillReportTheFullTable) {
    for (unsigned i = 0; i < 20; ++i) {
        writeMarked(scratch.path / hex("img%02u.s19", i), i);
    }
    const ToolResult result = run({"out.c", "0x8000", "*.s19"});
    EXPECT_EQ(result.status, 0);
    // The message comes as soon as the last slot is taken, even though no file is left out here.
    // Only the last line is compared, since the progress before it is covered above.
    EXPECT_EQ(
        result.standardError.substr(result.standardError.size() - text("Too many input files\n").size()),
        text("Too many input files\n"));
    // Slots count from 0, so the twentieth image is flashImage19.
    EXPECT_NE(output().find("flashImage19}, // Created from img19.s19"), std::string::npos);
}

TEST_F(EndToEndTest, CrLfInputReadsLikeLfInput) {
    // Nineteen bytes make two data records, so a CR LF also stands between records and not just at
    // the end of the file.
    const std::vector<unsigned> bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    writeFile(scratch.path / "crlf.s19", sRecordFile(0x200, bytes, "\r\n"));
    ASSERT_EQ(run({"out.c", "0x8000", "crlf.s19"}).status, 0);
    EXPECT_EQ(output(), text(arrayText(0, "crlf.s19", 0x200, bytes) +
                             trailerText({{0xFF, 0xFF, 0x200, 19, "crlf.s19"}})));
}

// What follows the opening line when an image has no bytes: the 0xFF that keeps the array valid C,
// and the end of the array.
const std::string emptyArray = "0xFF, // empty image: no byte lies below the protected start address\n};\n\n";

// One malformed file and what the tool should make of it. The cases run under the protected start
// address 0xFFFF, so nearly the whole address range is kept.
struct HostileInput {
    const char* name;
    // A std::string and not a character pointer, because the content may hold NUL bytes that would
    // end a C string early. An empty expectedArray below means that the array's content is not
    // compared.
    std::string content;
    std::string expectedArray; // the array block after its opening line
};

// Whatever a file holds, the run ends normally with a complete output file.
TEST_F(EndToEndTest, HostileInputFilesGiveCompleteOutput) {
    // The generator starts from a constant seed and its sequence is laid down by the C++ standard,
    // so the noise is the same in every run and on every system.
    std::mt19937 random(5);
    std::string noise(4096, '\0');
    for (char& c : noise) {
        c = static_cast<char>(random());
    }
    // 252 data bytes are the most a record can hold: with two address bytes and the checksum the
    // byte count is 255. From 0xFFF0 on the data would run past 0xFFFF. The protected start cuts
    // it to 0xFFF0 to 0xFFFE, and the expected load address of 0xFFF0 shows that nothing wrapped
    // round to 0.
    const std::string top = s1Record(0xFFF0, std::vector<unsigned>(252, 0x3C));
    // In nulBytes the count 06 promises three data bytes, and the two NULs read as one byte 0x00
    // in front of AB and 00. With CR alone the file is a single line, so the second record is
    // never seen. In megabyteLine the count 05 stops reading after two bytes. Counts below 3 leave
    // no room for data. The count FF on a short line gives the one byte that is there.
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
        // An ASSERT, because the comparison further down cuts the output by the length of this
        // opening.
        ASSERT_EQ(out.substr(0, opening.size()), opening) << c.name;
        // The last row followed by the end of the table shows that the file was written through to
        // its end.
        EXPECT_NE(out.find(text("flashImage0}, // Created from h.s19\n};\n\n")), std::string::npos) << c.name;
        if (!c.expectedArray.empty()) {
            // Cuts out what lies between the opening line and the stamp, which is the array's
            // bytes and its closing.
            EXPECT_EQ(out.substr(opening.size(), out.find(text("// STAMP")) - opening.size()),
                      text(c.expectedArray))
                << c.name;
        }
    }
}

TEST_F(EndToEndTest, HostileMasksEndNormallyWithAnEmptyTable) {
    // 4996 characters in all, more than the 4096 that Linux allows for a path, so a buffer of the
    // usual size would not hold the mask.
    const std::string longMask = std::string(4990, 'a') + "\\*.s19";
    // Besides the long mask, four backslashes and a single one: masks of separators alone, with no
    // name left to match.
    for (const std::string& mask : {longMask, std::string("\\\\\\\\"), std::string("\\")}) {
        const ToolResult result = run({toolPath(scratch.path / "out.c"), "0xF000", mask});
        EXPECT_EQ(result.status, 0) << mask.size();
        // Only this line is searched for, since the message about the directory differs between
        // the three masks. It proves that the mask is shown at its full length.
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
    // Each pair loads the same file again, and each time it takes a slot of its own. Pairs 0 to 18
    // just load. Pair 19 loads and fills the table, so its progress is followed by the message.
    // Pairs 20 to 24 give the message alone, which makes six messages in all.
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

// The whole output, with LF line ends, of a run that loads just the file written by writeMarked as
// a.s19 with marker 0xA1. Later tests compare against it, so they must use that name and marker.
const std::string oneImage =
    arrayText(0, "a.s19", 0x100, {0xA1}) + trailerText({{0xFF, 0xFF, 0x100, 1, "a.s19"}});

TEST_F(EndToEndTest, TheOutputInASearchedDirectoryIsNoInput) {
    writeMarked(scratch.path / "fw" / "a.s19", 0xA1);
    // In the first pass the output does not exist before the run, in the second it is already
    // there and matches the mask. Both must give the same text.
    for (const char* pass : {"new output", "replaced output"}) {
        const ToolResult result = run({"fw/images.c", "0xF000", "fw/*"});
        EXPECT_EQ(result.status, 0) << pass;
        // The output is passed over in silence: neither a processing line nor a failure names
        // images.c.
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

TEST_F(EndToEndTest, HelpAndVersionGoToStandardOutput) {
    // Help is a success, so it goes to standard output with status 0 and leaves standard error
    // empty. The same usage line with an error goes to standard error.
    ToolResult result = runWithOutput({"--help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standardError, "");
    for (const char* part :
         {"Usage: romweave [options] outputFilename [protectedStartAddress inputFilenameMask]*", "--strict",
          "--depfile=FILE", "--quiet", "--version", "Exit status:", "Example:"}) {
        EXPECT_NE(result.standardOutput.find(part), std::string::npos) << part;
    }
    result = runWithOutput({"--version"});
    EXPECT_EQ(result.status, 0);
    // ROMWEAVE_VERSION is a string literal that the compiler joins to its neighbours. What follows
    // "built " depends on the build, so only the beginning is compared.
    const std::string version = text("romweave " ROMWEAVE_VERSION "\nbuilt ");
    EXPECT_EQ(result.standardOutput.substr(0, version.size()), version);
    EXPECT_TRUE(fs::is_empty(scratch.path)) << "nothing is created";
}

TEST_F(EndToEndTest, UnknownOptionsAndMissingValuesGiveUsageAndNoOutput) {
    // The input is good and the other arguments are complete, so a tool that merely skipped the
    // option would succeed and create out.c.
    writeMarked(scratch.path / "a.s19", 0xA1);
    // An unknown name, --depfile without and with an empty value, a capital letter, and three
    // dashes. The message quotes the option whole, together with its equals sign.
    for (const std::string option : {"--bogus", "--depfile", "--depfile=", "--Strict", "---quiet"}) {
        const ToolResult result = run({option, "out.c", "0xF000", "a.s19"});
        EXPECT_EQ(result.status, 1) << option;
        std::string expected = "Unknown option \"" + option;
        expected += "\"\n" + usage;
        EXPECT_EQ(result.standardError, text(expected)) << option;
        EXPECT_FALSE(outputExists()) << option;
    }
}

TEST_F(EndToEndTest, QuietLeavesOutProgressButNotFailures) {
    writeMarked(scratch.path / "fw" / "a.s19", 0xA1);
    // A directory matched by the mask, so that one failure comes from a named entry and not just
    // from the two dot entries.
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
    // Without the double dash before it, --out.c would be refused as an unknown option. The file
    // is then read by that name, since output() looks for out.c.
    const ToolResult result = run({"--quiet", "--", "--out.c", "0xF000", "a.s19"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(withoutBuildStamp(readFile(scratch.path / "--out.c")), text(oneImage));
}

// Options begin with two dashes: a name with one is the output, after options or with none.
TEST_F(EndToEndTest, NameWithOneDashIsTheOutputNotAnOption) {
    writeMarked(scratch.path / "a.s19", 0xA1);
    // The arguments and the progress expected for them. The first case is silent because of
    // --quiet; the second puts the name first, where an option could also stand.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--quiet", "-x.c", "0xF000", "a.s19"}, ""},
        {{"-x.c", "0xF000", "a.s19"},
         "Producing output file \"-x.c\"\nChanging to directory \"a.s19\"\n"
         "Matching input filenames \"a.s19\"\nProcessing input file \"a.s19\"\n"},
    };
    for (const auto& [args, progress] : cases) {
        // Both cases write the same file, so the earlier one is removed to show that each run
        // makes its own.
        fs::remove(scratch.path / "-x.c");
        const ToolResult result = run(args);
        EXPECT_EQ(result.status, 0) << args.size();
        EXPECT_EQ(result.standardError, text(progress)) << args.size();
        EXPECT_EQ(withoutBuildStamp(readFile(scratch.path / "-x.c")), text(oneImage)) << args.size();
    }
}

// A path as strict mode shows it: relative to the starting directory, with the system's separator.
std::string shown(const std::string& directory, const std::string& name) {
    return directory + (windowsTool() ? "\\" : "/") + name;
}

// One input tree and the complete error text for it. Where files is empty, the directory fw is
// there but holds nothing.
struct StrictCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files; // path below fw, content
    std::vector<std::string> masks;                         // each with protected start 0xF000
    // The whole of standard error with LF line ends. Line numbers in it count from 1 within the
    // input file.
    std::string errors;
};

TEST_F(EndToEndTest, StrictModeNamesEveryErrorAndKeepsTheOldOutput) {
    const std::string good = sRecordFile(0x100, {1});
    // Worked numbers for badRecords: S1050110ABCD00 sums to 05+01+10+AB+CD = 18E, whose low byte
    // 8E has the complement 71, not 00. A record needs four characters plus two per counted byte,
    // so 07 promises 18, 05 promises 14 and FF promises 514. A line gives one error at most:
    // S1040106AA00 followed by " ;" is named for its checksum (0x4A) alone.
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
         {{"short.s19", good + "S10G0160ABCD00\nS103\n"}},
         {"fw/*.s19"},
         shown("fw", "short.s19") + ":4: error: S1 record holds a character that is not a hex digit\n" +
             shown("fw", "short.s19") +
             ":5: error: S1 record byte count 0x03 promises 10 characters, the line holds 4\n"},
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
        // Every case gets a directory of its own in place of the fixture's, so nothing from an
        // earlier case can match a mask or upset the count of entries.
        ScratchDirectory directory;
        fs::create_directory(directory.path / "fw");
        for (const auto& [name, content] : c.files) {
            writeFile(directory.path / "fw" / name, content);
        }
        // An older output and an older dependency file are set out first, because the point is
        // that a strict error leaves both as they were.
        writeFile(directory.path / "out.c", "old output\n");
        writeFile(directory.path / "out.d", "old rule\n");
        std::vector<std::string> args = {"--strict", "--quiet", "--depfile=out.d", "out.c"};
        for (const std::string& mask : c.masks) {
            // Every mask needs an address before it. 0xF000 leaves the images at 0x100 untouched
            // and cuts off the one at 0xF100.
            args.insert(args.end(), {"0xF000", mask});
        }
        const ToolResult result = run(args, directory.path);
        EXPECT_EQ(result.status, 3) << c.name;
        EXPECT_EQ(result.standardError, text(c.errors)) << c.name;
        EXPECT_EQ(readFile(directory.path / "out.c"), "old output\n") << c.name;
        EXPECT_EQ(readFile(directory.path / "out.d"), "old rule\n") << c.name;
        // The three are fw, out.c and out.d. A temporary left behind by the failed run would be a
        // fourth.
        EXPECT_EQ(std::distance(fs::directory_iterator(directory.path), {}), 3) << c.name;
    }
}

TEST_F(EndToEndTest, StrictModePassesGoodInputAndExactlyTwentyImages) {
    // Writes img00 to img20. The last one is moved out of fw below, which leaves exactly twenty,
    // and is copied back for the second run.
    for (unsigned i = 0; i < 21; ++i) {
        writeMarked(scratch.path / "fw" / hex("img%02u.s19", i), i);
    }
    fs::create_directory(scratch.path / "fw" / "a-sub.s19"); // a directory is no file that failed
    fs::rename(scratch.path / "fw" / "img20.s19", scratch.path / "img20.s19");
    ToolResult result = run({"--strict", "--quiet", "out.c", "0xF000", "fw/*.s19"});
    EXPECT_EQ(result.status, 0);
    // A full table is reported as in a normal run, but strict mode counts it as an error only when
    // a file is left out. The directory fails to open and is no error either, so the status stays
    // 0.
    EXPECT_EQ(result.standardError, text("Failed to open input file \"a-sub.s19\"\nToo many input files\n"));

    // A 21st file, in the same pair and in a later one: each is named.
    fs::copy_file(scratch.path / "img20.s19", scratch.path / "fw" / "img20.s19");
    writeMarked(scratch.path / "fw" / "late" / "x.s19", 1);
    result = run({"--strict", "--quiet", "out.c", "0xF000", "fw/*.s19", "0xF000", "late/*.s19"});
    EXPECT_EQ(result.status, 3);
    // The strict messages name a file from the starting directory, hence fw/late/x.s19 although
    // the mask said late. The older "Too many input files" line stands before each of them.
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
    // With 252 data bytes a record has 4 + 2 * 255 = 514 characters, the longest there can be.
    // Blanks behind it, and the line of 600 blanks, go beyond any record.
    const std::vector<unsigned> longData(252, 0x5A);
    // The last record ends in a tab with no line end after it, so the end of the file has to serve
    // as the end of the line.
    writeFile(scratch.path / "blank.s19", "S00600004844521B\r\n" + s1Record(0x100, {1}) +
                                              " \t \r\n\r\n \t\n\n" + std::string(600, ' ') + "\r\n" +
                                              s1Record(0x200, longData) + "\r\n" + s1Record(0x300, longData) +
                                              std::string(50, '\t') + "\n" + s1Record(0x400, {4}) + "\t");
    const ToolResult result = run({"--strict", "--quiet", "out.c", "0xF000", "blank.s19"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standardError, "");
    // The image runs from 0x100 to 0x400, which is 0x301 bytes, and an index is the address less
    // 0x100. Gaps between records read as 0xFF, so the vector starts out filled with that.
    std::vector<unsigned> bytes(0x301, 0xFF);
    bytes[0] = 1;
    // Index 0x100 is address 0x200, and 0x200 in the next line is address 0x300. Each record fills
    // 252 bytes, leaving four of 0xFF up to the next boundary.
    std::fill_n(bytes.begin() + 0x100, 252, 0x5A);
    std::fill_n(bytes.begin() + 0x200, 252, 0x5A);
    bytes[0x300] = 4;
    EXPECT_EQ(output(), text(arrayText(0, "blank.s19", 0x100, bytes) +
                             trailerText({{0xFF, 0xFF, 0x100, 0x301, "blank.s19"}})));
}

// The rule as Make reads it: blanks, '#' and '$' escaped as GCC escapes them.
std::string makePath(const fs::path& path) {
    std::string escaped;
    for (const char c : toolPath(path)) {
        escaped += c == ' '   ? std::string("\\ ")
                   : c == '#' ? std::string("\\#")
                   : c == '$' ? std::string("$$")
                              : std::string(1, c);
    }
    return escaped;
}

// The dependency file's text: the rule, then an empty rule for each prerequisite, with every
// path already as Make reads it.
std::string dependencyRule(const std::string& target, const std::vector<std::string>& prerequisites) {
    // With target out.c and the prerequisite a, the text is "out.c: \", then " a" on the next
    // line, an empty line, and "a:". The empty rule keeps Make from stopping with an error once a
    // prerequisite has been deleted.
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
    // The names bring in each character that makePath escapes: a blank in the directory and in the
    // first file, '#' in the first file, '$' in the second.
    writeMarked(fw / "a #1.s19", 1);
    writeMarked(fw / "b$.s19", 2);
    // Matches the mask but is a directory, so it is no prerequisite. The directory none of the
    // second pair does not exist and is not listed either.
    fs::create_directory(fw / "sub.s19");
    fs::create_directory(scratch.path / "deps");
    // The name of the dependency file is relative while the first pair changes the directory. It
    // has to end up below the starting directory and not below fw dir.
    const ToolResult result =
        run({"--quiet", "--depfile=deps/out.d", "out.c", "0xF000", "fw dir/*.s19", "0xF000", "none/*.s19"});
    EXPECT_EQ(result.status, 0);
    // The paths in the rule are absolute, so it holds wherever Make is started. The searched
    // directory is listed ahead of its files; its time changes when a file is added or removed,
    // which makes Make run the tool again.
    const std::string expected = dependencyRule(
        makePath(scratch.path / "out.c"), {makePath(fw), makePath(fw / "a #1.s19"), makePath(fw / "b$.s19")});
    EXPECT_EQ(readFile(scratch.path / "deps" / "out.d"), text(expected))
        << "relative to where the run started";
}

TEST_F(EndToEndTest, DependencyFileNamesAPrerequisiteOnceHoweverOftenItIsFound) {
    writeMarked(scratch.path / "a.s19", 1);
    writeMarked(scratch.path / "b.s19", 2);
    // a.s19 is found three times, b.s19 twice and the directory is searched three times, yet each
    // is named once, in the order in which it was first found.
    const ToolResult result =
        run({"--quiet", "--depfile=out.d", "out.c", "0xF000", "*.s19", "0xF000", "*.s19", "0xF000", "a.s19"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(readFile(scratch.path / "out.d"),
              text(dependencyRule(makePath(scratch.path / "out.c"),
                                  {makePath(scratch.path), makePath(scratch.path / "a.s19"),
                                   makePath(scratch.path / "b.s19")})));
}

TEST_F(EndToEndTest, DependencyFileIsNotWrittenWhenTheOutputFails) {
    writeMarked(scratch.path / "a.s19", 1);
    writeFile(scratch.path / "out.d", "old rule\n");
    // A directory under the output's name makes opening the output fail, which ends the run with
    // status 2.
    fs::create_directory(scratch.path / "folder.c");
    EXPECT_EQ(run({"--depfile=out.d", "folder.c", "0xF000", "a.s19"}).status, 2);
    EXPECT_EQ(readFile(scratch.path / "out.d"), "old rule\n");
    // The three are a.s19, out.d and folder.c.
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path), {}), 3) << "no temporary is left";
}

TEST_F(EndToEndTest, DependencyFileThatIsTheOutputIsRefusedBeforeAnythingIsOpened) {
    writeMarked(scratch.path / "a.s19", 0xA1);
    fs::create_directory(scratch.path / "sub");
    writeFile(scratch.path / "same.c", "old output\n");
    // Two names for one file. No comparison of paths can show that; the files themselves have to
    // be compared.
    fs::create_hard_link(scratch.path / "same.c", scratch.path / "hard.c");
    // The dependency file and the output. The last pair names a file that does not exist yet, so
    // it has no identity to compare and the paths must be brought to one form first.
    std::vector<std::pair<std::string, std::string>> cases = {
        {"same.c", "same.c"}, {"./same.c", "same.c"}, {"sub/../same.c", "same.c"},
        {"hard.c", "same.c"}, {"new.c", "./new.c"},
    };
    if (windowsTool()) {
        // Windows file names ignore case, so these spellings also mean the same file there, for an
        // existing output and for a new one.
        cases.push_back({"SAME.C", "same.c"});
        cases.push_back({"sub\\..\\new.c", "NEW.c"});
    }
    for (const auto& [dependencyFile, output] : cases) {
        const ToolResult result = run({"--depfile=" + dependencyFile, output, "0xF000", "a.s19"});
        EXPECT_EQ(result.status, 1) << dependencyFile;
        std::string expected = "The dependency file \"" + dependencyFile;
        expected += "\" is the output file\n" + usage;
        EXPECT_EQ(result.standardError, text(expected)) << dependencyFile;
        EXPECT_EQ(readFile(scratch.path / "same.c"), "old output\n") << dependencyFile;
        EXPECT_FALSE(fs::exists(scratch.path / "new.c")) << dependencyFile;
        // The four are a.s19, sub, same.c and hard.c.
        EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path), {}), 4) << dependencyFile;
    }
}

TEST_F(EndToEndTest, DependencyFileThatCannotBeMadeFailsBeforeTheOutputIsReplaced) {
    writeMarked(scratch.path / "a.s19", 0xA1);
    writeFile(scratch.path / "out.c", "old output\n");
    fs::create_directory(scratch.path / "folder.d");
    // A full device takes the file but not its text, which is found only once all is written.
    const std::string fullDevice = windowsTool() ? "Z:\\dev\\full" : "/dev/full";
    // A missing directory and a name taken by a directory. The full device joins them where the
    // system has one, /dev/full on Linux and the same under Wine.
    std::vector<std::string> names = {"missing/out.d", "folder.d"};
    if (fs::exists(fullDevice)) {
        names.push_back(fullDevice);
    }
    for (const std::string& name : names) {
        const ToolResult result = run({"--quiet", "--depfile=" + name, "out.c", "0xF000", "a.s19"});
        EXPECT_EQ(result.status, 2) << name;
        EXPECT_EQ(result.standardError, text("Failed to write dependency file \"" + name + "\"\n")) << name;
        // The dependency file has to be complete before the output is replaced. In the other order
        // a failure here would leave a new output without its rule.
        EXPECT_EQ(readFile(scratch.path / "out.c"), "old output\n") << name;
        EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path), {}), 3) << "no temporary is left";
    }
}

// A temporary that a killed run left behind, with the tool's own spelling on this system.
std::string leftoverTemporary(const std::string& output) {
    // For out.c this gives .out.c.romweave-99999-0.tmp, and on Windows the same without the
    // leading dot, which hides a file on POSIX systems only.
    return (windowsTool() ? "" : ".") + output + ".romweave-99999-0.tmp";
}

// The output, the dependency file, a killed run's leftover: the tool's own files in a searched
// directory take no slot, on the first run and on the runs after it.
TEST_F(EndToEndTest, TheToolsOwnFilesInASearchedDirectoryAreNoInputs) {
    writeMarked(scratch.path / "fw" / "a.s19", 0xA1);
    // The leftovers hold valid records with markers of their own, so reading one would add an
    // image. The second has no leading dot and belongs to another output, and it must still be
    // known by its mark.
    writeMarked(scratch.path / "fw" / leftoverTemporary("out.c"), 0x99);
    writeMarked(scratch.path / "fw" / "other.romweave-1-2.tmp", 0x98);
    // The first run finds neither an output nor a dependency file, the later ones find both in the
    // directory they search.
    for (const char* pass : {"first run", "second run", "third run"}) {
        const ToolResult result =
            run({"--strict", "--quiet", "--depfile=fw/out.d", "fw/out.c", "0xF000", "fw/*"});
        EXPECT_EQ(result.status, 0) << pass;
        EXPECT_EQ(result.standardError, text("Failed to open input file \".\"\n"
                                             "Failed to open input file \"..\"\n"))
            << pass;
        EXPECT_EQ(withoutBuildStamp(readFile(scratch.path / "fw" / "out.c")), text(oneImage)) << pass;
    }
    // The five are a.s19, the two leftovers, out.c and out.d. Leftovers are passed over but not
    // removed, since they might belong to a run that is still going.
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path / "fw"), {}), 5);
}

// Each run sees the others' temporaries, and the output that another has just put in place.
TEST_F(EndToEndTest, RunsAtOnceIntoASearchedDirectoryReadOnlyTheImages) {
    // 32768 bytes make an output of about 200 KB, so a run lasts long enough for the others to get
    // in its way.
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
        // The links are made just before the pass that needs them, as a link in fw is itself an
        // entry that the earlier pass would have found.
        if (output == "fw/linked.c") {
            fs::create_symlink("../gen/linked.c", scratch.path / "fw" / "linked.c");
        } else if (output == "gen/pointer.c") {
            // Its target was removed at the end of the pass before, so the link now leads nowhere.
            // Left in fw, it would be an input that cannot be opened, which is a strict error.
            fs::remove(scratch.path / "fw" / "linked.c");
            fs::create_symlink("../fw/pointed.c", scratch.path / "gen" / "pointer.c");
        }
        const std::vector<std::string> args = {"--strict", "--quiet", output, "0xF000", "fw/*.*"};
        std::vector<ToolResult> results;
        // Each run starts the next while it is itself still running, so all of them overlap.
        std::function<void(int)> startNext = [&](int) {
            // The nesting stops at ten runs. Each call adds its result first, so the size of the
            // vector counts the runs already started.
            if (results.size() < 10) {
                results.emplace_back();
                // An index and not a reference, because the nested calls add to the vector and may
                // move its elements.
                const std::size_t slot = results.size() - 1;
                RunOptions options;
                options.whileRunning = startNext;
                // In C++17 the right side of an assignment is evaluated before the left, so
                // results[slot] is looked up after the nested runs have finished growing the
                // vector.
                results[slot] = run(args, scratch.path, options);
            }
        };
        // The argument stands in the place of a process id, which this function does not use.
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
        // Ten finished runs must leave none of their temporaries in the directory where the output
        // lies.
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
    // The name has 250 characters. A temporary spelt like .NAME.romweave-99999-0.tmp would have
    // 272, more than the 255 that common file systems allow.
    const std::string name = std::string(248, 'x') + ".c";
    writeMarked(scratch.path / "a.s19", 0xA1);
    // The bytes 04+01+00+A1 sum to A6, so the right checksum would be 59 and not 00. That is what
    // makes the strict run fail.
    writeFile(scratch.path / "bad.s19", "S1040100A100\n");
    writeFile(scratch.path / name, "old output\n");
    // A second name for the old file. Writing in place would change what link.c shows, while a
    // rename gives the output's name to a new file and leaves this one alone.
    fs::create_hard_link(scratch.path / name, scratch.path / "link.c");
    ToolResult result = run({"--strict", "--quiet", name, "0xF000", "bad.s19"});
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(readFile(scratch.path / name), "old output\n");
    result = run({"--quiet", name, "0xF000", "a.s19"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(withoutBuildStamp(readFile(scratch.path / name)), text(oneImage));
    EXPECT_EQ(readFile(scratch.path / "link.c"), "old output\n") << "a replaced output is a new file";
    // The four are a.s19, bad.s19, the output and link.c.
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path), {}), 4) << "no temporary is left";
}

// The compilers and objcopy of the build machine check the output; a Windows test program
// cannot start them, and the POSIX run covers the same writer.
#if defined(ROMWEAVE_CC)
// The generated file must compile as C99 and as C++ once U8 and U16 are defined.
TEST_F(EndToEndTest, GeneratedSourceCompilesAsCAndCxx) {
    fs::create_directory(scratch.path / "img");
    writeFile(scratch.path / "img" / "boot.s19", sRecordFile(0x0E, {1, 2, 3, 4, 5}));
    // Starts at 0x1234 and spans several rows, and empty.s19 below adds an image without bytes, so
    // the compilers see an unaligned start, full rows and the 0xFF that stands for nothing.
    std::vector<unsigned> big(0x345, 0x5A);
    writeFile(scratch.path / "img" / "app.s19", sRecordFile(0x1234, big));
    writeFile(scratch.path / "img" / "empty.s19", "S9030000FC\n");
    if (!windowsTool()) {
        // In a // comment a backslash at the end of the line would join the next line to the
        // comment, and with it swallow the code there. The name below adds a line break and a
        // trigraph; it is split over several literals so that this source holds no trigraph
        // itself.
        writeMarked(scratch.path / "img" / "back\\slash\\", 1);
        writeMarked(scratch.path / "img" /
                        "new\nline?"
                        "?=",
                    2);
    }
    ASSERT_EQ(run({"out.c", "0x8000", "img/*"}).status, 0);
    // The generated file uses U8 and U16 without defining them, so the including file has to. main
    // refers to the table, so its name and the member size are checked as well.
    writeFile(scratch.path / "check.c",
              "typedef unsigned char U8;\ntypedef unsigned short U16;\n#include \"out.c\"\n"
              "int main(void) { return flashImages[0].size == 0; }\n");
    // The same file as C99 and as C++17. Warnings count as errors, so a comment that runs on to
    // the next line fails the test.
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
    std::mt19937 random(11);
    // 0x6007 bytes are no multiple of any of the record lengths used, so the last record is always
    // a short one.
    std::string binary(0x6000 + 7, '\0');
    for (char& c : binary) {
        c = static_cast<char>(random());
    }
    writeFile(scratch.path / "image.bin", binary);
    for (const char* recordLength : {"16", "32", "252"}) {
        // The start at 0x1003 puts record ends and row ends at different places. The image ends at
        // 0x7009, so its addresses fit the 16 bits of S1 records and it stays below the protected
        // start.
        const std::string command = "cd '" + scratch.path.string() + "' && " + std::string(ROMWEAVE_OBJCOPY) +
                                    " -I binary -O srec --srec-len=" + recordLength +
                                    " --change-addresses=0x1003 image.bin image.s19";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        ASSERT_EQ(run({"out.c", "0xF000", "image.s19"}).status, 0);
        std::vector<unsigned> bytes(binary.begin(), binary.end());
        // char may be signed, and then the byte 0xC3 has become 0xFFFFFFC3 on its way to unsigned.
        // The mask brings it back to 0xC3, which is what arrayText should print.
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
// What only a POSIX build can show: devices, odd names and file size limits.
class PosixEndToEndTest : public EndToEndTest {
  protected:
    // What the scratch directory holds, so that a test can see that no temporary file is left.
    std::vector<std::string> scratchNames() const {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(scratch.path)) {
            names.push_back(entry.path().filename().string());
        }
        // A directory iterator gives the names in no set order. Sorting lets a test compare two
        // lists directly.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Follows symbolic links, so for a link it is the mode of the target.
    fs::perms mode(const fs::path& path) const { return fs::status(path).permissions(); }

    // For outputs with a name other than out.c. These tests run on POSIX only, so the expected
    // text needs no conversion by text().
    std::string generated(const fs::path& path) const { return withoutBuildStamp(readFile(path)); }

    // A scratch directory for runs as the user nobody, who must be able to search every directory
    // above it: the fixture's own may lie in a temporary directory that only its owner may enter.
    fs::path reachableScratch() {
        // Made at the first call and then the same for the rest of the test. Most tests do without
        // it, so it is not made up front.
        if (!reachable) {
            reachable.emplace(directoryEveryUserCanReach());
            // Others may enter and list the directory but not write to it. A test whose run has to
            // create files there widens the permissions itself.
            fs::permissions(reachable->path, fs::perms::owner_all | fs::perms::group_read |
                                                 fs::perms::group_exec | fs::perms::others_read |
                                                 fs::perms::others_exec);
        }
        return reachable->path;
    }

  private:
    std::optional<ScratchDirectory> reachable;
};

RunOptions sizeLimited(long bytes) {
    RunOptions options;
    // A limit in bytes on the files that the run may write. It makes a write fail part way without
    // a full disk.
    options.fileSizeLimit = bytes;
    return options;
}

// Run as an unprivileged user: as root that is nobody, who must be able to reach the tool.
RunOptions unprivileged() {
    RunOptions options;
    options.asUnprivilegedUser = true;
    return options;
}

bool unprivilegedRunFailedToStart(const ToolResult& result) {
    // 126 and 127 are the customary statuses for a program that cannot be executed or is not
    // found. The tool's own statuses stay below that, so a test can skip on them without hiding a
    // failure of the tool.
    return result.status == 126 || result.status == 127;
}

TEST_F(PosixEndToEndTest, WriteFailureIsReportedAndLeavesNoPartialFile) {
    // The text for 0x8000 bytes is far longer than the 4096 allowed, so the limit strikes while
    // the array is being written.
    std::vector<unsigned> bytes(0x8000, 0x42);
    writeFile(scratch.path / "big.s19", sRecordFile(0, bytes));
    RunOptions limited;
    limited.fileSizeLimit = 4096;
    ToolResult result = run({"out.c", "0xF000", "big.s19"}, scratch.path, limited);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.standardError.find("Failed to write output file \"out.c\"\n"), std::string::npos);
    EXPECT_FALSE(outputExists());

    // Linux lets /dev/full be opened but refuses what is written to it. The failure therefore
    // comes after the input has been read, and the progress lines stand before it.
    result = run({"/dev/full", "0xF000", "big.s19"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.standardError, "Producing output file \"/dev/full\"\n"
                                    "Changing to directory \"big.s19\"\n"
                                    "Matching input filenames \"big.s19\"\n"
                                    "Processing input file \"big.s19\"\n"
                                    "Failed to write output file \"/dev/full\"\n");
    // The word struct is needed, as the function stat hides the type of the same name.
    struct stat status {};
    EXPECT_EQ(stat("/dev/full", &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode)) << "a device is never removed";
}

TEST_F(PosixEndToEndTest, NamesAreEscapedInTheCommentsAndShownAsTheyAreInMessages) {
    // A backslash, a line break and a tab in one name. Messages carry them unchanged; in the
    // comments of the output they become \x5C, \x0A and \x09, since a raw line break would end the
    // comment.
    const std::string name = "odd\\\nname\t.s19";
    writeMarked(scratch.path / name, 1);
    writeMarked(scratch.path / "dangling-target" / "x", 0);
    // A link to nothing matches the mask but cannot be opened, so it leaves slot 0 to the odd
    // name.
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

TEST_F(PosixEndToEndTest, FailedWriteLeavesAnExistingOutputExactlyAsItWas) {
    writeFile(scratch.path / "big.s19", sRecordFile(0, std::vector<unsigned>(0x8000, 0x42)));
    // A limit that a row write hits, and one that only the flush at close hits.
    const std::pair<long, std::string> cases[] = {{4096, "big.s19"}, {300, "none*.s19"}};
    for (const auto& [limit, mask] : cases) {
        writeFile(scratch.path / "out.c", "old output\n");
        // Mode 0640, which a new file would not get under the usual umask of 022. It shows whether
        // the old file was kept or made anew.
        fs::permissions(scratch.path / "out.c",
                        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        const std::vector<std::string> before = scratchNames();
        const ToolResult result = run({"out.c", "0xF000", mask}, scratch.path, sizeLimited(limit));
        EXPECT_EQ(result.status, 2) << limit;
        const std::string failure = "Failed to write output file \"out.c\"\n";
        // Only the last line is compared, since the progress before it differs between the two
        // masks.
        EXPECT_EQ(result.standardError.substr(result.standardError.size() - failure.size()), failure)
            << limit;
        EXPECT_EQ(readFile(scratch.path / "out.c"), "old output\n") << limit;
        EXPECT_EQ(mode(scratch.path / "out.c"),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        // The list was taken before the run and after the old output was written, so it must match
        // exactly.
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

    // The umask can only be read by setting it, so it is set to something and put back at once.
    const mode_t mask = umask(022);
    umask(mask);
    ASSERT_EQ(run({"new.c", "0xF000", "a.s19"}).status, 0);
    // Under a umask of 022 this is 0644, the mode fopen would give. A temporary made with a
    // stricter mode has to be widened to this before or after it takes the output's name.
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
    // Gives the old output to a user and group other than root. A plain replacement would be owned
    // by root, so the ids below show that the tool handed the new file on.
    ASSERT_EQ(chown((scratch.path / "out.c").c_str(), 65534, 65534), 0);
    ASSERT_EQ(run({"out.c", "0xF000", "a.s19"}).status, 0);
    struct stat status {};
    ASSERT_EQ(stat((scratch.path / "out.c").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 65534U);
    EXPECT_EQ(status.st_gid, 65534U);
    EXPECT_EQ(output(), oneImage);
}

// Help that goes nowhere, to a full device or into a pipe that nobody reads, is a failure.
TEST_F(PosixEndToEndTest, HelpAndVersionThatCannotBeWrittenFail) {
    // The only reader of the FIFO goes away before the tool writes to it.
    const std::string closedPipe = "mkfifo pipe && exec 3<>pipe 4>pipe 3<&- && exec \"$0\" \"$1\" >&4";
    // The shell opens the FIFO for reading and writing, which does not block, then for writing,
    // and then closes the first descriptor. The tool inherits a pipe with no reader. It must
    // report the failed write with status 2 and not be ended by SIGPIPE.
    const std::pair<std::string, std::string> cases[] = {
        {"exec \"$0\" \"$1\" >/dev/full", "No space left on device"},
        {closedPipe, "Broken pipe"},
    };
    for (const auto& [command, reason] : cases) {
        for (const char* option : {"--help", "--version"}) {
            // mkfifo refuses a name that exists, so the pipe of the previous round has to go
            // first.
            fs::remove(scratch.path / "pipe");
            // The arguments after the command text become $0 and $1 of the shell. The tool's path
            // is thus never parsed as shell text, and exec makes the tool's status the shell's.
            const ToolResult result = runProgram({"sh", "-c", command, tool(), option}, scratch.path);
            EXPECT_EQ(result.status, 2) << command << option;
            EXPECT_EQ(result.standardError, "Failed to write standard output: " + reason + "\n")
                << command << option;
        }
    }
}

// A link to the output in a searched directory, dangling before the first run, or the output
// given as such a link: never an input.
TEST_F(PosixEndToEndTest, LinksToTheOutputInASearchedDirectoryAreNoInputs) {
    // The output argument and the link. In the first case the output is itself given as the link
    // in fw, in the second the link is another name for it.
    const std::pair<const char*, const char*> cases[] = {{"fw/images.c", "fw/images.c"},
                                                         {"gen/images.c", "fw/link.c"}};
    for (const auto& [output, link] : cases) {
        ScratchDirectory directory;
        writeMarked(directory.path / "fw" / "a.s19", 0xA1);
        fs::create_directory(directory.path / "gen");
        // The target is relative to the directory that holds the link, so it means gen/images.c.
        // Before the first run that file does not exist, and strict mode would report the dangling
        // link if it counted as an input.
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

TEST_F(PosixEndToEndTest, SymbolicLinkOutputStaysALinkAndItsTargetIsReplaced) {
    writeMarked(scratch.path / "a.s19", 0xA1);
    writeFile(scratch.path / "big.s19", sRecordFile(0, std::vector<unsigned>(0x8000, 0x42)));
    fs::create_directory(scratch.path / "real");
    writeFile(scratch.path / "real" / "target.c", "old output\n");
    fs::create_symlink("real/target.c", scratch.path / "link.c");
    // Two links in a row: chain.c leads to link.c, which leads to real/target.c. The output has to
    // be followed to the end, not just one step.
    fs::create_symlink("link.c", scratch.path / "chain.c");

    // The limit makes the write fail, and the file behind both links must keep its old text.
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
    // A temporary left beside the target would be a second entry in real.
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path / "real"), {}), 1) << "no temporary is left";

    // A dangling link: its target is created, and the link stays.
    fs::create_symlink("made.c", scratch.path / "dangling.c");
    EXPECT_EQ(run({"dangling.c", "0xF000", "a.s19"}).status, 0);
    EXPECT_TRUE(fs::is_symlink(scratch.path / "dangling.c"));
    EXPECT_EQ(generated(scratch.path / "made.c"), oneImage);
}

TEST_F(PosixEndToEndTest, SymbolicLinkLoopOutputIsRefusedAndStaysALoop) {
    writeMarked(scratch.path / "a.s19", 0xA1);
    // Each link leads to the other, so following them never reaches a file. Replacing one by a
    // plain file would hide the mistake, which is why both links are checked afterwards.
    fs::create_symlink("b.c", scratch.path / "a.c");
    fs::create_symlink("a.c", scratch.path / "b.c");
    const ToolResult result = run({"a.c", "0xF000", "a.s19"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.standardError, "Failed to open output file \"a.c\"");
    for (const auto& [link, target] : {std::pair<const char*, const char*>{"a.c", "b.c"}, {"b.c", "a.c"}}) {
        // With an error code, read_symlink gives an empty path instead of throwing when the name
        // is no longer a link, and the comparison then fails with a readable message.
        std::error_code noLink;
        EXPECT_EQ(fs::read_symlink(scratch.path / link, noLink), target) << link;
    }
    EXPECT_EQ(scratchNames(), (std::vector<std::string>{"a.c", "a.s19", "b.c"})) << "no temporary is left";
}

// Waits until the tool has created its temporary output, which it does before reading input.
void waitForTemporary(const fs::path& directory) {
    // Up to 500 looks with 10 ms between them, about five seconds. It then returns without a
    // verdict, and the checks after the run have to show what went wrong.
    for (int attempt = 0; attempt < 500; ++attempt) {
        for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
            if (entry.path().filename().string().find(".romweave-") != std::string::npos) {
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TEST_F(PosixEndToEndTest, SignalWhileWaitingOnAFifoLeavesNothingBehind) {
    // Nobody writes to this FIFO, so the tool hangs on opening it. That holds the run at a known
    // point, with its temporaries already made.
    ASSERT_EQ(mkfifo((scratch.path / "wait.s19").c_str(), 0600), 0);
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2}) {
        writeFile(scratch.path / "out.c", "old output\n");
        const std::vector<std::string> before = scratchNames();
        RunOptions options;
        // The callback runs while the tool is running and gets its process id. It waits for the
        // temporary first, because a signal sent earlier would find nothing to remove.
        options.whileRunning = [this, signalNumber](int pid) {
            waitForTemporary(scratch.path);
            std::this_thread::sleep_for(std::chrono::milliseconds(50)); // into the blocking open of the FIFO
            kill(pid, signalNumber);
        };
        // With a dependency file there are two temporaries to remove.
        const ToolResult result =
            run({"--depfile=out.d", "out.c", "0xF000", "wait.s19"}, scratch.path, options);
        // A run ended by a signal is shown as a shell shows it: SIGTERM, number 15, gives 143. A
        // tool that caught the signal and then left with an ordinary status would not match.
        EXPECT_EQ(result.status, 128 + signalNumber) << "ends by the signal itself";
        EXPECT_EQ(readFile(scratch.path / "out.c"), "old output\n") << signalNumber;
        EXPECT_EQ(scratchNames(), before) << signalNumber;
    }
}

// Writes content into a FIFO once a reader has it open. False when none came within five
// seconds: a blocking open would then wait for ever.
bool feedFifo(const fs::path& fifo, const std::string& content) {
    for (int attempt = 0; attempt < 500; ++attempt) {
        // Opening a FIFO for writing without blocking fails at once while it has no reader. The
        // loop can therefore try again and give up in the end.
        const int descriptor = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (descriptor >= 0) {
            // The texts sent here are a few dozen bytes, which an empty pipe takes in one write.
            // Closing the descriptor afterwards gives the reader its end of file.
            const bool written =
                write(descriptor, content.data(), content.size()) == static_cast<ssize_t>(content.size());
            close(descriptor);
            return written;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A background job or nohup starts the tool with these signals ignored, and they stay ignored.
TEST_F(PosixEndToEndTest, SignalThatTheCallerIgnoresLeavesTheRunGoing) {
    ASSERT_EQ(mkfifo((scratch.path / "a.s19").c_str(), 0600), 0);
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        RunOptions options;
        // The signal is already ignored when the tool starts. A tool that set its own handler
        // regardless would end here and leave the FIFO without a reader.
        options.ignoredSignals = {signalNumber};
        bool fed = false;
        options.whileRunning = [this, signalNumber, &fed](int pid) {
            waitForTemporary(scratch.path);
            std::this_thread::sleep_for(std::chrono::milliseconds(50)); // into the blocking open of the FIFO
            kill(pid, signalNumber);
            // Time enough for a caught signal to end the run, which no writer could then wake.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // Now the waiting run gets its input, under the name and with the marker that oneImage
            // expects. The flag is checked after run has returned, by which time the callback is
            // done.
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
    // 126 characters of two bytes each make 252, and ".c" brings the name to 254 bytes. That is
    // within the usual limit of 255 but leaves no room for a mark.
    for (int i = 0; i < 126; ++i) {
        name += u8"\u00e9";
    }
    name += ".c";
    std::string temporary;
    RunOptions options;
    // The temporary exists only during the run, so its name is noted here, while the tool waits on
    // the FIFO. Feeding the FIFO then lets the run finish.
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
    // Takes what lies between the leading dot and the mark: for ".ab.romweave-" the mark is found
    // at 3, and two characters from 1 on give "ab".
    const std::string kept = temporary.substr(1, mark - 1);
    EXPECT_EQ(temporary[0], '.');
    EXPECT_EQ(kept, name.substr(0, kept.size())) << "the start of the output's name";
    // The name starts with two-byte characters, so an odd number of bytes would mean that the cut
    // went through one of them.
    EXPECT_EQ(kept.size() % 2, 0U) << "no character of two bytes cut in two: " << temporary;
    EXPECT_GT(temporary.size(), 250U) << "cut no shorter than it must be";
}

TEST_F(PosixEndToEndTest, FifoWithAWriterIsReadLikeAFile) {
    ASSERT_EQ(mkfifo((scratch.path / "a.s19").c_str(), 0600), 0);
    RunOptions options;
    // Opening the FIFO for writing waits until the tool opens it for reading, so the two meet
    // without a pause between them. Unlike a file, a FIFO has no size and cannot be read a second
    // time.
    options.whileRunning = [this](int) { writeFile(scratch.path / "a.s19", sRecordFile(0x100, {0xA1})); };
    EXPECT_EQ(run({"out.c", "0xF000", "a.s19"}, scratch.path, options).status, 0);
    EXPECT_EQ(output(), oneImage);
}

TEST_F(PosixEndToEndTest, DeviceOutputIsWrittenInPlace) {
    writeMarked(scratch.path / "a.s19", 0xA1);
    // A temporary renamed over /dev/null would turn the device into a plain file for the whole
    // system, which root would be allowed to do. The checks below look at the device and for
    // temporaries beside it.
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
    // With descriptor 2 closed, the next file opened would get that number, and messages for
    // standard error would land in it. The output must hold the generated text alone.
    options.standardErrorClosed = true;
    EXPECT_EQ(run({"out.c", "0xF000", "a.s19"}, scratch.path, options).status, 0);
    EXPECT_EQ(output(), oneImage);
}

TEST_F(PosixEndToEndTest, EntriesOfADirectoryThatCannotBeEnteredOpenThroughIt) {
    const fs::path work = reachableScratch() / "work";
    // The file to be found, and beside fw a decoy with the same name. If the tool opened the bare
    // name after failing to enter fw, it would load the marker 0x99.
    writeMarked(work / "fw" / "a.s19", 0x11);
    writeMarked(work / "a.s19", 0x99); // what a bare name would open instead
    fs::permissions(work, fs::perms::all);
    // Listed, but not entered: read permission without search permission.
    fs::permissions(work / "fw", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Run as another user, since root passes over directory permissions and would enter fw anyway.
    const ToolResult result = run({"out.c", "0xF000", "fw/*.s19"}, work, unprivileged());
    // The permissions come back before any check or skip, so that the directory can be read and
    // cleaned up whatever the outcome.
    fs::permissions(work / "fw", fs::perms::all);
    if (unprivilegedRunFailedToStart(result)) {
        GTEST_SKIP() << "the user nobody cannot start the tool from where it was built";
    }
    EXPECT_EQ(result.status, 0);
    // The file is listed, so it is named, but opening it through fw needs the search permission
    // that is missing. The failure is the right answer here, not the file of the same name next
    // door.
    EXPECT_EQ(result.standardError, "Producing output file \"out.c\"\n"
                                    "Changing to directory \"fw\"\n"
                                    "Matching input filenames \"fw/*.s19\"\n"
                                    "Failed to open input file \"a.s19\"\n");
    EXPECT_EQ(withoutBuildStamp(readFile(work / "out.c")), trailerText({}));
}

TEST_F(PosixEndToEndTest, OutputInADirectoryThatTakesNoNewFileIsWrittenInPlace) {
    const fs::path work = reachableScratch();
    const fs::path locked = work / "locked";
    writeMarked(work / "a.s19", 0xA1);
    fs::create_directory(locked);
    writeFile(locked / "open.c", "old output\n");
    writeFile(locked / "readonly.c", "old output\n");
    // Anyone may write open.c, and nobody may write readonly.c. The directory is closed only
    // afterwards, since the files have to be made in it first.
    fs::permissions(locked / "open.c", fs::perms::all);
    fs::permissions(locked / "readonly.c",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Read and execute without write: the files can be reached, but no temporary can be created
    // beside them.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(work, fs::perms::all);
    // With no room for a temporary, the existing file is opened and overwritten, which its own
    // mode allows.
    ToolResult result = run({"locked/open.c", "0xF000", "a.s19"}, work, unprivileged());
    if (unprivilegedRunFailedToStart(result)) {
        // GTEST_SKIP leaves the function at once, so the directory is opened up again before it.
        fs::permissions(locked, fs::perms::all);
        GTEST_SKIP() << "the user nobody cannot start the tool from where it was built";
    }
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(generated(locked / "open.c"), oneImage);

    // Here neither way is open: no new file in the directory and no writing to the old one. The
    // failure comes at opening, before any progress.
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
    // Writing in place empties the old file, so it must not begin before strict mode has accepted
    // the run.
    result = run({"--strict", "--quiet", "locked/open.c", "0xF000", "a.s19", "0xF000", "bad.s19"}, work,
                 unprivileged());
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(readFile(locked / "open.c"), "old output\n");
    // A write that fails part way cannot keep the old text, but it is reported.
    RunOptions limited = unprivileged();
    // 300 bytes are less than the type definition and the table need, so the limit strikes even
    // for an image of one byte.
    limited.fileSizeLimit = 300;
    result = run({"--quiet", "locked/open.c", "0xF000", "a.s19"}, work, limited);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.standardError, "Failed to write output file \"locked/open.c\"\n");
    fs::permissions(locked, fs::perms::all);
    EXPECT_EQ(std::distance(fs::directory_iterator(locked), {}), 2);

    // A read-only output in a writable directory is no more replaced than fopen would write it.
    result = run({"locked/readonly.c", "0xF000", "a.s19"}, work, unprivileged());
    // The directory now takes new files, so a rename would succeed. The tool still respects that
    // the output itself may not be written.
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
    // Writes the old output in one expression and notes whether it worked. The check waits until
    // after the unmount.
    const bool written = static_cast<bool>(std::ofstream(small / "out.c") << "old output\n");
    const ToolResult result = run({"small/out.c", "0xF000", "a.s19"});
    const std::string kept = readFile(small / "out.c");
    // Everything needed has been read by now. An ASSERT that failed while the file system was
    // still mounted would return and leave the mount behind.
    umount(small.c_str());
    ASSERT_TRUE(written);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.standardError, "Failed to open output file \"small/out.c\"");
    EXPECT_EQ(kept, "old output\n");
}

// In a sticky directory such as /tmp, a file of another user can be written but not replaced.
TEST_F(PosixEndToEndTest, FailedReplacementLeavesTheOutputAsItWas) {
    const fs::path work = reachableScratch();
    writeMarked(work / "a.s19", 0xA1);
    const fs::path shared = work / "shared";
    fs::create_directory(shared);
    writeFile(shared / "out.c", "old output\n");
    // Mode 0666: another user may write the file. That would make writing in place possible, so
    // the test shows that the tool does not fall back to it when the rename is refused.
    fs::permissions(shared / "out.c", fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec |
                                                         fs::perms::others_exec));
    // Anyone may create files here, but the sticky bit lets only the owner of a file, or of the
    // directory, rename over it or remove it. The temporary can thus be made, and the last step
    // fails.
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    fs::permissions(work, fs::perms::all);
    // Without root the tool would run as the same user who owns the output, and the replacement
    // would be allowed.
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

TEST_F(PosixEndToEndTest, StrictModeReportsAFileThatCannotBeOpened) {
    writeMarked(scratch.path / "fw" / "a.s19", 1);
    // A name that is listed but leads nowhere, so opening it fails with ENOENT.
    fs::create_symlink("nowhere", scratch.path / "fw" / "gone.s19");
    const ToolResult result = run({"--strict", "--quiet", "out.c", "0xF000", "fw/*.s19"});
    EXPECT_EQ(result.status, 3);
    // Two lines for one failure: the usual message with the bare name, then the strict one with
    // the path from the starting directory and the system's reason.
    EXPECT_EQ(result.standardError, "Failed to open input file \"gone.s19\"\n"
                                    "romweave: error: cannot open input file \"fw/gone.s19\": " +
                                        std::string(std::strerror(ENOENT)) + "\n");
    EXPECT_FALSE(outputExists());
}

TEST_F(PosixEndToEndTest, StrictModeGivesTheReasonAFileCannotBeOpened) {
    const fs::path work = reachableScratch() / "work";
    writeMarked(work / "fw" / "a.s19", 1);
    writeMarked(work / "fw" / "locked.s19", 2);
    fs::permissions(work, fs::perms::all);
    fs::permissions(work / "fw", fs::perms::all);
    // No permissions at all keep out other users but not root, which is why the run below is an
    // unprivileged one.
    fs::permissions(work / "fw" / "locked.s19", fs::perms::none);
    const ToolResult result =
        run({"--strict", "--quiet", "out.c", "0xF000", "fw/*.s19"}, work, unprivileged());
    if (unprivilegedRunFailedToStart(result)) {
        GTEST_SKIP() << "the user nobody cannot start the tool from where it was built";
    }
    EXPECT_EQ(result.status, 3);
    // The directory can be entered and listed, so the failure belongs to the one file. The reason
    // is EACCES, where the dangling link above gave ENOENT.
    EXPECT_EQ(result.standardError, "Failed to open input file \"locked.s19\"\n"
                                    "romweave: error: cannot open input file \"fw/locked.s19\": " +
                                        std::string(std::strerror(EACCES)) + "\n");
}

// Search permission without read permission, and neither: the directory is there, but what it
// holds cannot be known, which strict mode does not pass off as no match.
TEST_F(PosixEndToEndTest, DirectoryThatCannotBeListed) {
    const fs::path work = reachableScratch() / "work";
    writeMarked(work / "fw" / "a.s19", 0x11);
    fs::permissions(work, fs::perms::all);
    const std::pair<fs::perms, const char*> modes[] = {
        {fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec, "entered, not listed"},
        {fs::perms::none, "neither entered nor listed"},
    };
    for (const auto& [mode, what] : modes) {
        fs::permissions(work / "fw", mode);
        const ToolResult strict =
            run({"--strict", "--quiet", "out.c", "0xF000", "fw/*.s19"}, work, unprivileged());
        // The same run without --strict, which succeeds with an empty table and says nothing about
        // the directory.
        const ToolResult plain = run({"--quiet", "out.c", "0xF000", "fw/*.s19"}, work, unprivileged());
        // Put back before the results are looked at, so a skip or a failed check cannot leave a
        // directory that the clean-up may not list.
        fs::permissions(work / "fw", fs::perms::all);
        if (unprivilegedRunFailedToStart(strict)) {
            GTEST_SKIP() << "the user nobody cannot start the tool from where it was built";
        }
        EXPECT_EQ(strict.status, 3) << what;
        // The error names the directory and not the mask: "matches no file" would claim something
        // that the tool could not find out. The second error follows because no other pair loaded
        // an image.
        EXPECT_EQ(strict.standardError,
                  "romweave: error: cannot list directory \"fw\": " + std::string(std::strerror(EACCES)) +
                      "\n"
                      "romweave: error: no image: the table is empty, which is not valid ISO C\n")
            << what;
        EXPECT_EQ(plain.status, 0) << what;
        EXPECT_EQ(plain.standardError, "") << what;
        EXPECT_EQ(withoutBuildStamp(readFile(work / "out.c")), trailerText({})) << what;
        // Removed so that the next mode starts without an output from this one.
        fs::remove(work / "out.c");
    }
    // A mask without a directory part lists the working directory.
    fs::permissions(work, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    // The working directory may be entered but not listed, and it takes no new files from this
    // user. The output therefore goes into fw, whose permissions are open.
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
    fs::permissions(work / "e" / "nr2",
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
    const ToolResult second = run(
        {"--strict", "--quiet", "out.c", "0xF000", "e/*.s19", "0xF000", "nr2/*.s19"}, work, unprivileged());
    fs::permissions(work / "e" / "nr2", fs::perms::all);
    EXPECT_EQ(second.status, 3);
    // Shown as e/nr2 although the mask said nr2. There is no error about an empty table this time,
    // as e/a.s19 was loaded.
    EXPECT_EQ(second.standardError, "romweave: error: cannot list directory \"e/nr2\": " +
                                        std::string(std::strerror(EACCES)) + "\n");
}

// '?' stands for one character of a UTF-8 name, however many bytes it takes.
TEST_F(PosixEndToEndTest, QuestionMarkMatchesOneCharacterOfAUtf8Name) {
    writeMarked(scratch.path / "x\xC3\xA9.s19", 1);         // U+00E9
    writeMarked(scratch.path / "x\xF0\x9F\x98\x80.s19", 2); // U+1F600
    // Between the x and the ending this name has two characters, so x?.s19 must not match it. The
    // two names above have one character there, of two and of four bytes.
    writeMarked(scratch.path / "xy1.s19", 3);
    const ToolResult result = run({"--quiet", "out.c", "0xF000", "x?.s19"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(output(), arrayText(0, "x\xC3\xA9.s19", 0x100, {1}) +
                            arrayText(1, "x\xF0\x9F\x98\x80.s19", 0x100, {2}) +
                            trailerText({{0xFF, 0xFF, 0x100, 1, "x\xC3\xA9.s19"},
                                         {0xFF, 0xFF, 0x100, 1, "x\xF0\x9F\x98\x80.s19"}}));
}

TEST_F(PosixEndToEndTest, DependencyFileIsNotWrittenWhenWritingTheOutputFails) {
    writeFile(scratch.path / "big.s19", sRecordFile(0, std::vector<unsigned>(0x8000, 0x42)));
    writeFile(scratch.path / "out.d", "old rule\n");
    // The rule is prepared before the output is finished, so a failure in writing the output must
    // throw the new rule away and leave the old one.
    EXPECT_EQ(run({"--depfile=out.d", "out.c", "0xF000", "big.s19"}, scratch.path, sizeLimited(4096)).status,
              2);
    EXPECT_EQ(readFile(scratch.path / "out.d"), "old rule\n");
    EXPECT_FALSE(outputExists());
    EXPECT_EQ(scratchNames(), (std::vector<std::string>{"big.s19", "out.d"})) << "no temporary is left";
}

// GCC's escaping: a tab is a blank like a space, and backslashes before a blank are doubled so
// that they stay backslashes; other backslashes stay as they are.
TEST_F(PosixEndToEndTest, DependencyFileEscapesTabsAndTheBackslashesBeforeBlanks) {
    // Each name as Make reads it back, in the byte order that the search lists them in.
    const std::pair<std::string, std::string> names[] = {
        {"back\\\ttab.s19", "back\\\\\\\ttab.s19"},     // a backslash before a tab
        {"back\\ slash.s19", "back\\\\\\ slash.s19"},   // a backslash before a space
        {"lone\\back.s19", "lone\\back.s19"},           // a backslash before no blank
        {"tab\tname.s19", "tab\\\tname.s19"},           // a tab
        {"two\\\\ back.s19", "two\\\\\\\\\\ back.s19"}, // two backslashes before a space
    };
    // The searched directory comes first in the rule, then the files in the order of the table
    // above.
    std::vector<std::string> prerequisites = {makePath(scratch.path)};
    for (const auto& [name, escaped] : names) {
        writeMarked(scratch.path / name, 1);
        // The escaped names are joined by hand, because makePath does not double backslashes. Two
        // backslashes before a space give four for themselves and one for the space, five in all.
        prerequisites.push_back(makePath(scratch.path) + "/" + escaped);
    }
    // The output's name has a blank as well, so the target of the rule needs escaping just like
    // the prerequisites.
    const ToolResult result = run({"--quiet", "--depfile=out.d", "my out.c", "0xF000", "*.s19"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(readFile(scratch.path / "out.d"),
              dependencyRule(makePath(scratch.path / "my out.c"), prerequisites));
}

#endif

#ifdef _WIN32
// What only the Windows build shows: the system's own matching, drives, Unicode names.
class WindowsEndToEndTest : public EndToEndTest {};

TEST_F(WindowsEndToEndTest, MatchingIgnoresCase) {
    writeMarked(scratch.path / "fw" / "fw1.s19", 1);
    writeMarked(scratch.path / "fw" / "Fw2.S19", 2);
    // Both the directory and the mask are given in another case than on disk. The output still
    // names the files as they are stored, not as the mask spells them.
    const ToolResult result = run({"out.c", "0x8000", toolPath(scratch.path / "FW") + "\\FW*.S19"});
    EXPECT_EQ(result.status, 0);
    // The two names are looked for separately, so the order in which the system lists them does
    // not matter.
    const std::string out = output();
    EXPECT_NE(out.find(text("// Created from fw1.s19\n")), std::string::npos) << out;
    EXPECT_NE(out.find(text("// Created from Fw2.S19\n")), std::string::npos) << out;
}

// The array for a file made by writeMarked, whose single byte lies at 0x0100.
std::string markedImage(int slot, const std::string& name, unsigned marker) {
    return arrayText(slot, name, 0x100, {marker});
}

// A mask like C:*.s19 means the current directory of drive C:, which a process started on
// another drive keeps in its "=C:" variable.
TEST_F(WindowsEndToEndTest, DriveRelativeMaskSearchesAndOpensInThatDrivesDirectory) {
    const fs::path otherDrive = "Z:\\tmp";
    // Needs two drives: the scratch directory on C:, and a starting directory on another one, so
    // that C: is not the current drive of the run.
    if (scratch.path.root_name() != "C:" || !fs::is_directory(otherDrive)) {
        GTEST_SKIP() << "needs the scratch folder on C: and another drive (Wine's Z:)";
    }
    // This directory lies outside the fixture's care. It takes the scratch directory's name to be
    // unique and is removed by hand after the run.
    const fs::path elsewhere = otherDrive / ("romweave-drive-" + scratch.path.filename().string());
    writeMarked(scratch.path / "fw" / "a.s19", 0x11);
    writeMarked(elsewhere / "a.s19", 0x99); // what the process's own directory holds
    RunOptions options;
    // The entry "=C:=path" is how Windows hands a process its current directory on drive C:. Here
    // it points to fw, so C:*.s19 must find the file marked 0x11 and not the one in the starting
    // directory.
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
        // Markers count from 1 in the order of the list above, so the position of a name tells
        // which byte its array must hold.
        writeMarked(scratch.path / "fw" / fs::u8path(names[i]), static_cast<unsigned>(i + 1));
    }
    // This local name hides the fixture's method output(), so the file is read by its path below.
    const std::string output = u8"\u65e5\u672c\u20ac\u2019.c";
    const ToolResult result = run({output, "0xF000", "fw\\*.s19"});
    EXPECT_EQ(result.status, 0);
    std::string progress = "Producing output file \"" + output +
                           "\"\nChanging to directory \"fw\"\nMatching input filenames \"fw\\*.s19\"\n";
    std::vector<std::string> found;
    // The order of names outside ASCII is left to the file system. The expected slots are
    // therefore taken from a listing of the same directory.
    for (const fs::directory_entry& entry : fs::directory_iterator(scratch.path / "fw")) {
        found.push_back(entry.path().filename().u8string());
    }
    std::string arrays;
    std::vector<Row> rows;
    for (std::size_t slot = 0; slot < found.size(); ++slot) {
        const auto at = std::find(names.begin(), names.end(), found[slot]);
        // Has to stop the test, as the next lines compute with the position that was found.
        ASSERT_NE(at, names.end()) << found[slot];
        progress += "Processing input file \"" + found[slot] + "\"\n";
        // The slot follows the listing, while the marker follows the position in names, plus 1. A
        // file whose content went under another name would show here.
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
    // Others may read and write the file while this handle is open, but the missing
    // FILE_SHARE_DELETE forbids replacing it. Only the last step of the run should fail.
    const HANDLE holder = CreateFileW(outputPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    const ToolResult result = run({output, "0xF000", "a.s19"});
    // Closed before the checks, so that the file can be read and cleaned up whatever they find.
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
    // The 2 stands for the CR LF at the end, so there has to be some text between the colon and
    // the line end.
    EXPECT_GT(result.standardError.size(), replaceFailed.size() + 2) << "a reason follows";
    EXPECT_EQ(result.standardError.substr(result.standardError.size() - 2), "\r\n");
    EXPECT_EQ(readFile(outputPath), "old output\n");
    // The two are a.s19 and the output under its old name.
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path), {}), 2) << "no temporary is left";
}

// The system drops a trailing dot or blank from a name it is given, but not from the names it
// lists: each listed file opens as itself.
TEST_F(WindowsEndToEndTest, ListedNamesEndingInADotOrABlankOpenTheFileListed) {
    writeMarked(scratch.path / "fw" / "b.s19", 0x11);
    // Only the long form makes and removes such names; the usual one would take b.s19.
    const auto longForm = [this](const wchar_t* name) {
        return L"\\\\?\\" + (scratch.path / "fw").wstring() + L"\\" + name;
    };
    const std::vector<std::pair<const wchar_t*, unsigned>> oddNames = {{L"b.s19.", 0x22}, {L"c.s19 ", 0x33}};
    for (const auto& [name, marker] : oddNames) {
        const std::wstring path = longForm(name);
        // CREATE_NEW fails when the name exists. If the dot were dropped, "b.s19." would meet
        // b.s19, and the test would stop instead of overwriting it.
        const HANDLE file =
            CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        const std::string content = sRecordFile(0x0100, {marker});
        DWORD written = 0;
        WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
        CloseHandle(file);
    }
    std::vector<std::string> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(scratch.path / "fw")) {
        found.push_back(entry.path().filename().u8string());
    }
    // Some file systems store the names without their endings, and then there is nothing to tell
    // apart.
    if (found.size() != 3) {
        GTEST_SKIP() << "this file system keeps no names ending in a dot or a blank";
    }
    const ToolResult result = run({"--quiet", "out.c", "0xF000", "fw\\*"});
    EXPECT_EQ(result.status, 0);
    const std::string out = output();
    for (const auto& [name, marker] :
         std::vector<std::pair<std::string, unsigned>>{{"b.s19", 0x11}, {"b.s19.", 0x22}, {"c.s19 ", 0x33}}) {
        // Ties each name to its own marker in one text: the opening line with the name, then the
        // byte at 0x0100. The slot number is left out, so the order of the listing does not
        // matter.
        const std::string opening = "[] = { // from " + name + " \r\n/* 0x0100 */ " + hex("0x%2.2X,", marker);
        EXPECT_NE(out.find(opening), std::string::npos) << name << "\n" << out;
    }
    // Done by the test itself, since an ordinary path to "b.s19." means b.s19 and cannot reach the
    // odd file.
    for (const auto& oddName : oddNames) {
        DeleteFileW(longForm(oddName.first).c_str());
    }
}

TEST_F(WindowsEndToEndTest, CtrlZEndsAnInput) {
    // The second record is valid but stands behind the byte 0x1A, so the image ends after one byte
    // and the size is 1.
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
    // Both bytes are in the image, so the extra CR neither spoiled the first record nor split the
    // line in two.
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
    // Nothing follows the Ctrl-Z, so nothing is lost and strict mode accepts the file.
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
    // The shell is found through the system directory and not through the search path, so the
    // environment of the test does not matter.
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    const std::string shell = (fs::path(system) / "cmd.exe").u8string();
    for (const char* option : {"--help", "--version"}) {
        // A command file avoids quoting the redirection on the command line. The @ keeps the shell
        // from echoing the lines, and the second line hands the tool's status on as the shell's
        // own.
        writeFile(scratch.path / "full.cmd",
                  "@\"" + tool() + "\" " + option + " > Z:\\dev\\full\r\n@exit /b %ERRORLEVEL%\r\n");
        const ToolResult result = runProgram({shell, "/c", "full.cmd"}, scratch.path);
        EXPECT_EQ(result.status, 2) << option;
        const std::string failure = "Failed to write standard output: ";
        // The reason after the colon is worded by the system, so just the beginning is compared.
        EXPECT_EQ(result.standardError.substr(0, failure.size()), failure) << result.standardError;
    }
}

TEST_F(WindowsEndToEndTest, WriteFailureOnAFullDeviceIsReported) {
    const std::string full = "Z:\\dev\\full";
    if (!fs::is_directory("Z:\\dev")) {
        GTEST_SKIP() << "needs Wine's view of /dev/full";
    }
    writeMarked(scratch.path / "a.s19", 0xA1);
    // Opening the device works and writing to it fails, so the progress lines come first and the
    // failure last, as in the POSIX test.
    const ToolResult result = run({full, "0xF000", "a.s19"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.standardError, text("Producing output file \"Z:\\dev\\full\"\n"
                                         "Changing to directory \"a.s19\"\n"
                                         "Matching input filenames \"a.s19\"\n"
                                         "Processing input file \"a.s19\"\n"
                                         "Failed to write output file \"Z:\\dev\\full\"\n"));
}

TEST_F(WindowsEndToEndTest, ExecutableCarriesItsVersion) {
    const std::wstring program = fs::u8path(tool()).wstring();
    DWORD ignored = 0;
    // The size is 0 for a program without version information, which leaves the buffer empty and
    // ends the test at the next line.
    std::vector<char> information(GetFileVersionInfoSizeW(program.c_str(), &ignored));
    ASSERT_FALSE(information.empty());
    ASSERT_TRUE(
        GetFileVersionInfoW(program.c_str(), 0, static_cast<DWORD>(information.size()), information.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // fixed is set to a place inside the buffer, so information must outlive it and must not be
    // resized.
    ASSERT_TRUE(VerQueryValueW(information.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    char version[32];
    // The numbers are packed two to a word: version 1.2.3 has 0x00010002 in the MS half and 3 in
    // the upper 16 bits of the LS half. The fourth number is not compared.
    std::snprintf(version, sizeof version, "%lu.%lu.%lu", fixed->dwFileVersionMS >> 16,
                  fixed->dwFileVersionMS & 0xFFFF, fixed->dwFileVersionLS >> 16);
    EXPECT_EQ(std::string(version), ROMWEAVE_VERSION);
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
}

#endif

} // namespace
