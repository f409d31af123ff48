// The leading -- options, and the --help and --version texts.
#include "CommandLineOptions.h"
#include "BuildStamp.h"
#include "HexDigits.h"
#include "Messages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#ifndef ROMWEAVE_VERSION
// Used only when the build passes no version of its own. A build that does must define it as a
// quoted string, since printVersion() hands it to a %s.
#define ROMWEAVE_VERSION "0.0.0"
#endif

namespace {

// strncmp stops at the terminator, so "", "-" and "-x" are read without running past their end and
// count as operands. A bare "--" also passes, which is why parseOptions tests for it first.
bool startsWithDashes(const char* argument) {
    return std::strncmp(argument, "--", 2) == 0;
}

// Standard output is buffered: only the flush shows whether the text got out.
bool writtenOut() {
    // The flush pushes out what is still buffered, and ferror reports a failure in any earlier
    // call on the stream. That is why the print functions below can ignore the results of their
    // own fputs and printf calls.
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
}

// The options that take a value, as "--name=VALUE" or as "--name VALUE" like GNU tools.
struct ValueOption {
    // Spelled with its dashes but without '=': readValue uses its length to find where the value
    // begins.
    const char* name;
    // A pointer to member, so that one loop can fill a different field for each row. The fields
    // hold raw text; the checks at the end of parseOptions turn it into enums and numbers.
    std::string CommandLineOptions::*value;
    // What the message for a missing value asks for.
    const char* needs;
};

// The order of the rows does not matter, even if one name begins another, because readValue looks
// at the character after the name. A new row needs a std::string field to point at, and its help
// text in printHelp is written separately.
const ValueOption valueOptions[] = {
    {"--depfile", &CommandLineOptions::dependencyFile, "a file name"},
    {"--format", &CommandLineOptions::formatName, "srec, ihex or auto"},
    {"--header", &CommandLineOptions::headerFile, "a file name"},
    {"--prefix", &CommandLineOptions::prefix, "a name"},
    {"--storage", &CommandLineOptions::storage, "a text"},
    {"--types", &CommandLineOptions::typesName, "user or stdint"},
    {"--address-bits", &CommandLineOptions::addressBitsText, "16 or 32"},
    {"--max-image-size", &CommandLineOptions::maxImageSizeText, "a number of bytes"},
};

// Kept apart so that readValueOption goes on to the next row only for notThisOption. After missing
// the message is already out, and a further search would add a wrong "Unknown option".
enum class ValueRead { notThisOption, read, missing };

// Moves index only when the value is an argument of its own; it then stands on that value, and the
// loop in parseOptions steps past it.
ValueRead readValue(const ValueOption& option, int argc, char** argv, int& index,
                    CommandLineOptions& options) {
    const char* argument = argv[index];
    const std::size_t nameLength = std::strlen(option.name);
    const char* value = nullptr;
    // This compares the beginning only. For "--prefix=boot_" the name is 8 characters long, so
    // argument[8] is '=' and the value starts at argument[9].
    if (std::strncmp(argument, option.name, nameLength) != 0) {
        return ValueRead::notThisOption;
    }
    if (argument[nameLength] == '=') {
        // The first '=' alone separates: "--storage=a=b" stores "a=b".
        value = argument + nameLength + 1;
    } else if (argument[nameLength] == '\0') {
        // The next argument is taken whatever it looks like: "--prefix --quiet" makes "--quiet"
        // the prefix, which hasValidValues then refuses for its '-'. With no argument left, index
        // stays where it is and the check below reports the missing value.
        value = index + 1 < argc ? argv[++index] : "";
    } else {
        // A longer word that merely begins with the name, such as "--prefixes".
        return ValueRead::notThisOption;
    }
    // Catches "--prefix=" as well as an empty argument after "--prefix". The later checks rely on
    // this: an empty field there means the option was not given, so its default applies.
    if (*value == '\0') {
        report("Option \"%s\" needs %s\n", option.name, option.needs);
        return ValueRead::missing;
    }
    // An option given twice keeps its last value.
    options.*option.value = value;
    return ValueRead::read;
}

// Plain ranges rather than isalpha, whose answer depends on the locale and which is undefined for
// a negative char.
bool isIdentifierStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool isIdentifierPart(char c) {
    return isIdentifierStart(c) || (c >= '0' && c <= '9');
}

// What the values must be for the generated text to compile as meant.
bool hasValidValues(const CommandLineOptions& options) {
    const std::string& prefix = options.prefix;
    // definedName() puts the prefix in front of every generated name, so its first character has
    // to be able to start an identifier. "boot_" passes, "2nd_" fails at the '2' and "fw-" at the
    // '-'.
    if (!prefix.empty() &&
        (!isIdentifierStart(prefix[0]) || !std::all_of(prefix.begin(), prefix.end(), isIdentifierPart))) {
        report("Invalid prefix \"%s\": a C identifier begins with a letter or '_' and holds only "
               "letters, digits and '_'\n",
               prefix.c_str());
        return false;
    }
    // storageText() puts this text unescaped before the type of each array and table. Nothing but
    // line ends is refused, since attributes need their quotes and parentheses.
    if (options.storage.find_first_of("\r\n") != std::string::npos) {
        report("Option \"--storage\" takes text without a line end\n");
        return false;
    }
    return true;
}

// The format --format names; false, with a message, for a name it does not take.
bool readInputFormat(CommandLineOptions& options) {
    const std::string& name = options.formatName;
    // Names are matched exactly, so "SREC" is refused. No --format at all means srec.
    if (name.empty() || name == "srec") {
        options.inputFormat = InputFormat::sRecord;
    } else if (name == "ihex") {
        options.inputFormat = InputFormat::intelHex;
    } else if (name == "auto") {
        options.inputFormat = InputFormat::detected;
    } else {
        report("Invalid format \"%s\": --format takes srec, ihex or auto\n", name.c_str());
        return false;
    }
    return true;
}

// The types --types names; false, with a message, for a name it does not take.
bool readCTypes(CommandLineOptions& options) {
    const std::string& name = options.typesName;
    if (name.empty() || name == "user") {
        options.types = CTypes::user;
    } else if (name == "stdint") {
        options.types = CTypes::stdint;
    } else {
        report("Invalid types \"%s\": --types takes user or stdint\n", name.c_str());
        return false;
    }
    return true;
}

// The address width --address-bits names; false, with a message, for one it does not take.
bool readAddressBits(CommandLineOptions& options) {
    const std::string& text = options.addressBitsText;
    // Compared as text, not as a number: "032" and "0x20" are refused although they have the value
    // 32.
    if (text.empty() || text == "16") {
        options.addressBits = 16;
    } else if (text == "32") {
        options.addressBits = 32;
    } else {
        report("Invalid address bits \"%s\": --address-bits takes 16 or 32\n", text.c_str());
        return false;
    }
    return true;
}

// A whole number, decimal or after 0x hex, from 1 to 0xFFFFFFFF; false for anything else.
bool readByteCount(const std::string& text, std::uint32_t& count) {
    // The size test leaves a bare "0x" to the decimal reading, where the 'x' is refused, instead
    // of accepting a prefix without digits.
    const bool isHex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const unsigned base = isHex ? 16 : 10;
    std::uint64_t value = 0;
    for (std::size_t i = isHex ? 2 : 0; i < text.size(); ++i) {
        const unsigned digit = checkedHexDigit(text[i]);
        // One digit reader serves both bases, so the comparison with base refuses "12a" in
        // decimal: 'a' is 10. Testing value before it grows keeps it within 0xFFFFFFFF * 16 + 15,
        // which fits in 64 bits, so a long run of digits cannot wrap round to a small number.
        if (digit >= base || value > 0xFFFFFFFFu) {
            return false;
        }
        value = value * base + digit;
    }
    // The loop tests only the value before each digit, so an excess from the last one shows up
    // here: 4294967296 is still 429496729 when its final 6 is read. Zero and a text without digits
    // end here too, and count is left untouched.
    if (value == 0 || value > 0xFFFFFFFFu) {
        return false;
    }
    count = static_cast<std::uint32_t>(value);
    return true;
}

// The span limit --max-image-size sets, which only the 32-bit reading has.
bool readMaxImageSize(CommandLineOptions& options) {
    const std::string& text = options.maxImageSizeText;
    // Leaves maxImageSize as the caller's options hold it.
    if (text.empty()) {
        return true;
    }
    if (!readByteCount(text, options.maxImageSize)) {
        report("Invalid image size \"%s\": --max-image-size takes a number of bytes from 1 to "
               "4294967295 (decimal, or hex after 0x)\n",
               text.c_str());
        return false;
    }
    // Relies on readAddressBits having run already. A malformed number is reported first, whatever
    // the address width.
    if (options.addressBits != 32) {
        report("Option \"--max-image-size\" needs --address-bits=32: the 16-bit reading holds a fixed "
               "64 KiB image\n");
        return false;
    }
    return true;
}

// One of the options with a value, or an unknown option; false, with a message, for a mistake.
bool readValueOption(int argc, char** argv, int& index, CommandLineOptions& options) {
    // The first row whose name matches settles the result, good or bad.
    for (const ValueOption& option : valueOptions) {
        const ValueRead read = readValue(option, argc, argv, index, options);
        if (read != ValueRead::notThisOption) {
            return read == ValueRead::read;
        }
    }
    // index moves only once a name has matched, so argv[index] is still the option itself. A flag
    // with a value, such as "--quiet=1", ends here too, because parseOptions compares flags as
    // whole words.
    report("Unknown option \"%s\"\n", argv[index]);
    return false;
}

// The parts of the help that differ: how the system's shell quotes, what it does with
// wildcards, and the temporary's name there.
#ifdef _WIN32
// cmd.exe quotes with double quotes only; the C runtime reads \" inside them as a quote.
const char* const storageExample =
    "               --storage=\"__attribute__((aligned(4), section(\\\".flash_images\\\")))\"\n";
// Each branch of this #ifdef has to define the same four names, since printHelp prints them all
// without a condition of its own.
const char* const wildcardsAndTemporaries =
    "Masks may hold * and ?, which romweave matches itself; quote a mask in double quotes, as\n"
    "cmd.exe takes them (below), so that a blank in it does not split it.\n"
    "\n"
    "The output is written beside its name and renamed into place: a new file, so other\n"
    "hard links keep the old text. Where the folder takes no new file, it is written\n"
    "in place once the run has passed. A run ended by force (taskkill /f) may leave its\n"
    "temporary, NAME.romweave-PID-N.tmp, beside the output; it is never read as an input.\n"
    "\n";
// Continues the entry for exit status 1, hence its indent and its place before status 2 in
// printHelp.
const char* const deviceStatus = "     or a device (NUL, aux.h)\n";
const char* const examples =
    "Example:\n"
    "  romweave --strict --depfile=images.d images.c 0xF000 \"build\\fw\\*.s19\"\n"
    "  sdcc -mhc08 --out-fmt-ihx -o build\\fw\\ app.c     (Intel HEX in build\\fw\\app.ihx)\n"
    "  romweave --strict --format=auto images.c 0xF000 \"build\\fw\\*.ihx\"\n";
#else
const char* const deviceStatus = "";
const char* const storageExample =
    "               --storage='__attribute__((aligned(4), section(\".flash_images\")))'\n";
const char* const wildcardsAndTemporaries =
    "Masks may hold * and ?; quote them so that the shell passes them on unexpanded.\n"
    "\n"
    "The output is written beside its name and renamed into place: a new file, so other\n"
    "hard links keep the old text. Where the directory takes no new file, it is written\n"
    "in place once the run has passed. A killed run (kill -9) may leave its temporary,\n"
    ".NAME.romweave-PID-N.tmp, beside the output; it is never read as an input.\n"
    "\n";
// The same three commands as in the Windows branch, with this shell's quotes and slashes; a change
// to one belongs in both.
const char* const examples =
    "Example:\n"
    "  romweave --strict --depfile=images.d images.c 0xF000 'build/fw/*.s19'\n"
    "  sdcc -mhc08 --out-fmt-ihx -o build/fw/ app.c     (Intel HEX in build/fw/app.ihx)\n"
    "  romweave --strict --format=auto images.c 0xF000 'build/fw/*.ihx'\n";
#endif

} // namespace

// Works in two passes: the loop sets the flags and stores values as text, then the checks convert
// that text. Options may therefore come in any order, and --max-image-size may stand before the
// --address-bits=32 it needs. A false return always follows a reported message, and the caller
// should not use options then.
bool parseOptions(int argc, char** argv, CommandLineOptions& options) {
    int index = 1;
    // Starts after the program name and stops at the first argument without dashes, so in "out.c
    // --quiet" the second word is an operand.
    for (; index < argc && startsWithDashes(argv[index]); ++index) {
        const char* argument = argv[index];
        if (std::strcmp(argument, "--") == 0) {
            // The break skips the loop's own increment, so "--" is stepped over here. An output
            // file whose name begins with dashes can follow it.
            ++index;
            break;
        }
        if (std::strcmp(argument, "--help") == 0) {
            // Parsing goes on after --help and --version, so a mistake later on the line still
            // makes the call fail.
            options.help = true;
        } else if (std::strcmp(argument, "--version") == 0) {
            options.version = true;
        } else if (std::strcmp(argument, "--quiet") == 0) {
            options.quiet = true;
        } else if (std::strcmp(argument, "--strict") == 0) {
            options.strict = true;
        } else if (std::strcmp(argument, "--crc32") == 0) {
            // Comes last because it reports whatever it does not know. It may move index onto a
            // separate value: after "--depfile a.d" index stands on "a.d", and the loop moves on
            // from there.
            options.crc32 = true;
        } else if (!readValueOption(argc, argv, index, options)) {
            return false;
        }
    }
    // Equal to argc when no operand follows the options.
    options.firstOperand = index;
    // The && stops at the first failure, so one mistake gives one message. readAddressBits has to
    // stay before readMaxImageSize, which tests the width it sets.
    return hasValidValues(options) && readInputFormat(options) && readCTypes(options) &&
           readAddressBits(options) && readMaxImageSize(options);
}

// The text goes out in pieces so that the system's own parts fit between the common ones. fputs
// adds no line end, so each piece carries its own.
bool printHelp() {
    std::fputs("romweave turns Motorola S-record firmware images (S1 records; S2 and S3 too with\n"
               "--address-bits=32), or Intel HEX ones, into one C source file: one byte array per\n"
               "image, below a protected start address, and a table of all images (at most 20) with\n"
               "their hardware and software version bytes.\n"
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
               "               a line that does not begin with S, an S2 or S3 record (16-bit reading), a\n"
               "               file left out of the full table, or no image at all; for Intel HEX, a\n"
               "               bad record or text after it, a line that does not begin with :, a record\n"
               "               of an unknown type or of the wrong length for its type, data outside\n"
               "               0x0000-0xFFFF (or 32 bits), no end-of-file record or anything but blanks\n"
               "               after it; and a protected start address with text after its number or\n"
               "               too wide for the addresses read\n"
               "  --address-bits=BITS, --address-bits BITS\n"
               "               16 (the default): S1 records and addresses below 0x10000; 32: S1, S2\n"
               "               and S3 records and Intel HEX at their full 32-bit addresses, a table\n"
               "               with U32 load addresses and sizes (uint32_t with --types=stdint)\n"
               "  --max-image-size=BYTES\n"
               "               with --address-bits=32, the largest span an image may have (16777216,\n"
               "               16 MiB, by default); the image's span is held in memory\n"
               "  --format=FORMAT, --format FORMAT\n"
               "               read the inputs as srec (S-records, the default), ihex (Intel HEX) or\n"
               "               auto (each file by its first character that is no blank or line end:\n"
               "               ':' Intel HEX, anything else S-records)\n"
               "  --depfile=FILE, --depfile FILE\n"
               "               also write FILE, a Make rule naming every input and searched directory;\n"
               "               FILE may not be the output file\n"
               "  --header=FILE, --header FILE\n"
               "               also write FILE, a C header with the FlashImage type, the image count\n"
               "               (FLASH_IMAGE_COUNT) and extern declarations; the output includes it\n"
               "  --prefix=NAME, --prefix NAME\n"
               "               start every name the output defines with NAME (a C identifier\n"
               "               prefix), so that two tables link into one program: --prefix=boot_\n"
               "  --storage=TEXT, --storage TEXT\n"
               "               write TEXT before each array and table: --storage=__code (SDCC),\n",
               stdout);
    // Finishes the --storage entry, whose last line above ends in a comma for it.
    std::fputs(storageExample, stdout);
    std::fputs("  --types=TYPES, --types TYPES\n"
               "               the C types of the output and the header: user (the default; U8 and\n"
               "               U16, or U32 with --address-bits=32, which the including program\n"
               "               defines) or stdint (<stdint.h>'s, which both files include; the\n"
               "               arrays and the table are const)\n"
               "  --crc32      also write flashImageCrc32[], the CRC-32 (IEEE 802.3, as zlib) of\n"
               "               each image's bytes from its load address through its size\n"
               "\n",
               stdout);
    std::fputs(wildcardsAndTemporaries, stdout);
    std::fputs("Exit status:\n"
               "  0  the output file was written completely\n"
               "  1  arguments missing, an address that is no number, an unknown option or a bad\n"
               "     value, or a header or dependency file that is another of the files written\n",
               stdout);
    std::fputs(deviceStatus, stdout);
    std::fputs("  2  the output file could not be created, written or put in place, or an image\n"
               "     spans more than --max-image-size (or this text could not be written)\n"
               "  3  --strict found an error; the output and the dependency file were left as they were\n"
               "\n",
               stdout);
    std::fputs(examples, stdout);
    return writtenOut();
}

bool printVersion() {
    // The stamp comes from the same two arrays that writeCSourceTrailer() puts into the generated
    // source, so an output can be matched to the binary that wrote it.
    std::printf("romweave %s\nbuilt %s, %s\n"
                "Copyright (c) 2026 the romweave authors. MIT License: see the LICENSE file.\n",
                ROMWEAVE_VERSION, buildDate, buildTime);
    return writtenOut();
}
