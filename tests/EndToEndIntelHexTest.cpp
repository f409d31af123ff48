// --format end to end: its values, Intel HEX images written by objcopy and by SDCC giving the
// same C file as their S-record versions, and strict mode on an Intel HEX input.
#include "EndToEndSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

namespace {

// One image file, as hex/NAME and as srec/NAME: the same name, so that the same bytes give the
// same text, comments and table included.
class IntelHexEndToEndTest : public EndToEndTest {
  protected:
    // The output of one run on mask, or "" with the failure noted when it did not pass.
    std::string converted(const std::vector<std::string>& options, const std::string& mask) {
        std::vector<std::string> args = options;
        args.insert(args.end(), {"--quiet", "out.c", "0xF000", mask});
        const ToolResult result = run(args);
        EXPECT_EQ(result.status, 0) << mask;
        EXPECT_EQ(result.standardError, "") << mask;
        return result.status == 0 ? output() : std::string();
    }

    // Intel HEX read as such and detected, and the S-records read by default and detected: one text.
    void expectSameOutputs(const std::string& name) {
        const std::string fromSRecords = converted({}, "srec/" + name);
        ASSERT_EQ(fromSRecords.find("empty image"), std::string::npos) << "the image holds bytes";
        EXPECT_EQ(converted({"--format=ihex"}, "hex/" + name), fromSRecords);
        EXPECT_EQ(converted({"--format", "auto"}, "hex/" + name), fromSRecords);
        EXPECT_EQ(converted({"--format=auto"}, "srec/" + name), fromSRecords);
        EXPECT_EQ(converted({"--format=srec", "--strict"}, "srec/" + name), fromSRecords);
        EXPECT_EQ(converted({"--format=ihex", "--strict"}, "hex/" + name), fromSRecords);
    }

    void makeDirectories() {
        fs::create_directory(scratch.path / "hex");
        fs::create_directory(scratch.path / "srec");
    }
};

TEST_F(IntelHexEndToEndTest, FormatTakesSrecIhexOrAuto) {
    writeMarked(scratch.path / "a.s19", 0xA1);
    for (const std::string value : {"", "Ihex", "hex", "intel", "srec "}) {
        const ToolResult result = run({"--format=" + value, "out.c", "0xF000", "a.s19"});
        EXPECT_EQ(result.status, 1) << value;
        const std::string message =
            value.empty() ? "Option \"--format\" needs srec, ihex or auto\n"
                          : "Invalid format \"" + value + "\": --format takes srec, ihex or auto\n";
        EXPECT_EQ(result.standardError, text(message + optionsUsage)) << value;
        EXPECT_FALSE(outputExists()) << value;
    }
    const ToolResult missing = run({"--format"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.standardError, text("Option \"--format\" needs srec, ihex or auto\n" + optionsUsage));

    // S-records are what a run without the option reads: the same messages and bytes.
    const ToolResult plain = run({"out.c", "0xF000", "a.s19"});
    ASSERT_EQ(plain.status, 0);
    const std::string expected = output();
    EXPECT_EQ(expected, text(oneImage));
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--format=srec"}, {"--format", "srec"}, {"--format=auto"}}) {
        std::vector<std::string> args = options;
        args.insert(args.end(), {"out.c", "0xF000", "a.s19"});
        const ToolResult result = run(args);
        EXPECT_EQ(result.status, 0) << options.back();
        EXPECT_EQ(result.standardError, plain.standardError) << options.back();
        EXPECT_EQ(output(), expected) << options.back();
    }
    // Read as Intel HEX, the S-record file holds no record.
    ASSERT_EQ(run({"--format=ihex", "--quiet", "out.c", "0xF000", "a.s19"}).status, 0);
    EXPECT_NE(output(), expected);
}

// Auto decides for each file on its own, in one run.
TEST_F(IntelHexEndToEndTest, AutoChoosesPerFile) {
    writeFile(scratch.path / "a.img", sRecordFile(0x100, {0xA1}));
    writeFile(scratch.path / "b.img", "\r\n" + intelHexRecord(0, 0x200, {0xB2}) + "\r\n:00000001FF\r\n");
    writeFile(scratch.path / "c.img", sRecordFile(0x300, {0xC3}, "\r\n"));
    ASSERT_EQ(run({"--format=auto", "--strict", "--quiet", "out.c", "0xF000", "*.img"}).status, 0);
    EXPECT_EQ(output(), text(arrayText(0, "a.img", 0x100, {0xA1}) + arrayText(1, "b.img", 0x200, {0xB2}) +
                             arrayText(2, "c.img", 0x300, {0xC3}) +
                             trailerText({{0xFF, 0xFF, 0x100, 1, "a.img"},
                                          {0xFF, 0xFF, 0x200, 1, "b.img"},
                                          {0xFF, 0xFF, 0x300, 1, "c.img"}})));
}

TEST_F(IntelHexEndToEndTest, StrictErrorsNameTheFileAndLineAndKeepTheOldOutput) {
    fs::create_directory(scratch.path / "fw");
    writeFile(scratch.path / "fw" / "app.hex", intelHexRecord(0, 0x100, {1}) + "\n:0100000000FE\n" +
                                                   intelHexRecord(4, 0, {0, 1}) + "\n" +
                                                   intelHexRecord(0, 0x10, {2}) + "\n");
    writeFile(scratch.path / "out.c", "old output\n");
    const ToolResult result = run({"--strict", "--quiet", "--format=ihex", "out.c", "0xF000", "fw/*.hex"});
    EXPECT_EQ(result.status, 3);
    const std::string path = std::string("fw") + (windowsTool() ? "\\" : "/") + "app.hex";
    EXPECT_EQ(result.standardError,
              text(path + ":2: error: Intel HEX record checksum 0xFE does not match its bytes (0xFF)\n" +
                   path +
                   ":4: error: Intel HEX data at 0x10010 lies outside the 16-bit address space, so it is not "
                   "in the image\n" +
                   path + ":4: error: Intel HEX file ends without an end-of-file record (type 0x01)\n"));
    EXPECT_EQ(readFile(scratch.path / "out.c"), "old output\n");
}

// The compilers and objcopy of the build machine; a Windows test program cannot start them.
#if defined(ROMWEAVE_OBJCOPY)
void runCommand(const fs::path& directory, const std::string& command) {
    const std::string line = "cd '" + directory.string() + "' && " + command;
    ASSERT_EQ(std::system(line.c_str()), 0) << line;
}

// objcopy converts each way: from S-records written from the binary, and to S-records from
// Intel HEX written from it.
TEST_F(IntelHexEndToEndTest, ObjcopyConversionsGiveTheSameOutput) {
    const std::string binary = pseudoRandomBinary(0x3000 + 5, 17);
    writeFile(scratch.path / "image.bin", binary);
    makeDirectories();
    const std::string objcopy = ROMWEAVE_OBJCOPY;
    runCommand(scratch.path,
               objcopy + " -I binary -O srec --srec-len=32 --change-addresses=0x1003 image.bin srec/a");
    runCommand(scratch.path, objcopy + " -I srec -O ihex srec/a hex/a");
    runCommand(scratch.path, objcopy + " -I binary -O ihex --change-addresses=0x2001 image.bin hex/b");
    runCommand(scratch.path, objcopy + " -I ihex -O srec hex/b srec/b");
    expectSameOutputs("a");
    expectSameOutputs("b");
}

// An image that runs past 0xFFFF: objcopy moves the base with an extended address record, and
// only what lies below 0x10000 (and the protected start) is in the image.
TEST_F(IntelHexEndToEndTest, ObjcopyExtendedAddressesAboveTheSpaceAreDropped) {
    std::vector<unsigned> bytes(0x20);
    std::string binary;
    for (unsigned i = 0; i < bytes.size(); ++i) {
        bytes[i] = (i * 13 + 7) & 0xFF;
        binary += static_cast<char>(bytes[i]);
    }
    writeFile(scratch.path / "image.bin", binary);
    runCommand(scratch.path, std::string(ROMWEAVE_OBJCOPY) +
                                 " -I binary -O ihex --change-addresses=0xFFF0 image.bin image.hex");
    ASSERT_NE(readFile(scratch.path / "image.hex").find(":02000002"), std::string::npos)
        << "objcopy moves the base with an extended segment address record";
    ASSERT_EQ(run({"--quiet", "--format=ihex", "out.c", "0xFFFF", "image.hex"}).status, 0);
    // The offset byte at 0xFFFD, 0xB0, points at 0xFF4F, where no byte was stored.
    const std::vector<unsigned> kept(bytes.begin(), bytes.begin() + 15);
    EXPECT_EQ(output(), text(arrayText(0, "image.hex", 0xFFF0, kept) +
                             trailerText({{0xFF, 0xFF, 0xFFF0, 15, "image.hex"}})));
    const ToolResult strict = run({"--quiet", "--strict", "--format=ihex", "out.c", "0xFFFF", "image.hex"});
    EXPECT_EQ(strict.status, 3);
    EXPECT_NE(strict.standardError.find(
                  "error: Intel HEX data at 0x10000 lies outside the 16-bit address space, so it is not in "
                  "the image\n"),
              std::string::npos)
        << strict.standardError;
}
#endif

#if defined(ROMWEAVE_SDCC)
// SDCC writes S-records for the HC08 and S08 by default and Intel HEX with --out-fmt-ihx.
TEST_F(IntelHexEndToEndTest, SdccIntelHexAndSRecordsGiveTheSameOutput) {
    writeFile(scratch.path / "blink.c", "const unsigned char versions[2] = {0x03, 0x12};\n"
                                        "volatile unsigned char counter;\n"
                                        "void main(void) {\n"
                                        "    for (;;) {\n"
                                        "        counter += versions[counter & 1];\n"
                                        "    }\n"
                                        "}\n");
    makeDirectories();
    const std::string sdcc = ROMWEAVE_SDCC;
    for (const char* port : {"-mhc08", "-ms08"}) {
        const std::string compile = sdcc + " " + port + " --code-loc 0xC000 ";
        runCommand(scratch.path, compile + "--out-fmt-ihx -o hex/ blink.c");
        runCommand(scratch.path, compile + "--out-fmt-s19 -o srec/ blink.c");
        ASSERT_TRUE(fs::exists(scratch.path / "hex" / "blink.ihx")) << port;
        fs::copy_file(scratch.path / "hex" / "blink.ihx", scratch.path / "hex" / "blink",
                      fs::copy_options::overwrite_existing);
        fs::copy_file(scratch.path / "srec" / "blink.s19", scratch.path / "srec" / "blink",
                      fs::copy_options::overwrite_existing);
        expectSameOutputs("blink");
    }
}
#endif

} // namespace
