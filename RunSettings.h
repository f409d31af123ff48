// The settings of one run, as the options give them, and what the run collects on its way: one
// object for the loader, the strict checks, the messages and the dependency file to read.
#ifndef ROMWEAVE_RUNSETTINGS_H
#define ROMWEAVE_RUNSETTINGS_H

#include <cstdint>
#include <string>
#include <vector>

// How input files are read (--format): every one as S-records or as Intel HEX, or each as its
// first character that is no blank and no line end shows.
enum class InputFormat { sRecord, intelHex, detected };

// The C types the generated files use (--types): U8 and U16, which the including program
// defines, or <stdint.h>'s, which the files include themselves.
enum class CTypes { user, stdint };

// The largest span an image may have in the 32-bit reading, unless --max-image-size says otherwise:
// the loader holds the whole span in memory.
constexpr std::uint32_t defaultMaxImageSize = 16u << 20;

struct RunSettings {
    bool strict = false;
    InputFormat inputFormat = InputFormat::sRecord;
    // No progress lines; failures are still reported.
    bool quiet = false;
    bool tracksDependencies = false;
    // Starts every name that the generated files define (--prefix); empty for the plain names.
    std::string prefix;
    // Written before each definition and declaration of the arrays and the table (--storage).
    std::string storage;
    // A table of each image's CRC-32 beside the image table (--crc32).
    bool crc32 = false;
    CTypes types = CTypes::user;
    // 16: S1 records and addresses below 0x10000, as the tool always read them; 32: S1, S2 and S3
    // records and Intel HEX at its full addresses (--address-bits).
    int addressBits = 16;
    std::uint32_t maxImageSize = defaultMaxImageSize;
    // The companion header, as the C source's #include names it; empty without one (--header).
    std::string headerInclude;
    // Paths in strict errors are shown from here; held with a separator at its end.
    std::string startDirectory;

    // Collected by the run; startRun empties them.
    int strictErrorCount = 0;
    // An image that could not be held (its span past maxImageSize): the run fails.
    bool imageNotHeld = false;
    // The files and directories the run depended on, absolute, each once, in the order first met.
    std::vector<std::string> prerequisites;
    // Why a path that the rule must name cannot be named in it: too long for GNU make and Ninja.
    std::string dependencyPathFailure;
};

extern RunSettings runSettings;

// The 32-bit reading (--address-bits=32): S2 and S3 records, Intel HEX at full addresses, a
// window over each image's span, eight-digit addresses in the output.
inline bool readsWideAddresses() {
    return runSettings.addressBits == 32;
}

// Begins a new run with these settings: nothing collected yet and no image recorded.
void startRun(const RunSettings& settings);

#endif
