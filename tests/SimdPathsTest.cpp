// Every code path (scalar, SSE2, AVX2) over the same cases, against a reference loader and a
// reference writer that are written for clarity, not speed.
#include "SimdPaths.h"
#include "CSourceWriter.h"
#include "IntelHexLoader.h"
#include "RunSettings.h"
#include "SRecordLoader.h"
#include "StrictChecks.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>

// Names the path in test listings.
void PrintTo(CodePath path, std::ostream* os);

namespace {

int digitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return 0;
}

struct ReferenceImage {
    std::array<U8, 0x10000> bytes;
    unsigned firstAddr = 0xFFFF;
    unsigned lastAddr = 0;
};

// Lines end at LF, a CR before it belongs to the line end; S1 lines store each data byte whose
// two digits are on the line, up to the protected start.
ReferenceImage referenceLoad(const std::string& content, unsigned protect) {
    ReferenceImage image;
    image.bytes.fill(0xFF);
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        const std::size_t next = end == std::string::npos ? content.size() : end + 1;
        end = end == std::string::npos ? content.size() : end;
        std::string line = content.substr(start, end - start);
        start = next;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.size() < 2 || line[0] != 'S' || line[1] != '1') {
            continue;
        }
        const auto at = [&line](std::size_t i) { return i < line.size() ? digitValue(line[i]) : 0; };
        const unsigned count = static_cast<unsigned>(at(2) * 16 + at(3));
        const unsigned addr = static_cast<unsigned>(((at(4) * 16 + at(5)) * 16 + at(6)) * 16 + at(7));
        for (unsigned i = 0; i + 3 < count && 8 + 2 * i + 1 < line.size() && addr + i < protect; ++i) {
            image.bytes[addr + i] = static_cast<U8>(at(8 + 2 * i) * 16 + at(9 + 2 * i));
            image.firstAddr = std::min(image.firstAddr, addr + i);
            image.lastAddr = std::max(image.lastAddr, addr + i);
        }
    }
    return image;
}

// The lines of content as the loader yields them: split at LF, a CR before it taken off.
std::vector<std::string> linesOf(const std::string& content) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        end = end == std::string::npos ? content.size() : end;
        std::string line = content.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Intel HEX lines store each data byte whose two digits are on the line, at the extended address
// in force plus the offset, up to the protected start; reading stops at the end-of-file record.
ReferenceImage referenceIntelHexLoad(const std::string& content, unsigned protect) {
    ReferenceImage image;
    image.bytes.fill(0xFF);
    unsigned long long base = 0;
    for (const std::string& line : linesOf(content)) {
        if (line.empty() || line[0] != ':') {
            continue;
        }
        const auto at = [&line](std::size_t i) { return i < line.size() ? digitValue(line[i]) : 0; };
        const auto byteAt = [&at](std::size_t i) { return static_cast<unsigned>(at(i) * 16 + at(i + 1)); };
        const unsigned count = byteAt(1);
        const unsigned offset = byteAt(3) * 256 + byteAt(5);
        const unsigned type = byteAt(7);
        const unsigned value = (count >= 1 ? byteAt(9) : 0) * 256 + (count >= 2 ? byteAt(11) : 0);
        if (type == 0x01) {
            break;
        }
        if (type == 0x02 || type == 0x04) {
            base = type == 0x02 ? value << 4 : static_cast<unsigned long long>(value) << 16;
        }
        for (unsigned i = 0; type == 0x00 && i < count && 9 + 2 * i + 1 < line.size(); ++i) {
            const unsigned long long addr = base + offset + i;
            if (addr < protect) {
                image.bytes[addr] = static_cast<U8>(byteAt(9 + 2 * i));
                image.firstAddr = std::min(image.firstAddr, static_cast<unsigned>(addr));
                image.lastAddr = std::max(image.lastAddr, static_cast<unsigned>(addr));
            }
        }
    }
    return image;
}

std::string hexPair(unsigned value) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

struct PathCase {
    std::string name;
    std::string content;
    unsigned protect;
};

std::vector<PathCase> pathCases() {
    std::mt19937 random(17);
    const auto randomBytes = [&random](std::size_t count) {
        std::vector<unsigned> bytes(count);
        for (unsigned& byte : bytes) {
            byte = random() & 0xFF;
        }
        return bytes;
    };
    std::vector<PathCase> cases;
    // Every byte count from 0 to 0xFF, each record with all the digits it promises.
    std::string everyCount;
    for (unsigned count = 0; count < 256; ++count) {
        std::string line = "S1" + hexPair(count) + hexPair(count) + "00";
        for (unsigned i = 0; i + 3 < count; ++i) {
            line += hexPair(random());
        }
        everyCount += line + "00\n";
    }
    cases.push_back({"everyByteCount", everyCount, 0xFFFF});
    // A record straddling the protected start at every offset, short and long ones, each in a
    // case of its own so that no later record overwrites what it stored: a long record cut to a
    // few bytes is stored from its first blocks. The record loop takes it between two lines.
    for (const unsigned length : {8, 16, 32, 44, 64, 100}) {
        for (unsigned offset = 0; offset < length + 8; ++offset) {
            cases.push_back(
                {"straddlingTheProtectedStart/" + std::to_string(length) + "/" + std::to_string(offset),
                 s1Record(0x1000, {1}) + "\n" + s1Record(0x8000 - offset, randomBytes(length)) +
                     "\nS9030000FC\n",
                 0x8000});
        }
    }
    // Lines cut inside the data at every length, odd and even, with and without CR.
    std::string cut;
    const std::string full = s1Record(0x1000, randomBytes(80));
    for (std::size_t length = 0; length <= full.size(); ++length) {
        cut += full.substr(0, length) + (length % 3 ? "\n" : "\r\n");
    }
    cases.push_back({"cutAndOddLines", cut, 0xF000});
    // Lower-case digits and characters that are no digits, high-bit and NUL bytes among them.
    std::string odd = "S1230200";
    const std::string strange = std::string("abcdefABCDEF0189gG:@`/ \x80\xff\xc1\xe6") + std::string(1, '\0');
    for (unsigned i = 0; i < 64; ++i) {
        odd += strange[std::size_t{i} * 7 % strange.size()];
    }
    cases.push_back({"lowerCaseAndNonHex", odd + "00\n" + odd.substr(0, 37) + "\n", 0xF000});
    // Every character but the line ends in place of digits of either half of two blocks: the
    // digit tables that the vector paths look characters up in.
    std::string everyCharacter;
    for (unsigned code = 0; code < 256; ++code) {
        if (code == '\n' || code == '\r' || code == 0x1A) {
            continue;
        }
        std::string line = s1Record(0x5000 + 32 * code, randomBytes(32));
        for (const std::size_t at : {10, 27, 40, 59}) {
            line[at] = static_cast<char>(code);
        }
        everyCharacter += line + "\n";
    }
    cases.push_back({"everyCharacterInPlaceOfDigits", everyCharacter, 0xF000});
    std::string mixed;
    for (unsigned addr = 0; addr < 0x400; addr += 32) {
        std::string line = s1Record(addr, randomBytes(32));
        for (std::size_t i = 8; i < line.size(); i += 5) {
            line[i] = static_cast<char>(random());
            // Line ends, and Ctrl-Z that ends a text file on Windows, would change the lines.
            line[i] = line[i] == '\n' || line[i] == '\r' || line[i] == '\x1A' ? 'x' : line[i];
        }
        mixed += line + "\n";
    }
    cases.push_back({"randomCharactersInData", mixed, 0xF000});
    cases.push_back({"gaps",
                     s1Record(0x10, {1}) + "\n" + s1Record(0x300, randomBytes(20)) + "\n" +
                         s1Record(0x2000, randomBytes(17)) + "\n",
                     0xF000});
    cases.push_back({"oneByte", s1Record(0x4321, {0x5A}) + "\n", 0xF000});
    std::string image;
    for (unsigned addr = 0; addr < 0x10000; addr += 252) {
        image += s1Record(addr, randomBytes(std::min(252u, 0x10000 - addr))) + "\n";
    }
    cases.push_back({"fullImageLongRecords", image, 0xFFFF});
    std::string image32;
    for (unsigned addr = 0; addr < 0x10000; addr += 32) {
        image32 += s1Record(addr, randomBytes(32)) + "\r\n";
    }
    cases.push_back({"fullImage32ByteRecords", image32, 0xFFFF});
    // A LF at every place inside records of 32 and 58 data bytes, around each block of
    // characters that the wide paths read at once; the bytes it cuts off start a line of their
    // own.
    std::string lineFeedInside;
    for (const unsigned dataBytes : {32, 58}) {
        const std::size_t recordLength = s1Record(0, randomBytes(dataBytes)).size();
        for (std::size_t at = 2; at < recordLength; ++at) {
            // Each at its own address, so that no later line stores over what this one left.
            std::string line =
                s1Record(0x1000 + 0x40 * static_cast<unsigned>(at) + dataBytes, randomBytes(dataBytes));
            line[at] = '\n';
            lineFeedInside += line + (at % 2 ? "\n" : "\r\n");
        }
    }
    cases.push_back({"lineFeedInsideARecord", lineFeedInside, 0xF000});
    // Line ends that are not LF or CR LF right where the byte count ends the record: text after
    // the checksum, a lone CR, CR CR LF, a byte count promising more than the line holds, and
    // byte counts too small for data; each followed by a usual record that must still be read.
    const std::string usual = s1Record(0x3100, randomBytes(16));
    const std::string other = s1Record(0x3000, randomBytes(8));
    std::string unusualEnds;
    for (const std::string& line :
         {other + "FF", other + " ", other + "\r", other + "\r" + s1Record(0x3200, randomBytes(8)),
          other + "\r\r", other.substr(0, other.size() - 2), std::string("S1030400F8"),
          std::string("S1020400"), std::string("S1"), std::string("S"),
          "S1" + other.substr(2, 6) + "\n" + other.substr(8)}) {
        unusualEnds.append(line).append("\n").append(usual).append("\r\n");
    }
    cases.push_back({"unusualLineEnds", unusualEnds, 0xF000});
    // Characters that are no digits in the byte count and the address.
    std::string oddHeads;
    const std::string highBit = std::string("S1\x80") + "B0000";
    for (const std::string& head : {std::string("S1G9"), std::string("S10BG000"), std::string("S10B00g0"),
                                    std::string("S10B000x"), highBit}) {
        oddHeads.append(head).append(s1Record(0x3000, randomBytes(8)).substr(head.size())).append("\n");
    }
    cases.push_back({"nonDigitsInTheHead", oddHeads, 0xF000});
    // Records stored over bytes that earlier records stored, downwards and overlapping, and
    // records at the top of the address space, where 16 bytes after them leave the image.
    std::string overlapping;
    for (unsigned addr = 0x500; addr >= 0x400; addr -= 5) {
        overlapping += s1Record(addr, randomBytes(4 + addr % 13)) + "\n";
    }
    for (unsigned addr = 0xFFE0; addr < 0x10000; addr += 3) {
        overlapping += s1Record(addr, randomBytes(std::min(20u, 0x10000 - addr))) + "\n";
    }
    cases.push_back({"overlappingAndAtTheTop", overlapping, 0xFFFF});
    // The file's last record ends in a CR with no LF, where the read before it (64 KiB) held a
    // LF just after: what is left of that read must not count as the CR's LF, nor be read again
    // (it stores 0x0300 with bytes that the last read replaces). A line comes before the record
    // in the last read, so that the record is read straight from that read.
    const std::string lastRead =
        s1Record(0x0300, randomBytes(8)) + "\n" + s1Record(0x0110, randomBytes(8)) + "\r";
    std::string firstRead =
        s1Record(0x0200, randomBytes(22)) + "\n" + s1Record(0x0300, randomBytes(8)) + "\n";
    while (firstRead.size() + 100 <= 65536) {
        firstRead += std::string(99, 'x') + "\n";
    }
    firstRead += std::string(65536 - firstRead.size() - 1, 'x') + "\n";
    EXPECT_EQ(firstRead[lastRead.size()], '\n');
    cases.push_back({"lastRecordEndsInALoneCr", firstRead + lastRead, 0xF000});
    return cases;
}

std::string intelData(unsigned offset, const std::vector<unsigned>& bytes) {
    return intelHexRecord(0x00, offset, bytes);
}

std::string linearBase(unsigned upper) {
    return intelHexRecord(0x04, 0, {upper >> 8, upper & 0xFF});
}

// Count bytes from random.
template <typename Random> std::vector<unsigned> bytesFrom(Random&& random, std::size_t count) {
    std::vector<unsigned> bytes(count);
    for (unsigned& byte : bytes) {
        byte = random() & 0xFF;
    }
    return bytes;
}

// One record per line with the character at every place from first on replaced by each of
// replacements in turn, a line end among them; each record at its own address.
std::string withEveryCharacterReplaced(const std::function<std::string(unsigned)>& recordAt,
                                       std::size_t first, const std::string& replacements) {
    std::string lines;
    const std::size_t length = recordAt(0).size();
    for (std::size_t at = first; at < length; ++at) {
        std::string line = recordAt(0x40 * static_cast<unsigned>(at));
        line[at] = replacements[at % replacements.size()];
        lines += line + (at % 2 ? "\n" : "\r\n");
    }
    return lines;
}

// Each '0' of record replaced by one of replacements in turn, one line each: characters that
// decode as the '0' they stand for, so that only the digit check can tell the line apart.
std::string withEveryZeroReplaced(const std::string& record, const std::string& replacements) {
    std::string lines;
    for (std::size_t at = 0; at < record.size(); ++at) {
        if (record[at] == '0') {
            std::string line = record;
            line[at] = replacements[at % replacements.size()];
            lines += line + "\n";
        }
    }
    return lines;
}

// Intel HEX inputs for the record loop and the line reader: every byte count, bases that move
// data up and out of the 16-bit space, records straddling the protected start and the top of the
// image, characters that are no digits and line ends inside records, and lines the loop leaves.
std::vector<PathCase> intelHexCases() {
    std::mt19937 random(29);
    std::vector<PathCase> cases;
    std::string everyCount;
    for (unsigned count = 0; count < 256; ++count) {
        everyCount += intelData(count * 0x100, bytesFrom(random, count)) + "\n";
    }
    // The last record crosses into 0x10000.
    everyCount += intelData(0xFFF0, bytesFrom(random, 32)) + "\n";
    cases.push_back({"everyByteCount", everyCount + ":00000001FF\n", 0xFFFF});
    for (const unsigned length : {8, 16, 32, 44, 64, 100}) {
        for (unsigned offset = 0; offset < length + 8; ++offset) {
            cases.push_back(
                {"straddlingTheProtectedStart/" + std::to_string(length) + "/" + std::to_string(offset),
                 intelData(0x1000, {1}) + "\r\n" + intelData(0x8000 - offset, bytesFrom(random, length)) +
                     "\r\n" + intelData(0x1001, {2}) + "\r\n",
                 0x8000});
        }
    }
    std::string bases =
        intelData(0x0010, bytesFrom(random, 16)) + "\n" + linearBase(1) + "\n" +
        intelData(0x0000, bytesFrom(random, 16)) + "\n" + linearBase(0) + "\n" +
        intelData(0xFFF8, bytesFrom(random, 16)) + "\n" + intelHexRecord(0x02, 0, {0x0F, 0xFF}) + "\n" +
        intelData(0x0000, bytesFrom(random, 20)) + "\n" + intelData(0x0018, bytesFrom(random, 20)) + "\n";
    for (unsigned addr = 0xFFE0; addr < 0x10000; addr += 3) {
        bases +=
            linearBase(0) + "\n" + intelData(addr, bytesFrom(random, std::min(20u, 0x10000 - addr))) + "\n";
    }
    cases.push_back({"basesAndTheTop", bases + ":00000001FF\n" + intelData(0x10, {1}) + "\n", 0xFFFF});
    const auto record32 = [&random](unsigned addr) {
        return intelData(0x1000 + addr, bytesFrom(random, 32));
    };
    std::string zeros;
    for (const unsigned count : {8, 16, 32, 45}) {
        // Zero data at an offset that makes the checksum 0x00: nearly every digit is a '0'.
        zeros += withEveryZeroReplaced(intelData((0x100 - count) & 0xFF, std::vector<unsigned>(count)),
                                       literalBytes("G :\x80\x00g"));
    }
    cases.push_back({"nonDigitsInPlaceOfZeros", zeros + ":00000001FF\n", 0xF000});
    cases.push_back({"nonDigitsAndLineFeedsEverywhere",
                     withEveryCharacterReplaced(record32, 1, literalBytes("G\n :x\x80\x00")), 0xF000});
    std::string cut;
    const std::string full = intelData(0x2000, bytesFrom(random, 80));
    for (std::size_t length = 0; length <= full.size(); ++length) {
        cut += full.substr(0, length) + (length % 3 ? "\n" : "\r\n");
    }
    cases.push_back({"cutLines", cut, 0xF000});
    std::string lower = intelData(0x3000, bytesFrom(random, 24));
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    const std::string other = intelData(0x3100, bytesFrom(random, 8));
    cases.push_back({"lowerCaseAndUnusualEnds",
                     lower + "\n" + intelData(0x0000, {}) + "\n" + other + " \n" + other + "\r\r\n" + other +
                         "FF\n" + other + "\r" + intelData(0x3200, {1}) + "\n" +
                         intelHexRecord(0x03, 0, {0, 0, 1, 2}) + "\n" + "S1\n" + lower + "\n",
                     0xF000});
    return cases;
}

// Inputs whose records strict mode reports, one fault per line: checksums off by one at every
// byte count, and every character of a record of each block count replaced by non-digits.
std::vector<PathCase> strictSRecordCases() {
    std::mt19937 random(31);
    std::vector<PathCase> cases;
    std::string checksums;
    for (unsigned count = 1; count < 253; ++count) {
        std::string line = s1Record(count * 0x100, bytesFrom(random, count));
        if (count % 2 == 1) {
            const unsigned checksum =
                static_cast<unsigned>(std::stoul(line.substr(line.size() - 2), nullptr, 16));
            line.replace(line.size() - 2, 2, hexPair(checksum + (count % 4 == 1 ? 1 : 0xFF)));
        }
        checksums += line + "\n";
    }
    cases.push_back({"checksumsAtEveryByteCount", checksums, 0xFFFF});
    std::string zeros;
    for (const unsigned dataBytes : {8, 26, 32, 58}) {
        // Zero data at an address that makes the checksum 0x00: nearly every digit is a '0'.
        zeros +=
            withEveryZeroReplaced(s1Record((0xFF - (dataBytes + 3)) & 0xFF, std::vector<unsigned>(dataBytes)),
                                  literalBytes("G :\x80\x00g"));
    }
    cases.push_back({"nonDigitsInPlaceOfZeros", zeros, 0xF000});
    for (const unsigned dataBytes : {8, 26, 32, 58}) {
        const auto recordAt = [&random, dataBytes](unsigned addr) {
            return s1Record(0x1000 + addr, bytesFrom(random, dataBytes));
        };
        cases.push_back({"nonDigitsEverywhere",
                         withEveryCharacterReplaced(recordAt, 2, literalBytes("G\n g\x80\x00/:")), 0xF000});
    }
    return cases;
}

const char* pathName(CodePath path) {
    switch (path) {
    case CodePath::avx2:
        return "avx2";
    case CodePath::sse2:
        return "sse2";
    default:
        return "scalar";
    }
}

class CodePathTest : public testing::TestWithParam<CodePath> {
  protected:
    void SetUp() override {
        if (!useCodePath(GetParam())) {
            GTEST_SKIP() << "this processor has no " << pathName(GetParam());
        }
        startRun(RunSettings{});
    }
    void TearDown() override { useCodePath(bestCodePath()); }

    ScratchDirectory scratch;
};

TEST_P(CodePathTest, LoadsEveryCaseLikeTheReference) {
    for (const PathCase& c : pathCases()) {
        const fs::path file = scratch.path / "case.s19";
        writeFile(file, c.content);
        // A buffer left dirty by an earlier image must come out erased all the same.
        std::memset(flashImage, 0x5C, sizeof flashImage);
        ASSERT_EQ(loadSRecordFile(file.string().c_str(), static_cast<S32>(c.protect)), 1) << c.name;
        const ReferenceImage expected = referenceLoad(c.content, c.protect);
        EXPECT_EQ(std::memcmp(flashImage, expected.bytes.data(), sizeof flashImage), 0) << c.name;
        EXPECT_EQ(flashImages[0].firstAddr, expected.firstAddr) << c.name;
        EXPECT_EQ(flashImages[0].lastAddr, expected.lastAddr) << c.name;
    }
}

// The wide paths store the image's top bytes apart, with no store past the buffer's end: a
// record of every length ending at every address of the top stores each of its bytes in its place.
TEST_P(CodePathTest, RecordsEndingAcrossTheTopOfTheImageStoreEveryByte) {
    std::mt19937 random(29);
    const fs::path file = scratch.path / "top.s19";
    for (unsigned length = 1; length <= 40; ++length) {
        for (unsigned end = 0xFFE0; end <= 0xFFFF; ++end) {
            std::vector<unsigned> bytes(length);
            for (unsigned& byte : bytes) {
                byte = random() & 0xFF;
            }
            // The first line goes through the line reader; the record loop takes the ones after it.
            const std::string content =
                s1Record(0x1000, {1, 2, 3, 4}) + "\n" + s1Record(end + 1 - length, bytes) + "\n";
            writeFile(file, content);
            std::memset(flashImage, 0x5C, sizeof flashImage);
            ASSERT_EQ(loadSRecordFile(file.string().c_str(), 0xFFFF), 1);
            const ReferenceImage expected = referenceLoad(content, 0xFFFF);
            ASSERT_EQ(std::memcmp(flashImage, expected.bytes.data(), sizeof flashImage), 0)
                << length << " bytes ending at 0x" << std::hex << end;
            ASSERT_EQ(flashImages[0].lastAddr, expected.lastAddr)
                << length << " bytes ending at 0x" << std::hex << end;
        }
    }
}

TEST_P(CodePathTest, LoadsEveryIntelHexCaseLikeTheReference) {
    RunSettings settings;
    settings.inputFormat = InputFormat::intelHex;
    startRun(settings);
    for (const PathCase& c : intelHexCases()) {
        const fs::path file = scratch.path / "case.hex";
        writeFile(file, c.content);
        std::memset(flashImage, 0x5C, sizeof flashImage);
        ASSERT_EQ(loadSRecordFile(file.string().c_str(), static_cast<S32>(c.protect)), 1) << c.name;
        const ReferenceImage expected = referenceIntelHexLoad(c.content, c.protect);
        EXPECT_EQ(std::memcmp(flashImage, expected.bytes.data(), sizeof flashImage), 0) << c.name;
        EXPECT_EQ(flashImages[0].firstAddr, expected.firstAddr) << c.name;
        EXPECT_EQ(flashImages[0].lastAddr, expected.lastAddr) << c.name;
    }
}

// What strict mode reports on content: the errors of a strict load, and those of the line
// checks run on each line by themselves (as the loader ran them on every line before the
// record loop took the usual records in strict mode too).
struct StrictRun {
    std::string loaded;
    std::string lineByLine;
};

StrictRun strictRun(const fs::path& file, const PathCase& c, InputFormat format) {
    RunSettings settings;
    settings.inputFormat = format;
    settings.strict = true;
    settings.quiet = true;
    settings.startDirectory = file.parent_path().string();
    startRun(settings);
    StrictRun run;
    testing::internal::CaptureStderr();
    EXPECT_EQ(loadSRecordFile(file.string().c_str(), static_cast<S32>(c.protect)), 1) << c.name;
    run.loaded = testing::internal::GetCapturedStderr();

    const std::string shownPath = callerPath(file.string());
    const std::vector<std::string> lines = linesOf(c.content);
    testing::internal::CaptureStderr();
    U32 base = 0;
    bool ended = false;
    bool textAfterEnd = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (format == InputFormat::sRecord) {
            checkRecordLine(shownPath, i + 1, line.data(), line.size(), false);
        } else if (ended) {
            if (!textAfterEnd && !isBlankLine(line.data(), line.size(), false)) {
                reportTextAfterEndOfFile(shownPath, i + 1);
                textAfterEnd = true;
            }
        } else {
            checkIntelHexLine(shownPath, i + 1, line.data(), line.size(), false, base);
            AddressSpan unused;
            IntelHexState state{base, false};
            storeIntelHexLine(line.data(), line.size(), 0, state, unused);
            base = state.base;
            ended = state.ended;
        }
    }
    if (format == InputFormat::intelHex && !ended) {
        reportNoEndOfFile(shownPath, std::max<unsigned long>(lines.size(), 1));
    }
    run.lineByLine = testing::internal::GetCapturedStderr();
    return run;
}

TEST_P(CodePathTest, StrictModeStoresWhatAPlainRunStoresAndReportsWhatTheLineChecksReport) {
    // Every case but the plain path cases holds a fault that strict mode reports.
    struct StrictCase {
        PathCase c;
        InputFormat format;
        bool reported;
    };
    std::vector<StrictCase> all;
    for (PathCase& c : pathCases()) {
        all.push_back({std::move(c), InputFormat::sRecord, false});
    }
    for (PathCase& c : strictSRecordCases()) {
        all.push_back({std::move(c), InputFormat::sRecord, true});
    }
    for (PathCase& c : intelHexCases()) {
        all.push_back({std::move(c), InputFormat::intelHex, true});
    }
    for (const auto& [c, format, reported] : all) {
        const fs::path file = scratch.path / "case.txt";
        writeFile(file, c.content);
        RunSettings plain;
        plain.inputFormat = format;
        plain.quiet = true;
        startRun(plain);
        ASSERT_EQ(loadSRecordFile(file.string().c_str(), static_cast<S32>(c.protect)), 1) << c.name;
        const std::vector<U8> plainImage(flashImage, flashImage + sizeof flashImage);
        const FlashImage plainDescriptor = flashImages[0];
        const StrictRun run = strictRun(file, c, format);
        EXPECT_EQ(run.loaded, run.lineByLine) << c.name;
        EXPECT_TRUE(!reported || !run.loaded.empty()) << c.name;
        EXPECT_TRUE(std::equal(plainImage.begin(), plainImage.end(), flashImage)) << c.name;
        EXPECT_EQ(flashImages[0].firstAddr, plainDescriptor.firstAddr) << c.name;
        EXPECT_EQ(flashImages[0].lastAddr, plainDescriptor.lastAddr) << c.name;
    }
}

// The record loops take every usual record in strict mode too, whatever its length, case and
// line end, and only those: one with a wrong checksum ends the loop at its line.
TEST_P(CodePathTest, StrictRecordLoopsTakeEveryGoodRecordAndStopAtABadOne) {
    std::mt19937 random(37);
    for (const bool intelHex : {false, true}) {
        std::string text;
        unsigned long records = 0;
        for (unsigned count = 1; count < 253; ++count) {
            std::string line = intelHex ? intelData(count * 0x100, bytesFrom(random, count))
                                        : s1Record(count * 0x100, bytesFrom(random, count));
            if (count % 3 == 0) {
                std::transform(line.begin(), line.end(), line.begin(), [](char c) {
                    return c == 'S' ? c : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                });
            }
            text += line + (count % 2 ? "\n" : "\r\n");
            ++records;
        }
        const std::size_t goodLength = text.size();
        std::string bad = intelHex ? intelData(0x10, {1, 2, 3}) : s1Record(0x10, {1, 2, 3});
        bad.back() = bad.back() == '0' ? '1' : '0';
        text += bad + "\n";
        text.append(usualRecordReadSlack, '\0');
        std::memset(flashImage, 0xFF, sizeof flashImage);
        RecordRun run;
        run.protectedStart = 0xFFFF;
        run.strict = true;
        const std::size_t length = text.size() - usualRecordReadSlack;
        const std::size_t taken = intelHex ? storeUsualIntelHexRecords(text.data(), length, run)
                                           : storeUsualSRecords(text.data(), length, run);
        EXPECT_EQ(taken, goodLength) << (intelHex ? "Intel HEX" : "S-records");
        EXPECT_EQ(run.lines, records);
        EXPECT_EQ(run.firstAddr, 0x100u);
        EXPECT_EQ(run.lastAddr, 252 * 0x100u + 251);
        // What the plain loop stores from the good records.
        const std::vector<U8> strictImage(flashImage + 0x100, flashImage + sizeof flashImage);
        std::memset(flashImage, 0xFF, sizeof flashImage);
        RecordRun plain;
        plain.protectedStart = 0xFFFF;
        EXPECT_EQ(intelHex ? storeUsualIntelHexRecords(text.data(), goodLength, plain)
                           : storeUsualSRecords(text.data(), goodLength, plain),
                  goodLength);
        EXPECT_TRUE(std::equal(strictImage.begin(), strictImage.end(), flashImage + 0x100));
    }
}

// The array text the writer makes of the image in slot 0.
std::string writtenArray() {
    std::FILE* fp = std::tmpfile();
    OutputFile output = streamOutput(fp);
    writeCSourceFile(output);
    flushCSourceOutput(output);
    std::string text(static_cast<std::size_t>(std::ftell(fp)), '\0');
    std::rewind(fp);
    text.resize(std::fread(text.data(), 1, text.size(), fp));
    std::fclose(fp);
    return text;
}

// The characters past the text are not its own: a read shorter than the one before leaves that
// one's characters there. A record whose CR is the text's last character is left to the line
// reader, which waits for the next read, whatever follows in the slack.
TEST_P(CodePathTest, RecordLoopsLeaveARecordWhoseLineEndTheTextCuts) {
    for (const bool intelHex : {false, true}) {
        for (const bool strict : {false, true}) {
            const std::string first =
                intelHex ? intelData(0x100, {1, 2, 3, 4}) : s1Record(0x100, {1, 2, 3, 4});
            const std::string last =
                intelHex ? intelData(0x200, {5, 6, 7, 8}) : s1Record(0x200, {5, 6, 7, 8});
            std::string text = first;
            text += "\r\n" + last + "\r";
            const std::size_t length = text.size();
            text += "\n";
            text.append(usualRecordReadSlack, '\0');
            RecordRun run;
            run.protectedStart = 0xFFFF;
            run.strict = strict;
            const std::size_t taken = intelHex ? storeUsualIntelHexRecords(text.data(), length, run)
                                               : storeUsualSRecords(text.data(), length, run);
            EXPECT_EQ(taken, first.size() + 2)
                << (intelHex ? "Intel HEX" : "S-records") << ", strict " << strict;
            EXPECT_EQ(run.lines, 1u);
        }
    }
}

TEST_P(CodePathTest, WritesEveryByteValueAndEveryRowShapeLikeTheReference) {
    std::mt19937 random(23);
    for (unsigned addr = 0; addr < 0x10000; ++addr) {
        flashImage[addr] = static_cast<U8>(addr < 0x200 ? addr : random());
    }
    const std::pair<unsigned, unsigned> spans[] = {{0, 0xFFFE},  {0, 0x1FF},      {0x0E, 0x12},
                                                   {0x10, 0x10}, {0x0F, 0x0F},    {0x23, 0x5C},
                                                   {0x30, 0x3F}, {0x1234, 0x8765}};
    for (const auto& [first, last] : spans) {
        flashImages[0] = FlashImage{0xFF, 0xFF, static_cast<U16>(first), static_cast<U16>(last), "x.s19"};
        const std::string text = writtenArray();
        EXPECT_EQ(
            withLfLineEnds(text),
            arrayText(0, "x.s19", first, std::vector<unsigned>(flashImage + first, flashImage + last + 1)))
            << std::hex << first << "-" << last;
    }
}

// The bytes a 32-bit reading of records keeps below protect, the later record winning: the
// reference the loops and the line reader must agree with.
struct WideReference {
    std::map<std::uint64_t, U8> bytes;
    void store(std::uint64_t addr, const std::vector<unsigned>& data, std::uint64_t protect) {
        for (std::size_t i = 0; i < data.size() && addr + i < protect; ++i) {
            bytes[addr + i] = static_cast<U8>(data[i]);
        }
    }
};

struct WideCase {
    const char* name;
    InputFormat format;
    std::string content;
    WideReference expected;
    bool strictlyValid;
};

std::vector<WideCase> wideCases() {
    std::mt19937 random(41);
    const auto randomBytes = [&random](std::size_t count) { return bytesFrom(random, count); };
    const auto lineEnd = [&random]() { return random() % 4 == 0 ? "\r\n" : "\n"; };
    std::vector<WideCase> cases;

    // S1, S2 and S3 records mixed, lower-case digits now and then, of every length from 1 to 64,
    // across the protected start 0x28000; a piece below the first makes the window grow down.
    WideCase mixed{"mixed S1/S2/S3", InputFormat::sRecord, "S00600004844521B\n", {}, true};
    const std::uint64_t mixedProtect = 0x28000;
    std::uint32_t addr = 0x20000;
    for (unsigned i = 0; addr < 0x28100; ++i) {
        const std::vector<unsigned> data = randomBytes(1 + i % 64);
        const unsigned type = addr > 0xFFFFFF ? 3 : 2 + random() % 2;
        std::string line = sRecord(addr <= 0xFFFF ? 1 : type, addr, data);
        if (i % 5 == 0) {
            std::transform(line.begin() + 1, line.end(), line.begin() + 1, [](char c) {
                return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            });
        }
        mixed.content += line + lineEnd();
        mixed.expected.store(addr, data, mixedProtect);
        addr += static_cast<std::uint32_t>(data.size() + random() % 3 * 7);
    }
    for (std::uint32_t low = 0x1F000; low < 0x1F400; low += 32) {
        const std::vector<unsigned> data = randomBytes(32);
        mixed.content += sRecord(1 + random() % 3 % 2 + 1, low, data) + "\n";
        mixed.expected.store(low, data, mixedProtect);
    }
    for (std::uint32_t low = 0xF000; low < 0xF100; low += 16) {
        const std::vector<unsigned> data = randomBytes(16);
        mixed.content += sRecord(1, low, data) + "\n";
        mixed.expected.store(low, data, mixedProtect);
    }
    mixed.content += "S9030000FC\n";
    cases.push_back(mixed);

    // S3 records at the top of the space, from the top down, the last ones reaching past
    // 0xFFFFFFFF: what lies below it is stored, nothing wraps to address 0.
    WideCase top{"S3 at the top", InputFormat::sRecord, "", {}, true};
    for (std::uint64_t high = 0xFFFFFF00; high >= 0xFFFE0000; high -= 0x1000) {
        const std::vector<unsigned> data = randomBytes(48);
        top.content += sRecord(3, static_cast<std::uint32_t>(high), data) + "\n";
        top.expected.store(high, data, 0xFFFFFFFF);
    }
    cases.push_back(top);
    WideCase pastTop = top;
    pastTop.name = "S3 past the top";
    pastTop.strictlyValid = false;
    for (std::uint64_t high = 0xFFFFFFC0; high < 0xFFFFFFF8; high += 0x10) {
        const std::vector<unsigned> data = randomBytes(40);
        pastTop.content += sRecord(3, static_cast<std::uint32_t>(high), data) + "\n";
        pastTop.expected.store(high, data, 0xFFFFFFFF);
    }
    cases.push_back(pastTop);

    // S3 records whose "S3" lies in the last characters of a 64 KiB read: their head is read
    // from the read's slack.
    for (std::size_t before = 1; before <= 4; ++before) {
        WideCase atReadEnd{"S3 at the end of a read", InputFormat::sRecord, "", {}, true};
        const std::size_t recordLength = sRecord(3, 0, randomBytes(16)).size() + 1;
        const std::size_t records = (65536 - before) / recordLength;
        atReadEnd.content = "S0" + std::string(65536 - before - records * recordLength - 3, '0') + "\n";
        for (std::uint32_t at = 0x20000000; atReadEnd.content.size() < 65536 + 4 * recordLength; at += 16) {
            const std::vector<unsigned> data = randomBytes(16);
            atReadEnd.content += sRecord(3, at, data) + "\n";
            atReadEnd.expected.store(at, data, 0xFFFFFFFF);
        }
        cases.push_back(atReadEnd);
    }

    // Intel HEX: data after a segment base and after linear bases, above 0xFFFF, across the
    // protected start 0x30800, offsets from the top down.
    WideCase intelHex{"Intel HEX", InputFormat::intelHex, "", {}, true};
    intelHex.content += intelHexRecord(2, 0, {0x10, 0x00}) + "\n";
    for (unsigned offset = 0; offset < 0x400; offset += 16) {
        const std::vector<unsigned> data = randomBytes(16);
        intelHex.content += intelHexRecord(0, offset, data) + lineEnd();
        intelHex.expected.store(0x10000 + offset, data, 0x30800);
    }
    for (const unsigned upper : {0x0002u, 0x0003u}) {
        intelHex.content += intelHexRecord(4, 0, {upper >> 8, upper & 0xFF}) + "\n";
        for (unsigned offset = 0xFF00; offset > 0; offset -= 0x1100) {
            const std::vector<unsigned> data = randomBytes(1 + offset % 61);
            intelHex.content += intelHexRecord(0, offset, data) + lineEnd();
            intelHex.expected.store(std::uint64_t{upper} << 16 | offset, data, 0x30800);
        }
    }
    intelHex.content += intelHexRecord(1, 0, {}) + "\n";
    cases.push_back(intelHex);
    return cases;
}

std::uint32_t protectOf(const WideCase& c) {
    if (c.format == InputFormat::intelHex) {
        return 0x30800;
    }
    return c.expected.bytes.rbegin()->first >= 0x20000000 ? 0xFFFFFFFF : 0x28000;
}

// The 32-bit reading's loops store, on every path and in both modes, what the records hold; a
// strict run of good records reports nothing.
TEST_P(CodePathTest, WideReadingStoresEveryRecordWhereItsAddressSays) {
    for (const WideCase& c : wideCases()) {
        for (const bool strict : {false, true}) {
            if (strict && !c.strictlyValid) {
                continue;
            }
            RunSettings settings;
            settings.addressBits = 32;
            settings.inputFormat = c.format;
            settings.strict = strict;
            settings.quiet = true;
            startRun(settings);
            const fs::path file = scratch.path / "wide.img";
            writeFile(file, c.content);
            ASSERT_EQ(loadSRecordFile(file.string().c_str(), static_cast<S32>(protectOf(c))), 1) << c.name;
            EXPECT_EQ(runSettings.strictErrorCount, 0) << c.name;
            const FlashImage& image = flashImages[0];
            ASSERT_EQ(image.firstAddr, c.expected.bytes.begin()->first) << c.name;
            ASSERT_EQ(image.lastAddr, c.expected.bytes.rbegin()->first) << c.name;
            unsigned wrong = 0;
            for (std::uint64_t a = image.firstAddr; a <= image.lastAddr; ++a) {
                const auto found = c.expected.bytes.find(a);
                wrong += imageByteAt(a) != (found == c.expected.bytes.end() ? 0xFF : found->second);
            }
            EXPECT_EQ(wrong, 0u) << c.name << (strict ? ", strict" : "");
        }
    }
    startRun(RunSettings{});
    imageWindow = ImageWindow{};
}

// Full rows with eight-digit addresses, across a 64 KiB boundary and up to the top of the space.
TEST_P(CodePathTest, WritesWideRowsLikeTheReference) {
    RunSettings settings;
    settings.addressBits = 32;
    startRun(settings);
    std::mt19937 random(29);
    std::vector<U8> bytes(0x30000);
    for (U8& byte : bytes) {
        byte = static_cast<U8>(random());
    }
    const std::pair<std::uint32_t, std::uint32_t> spans[] = {{0x0800FF0E, 0x08010123},
                                                             {0xFFFD0000, 0xFFFFFFFE},
                                                             {0x20000000, 0x2000000F},
                                                             {0x1234567F, 0x1234567F}};
    for (const auto& [first, last] : spans) {
        imageWindow = {bytes.data(), first & ~0xFFFFu, static_cast<U32>(bytes.size())};
        flashImages[0] = FlashImage{0xFF, 0xFF, first, last, "x.s3"};
        const std::string text = writtenArray();
        const U8* from = bytes.data() + (first & 0xFFFF);
        EXPECT_EQ(withLfLineEnds(text),
                  arrayText(0, "x.s3", first, std::vector<unsigned>(from, from + (last - first + 1)),
                            "/* 0x%8.8X */ "))
            << std::hex << first << "-" << last;
    }
    startRun(RunSettings{});
    imageWindow = ImageWindow{};
}

INSTANTIATE_TEST_SUITE_P(Paths, CodePathTest,
                         testing::Values(CodePath::scalar, CodePath::sse2, CodePath::avx2),
                         [](const testing::TestParamInfo<CodePath>& info) {
                             return std::string(pathName(info.param));
                         });

} // namespace

void PrintTo(CodePath path, std::ostream* os) {
    *os << pathName(path);
}
