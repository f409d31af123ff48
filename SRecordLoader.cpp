// Reads one image file line by line into the image buffer, storing the S1 data of an S-record
// file (or the data records of an Intel HEX file) below the protected start address, and
// records the image's descriptor.
#include "SRecordLoader.h"
#include "HexDigits.h"
#include "ImageStore.h"
#include "Messages.h"
#include "Platform.h"
#include "RunSettings.h"
#include "SimdPaths.h"
#include "StrictChecks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

U8 flashImage[flashImageSize];
FlashImage flashImages[maxFlashImages];
int flashImageNumber = 0;

namespace {

// "S1", the byte count and the address come before the data.
constexpr std::size_t recordHeaderLength = 8;
// No record reads more characters than this, so the rest of a longer line is never kept: an
// Intel HEX record of 0xFF data bytes (':', byte count, offset, type, data, checksum) is longer
// than an S-record of byte count 0xFF (type, byte count and the bytes it counts).
constexpr std::size_t longestUsefulLine = std::max(4 + 2 * 0xFF, 1 + 2 * (4 + 0xFF + 1));
constexpr std::size_t readChunkSize = 1 << 16;

// Lines come out of large reads; only a line that straddles two reads is copied.
struct LineReader {
    std::FILE* file = nullptr;
    std::size_t pos = 0;
    std::size_t filled = 0;
    bool failed = false;
    // The system's reason for the failed read, taken as it failed.
    std::string failure;
    // The line just yielded was cut, and what was cut holds more than blanks and its line end's CR.
    bool textCutOff = false;
    bool cutEndsInCarriageReturn = false;
    // Where textCutOff holds: the first character cut off that is no blank and no line end.
    char firstCutOffCharacter = '\0';
#ifdef _WIN32
    // A Ctrl-Z ended the input; whether it began a line, and whether any byte followed it.
    bool endedAtCtrlZ = false;
    bool ctrlZBeginsLine = false;
    bool bytesAfterCtrlZ = false;
#endif
};

char readChunk[readChunkSize];
char spillLine[longestUsefulLine];

#ifdef _WIN32
// Windows text files end at a Ctrl-Z, as the C runtime's text mode reads them; the file is read
// in binary mode, so the loader stops there itself. lineStart: the previous read ended a line.
void stopAtCtrlZ(LineReader& reader, bool lineStart) {
    const auto* ctrlZ = static_cast<const char*>(std::memchr(readChunk, '\x1A', reader.filled));
    if (!ctrlZ) {
        return;
    }
    const auto at = static_cast<std::size_t>(ctrlZ - readChunk);
    reader.endedAtCtrlZ = true;
    reader.ctrlZBeginsLine = at == 0 ? lineStart : readChunk[at - 1] == '\n';
    reader.bytesAfterCtrlZ = at + 1 < reader.filled || std::fgetc(reader.file) != EOF;
    reader.filled = at;
}
#endif

bool refill(LineReader& reader) {
#ifdef _WIN32
    if (reader.endedAtCtrlZ) {
        return false;
    }
    const bool lineStart = reader.filled == 0 || readChunk[reader.filled - 1] == '\n';
#endif
    reader.pos = 0;
    reader.filled = std::fread(readChunk, 1, readChunkSize, reader.file);
    if (reader.filled == 0 && std::ferror(reader.file)) {
        reader.failed = true;
        reader.failure = lastErrorText();
    }
#ifdef _WIN32
    stopAtCtrlZ(reader, lineStart);
#endif
    return reader.filled != 0;
}

// Notes whether the part of a line cut off holds anything but blanks. A CR at the very end of
// the line belongs to its line end, so a CR counts only once more of the line follows it.
void noteCutOff(LineReader& reader, const char* text, std::size_t length) {
    if (length == 0) {
        return;
    }
    if (!reader.textCutOff && reader.cutEndsInCarriageReturn) {
        reader.textCutOff = true;
        reader.firstCutOffCharacter = '\r';
    }
    reader.cutEndsInCarriageReturn = text[length - 1] == '\r';
    const std::size_t checked = reader.cutEndsInCarriageReturn ? length - 1 : length;
    for (std::size_t i = 0; i < checked && !reader.textCutOff; ++i) {
        reader.textCutOff = !isSpaceOrTab(text[i]);
        reader.firstCutOffCharacter = text[i];
    }
}

// The CR of a CR LF line end is part of the line end, on Windows as on POSIX.
std::size_t withoutCarriageReturn(const char* text, std::size_t length) {
    return (length > 0 && text[length - 1] == '\r') ? length - 1 : length;
}

// Yields the next line without its line end. A line longer than any record can use is cut to
// longestUsefulLine characters; the rest of it is consumed, never yielded as a line of its own.
bool nextLine(LineReader& reader, const char*& text, std::size_t& length) {
    std::size_t kept = 0;
    std::size_t total = 0;
    bool spilled = false;
    reader.textCutOff = false;
    reader.cutEndsInCarriageReturn = false;
    for (;;) {
        if (reader.pos == reader.filled && !refill(reader)) {
            if (!spilled) {
                return false;
            }
            break;
        }
        const char* start = readChunk + reader.pos;
        const std::size_t available = reader.filled - reader.pos;
        const auto* newline = static_cast<const char*>(std::memchr(start, '\n', available));
        const std::size_t partLength = newline ? static_cast<std::size_t>(newline - start) : available;
        reader.pos += partLength + (newline ? 1 : 0);
        if (newline && !spilled) {
            text = start;
            length = withoutCarriageReturn(start, partLength);
            return true;
        }
        const std::size_t taken = std::min(partLength, longestUsefulLine - kept);
        std::memcpy(spillLine + kept, start, taken);
        noteCutOff(reader, start + taken, partLength - taken);
        kept += taken;
        total += partLength;
        spilled = true;
        if (newline) {
            break;
        }
    }
    text = spillLine;
    length = kept == total ? withoutCarriageReturn(spillLine, kept) : kept;
    return true;
}

// Stores the data bytes of one S1 line that lie below the protected start address. Only data
// bytes whose two digits are both on the line are stored; missing header digits read as 0.
void storeRecord(const char* line, std::size_t length, U32 protectedStart, AddressSpan& span) {
    char header[recordHeaderLength] = {};
    if (length < recordHeaderLength) {
        std::memcpy(header, line, length);
    }
    const char* ptr = (length < recordHeaderLength ? header : line) + 2;
    const unsigned byteCount = hex2ToDecimal(ptr);
    const U32 addr = hex4ToDecimal(ptr);

    const std::size_t size = byteCount >= 3 ? byteCount - 3 : 0;
    const std::size_t onLine = length > recordHeaderLength ? (length - recordHeaderLength) / 2 : 0;
    const std::size_t count = std::min(size, onLine);
    if (count > 0) {
        storeDataBytes(line + recordHeaderLength, count, addr, protectedStart, span);
    }
}

// One file being loaded: where its lines come from, what they stored, and where strict errors
// point.
struct FileLoad {
    LineReader reader;
    AddressSpan span;
    U32 protectedStart = 0;
    bool strict = false;
    std::string shownPath;
    unsigned long lineNumber = 0;
    IntelHexState intelHex;
    bool textAfterEndReported = false;
};

void readSRecordLine(FileLoad& load, const char* line, std::size_t length) {
    if (load.strict) {
        checkRecordLine(load.shownPath, load.lineNumber, line, length, load.reader.textCutOff);
    }
    if (length >= 2 && line[0] == 'S' && line[1] == '1') {
        storeRecord(line, length, load.protectedStart, load.span);
    }
}

void readSRecordLines(FileLoad& load) {
    const char* line = nullptr;
    std::size_t length = 0;
    while (nextLine(load.reader, line, length)) {
        ++load.lineNumber;
        readSRecordLine(load, line, length);
    }
}

void readIntelHexLine(FileLoad& load, const char* line, std::size_t length) {
    if (load.intelHex.ended) {
        // Only strict mode reads on past the end-of-file record, to name the first text after it.
        if (!load.textAfterEndReported && !isBlankLine(line, length, load.reader.textCutOff)) {
            reportTextAfterEndOfFile(load.shownPath, load.lineNumber);
            load.textAfterEndReported = true;
        }
        return;
    }
    if (load.strict) {
        checkIntelHexLine(load.shownPath, load.lineNumber, line, length, load.reader.textCutOff,
                          load.intelHex.base);
    }
    storeIntelHexLine(line, length, load.protectedStart, load.intelHex, load.span);
}

void readIntelHexLines(FileLoad& load) {
    const char* line = nullptr;
    std::size_t length = 0;
    while ((!load.intelHex.ended || load.strict) && nextLine(load.reader, line, length)) {
        ++load.lineNumber;
        readIntelHexLine(load, line, length);
    }
}

// The first character of the line that is neither a blank nor part of its line end, also where
// the reader cut it off; -1 for a blank line.
int firstCharacter(const LineReader& reader, const char* line, std::size_t length) {
    const char* found = std::find_if_not(line, line + length, isSpaceOrTab);
    if (found != line + length) {
        return static_cast<unsigned char>(*found);
    }
    return reader.textCutOff ? static_cast<unsigned char>(reader.firstCutOffCharacter) : -1;
}

// The first character that is no blank and no line end chooses: ':' Intel HEX, anything else
// S-records. The blank lines before it pass in either format.
InputFormat readDetectedLines(FileLoad& load) {
    const char* line = nullptr;
    std::size_t length = 0;
    while (nextLine(load.reader, line, length)) {
        ++load.lineNumber;
        const int first = firstCharacter(load.reader, line, length);
        if (first == ':') {
            readIntelHexLine(load, line, length);
            readIntelHexLines(load);
            return InputFormat::intelHex;
        }
        if (first >= 0) {
            readSRecordLine(load, line, length);
            readSRecordLines(load);
            return InputFormat::sRecord;
        }
    }
    return InputFormat::sRecord;
}

// Reads every line in the run's format; returns the format the file was read in.
InputFormat readLines(FileLoad& load) {
    switch (runSettings.inputFormat) {
    case InputFormat::intelHex:
        readIntelHexLines(load);
        return InputFormat::intelHex;
    case InputFormat::detected:
        return readDetectedLines(load);
    case InputFormat::sRecord:
        break;
    }
    readSRecordLines(load);
    return InputFormat::sRecord;
}

// The version bytes lie at (protected start - offset byte), the offset byte just below the
// protected range. Where that leaves the 16-bit space, the erased value 0xFF is read.
void readVersions(U32 protectedStart, FlashImage& image) {
    image.hardwareVersion = 0xFF;
    image.softwareVersion = 0xFF;
    if (protectedStart < 2) {
        return;
    }
    const U8 versionOffset = flashImage[protectedStart - 2];
    const auto versionAddress = static_cast<U16>(protectedStart - versionOffset);
    image.hardwareVersion = flashImage[versionAddress];
    if (versionAddress != 0xFFFF) {
        image.softwareVersion = flashImage[versionAddress + 1];
    }
}

} // namespace

unsigned hex1ToDecimal(const char*& ptr) {
    return hexDigitValue(*ptr++);
}

unsigned hex2ToDecimal(const char*& ptr) {
    const unsigned high = hex1ToDecimal(ptr);
    return high * 16 + hex1ToDecimal(ptr);
}

unsigned hex4ToDecimal(const char*& ptr) {
    const unsigned high = hex2ToDecimal(ptr);
    return high * 256 + hex2ToDecimal(ptr);
}

int loadSRecordFile(const char* filename, S32 protectAdress) {
    return loadSRecordFile(filename, protectAdress, filename);
}

int loadSRecordFile(const char* filename, S32 protectAdress, const std::string& path) {
    // Slots beyond the table are never written, whatever the caller does.
    if (flashImageNumber < 0 || isTableFull()) {
        return 0;
    }
    const U32 protectedStart = static_cast<U32>(protectAdress) & 0xFFFF;
    const bool strict = runSettings.strict;
    // A directory opens for reading on POSIX; it is no input file anywhere.
    const bool directory = isDirectory(path);
    // Binary mode, so that Windows reads lines as POSIX does: the loader takes off the CR of CR LF.
    std::FILE* file = directory ? nullptr : openFile(path, "rb");
    if (!file) {
        const std::string reason = directory ? std::string() : lastErrorText();
        report("Failed to open input file \"%s\"\n", filename);
        if (strict && !directory) {
            strictError("cannot open input file \"%s\": %s", callerPath(path).c_str(), reason.c_str());
        }
        return 0;
    }
    progress("Processing input file \"%s\"\n", filename);
    fillErased(flashImage, sizeof flashImage);

    FileLoad load;
    load.reader.file = file;
    load.protectedStart = protectedStart;
    load.strict = strict;
    load.shownPath = strict ? callerPath(path) : std::string();
    const InputFormat format = readLines(load);
    std::fclose(file);
    const LineReader& reader = load.reader;
    const std::string& shownPath = load.shownPath;
    // A read that failed part way would leave a silently truncated image.
    if (reader.failed) {
        report("Failed to read input file \"%s\"\n", filename);
        if (strict) {
            strictError("cannot read input file \"%s\": %s", shownPath.c_str(), reader.failure.c_str());
        }
        return 0;
    }
#ifdef _WIN32
    if (strict && reader.bytesAfterCtrlZ) {
        reportCtrlZBeforeTheEnd(shownPath, load.lineNumber + (reader.ctrlZBeginsLine ? 1 : 0));
    }
#endif
    if (strict && format == InputFormat::intelHex && !load.intelHex.ended) {
        reportNoEndOfFile(shownPath, std::max(load.lineNumber, 1UL));
    }
    const AddressSpan& span = load.span;
    if (strict && span.firstAddr > span.lastAddr) {
        strictError("no byte of \"%s\" lies below the protected start address 0x%04X", shownPath.c_str(),
                    static_cast<unsigned>(protectedStart));
    }

    FlashImage& image = flashImages[flashImageNumber];
    readVersions(protectedStart, image);
    image.firstAddr = span.firstAddr;
    image.lastAddr = span.lastAddr;
    image.sourceFilename = filename;
    return 1;
}
