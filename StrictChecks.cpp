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

#ifdef _WIN32
void reportCtrlZBeforeTheEnd(const std::string& shownPath, unsigned long lineNumber) {
    recordError(shownPath, lineNumber, "Ctrl-Z (0x1A) ends the input here; what follows it is not read");
}
#endif
