// The options that may come before the output file name.
#ifndef ROMWEAVE_COMMANDLINEOPTIONS_H
#define ROMWEAVE_COMMANDLINEOPTIONS_H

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
    // Index of the output file name in argv: the first argument after the options.
    int firstOperand = 1;
};

// Reads the leading arguments that start with "--", up to "--" or the first one that does not.
// False, with the option named on the error stream, for an option the tool does not know or
// one that lacks its value.
bool parseOptions(int argc, char** argv, CommandLineOptions& options);

// Write to standard output; false when that failed.
bool printHelp();
bool printVersion();

#endif
