// Feeds arbitrary argument lists (NUL-separated) to the whole program inside a sandbox folder,
// and checks the promise to build scripts: exit status 1 leaves no output file, status 0 a
// complete one. The output name is fixed and masks are kept inside the sandbox, so that no
// input can write or read outside it.
#include "Run.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path sandbox;

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void writeSample(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Masks stay relative and never climb out: no leading separator, no "..".
std::string insideSandbox(std::string mask) {
    for (std::size_t at = mask.find(".."); at != std::string::npos; at = mask.find("..")) {
        mask.replace(at, 2, "__");
    }
    const std::size_t start = mask.find_first_not_of("\\/");
    return start == std::string::npos ? std::string("x") : mask.substr(start);
}

} // namespace

// A fuzzing run leaves no file behind.
static void removeSandbox() {
    std::error_code error;
    fs::current_path(fs::temp_directory_path(), error);
    fs::remove_all(sandbox, error);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    sandbox = fs::temp_directory_path() / ("romweave-cli-fuzz-" + std::to_string(getpid()));
    std::atexit(removeSandbox);
    writeSample(sandbox / "a.s19", "S1050010ABCD00\nS104EFFE10FE\nS105EFF0031206\n");
    writeSample(sandbox / "fw" / "fw1.s19", "S1130000000102030405060708090A0B0C0D0E0F74\n");
    writeSample(sandbox / "fw" / "fw2.s19", "S9030000FC\n");
    writeSample(sandbox / "fw" / "deeper" / "x.s19", "S1040100017A\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path output = sandbox / "out.c";
    std::vector<std::string> words = {"romweave", output.string()};
    std::string word;
    for (std::size_t i = 0; i < size && words.size() < 64; ++i) {
        if (data[i] == '\0') {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    if (size > 0 && words.size() < 64) {
        words.push_back(word);
    }
    for (std::size_t i = 3; i < words.size(); i += 2) {
        words[i] = insideSandbox(words[i]);
    }
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);

    fs::current_path(sandbox);
    fs::remove(output);
    // The program starts its own run (startRun), with no image left from the input before.
    const int status = runRomweave(static_cast<int>(words.size()), argv.data());
    check(status == 0 || status == 1);
    if (status == 1) {
        check(!fs::exists(output));
    } else {
        std::ifstream in(output, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const std::string content = text.str();
        check(content.size() >= 4 && content.compare(content.size() - 4, 4, "};\n\n") == 0);
        check(content.find("FlashImage flashImages[] = {") != std::string::npos);
    }
    return 0;
}
