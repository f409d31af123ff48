// The generated C source: each image's array as it is loaded, then the type and the table, in
// whole blocks handed to the output.
#include "CSourceWriter.h"
#include "BuildStamp.h"
#include "SimdPaths.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace {

// "0xHH," of every byte value, padded to eight characters so that one fixed-size copy writes it.
using ByteText = std::array<char, 8>;

constexpr std::array<ByteText, 256> makeByteTexts() {
    std::array<ByteText, 256> texts{};
    for (unsigned value = 0; value < 256; ++value) {
        texts[value] = {'0', 'x', upperHexDigits[value >> 4], upperHexDigits[value & 0xF], ',', ' ',
                        ' ', ' '};
    }
    return texts;
}

constexpr std::array<ByteText, 256> byteTexts = makeByteTexts();

// Every byte of the output is assembled here and reaches the stream in full 64 KiB blocks,
// which the stream passes to the kernel whole, at aligned file offsets; only the last block of
// the file is shorter.
constexpr std::size_t outputBlockSize = 1 << 16;
// A full row, and the slack of the last eight-character copy: a row that starts at the end of a
// block still fits.
constexpr std::size_t longestRow = fullRowLength + sizeof(ByteText);
char outputChunk[outputBlockSize + longestRow];
std::size_t outputUsed = 0;
OutputFile* outputTarget = nullptr;

void flushOutput() {
    if (outputUsed > 0) {
        writeOutput(*outputTarget, outputChunk, outputUsed);
        outputUsed = 0;
    }
}

// Text for another output first sends what is still held for the previous one.
void startOutput(OutputFile& output) {
    if (&output != outputTarget) {
        flushOutput();
        outputTarget = &output;
    }
}

// Hands over a full block once one is assembled; what overflowed it starts the next one.
void passFullBlock() {
    if (outputUsed < outputBlockSize) {
        return;
    }
    writeOutput(*outputTarget, outputChunk, outputBlockSize);
    outputUsed -= outputBlockSize;
    std::memmove(outputChunk, outputChunk + outputBlockSize, outputUsed);
}

void appendText(const char* text, std::size_t length) {
    while (length > 0) {
        const std::size_t taken = std::min(length, outputBlockSize - outputUsed);
        std::memcpy(outputChunk + outputUsed, text, taken);
        outputUsed += taken;
        text += taken;
        length -= taken;
        passFullBlock();
    }
}

// Text with "\n" line ends, written with the output's own.
void appendText(const std::string& text) {
    const std::string lines = withOutputLineEnds(text);
    appendText(lines.data(), lines.size());
}

void appendText(const char* text) {
    appendText(std::string(text));
}

// One text row: the bytes from first to last, all inside one aligned block of 16 addresses.
void appendRow(unsigned first, unsigned last) {
    char* out = writeAddressComment(first, outputChunk + outputUsed);
    const U8* bytes = flashImage + first;
    for (unsigned i = 0; i <= last - first; ++i) {
        std::memcpy(out, byteTexts[bytes[i]].data(), sizeof(ByteText));
        out += byteTextLength;
    }
    if ((last & 0xF) == 0xF) {
        std::memcpy(out, outputLineEnd, outputLineEndLength);
        out += outputLineEndLength;
    }
    outputUsed = static_cast<std::size_t>(out - outputChunk);
    passFullBlock();
}

// The common case: as many full rows in one go as fill the block being assembled.
void appendFullRows(unsigned first, unsigned last) {
    while (first + 15 <= last) {
        const std::size_t room = (outputBlockSize - outputUsed) / fullRowLength + 1;
        const std::size_t rows = std::min<std::size_t>(room, (last - first + 1) / 16);
        const char* end = writeFullRows(flashImage, first, rows, outputChunk + outputUsed);
        outputUsed = static_cast<std::size_t>(end - outputChunk);
        first += static_cast<unsigned>(rows * 16);
        passFullBlock();
    }
}

void appendImageBytes(const FlashImage& image) {
    unsigned first = image.firstAddr;
    const unsigned last = image.lastAddr;
    if ((first & 0xF) != 0) {
        appendRow(first, std::min(first | 0xF, last));
        first = (first | 0xF) + 1;
    }
    appendFullRows(first, last);
    first = std::max(first, (last & ~0xFU));
    if (first <= last && (last & 0xF) != 0xF) {
        appendRow(first, last);
    }
}

bool isEmptyImage(const FlashImage& image) {
    return image.firstAddr > image.lastAddr;
}

std::string hexText(const char* format, unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

} // namespace

std::string commentSafeName(const std::string& name) {
    std::string safe;
    safe.reserve(name.size());
    for (const char c : name) {
        const auto code = static_cast<unsigned char>(c);
        if (code < 0x20 || code == 0x7F || c == '\\') {
            safe += "\\x";
            safe += upperHexDigits[code >> 4];
            safe += upperHexDigits[code & 0xF];
        } else {
            safe += c;
        }
    }
    return safe;
}

void writeCSourceFile(OutputFile& output) {
    startOutput(output);
    const FlashImage& image = flashImages[flashImageNumber];
    appendText("U8 flashImage" + std::to_string(flashImageNumber) + "[] = { // from " +
               commentSafeName(image.sourceFilename) + " \n");
    // C forbids an empty initializer, so an image without bytes gets one erased filler byte.
    if (isEmptyImage(image)) {
        appendText("0xFF, // empty image: no byte lies below the protected start address\n");
    } else {
        appendImageBytes(image);
    }
    appendText("};\n\n");
}

void writeCSourceTrailer(OutputFile& output) {
    startOutput(output);
    appendText(std::string("// Flash image for BDM ") + buildDate + ", " + buildTime + "\n");
    appendText("typedef struct {\n"
               "   U8  hardwareVersion;    // Hardware version this image is intended for\n"
               "   U8  softwareVersion;    // Software version\n"
               "   U16 loadAddr;           // Address to load image at\n"
               "   U16 size;               // Size of image\n"
               "   U8  *data;              // Actual data\n"
               "   } FlashImage;\n\n");
    appendText("FlashImage flashImages[] = {\n // HW v  SW v  Load a   Size\n");
    for (int i = 0; i < flashImageNumber; ++i) {
        const FlashImage& image = flashImages[i];
        const bool empty = isEmptyImage(image);
        const unsigned loadAddr = empty ? 0 : image.firstAddr;
        const unsigned size =
            empty ? 0 : static_cast<unsigned>(S32{image.lastAddr} - S32{image.firstAddr} + 1);
        appendText("   {" + hexText("0x%2.2X, ", image.hardwareVersion) +
                   hexText("0x%2.2X, ", image.softwareVersion) + hexText("0x%4.4X, ", loadAddr) +
                   hexText("0x%4.4X, ", size) + "flashImage" + std::to_string(i) + "}, // Created from " +
                   commentSafeName(image.sourceFilename) + "\n");
    }
    appendText("};\n\n");
    flushOutput();
}

void flushCSourceOutput(OutputFile& output) {
    startOutput(output);
    flushOutput();
}
