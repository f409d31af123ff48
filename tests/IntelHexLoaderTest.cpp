// The loader reading Intel HEX (--format=ihex) and choosing the format per file (--format=auto):
// what each record type stores, where the extended addresses move data, how lines are read,
// and every strict error on its line.
#include "RunSettings.h"
#include "SRecordLoader.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// Ends the record with a line feed, so calls can be joined with + into a whole file and each call
// is one line of it. Cases that need another line end, text after the checksum or no line end call
// intelHexRecord directly.
std::string record(unsigned type, unsigned offset, const std::vector<unsigned>& data) {
    return intelHexRecord(type, offset, data) + "\n";
}

// A type 0x00 record. The offset is relative to the latest base record: data(0x10, {9}) after
// linearBase(0x0001) lies at 0x10010, outside the 16-bit space.
std::string data(unsigned offset, const std::vector<unsigned>& bytes) {
    return record(0x00, offset, bytes);
}

// No data, offset 0, type 1: the bytes before the checksum add up to 0x01, so the checksum is
// 0x100 - 0x01 = 0xFF.
const std::string endOfFile = ":00000001FF\n";

// The segment goes in high byte first and counts in steps of 16. segmentBase(0x0100) holds the
// bytes 01 00 and sets the base to 0x1000, so data at offset 0x10 lands at 0x1010.
std::string segmentBase(unsigned segment) {
    return record(0x02, 0, {segment >> 8, segment & 0xFF});
}

// The value is the upper 16 bits of a 32-bit address, high byte first. linearBase(0x0001) sets the
// base to 0x10000, one past the 16-bit space, and linearBase(0x0000) brings later data back into
// it.
std::string linearBase(unsigned upper) {
    return record(0x04, 0, {upper >> 8, upper & 0xFF});
}

// Works on its own copy of the text. The lambda takes unsigned char because std::tolower is
// undefined for negative values other than EOF. The colon and the line ends pass through
// unchanged.
std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A blank line that ends offset characters before the first 64 KiB read does, so that the line
// after it crosses from one read into the next.
std::string blanksUpToReadBoundaryLess(std::size_t offset) {
    // Has to equal the size of the loader's reads. With another value the tests could still pass,
    // but their lines would no longer lie across two reads. The blanks and the line feed together
    // take readSize - offset characters.
    constexpr std::size_t readSize = 1 << 16;
    return std::string(readSize - offset - 1, ' ') + "\n";
}

// Bytes stored from addr on; every other address must read 0xFF.
struct Stored {
    // An address in the image after the base has been added, not the offset written in the record.
    unsigned addr;
    std::vector<unsigned> bytes;
};

// One file and the image it must leave. The content is given byte for byte, line ends included, so
// a case can also describe a file that is cut short or has no final line feed.
struct IntelHexCase {
    const char* name;
    InputFormat format;
    std::string content;
    // The first address that is not stored: with 0x80, a record of four bytes at 0x7E leaves its
    // first two.
    S32 protect;
    // May be empty, for a file that stores nothing. An entry itself needs at least one byte, as
    // the test takes the entry's last address as addr + size - 1.
    std::vector<Stored> stored;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure,
// rather than a dump of the object's bytes.
void PrintTo(const IntelHexCase& c, std::ostream* os) {
    *os << c.name;
}

class IntelHexLoaderTest : public testing::Test {
  protected:
    // The settings given to startRun outlast the test that gave them, so the defaults are put
    // back. Otherwise strict mode or a chosen format would carry over into the next test in the
    // same process.
    void TearDown() override { startRun(RunSettings{}); }

    // For the runs that look at the image alone. Call it before load, which reads the file under
    // the settings of the latest startRun; strictErrors starts a run of its own and does not need
    // it.
    static void startRunReading(InputFormat format) {
        RunSettings settings;
        settings.inputFormat = format;
        settings.quiet = true;
        startRun(settings);
    }

    // Each call overwrites the same file, so a test can load several contents in turn. Returns the
    // loader's own result, which is 1 for a file that was read, even when strict mode reported
    // errors in it.
    int load(const std::string& content, S32 protect) {
        writeFile(file, content);
        return loadSRecordFile(file.string().c_str(), protect, file.string());
    }

    // The strict errors loading content gives, after its "Processing" line.
    std::string strictErrors(InputFormat format, const std::string& content, S32 protect = 0xF000) {
        RunSettings settings;
        settings.inputFormat = format;
        settings.strict = true;
        // With the scratch directory as start directory the errors name the file as image.hex, so
        // the expected texts need not hold a path that depends on the machine. The "Processing"
        // line still shows the full path.
        settings.startDirectory = scratch.path.string();
        startRun(settings);
        testing::internal::CaptureStderr();
        // An EXPECT, so that a failed load still reaches GetCapturedStderr below. A capture left
        // open would swallow later output and make the next CaptureStderr abort. The ASSERT macros
        // could not be used here anyway, as they return without a value.
        EXPECT_EQ(load(content, protect), 1);
        const std::string errors = testing::internal::GetCapturedStderr();
        const std::string processing = "Processing input file \"" + file.string() + "\"\n";
        EXPECT_EQ(errors.substr(0, processing.size()), processing);
        // substr throws when its start lies past the end. The min turns output shorter than the
        // "Processing" line into an empty result, after the check above has already recorded the
        // failure.
        return errors.substr(std::min(errors.size(), processing.size()));
    }

    // Must stay declared before file, whose initializer reads scratch.path: members are
    // initialized in the order of their declaration.
    ScratchDirectory scratch;
    fs::path file = scratch.path / "image.hex";
};

// Adds GetParam to the fixture and leaves IntelHexLoaderTest without a parameter, so the TEST_F
// tests below can go on using it.
class IntelHexCaseTest : public IntelHexLoaderTest, public testing::WithParamInterface<IntelHexCase> {};

// Builds the expected image from the case and compares all of it, not just the stored bytes, so a
// byte that wrapped round or went to a wrong base is found wherever it landed. This relies on the
// image being erased to 0xFF before the load, although earlier cases have stored bytes in it.
TEST_P(IntelHexCaseTest, StoresWhatTheRecordsPlaceBelowTheProtectedStart) {
    const IntelHexCase& c = GetParam();
    startRunReading(c.format);
    ASSERT_EQ(load(c.content, c.protect), 1);
    std::vector<U8> expected(flashImageSize, 0xFF);
    // Starts as an inverted range, first above last. A case that stores nothing leaves it so, and
    // the image's own range must then be inverted in the same way.
    unsigned first = 0xFFFF;
    unsigned last = 0x0000;
    for (const Stored& s : c.stored) {
        for (std::size_t i = 0; i < s.bytes.size(); ++i) {
            expected[s.addr + i] = static_cast<U8>(s.bytes[i]);
        }
        // The range spans the gaps between entries: three bytes at 0x100 and two at 0x130 give
        // 0x100 to 0x131.
        first = std::min(first, s.addr);
        last = std::max(last, s.addr + static_cast<unsigned>(s.bytes.size()) - 1);
    }
    // The ASSERT in this loop stops at the first wrong address. An EXPECT could print a failure
    // for every address of the image when a whole record is misplaced.
    for (unsigned addr = 0; addr < flashImageSize; ++addr) {
        ASSERT_EQ(flashImage[addr], expected[addr]) << "at " << hex("0x%04X", addr);
    }
    // Bytes that were dropped must not widen the range. When a record of 16 bytes at 0xFFF8 is cut
    // by the protected start 0xFFFF, the last address is 0xFFFE, not 0xFFFF or anything beyond.
    EXPECT_EQ(flashImages[0].firstAddr, first);
    EXPECT_EQ(flashImages[0].lastAddr, last);
}

// 255 data bytes, the most that the one-byte count can promise. The record made of them has 1 + 2
// * (1 + 2 + 1 + 255 + 1) = 521 characters.
const std::vector<unsigned> longest = counting(0x40, 0xFF);

// Names become part of the test names, so they must be unique and hold no blanks or punctuation.
// Segment base 0x0FFF means 0xFFF0; offset 8 gives 0xFFF8, and protected start 0xFFFF leaves 7 of
// 16 bytes. A record of 32 data bytes has 75 characters: placed 76 before the boundary, its
// carriage return ends the first read and its line feed begins the second; placed 20 before, the
// record itself is split.
INSTANTIATE_TEST_SUITE_P(
    Records, IntelHexCaseTest,
    testing::Values(
        IntelHexCase{"dataAtTheirOffsetsLaterRecordWins",
                     InputFormat::intelHex,
                     data(0x100, {1, 2, 3}) + data(0x130, {0x11, 0x12}) + data(0x101, {0xA2}) + endOfFile,
                     0xF000,
                     {{0x100, {1, 0xA2, 3}}, {0x130, {0x11, 0x12}}}},
        IntelHexCase{"endOfFileEndsTheReading",
                     InputFormat::intelHex,
                     data(0x10, {1}) + endOfFile + data(0x20, {2}),
                     0xF000,
                     {{0x10, {1}}}},
        IntelHexCase{"endOfFileWithDataEndsItToo",
                     InputFormat::intelHex,
                     data(0x10, {1}) + record(0x01, 0, {0x55}) + data(0x20, {2}),
                     0xF000,
                     {{0x10, {1}}}},
        IntelHexCase{
            "noEndOfFileRecord", InputFormat::intelHex, data(0x10, {1, 2}), 0xF000, {{0x10, {1, 2}}}},
        IntelHexCase{"extendedLinearAddressOutAndBackIn",
                     InputFormat::intelHex,
                     data(0x08, {8}) + linearBase(0x0001) + data(0x10, {9}) + linearBase(0x0000) +
                         data(0x20, {7}) + endOfFile,
                     0xF000,
                     {{0x08, {8}}, {0x20, {7}}}},
        IntelHexCase{"extendedSegmentAddressMovesTheBase",
                     InputFormat::intelHex,
                     segmentBase(0x0100) + data(0x10, {5, 6}) + endOfFile,
                     0xF000,
                     {{0x1010, {5, 6}}}},
        // The bytes a base record does not count read as 0, never its checksum digits.
        IntelHexCase{"baseRecordWithoutItsBytesSetsBaseZero",
                     InputFormat::intelHex,
                     ":00000004FC\n" + data(0x10, {1, 2}) + ":0100000201FC\n" + data(0x20, {3}) + endOfFile,
                     0xF000,
                     {{0x10, {1, 2}}, {0x1020, {3}}}},
        IntelHexCase{"segmentBaseAboveTheSpaceDropsData",
                     InputFormat::intelHex,
                     segmentBase(0x1000) + data(0x0000, {1}) + endOfFile,
                     0xF000,
                     {}},
        IntelHexCase{"segmentBaseRecordAcrossFFFF",
                     InputFormat::intelHex,
                     segmentBase(0x0FFF) + data(0x0008, counting(1, 16)) + endOfFile,
                     0xFFFF,
                     {{0xFFF8, counting(1, 7)}}},
        IntelHexCase{"recordAcrossFFFFNeverWraps",
                     InputFormat::intelHex,
                     data(0xFFF8, counting(1, 16)) + endOfFile,
                     0xFFFF,
                     {{0xFFF8, counting(1, 7)}}},
        IntelHexCase{"theLatestBaseRecordCounts",
                     InputFormat::intelHex,
                     linearBase(0x0001) + segmentBase(0x0010) + data(0x0000, {4}) + segmentBase(0x0000) +
                         linearBase(0x0002) + data(0x0000, {5}) + endOfFile,
                     0xF000,
                     {{0x100, {4}}}},
        IntelHexCase{"startAddressesAndUnknownTypesStoreNothing",
                     InputFormat::intelHex,
                     record(0x03, 0, {0, 0, 0x12, 0x34}) + record(0x05, 0, {0, 0, 0x80, 0}) +
                         record(0x06, 0x40, {1, 2}) + data(0x30, {3}) + endOfFile,
                     0xF000,
                     {{0x30, {3}}}},
        IntelHexCase{"protectedStartCutsARecord",
                     InputFormat::intelHex,
                     data(0x7E, {1, 2, 3, 4}) + endOfFile,
                     0x80,
                     {{0x7E, {1, 2}}}},
        IntelHexCase{
            "lowerCaseDigits",
            InputFormat::intelHex,
            lowerCase(data(0x10, {0xAB, 0xCD}) + linearBase(0x0001) + linearBase(0x0000) + endOfFile),
            0xF000,
            {{0x10, {0xAB, 0xCD}}}},
        IntelHexCase{"crLfLineEnds",
                     InputFormat::intelHex,
                     intelHexRecord(0, 0x10, {1}) + "\r\n" + intelHexRecord(0, 0x11, {2}) +
                         "\r\n:00000001FF\r\n",
                     0xF000,
                     {{0x10, {1, 2}}}},
        IntelHexCase{"linesThatAreNoRecordsAreSkipped",
                     InputFormat::intelHex,
                     "S1050010111100\n " + data(0x20, {1}) + "\t" + data(0x30, {2}) + "\n \n" +
                         data(0x40, {3}) + endOfFile,
                     0xF000,
                     {{0x40, {3}}}},
        IntelHexCase{"recordsCutShortStoreTheirWholeBytes",
                     InputFormat::intelHex,
                     ":04001000112233\n:0300200044556\n:\n:02\n:020030\n" + endOfFile,
                     0xF000,
                     {{0x10, {0x11, 0x22, 0x33}}, {0x20, {0x44, 0x55}}}},
        IntelHexCase{"longestRecordWithTextAfterIt",
                     InputFormat::intelHex,
                     intelHexRecord(0, 0x1000, longest) + std::string(300, 'x') + data(0x20, {0x42}) + "\n" +
                         data(0x30, {0x43}) + endOfFile,
                     0xF000,
                     {{0x30, {0x43}}, {0x1000, longest}}},
        IntelHexCase{"aMegabyteLineIsOneLine",
                     InputFormat::intelHex,
                     ":02001000AAAA" + std::string(1 << 20, 'B') + "\n" + data(0x20, {0x42}) + endOfFile,
                     0xF000,
                     {{0x10, {0xAA, 0xAA}}, {0x20, {0x42}}}},
        IntelHexCase{"lastLineWithoutLineEnd",
                     InputFormat::intelHex,
                     data(0x10, {1}) + intelHexRecord(0, 0x20, {2}),
                     0xF000,
                     {{0x10, {1}}, {0x20, {2}}}},
        IntelHexCase{"recordAcrossTheReadBoundary",
                     InputFormat::intelHex,
                     blanksUpToReadBoundaryLess(20) + intelHexRecord(0, 0x2000, counting(3, 32)) + "\r\n" +
                         endOfFile,
                     0xF000,
                     {{0x2000, counting(3, 32)}}},
        IntelHexCase{"lineEndAcrossTheReadBoundary",
                     InputFormat::intelHex,
                     blanksUpToReadBoundaryLess(76) + intelHexRecord(0, 0x2000, counting(3, 32)) + "\r\n" +
                         data(0x3000, {0x5A}) + endOfFile,
                     0xF000,
                     {{0x2000, counting(3, 32)}, {0x3000, {0x5A}}}},
        IntelHexCase{"sRecordsAreNoIntelHex",
                     InputFormat::intelHex,
                     s1Record(0x10, {1}) + "\n" + endOfFile,
                     0xF000,
                     {}},
        IntelHexCase{"autoReadsIntelHexAfterBlankLines",
                     InputFormat::detected,
                     "\n \t\r\n" + data(0x10, {1}) + s1Record(0x20, {2}) + "\n" + endOfFile,
                     0xF000,
                     {{0x10, {1}}}},
        IntelHexCase{"autoTakesAStrayCarriageReturnForALineEnd",
                     InputFormat::detected,
                     "\r\r\n" + data(0x10, {1, 2}) + endOfFile,
                     0xF000,
                     {{0x10, {1, 2}}}},
        IntelHexCase{"autoReadsSRecords",
                     InputFormat::detected,
                     "\n  " + s1Record(0x10, {1}) + "\n" + s1Record(0x20, {2}) + "\n" + data(0x30, {3}),
                     0xF000,
                     {{0x20, {2}}}},
        IntelHexCase{"autoReadsAnyOtherFirstCharacterAsSRecords",
                     InputFormat::detected,
                     "\xEF\xBB\xBF" + data(0x10, {1}) + s1Record(0x20, {2}) + "\n" + data(0x30, {3}),
                     0xF000,
                     {{0x20, {2}}}},
        IntelHexCase{"autoSeesTheFirstCharacterBeyondTheLongestRecord",
                     InputFormat::detected,
                     std::string(600, ' ') + endOfFile + s1Record(0x20, {2}) + "\n" + data(0x30, {3}) +
                         endOfFile,
                     0xF000,
                     {{0x30, {3}}}},
        IntelHexCase{
            "autoOnAnEndOfFileRecordFirst", InputFormat::detected, endOfFile + data(0x30, {3}), 0xF000, {}},
        IntelHexCase{"autoOnBlanksOnly", InputFormat::detected, " \n\t\n", 0xF000, {}}),
    [](const testing::TestParamInfo<IntelHexCase>& info) { return std::string(info.param.name); });

// Every error on the line it stands on, one per line, in the order of the file.
TEST_F(IntelHexLoaderTest, StrictModeNamesEveryBadLine) {
    // The bytes 01 01 01 00 02 add up to 5, so the right checksum is 0x100 - 5 = 0xFB, the value
    // the error must name. The checksum is the last two characters because intelHexRecord adds no
    // line end.
    std::string badChecksum = intelHexRecord(0, 0x101, {2});
    badChecksum.replace(badChecksum.size() - 2, 2, "00");
    const std::string content = data(0x100, {1}) +                          // 1
                                badChecksum + "\n" +                        // 2
                                ":0101020G0300\n" +                         // 3
                                ":0\n" +                                    // 4
                                ":05010300AABB\n" +                         // 5
                                record(0x06, 0, {}) +                       // 6
                                record(0x02, 0, {0x10}) +                   // 7
                                record(0x04, 0, {0, 0, 0}) +                // 8
                                record(0x03, 0, {0, 0}) +                   // 9
                                record(0x05, 0, {0, 0, 0, 0, 0}) +          // 10
                                linearBase(0x0001) +                        // 11
                                data(0x0000, {1}) +                         // 12
                                linearBase(0x0000) +                        // 13
                                data(0xFFF8, counting(1, 16)) +             // 14
                                intelHexRecord(0, 0x110, {3}) + " x\n" +    // 15
                                intelHexRecord(0, 0x111, {3}) + "\r\r\n" +  // 16
                                "S1050010111100\n" +                        // 17
                                " " + endOfFile +                           // 18
                                "\n \t\n" +                                 // 19, 20
                                lowerCase(data(0x120, {0xAB})) +            // 21
                                segmentBase(0x1000) +                       // 22
                                data(0x0000, {1}) +                         // 23
                                segmentBase(0x0FFF) +                       // 24
                                data(0x000F, {1, 2}) +                      // 25
                                intelHexRecord(0, 0x130, longest) + "x\n" + // 26
                                ":G1000000FF\n" +                           // 27
                                record(0x01, 0, {0x12}) +                   // 28
                                "\n" +                                      // 29
                                data(0x140, {1}) +                          // 30
                                "junk\n";                                   // 31
    // The beginning of each error; the line number follows directly.
    const std::string at = "image.hex:";
    EXPECT_EQ(strictErrors(InputFormat::intelHex, content, 0xFFFF),
              at + "2: error: Intel HEX record checksum 0x00 does not match its bytes (0xFB)\n" + at +
                  "3: error: Intel HEX record holds a character that is not a hex digit\n" + at +
                  "4: error: Intel HEX record ends before its byte count\n" + at +
                  "5: error: Intel HEX record byte count 0x05 promises 21 characters, the line holds 13\n" +
                  at + "6: error: Intel HEX record type 0x06 is unknown, so it is not read\n" + at +
                  "7: error: Intel HEX record type 0x02 (extended segment address) holds 1 data byte, it "
                  "takes 2\n" +
                  at +
                  "8: error: Intel HEX record type 0x04 (extended linear address) holds 3 data bytes, it "
                  "takes 2\n" +
                  at +
                  "9: error: Intel HEX record type 0x03 (start segment address) holds 2 data bytes, it "
                  "takes 4\n" +
                  at +
                  "10: error: Intel HEX record type 0x05 (start linear address) holds 5 data bytes, it "
                  "takes 4\n" +
                  at +
                  "12: error: Intel HEX data at 0x10000 lies outside the 16-bit address space, so it is not "
                  "in the image\n" +
                  at +
                  "14: error: Intel HEX data at 0x10000 lies outside the 16-bit address space, so it is not "
                  "in the image\n" +
                  at +
                  "15: error: Intel HEX record is followed by characters other than blanks, which are not "
                  "read\n" +
                  at +
                  "16: error: Intel HEX record is followed by characters other than blanks, which are not "
                  "read\n" +
                  at + "17: error: line does not begin with \":\", so it is not read as a record\n" + at +
                  "18: error: line does not begin with \":\", so it is not read as a record\n" + at +
                  "23: error: Intel HEX data at 0x10000 lies outside the 16-bit address space, so it is not "
                  "in the image\n" +
                  at +
                  "25: error: Intel HEX data at 0x10000 lies outside the 16-bit address space, so it is not "
                  "in the image\n" +
                  at +
                  "26: error: Intel HEX record is followed by characters other than blanks, which are not "
                  "read\n" +
                  at + "27: error: Intel HEX record holds a character that is not a hex digit\n" + at +
                  "28: error: Intel HEX record type 0x01 (end of file) holds 1 data byte, it takes 0\n" + at +
                  "30: error: text after the Intel HEX end-of-file record is not read\n");
    // Strict mode stores what a run without it stores.
    EXPECT_EQ(flashImage[0x100], 1);
    EXPECT_EQ(flashImage[0x110], 3);
    EXPECT_EQ(flashImage[0x120], 0xAB);
    EXPECT_EQ(flashImage[0xFFFF], 0xFF);
    EXPECT_EQ(flashImage[0xFFF8], 1);
    EXPECT_EQ(flashImage[0xFFFF - 1], 7);
    EXPECT_EQ(flashImage[0x140], 0xFF) << "nothing after the end-of-file record is stored";
}

// A character that is no hex digit at any place of a record, from the byte count through the
// checksum, in either format: the record is reported as holding one, and nothing else is.
// A data record of no bytes places nothing, so nothing of it lies outside the address space,
// wherever it stands: its "last byte" before its first is no address.
TEST_F(IntelHexLoaderTest, StrictModeTakesADataRecordOfNoBytesAtAnyAddress) {
    // Covers offset 0, the last offset 0xFFFF and a base of 0x10000 that itself lies outside the
    // space. The one real byte at 0x0100 is there because a file with no byte below the protected
    // start gets an error of its own.
    const std::string content = data(0x0000, {}) + data(0xFFFF, {}) + linearBase(0x0001) + data(0x0000, {}) +
                                linearBase(0x0000) + data(0x0100, {1}) + endOfFile;
    EXPECT_EQ(strictErrors(InputFormat::intelHex, content, 0xFFFF), "");
}

// Puts a G, the first letter past the hex digits, in each place in turn. Comparing the whole error
// text shows that the broken digit does not bring a second error with it, such as a wrong checksum
// or byte count.
TEST_F(IntelHexLoaderTest, StrictModeFindsANonDigitAtEveryPlaceOfARecord) {
    const std::string intelHex = intelHexRecord(0, 0x0100, counting(1, 20));
    // Starts after the colon, without which the line would be no record, and stops before the line
    // feed that content adds to intelHex.
    for (std::size_t at = 1; at < intelHex.size(); ++at) {
        // A fresh copy on each round, so that exactly one character is wrong. The end-of-file
        // record is appended after the change, to keep the missing-end error out.
        std::string content = intelHex + "\n";
        content[at] = 'G';
        EXPECT_EQ(strictErrors(InputFormat::intelHex, content.append(endOfFile)),
                  "image.hex:1: error: Intel HEX record holds a character that is not a hex digit\n")
            << "at " << at;
    }
    const std::string s1Line = s1Record(0x0100, counting(1, 20));
    // Starts at 2 because the S and the 1 choose the record type; the byte count begins after
    // them.
    for (std::size_t at = 2; at < s1Line.size(); ++at) {
        std::string line = s1Line;
        line[at] = 'G';
        EXPECT_EQ(strictErrors(InputFormat::sRecord, line + "\n"),
                  "image.hex:1: error: S1 record holds a character that is not a hex digit\n")
            << "at " << at;
    }
}

TEST_F(IntelHexLoaderTest, StrictModeNamesTheLineWhereARecordEndsTheFileAndTheInputWithout) {
    const std::string noEnd = "Intel HEX file ends without an end-of-file record (type 0x01)\n";
    // A whole file and the exact text that strictErrors must return for it, where an empty string
    // stands for no error.
    struct EndCase {
        std::string content;
        std::string errors;
    };
    const EndCase cases[] = {
        {data(0x10, {1}) + endOfFile, ""},
        {data(0x10, {1}) + endOfFile + "\n \r\n\t", ""},
        {data(0x10, {1}) + endOfFile + "\n" + data(0x20, {2}) + "x\n",
         "image.hex:4: error: text after the Intel HEX end-of-file record is not read\n"},
        {data(0x10, {1}) + endOfFile + std::string(600, ' ') + "x\n",
         "image.hex:3: error: text after the Intel HEX end-of-file record is not read\n"},
        {data(0x10, {1}) + data(0x11, {2}), "image.hex:2: error: " + noEnd},
        {data(0x10, {1}) + "\n\n", "image.hex:3: error: " + noEnd},
        {"", "image.hex:1: error: " + noEnd +
                 "romweave: error: no byte of \"image.hex\" lies below the "
                 "protected start address 0xF000\n"},
    };
    // The content is added to a failure message because the cases have no names.
    for (const EndCase& c : cases) {
        EXPECT_EQ(strictErrors(InputFormat::intelHex, c.content), c.errors) << c.content;
    }
}

// A line that crosses from the first 64 KiB read into the next is kept only up to the longest
// record; these place lines there, after a blank line that fills the first read up to them.
TEST_F(IntelHexLoaderTest, ALineAcrossTwoReadsIsKeptAsFarAsTheLongestRecordAndSeenWhole) {
    // Leaves 100 characters of the first read for the next line, so the longest record has 100 of
    // its 521 characters there and 421 in the second read.
    const std::string filler = blanksUpToReadBoundaryLess(100);
    const std::string longestRecord = intelHexRecord(0, 0x1000, longest);
    // The longest Intel HEX record, whole and checked as such.
    EXPECT_EQ(strictErrors(InputFormat::intelHex, filler + longestRecord + "\r\n" + endOfFile), "");
    // memcmp needs bytes, while longest holds unsigned values, hence the vector of U8. That
    // temporary lives until the whole comparison is done.
    EXPECT_EQ(std::memcmp(flashImage + 0x1000, std::vector<U8>(longest.begin(), longest.end()).data(), 0xFF),
              0);
    const std::string followed =
        "Intel HEX record is followed by characters other than blanks, which are not read\n";
    // The x stands two characters past the longest record, so it has to be noticed although it is
    // beyond what a record can hold.
    EXPECT_EQ(strictErrors(InputFormat::intelHex, filler + longestRecord + " x\n" + endOfFile),
              "image.hex:2: error: " + followed);
    EXPECT_EQ(strictErrors(InputFormat::intelHex,
                           data(0x10, {1}) + endOfFile + filler.substr(26) + std::string(600, ' ') + "x\n"),
              "image.hex:4: error: text after the Intel HEX end-of-file record is not read\n");
    // Detection sees the ':' that the reader cut off a long line of blanks.
    startRunReading(InputFormat::detected);
    // The first character that is not blank is the colon after 600 blanks, so the file is Intel
    // HEX. The end record on that line does not count, since the line begins with a blank, and
    // reading goes on to the lines after it.
    ASSERT_EQ(load(filler + std::string(600, ' ') + endOfFile + s1Record(0x20, {2}) + "\n" + data(0x30, {3}),
                   0xF000),
              1);
    // These two bytes tell the formats apart: read as S-records, the file would store 2 at 0x20
    // and leave 0x30 at 0xFF.
    EXPECT_EQ(flashImage[0x20], 0xFF);
    EXPECT_EQ(flashImage[0x30], 3);
}

// Each file is checked as the format it is read in.
TEST_F(IntelHexLoaderTest, StrictModeChecksAFileAsTheFormatItWasReadIn) {
    const std::string notS = "line does not begin with \"S\", so it is not read as a record\n";
    const std::string notColon = "line does not begin with \":\", so it is not read as a record\n";
    EXPECT_EQ(
        strictErrors(InputFormat::detected, "\n" + data(0x10, {1}) + s1Record(0x20, {2}) + "\n" + endOfFile),
        "image.hex:3: error: " + notColon);
    EXPECT_EQ(strictErrors(InputFormat::detected, s1Record(0x20, {2}) + "\n" + data(0x10, {1})),
              "image.hex:2: error: " + notS);
    EXPECT_EQ(strictErrors(InputFormat::sRecord, data(0x10, {1}) + s1Record(0x20, {2}) + "\n"),
              "image.hex:1: error: " + notS);
    EXPECT_EQ(strictErrors(InputFormat::detected, " \n"),
              "romweave: error: no byte of \"image.hex\" lies below the protected start address 0xF000\n")
        << "a file of blank lines reads as S-records, which need no end record";
}

} // namespace
