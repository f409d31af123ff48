// The helpers both test programs share; see TestSupport.h.
#include "TestSupport.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#ifndef _WIN32
#include <unistd.h>
#endif

// Gives the tests temporary directories, whole-file reading and writing in binary mode, and
// expected output text to compare with what a program wrote. The record builders add up the
// checksum from the same values they print, so text and checksum are made in one pass. Array text
// goes through the caller's printf format, so one routine serves both address widths. Two
// functions normalise text before a comparison: one replaces the build stamp, the other the line
// ends.
const char* const flashImageTypeText =
    "typedef struct {\n"
    "   U8  hardwareVersion;    // Hardware version this image is intended for\n"
    "   U8  softwareVersion;    // Software version\n"
    "   U16 loadAddr;           // Address to load image at\n"
    "   U16 size;               // Size of image\n"
    "   U8  *data;              // Actual data\n"
    "   } FlashImage;\n\n";

std::string withoutBuildStamp(const std::string& text) {
    // The day may be padded with a space, as in " 5". The line end is captured and put back by $1,
    // so LF and CR LF both survive the replacement.
    static const std::regex stamp(
        "// Flash image for BDM (?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
        "[ 1-3][0-9] [0-9]{4}, [0-2][0-9]:[0-5][0-9]:[0-6][0-9](\r?\n)");
    return std::regex_replace(text, stamp, "// STAMP$1");
}

ScratchDirectory::ScratchDirectory() : ScratchDirectory(fs::temp_directory_path()) {}

ScratchDirectory::ScratchDirectory(const fs::path& parent) {
    static std::mt19937_64 random(std::random_device{}());
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = parent / ("romweave-test-" + std::to_string(random()));
        // False means the name is already taken, so another one is drawn; an existing directory is
        // never adopted and later deleted by the destructor. Other failures throw from here.
        if (fs::create_directory(path)) {
            return;
        }
    }
    throw std::runtime_error("cannot make a scratch directory");
}

ScratchDirectory::~ScratchDirectory() {
    std::error_code error;
    // The error_code overload reports failure without throwing, which a destructor must not do.
    fs::remove_all(path, error);
}

#ifndef _WIN32
namespace {

// Whether this process can make directories in directory and every user can search it and each
// directory above it, as its real path names them.
bool everyUserCanReach(const fs::path& directory) {
    std::error_code error;
    // Resolving symbolic links first makes the upward walk visit the directories that really hold
    // this one.
    fs::path path = fs::canonical(directory, error);
    if (error || access(path.c_str(), W_OK | X_OK) != 0) {
        return false;
    }
    for (;;) {
        const fs::file_status status = fs::status(path, error);
        if (error || !fs::is_directory(status) ||
            (status.permissions() & fs::perms::others_exec) == fs::perms::none) {
            return false;
        }
        // The root is its own parent, so without this test the loop would never end.
        if (path == path.root_path()) {
            return true;
        }
        path = path.parent_path();
    }
}

} // namespace
#endif

fs::path directoryEveryUserCanReach() {
    fs::path temporary = fs::temp_directory_path();
#ifndef _WIN32
    for (const fs::path& candidate :
         {temporary, fs::path("/tmp"), fs::path("/var/tmp"), fs::path("/dev/shm")}) {
        if (everyUserCanReach(candidate)) {
            return candidate;
        }
    }
#endif
    return temporary;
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

std::vector<unsigned> counting(unsigned first, unsigned count) {
    std::vector<unsigned> bytes(count);
    for (unsigned i = 0; i < count; ++i) {
        // Wraps after 0xFF: first 0xFE and count 4 give FE, FF, 00, 01.
        bytes[i] = (first + i) & 0xFF;
    }
    return bytes;
}

std::string s1Record(unsigned address, const std::vector<unsigned>& data) {
    return sRecord(1, address, data);
}

// The count covers address, data and checksum bytes. Type 1, address 0x1000 and data 1, 2 give
// count 5, sum 0x18 and checksum E7: "S10510000102E7". Data values must fit a byte, as they are
// printed unmasked.
std::string sRecord(unsigned type, std::uint32_t address, const std::vector<unsigned>& data) {
    const unsigned addressBytes = type + 1;
    const unsigned count = static_cast<unsigned>(data.size()) + addressBytes + 1;
    unsigned sum = count;
    char text[24];
    std::snprintf(text, sizeof text, "S%u%02X", type, count);
    std::string record = text;
    // Runs from the highest address byte to the lowest.
    for (unsigned i = addressBytes; i-- > 0;) {
        const unsigned byte = address >> (8 * i) & 0xFF;
        std::snprintf(text, sizeof text, "%02X", byte);
        record += text;
        sum += byte;
    }
    for (const unsigned byte : data) {
        std::snprintf(text, sizeof text, "%02X", byte);
        record += text;
        sum += byte;
    }
    std::snprintf(text, sizeof text, "%02X", ~sum & 0xFF);
    return record + text;
}

std::string intelHexRecord(unsigned type, unsigned offset, const std::vector<unsigned>& data) {
    const auto count = static_cast<unsigned>(data.size());
    unsigned sum = count + (offset >> 8) + (offset & 0xFF) + type;
    char text[16];
    std::snprintf(text, sizeof text, ":%02X%04X%02X", count & 0xFF, offset & 0xFFFF, type & 0xFF);
    std::string record = text;
    for (const unsigned byte : data) {
        std::snprintf(text, sizeof text, "%02X", byte & 0xFF);
        record += text;
        sum += byte;
    }
    // Two's complement of the sum; the outer mask turns 0x100 into 00. Type 1 at offset 0 without
    // data sums to 1 and ends in FF.
    std::snprintf(text, sizeof text, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return record + text;
}

std::string hex(const char* format, unsigned value) {
    char cell[32];
    std::snprintf(cell, sizeof cell, format, value);
    return cell;
}

std::string arrayText(int slot, const std::string& name, unsigned first, const std::vector<unsigned>& bytes,
                      const char* addressComment) {
    std::string block = "U8 flashImage" + std::to_string(slot) + "[] = { // from " + name + " \n";
    // A start inside a row needs its own address comment, since the loop writes one only at
    // multiples of 16. Four bytes from 0x1E give two after 0x001E, a line break, then two after
    // 0x0020.
    if (first & 0xF) {
        block += hex(addressComment, first);
    }
    for (unsigned i = 0; i < bytes.size(); ++i) {
        const unsigned addr = first + i;
        if ((addr & 0xF) == 0) {
            block += hex(addressComment, addr);
        }
        block += hex("0x%2.2X,", bytes[i]);
        if ((addr & 0xF) == 0xF) {
            block += "\n";
        }
    }
    return block + "};\n\n";
}

std::string withLfLineEnds(const std::string& text) {
#ifdef _WIN32
    std::string lines;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Drops the CR of a pair; the LF check below therefore looks back in text, not in lines. A
        // lone CR is kept.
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

std::string pseudoRandomBinary(std::size_t size, unsigned seed) {
    // The standard fixes this engine's sequence for a given seed, and taking the low byte directly
    // avoids distributions, whose results differ between libraries.
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random());
    }
    return bytes;
}
