// Types and process-wide state shared by the loader, the C source writer and the conversion run.
#ifndef ROMWEAVE_COMMON_H
#define ROMWEAVE_COMMON_H

#include <cstddef>
#include <cstdint>
#include <string>

using U8 = std::uint8_t;
using U16 = std::uint16_t;
using U32 = std::uint32_t;
using S8 = std::int8_t;
using S16 = std::int16_t;
using S32 = std::int32_t;

// Descriptor of one loaded image. firstAddr > lastAddr marks an image in which no byte was stored.
struct FlashImage {
    U8 hardwareVersion = 0xFF;
    U8 softwareVersion = 0xFF;
    U16 firstAddr = 0xFFFF;
    U16 lastAddr = 0x0000;
    std::string sourceFilename;
};

// The line end of the files the tool writes. Windows text ends lines with CR LF; the files are
// written in binary mode with the CR spelt out, since text-mode translation costs more than
// the whole conversion.
#ifdef _WIN32
constexpr char outputLineEnd[] = "\r\n";
#else
constexpr char outputLineEnd[] = "\n";
#endif
constexpr std::size_t outputLineEndLength = sizeof outputLineEnd - 1;

// Text written with "\n" line ends, as the files and messages of this system end their lines.
inline std::string withOutputLineEnds(const std::string& text) {
    if (outputLineEndLength == 1) {
        return text;
    }
    std::string converted;
    converted.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
        if (c == '\n') {
            converted += outputLineEnd;
        } else {
            converted += c;
        }
    }
    return converted;
}

constexpr int maxFlashImages = 20;
constexpr U32 flashImageSize = 0x10000;

// The image being loaded and written, one byte per 16-bit address, 0xFF where no record supplied a byte.
extern U8 flashImage[flashImageSize];
// Descriptors of the images recorded so far, in load order.
extern FlashImage flashImages[maxFlashImages];
// Number of recorded images, and so the slot of the image being loaded.
extern int flashImageNumber;

// Whether every slot of the table is taken: then no file is loaded.
inline bool isTableFull() {
    return flashImageNumber >= maxFlashImages;
}

#endif
