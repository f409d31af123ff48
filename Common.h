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
// The addresses are 32-bit wide for the 32-bit reading; the 16-bit reading's fit in their low half.
struct FlashImage {
    U8 hardwareVersion = 0xFF;
    U8 softwareVersion = 0xFF;
    U32 firstAddr = 0xFFFF;
    U32 lastAddr = 0x0000;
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
// Where the bytes of the image being loaded and written lie: address a's byte at bytes[a - base],
// for a from base up to base + size. The 16-bit reading's window is flashImage itself; the 32-bit
// reading's holds the image's span and a little around it, 0xFF wherever no record supplied a
// byte.
struct ImageWindow {
    U8* bytes = flashImage;
    U32 base = 0;
    U32 size = flashImageSize;
};
extern ImageWindow imageWindow;

// The byte at addr, 0xFF outside the window: no record stored one there.
inline U8 imageByteAt(std::uint64_t addr) {
    const std::uint64_t offset = addr - imageWindow.base;
    return addr >= imageWindow.base && offset < imageWindow.size ? imageWindow.bytes[offset] : 0xFF;
}

// The bytes from addr on, which must lie inside the window.
inline const U8* imageBytesFrom(U32 addr) {
    return imageWindow.bytes + (addr - imageWindow.base);
}

// Descriptors of the images recorded so far, in load order.
extern FlashImage flashImages[maxFlashImages];
// Number of recorded images, and so the slot of the image being loaded.
extern int flashImageNumber;

// Whether every slot of the table is taken: then no file is loaded.
inline bool isTableFull() {
    return flashImageNumber >= maxFlashImages;
}

#endif
