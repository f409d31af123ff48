// Feeds arbitrary bytes as one S-record file through the loader and the C source writer, and
// checks what must hold for any input: nothing at or above the protected start address and
// nothing outside the recorded span is ever stored, and every code path (scalar, SSE2, AVX2)
// gives the same image and the same text.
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

    // Every code path must give the same image, descriptor and text as the scalar one.
    std::vector<U8> scalarImage;
    FlashImage scalarDescriptor;
    std::string scalarText;
    for (const CodePath path : {CodePath::scalar, CodePath::sse2, CodePath::avx2}) {
        if (!useCodePath(path)) {
            continue;
        }
        startRun(RunSettings{});
        check(loadSRecordFile(inputPath(), protect) == 1);
        const FlashImage& image = flashImages[0];
        const bool empty = image.firstAddr > image.lastAddr;
        check(!empty || (image.firstAddr == 0xFFFF && image.lastAddr == 0));
        check(empty || image.lastAddr < protect);
        for (U32 addr = 0; addr < flashImageSize; ++addr) {
            const bool inSpan = !empty && addr >= image.firstAddr && addr <= image.lastAddr;
            check(inSpan || flashImage[addr] == 0xFF);
        }
        char* text = nullptr;
        std::size_t textSize = 0;
        std::FILE* sink = open_memstream(&text, &textSize);
        check(sink != nullptr);
        OutputFile output = streamOutput(sink);
        writeCSourceFile(output);
        flashImageNumber = 1;
        writeCSourceTrailer(output);
        std::fclose(sink);
        const std::string written(text, textSize);
        std::free(text);
        if (path == CodePath::scalar) {
            scalarImage.assign(flashImage, flashImage + flashImageSize);
            scalarDescriptor = image;
            scalarText = written;
        } else {
            check(std::equal(scalarImage.begin(), scalarImage.end(), flashImage));
            check(image.firstAddr == scalarDescriptor.firstAddr &&
                  image.lastAddr == scalarDescriptor.lastAddr);
            check(image.hardwareVersion == scalarDescriptor.hardwareVersion &&
                  image.softwareVersion == scalarDescriptor.softwareVersion);
            check(written == scalarText);
        }
    }
    useCodePath(bestCodePath());
    return 0;
}
