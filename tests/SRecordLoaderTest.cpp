// The S-record loader on its own: hex decoding, what it stores below the protected start, long
// and cut lines, reads that split a line, version bytes, and what strict mode sees.
#include "SRecordLoader.h"
#include "DependencyFile.h"
#include "RunSettings.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace {

struct HexCase {
    const char* text;
    unsigned digits;
    unsigned value;
};

void PrintTo(const HexCase& c, std::ostream* os) {
    *os << c.digits << " digits";
}

class HexDecoderTest : public testing::TestWithParam<HexCase> {};

TEST_P(HexDecoderTest, DecodesAndAdvancesByItsDigitCount) {
    const HexCase& c = GetParam();
    const char* ptr = c.text;
    unsigned value = 0;
    switch (c.digits) {
    case 1:
        value = hex1ToDecimal(ptr);
        break;
    case 2:
        value = hex2ToDecimal(ptr);
        break;
    default:
        value = hex4ToDecimal(ptr);
        break;
    }
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(ptr, c.text + c.digits);
}

INSTANTIATE_TEST_SUITE_P(
    Digits, HexDecoderTest,
    testing::Values(HexCase{"0", 1, 0}, HexCase{"9", 1, 9}, HexCase{"a", 1, 10}, HexCase{"f", 1, 15},
                    HexCase{"A", 1, 10}, HexCase{"F", 1, 15}, HexCase{"g", 1, 0}, HexCase{"G", 1, 0},
                    HexCase{" ", 1, 0}, HexCase{"\n", 1, 0}, HexCase{"\xff", 1, 0}, HexCase{"/", 1, 0},
                    HexCase{":", 1, 0}, HexCase{"@", 1, 0}, HexCase{"`", 1, 0}, HexCase{"3C", 2, 0x3C},
                    HexCase{"c3", 2, 0xC3}, HexCase{"Zf", 2, 0x0F}, HexCase{"fZ", 2, 0xF0},
                    HexCase{"FFFF", 4, 0xFFFF}, HexCase{"12aB", 4, 0x12AB}, HexCase{"x1y2", 4, 0x0102}));

// A run in strict mode whose errors name files from startDirectory.
void startStrictRun(const std::string& startDirectory) {
    RunSettings settings;
    settings.strict = true;
    settings.startDirectory = startDirectory;
    startRun(settings);
}

// Loads content as an S-record file and gives the descriptor it recorded in slot 0.
class LoaderTest : public testing::Test {
  protected:
    void SetUp() override { startRun(RunSettings{}); }

    int load(const std::string& content, S32 protect) {
        const fs::path file = scratch.path / "image.s19";
        writeFile(file, content);
        return loadSRecordFile(file.string().c_str(), protect);
    }

    const FlashImage& image() const { return flashImages[0]; }

    ScratchDirectory scratch;
};

TEST_F(LoaderTest, StoresDataBelowProtectedStartAndTracksSpan) {
    // Out of address order, with a gap, an overwrite and records that are not S1 data.
    const std::string content = "S00600004844521B\n" + s1Record(0x0130, {0x11, 0x12}) + "\n" +
                                s1Record(0x0100, {0x01, 0x02, 0x03}) + "\n" + "S2080101000102030404\n" +
                                s1Record(0x0101, {0xA2}) + "\n" + "S9030000FC\n";
    ASSERT_EQ(load(content, 0x8000), 1);
    EXPECT_EQ(image().firstAddr, 0x0100);
    EXPECT_EQ(image().lastAddr, 0x0131);
    EXPECT_EQ(flashImage[0x0100], 0x01);
    EXPECT_EQ(flashImage[0x0101], 0xA2) << "the later record wins";
    EXPECT_EQ(flashImage[0x0102], 0x03);
    EXPECT_EQ(flashImage[0x0103], 0xFF) << "gaps stay erased";
    EXPECT_EQ(flashImage[0x0130], 0x11);
    EXPECT_EQ(flashImage[0x0131], 0x12);
    EXPECT_EQ(flashImage[0x0132], 0xFF);
}

TEST_F(LoaderTest, AcceptsLowerCaseDigitsButOnlyUpperCaseRecordType) {
    const std::string content = "S1050010abcd00\ns1050020111100\n S1050030222200\nS1050040EeFf00\n";
    ASSERT_EQ(load(content, 0xF000), 1);
    EXPECT_EQ(flashImage[0x10], 0xAB);
    EXPECT_EQ(flashImage[0x11], 0xCD);
    EXPECT_EQ(flashImage[0x20], 0xFF);
    EXPECT_EQ(flashImage[0x30], 0xFF);
    EXPECT_EQ(flashImage[0x40], 0xEE);
    EXPECT_EQ(flashImage[0x41], 0xFF);
    EXPECT_EQ(image().firstAddr, 0x10);
    EXPECT_EQ(image().lastAddr, 0x41);
}

TEST_F(LoaderTest, DropsTheBytesOfARecordFromTheProtectedStartOn) {
    ASSERT_EQ(load(s1Record(0x7E, {1, 2, 3, 4}) + "\n", 0x80), 1);
    EXPECT_EQ(flashImage[0x7E], 1);
    EXPECT_EQ(flashImage[0x7F], 2);
    EXPECT_EQ(flashImage[0x80], 0xFF);
    EXPECT_EQ(flashImage[0x81], 0xFF);
    EXPECT_EQ(image().lastAddr, 0x7F);
}

TEST_F(LoaderTest, RecordRunningPastTheTopOfTheAddressSpaceStopsBelowProtectedStart) {
    std::vector<unsigned> data(252, 0x5A);
    ASSERT_EQ(load(s1Record(0xFFF0, data) + "\n", 0xFFFF), 1);
    EXPECT_EQ(image().firstAddr, 0xFFF0);
    EXPECT_EQ(image().lastAddr, 0xFFFE);
    EXPECT_EQ(flashImage[0xFFFE], 0x5A);
    EXPECT_EQ(flashImage[0xFFFF], 0xFF);
    EXPECT_EQ(flashImage[0x0000], 0xFF) << "addresses never wrap around";
}

struct EmptyCase {
    const char* name;
    const char* content;
    S32 protect;
};

void PrintTo(const EmptyCase& c, std::ostream* os) {
    *os << c.name;
}

class EmptyImageTest : public LoaderTest, public testing::WithParamInterface<EmptyCase> {};

TEST_P(EmptyImageTest, RecordsAnImageWithNoBytes) {
    ASSERT_EQ(load(GetParam().content, GetParam().protect), 1);
    EXPECT_EQ(image().firstAddr, 0xFFFF);
    EXPECT_EQ(image().lastAddr, 0x0000);
    EXPECT_EQ(image().hardwareVersion, 0xFF);
    EXPECT_EQ(image().softwareVersion, 0xFF);
    for (unsigned addr = 0; addr < flashImageSize; addr += 0x111) {
        ASSERT_EQ(flashImage[addr], 0xFF);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EmptyImageTest,
    testing::Values(EmptyCase{"emptyFile", "", 0xF000},
                    EmptyCase{"onlyOtherRecords", "S0030000FC\nS9030000FC\n", 0xF000},
                    EmptyCase{"protectZero", "S1050000111100\nS1050100222200\n", 0},
                    EmptyCase{"protect65536", "S1050000111100\n", 65536},
                    EmptyCase{"allAboveProtect", "S1050F00111100\n", 0x0F00},
                    EmptyCase{"byteCountsBelowThree", "S1000010\nS1010010AA\nS1020010AABB\n", 0xF000},
                    EmptyCase{"headerCutShort", "S1\nS10\nS1050\nS105001\n", 0xF000},
                    EmptyCase{"halfADataByte", "S1050010A\n", 0xF000}),
    [](const testing::TestParamInfo<EmptyCase>& info) { return std::string(info.param.name); });

TEST_F(LoaderTest, StoresOnlyDataBytesWhoseDigitsAreOnTheLine) {
    // The count promises 4 data bytes; the line holds one and a half, then a line end.
    ASSERT_EQ(load("S1070010ABC\r\nS1060020ZZ\n", 0xF000), 1);
    EXPECT_EQ(flashImage[0x10], 0xAB);
    EXPECT_EQ(flashImage[0x11], 0xFF);
    EXPECT_EQ(flashImage[0x20], 0x00) << "non-hex digits on the line decode as 0";
    EXPECT_EQ(flashImage[0x21], 0xFF);
    EXPECT_EQ(image().firstAddr, 0x10);
    EXPECT_EQ(image().lastAddr, 0x20);
}

TEST_F(LoaderTest, NulBytesInsideALineAreCharactersThatDecodeAsZero) {
    ASSERT_EQ(load(literalBytes("S1060010A\0B\0CC00\n"), 0xF000), 1);
    EXPECT_EQ(flashImage[0x10], 0xA0);
    EXPECT_EQ(flashImage[0x11], 0xB0);
    EXPECT_EQ(flashImage[0x12], 0xCC);
}

TEST_F(LoaderTest, ReadsLongRecordsWholeAndNeverSplitsALongLine) {
    std::vector<unsigned> data(252);
    for (unsigned i = 0; i < data.size(); ++i) {
        data[i] = i;
    }
    // A 300-character junk line whose tail would look like a record if the line were cut.
    const std::string junk = std::string(198, 'x') + s1Record(0x0400, {0x77}) + std::string(90, 'y');
    ASSERT_EQ(load(s1Record(0x1000, data) + "\r\n" + junk + "\n", 0xF000), 1);
    for (unsigned i = 0; i < data.size(); ++i) {
        ASSERT_EQ(flashImage[0x1000 + i], i);
    }
    EXPECT_EQ(flashImage[0x0400], 0xFF);
    EXPECT_EQ(image().firstAddr, 0x1000);
    EXPECT_EQ(image().lastAddr, 0x1000 + 251);
}

TEST_F(LoaderTest, AMegabyteLineIsOneLine) {
    const std::string content =
        "S1050010AAAA" + std::string(1 << 20, 'B') + "\n" + s1Record(0x20, {0x42}) + "\n";
    ASSERT_EQ(load(content, 0xF000), 1);
    EXPECT_EQ(flashImage[0x10], 0xAA);
    EXPECT_EQ(flashImage[0x11], 0xAA);
    EXPECT_EQ(flashImage[0x12], 0xFF);
    EXPECT_EQ(flashImage[0x20], 0x42);
}

TEST_F(LoaderTest, LastLineWithoutLineEndIsRead) {
    ASSERT_EQ(load("S1050010ABCD00\nS1040020EF", 0xF000), 1);
    EXPECT_EQ(flashImage[0x20], 0xEF);
}

TEST_F(LoaderTest, FullImageInManyReadsMatchesItsBytes) {
    // Enough text that lines straddle the reader's chunks, with CR LF and LF line ends mixed.
    std::mt19937 random(7);
    std::vector<U8> expected(0xF000);
    std::string content;
    for (unsigned addr = 0; addr < expected.size(); addr += 32) {
        std::vector<unsigned> data(32);
        for (unsigned i = 0; i < 32; ++i) {
            expected[addr + i] = static_cast<U8>(random());
            data[i] = expected[addr + i];
        }
        content += s1Record(addr, data) + ((addr / 32) % 3 ? "\n" : "\r\n");
    }
    ASSERT_EQ(load(content, 0xF000), 1);
    EXPECT_EQ(0, std::memcmp(flashImage, expected.data(), expected.size()));
    EXPECT_EQ(image().firstAddr, 0x0000);
    EXPECT_EQ(image().lastAddr, 0xEFFF);
}

struct VersionCase {
    const char* name;
    S32 protect;
    std::vector<std::pair<unsigned, unsigned>> bytes;
    unsigned hardwareVersion;
    unsigned softwareVersion;
};

void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << c.name;
}

class VersionTest : public LoaderTest, public testing::WithParamInterface<VersionCase> {};

TEST_P(VersionTest, ReadsVersionBytesThroughTheOffsetByte) {
    std::string content;
    for (const auto& [addr, value] : GetParam().bytes) {
        content += s1Record(addr, {value}) + "\n";
    }
    ASSERT_EQ(load(content, GetParam().protect), 1);
    EXPECT_EQ(image().hardwareVersion, GetParam().hardwareVersion);
    EXPECT_EQ(image().softwareVersion, GetParam().softwareVersion);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VersionTest,
    testing::Values(
        VersionCase{"offsetBelowProtect", 0x80, {{0x7E, 0x10}, {0x70, 0x21}, {0x71, 0x05}}, 0x21, 0x05},
        VersionCase{"inAGap", 0x80, {{0x7E, 0x10}}, 0xFF, 0xFF},
        VersionCase{"offsetZeroPointsIntoProtected", 0x80, {{0x7E, 0x00}}, 0xFF, 0xFF},
        VersionCase{"offsetNotLoaded", 0x80, {{0x70, 0x21}}, 0xFF, 0xFF},
        // 0x10 - 0x11 wraps to 0xFFFF; the software byte must not wrap to 0x0000.
        VersionCase{"versionAddressFFFF", 0x10, {{0x0E, 0x11}, {0x00, 0x42}}, 0xFF, 0xFF},
        VersionCase{"offsetWrapsToLowAddress", 0x10, {{0x0E, 0x0F}, {0x01, 0x31}, {0x02, 0x32}}, 0x31, 0x32},
        VersionCase{"protectOne", 1, {{0x00, 0x07}}, 0xFF, 0xFF},
        VersionCase{"protectTwo", 2, {{0x00, 0x01}, {0x01, 0x09}}, 0x09, 0xFF},
        VersionCase{"protectFromNegative", -1, {{0xFFFD, 0x03}, {0xFFFC, 0x44}, {0xFFFD, 0x03}}, 0x44, 0x03}),
    [](const testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

TEST_F(LoaderTest, UnopenableInputsRecordNothingAndKeepTheBuffer) {
    ASSERT_EQ(load(s1Record(0x10, {0x5C}) + "\n", 0xF000), 1);
    flashImages[1] = FlashImage{};
    flashImageNumber = 1;
    fs::create_directory(scratch.path / "folder");
    std::error_code noLinks; // where links cannot be made, "dangling" is simply missing
    fs::create_symlink(scratch.path / "nowhere", scratch.path / "dangling", noLinks);
    for (const fs::path& name :
         {scratch.path / "missing.s19", scratch.path / "folder", scratch.path / "dangling"}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(loadSRecordFile(name.string().c_str(), 0xF000), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Failed to open input file \"" + name.string() + "\"\n");
        EXPECT_EQ(flashImage[0x10], 0x5C);
        EXPECT_TRUE(flashImages[1].sourceFilename.empty());
    }
}

TEST_F(LoaderTest, ReportsProcessingAndKeepsTheNameGiven) {
    const fs::path file = scratch.path / "named.s19";
    writeFile(file, s1Record(0x10, {1}) + "\n");
    testing::internal::CaptureStderr();
    ASSERT_EQ(loadSRecordFile(file.string().c_str(), 0xF000), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Processing input file \"" + file.string() + "\"\n");
    EXPECT_EQ(image().sourceFilename, file.string());
}

// The reader takes the file in 64 KiB reads; these lines are placed across the first boundary.
struct BoundaryCase {
    const char* name;
    std::size_t boundaryOffset; // where in the line the second read begins
    const char* lineEnd;
    bool lastLine;
};

void PrintTo(const BoundaryCase& c, std::ostream* os) {
    *os << c.name;
}

std::string hex2(unsigned value) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", value & 0xFF);
    return digits;
}

class ReadBoundaryTest : public LoaderTest, public testing::WithParamInterface<BoundaryCase> {};

TEST_P(ReadBoundaryTest, ALineAcrossTwoReadsIsReadWhole) {
    constexpr std::size_t readSize = 1 << 16;
    // The count promises 40 data bytes; the line holds 32 and one digit more. Only when the
    // line end is cut off exactly does that digit stay unpaired and unstored.
    std::string line = "S12B2000";
    for (unsigned i = 0; i < 32; ++i) {
        line += hex2(i * 7 + 3);
    }
    line += std::string("A") + GetParam().lineEnd;
    // A filler line (which the loader skips) puts the record where the case wants it.
    const std::size_t start = readSize - GetParam().boundaryOffset;
    std::string content(start, 'x');
    content[start - 1] = '\n';
    content += line;
    if (!GetParam().lastLine) {
        content += s1Record(0x3000, {0x5A}) + "\n";
    }
    ASSERT_EQ(load(content, 0xF000), 1);
    for (unsigned i = 0; i < 32; ++i) {
        ASSERT_EQ(flashImage[0x2000 + i], (i * 7 + 3) & 0xFF) << i;
    }
    EXPECT_EQ(flashImage[0x2020], 0xFF) << "a line end is never a digit";
    EXPECT_EQ(flashImage[0x3000], GetParam().lastLine ? 0xFF : 0x5A);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadBoundaryTest,
    testing::Values(BoundaryCase{"recordCrossesTheBoundary", 40, "\r\n", false},
                    BoundaryCase{"crEndsOneReadLfBeginsTheNext", 74, "\r\n", false},
                    BoundaryCase{"crLfBeginTheNextRead", 73, "\r\n", false},
                    BoundaryCase{"lfBeginsTheNextRead", 73, "\n", false},
                    BoundaryCase{"lastLineWithoutLineEndAcrossTheBoundary", 40, "", true},
                    BoundaryCase{"lastLineEndingInCrAcrossTheBoundary", 40, "\r", true}),
    [](const testing::TestParamInfo<BoundaryCase>& info) { return std::string(info.param.name); });

// What the loader cuts off a line that straddles two reads counts for strict mode, though it is
// never read: a CR there is the line end only when nothing follows it, even where a read ends
// right after it. A good record follows, which the cut line must not taint.
TEST_F(LoaderTest, StrictModeSeesWhatTheLoaderCutsOffALongLine) {
    constexpr std::size_t readSize = 1 << 16;
    const std::string first = s1Record(0x10, {1}) + "\n";
    const std::string longest = s1Record(0x100, std::vector<unsigned>(252, 0x5A));
    const std::string error = "image.s19:2: error: ";
    const std::string notARecord = error + "line does not begin with \"S\", so it is not read as a record\n";
    const std::string followed =
        error + "S1 record is followed by characters other than blanks, which are not read\n";
    struct CutCase {
        std::string start; // of the straddling line, then blanks up to the end of the first read
        std::string lineEnd;
        std::string errors;
    };
    const CutCase cases[] = {
        {"", "\r\n", ""},
        {"", "\r \n", notARecord},
        {"", "\r\r\n", notARecord},
        {"", " x\n", notARecord},
        {longest, "\r\n", ""},
        {longest, "\t\n", ""},
        {longest, " x\n", followed},
    };
    startStrictRun(scratch.path.string());
    for (const CutCase& c : cases) {
        // The first character of lineEnd is the last byte of the first read.
        std::string content = first + c.start;
        content += std::string(readSize - 1 - content.size(), ' ') + c.lineEnd + s1Record(0x20, {2}) + "\n";
        testing::internal::CaptureStderr();
        ASSERT_EQ(load(content, 0xF000), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Processing input file \"" + (scratch.path / "image.s19").string() + "\"\n" + c.errors)
            << c.start.size() << testing::PrintToString(c.lineEnd);
        EXPECT_EQ(flashImage[0x20], 2);
    }
    startRun(RunSettings{});
}

#ifdef __linux__
// Reading a process's own memory from offset 0 fails with EIO, after the open succeeded.
TEST_F(LoaderTest, AReadThatFailsPartWayRecordsNothing) {
    flashImages[0] = FlashImage{};
    testing::internal::CaptureStderr();
    EXPECT_EQ(loadSRecordFile("mem", 0xF000, "/proc/self/mem"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Processing input file \"mem\"\nFailed to read input file \"mem\"\n");
    EXPECT_TRUE(flashImages[0].sourceFilename.empty());

    startStrictRun("/nowhere");
    testing::internal::CaptureStderr();
    EXPECT_EQ(loadSRecordFile("mem", 0xF000, "/proc/self/mem"), 0);
    startRun(RunSettings{});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Processing input file \"mem\"\n"
              "romweave: error: cannot read input file \"/proc/self/mem\": " +
                  std::string(std::strerror(EIO)) + "\n");
}
#endif

#ifdef _WIN32
// The loader stops at the first Ctrl-Z and, in strict mode, names one that is not the last byte,
// on the line it stands on; these place it on both sides of the first 64 KiB read.
struct CtrlZCase {
    const char* name;
    std::size_t
        fillerLength; // bytes of blank lines before the record, so that the Ctrl-Z lands where the case wants
    std::string tail; // after the record and its CR LF
    std::string errors;
};

TEST_F(LoaderTest, CtrlZEndsTheInputAndStrictModeNamesOneBeforeTheEnd) {
    constexpr std::size_t readSize = 1 << 16;
    const std::string record = s1Record(0x10, {0xA1}) + "\r\n";
    const auto errorOn = [](unsigned long line) {
        return "image.s19:" + std::to_string(line) +
               ": error: Ctrl-Z (0x1A) ends the input here; what follows it is not read\n";
    };
    const std::string next = s1Record(0x20, {0xA2}) + "\r\n";
    // 100 filler lines of blanks, then the record: line 101; what follows it begins line 102.
    const CtrlZCase cases[] = {
        {"lastByte", 1000, "\x1A", ""},
        {"beforeALine", 1000, "\x1A" + next, errorOn(102)},
        {"insideALine", 1000, "S9\x1A" + next, errorOn(102)},
        {"lastByteOfTheFirstRead", readSize - 1, "\x1A", ""},
        {"lastByteOfTheFirstReadWithMoreAfterIt", readSize - 1, "\x1A\n", errorOn(102)},
        {"firstByteOfTheSecondRead", readSize, "\x1A" + next, errorOn(102)},
        {"firstByteOfTheSecondReadInsideALine", readSize - 2, "S9\x1A" + next, errorOn(102)},
    };
    startStrictRun(scratch.path.string());
    for (const CtrlZCase& c : cases) {
        // Blank lines of equal length fill the space before the record, which ends at fillerLength.
        const std::size_t fill = c.fillerLength - record.size();
        const std::size_t lineLength = fill / 100;
        std::string content;
        for (int line = 0; line < 100; ++line) {
            const std::size_t length = line < 99 ? lineLength : fill - 99 * lineLength;
            content += std::string(length - 2, ' ') + "\r\n";
        }
        content += record + c.tail;
        ASSERT_EQ(content.find('\x1A'), c.fillerLength + (c.tail[0] == 'S' ? 2 : 0)) << c.name;
        testing::internal::CaptureStderr();
        ASSERT_EQ(load(content, 0xF000), 1) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Processing input file \"" + (scratch.path / "image.s19").string() + "\"\n" + c.errors)
            << c.name;
        EXPECT_EQ(flashImage[0x10], 0xA1) << c.name;
        EXPECT_EQ(flashImage[0x20], 0xFF) << c.name << ": nothing after the Ctrl-Z is read";
    }
    startRun(RunSettings{});
}
#endif

TEST_F(LoaderTest, NeverWritesBeyondTheTable) {
    flashImageNumber = maxFlashImages;
    EXPECT_EQ(load(s1Record(0x10, {1}) + "\n", 0xF000), 0);
    startRun(RunSettings{});
}

// The tests and the fuzzer start many runs in one process, some with the settings that the last
// one left: whatever a run collected is gone when the next starts, and that one collects afresh.
TEST_F(LoaderTest, ANewRunStartsWithNothingCollected) {
    RunSettings settings;
    settings.tracksDependencies = true;
    startRun(settings);
    addInputDependency((scratch.path / "a.s19").string());
    // Too long for any system's paths, so that the run notes why its rule cannot be written.
    addInputDependency(std::string(40000, 'x'));
    runSettings.strictErrorCount = 2;
    ASSERT_EQ(runSettings.prerequisites.size(), 1U);
    ASSERT_NE(dependencyFailure({}), "");
    for (const RunSettings& next : {RunSettings(runSettings), settings}) {
        startRun(next);
        EXPECT_EQ(runSettings.prerequisites, std::vector<std::string>{});
        EXPECT_EQ(runSettings.dependencyPathFailure, "");
        EXPECT_EQ(runSettings.strictErrorCount, 0);
        addInputDependency((scratch.path / "b.s19").string());
        EXPECT_EQ(runSettings.prerequisites,
                  std::vector<std::string>{dependencyPath((scratch.path / "b.s19").string())});
        EXPECT_EQ(dependencyFailure({}), "");
    }
    startRun(RunSettings{});
}

} // namespace
