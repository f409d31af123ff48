// Throughput of the loader and of the array writer on one full 64 KiB image of random bytes,
// and of the loader on each code path with 8, 16 and 32 data bytes per record.
#include "CSourceWriter.h"
#include "RunSettings.h"
#include "SRecordLoader.h"
#include "SimdPaths.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>

namespace {

const char* const imagePath = "romweave-benchmark-image.s19";

// One full image as S19 with perRecord data bytes per record, as objcopy --srec-len writes it.
void writeImageFile(unsigned perRecord = 32) {
    std::mt19937 random(3);
    std::FILE* file = std::fopen(imagePath, "w");
    for (unsigned addr = 0; addr < 0x10000; addr += perRecord) {
        unsigned sum = perRecord + 3 + (addr >> 8) + (addr & 0xFF);
        std::fprintf(file, "S1%02X%04X", perRecord + 3, addr);
        for (unsigned i = 0; i < perRecord; ++i) {
            const unsigned byte = random() & 0xFF;
            sum += byte;
            std::fprintf(file, "%02X", byte);
        }
        std::fprintf(file, "%02X\n", ~sum & 0xFF);
    }
    std::fclose(file);
}

void loadFullImage(benchmark::State& state) {
    writeImageFile();
    std::FILE* quiet = std::freopen("/dev/null", "w", stderr);
    for (auto _ : state) {
        startRun(RunSettings{});
        benchmark::DoNotOptimize(loadSRecordFile(imagePath, 0xFFFF));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 0xFFFF);
    benchmark::DoNotOptimize(quiet);
    std::remove(imagePath);
}
BENCHMARK(loadFullImage);

// Arguments: the code path (0 scalar, 1 SSE2, 2 AVX2), the data bytes per record, strict (0 or 1).
void loadFullImageOnPath(benchmark::State& state) {
    const auto path = static_cast<CodePath>(state.range(0));
    if (!useCodePath(path)) {
        state.SkipWithError("this processor cannot run the path");
        return;
    }
    writeImageFile(static_cast<unsigned>(state.range(1)));
    std::FILE* quiet = std::freopen("/dev/null", "w", stderr);
    RunSettings settings;
    settings.strict = state.range(2) != 0;
    for (auto _ : state) {
        startRun(settings);
        benchmark::DoNotOptimize(loadSRecordFile(imagePath, 0xFFFF));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 0xFFFF);
    benchmark::DoNotOptimize(quiet);
    std::remove(imagePath);
    useCodePath(bestCodePath());
}
BENCHMARK(loadFullImageOnPath)->ArgsProduct({{0, 1, 2}, {8, 16, 32}, {0, 1}});

// The record loop alone on the same image, from memory: what the path itself costs, without
// the reads, the erase and the file. Same arguments as above.
void recordLoopOnPath(benchmark::State& state) {
    const auto path = static_cast<CodePath>(state.range(0));
    if (!useCodePath(path)) {
        state.SkipWithError("this processor cannot run the path");
        return;
    }
    writeImageFile(static_cast<unsigned>(state.range(1)));
    std::FILE* file = std::fopen(imagePath, "rb");
    std::string text(1 << 20, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), file));
    std::fclose(file);
    std::remove(imagePath);
    const std::size_t length = text.size();
    text.append(usualRecordReadSlack, '\0');
    for (auto _ : state) {
        RecordRun run;
        run.protectedStart = 0xFFFF;
        run.strict = state.range(2) != 0;
        benchmark::DoNotOptimize(storeUsualSRecords(text.data(), length, run));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 0xFFFF);
    useCodePath(bestCodePath());
}
BENCHMARK(recordLoopOnPath)->ArgsProduct({{0, 1, 2}, {8, 16, 32}, {0, 1}});

void writeFullImage(benchmark::State& state) {
    writeImageFile();
    std::FILE* quiet = std::freopen("/dev/null", "w", stderr);
    startRun(RunSettings{});
    loadSRecordFile(imagePath, 0xFFFF);
    std::remove(imagePath);
    std::FILE* sink = std::fopen("/dev/null", "w");
    OutputFile output = streamOutput(sink);
    for (auto _ : state) {
        writeCSourceFile(output);
    }
    flushCSourceOutput(output);
    std::fclose(sink);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 0xFFFF);
    benchmark::DoNotOptimize(quiet);
}
BENCHMARK(writeFullImage);

} // namespace

BENCHMARK_MAIN();
