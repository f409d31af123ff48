// Strict mode's checks of each line and its errors, in the forms that editors turn into links.
#include "StrictChecks.h"
#include "HexDigits.h"
#include "IntelHexFormat.h"
#include "Messages.h"
#include "Paths.h"
#include "Platform.h"
#include "RunSettings.h"
#include "SRecordFormat.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <iterator>

namespace {

// Checks one line of an S-record or Intel HEX file at a time and reports the first fault found in
// it, with path and line number. checkRecordLine and checkIntelHexLine are the ways in: they sort
// out blank and foreign lines, then pass a record through tests for hex digits, length, checksum,
// trailing text and, last, where its data would land. Each test relies on the ones before it, so a
// failed one returns at once; going on could read past the line's end. The errors share one
// counter, runSettings.strictErrorCount, and the line checks return nothing to their caller.
bool isHexDigit(char c) {
    return checkedHexDigit(c) != notAHexDigit;
}

// The finished message is passed as an argument, not as the format, so a percent sign in a path or
// message is printed as it stands.
void recordError(const std::string& shownPath, unsigned long lineNumber, const std::string& what) {
    ++runSettings.strictErrorCount;
    report("%s:%lu: error: %s\n", shownPath.c_str(), lineNumber, what.c_str());
}

// The mask keeps the value to two digits, so the text fits the buffer: 5 gives "0x05".
std::string hexText(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFF);
    return text;
}

// True for a length of 0 as well, so an empty line counts as blank and a record that ends exactly
// at the line's end has nothing after it.
bool onlyBlanks(const char* text, std::size_t length) {
    return std::all_of(text, text + length, isSpaceOrTab);
}

// Where a record's digits stop being hex digits: the first such position before end, or end.
std::size_t firstNonHexDigit(const char* line, std::size_t begin, std::size_t end) {
    // The result counts from the start of line, not from begin, so callers compare it directly
    // with end. begin must not lie past end.
    return static_cast<std::size_t>(std::find_if_not(line + begin, line + end, isHexDigit) - line);
}

// "S1 record ", "S2 record " or "S3 record ", and what follows.
template <typename Format> std::string recordText(const std::string& what) {
    // Starting from a std::string makes the + append the type digit; with a bare literal it would
    // move the pointer instead.
    return std::string("S") + Format::typeDigit + " record " + what;
}

// Data whose last byte lies past 0xFFFFFFFF is not all in the image.
void checkDataInAddressSpace(const std::string& shownPath, unsigned long lineNumber, const char* kind,
                             unsigned long long first, unsigned byteCount) {
    // The sum is taken in 64 bits so that it cannot wrap: 4 bytes at 0xFFFFFFFE end at 0x100000002
    // and are reported, while 2 bytes there end exactly at the limit and pass.
    const unsigned long long end = 1ULL << 32;
    if (byteCount == 0 || first + byteCount <= end) {
        return;
    }
    char address[24];
    // Names the first byte that is lost, not the record's start: for 4 bytes at 0xFFFFFFFE that is
    // 0x100000000.
    std::snprintf(address, sizeof address, "0x%llX", std::max(first, end));
    recordError(shownPath, lineNumber,
                std::string(kind) + " data at " + address +
                    " lies outside the 32-bit address space, so it is not in the image");
}

template <typename Format>
void checkSRecord(const std::string& shownPath, unsigned long lineNumber, const char* line,
                  std::size_t length, bool textCutOff) {
    // The byte count, then as many bytes as it counts: address, data and checksum.
    const char* const notHex = "holds a character that is not a hex digit";
    const std::size_t countEnd = Format::countEnd;
    // Digits that are present are tested before the length, so "S1G" is reported for its bad
    // character and not for being short.
    const std::size_t countChecked = std::min(length, countEnd);
    if (firstNonHexDigit(line, Format::countAt, countChecked) < countChecked) {
        recordError(shownPath, lineNumber, recordText<Format>(notHex));
        return;
    }
    if (length < countEnd) {
        recordError(shownPath, lineNumber, recordText<Format>("ends before its byte count"));
        return;
    }
    // Only here are both digits of the count known to be present and in hex.
    const unsigned byteCount = Format::byteCountOf(line);
    const std::size_t recordEnd = Format::recordLength(byteCount);
    // Limits the scan to characters the line really holds; as above, a bad digit among them is
    // reported in preference to a missing end.
    const std::size_t checkedEnd = std::min(length, recordEnd);
    if (firstNonHexDigit(line, countEnd, checkedEnd) < checkedEnd) {
        recordError(shownPath, lineNumber, recordText<Format>(notHex));
        return;
    }
    // The count includes address and checksum. Letting a smaller one through would also make the
    // unsigned subtraction for the data length at the end wrap to a huge number.
    if (byteCount < Format::bytesBesideData) {
        recordError(shownPath, lineNumber,
                    recordText<Format>("byte count " + hexText(byteCount) + " is below " +
                                       std::to_string(Format::bytesBesideData) + " (address and checksum)"));
        return;
    }
    // For example, "S10500001234" has a count of 5, which promises 4 + 2 * 5 = 14 characters, but
    // holds 12.
    if (length < recordEnd) {
        recordError(shownPath, lineNumber,
                    recordText<Format>("byte count " + hexText(byteCount) + " promises " +
                                       std::to_string(recordEnd) + " characters, the line holds " +
                                       std::to_string(length)));
        return;
    }
    unsigned sum = 0;
    // The sum takes in the count, address and data; the bound leaves out the last pair, which is
    // the checksum itself. For "S10500001234B4" the pairs 05, 00, 00, 12 and 34 add up to 0x4B,
    // whose complement is the 0xB4 found at the end.
    for (std::size_t i = Format::countAt; i + 2 < recordEnd; i += 2) {
        sum += hexByteAt(line, i);
    }
    const unsigned expected = Format::checksumOf(sum);
    const unsigned found = hexByteAt(line, recordEnd - 2);
    if (found != expected) {
        recordError(shownPath, lineNumber,
                    recordText<Format>("checksum " + hexText(found) + " does not match its bytes (" +
                                       hexText(expected) + ")"));
        return;
    }
    // The loader reads nothing after the checksum: a second record there would be lost.
    if (!onlyBlanks(line + recordEnd, length - recordEnd) || textCutOff) {
        recordError(shownPath, lineNumber,
                    recordText<Format>("is followed by characters other than blanks, which are not read"));
        return;
    }
    const char kind[] = {'S', Format::typeDigit, '\0'};
    // Only an S3 address can come near the 32-bit limit; S1 and S2 records pass this by their
    // address width alone.
    checkDataInAddressSpace(shownPath, lineNumber, kind, Format::addressOf(line),
                            byteCount - Format::bytesBesideData);
}

std::string intelHexError(const std::string& what) {
    return "Intel HEX record " + what;
}

// The record's characters, from ':' through its checksum, all on the line and in hex, the
// checksum right and nothing but blanks after it; false, with the error, when not.
bool isWholeIntelHexRecord(const std::string& shownPath, unsigned long lineNumber, const char* line,
                           std::size_t length, bool textCutOff) {
    const char* notHex = "Intel HEX record holds a character that is not a hex digit";
    const std::size_t countEnd = IntelHexFormat::countEnd;
    const std::size_t countChecked = std::min(length, countEnd);
    if (firstNonHexDigit(line, IntelHexFormat::countAt, countChecked) < countChecked) {
        recordError(shownPath, lineNumber, notHex);
        return false;
    }
    if (length < countEnd) {
        recordError(shownPath, lineNumber, intelHexError("ends before its byte count"));
        return false;
    }
    // This count covers the data bytes only, so unlike an S-record's it has no minimum: 0 is
    // valid, as in the 11 characters of ":00000001FF".
    const unsigned byteCount = IntelHexFormat::byteCountOf(line);
    const std::size_t recordEnd = IntelHexFormat::recordLength(byteCount);
    const std::size_t checkedEnd = std::min(length, recordEnd);
    if (firstNonHexDigit(line, countEnd, checkedEnd) < checkedEnd) {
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
    // Adds count, offset, type and data, again without the last pair. In ":00000001FF" the sum is
    // 1, and the checksum that brings it to 0 modulo 256 is 0xFF.
    for (std::size_t i = IntelHexFormat::countAt; i + 2 < recordEnd; i += 2) {
        sum += hexByteAt(line, i);
    }
    const unsigned expected = IntelHexFormat::checksumOf(sum);
    const unsigned found = hexByteAt(line, recordEnd - 2);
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

// A type without a row here is reported as unknown, and the names appear in the error texts.
const IntelHexType intelHexTypes[] = {
    {IntelHexFormat::dataRecord, "data", -1},
    {IntelHexFormat::endOfFileRecord, "end of file", 0},
    {IntelHexFormat::extendedSegmentAddressRecord, "extended segment address", 2},
    {IntelHexFormat::startSegmentAddressRecord, "start segment address", 4},
    {IntelHexFormat::extendedLinearAddressRecord, "extended linear address", 2},
    {IntelHexFormat::startLinearAddressRecord, "start linear address", 4},
};

std::string dataBytes(unsigned count) {
    return std::to_string(count) + (count == 1 ? " data byte" : " data bytes");
}

// In the 16-bit reading a data record's bytes from 0x10000 on are dropped, as an S2 or S3
// record's are; in the 32-bit one, those past 0xFFFFFFFF.
void checkIntelHexData(const std::string& shownPath, unsigned long lineNumber, unsigned byteCount,
                       unsigned long long first) {
    if (readsWideAddresses()) {
        checkDataInAddressSpace(shownPath, lineNumber, "Intel HEX", first, byteCount);
        return;
    }
    // With no data bytes and first at 0 this wraps to the largest value, so the test for a count
    // of 0 has to come before last is looked at.
    const unsigned long long last = first + byteCount - 1;
    if (byteCount == 0 || last < flashImageSize) {
        return;
    }
    char address[24];
    // A record that straddles the limit is named by its first dropped byte: 4 bytes at 0xFFFE give
    // 0x10000. One wholly above it is named by its own start.
    std::snprintf(address, sizeof address, "0x%llX", std::max(first, 0x10000ULL));
    recordError(shownPath, lineNumber,
                std::string("Intel HEX data at ") + address +
                    " lies outside the 16-bit address space, so it is not in the image");
}

// Reads the count, type and offset without looking at the length, so the line must have passed
// isWholeIntelHexRecord first.
void checkIntelHexType(const std::string& shownPath, unsigned long lineNumber, const char* line, U32 base) {
    const unsigned byteCount = IntelHexFormat::byteCountOf(line);
    const unsigned type = IntelHexFormat::typeOf(line);
    const IntelHexType* known = std::find_if(std::begin(intelHexTypes), std::end(intelHexTypes),
                                             [type](const IntelHexType& t) { return t.type == type; });
    if (known == std::end(intelHexTypes)) {
        recordError(shownPath, lineNumber,
                    intelHexError("type " + hexText(type) + " is unknown, so it is not read"));
        return;
    }
    // The sign is tested before the cast, because -1 as unsigned would be a count that no record
    // matches.
    if (known->length >= 0 && byteCount != static_cast<unsigned>(known->length)) {
        recordError(shownPath, lineNumber,
                    intelHexError("type " + hexText(type) + " (" + known->name + ") holds " +
                                  dataBytes(byteCount) + ", it takes " + std::to_string(known->length)));
        return;
    }
    if (type == IntelHexFormat::dataRecord) {
        const unsigned offset = IntelHexFormat::offsetOf(line);
        // The base is widened before the offset is added, so a carry out of 32 bits would still
        // reach the range check.
        checkIntelHexData(shownPath, lineNumber, byteCount, static_cast<unsigned long long>(base) + offset);
    }
}

} // namespace

// For errors that belong to no input line. The text is a printf format, so a literal percent sign
// in it must be doubled.
void strictError(const char* format, ...) { // NOLINT(cert-dcl50-cpp): printf-style, checked by the attribute
    ++runSettings.strictErrorCount;
    // Prefix and line end are joined to the format before anything is filled in, so the whole line
    // goes out in a single writeMessage call.
    const std::string line = std::string("romweave: error: ") + format + "\n";
    std::va_list arguments;
    va_start(arguments, format);
    writeMessage(line.c_str(), arguments);
    va_end(arguments);
}

// Comparison uses the comparable forms, but the result is cut from full, which keeps its own
// spelling. That works only while comparablePath leaves every character at its position. A path
// elsewhere, or an empty starting directory, gives the absolute path.
std::string callerPath(const std::string& path) {
    std::string full = absolutePath(path);
    const std::string prefix = comparablePath(runSettings.startDirectory);
    // Below the starting directory the path is shown relative to it, as a build log shows paths.
    if (!prefix.empty() && comparablePath(full).compare(0, prefix.size(), prefix) == 0) {
        return full.substr(prefix.size());
    }
    return full;
}

// Picks the check by the type digit. Record types other than S1, S2 and S3, such as S0 or S9, pass
// without an error. A set textCutOff counts as text after what line holds, so even a line of
// blanks is then not taken as blank.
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
    // A lone "S" has no type digit to look at and is let through.
    if (length < 2) {
        return;
    }
    if (line[1] == SRecordFormat::typeDigit) {
        checkSRecord<SRecordFormat>(shownPath, lineNumber, line, length, textCutOff);
    } else if (line[1] == S2RecordFormat::typeDigit && readsWideAddresses()) {
        checkSRecord<S2RecordFormat>(shownPath, lineNumber, line, length, textCutOff);
    } else if (line[1] == S3RecordFormat::typeDigit && readsWideAddresses()) {
        checkSRecord<S3RecordFormat>(shownPath, lineNumber, line, length, textCutOff);
    } else if (line[1] == '2' || line[1] == '3') {
        // Reached only in the 16-bit reading, since the wide one has already taken S2 and S3
        // above. The record's own digits and checksum are not examined.
        recordError(shownPath, lineNumber,
                    std::string("S") + line[1] +
                        " record: only S1 records are read, its data is not in the image");
    }
}

// base is the extended address in force, which the caller keeps from line to line; it matters only
// for data records.
void checkIntelHexLine(const std::string& shownPath, unsigned long lineNumber, const char* line,
                       std::size_t length, bool textCutOff, U32 base) {
    if (isBlankLine(line, length, textCutOff)) {
        return;
    }
    if (length == 0 || line[0] != IntelHexFormat::startCode) {
        recordError(shownPath, lineNumber, "line does not begin with \":\", so it is not read as a record");
        return;
    }
    // The type is looked at only in a record that is whole, so a damaged line yields one error and
    // not several.
    if (isWholeIntelHexRecord(shownPath, lineNumber, line, length, textCutOff)) {
        checkIntelHexType(shownPath, lineNumber, line, base);
    }
}

// One line alone cannot show this, so the caller, who knows that the end-of-file record has gone
// by, decides when to report it.
void reportTextAfterEndOfFile(const std::string& shownPath, unsigned long lineNumber) {
    recordError(shownPath, lineNumber, "text after the Intel HEX end-of-file record is not read");
}

void reportNoEndOfFile(const std::string& shownPath, unsigned long lineNumber) {
    recordError(shownPath, lineNumber, "Intel HEX file ends without an end-of-file record (type 0x01)");
}

#ifdef _WIN32
// Windows only, where text-mode input treats this character as the end of the file.
void reportCtrlZBeforeTheEnd(const std::string& shownPath, unsigned long lineNumber) {
    recordError(shownPath, lineNumber, "Ctrl-Z (0x1A) ends the input here; what follows it is not read");
}
#endif
