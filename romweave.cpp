// romweave: turns Motorola S-record firmware images into one C source file with a table of images.
#include "CHeaderWriter.h"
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

// The files this run writes: the C source and, when asked for, the header and the dependency file.
struct RunOutputs {
    OutputFile source;
    OutputFile header;
    OutputFile dependencies;
    bool writesHeader = false;
    bool writesDependencies = false;
    // What a listing tells the files above apart by, once they are open.
    std::vector<OwnFile> ownFiles;
};

// The run's own files, as they were and as they are being written, and every temporary of the
// tool's, this run's or another's, are never read as images. entry: path's identity.
bool isNoInput(const RunOutputs& outputs, const std::string& path, const FileIdentity& entry) {
    return isOutputFile(outputs.source, path, entry) ||
           (outputs.writesHeader && isOutputFile(outputs.header, path, entry)) ||
           (outputs.writesDependencies && isOutputFile(outputs.dependencies, path, entry));
}

OwnFile ownFileOf(const OutputFile& output) {
    return ownFile(output.target, output.previousOutput, output.fileBeingWritten);
}

std::vector<OwnFile> ownFilesOf(const RunOutputs& outputs) {
    std::vector<OwnFile> files = {ownFileOf(outputs.source)};
    if (outputs.writesHeader) {
        files.push_back(ownFileOf(outputs.header));
    }
    if (outputs.writesDependencies) {
        files.push_back(ownFileOf(outputs.dependencies));
    }
    return files;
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
        if (isTemporaryName(name)) {
            continue;
        }
        const FileIdentity entry = listedIdentity(search, path, outputs.ownFiles);
        if (!isNoInput(outputs, path, entry) && !entry.isDirectory) {
            reportLeftOut(path);
        }
    }
    closeSearch(search);
}

// The names of the run's files as the caller gave them, and the absolute paths by which the
// dependency file names the targets: the output, then the header.
struct Targets {
    const char* outputName = nullptr;
    const char* headerName = nullptr;
    const char* dependencyName = nullptr;
    std::vector<std::string> paths;
};

void markNewest(const OutputFile& output) {
    if (output.how != OutputWrite::streamed) {
        markModifiedNow(output.target);
    }
}

void discardOutputs(RunOutputs& outputs) {
    discardOutput(outputs.source);
    discardOutput(outputs.header);
    discardOutput(outputs.dependencies);
}

// The files are opened before any input is read: the dependency file first, then the header,
// so that a directory that cannot take either fails the run before the output is touched.
bool openOutputs(RunOutputs& outputs, const Targets& targets) {
    if (outputs.writesDependencies && !openOutput(outputs.dependencies, targets.dependencyName)) {
        report("Failed to write dependency file \"%s\"\n", targets.dependencyName);
        return false;
    }
    if (outputs.writesHeader && !openOutput(outputs.header, targets.headerName)) {
        discardOutputs(outputs);
        report("Failed to write header file \"%s\"\n", targets.headerName);
        return false;
    }
    if (!openOutput(outputs.source, targets.outputName)) {
        discardOutputs(outputs);
        report("Failed to open output file \"%s\"", targets.outputName);
        return false;
    }
    return true;
}

// Every file is written out before any is put in place, so that a header or a dependency file
// that cannot be written leaves the output as it was.
bool closeOutputs(RunOutputs& outputs, const Targets& targets) {
    if (!closeOutput(outputs.source)) {
        discardOutputs(outputs);
        report("Failed to write output file \"%s\"\n", targets.outputName);
        return false;
    }
    if (outputs.writesHeader) {
        writeCHeaderFile(outputs.header);
        if (!closeOutput(outputs.header)) {
            discardOutputs(outputs);
            report("Failed to write header file \"%s\"\n", targets.headerName);
            return false;
        }
    }
    if (outputs.writesDependencies) {
        // A rule that a build would misread is worse than none: the run fails, nothing replaced.
        const std::string failure = dependencyFailure(targets.paths);
        if (!failure.empty()) {
            discardOutputs(outputs);
            report("Failed to write dependency file \"%s\": %s\n", targets.dependencyName, failure.c_str());
            return false;
        }
        writeDependencyRule(outputs.dependencies, targets.paths);
        if (!closeOutput(outputs.dependencies)) {
            discardOutputs(outputs);
            report("Failed to write dependency file \"%s\"\n", targets.dependencyName);
            return false;
        }
    }
    return true;
}

// Then the output is put in place, and the header and the dependency file right after it.
int finishRun(RunOutputs& outputs, const Targets& targets) {
    if (!closeOutputs(outputs, targets)) {
        return exitOutputFailed;
    }
    if (!placeOutput(outputs.source)) {
        discardOutput(outputs.header);
        discardOutput(outputs.dependencies);
        if (outputs.source.how == OutputWrite::replaced) {
            report("Failed to replace output file \"%s\": %s\n", targets.outputName,
                   outputs.source.failureReason.c_str());
        } else {
            report("Failed to write output file \"%s\"\n", targets.outputName);
        }
        return exitOutputFailed;
    }
    if (outputs.writesHeader && !placeOutput(outputs.header)) {
        discardOutput(outputs.dependencies);
        report("Failed to write header file \"%s\"\n", targets.headerName);
        return exitOutputFailed;
    }
    if (outputs.writesDependencies && !placeOutput(outputs.dependencies)) {
        report("Failed to write dependency file \"%s\"\n", targets.dependencyName);
        return exitOutputFailed;
    }
    // Putting the files in place changed their directories, which may be searched ones that the
    // rule names: the targets are made the newest, or every build would run the tool again.
    if (outputs.writesDependencies) {
        markNewest(outputs.source);
        if (outputs.writesHeader) {
            markNewest(outputs.header);
        }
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
            if (isTemporaryName(name)) {
                continue;
            }
            // One look-up, or the listing alone, serves the output check and the directory check.
            const FileIdentity entry = listedIdentity(search, path, outputs.ownFiles);
            if (isNoInput(outputs, path, entry)) {
                continue;
            }
            if (countFiles && !entry.isDirectory) {
                ++filesMatched;
                addInputDependency(path);
                // Only strict mode goes on past a full table, to name what it leaves out.
                if (isTableFull()) {
                    reportLeftOut(path);
                    continue;
                }
            }
            if (loadSRecordFile(name.c_str(), protectAdress, path, entry.isDirectory) != 1) {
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
// not at all, and so do the header and the dependency file.
int convertFiles(int argc, char** argv, const CommandLineOptions& options) {
    RunOutputs outputs;
    outputs.writesHeader = !options.headerFile.empty();
    outputs.writesDependencies = !options.dependencyFile.empty();
    Targets targets;
    targets.outputName = argv[1];
    targets.headerName = options.headerFile.c_str();
    targets.dependencyName = options.dependencyFile.c_str();
    // The pairs change the working directory; the rule names the targets from where the run started.
    if (outputs.writesDependencies) {
        targets.paths.push_back(dependencyPath(targets.outputName));
        if (outputs.writesHeader) {
            targets.paths.push_back(dependencyPath(targets.headerName));
        }
    }
    if (!openOutputs(outputs, targets)) {
        return exitOutputFailed;
    }
    outputs.ownFiles = ownFilesOf(outputs);
    progress("Producing output file \"%s\"\n", targets.outputName);
    writeCSourceOpening(outputs.source);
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
        discardOutputs(outputs);
        return exitStrictFailed;
    }
    return finishRun(outputs, targets);
}

namespace {

// The output, the header and the dependency file are three files, however each is spelt.
bool hasDistinctFiles(const CommandLineOptions& options, const char* outputFilename) {
    const std::string& header = options.headerFile;
    const std::string& dependencies = options.dependencyFile;
    if (!dependencies.empty() && isSameTarget(dependencies, outputFilename)) {
        report("The dependency file \"%s\" is the output file\n", dependencies.c_str());
        return false;
    }
    if (!header.empty() && isSameTarget(header, outputFilename)) {
        report("The header file \"%s\" is the output file\n", header.c_str());
        return false;
    }
    if (!header.empty() && !dependencies.empty() && isSameTarget(header, dependencies)) {
        report("The header file \"%s\" is the dependency file\n", header.c_str());
        return false;
    }
    return true;
}

// The header as the C source includes it: from the C source's directory where a relative path
// leads there, since a compiler looks for a quoted #include beside the including file first.
std::string includeName(const std::string& header, const std::string& source) {
    // The compiler goes up from where the C source really lies, whatever links led there.
    const std::string sourceDirectory = physicalDirectory(directoryOf(absolutePath(source)));
    const std::string headerDirectory = physicalDirectory(directoryOf(absolutePath(header)));
    return relativePath(sourceDirectory,
                        joinPath(withTrailingSeparator(headerDirectory), baseNameOf(header)));
}

// Whether a quoted #include line can hold the name as it is: no quote or line end ends it, no
// backslash (which ISO C leaves undefined there) and no "??", which a trigraph would change.
bool isIncludable(const std::string& name) {
    return name.find_first_of("\"\\\r\n") == std::string::npos && name.find("??") == std::string::npos;
}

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
    settings.inputFormat = options.inputFormat;
    settings.quiet = options.quiet;
    settings.tracksDependencies = !options.dependencyFile.empty();
    settings.prefix = options.prefix;
    settings.storage = options.storage;
    settings.crc32 = options.crc32;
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
    if (!hasDistinctFiles(options, operands[1])) {
        report("%s", usageText);
        return exitBadArguments;
    }
    if (!options.headerFile.empty()) {
        runSettings.headerInclude = includeName(options.headerFile, operands[1]);
        if (!isIncludable(runSettings.headerInclude)) {
            report("The header file \"%s\" cannot be named in an #include line\n",
                   options.headerFile.c_str());
            report("%s", usageText);
            return exitBadArguments;
        }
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
