// The options that shape the generated names and files end to end: --prefix, --storage,
// --crc32 and the companion header of --header.
#include "EndToEndSupport.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace {

// Every occurrence of from in text replaced by to.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so to may contain from, as when "FlashImage
    // flashImages[]" becomes "const FlashImage flashImages[]". An empty from would match at each
    // position and must not be passed.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The plain output as the options should change it: each defined name after prefix, storage
// before each definition; placed beside the const arrays, the table is const too.
std::string withNamesAndStorage(std::string plain, const std::string& prefix, const std::string& storage) {
    // storage must bring its own trailing space: with "boot_" and "__code " the definition "U8
    // flashImage0[]" becomes "__code U8 boot_flashImage0[]". The type's members have two spaces
    // after U8 and other names, so they do not match.
    plain = replaced(plain, "U8 flashImage", storage + "U8 " + prefix + "flashImage");
    const std::string tableStart = storage.empty() ? "" : storage + "const ";
    // With the same arguments the table starts "__code const boot_FlashImage boot_flashImages[]";
    // without storage no const is added.
    plain = replaced(plain, "FlashImage flashImages[]",
                     tableStart + prefix + "FlashImage " + prefix + "flashImages[]");
    plain = replaced(plain, "} FlashImage;", "} " + prefix + "FlashImage;");
    // The comma and space pick out the references in the table's rows, ", flashImage0}", and pass
    // over the definitions, which the first step has already renamed.
    return replaced(plain, ", flashImage", ", " + prefix + "flashImage");
}

// The tests that start from plainOutput derive the expected text from a run without the options
// and edit it. They thus check that an option changes its own part and leaves the rest as it was,
// without a full copy of the output here.
class TableOptionsTest : public EndToEndTest {
  protected:
    // a.s19 holds "123456789", whose CRC-32 is the standard check value 0xCBF43926; b.s19 has
    // no byte below the protected start, so its image is empty.
    void writeImages() {
        writeFile(scratch.path / "a.s19",
                  sRecordFile(0x0100, {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39}));
        // 0xF800 lies above the protected start 0xF000 that the runs pass, while the nine bytes of
        // a.s19 lie at 0x0100 to 0x0108.
        writeFile(scratch.path / "b.s19", sRecordFile(0xF800, {0x01}));
    }

    // Call writeImages first, or the mask finds no image. The result goes to plain.c, so it
    // neither takes the place of out.c nor matches *.s19 in later runs. On Windows the text keeps
    // its CR LF line ends.
    std::string plainOutput() {
        EXPECT_EQ(run({"--quiet", "plain.c", "0xF000", "*.s19"}).status, 0);
        return withoutBuildStamp(readFile(scratch.path / "plain.c"));
    }
};

// Written with the prefix but without the storage, which the tests put in front where they need
// it. The CRC-32 of no bytes is 0, hence the second row for the empty image.
const std::string crcTable = "const unsigned long boot_flashImageCrc32[] = {\n"
                             "   0xCBF43926UL, // boot_flashImage0, from a.s19\n"
                             "   0x00000000UL, // boot_flashImage1, from b.s19\n"
                             "};\n\n";

TEST_F(TableOptionsTest, PrefixStorageAndCrcChangeOnlyTheNamesThePlacementAndTheEnd) {
    writeImages();
    const std::string plain = plainOutput();
    // This run gives the values after an equals sign and the later ones as separate arguments, so
    // both spellings are covered.
    ASSERT_EQ(
        run({"--quiet", "--prefix=boot_", "--storage=__code", "--crc32", "out.c", "0xF000", "*.s19"}).status,
        0);
    // The CRC table comes after all of the plain output. It is a definition like the arrays, so it
    // takes the storage too.
    EXPECT_EQ(output(), withNamesAndStorage(plain, "boot_", "__code ") + text("__code " + crcTable));
    // Each option alone changes only its own part.
    ASSERT_EQ(run({"--quiet", "--prefix", "boot_", "out.c", "0xF000", "*.s19"}).status, 0);
    EXPECT_EQ(output(), withNamesAndStorage(plain, "boot_", ""));
    ASSERT_EQ(run({"--quiet", "--storage", "_Alignas(4)", "out.c", "0xF000", "*.s19"}).status, 0);
    EXPECT_EQ(output(), withNamesAndStorage(plain, "", "_Alignas(4) "));
    ASSERT_EQ(run({"--quiet", "--crc32", "out.c", "0xF000", "*.s19"}).status, 0);
    // Without --prefix the names in the table and in its row comments lose "boot_", and without
    // --storage nothing stands before const.
    EXPECT_EQ(output(), plain + text(replaced(crcTable, "boot_", "")));
}

const std::string headerText =
    "/* The flash image table that romweave wrote with this header.\n"
    "   U8 and U16 are the including program's: define them before this file. */\n"
    "#ifndef boot_FLASH_IMAGES_H\n"
    "#define boot_FLASH_IMAGES_H\n"
    "\n"
    "typedef struct {\n"
    "   U8  hardwareVersion;    /* Hardware version this image is intended for */\n"
    "   U8  softwareVersion;    /* Software version */\n"
    "   U16 loadAddr;           /* Address to load image at */\n"
    "   U16 size;               /* Size of image */\n"
    "   U8  *data;              /* Actual data */\n"
    "   } boot_FlashImage;\n"
    "\n"
    "/* The number of rows in boot_flashImages, a constant expression. */\n"
    "#define boot_FLASH_IMAGE_COUNT 2\n"
    "\n"
    "extern __code const boot_FlashImage boot_flashImages[boot_FLASH_IMAGE_COUNT];\n"
    "extern __code U8 boot_flashImage0[9];\n"
    "extern __code U8 boot_flashImage1[1];\n"
    "/* The CRC-32 (IEEE 802.3, as zlib) of each image's bytes, in table order. */\n"
    "extern __code const unsigned long boot_flashImageCrc32[boot_FLASH_IMAGE_COUNT];\n"
    "\n"
    "#endif\n";

TEST_F(TableOptionsTest, HeaderDeclaresWhatTheSourceDefinesAndTheSourceIncludesIt) {
    writeImages();
    const std::string plain = plainOutput();
    // The tool does not create the header's directory: a header in a missing one makes the run
    // fail.
    fs::create_directory(scratch.path / "include");
    ASSERT_EQ(run({"--quiet", "--prefix=boot_", "--storage=__code", "--crc32", "--header=include/boot.h",
                   "out.c", "0xF000", "*.s19"})
                  .status,
              0);
    // Compared whole and without withoutBuildStamp, so the header must hold nothing that changes
    // from build to build.
    EXPECT_EQ(readFile(scratch.path / "include" / "boot.h"), text(headerText));
    // The type is the header's, so the source does not define it again.
    const std::string type = text(replaced(flashImageTypeText, "} FlashImage;", "} boot_FlashImage;"));
    EXPECT_EQ(output(), text("#include \"include/boot.h\"\n\n") +
                            replaced(withNamesAndStorage(plain, "boot_", "__code "), type, "") +
                            text("__code " + crcTable));
}

// The type as --types=stdint writes it in the C source.
const std::string stdintTypeText =
    "typedef struct {\n"
    "   uint8_t  hardwareVersion;    // Hardware version this image is intended for\n"
    "   uint8_t  softwareVersion;    // Software version\n"
    "   uint16_t loadAddr;           // Address to load image at\n"
    "   uint16_t size;               // Size of image\n"
    "   const uint8_t *data;         // Actual data\n"
    "   } FlashImage;\n\n";

// The run behind this text has no --storage, so the declarations start with const alone. The image
// arrays are const as well, which they are not with the user's own types.
const std::string stdintHeaderText =
    "/* The flash image table that romweave wrote with this header.\n"
    "   Its types are <stdint.h>'s, which it includes itself. */\n"
    "#ifndef boot_FLASH_IMAGES_H\n"
    "#define boot_FLASH_IMAGES_H\n"
    "\n"
    "#include <stdint.h>\n"
    "\n"
    "typedef struct {\n"
    "   uint8_t  hardwareVersion;    /* Hardware version this image is intended for */\n"
    "   uint8_t  softwareVersion;    /* Software version */\n"
    "   uint16_t loadAddr;           /* Address to load image at */\n"
    "   uint16_t size;               /* Size of image */\n"
    "   const uint8_t *data;         /* Actual data */\n"
    "   } boot_FlashImage;\n"
    "\n"
    "/* The number of rows in boot_flashImages, a constant expression. */\n"
    "#define boot_FLASH_IMAGE_COUNT 2\n"
    "\n"
    "extern const boot_FlashImage boot_flashImages[boot_FLASH_IMAGE_COUNT];\n"
    "extern const uint8_t boot_flashImage0[9];\n"
    "extern const uint8_t boot_flashImage1[1];\n"
    "/* The CRC-32 (IEEE 802.3, as zlib) of each image's bytes, in table order. */\n"
    "extern const unsigned long boot_flashImageCrc32[boot_FLASH_IMAGE_COUNT];\n"
    "\n"
    "#endif\n";

// The plain output with <stdint.h>'s types: included first, const arrays and a const table.
std::string withStdintTypes(std::string plain) {
    // plain must have LF line ends, because the type text spans several lines and would not match
    // across CR LF. The names must still be without a prefix, or the searches below would miss
    // them.
    plain = replaced(plain, flashImageTypeText, stdintTypeText);
    plain = replaced(plain, "U8 flashImage", "const uint8_t flashImage");
    // A placed table is const already.
    plain = replaced(plain, "const FlashImage flashImages[]", "FlashImage flashImages[]");
    // The step before makes both forms alike: "__code const FlashImage flashImages[]" first loses
    // its const and gets it back here, while a table without storage gets its first one. Without
    // that step the placed table would read "const const".
    return "#include <stdint.h>\n\n" +
           replaced(plain, "FlashImage flashImages[]", "const FlashImage flashImages[]");
}

TEST_F(TableOptionsTest, StdintTypesChangeOnlyTheTypesAndTheIncludes) {
    writeImages();
    const std::string plain = plainOutput();
    ASSERT_EQ(run({"--quiet", "--types=stdint", "out.c", "0xF000", "*.s19"}).status, 0);
    // The line ends go to LF for the editing and back to the platform's form for the comparison.
    EXPECT_EQ(output(), text(withStdintTypes(withLfLineEnds(plain))));
    // Placed, the table is const once, not twice.
    ASSERT_EQ(run({"--quiet", "--types", "stdint", "--storage=__code", "out.c", "0xF000", "*.s19"}).status,
              0);
    // Storage has to be put in first: withNamesAndStorage looks for "U8 flashImage", which
    // withStdintTypes replaces by "const uint8_t flashImage".
    EXPECT_EQ(output(), text(withStdintTypes(withLfLineEnds(withNamesAndStorage(plain, "", "__code ")))));
    // With a header the source includes both, and the header <stdint.h> itself.
    fs::create_directory(scratch.path / "include");
    ASSERT_EQ(run({"--quiet", "--types=stdint", "--prefix=boot_", "--crc32", "--header=include/boot.h",
                   "out.c", "0xF000", "*.s19"})
                  .status,
              0);
    EXPECT_EQ(readFile(scratch.path / "include" / "boot.h"), text(stdintHeaderText));
    const std::string source = withLfLineEnds(output());
    // Everything before the first array is compared, so that neither a type nor another include
    // can stand there. If the array is not found, substr returns the whole source and the
    // comparison fails.
    EXPECT_EQ(source.substr(0, source.find("const uint8_t boot_flashImage0[]")),
              "#include <stdint.h>\n#include \"include/boot.h\"\n\n");
    EXPECT_EQ(source.find("typedef"), std::string::npos) << "the type is the header's";
    // The line feed in front pins const to the start of the line, so neither storage nor a second
    // const can precede it.
    EXPECT_NE(source.find("\nconst boot_FlashImage boot_flashImages[] = {\n"), std::string::npos);
}

// --types=user is what a run without the option writes, and it fails as that run does.
TEST_F(TableOptionsTest, TypesTakesUserOrStdint) {
    writeImages();
    // The value is matched exactly: another case, a suffix or a trailing space is refused, and an
    // empty value gets the same message as a missing one.
    for (const std::string value : {"", "Stdint", "stdint.h", "u8", "user "}) {
        const ToolResult result = run({"--types=" + value, "out.c", "0xF000", "*.s19"});
        EXPECT_EQ(result.status, 1) << value;
        const std::string message = value.empty()
                                        ? "Option \"--types\" needs user or stdint\n"
                                        : "Invalid types \"" + value + "\": --types takes user or stdint\n";
        EXPECT_EQ(result.standardError, text(message + optionsUsage)) << value;
        EXPECT_FALSE(outputExists()) << value;
    }
    // Here --types is the last argument, so there is nothing it could take as its value.
    const ToolResult missing = run({"--types"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.standardError, text("Option \"--types\" needs user or stdint\n" + optionsUsage));

    const std::vector<std::string> runs[] = {
        {"--crc32", "--prefix=boot_", "--header=out.h", "out.c", "0xF000", "*.s19"},
        {"--storage=__code", "out.c", "0xF000", "*.s19"},
        {"--strict", "--header=out.h", "out.c", "0xF000", "*.s19", "0xF000", "none/*.s19"},
    };
    for (const std::vector<std::string>& args : runs) {
        // Files left by the run before would hide a run that writes nothing, so both are removed
        // before each run. fs::remove accepts a file that is not there, as after the failing run.
        fs::remove(scratch.path / "out.c");
        fs::remove(scratch.path / "out.h");
        const ToolResult plain = run(args);
        // An empty string stands for a file that was not written, so the failing run can be
        // compared in the same way as the others.
        const std::string plainSource = outputExists() ? output() : "";
        const std::string plainHeader =
            fs::exists(scratch.path / "out.h") ? readFile(scratch.path / "out.h") : "";
        for (const std::vector<std::string>& option :
             {std::vector<std::string>{"--types=user"}, {"--types", "user"}}) {
            fs::remove(scratch.path / "out.c");
            fs::remove(scratch.path / "out.h");
            std::vector<std::string> command = option;
            // The option goes in front of the others, since options come before the output file
            // name.
            command.insert(command.end(), args.begin(), args.end());
            const ToolResult result = run(command);
            EXPECT_EQ(result.status, plain.status) << args.back();
            EXPECT_EQ(result.standardError, plain.standardError) << args.back();
            EXPECT_EQ(outputExists() ? output() : "", plainSource) << args.back();
            EXPECT_EQ(fs::exists(scratch.path / "out.h") ? readFile(scratch.path / "out.h") : "",
                      plainHeader);
        }
    }
}

// C has no array of size 0, so the header of a run without an image declares its tables
// without a size; --strict still refuses that run.
TEST_F(TableOptionsTest, HeaderOfATableWithoutImagesDeclaresNoZeroSizeArray) {
    // writeImages is not called, so the mask matches nothing. Without --strict that still counts
    // as a success.
    for (const std::string types : {"user", "stdint"}) {
        ASSERT_EQ(
            run({"--quiet", "--types=" + types, "--crc32", "--header=out.h", "out.c", "0xF000", "*.s19"})
                .status,
            0);
        const std::string header = withLfLineEnds(readFile(scratch.path / "out.h"));
        const std::string table = types == "user" ? "FlashImage" : "const FlashImage";
        // The text searched for runs without a gap from the count to the CRC table, so no
        // declaration of a single image can stand between them. No prefix is given, so the macro
        // is plain FLASH_IMAGE_COUNT.
        EXPECT_NE(header.find(
                      "\n#define FLASH_IMAGE_COUNT 0\n\nextern " + table +
                      " flashImages[];\n/* The CRC-32 (IEEE 802.3, as zlib) of each image's bytes, in table "
                      "order. */\nextern const unsigned long flashImageCrc32[];\n"),
                  std::string::npos)
            << header;
        // Removed so that the check after the strict run tells whether that run wrote a header.
        fs::remove(scratch.path / "out.h");
        const ToolResult strict =
            run({"--quiet", "--strict", "--types=" + types, "--header=out.h", "strict.c", "0xF000", "*.s19"});
        EXPECT_EQ(strict.status, 3) << types;
        EXPECT_FALSE(fs::exists(scratch.path / "out.h")) << types;
    }
}

// The #include names the header from the C source's directory, however the caller spelt them.
TEST_F(TableOptionsTest, HeaderIsIncludedFromTheSourcesDirectory) {
    writeImages();
    fs::create_directories(scratch.path / "src");
    fs::create_directories(scratch.path / "include" / "fw");
    const std::string absoluteHeader = toolPath(scratch.path / "src" / "t.h");
    // Each case has the header option, then the C source, then the name expected in the #include.
    // For ./src/../include/fw/t.h and src/./t.c the paths reduce to include/fw/t.h and src/t.c;
    // from src that is one step up, ../include/fw/t.h. Absolute and relative paths may be mixed,
    // and the name has forward slashes on Windows too.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--header=t.h", "t.c"}, "t.h"},
        {{"--header=include/fw/t.h", "t.c"}, "include/fw/t.h"},
        {{"--header=include/t.h", "src/t.c"}, "../include/t.h"},
        {{"--header=./src/../include/fw/t.h", "src/./t.c"}, "../include/fw/t.h"},
        {{"--header=" + absoluteHeader, "src/t.c"}, "t.h"},
        {{"--header=src/t.h", toolPath(scratch.path / "include" / "fw" / "t.c")}, "../../src/t.h"},
    };
    for (const auto& [args, included] : cases) {
        std::vector<std::string> command = {"--quiet"};
        command.insert(command.end(), args.begin(), args.end());
        command.insert(command.end(), {"0xF000", "a.s19"});
        ASSERT_EQ(run(command).status, 0) << included;
        // The second argument of a case must stay the C source, since the file to read is taken
        // from it. A relative one is resolved against the scratch directory, where the tool runs.
        const fs::path source = fs::path(args[1]).is_absolute() ? fs::path(args[1]) : scratch.path / args[1];
        const std::string line = text("#include \"" + included + "\"\n");
        // The #include is the very first line of the source, so comparing the start is enough.
        EXPECT_EQ(readFile(source).substr(0, line.size()), line);
    }
}

TEST_F(TableOptionsTest, HeaderIsReplacedOnlyByARunThatSucceeds) {
    writeImages();
    // Old files with known content show whether a failing run has touched them. Both must survive
    // even when the error concerns just one of them.
    writeFile(scratch.path / "out.c", "old output\n");
    writeFile(scratch.path / "out.h", "old header\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    // Status 3 is a refusal by --strict, and status 2 a file that cannot be written. The error
    // stream is compared whole: the message for the output file has neither a reason nor a line
    // end, while the others have both.
    const std::vector<Case> cases = {
        {{"--strict", "--header=out.h", "out.c", "0xF000", "a.s19", "0xF000", "none/*.s19"},
         3,
         "romweave: error: mask \"none/*.s19\" matches no file\n"},
        {{"--header=missing/out.h", "out.c", "0xF000", "a.s19"},
         2,
         "Failed to write header file \"missing/out.h\": " + systemReason(ENOENT, windowsPathNotFound) +
             "\n"},
        {{"--header=out.h", "missing/out.c", "0xF000", "a.s19"},
         2,
         "Failed to open output file \"missing/out.c\""},
        {{"--header=out.h", "--depfile=missing/out.d", "out.c", "0xF000", "a.s19"},
         2,
         "Failed to write dependency file \"missing/out.d\": " + systemReason(ENOENT, windowsPathNotFound) +
             "\n"},
        // The files opened before the one that fails leave no temporary behind.
        {{"--header=missing/out.h", "--depfile=out.d", "out.c", "0xF000", "a.s19"},
         2,
         "Failed to write header file \"missing/out.h\": " + systemReason(ENOENT, windowsPathNotFound) +
             "\n"},
        {{"--header=out.h", "--depfile=out.d", "missing/out.c", "0xF000", "a.s19"},
         2,
         "Failed to open output file \"missing/out.c\""},
    };
    std::vector<Case> allCases = cases;
    // A full device takes the header but not its text, which shows only once all is written.
    const std::string fullDevice = windowsTool() ? "Z:\\dev\\full" : "/dev/full";
    // Tried where the system has such a device. It opens without an error and refuses the data, so
    // this failure comes later than that of a missing directory.
    if (fs::exists(fullDevice)) {
        allCases.push_back({{"--header=" + fullDevice, "out.c", "0xF000", "a.s19"},
                            2,
                            "Failed to write header file \"" + fullDevice +
                                "\": " + systemReason(ENOSPC, windowsDiskFull) + "\n"});
    }
    if (!windowsTool()) {
        // The dependency file would have to name the header, and the semicolon rules that out. The
        // message quotes the full path, although the option gave a relative one.
        allCases.push_back(
            {{"--header=a;b.h", "--depfile=out.d", "out.c", "0xF000", "a.s19"},
             2,
             "Failed to write dependency file \"out.d\": GNU make and Ninja cannot both read \"" +
                 toolPath(scratch.path / "a;b.h") + "\"\n"});
    }
    for (const Case& c : allCases) {
        std::vector<std::string> command = {"--quiet"};
        command.insert(command.end(), c.args.begin(), c.args.end());
        const ToolResult result = run(command);
        EXPECT_EQ(result.status, c.status) << c.message;
        EXPECT_EQ(result.standardError, text(c.message));
        EXPECT_EQ(readFile(scratch.path / "out.c"), "old output\n") << c.message;
        EXPECT_EQ(readFile(scratch.path / "out.h"), "old header\n") << c.message;
        // The four entries are a.s19, b.s19, out.c and out.h. A temporary file or a dependency
        // file left by a failed run would make it five.
        EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path), {}), 4) << "no temporary is left";
    }
}

TEST_F(TableOptionsTest, HeaderThatIsAnotherOutputIsRefusedBeforeAnythingIsOpened) {
    writeImages();
    // None of these files exists yet, so the second case needs the paths themselves compared:
    // ./out.c and out.c name the same place. The message quotes the header as the caller spelt it.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--header=out.c", "out.c"}, "The header file \"out.c\" is the output file\n"},
        {{"--header=./out.c", "out.c"}, "The header file \"./out.c\" is the output file\n"},
        {{"--header=out.d", "--depfile=out.d", "out.c"},
         "The header file \"out.d\" is the dependency file\n"},
    };
    for (const auto& [args, message] : cases) {
        std::vector<std::string> command = args;
        command.insert(command.end(), {"0xF000", "a.s19"});
        const ToolResult result = run(command);
        EXPECT_EQ(result.status, 1) << message;
        EXPECT_EQ(result.standardError, text(message + optionsUsage));
        // Neither file existed before the run, so finding one would mean that the refusal came too
        // late.
        EXPECT_FALSE(outputExists()) << message;
        EXPECT_FALSE(fs::exists(scratch.path / "out.d")) << message;
    }
}

// Both generated files are the rule's targets; inside the searched directory neither is read
// as an image, and both stay newer than the directory that placing them changed.
TEST_F(TableOptionsTest, DependencyFileNamesTheHeaderAsASecondTarget) {
    const fs::path fw = scratch.path / "fw";
    writeMarked(fw / "a.s19", 0xA1);
    ASSERT_EQ(
        run({"--quiet", "--header=fw/out.h", "--depfile=fw/out.d", "fw/out.c", "0xF000", "fw/*"}).status, 0);
    ASSERT_EQ(
        run({"--quiet", "--header=fw/out.h", "--depfile=fw/out.d", "fw/out.c", "0xF000", "fw/*"}).status, 0);
    std::string slashed = toolPath(fw);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    // The colon after a drive letter stays as it is, while others in the path are written "\:",
    // because a bare colon ends the list of targets in a make rule. The drive is therefore cut off
    // before the replacement and put back after it.
    const std::string drive = windowsTool() ? slashed.substr(0, 2) : "";
    slashed = replaced(slashed.substr(drive.size()), ":", "\\:");
    const std::string directory = drive + slashed;
    // The searched directory is a prerequisite beside the image, so that a file added to it leads
    // to a new run. The rules without a recipe at the end keep make from stopping when the
    // directory or the image has since been removed.
    EXPECT_EQ(readFile(fw / "out.d"),
              text(directory + "/out.c " + directory + "/out.h: \\\n " + directory + " \\\n " + directory +
                   "/a.s19\n\n" + directory + ":\n\n" + directory + "/a.s19:\n"));
    EXPECT_EQ(readFile(fw / "out.c").find("flashImage1"), std::string::npos) << "one image: a.s19";
    // Placing a file in fw changes the directory's own time. As fw is a prerequisite, a target
    // older than it would count as out of date and be made again on each build.
    EXPECT_GE(fs::last_write_time(fw / "out.c"), fs::last_write_time(fw));
    EXPECT_GE(fs::last_write_time(fw / "out.h"), fs::last_write_time(fw));
}

#ifndef _WIN32
// A compiler goes up from the directory where the C source really lies, so the #include does too.
TEST_F(TableOptionsTest, HeaderIsIncludedFromWhereALinkedDirectoryLeads) {
    writeImages();
    fs::create_directories(scratch.path / "real" / "deep");
    fs::create_directories(scratch.path / "inc");
    fs::create_directory_symlink(scratch.path / "real" / "deep", scratch.path / "link");
    // The source really lies in real/deep, two levels below the scratch directory. A name worked
    // out from the spelling link/t.c would be ../inc/t.h, which leads from real/deep to real/inc,
    // where there is no header.
    ASSERT_EQ(run({"--quiet", "--header=inc/t.h", "link/t.c", "0xF000", "a.s19"}).status, 0);
    const std::string line = "#include \"../../inc/t.h\"\n";
    EXPECT_EQ(readFile(scratch.path / "real" / "deep" / "t.c").substr(0, line.size()), line);
    // The other way round the link is in the header's path, and the #include names the real
    // directory.
    ASSERT_EQ(run({"--quiet", "--header=link/t.h", "t.c", "0xF000", "a.s19"}).status, 0);
    const std::string throughLink = "#include \"real/deep/t.h\"\n";
    EXPECT_EQ(readFile(scratch.path / "t.c").substr(0, throughLink.size()), throughLink);
}

TEST_F(TableOptionsTest, HeaderThatNoIncludeLineCanNameIsRefused) {
    writeImages();
    for (const std::string name : {"a\"b.h", "a\nb.h", "a\rb.h", "a\\b.h", "a?\?-b.h"}) {
        const ToolResult result = run({"--header=" + name, "out.c", "0xF000", "a.s19"});
        EXPECT_EQ(result.status, 1) << name;
        std::string expected = "The header file \"" + name;
        expected += "\" cannot be named in an #include line\n";
        // The message repeats the name as given, line breaks included. No call of text is needed,
        // since this part is built for POSIX alone.
        EXPECT_EQ(result.standardError, expected + optionsUsage);
        EXPECT_FALSE(outputExists()) << name;
    }
}
#endif

} // namespace
