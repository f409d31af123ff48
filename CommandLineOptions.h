// The options that may come before the output file name.
#ifndef ROMWEAVE_COMMANDLINEOPTIONS_H
#define ROMWEAVE_COMMANDLINEOPTIONS_H

#include "RunSettings.h"

#include <cstdint>
#include <string>

struct CommandLineOptions {
    bool help = false;
    bool version = false;
    bool quiet = false;
    bool strict = false;
    // Empty when no dependency file is asked for.
    std::string dependencyFile;
    // Empty when no companion header is asked for.
    std::string headerFile;
    std::string prefix;
    std::string storage;
    bool crc32 = false;
    // As given (--format); inputFormat is what it names, S-records without it.
    std::string formatName;
    InputFormat inputFormat = InputFormat::sRecord;
    // As given (--types); types is what it names, the program's own without it.
    std::string typesName;
    CTypes types = CTypes::user;
    // As given (--address-bits, --max-image-size); addressBits and maxImageSize are what they say.
    std::string addressBitsText;
    std::string maxImageSizeText;
    int addressBits = 16;
    std::uint32_t maxImageSize = defaultMaxImageSize;
    // Index of the output file name in argv: the first argument after the options.
    int firstOperand = 1;
};

// Reads the leading arguments that start with "--", up to "--" or the first one that does not.
// False, with the option named on the error stream, for an option the tool does not know or
// one that lacks its value or has a value it does not take.
bool parseOptions(int argc, char** argv, CommandLineOptions& options);

// Write to standard output; false when that failed.
bool printHelp();
bool printVersion();

#endif
