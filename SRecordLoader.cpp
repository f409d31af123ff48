// Reads one image file line by line into the image buffer, storing the S1 data of an S-record
// file (or the data records of an Intel HEX file) below the protected start address, and
// records the image's descriptor.
#include "SRecordLoader.h"
#include "HexDigits.h"
#include "IntelHexFormat.h"
#include "IntelHexLoader.h"
#include "Messages.h"
#include "Platform.h"
#include "RunSettings.h"
#include "SRecordFormat.h"
#include "SimdPaths.h"
#include "StrictChecks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

U8 flashImage[flashImageSize];
FlashImage flashImages[maxFlashImages];
int flashImageNumber = 0;

namespace {

// No record reads more characters than this, so the rest of a longer line is never kept: an
// Intel HEX record of 0xFF data bytes is longer than an S-record of byte count 0xFF.
constexpr std::size_t longestUsefulLine =
    std::max(SRecordFormat::recordLength(0xFF), IntelHexFormat::recordLength(0xFF));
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

// The usual records are read straight from the chunk, by steps that may read a little past it.
char readChunk[readChunkSize + usualRecordReadSlack];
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
    // fread has already read until the end, which a further read would only find again.
    if (std::feof(reader.file)) {
        reader.filled = 0;
        return false;
    }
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

// nextLine for a line that does not end in what the last read holds.
bool nextLineAcrossReads(LineReader& reader, const char*& text, std::size_t& length) {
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

// Yields the next line without its line end. A line longer than any record can use is cut to
// longestUsefulLine characters; the rest of it is consumed, never yielded as a line of its own.
// The common case, a line whose end the last read holds, is small: inline (a hint that GCC
// heeds) puts it into each loop that reads lines, as it was when one loop read them all.
inline bool nextLine(LineReader& reader, const char*& text, std::size_t& length) {
    const char* start = readChunk + reader.pos;
    const auto* newline = static_cast<const char*>(std::memchr(start, '\n', reader.filled - reader.pos));
    if (!newline) {
        return nextLineAcrossReads(reader, text, length);
    }
    const auto partLength = static_cast<std::size_t>(newline - start);
    reader.pos += partLength + 1;
    reader.textCutOff = false;
    reader.cutEndsInCarriageReturn = false;
    text = start;
    length = withoutCarriageReturn(start, partLength);
    return true;
}

// Stores the data bytes of one S1, S2 or S3 line (as Format says) that lie below the protected
// start address. Only data bytes whose two digits are both on the line are stored; missing
// header digits read as 0.
template <typename Format>
inline void storeRecord(const char* line, std::size_t length, U32 protectedStart, AddressSpan& span) {
    constexpr std::size_t headerLength = Format::dataAt;
    char header[headerLength] = {};
    if (length < headerLength) {
        std::memcpy(header, line, length);
    }
    const char* record = length < headerLength ? header : line;
    const unsigned byteCount = Format::byteCountOf(record);
    const U32 addr = Format::addressOf(record);

    const std::size_t size = byteCount >= Format::bytesBesideData ? byteCount - Format::bytesBesideData : 0;
    const std::size_t onLine = length > headerLength ? (length - headerLength) / 2 : 0;
    const std::size_t count = std::min(size, onLine);
    if (count > 0) {
        storeDataBytes(line + headerLength, count, addr, protectedStart, span);
    }
}

// Where strict errors point, and what strict mode has already named of an Intel HEX file.
struct StrictView {
    bool strict = false;
    std::string shownPath;
    bool textAfterEndReported = false;
};

void readIntelHexLine(IntelHexState& hex, StrictView& view, unsigned long lineNumber,
                      const LineReader& reader, const char* line, std::size_t length, U32 protectedStart,
                      AddressSpan& span) {
    if (hex.ended) {
        // Only strict mode reads on past the end-of-file record, to name the first text after it.
        if (!view.textAfterEndReported && !isBlankLine(line, length, reader.textCutOff)) {
            reportTextAfterEndOfFile(view.shownPath, lineNumber);
            view.textAfterEndReported = true;
        }
        return;
    }
    if (view.strict) {
        checkIntelHexLine(view.shownPath, lineNumber, line, length, reader.textCutOff, hex.base);
    }
    storeIntelHexLine(line, length, protectedStart, hex, span);
}

// The format the first character of the line that is neither a blank nor part of its line end
// names, also where the reader cut it off: ':' Intel HEX, any other S-records. A blank line
// leaves it undecided.
InputFormat formatOfLine(const LineReader& reader, const char* line, std::size_t length) {
    // A CR left before the line end (CR CR LF) is a line end too.
    const auto isBlankOrLineEnd = [](char c) { return isSpaceOrTab(c) || c == '\r'; };
    const char* found = std::find_if_not(line, line + length, isBlankOrLineEnd);
    if (found == line + length && !reader.textCutOff) {
        return InputFormat::detected;
    }
    const char first = found != line + length ? *found : reader.firstCutOffCharacter;
    return first == ':' ? InputFormat::intelHex : InputFormat::sRecord;
}

// What reading every line of one file found.
struct LinesRead {
    InputFormat format = InputFormat::sRecord;
    unsigned long lineCount = 0;
    IntelHexState intelHex;
};

// Runs a record loop from the reader's position on, adding the records it took to lineNumber.
template <typename Loop>
void runRecordLoop(Loop loop, const StrictView& view, LineReader& reader, U32 protectedStart, U32 base,
                   AddressSpan& span, unsigned long& lineNumber) {
    RecordRun run;
    run.protectedStart = protectedStart;
    run.base = base;
    run.strict = view.strict;
    run.window = imageWindow.bytes;
    run.windowBase = imageWindow.base;
    run.windowSize = imageWindow.size;
    run.firstAddr = span.firstAddr;
    run.lastAddr = span.lastAddr;
    run.lines = lineNumber;
    reader.pos += loop(readChunk + reader.pos, reader.filled - reader.pos, run);
    span.firstAddr = run.firstAddr;
    span.lastAddr = run.lastAddr;
    lineNumber = run.lines;
}

inline void readSRecordLine(const StrictView& view, unsigned long lineNumber, const LineReader& reader,
                            const char* line, std::size_t length, U32 protectedStart, AddressSpan& span) {
    if (view.strict) {
        checkRecordLine(view.shownPath, lineNumber, line, length, reader.textCutOff);
    }
    if (length < 2 || line[0] != 'S') {
        return;
    }
    if (line[1] == SRecordFormat::typeDigit) {
        storeRecord<SRecordFormat>(line, length, protectedStart, span);
    } else if (line[1] == S2RecordFormat::typeDigit && readsWideAddresses()) {
        storeRecord<S2RecordFormat>(line, length, protectedStart, span);
    } else if (line[1] == S3RecordFormat::typeDigit && readsWideAddresses()) {
        storeRecord<S3RecordFormat>(line, length, protectedStart, span);
    }
}

using RecordLoop = std::size_t (*)(const char*, std::size_t, RecordRun&);

// The record loop for the lines from the reader's position on: S1 records in the 16-bit reading;
// in the 32-bit one, the loop of the type the next line begins with, so that a file of one
// type is read in one loop and a mixed one in a loop per run of lines of one type.
RecordLoop sRecordLoopAt(const LineReader& reader) {
    if (!readsWideAddresses()) {
        return storeUsualSRecords;
    }
    // The type digit may lie at filled, in the read's slack: the loop checks where the read ends.
    const char type = readChunk[reader.pos + 1];
    if (type == S3RecordFormat::typeDigit) {
        return storeUsualS3Records;
    }
    return type == S2RecordFormat::typeDigit ? storeUsualS2Records : storeUsualWideSRecords;
}

// The S-record lines from the reader's position on. The usual records are stored (and in
// strict mode checked) straight from the read, and only other lines, and one that two reads
// share, go through nextLine.
void readSRecordLines(LinesRead& read, const StrictView& view, LineReader& reader, U32 protectedStart,
                      AddressSpan& span) {
    unsigned long lineNumber = read.lineCount;
    const char* line = nullptr;
    std::size_t length = 0;
    for (;;) {
        runRecordLoop(sRecordLoopAt(reader), view, reader, protectedStart, 0, span, lineNumber);
        if (!nextLine(reader, line, length)) {
            break;
        }
        readSRecordLine(view, ++lineNumber, reader, line, length, protectedStart, span);
    }
    read.lineCount = lineNumber;
}

// The Intel HEX lines from the reader's position on, as readSRecordLines reads S-records; only
// strict mode reads on past the end-of-file record.
void readIntelHexLines(LinesRead& read, StrictView& view, LineReader& reader, U32 protectedStart,
                       AddressSpan& span) {
    const char* line = nullptr;
    std::size_t length = 0;
    for (;;) {
        if (!read.intelHex.ended) {
            runRecordLoop(readsWideAddresses() ? storeUsualWideIntelHexRecords : storeUsualIntelHexRecords,
                          view, reader, protectedStart, read.intelHex.base, span, read.lineCount);
        }
        if ((read.intelHex.ended && !view.strict) || !nextLine(reader, line, length)) {
            break;
        }
        readIntelHexLine(read.intelHex, view, ++read.lineCount, reader, line, length, protectedStart, span);
    }
}

// Detection's lines until a line that is not blank chooses the format, then that format's.
void readDetectedLines(LinesRead& read, StrictView& view, LineReader& reader, U32 protectedStart,
                       AddressSpan& span) {
    const char* line = nullptr;
    std::size_t length = 0;
    while (nextLine(reader, line, length)) {
        ++read.lineCount;
        read.format = formatOfLine(reader, line, length);
        if (read.format == InputFormat::intelHex) {
            readIntelHexLine(read.intelHex, view, read.lineCount, reader, line, length, protectedStart, span);
            readIntelHexLines(read, view, reader, protectedStart, span);
            return;
        }
        if (read.format == InputFormat::sRecord) {
            readSRecordLine(view, read.lineCount, reader, line, length, protectedStart, span);
            readSRecordLines(read, view, reader, protectedStart, span);
            return;
        }
    }
}

// Reads every line in the run's format or, detecting, in the one that the file's first
// character names; a file of blank lines stays undecided, and stores nothing either way.
LinesRead readLines(LineReader& reader, StrictView& view, U32 protectedStart, AddressSpan& span) {
    LinesRead read;
    read.format = runSettings.inputFormat;
    if (read.format == InputFormat::sRecord) {
        readSRecordLines(read, view, reader, protectedStart, span);
    } else if (read.format == InputFormat::intelHex) {
        readIntelHexLines(read, view, reader, protectedStart, span);
    } else {
        readDetectedLines(read, view, reader, protectedStart, span);
    }
    return read;
}

// The version bytes lie at (protected start - offset byte), the offset byte just below the
// protected range, the addresses taken modulo 2^32. An address that wraps, in either reading,
// lies at or above the protected start or past the space, where no byte was stored: 0xFF is
// read there, as wherever no record stored a byte.
void readVersions(U32 protectedStart, FlashImage& image) {
    const U8 versionOffset = imageByteAt(protectedStart - 2);
    const U32 versionAddress = protectedStart - versionOffset;
    image.hardwareVersion = imageByteAt(versionAddress);
    image.softwareVersion = imageByteAt(std::uint64_t{versionAddress} + 1);
}

// The 32-bit reading holds an image's span in memory, up to the run's limit: a larger one fails
// the run, named with its span. True when the image was held.
bool isImageHeld(const std::string& path, const AddressSpan& span) {
    if (span.firstAddr > span.lastAddr) {
        return true;
    }
    const std::uint64_t spanSize = std::uint64_t{span.lastAddr} - span.firstAddr + 1;
    if (spanSize <= runSettings.maxImageSize && !imageWindowFailed()) {
        return true;
    }
    const auto first = static_cast<unsigned long>(span.firstAddr);
    const auto last = static_cast<unsigned long>(span.lastAddr);
    if (imageWindowFailed()) {
        report("Failed to hold input file \"%s\" in memory: its bytes span 0x%08lX-0x%08lX (%llu bytes)\n",
               callerPath(path).c_str(), first, last, static_cast<unsigned long long>(spanSize));
    } else {
        report("Input file \"%s\" spans 0x%08lX-0x%08lX (%llu bytes), more than the %lu bytes an image "
               "may span; --max-image-size raises the limit\n",
               callerPath(path).c_str(), first, last, static_cast<unsigned long long>(spanSize),
               static_cast<unsigned long>(runSettings.maxImageSize));
    }
    runSettings.imageNotHeld = true;
    return false;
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
    // A directory opens for reading on POSIX; it is no input file anywhere.
    return loadSRecordFile(filename, protectAdress, path, isDirectory(path));
}

int loadSRecordFile(const char* filename, S32 protectAdress, const std::string& path, bool directory) {
    // Slots beyond the table are never written, whatever the caller does.
    if (flashImageNumber < 0 || isTableFull()) {
        return 0;
    }
    const U32 protectedStart =
        static_cast<U32>(protectAdress) & (readsWideAddresses() ? 0xFFFFFFFFu : 0xFFFFu);
    const bool strict = runSettings.strict;
    // Binary mode, so that Windows reads lines as POSIX does: the loader takes off the CR of CR LF.
    std::FILE* file = directory ? nullptr : openFile(path, "rb");
    if (!file) {
        const std::string reason = directory ? std::string() : lastErrorText();
        // Strict mode reports it once, in its own form and with the reason.
        if (strict && !directory) {
            strictError("cannot open input file \"%s\": %s", callerPath(path).c_str(), reason.c_str());
        } else {
            report("Failed to open input file \"%s\"\n", filename);
        }
        return 0;
    }
    // The loader reads in chunks of its own: a stream buffer would only cost a stat call and
    // split each read in two.
    std::setvbuf(file, nullptr, _IONBF, 0);
    progress("Processing input file \"%s\"\n", filename);
    startImageWindow();

    LineReader reader;
    reader.file = file;
    AddressSpan span;
    if (readsWideAddresses()) {
        span.firstAddr = 0xFFFFFFFF;
    }
    StrictView view;
    view.strict = strict;
    view.shownPath = strict ? callerPath(path) : std::string();
    const std::string& shownPath = view.shownPath;
    const LinesRead read = readLines(reader, view, protectedStart, span);
    std::fclose(file);
    // A read that failed part way would leave a silently truncated image.
    if (reader.failed) {
        if (strict) {
            strictError("cannot read input file \"%s\": %s", shownPath.c_str(), reader.failure.c_str());
        } else {
            report("Failed to read input file \"%s\"\n", filename);
        }
        return 0;
    }
#ifdef _WIN32
    if (strict && reader.bytesAfterCtrlZ) {
        reportCtrlZBeforeTheEnd(shownPath, read.lineCount + (reader.ctrlZBeginsLine ? 1 : 0));
    }
#endif
    if (strict && read.format == InputFormat::intelHex && !read.intelHex.ended) {
        reportNoEndOfFile(shownPath, std::max(read.lineCount, 1UL));
    }
    if (!isImageHeld(path, span)) {
        return 0;
    }
    if (strict && span.firstAddr > span.lastAddr) {
        strictError("no byte of \"%s\" lies below the protected start address 0x%0*lX", shownPath.c_str(),
                    readsWideAddresses() ? 8 : 4, static_cast<unsigned long>(protectedStart));
    }

    FlashImage& image = flashImages[flashImageNumber];
    readVersions(protectedStart, image);
    image.firstAddr = span.firstAddr;
    image.lastAddr = span.lastAddr;
    image.sourceFilename = filename;
    return 1;
}
