// The generated C source: each image's array as it is loaded, then the type and the table, in
// whole blocks handed to the output.
#include "CSourceWriter.h"
#include "BuildStamp.h"
#include "Crc32.h"
#include "RunSettings.h"
#include "SimdPaths.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <utility>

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
constexpr std::size_t longestRow = wideFullRowLength + sizeof(ByteText);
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
void appendRow(U32 first, U32 last) {
    char* out = outputChunk + outputUsed;
    out = readsWideAddresses() ? writeWideAddressComment(first, out) : writeAddressComment(first, out);
    const U8* bytes = imageBytesFrom(first);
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

// The common case: as many full rows in one go as fill the block being assembled. Addresses
// are counted in 64 bits: a row may end at 0xFFFFFFFF.
void appendFullRows(std::uint64_t first, std::uint64_t last) {
    const std::size_t rowLength = readsWideAddresses() ? wideFullRowLength : fullRowLength;
    while (first + 15 <= last) {
        const std::size_t room = (outputBlockSize - outputUsed) / rowLength + 1;
        const auto rows = static_cast<std::size_t>(std::min<std::uint64_t>(room, (last - first + 1) / 16));
        const auto rowsFirst = static_cast<U32>(first);
        const char* end = writeFullRows(imageBytesFrom(rowsFirst), rowsFirst, rows, outputChunk + outputUsed,
                                        readsWideAddresses());
        outputUsed = static_cast<std::size_t>(end - outputChunk);
        first += rows * 16;
        passFullBlock();
    }
}

void appendImageBytes(const FlashImage& image) {
    std::uint64_t first = image.firstAddr;
    const std::uint64_t last = image.lastAddr;
    if ((first & 0xF) != 0) {
        appendRow(static_cast<U32>(first), static_cast<U32>(std::min(first | 0xF, last)));
        first = (first | 0xF) + 1;
    }
    appendFullRows(first, last);
    first = std::max(first, last & ~std::uint64_t{0xF});
    if (first <= last && (last & 0xF) != 0xF) {
        appendRow(static_cast<U32>(first), static_cast<U32>(last));
    }
}

// Each image's CRC-32, taken while its bytes are still in the buffer.
std::uint32_t imageCrcs[maxFlashImages];

std::string hexText(const char* format, unsigned long value) {
    char text[16];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The bytes an image's array holds: the filler byte of an empty image too.
unsigned arrayLength(const FlashImage& image) {
    return isEmptyImage(image) ? 1 : imageSize(image);
}

void appendCrcTable() {
    appendText(storageText() + "const unsigned long " + definedName("flashImageCrc32") + "[] = {\n");
    for (int i = 0; i < flashImageNumber; ++i) {
        appendText("   " + hexText("0x%8.8lXUL", imageCrcs[i]) + ", // " + definedName("flashImage") +
                   std::to_string(i) + ", from " + commentSafeName(flashImages[i].sourceFilename) + "\n");
    }
    appendText("};\n\n");
}

// The <stdint.h> type of the load address and the size: every address an image may start at
// fits in it, and so does every size.
const char* stdintAddressType() {
    return readsWideAddresses() ? "uint32_t" : "uint16_t";
}

// The C types of the generated files, as --types chooses them.
struct CTypeNames {
    // The version members.
    std::string version;
    // The load address and the size.
    std::string addressOrSize;
    // The arrays' elements, and what the data member points at.
    std::string arrayByte;
};

CTypeNames cTypeNames() {
    if (runSettings.types == CTypes::stdint) {
        return {"uint8_t", stdintAddressType(), "const uint8_t"};
    }
    return {"U8", readsWideAddresses() ? "U32" : "U16", "U8"};
}

} // namespace

bool isEmptyImage(const FlashImage& image) {
    return image.firstAddr > image.lastAddr;
}

unsigned imageSize(const FlashImage& image) {
    return isEmptyImage(image) ? 0 : static_cast<unsigned>(image.lastAddr - image.firstAddr + 1);
}

std::string storageText() {
    return runSettings.storage.empty() ? "" : runSettings.storage + " ";
}

std::string tableTypeText() {
    // Placed, the table shares its section with the const arrays, and GCC keeps a section to
    // one kind: so it is const too. With <stdint.h>'s types it always is.
    const bool isConst = !runSettings.storage.empty() || runSettings.types == CTypes::stdint;
    return storageText() + (isConst ? "const " : "") + definedName("FlashImage");
}

std::string definedName(const char* name) {
    return runSettings.prefix + name;
}

std::string flashImageTypedef(bool blockComments) {
    const CTypeNames types = cTypeNames();
    // The member names line up after the wider of the two member types.
    const std::size_t typeWidth = std::max(types.version.size(), types.addressOrSize.size()) + 1;
    const auto member = [typeWidth](const std::string& type, const char* name) {
        std::string padded = type + " ";
        padded.resize(std::max(padded.size(), typeWidth), ' ');
        return padded + name;
    };
    const std::pair<std::string, const char*> members[] = {
        {member(types.version, "hardwareVersion;"), "Hardware version this image is intended for"},
        {member(types.version, "softwareVersion;"), "Software version"},
        {member(types.addressOrSize, "loadAddr;"), "Address to load image at"},
        {member(types.addressOrSize, "size;"), "Size of image"},
        {member(types.arrayByte, "*data;"), "Actual data"},
    };
    std::size_t longest = 0;
    for (const auto& entry : members) {
        longest = std::max(longest, entry.first.size());
    }
    std::string text = "typedef struct {\n";
    for (const auto& [declaration, comment] : members) {
        // The comments line up four columns after the longest member: the 28th for U8 and U16.
        std::string line = "   " + declaration;
        line.resize(3 + longest + 4, ' ');
        text += line + (blockComments ? "/* " + std::string(comment) + " */" : "// " + std::string(comment)) +
                "\n";
    }
    return text + "   } " + definedName("FlashImage") + ";\n\n";
}

std::string imageArrayDeclarations() {
    std::string text;
    for (int i = 0; i < flashImageNumber; ++i) {
        text += "extern " + storageText() + cTypeNames().arrayByte + " " + definedName("flashImage") +
                std::to_string(i) + "[" + std::to_string(arrayLength(flashImages[i])) + "];\n";
    }
    return text;
}

std::string commentSafeName(const std::string& name) {
    return hexEscaped(name, "\\");
}

void writeCSourceOpening(OutputFile& output) {
    std::string includes = runSettings.types == CTypes::stdint ? "#include <stdint.h>\n" : "";
    if (!runSettings.headerInclude.empty()) {
        includes += "#include \"" + runSettings.headerInclude + "\"\n";
    }
    if (!includes.empty()) {
        startOutput(output);
        appendText(includes + "\n");
    }
}

void writeCSourceFile(OutputFile& output) {
    startOutput(output);
    const FlashImage& image = flashImages[flashImageNumber];
    if (runSettings.crc32) {
        imageCrcs[flashImageNumber] = isEmptyImage(image)
                                          ? crc32(nullptr, 0)
                                          : crc32(imageBytesFrom(image.firstAddr), imageSize(image));
    }
    appendText(storageText() + cTypeNames().arrayByte + " " + definedName("flashImage") +
               std::to_string(flashImageNumber) + "[] = { // from " + commentSafeName(image.sourceFilename) +
               " \n");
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
    // With a companion header the type is its, and the C source includes it.
    if (runSettings.headerInclude.empty()) {
        appendText(flashImageTypedef(false));
    }
    // The captions stand above the values, which are twice as wide in the 32-bit reading.
    appendText(
        tableTypeText() + " " + definedName("flashImages") + "[] = {\n" +
        (readsWideAddresses() ? " // HW v  SW v  Load addr   Size\n" : " // HW v  SW v  Load a   Size\n"));
    const char* addressFormat = readsWideAddresses() ? "0x%8.8lX, " : "0x%4.4lX, ";
    for (int i = 0; i < flashImageNumber; ++i) {
        const FlashImage& image = flashImages[i];
        const unsigned loadAddr = isEmptyImage(image) ? 0 : image.firstAddr;
        appendText("   {" + hexText("0x%2.2lX, ", image.hardwareVersion) +
                   hexText("0x%2.2lX, ", image.softwareVersion) + hexText(addressFormat, loadAddr) +
                   hexText(addressFormat, imageSize(image)) + definedName("flashImage") + std::to_string(i) +
                   "}, // Created from " + commentSafeName(image.sourceFilename) + "\n");
    }
    appendText("};\n\n");
    if (runSettings.crc32) {
        appendCrcTable();
    }
    flushOutput();
}

void flushCSourceOutput(OutputFile& output) {
    startOutput(output);
    flushOutput();
}
