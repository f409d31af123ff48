// Feeds arbitrary bytes as one image file through the loader and the C source writer, read as
// S-records, as Intel HEX and as the format detected, and checks what must hold for any input:
// nothing at or above the protected start address and nothing outside the recorded span is ever
// stored, every code path (scalar, SSE2, AVX2) gives the same image and the same text, strict
// mode stores what a run without it stores and, on every path, counts the same errors, and
// detection reads the file as one of the two; and the same in the 32-bit reading, whose window
// holds nothing but 0xFF outside the span.
#include "CSourceWriter.h"
#include "RunSettings.h"
#include "SRecordLoader.h"
#include "SimdPaths.h"

#include <algorithm>
#include <vector>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// A plain array, so that it outlives the exit handler that removes the file.
char inputPathText[4096];

// A fuzzing run leaves no file behind.
void removeInput() {
    std::remove(inputPathText);
}

const char* inputPath() {
    if (inputPathText[0] == '\0') {
        const std::string path =
            (std::filesystem::temp_directory_path() / ("romweave-fuzz-" + std::to_string(getpid()) + ".s19"))
                .string();
        std::snprintf(inputPathText, sizeof inputPathText, "%s", path.c_str());
        std::atexit(removeInput);
    }
    return inputPathText;
}

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// What one load left: the image, its descriptor, the text written for it and the strict errors.
struct Loaded {
    std::vector<U8> image;
    FlashImage descriptor;
    std::string text;
    int strictErrors;
};

bool operator==(const Loaded& a, const Loaded& b) {
    return a.image == b.image && a.descriptor.firstAddr == b.descriptor.firstAddr &&
           a.descriptor.lastAddr == b.descriptor.lastAddr &&
           a.descriptor.hardwareVersion == b.descriptor.hardwareVersion &&
           a.descriptor.softwareVersion == b.descriptor.softwareVersion && a.text == b.text &&
           a.strictErrors == b.strictErrors;
}

// The text the writer makes of the image just loaded, in slot 0, and its table.
std::string writtenText() {
    char* text = nullptr;
    std::size_t textSize = 0;
    std::FILE* sink = open_memstream(&text, &textSize);
    check(sink != nullptr);
    OutputFile output = streamOutput(sink);
    writeCSourceFile(output);
    flashImageNumber = 1;
    writeCSourceTrailer(output);
    std::fclose(sink);
    std::string written(text, textSize);
    std::free(text);
    return written;
}

Loaded loadAndWrite(U16 protect, InputFormat format, bool strict) {
    RunSettings settings;
    settings.inputFormat = format;
    settings.strict = strict;
    startRun(settings);
    check(loadSRecordFile(inputPath(), protect) == 1);
    const FlashImage& image = flashImages[0];
    const bool empty = image.firstAddr > image.lastAddr;
    check(!empty || (image.firstAddr == 0xFFFF && image.lastAddr == 0));
    check(empty || image.lastAddr < protect);
    for (U32 addr = 0; addr < flashImageSize; ++addr) {
        const bool inSpan = !empty && addr >= image.firstAddr && addr <= image.lastAddr;
        check(inSpan || flashImage[addr] == 0xFF);
    }
    return Loaded{std::vector<U8>(flashImage, flashImage + flashImageSize), image, writtenText(),
                  runSettings.strictErrorCount};
}

// Every code path must give what the scalar one gives, and strict mode what a run without it
// does, with the same errors counted on every path.
template <typename Load> Loaded loadEveryWay(Load load) {
    useCodePath(CodePath::scalar);
    Loaded scalar = load(false);
    Loaded strictScalar = load(true);
    check(strictScalar.image == scalar.image && strictScalar.text == scalar.text);
    for (const CodePath path : {CodePath::sse2, CodePath::avx2}) {
        if (useCodePath(path)) {
            check(load(false) == scalar);
            const Loaded strict = load(true);
            check(strict.image == scalar.image && strict.text == scalar.text &&
                  strict.strictErrors == strictScalar.strictErrors);
        }
    }
    useCodePath(bestCodePath());
    return scalar;
}

Loaded loadEveryWay(U16 protect, InputFormat format) {
    return loadEveryWay([protect, format](bool strict) { return loadAndWrite(protect, format, strict); });
}

// The 32-bit reading, with a limit small enough that fuzzed addresses often pass it: the bytes of
// the span (and none but 0xFF in the rest of the window), or nothing when the image was not held.
Loaded loadWide(U32 protect, InputFormat format, bool strict) {
    RunSettings settings;
    settings.inputFormat = format;
    settings.strict = strict;
    settings.addressBits = 32;
    settings.maxImageSize = 1 << 20;
    startRun(settings);
    if (loadSRecordFile(inputPath(), static_cast<S32>(protect)) != 1) {
        check(runSettings.imageNotHeld);
        return Loaded{{}, FlashImage{}, "not held", runSettings.strictErrorCount};
    }
    const FlashImage& image = flashImages[0];
    const bool empty = image.firstAddr > image.lastAddr;
    check(empty || image.lastAddr < protect);
    check(empty || image.lastAddr - image.firstAddr < settings.maxImageSize);
    std::vector<U8> span;
    for (U32 i = 0; i < imageWindow.size; ++i) {
        const std::uint64_t addr = std::uint64_t{imageWindow.base} + i;
        const bool inSpan = !empty && addr >= image.firstAddr && addr <= image.lastAddr;
        check(inSpan || imageWindow.bytes[i] == 0xFF);
    }
    for (std::uint64_t addr = image.firstAddr; !empty && addr <= image.lastAddr; ++addr) {
        span.push_back(imageByteAt(addr));
    }
    return Loaded{span, image, writtenText(), runSettings.strictErrorCount};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first two bytes choose the protected start address; the rest is the file.
    if (size < 2) {
        return 0;
    }
    const U16 protect = static_cast<U16>(data[0] << 8 | data[1]);
    std::FILE* input = std::fopen(inputPath(), "wb");
    check(input != nullptr);
    std::fwrite(data + 2, 1, size - 2, input);
    std::fclose(input);

    const Loaded sRecords = loadEveryWay(protect, InputFormat::sRecord);
    const Loaded intelHex = loadEveryWay(protect, InputFormat::intelHex);
    // Detection only chooses between the two readers, whose code paths are compared above.
    const Loaded detected = loadAndWrite(protect, InputFormat::detected, false);
    check(detected == sRecords || detected == intelHex);
    // In the 32-bit reading the same two bytes are the protected start's high half.
    const U32 wideProtect = static_cast<U32>(protect) << 16 | 0xFFFF;
    for (const InputFormat format : {InputFormat::sRecord, InputFormat::intelHex}) {
        loadEveryWay([wideProtect, format](bool strict) { return loadWide(wideProtect, format, strict); });
    }
    startRun(RunSettings{});
    imageWindow = ImageWindow{};
    return 0;
}
