#include "TestSupport.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>

const char* const flashImageTypeText =
    "typedef struct {\n"
    "   U8  hardwareVersion;    // Hardware version this image is intended for\n"
    "   U8  softwareVersion;    // Software version\n"
    "   U16 loadAddr;           // Address to load image at\n"
    "   U16 size;               // Size of image\n"
    "   U8  *data;              // Actual data\n"
    "   } FlashImage;\n\n";

std::string withoutBuildStamp(const std::string& text) {
    static const std::regex stamp(
        "// Flash image for BDM (?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
        "[ 1-3][0-9] [0-9]{4}, [0-2][0-9]:[0-5][0-9]:[0-6][0-9](\r?\n)");
    return std::regex_replace(text, stamp, "// STAMP$1");
}

ScratchDirectory::ScratchDirectory() {
    static std::mt19937_64 random(std::random_device{}());
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = fs::temp_directory_path() / ("romweave-test-" + std::to_string(random()));
        if (fs::create_directory(path)) {
            return;
        }
    }
    throw std::runtime_error("cannot make a scratch directory");
}

ScratchDirectory::~ScratchDirectory() {
    std::error_code error;
    fs::remove_all(path, error);
}

void writeFile(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string s1Record(unsigned address, const std::vector<unsigned>& data) {
    const unsigned count = static_cast<unsigned>(data.size()) + 3;
    unsigned sum = count + (address >> 8) + (address & 0xFF);
    char text[16];
    std::snprintf(text, sizeof text, "S1%02X%04X", count, address);
    std::string record = text;
    for (const unsigned byte : data) {
        std::snprintf(text, sizeof text, "%02X", byte);
        record += text;
        sum += byte;
    }
    std::snprintf(text, sizeof text, "%02X", ~sum & 0xFF);
    return record + text;
}

std::string withLfLineEnds(const std::string& text) {
#ifdef _WIN32
    std::string lines;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        lines += text[i] == '\n' && (i == 0 || text[i - 1] != '\r') ? std::string("<LF>")
                                                                    : std::string(1, text[i]);
    }
    return lines;
#else
    return text;
#endif
}
