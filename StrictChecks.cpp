// Strict mode's checks of each line and its errors, in the forms that editors turn into links.
#include "StrictChecks.h"
#include "HexDigits.h"
#include "Messages.h"
#include "Paths.h"
#include "Platform.h"
#include "RunSettings.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <iterator>

namespace {

// A digit's value, or -1 for a character that is no hex digit.
int hexDigit(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) ? static_cast<int>(hexDigitValue(c)) : -1;
}

void recordError(const std::string& shownPath, unsigned long lineNumber, const std::string& what) {
    ++runSettings.strictErrorCount;
    report("%s:%lu: error: %s\n", shownPath.c_str(), lineNumber, what.c_str());
}

std::string hexText(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFF);
    return text;
}

bool onlyBlanks(const char* text, std::size_t length) {
    return std::all_of(text, text + length, isSpaceOrTab);
}

void checkS1Record(const std::string& shownPath, unsigned long lineNumber, const char* line,
                   std::size_t length, bool textCutOff) {
    // The byte count, then as many bytes as it counts: address, data and checksum.
    const std::size_t countEnd = 4;
    for (std::size_t i = 2; i < length && i < countEnd; ++i) {
        if (hexDigit(line[i]) < 0) {
            recordError(shownPath, lineNumber, "S1 record holds a character that is not a hex digit");
            return;
        }
    }
    if (length < countEnd) {
        recordError(shownPath, lineNumber, "S1 record ends before its byte count");
        return;
    }
    const unsigned byteCount = static_cast<unsigned>(hexDigit(line[2]) * 16 + hexDigit(line[3]));
    const std::size_t recordEnd = countEnd + 2 * std::size_t{byteCount};
    for (std::size_t i = countEnd; i < length && i < recordEnd; ++i) {
        if (hexDigit(line[i]) < 0) {
            recordError(shownPath, lineNumber, "S1 record holds a character that is not a hex digit");
            return;
        }
    }
    if (byteCount < 3) {
        recordError(shownPath, lineNumber,
                    "S1 record byte count " + hexText(byteCount) + " is below 3 (address and checksum)");
        return;
    }
    if (length < recordEnd) {
        recordError(shownPath, lineNumber,
                    "S1 record byte count " + hexText(byteCount) + " promises " + std::to_string(recordEnd) +
                        " characters, the line holds " + std::to_string(length));
        return;
    }
    unsigned sum = 0;
    for (std::size_t i = 2; i + 2 < recordEnd; i += 2) {
        sum += static_cast<unsigned>(hexDigit(line[i]) * 16 + hexDigit(line[i + 1]));
    }
    const unsigned expected = ~sum & 0xFF;
    const unsigned found =
        static_cast<unsigned>(hexDigit(line[recordEnd - 2]) * 16 + hexDigit(line[recordEnd - 1]));
    if (found != expected) {
        recordError(shownPath, lineNumber,
                    "S1 record checksum " + hexText(found) + " does not match its bytes (" +
                        hexText(expected) + ")");
        return;
    }
    // The loader reads nothing after the checksum: a second record there would be lost.
    if (!onlyBlanks(line + recordEnd, length - recordEnd) || textCutOff) {
        recordError(shownPath, lineNumber,
                    "S1 record is followed by characters other than blanks, which are not read");
    }
}

// Where a record's digits stop being hex digits: the first such position before end, or end.
std::size_t firstNonHexDigit(const char* line, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
        if (hexDigit(line[i]) < 0) {
            return i;
        }
    }
    return end;
}

unsigned byteAt(const char* line, std::size_t at) {
    return static_cast<unsigned>(hexDigit(line[at]) * 16 + hexDigit(line[at + 1]));
}

// ':', the byte count, the load offset, the type, then the data and the checksum.
constexpr std::size_t intelHexCountEnd = 3;
constexpr std::size_t intelHexHeaderLength = 9;

std::string intelHexError(const std::string& what) {
    return "Intel HEX record " + what;
}

// The record's characters, from ':' through its checksum, all on the line and in hex, the
// checksum right and nothing but blanks after it; false, with the error, when not.
bool isWholeIntelHexRecord(const std::string& shownPath, unsigned long lineNumber, const char* line,
                           std::size_t length, bool textCutOff) {
    const std::string notHex = intelHexError("holds a character that is not a hex digit");
    if (firstNonHexDigit(line, 1, std::min(length, intelHexCountEnd)) < std::min(length, intelHexCountEnd)) {
        recordError(shownPath, lineNumber, notHex);
        return false;
    }
    if (length < intelHexCountEnd) {
        recordError(shownPath, lineNumber, intelHexError("ends before its byte count"));
        return false;
    }
    const unsigned byteCount = byteAt(line, 1);
    const std::size_t recordEnd = intelHexHeaderLength + 2 * (std::size_t{byteCount} + 1);
    const std::size_t checkedEnd = std::min(length, recordEnd);
    if (firstNonHexDigit(line, intelHexCountEnd, checkedEnd) < checkedEnd) {
        recordError(shownPath, lineNumber, notHex);
        return false;
    }
    if (length < recordEnd) {
        recordError(shownPath, lineNumber,
                    intelHexError("byte count " + hexText(byteCount) + " promises " +
                                  std::to_string(recordEnd) + " characters, the line holds " +
                                  std::to_string(length)));
        return false;
    }
    unsigned sum = 0;
    for (std::size_t i = 1; i + 2 < recordEnd; i += 2) {
        sum += byteAt(line, i);
    }
    const unsigned expected = (0x100 - (sum & 0xFF)) & 0xFF;
    const unsigned found = byteAt(line, recordEnd - 2);
    if (found != expected) {
        recordError(shownPath, lineNumber,
                    intelHexError("checksum " + hexText(found) + " does not match its bytes (" +
                                  hexText(expected) + ")"));
        return false;
    }
    if (!onlyBlanks(line + recordEnd, length - recordEnd) || textCutOff) {
        recordError(shownPath, lineNumber,
                    intelHexError("is followed by characters other than blanks, which are not read"));
        return false;
    }
    return true;
}

struct IntelHexType {
    unsigned type;
    const char* name;
    // The data bytes a record of the type holds; -1: any number.
    int length;
};

const IntelHexType intelHexTypes[] = {
    {0x00, "data", -1},
    {0x01, "end of file", 0},
    {0x02, "extended segment address", 2},
    {0x03, "start segment address", 4},
    {0x04, "extended linear address", 2},
    {0x05, "start linear address", 4},
};

std::string dataBytes(unsigned count) {
    return std::to_string(count) + (count == 1 ? " data byte" : " data bytes");
}

// A data record's bytes from 0x10000 on are dropped, as an S2 or S3 record's are.
void checkIntelHexData(const std::string& shownPath, unsigned long lineNumber, unsigned byteCount,
                       unsigned long long first) {
    const unsigned long long last = first + byteCount - 1;
    if (byteCount == 0 || last < flashImageSize) {
        return;
    }
    char address[24];
    std::snprintf(address, sizeof address, "0x%llX", std::max(first, 0x10000ULL));
    recordError(shownPath, lineNumber,
                std::string("Intel HEX data at ") + address +
                    " lies outside the 16-bit address space, so it is not in the image");
}

void checkIntelHexType(const std::string& shownPath, unsigned long lineNumber, const char* line, U32 base) {
    const unsigned byteCount = byteAt(line, 1);
    const unsigned type = byteAt(line, 7);
    const IntelHexType* known = std::find_if(std::begin(intelHexTypes), std::end(intelHexTypes),
                                             [type](const IntelHexType& t) { return t.type == type; });
    if (known == std::end(intelHexTypes)) {
        recordError(shownPath, lineNumber,
                    intelHexError("type " + hexText(type) + " is unknown, so it is not read"));
        return;
    }
    if (known->length >= 0 && byteCount != static_cast<unsigned>(known->length)) {
        recordError(shownPath, lineNumber,
                    intelHexError("type " + hexText(type) + " (" + known->name + ") holds " +
                                  dataBytes(byteCount) + ", it takes " + std::to_string(known->length)));
        return;
    }
    if (type == 0x00) {
        const unsigned offset = byteAt(line, 3) * 256 + byteAt(line, 5);
        checkIntelHexData(shownPath, lineNumber, byteCount, static_cast<unsigned long long>(base) + offset);
    }
}

} // namespace

void strictError(const char* format, ...) { // NOLINT(cert-dcl50-cpp): printf-style, checked by the attribute
    ++runSettings.strictErrorCount;
    const std::string line = std::string("romweave: error: ") + format + "\n";
    std::va_list arguments;
    va_start(arguments, format);
    writeMessage(line.c_str(), arguments);
    va_end(arguments);
}

std::string callerPath(const std::string& path) {
    std::string full = absolutePath(path);
    const std::string prefix = comparablePath(runSettings.startDirectory);
    // Below the starting directory the path is shown relative to it, as a build log shows paths.
    if (!prefix.empty() && comparablePath(full).compare(0, prefix.size(), prefix) == 0) {
        return full.substr(prefix.size());
    }
    return full;
}

void checkRecordLine(const std::string& shownPath, unsigned long lineNumber, const char* line,
                     std::size_t length, bool textCutOff) {
    if (onlyBlanks(line, length) && !textCutOff) {
        return;
    }
    // An indented record, a byte-order mark or a line of another format is skipped by the loader.
    if (length == 0 || line[0] != 'S') {
        recordError(shownPath, lineNumber, "line does not begin with \"S\", so it is not read as a record");
        return;
    }
    if (length < 2) {
        return;
    }
    if (line[1] == '1') {
        checkS1Record(shownPath, lineNumber, line, length, textCutOff);
    } else if (line[1] == '2' || line[1] == '3') {
        recordError(shownPath, lineNumber,
                    std::string("S") + line[1] +
                        " record: only S1 records are read, its data is not in the image");
    }
}

void checkIntelHexLine(const std::string& shownPath, unsigned long lineNumber, const char* line,
                       std::size_t length, bool textCutOff, U32 base) {
    if (isBlankLine(line, length, textCutOff)) {
        return;
    }
    if (length == 0 || line[0] != ':') {
        recordError(shownPath, lineNumber, "line does not begin with \":\", so it is not read as a record");
        return;
    }
    if (isWholeIntelHexRecord(shownPath, lineNumber, line, length, textCutOff)) {
        checkIntelHexType(shownPath, lineNumber, line, base);
    }
}

void reportTextAfterEndOfFile(const std::string& shownPath, unsigned long lineNumber) {
    recordError(shownPath, lineNumber, "text after the Intel HEX end-of-file record is not read");
}

void reportNoEndOfFile(const std::string& shownPath, unsigned long lineNumber) {
    recordError(shownPath, lineNumber, "Intel HEX file ends without an end-of-file record (type 0x01)");
}

#ifdef _WIN32
void reportCtrlZBeforeTheEnd(const std::string& shownPath, unsigned long lineNumber) {
    recordError(shownPath, lineNumber, "Ctrl-Z (0x1A) ends the input here; what follows it is not read");
}
#endif
