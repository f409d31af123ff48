// The leading -- options, and the --help and --version texts.
#include "CommandLineOptions.h"
#include "BuildStamp.h"
#include "Messages.h"

#include <cstdio>
#include <cstring>

#ifndef ROMWEAVE_VERSION
#define ROMWEAVE_VERSION "0.0.0"
#endif

namespace {

bool startsWithDashes(const char* argument) {
    return std::strncmp(argument, "--", 2) == 0;
}

// Standard output is buffered: only the flush shows whether the text got out.
bool writtenOut() {
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
}

} // namespace

bool parseOptions(int argc, char** argv, CommandLineOptions& options) {
    int index = 1;
    for (; index < argc && startsWithDashes(argv[index]); ++index) {
        const char* argument = argv[index];
        if (std::strcmp(argument, "--") == 0) {
            ++index;
            break;
        }
        if (std::strcmp(argument, "--help") == 0) {
            options.help = true;
        } else if (std::strcmp(argument, "--version") == 0) {
            options.version = true;
        } else if (std::strcmp(argument, "--quiet") == 0) {
            options.quiet = true;
        } else if (std::strcmp(argument, "--strict") == 0) {
            options.strict = true;
        } else if (std::strncmp(argument, "--depfile=", 10) == 0 && argument[10] != '\0') {
            options.dependencyFile = argument + 10;
        } else if (std::strcmp(argument, "--depfile") == 0) {
            // The value as the next word, as GNU tools take it.
            if (index + 1 >= argc || argv[index + 1][0] == '\0') {
                report("Option \"--depfile\" needs a file name\n");
                return false;
            }
            options.dependencyFile = argv[++index];
        } else {
            report("Unknown option \"%s\"\n", argument);
            return false;
        }
    }
    options.firstOperand = index;
    return true;
}

bool printHelp() {
    std::fputs("romweave turns Motorola S-record firmware images (S1 records) into one C source file:\n"
               "one byte array per image, below a protected start address, and a table of all images\n"
               "(at most 20) with their hardware and software version bytes.\n"
               "\n"
               "Usage: romweave [options] outputFilename [protectedStartAddress inputFilenameMask]*\n"
               "\n"
               "Options (before the output file name; -- ends them):\n"
               "  --help       show this text and exit\n"
               "  --version    show the version and the build stamp and exit\n"
               "  --quiet      write no progress lines, only failures\n"
               "  --strict     fail (status 3, output left as it was) on a mask that matches no file,\n"
               "               a directory that cannot be listed, an input that cannot be read or has\n"
               "               no byte below its protected start, a bad S1 record or text after it,\n"
               "               a line that does not begin with S, an S2 or S3 record, a file left out\n"
               "               of the full table, or no image at all\n"
               "  --depfile=FILE, --depfile FILE\n"
               "               also write FILE, a Make rule naming every input and searched directory;\n"
               "               FILE may not be the output file\n"
               "\n"
               "Masks may hold * and ?; quote them so that the shell passes them on unexpanded.\n"
               "\n"
               "The output is written beside its name and renamed into place: a new file, so other\n"
               "hard links keep the old text. Where the directory takes no new file, it is written\n"
               "in place once the run has passed. A killed run (kill -9) may leave its temporary,\n"
               ".NAME.romweave-PID-N.tmp, beside the output; it is never read as an input.\n"
               "\n"
               "Exit status:\n"
               "  0  the output file was written completely\n"
               "  1  arguments missing, an address that is no number, an unknown option, or a\n"
               "     dependency file that is the output file\n"
               "  2  the output file could not be created, written or put in place (or this text\n"
               "     could not be written)\n"
               "  3  --strict found an error; the output and the dependency file were left as they were\n"
               "\n"
               "Example:\n"
               "  romweave --strict --depfile=images.d images.c 0xF000 'build/fw/*.s19'\n",
               stdout);
    return writtenOut();
}

bool printVersion() {
    std::printf("romweave %s\nbuilt %s, %s\n"
                "Copyright (c) 2026 the romweave authors. MIT License: see the LICENSE file.\n",
                ROMWEAVE_VERSION, buildDate, buildTime);
    return writtenOut();
}
