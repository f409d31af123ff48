#include "CSourceWriter.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr char hexDigits[] = "0123456789ABCDEF";

// "0xHH," of every byte value, padded to eight characters so that one fixed-size copy writes it.
constexpr std::size_t byteTextLength = 5;
using ByteText = std::array<char, 8>;

constexpr std::array<ByteText, 256> makeByteTexts() {
    std::array<ByteText, 256> texts{};
    for (unsigned value = 0; value < 256; ++value) {
        texts[value] = {'0', 'x', hexDigits[value >> 4], hexDigits[value & 0xF], ',', ' ', ' ', ' '};
    }
    return texts;
}

constexpr std::array<ByteText, 256> byteTexts = makeByteTexts();

// "/* 0x%4.4X */ ", from character arrays because none of its parts is a terminated string.
constexpr char commentOpen[] = {'/', '*', ' ', '0', 'x'};
constexpr char commentClose[] = {' ', '*', '/', ' '};
constexpr std::size_t addressCommentLength = sizeof commentOpen + 4 + sizeof commentClose;

// Rows are assembled here and handed to the stream in large writes.
constexpr std::size_t outputChunkSize = 1 << 16;
// Address comment, 16 bytes, line end, and the slack of the last eight-character copy.
constexpr std::size_t longestRow = addressCommentLength + 16 * byteTextLength + 1 + sizeof(ByteText);
char outputChunk[outputChunkSize];

struct ChunkWriter {
    std::FILE* fp;
    std::size_t used = 0;
};

void flushChunk(ChunkWriter& writer) {
    std::fwrite(outputChunk, 1, writer.used, writer.fp);
    writer.used = 0;
}

void appendAddressComment(ChunkWriter& writer, unsigned addr) {
    char* out = outputChunk + writer.used;
    std::memcpy(out, commentOpen, sizeof commentOpen);
    std::memcpy(out + sizeof commentOpen, byteTexts[(addr >> 8) & 0xFF].data() + 2, 2);
    std::memcpy(out + sizeof commentOpen + 2, byteTexts[addr & 0xFF].data() + 2, 2);
    std::memcpy(out + sizeof commentOpen + 4, commentClose, sizeof commentClose);
    writer.used += addressCommentLength;
}

// One text row: the bytes from first to last, all inside one aligned block of 16 addresses.
void appendRow(ChunkWriter& writer, unsigned first, unsigned last) {
    if (outputChunkSize - writer.used < longestRow) {
        flushChunk(writer);
    }
    appendAddressComment(writer, first);
    char* out = outputChunk + writer.used;
    const U8* bytes = flashImage + first;
    if (last - first == 15) {
        // Nearly every row is a full one; a fixed count lets the compiler unroll it completely.
        for (unsigned i = 0; i < 16; ++i) {
            std::memcpy(out + i * byteTextLength, byteTexts[bytes[i]].data(), sizeof(ByteText));
        }
        out += 16 * byteTextLength;
    } else {
        for (unsigned i = 0; i <= last - first; ++i) {
            std::memcpy(out, byteTexts[bytes[i]].data(), sizeof(ByteText));
            out += byteTextLength;
        }
    }
    if ((last & 0xF) == 0xF) {
        *out++ = '\n';
    }
    writer.used = static_cast<std::size_t>(out - outputChunk);
}

void writeImageBytes(std::FILE* fp, const FlashImage& image) {
    ChunkWriter writer{fp};
    for (unsigned first = image.firstAddr; first <= image.lastAddr; first = (first | 0xF) + 1) {
        appendRow(writer, first, std::min<unsigned>(first | 0xF, image.lastAddr));
    }
    flushChunk(writer);
}

bool isEmptyImage(const FlashImage& image) {
    return image.firstAddr > image.lastAddr;
}

} // namespace

std::string commentSafeName(const std::string& name) {
    std::string safe;
    safe.reserve(name.size());
    for (const char c : name) {
        const auto code = static_cast<unsigned char>(c);
        if (code < 0x20 || code == 0x7F || c == '\\') {
            safe += "\\x";
            safe += hexDigits[code >> 4];
            safe += hexDigits[code & 0xF];
        } else {
            safe += c;
        }
    }
    return safe;
}

void writeCSourceFile(std::FILE* fp) {
    const FlashImage& image = flashImages[flashImageNumber];
    std::fprintf(fp, "U8 flashImage%d[] = { // from %s \n", flashImageNumber,
                 commentSafeName(image.sourceFilename).c_str());
    // C forbids an empty initializer, so an image without bytes gets one erased filler byte.
    if (isEmptyImage(image)) {
        std::fputs("0xFF, // empty image: no byte lies below the protected start address\n", fp);
    } else {
        writeImageBytes(fp, image);
    }
    std::fputs("};\n\n", fp);
}

void writeCSourceTrailer(std::FILE* fp) {
    std::fprintf(fp, "// Flash image for BDM %s, %s\n", __DATE__, __TIME__);
    std::fputs("typedef struct {\n"
               "   U8  hardwareVersion;    // Hardware version this image is intended for\n"
               "   U8  softwareVersion;    // Software version\n"
               "   U16 loadAddr;           // Address to load image at\n"
               "   U16 size;               // Size of image\n"
               "   U8  *data;              // Actual data\n"
               "   } FlashImage;\n\n",
               fp);
    std::fputs("FlashImage flashImages[] = {\n // HW v  SW v  Load a   Size\n", fp);
    for (int i = 0; i < flashImageNumber; ++i) {
        const FlashImage& image = flashImages[i];
        const bool empty = isEmptyImage(image);
        const int loadAddr = empty ? 0 : image.firstAddr;
        const int size = empty ? 0 : S32{image.lastAddr} - S32{image.firstAddr} + 1;
        std::fprintf(fp, "   {0x%2.2X, 0x%2.2X, 0x%4.4X, 0x%4.4X, flashImage%d}, // Created from %s\n",
                     image.hardwareVersion, image.softwareVersion, loadAddr, size, i,
                     commentSafeName(image.sourceFilename).c_str());
    }
    std::fputs("};\n\n", fp);
}
