// The 32-bit reading end to end (--address-bits=32): S2 and S3 records and Intel HEX at their full
// addresses, the protected start's low 32 bits, the table's U32 members and eight-digit rows, the
// span limit, and what strict mode refuses in either reading.
#include "EndToEndSupport.h"

#include <gtest/gtest.h>

namespace {

std::string lines(const std::vector<std::string>& records) {
    std::string file;
    for (const std::string& record : records) {
        file += record + "\n";
    }
    return file;
}

class WideAddressTest : public EndToEndTest {
  protected:
    ToolResult runWide(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"--quiet", "--address-bits=32"};
        all.insert(all.end(), args.begin(), args.end());
        return run(all);
    }
};

// An STM32-style image: S3 records from 0x08004006 on, protected from 0x08004020; the offset
// byte at 0x0800401E (0x1C) puts the version bytes at 0x08004004, which no record filled, and
// at 0x08004005.
TEST_F(WideAddressTest, S3ImageGivesEightDigitRowsAndAU32Table) {
    std::vector<unsigned> data = counting(0x40, 0x1A);
    data[0x1E - 0x06] = 0x1C;
    writeFile(scratch.path / "app.s3",
              lines({"S00600004844521B",
                     sRecord(3, 0x08004006, std::vector<unsigned>(data.begin(), data.begin() + 16)),
                     sRecord(3, 0x08004016, std::vector<unsigned>(data.begin() + 16, data.end())),
                     sRecord(3, 0x08004020, {0x99}), "S70508004000B2"}));
    const ToolResult result = runWide({"out.c", "0x08004020", "app.s3"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(output(), text(arrayText(0, "app.s3", 0x08004006, data, "/* 0x%8.8X */ ") +
                             wideTrailerText({{0xFF, 0xFF, 0x08004006, 0x1A, "app.s3"}})));

    // The version bytes come from the image when the offset byte points into it.
    data[0x1E - 0x06] = 0x18;
    writeFile(scratch.path / "app.s3", lines({sRecord(3, 0x08004006, data)}));
    ASSERT_EQ(runWide({"out.c", "0x08004020", "app.s3"}).status, 0);
    EXPECT_NE(output().find("   {0x42, 0x43, 0x08004006, 0x0000001A, flashImage0}"), std::string::npos);
}

// S1, S2 and S3 records of one image in one file, and the same bytes as Intel HEX with a linear
// and a segment base, give the same array; nothing above 0xFFFF is dropped.
TEST_F(WideAddressTest, EveryRecordKindLandsAtItsFullAddress) {
    writeFile(scratch.path / "mixed.srec",
              lines({sRecord(1, 0xFFF8, counting(0, 8)), sRecord(2, 0x010000, counting(8, 8)),
                     sRecord(3, 0x00010008, counting(16, 4)), "S5030003F9", "S804000000FB"}));
    writeFile(scratch.path / "mixed.hex",
              lines({intelHexRecord(0, 0xFFF8, counting(0, 8)), intelHexRecord(2, 0, {0x10, 0x00}),
                     intelHexRecord(0, 0x0000, counting(8, 8)), intelHexRecord(4, 0, {0x00, 0x01}),
                     intelHexRecord(0, 0x0008, counting(16, 4)), intelHexRecord(1, 0, {})}));
    ASSERT_EQ(runWide({"out.c", "0x20000", "mixed.srec"}).status, 0);
    const std::string fromSRecords = output();
    EXPECT_EQ(fromSRecords, text(arrayText(0, "mixed.srec", 0xFFF8, counting(0, 20), "/* 0x%8.8X */ ") +
                                 wideTrailerText({{0xFF, 0xFF, 0xFFF8, 20, "mixed.srec"}})));
    ASSERT_EQ(runWide({"--format=auto", "out.c", "0x20000", "mixed.hex"}).status, 0);
    std::string fromIntelHex = output();
    fromIntelHex.replace(fromIntelHex.find("mixed.hex"), 9, "mixed.srec");
    fromIntelHex.replace(fromIntelHex.rfind("mixed.hex"), 9, "mixed.srec");
    EXPECT_EQ(fromIntelHex, fromSRecords);

    // A first record at address 0, after a header, where the window still has no byte.
    writeFile(scratch.path / "zero.srec", lines({"S00600004844521B", sRecord(1, 0x0000, counting(0, 32)),
                                                 sRecord(3, 0x20, counting(32, 2))}));
    ASSERT_EQ(runWide({"out.c", "0x10000", "zero.srec"}).status, 0);
    EXPECT_EQ(output(), text(arrayText(0, "zero.srec", 0, counting(0, 34), "/* 0x%8.8X */ ") +
                             wideTrailerText({{0xFF, 0xFF, 0, 34, "zero.srec"}})));
}

// An S3 byte count cut by a line end makes no record of what follows, even where the next line
// holds as many digits as the count promises: the line reader reads "S3F" as a record of no data.
TEST_F(WideAddressTest, ByteCountCutByALineEndIsNoRecord) {
    std::string digits = "08000010";
    for (int i = 0; i < 236; ++i) {
        digits += "AA";
    }
    writeFile(scratch.path / "cut.s3", lines({"S00600004844521B", sRecord(3, 0x08000000, {7}), "S3F", digits,
                                              sRecord(3, 0x08000100, {8})}));
    ASSERT_EQ(runWide({"out.c", "0xFFFFFFFF", "cut.s3"}).status, 0);
    EXPECT_NE(output().find("{0xFF, 0xFF, 0x08000000, 0x00000101, flashImage0}"), std::string::npos);
    EXPECT_EQ(output().find("0xAA"), std::string::npos);
}

// The protected start is the number's low 32 bits: 0x100000000 drops every byte, -1 keeps all
// but the last address. A record across it keeps what lies below; one past the top of the space
// stores what lies below 0xFFFFFFFF and nothing at address 0. The offset byte below the
// protected start (0x06 at 0xFFFFFFFD, 0x03 at 0xFFFFFFFA) points at the version bytes.
TEST_F(WideAddressTest, ProtectedStartIsTheLow32BitsAndNothingWraps) {
    writeFile(scratch.path / "top.hex",
              lines({intelHexRecord(4, 0, {0xFF, 0xFF}), intelHexRecord(0, 0xFFF8, counting(1, 16)),
                     intelHexRecord(1, 0, {})}));
    ASSERT_EQ(runWide({"--format=ihex", "out.c", "-1", "top.hex"}).status, 0);
    EXPECT_EQ(output(), text(arrayText(0, "top.hex", 0xFFFFFFF8, counting(1, 7), "/* 0x%8.8X */ ") +
                             wideTrailerText({{0x02, 0x03, 0xFFFFFFF8, 7, "top.hex"}})));
    ASSERT_EQ(runWide({"--format=ihex", "out.c", "0xFFFFFFFC", "top.hex"}).status, 0);
    EXPECT_NE(output().find("{0x02, 0x03, 0xFFFFFFF8, 0x00000004, flashImage0}"), std::string::npos);
    ASSERT_EQ(runWide({"--format=ihex", "out.c", "0x1FFFFFFF9", "top.hex"}).status, 0);
    EXPECT_NE(output().find("{0xFF, 0xFF, 0xFFFFFFF8, 0x00000001, flashImage0}"), std::string::npos);
    ASSERT_EQ(runWide({"--format=ihex", "out.c", "0x100000000", "top.hex"}).status, 0);
    EXPECT_NE(output().find("{0xFF, 0xFF, 0x00000000, 0x00000000, flashImage0}"), std::string::npos);
}

TEST_F(WideAddressTest, CompanionHeaderAndStdintTypesAreWide) {
    writeFile(scratch.path / "a.s3", lines({sRecord(3, 0x20000000, {0xA1})}));
    ASSERT_EQ(runWide({"--header=out.h", "--crc32", "out.c", "0x20001000", "a.s3"}).status, 0);
    const std::string header = readFile(scratch.path / "out.h");
    EXPECT_NE(header.find("U8 and U32 are the including program's"), std::string::npos);
    EXPECT_NE(header.find("   U32 loadAddr;           /* Address to load image at */"), std::string::npos);
    // The CRC-32 of the one byte 0xA1.
    EXPECT_NE(output().find("   0x73D37CF3UL, // flashImage0, from a.s3"), std::string::npos) << output();
    ASSERT_EQ(runWide({"--types=stdint", "out.c", "0x20001000", "a.s3"}).status, 0);
    EXPECT_NE(output().find(text("   uint32_t loadAddr;           // Address to load image at\n")),
              std::string::npos);
    EXPECT_NE(output().find(text("   uint32_t size;               // Size of image\n")), std::string::npos);
}

// The 16-bit reading stays as it was: S2 and S3 records are skipped, and --address-bits=16 is
// no option at all.
TEST_F(WideAddressTest, SixteenBitReadingIsUnchanged) {
    writeFile(scratch.path / "a.srec",
              lines({sRecord(1, 0x0100, counting(0, 4)), sRecord(2, 0x000200, counting(4, 4)),
                     sRecord(3, 0x00000300, counting(8, 4))}));
    ASSERT_EQ(run({"--quiet", "plain.c", "0xF000", "a.srec"}).status, 0);
    ASSERT_EQ(run({"--quiet", "--address-bits=16", "out.c", "0xF000", "a.srec"}).status, 0);
    EXPECT_EQ(output(), withoutBuildStamp(readFile(scratch.path / "plain.c")));
    EXPECT_EQ(output(), text(arrayText(0, "a.srec", 0x0100, counting(0, 4)) +
                             trailerText({{0xFF, 0xFF, 0x0100, 4, "a.srec"}})));
}

// A span over the limit fails the run, whichever way the window had to grow, and leaves an
// existing output as it was; --max-image-size moves the limit.
TEST_F(WideAddressTest, SpanOverTheLimitFailsTheRunAndNamesIt) {
    const std::string upward = lines({sRecord(3, 0x08000000, {1}), sRecord(3, 0x09000000, {2})});
    const std::string downward = lines({sRecord(3, 0x09000000, {2}), sRecord(3, 0x08000000, {1})});
    const std::string message =
        "Input file \"big.s3\" spans 0x08000000-0x09000000 (16777217 bytes), more than the "
        "16777216 bytes an image may span; --max-image-size raises the limit\n";
    for (const std::string& content : {upward, downward}) {
        writeFile(scratch.path / "big.s3", content);
        writeFile(scratch.path / "out.c", "kept");
        for (const char* strict : {"--quiet", "--strict"}) {
            const ToolResult result = runWide({strict, "out.c", "0xFFFFFFFF", "big.s3"});
            EXPECT_EQ(result.status, 2);
            EXPECT_EQ(result.standardError, text(message));
            EXPECT_EQ(readFile(scratch.path / "out.c"), "kept");
        }
        // One byte less is held.
        ASSERT_EQ(runWide({"out.c", "0x09000000", "big.s3"}).status, 0);
        EXPECT_NE(output().find("{0xFF, 0xFF, 0x08000000, 0x00000001, flashImage0}"), std::string::npos);
    }
    // A limit of its own: a span one byte longer fails, one of its size is held.
    writeFile(scratch.path / "small.s3", lines({sRecord(3, 0x20001000, {2}), sRecord(3, 0x20000000, {1})}));
    const ToolResult over = runWide({"--max-image-size=0x1000", "out.c", "0xFFFFFFFF", "small.s3"});
    EXPECT_EQ(over.status, 2);
    EXPECT_EQ(over.standardError,
              text("Input file \"small.s3\" spans 0x20000000-0x20001000 (4097 bytes), more than "
                   "the 4096 bytes an image may span; --max-image-size raises the limit\n"));
    const ToolResult held = runWide({"--max-image-size=4097", "out.c", "0xFFFFFFFF", "small.s3"});
    ASSERT_EQ(held.status, 0) << held.standardError;
    EXPECT_NE(output().find("{0xFF, 0xFF, 0x20000000, 0x00001001, flashImage0}"), std::string::npos);
    // The later pairs are not read once an image failed.
    writeFile(scratch.path / "big.s3", upward);
    const ToolResult result =
        run({"--address-bits=32", "out.c", "0xFFFFFFFF", "big.s3", "0xFFFFFFFF", "small.s3"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.standardError.find("small.s3"), std::string::npos) << result.standardError;
}

// The window grows down as well as up: an image whose records come from the top down is read in
// the time of one read in address order, not in time that grows with its square.
TEST_F(WideAddressTest, ImageReadFromTheTopDownMovesItsWindowAFewTimesOnly) {
    std::string descending;
    const std::vector<unsigned> data = counting(0, 16);
    for (std::uint32_t addr = 0x08000000 + (2u << 20); addr > 0x08000000;) {
        addr -= 16;
        descending += sRecord(3, addr, data) + "\n";
    }
    writeFile(scratch.path / "down.s3", descending);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(runWide({"out.c", "0xFFFFFFFF", "down.s3"}).status, 0);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // About 0.1 s; moving a window of up to 2 MiB for each of its 131,072 records takes minutes.
    EXPECT_LT(seconds, 20.0);
    EXPECT_NE(output().find("{0xFF, 0xFF, 0x08000000, 0x00200000, flashImage0}"), std::string::npos);
}

TEST_F(WideAddressTest, BadAddressBitsOrImageSizeCreateNothing) {
    writeFile(scratch.path / "a.s3", lines({sRecord(3, 0x100, {3})}));
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--address-bits=24"}, "Invalid address bits \"24\": --address-bits takes 16 or 32\n"},
        {{"--address-bits=032"}, "Invalid address bits \"032\": --address-bits takes 16 or 32\n"},
        {{"--address-bits="}, "Option \"--address-bits\" needs 16 or 32\n"},
        {{"--max-image-size=1024"},
         "Option \"--max-image-size\" needs --address-bits=32: the 16-bit reading "
         "holds a fixed 64 KiB image\n"},
        {{"--address-bits=32", "--max-image-size=0"},
         "Invalid image size \"0\": --max-image-size takes a number of bytes from 1 to 4294967295 (decimal, "
         "or hex "
         "after 0x)\n"},
        {{"--address-bits=32", "--max-image-size=0x100000000"},
         "Invalid image size \"0x100000000\": --max-image-size takes a number of bytes from 1 to 4294967295 "
         "(decimal, or hex after 0x)\n"},
        {{"--address-bits=32", "--max-image-size=16M"},
         "Invalid image size \"16M\": --max-image-size takes a number of bytes from 1 to 4294967295 "
         "(decimal, or "
         "hex after 0x)\n"},
    };
    for (const auto& [options, message] : cases) {
        std::vector<std::string> args = options;
        args.insert(args.end(), {"out.c", "0x1000", "a.s3"});
        const ToolResult result = run(args);
        EXPECT_EQ(result.status, 1) << message;
        EXPECT_EQ(result.standardError, text(message + optionsUsage));
        EXPECT_FALSE(outputExists()) << message;
    }
    // A missing value takes the output name as its value, and the arguments no longer add up.
    EXPECT_EQ(run({"--address-bits", "out.c", "0x1000", "a.s3"}).status, 1);
    EXPECT_FALSE(outputExists());
}

// Strict mode checks S2 and S3 records as it checks S1 records in the 32-bit reading, reports
// data past 0xFFFFFFFF, and takes Intel HEX data above 0xFFFF.
TEST_F(WideAddressTest, StrictModeChecksWideRecords) {
    const std::string goodSum = sRecord(3, 0xFFFFFF10, {1, 2});
    std::string badSum = goodSum;
    badSum.back() = badSum.back() == '0' ? '1' : '0';
    // A checksum that leaves out the byte count, and a record that ends at 0xFFFFFFFF, which is
    // no error (the blank after it takes it past the record loop, to the line checks).
    const std::string countCounted = sRecord(3, 0xFFFFFF20, {1, 2});
    std::string countLeftOut = countCounted;
    countLeftOut.replace(countLeftOut.size() - 2, 2, hex("%02X", ~(0xFFu * 3 + 0x20 + 1 + 2) & 0xFF));
    writeFile(scratch.path / "a.s3",
              lines({sRecord(3, 0xFFFFFF00, {1}), badSum, sRecord(3, 0xFFFFFFFE, {1, 2, 3}), "S3050800000",
                     countLeftOut, sRecord(3, 0xFFFFFFFC, {1, 2, 3, 4}) + " "}));
    writeFile(scratch.path / "c.s2", lines({sRecord(2, 0x123456, {1}), sRecord(2, 0x123457, {2}) + "x"}));
    const ToolResult result = runWide({"--strict", "out.c", "0xFFFFFFFF", "a.s3", "0xFFFFFFFF", "c.s2"});
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(
        result.standardError,
        text("a.s3:2: error: S3 record checksum 0x" + badSum.substr(badSum.size() - 2) +
             " does not match its bytes (0x" + goodSum.substr(goodSum.size() - 2) +
             ")\n"
             "a.s3:3: error: S3 data at 0x100000000 lies outside the 32-bit address space, so it is not in "
             "the image\n"
             "a.s3:4: error: S3 record byte count 0x05 promises 14 characters, the line holds 11\n"
             "a.s3:5: error: S3 record checksum 0x" +
             countLeftOut.substr(countLeftOut.size() - 2) + " does not match its bytes (0x" +
             countCounted.substr(countCounted.size() - 2) +
             ")\n"
             "c.s2:2: error: S2 record is followed by characters other than blanks, which are not read\n"));
    EXPECT_FALSE(outputExists());

    writeFile(scratch.path / "b.hex", lines({intelHexRecord(4, 0, {0x08, 0x00}), intelHexRecord(0, 0x10, {1}),
                                             intelHexRecord(4, 0, {0xFF, 0xFF}),
                                             intelHexRecord(0, 0xFFFF, {1, 2}), intelHexRecord(1, 0, {})}));
    const ToolResult intelHex = runWide({"--strict", "--format=ihex", "out.c", "0xFFFFFFFF", "b.hex"});
    EXPECT_EQ(intelHex.status, 3);
    EXPECT_EQ(intelHex.standardError,
              text("b.hex:4: error: Intel HEX data at 0x100000000 lies outside the 32-bit address "
                   "space, so it is not in the image\n"));

    // The protected start of an image with no byte below it, with all eight digits.
    writeFile(scratch.path / "high.s3", lines({sRecord(3, 0x08000010, {1})}));
    const ToolResult none = runWide({"--strict", "out.c", "0x08000000", "high.s3"});
    EXPECT_EQ(none.status, 3);
    EXPECT_EQ(
        none.standardError,
        text("romweave: error: no byte of \"high.s3\" lies below the protected start address 0x08000000\n"));
}

// Strict mode takes a protected start only as a whole number that the addresses can hold; a
// plain run reads the same texts as it always has.
TEST_F(WideAddressTest, StrictModeRefusesAddressesWithTextAfterThemOrTooWide) {
    writeFile(scratch.path / "a.s3", lines({sRecord(1, 0x10, {1})}));
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--strict", "out.c", "0x8000_0000", "a.s3"},
         "romweave: error: Invalid protected start address \"0x8000_0000\": \"_0000\" follows the number\n"},
        {{"--strict", "out.c", "32K", "a.s3", "0xF00G", "a.s3"},
         "romweave: error: Invalid protected start address \"32K\": \"K\" follows the number\n"
         "romweave: error: Invalid protected start address \"0xF00G\": \"G\" follows the number\n"},
        {{"--strict", "out.c", "0x10000", "a.s3"},
         "romweave: error: Invalid protected start address \"0x10000\": the number lies beyond the 16-bit "
         "address "
         "space\n"},
        {{"--strict", "--address-bits=32", "out.c", "0x100000000", "a.s3"},
         "romweave: error: Invalid protected start address \"0x100000000\": the number lies beyond the "
         "32-bit "
         "address space\n"},
        {{"--strict", "--address-bits=32", "out.c", "99999999999999999999999", "a.s3"},
         "romweave: error: Invalid protected start address \"99999999999999999999999\": the number lies "
         "beyond the 32-bit address space\n"},
        // 2^64 + 0x20: its low 64 bits would fit.
        {{"--strict", "--address-bits=32", "out.c", "0x10000000000000020", "a.s3"},
         "romweave: error: Invalid protected start address \"0x10000000000000020\": the number lies beyond "
         "the 32-bit address space\n"},
    };
    for (const auto& [args, message] : cases) {
        std::vector<std::string> all = {"--quiet"};
        all.insert(all.end(), args.begin(), args.end());
        const ToolResult result = run(all);
        EXPECT_EQ(result.status, 3) << message;
        EXPECT_EQ(result.standardError, text(message));
        EXPECT_FALSE(outputExists()) << message;
    }
    // What fits is taken, a sign and octal too; without --strict the old reading stands.
    for (const char* address : {"0xFFFF", "-1", "0177777", " 4096"}) {
        EXPECT_EQ(run({"--quiet", "--strict", "out.c", address, "a.s3"}).status, 0) << address;
    }
    EXPECT_EQ(run({"--quiet", "--strict", "--address-bits=32", "out.c", "0xFFFFFFFF", "a.s3"}).status, 0);
    ASSERT_EQ(run({"--quiet", "out.c", "32K", "a.s3"}).status, 0);
    EXPECT_NE(output().find("{0xFF, 0xFF, 0x0010, 0x0001, flashImage0}"), std::string::npos);
    ASSERT_EQ(run({"--quiet", "--address-bits=32", "out.c", "0x10000000000000020", "a.s3"}).status, 0);
    EXPECT_NE(output().find("{0xFF, 0xFF, 0x00000010, 0x00000001, flashImage0}"), std::string::npos);
}

} // namespace
