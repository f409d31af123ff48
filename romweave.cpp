// romweave: turns Motorola S-record firmware images into one C source file with a table of images.
#include "CSourceWriter.h"
#include "CommandLineOptions.h"
#include "Common.h"
#include "DependencyFile.h"
#include "DirectorySearch.h"
#include "Messages.h"
#include "Paths.h"
#include "Platform.h"
#include "RunSettings.h"
#include "SRecordLoader.h"
#include "SafeOutput.h"
#include "StrictChecks.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int exitSuccess = 0;
constexpr int exitBadArguments = 1;
constexpr int exitOutputFailed = 2;
constexpr int exitStrictFailed = 3;

const char* const usageText = "Usage: romweave outputFilename [protectedStartAddress inputFilenameMask]*\n";
// After a mistake in the options the caller is evidently using them, so the usage shows them.
const char* const optionsUsageText =
    "Usage: romweave [options] outputFilename [protectedStartAddress inputFilenameMask]*\n"
    "Try 'romweave --help' for more information.\n";

unsigned digitValue(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<unsigned>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<unsigned>(c - 'A' + 10);
    }
    return 16;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads a number the way "%i" does (sign, then 0x hex, 0 octal or decimal, up to the first
// character that does not fit) but wide and wrapping, so any length keeps its exact low 16 bits.
// False when no digit could be read.
bool parseProtectAddress(const char* text, U16& address) {
    const char* ptr = text;
    while (isBlank(*ptr)) {
        ++ptr;
    }
    const bool negative = *ptr == '-';
    if (*ptr == '-' || *ptr == '+') {
        ++ptr;
    }
    unsigned base = 10;
    if (*ptr == '0') {
        base = 8;
        // "0x" with no hex digit after it reads as the number 0, as "%i" does.
        if ((ptr[1] == 'x' || ptr[1] == 'X') && digitValue(ptr[2]) < 16) {
            base = 16;
            ptr += 2;
        }
    }
    std::uint64_t value = 0;
    bool anyDigit = false;
    for (; digitValue(*ptr) < base; ++ptr) {
        value = value * base + digitValue(*ptr);
        anyDigit = true;
    }
    if (negative) {
        value = 0 - value;
    }
    address = static_cast<U16>(value & 0xFFFF);
    return anyDigit;
}

bool hasEveryAddress(int argc, char** argv) {
    for (int argCount = 2; argCount < argc; argCount += 2) {
        U16 address = 0;
        if (!parseProtectAddress(argv[argCount], address)) {
            report("Invalid protected start address \"%s\"\n", argv[argCount]);
            return false;
        }
    }
    return true;
}

// The files this run writes: the C source and, when asked for, the dependency file.
struct RunOutputs {
    OutputFile source;
    OutputFile dependencies;
    bool writesDependencies = false;
};

// The run's own files, as they were and as they are being written, and every temporary of the
// tool's, this run's or another's, are never read as images.
bool isNoInput(const RunOutputs& outputs, const std::string& name, const std::string& path) {
    return isTemporaryName(name) || isOutputFile(outputs.source, path) ||
           (outputs.writesDependencies && isOutputFile(outputs.dependencies, path));
}

// The directory a search listed (the working directory, or the one directoryPrefix names), as
// the caller can open it from where the run started; "." for that directory itself.
std::string shownDirectory(const std::string& directoryPrefix) {
    const std::string directory =
        withTrailingSeparator(directoryPrefix.empty() ? currentDirectory() : directoryPrefix);
    const std::string shown = withoutTrailingSeparators(callerPath(directory));
    return shown.empty() ? "." : shown;
}

void reportLeftOut(const std::string& path) {
    strictError("\"%s\" is left out: the table is full at %d images", callerPath(path).c_str(),
                maxFlashImages);
}

// Strict mode names every file that a full table leaves out, searched where the mask points
// without entering its directory, so that later pairs resolve as they always do.
void reportLeftOutFiles(const RunOutputs& outputs, const std::string& mask) {
    const MaskParts parts = splitMask(mask);
    DirectorySearch search;
    if (!openSearch(search, mask)) {
        return;
    }
    std::string name;
    while (nextMatch(search, name)) {
        const std::string path = joinPath(parts.prefix, name);
        if (!isNoInput(outputs, name, path) && !isDirectory(path)) {
            reportLeftOut(path);
        }
    }
    closeSearch(search);
}

// Both files are written out before either is put in place, so that a dependency file that
// cannot be written never follows a replaced output; then the output, then the rule.
int finishRun(RunOutputs& outputs, const char* outputFilename, const char* dependencyFilename,
              const std::string& outputPath) {
    if (!closeOutput(outputs.source)) {
        discardOutput(outputs.dependencies);
        report("Failed to write output file \"%s\"\n", outputFilename);
        return exitOutputFailed;
    }
    if (outputs.writesDependencies) {
        // A rule that a build would misread is worse than none: the run fails, nothing replaced.
        const std::string failure = dependencyFailure(outputPath);
        if (!failure.empty()) {
            discardOutput(outputs.source);
            discardOutput(outputs.dependencies);
            report("Failed to write dependency file \"%s\": %s\n", dependencyFilename, failure.c_str());
            return exitOutputFailed;
        }
        writeDependencyRule(outputs.dependencies, outputPath);
        if (!closeOutput(outputs.dependencies)) {
            discardOutput(outputs.source);
            report("Failed to write dependency file \"%s\"\n", dependencyFilename);
            return exitOutputFailed;
        }
    }
    if (!placeOutput(outputs.source)) {
        discardOutput(outputs.dependencies);
        if (outputs.source.how == OutputWrite::replaced) {
            report("Failed to replace output file \"%s\": %s\n", outputFilename,
                   outputs.source.failureReason.c_str());
        } else {
            report("Failed to write output file \"%s\"\n", outputFilename);
        }
        return exitOutputFailed;
    }
    if (outputs.writesDependencies && !placeOutput(outputs.dependencies)) {
        report("Failed to write dependency file \"%s\"\n", dependencyFilename);
        return exitOutputFailed;
    }
    // Putting the files in place changed their directories, which may be searched ones that the
    // rule names: the output is made the newest, or every build would run the tool again.
    if (outputs.writesDependencies && outputs.source.how != OutputWrite::streamed) {
        markModifiedNow(outputs.source.target);
    }
    return exitSuccess;
}

} // namespace

void convertFile(RunOutputs& outputs, S32 protectAdress, const char* inputFilenameMask) {
    const bool strict = runSettings.strict;
    // A full table stays full: no later pair opens a file.
    if (isTableFull()) {
        report("Too many input files\n");
        if (strict) {
            reportLeftOutFiles(outputs, inputFilenameMask);
        }
        return;
    }
    const std::string mask = inputFilenameMask;
    const MaskParts parts = splitMask(mask);
    progress("Changing to directory \"%s\"\n", parts.directory.c_str());
    std::string searchMask = mask;
    // Entries of a directory that could not be entered open through its name, never bare from
    // here, where a file of the same name would be read in their place.
    std::string openPrefix = parts.prefix;
    if (parts.hasDirectory && changeDirectory(parts.directory)) {
        searchMask = parts.pattern;
        openPrefix.clear();
    }
    progress("Matching input filenames \"%s\"\n", inputFilenameMask);
    addSearchedDirectory(openPrefix, parts.hasDirectory ? parts.directory : ".");

    const bool countFiles = strict || runSettings.tracksDependencies;
    int filesMatched = 0;
    DirectorySearch search;
    if (openSearch(search, searchMask)) {
        std::string name;
        while (nextMatch(search, name)) {
            const std::string path = joinPath(openPrefix, name);
            if (isNoInput(outputs, name, path)) {
                continue;
            }
            if (countFiles && !isDirectory(path)) {
                ++filesMatched;
                addInputDependency(path);
                // Only strict mode goes on past a full table, to name what it leaves out.
                if (isTableFull()) {
                    reportLeftOut(path);
                    continue;
                }
            }
            if (loadSRecordFile(name.c_str(), protectAdress, path) != 1) {
                continue;
            }
            writeCSourceFile(outputs.source);
            ++flashImageNumber;
            if (isTableFull()) {
                report("Too many input files\n");
                if (!strict) {
                    break;
                }
            }
        }
        closeSearch(search);
    } else if (strict && !search.listFailure.empty()) {
        strictError("cannot list directory \"%s\": %s", shownDirectory(openPrefix).c_str(),
                    search.listFailure.c_str());
        return;
    }
    if (strict && filesMatched == 0) {
        strictError("mask \"%s\" matches no file", inputFilenameMask);
    }
}

// Runs the whole conversion and returns the exit status: the output file appears complete or
// not at all, and so does the dependency file.
int convertFiles(int argc, char** argv, const CommandLineOptions& options) {
    const char* outputFilename = argv[1];
    const char* dependencyFilename = options.dependencyFile.c_str();
    RunOutputs outputs;
    outputs.writesDependencies = !options.dependencyFile.empty();
    // The pairs change the working directory; the rule names the output from where the run started.
    const std::string outputPath = outputs.writesDependencies ? dependencyPath(outputFilename) : "";
    // The dependency file is opened first, so that a directory that cannot take it fails the
    // run before the output is touched.
    if (outputs.writesDependencies && !openOutput(outputs.dependencies, dependencyFilename)) {
        report("Failed to write dependency file \"%s\"\n", dependencyFilename);
        return exitOutputFailed;
    }
    if (!openOutput(outputs.source, outputFilename)) {
        discardOutput(outputs.dependencies);
        report("Failed to open output file \"%s\"", outputFilename);
        return exitOutputFailed;
    }
    progress("Producing output file \"%s\"\n", outputFilename);
    for (int argCount = 2; argCount + 1 < argc; argCount += 2) {
        U16 protectAddress = 0;
        parseProtectAddress(argv[argCount], protectAddress);
        convertFile(outputs, protectAddress, argv[argCount + 1]);
    }
    writeCSourceTrailer(outputs.source);
    if (runSettings.strict && flashImageNumber == 0) {
        strictError("no image: the table is empty, which is not valid ISO C");
    }
    if (runSettings.strictErrorCount > 0) {
        discardOutput(outputs.source);
        discardOutput(outputs.dependencies);
        return exitStrictFailed;
    }
    return finishRun(outputs, outputFilename, dependencyFilename, outputPath);
}

namespace {

// --help and --version: text that goes nowhere is a failure like any other write.
int printedStatus(bool written) {
    if (written) {
        return exitSuccess;
    }
    report("Failed to write standard output: %s\n", lastErrorText().c_str());
    return exitOutputFailed;
}

} // namespace

// The whole program, on arguments in UTF-8.
int runRomweave(int argc, char** argv) {
    prepareProcess();
    CommandLineOptions options;
    if (!parseOptions(argc, argv, options)) {
        report("%s", optionsUsageText);
        return exitBadArguments;
    }
    if (options.help) {
        return printedStatus(printHelp());
    }
    if (options.version) {
        return printedStatus(printVersion());
    }
    RunSettings settings;
    settings.strict = options.strict;
    settings.quiet = options.quiet;
    settings.tracksDependencies = !options.dependencyFile.empty();
    settings.startDirectory = currentDirectory();
    startRun(settings);
    // From here on the arguments read as if no option had been given.
    std::vector<char*> operands = {argv[0]};
    operands.insert(operands.end(), argv + options.firstOperand, argv + argc);
    const int operandCount = static_cast<int>(operands.size());
    operands.push_back(nullptr);
    // An address without its mask counts as a missing argument.
    if (operandCount < 3 || operandCount % 2 != 0) {
        report("Arguments(s) missing\n");
        report("%s", usageText);
        return exitBadArguments;
    }
    if (!hasEveryAddress(operandCount, operands.data())) {
        report("%s", usageText);
        return exitBadArguments;
    }
    if (!options.dependencyFile.empty() && isSameTarget(options.dependencyFile, operands[1])) {
        report("The dependency file \"%s\" is the output file\n", options.dependencyFile.c_str());
        report("%s", usageText);
        return exitBadArguments;
    }
    return convertFiles(operandCount, operands.data(), options);
}

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> arguments = utf8Arguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& argument : arguments) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    return runRomweave(argc, pointers.data());
}
#else
int main(int argc, char** argv) {
    return runRomweave(argc, argv);
}
#endif
