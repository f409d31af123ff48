// Throughput of the loader and of the array writer on one full 64 KiB image of random bytes.
#include "CSourceWriter.h"
#include "RunSettings.h"
#include "SRecordLoader.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>

namespace {

const char* const imagePath = "romweave-benchmark-image.s19";

// One full image as S19 with 32 data bytes per record, as objcopy --srec-len=32 writes it.
void writeImageFile() {
    std::mt19937 random(3);
    std::FILE* file = std::fopen(imagePath, "w");
    for (unsigned addr = 0; addr < 0x10000; addr += 32) {
        unsigned sum = 35 + (addr >> 8) + (addr & 0xFF);
        std::fprintf(file, "S123%04X", addr);
        for (int i = 0; i < 32; ++i) {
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
