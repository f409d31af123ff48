// The conversion run: the options and the pairs read, every image loaded and written, and the
// C source, the header and the dependency file put in place together, or none of them.
#include "Run.h"
#include "CHeaderWriter.h"
#include "CSourceWriter.h"
#include "CommandLineOptions.h"
#include "Common.h"
#include "DependencyFile.h"
#include "DirectorySearch.h"
#include "HexDigits.h"
#include "Messages.h"
#include "Paths.h"
#include "Platform.h"
#include "RunSettings.h"
#include "SRecordLoader.h"
#include "SafeOutput.h"
#include "StrictChecks.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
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

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A protected start address as read from its text: the number's low 32 bits, whether the
// number itself (without its sign) needs more bits, and where the text goes on after it.
struct AddressText {
    bool anyDigit = false;
    U32 low32 = 0;
    std::uint64_t magnitude = 0;
    // The magnitude passed 64 bits somewhere; only its low bits were kept.
    bool beyond64Bits = false;
    const char* rest = nullptr;
};

// Reads a number the way "%i" does (sign, then 0x hex, 0 octal or decimal, up to the first
// character that does not fit) but wide and wrapping, so any length keeps its exact low bits.
AddressText readProtectAddress(const char* text) {
    AddressText read;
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
        if ((ptr[1] == 'x' || ptr[1] == 'X') && checkedHexDigit(ptr[2]) < notAHexDigit) {
            base = 16;
            ptr += 2;
        }
    }
    std::uint64_t value = 0;
    for (; checkedHexDigit(*ptr) < base; ++ptr) {
        read.beyond64Bits =
            read.beyond64Bits || value > (std::numeric_limits<std::uint64_t>::max() - 15) / base;
        value = value * base + checkedHexDigit(*ptr);
        read.anyDigit = true;
    }
    read.magnitude = value;
    read.low32 = static_cast<U32>((negative ? 0 - value : value) & 0xFFFFFFFFu);
    read.rest = ptr;
    return read;
}

// Why strict mode refuses an address that the plain reading takes: text after the number, or a
// number wider than the addresses of the run. Empty when it takes it.
std::string addressTextFault(const AddressText& read, int addressBits) {
    if (*read.rest != '\0') {
        return std::string("\"") + read.rest + "\" follows the number";
    }
    if (read.beyond64Bits || read.magnitude >> addressBits != 0) {
        return "the number lies beyond the " + std::to_string(addressBits) + "-bit address space";
    }
    return "";
}

// One pair of the command line: a protected start address and the mask of its inputs.
struct InputPair {
    // The low 32 bits of the number; the 16-bit reading uses only the low 16 of them.
    U32 protectAddress = 0;
    const char* address = nullptr;
    // What strict mode holds against the address's text; empty when nothing.
    std::string addressFault;
    const char* mask = nullptr;
};

// The pairs after the output name, or false, with the address named, when one has no number.
bool parsePairs(int argc, char** argv, std::vector<InputPair>& pairs) {
    for (int argCount = 2; argCount + 1 < argc; argCount += 2) {
        InputPair pair;
        const AddressText read = readProtectAddress(argv[argCount]);
        if (!read.anyDigit) {
            report("Invalid protected start address \"%s\"\n", argv[argCount]);
            return false;
        }
        pair.protectAddress = read.low32;
        pair.address = argv[argCount];
        pair.addressFault = addressTextFault(read, runSettings.addressBits);
        pair.mask = argv[argCount + 1];
        pairs.push_back(pair);
    }
    return true;
}

// Strict mode takes an address only as a whole number that fits the addresses; false, with each
// fault reported, when one does not.
bool hasStrictAddresses(const std::vector<InputPair>& pairs) {
    bool allTaken = true;
    for (const InputPair& pair : pairs) {
        if (!pair.addressFault.empty()) {
            strictError("Invalid protected start address \"%s\": %s", pair.address,
                        pair.addressFault.c_str());
            allTaken = false;
        }
    }
    return allTaken;
}

// An option after the output name reads as an address or a mask, which is seldom what the
// caller meant when the arguments then do not add up.
void reportLateOption(int argc, char** argv) {
    for (int argCount = 2; argCount < argc; ++argCount) {
        if (std::strncmp(argv[argCount], "--", 2) == 0) {
            report("Options come before the output file name: \"%s\" comes after it\n", argv[argCount]);
            return;
        }
    }
}

enum class RunFileRole { source, header, dependencies };

// One of the files the run writes, under the name the caller gave it.
struct RunFile {
    RunFileRole role = RunFileRole::source;
    std::string name;
    OutputFile output;
};

// The files this run writes: the C source first, then the header and the dependency file when
// they are asked for. They are closed and placed in this order.
struct RunOutputs {
    std::vector<RunFile> files;
    // The absolute paths by which the dependency file names its targets: the output, then the
    // header. The pairs change the working directory, so they are taken at the start.
    std::vector<std::string> targetPaths;
    // What a listing tells the files above apart by, once they are open.
    std::vector<OwnFile> ownFiles;
};

OutputFile& sourceOutput(RunOutputs& outputs) {
    return outputs.files.front().output;
}

enum class RunStep { open, write, place };

// Every failure of the run's own files is reported here, with the system's reason.
void reportFailure(const RunFile& file, RunStep step) {
    const char* name = file.name.c_str();
    const char* reason = file.output.failureReason.c_str();
    switch (file.role) {
    case RunFileRole::source:
        if (step == RunStep::open) {
            // The words of old, which build scripts may look for: no reason, no line end.
            report("Failed to open output file \"%s\"", name);
        } else if (step == RunStep::place && file.output.how == OutputWrite::replaced) {
            report("Failed to replace output file \"%s\": %s\n", name, reason);
        } else {
            report("Failed to write output file \"%s\": %s\n", name, reason);
        }
        return;
    case RunFileRole::header:
        report("Failed to write header file \"%s\": %s\n", name, reason);
        return;
    case RunFileRole::dependencies:
        report("Failed to write dependency file \"%s\": %s\n", name, reason);
        return;
    }
}

void discardOutputs(RunOutputs& outputs) {
    for (RunFile& file : outputs.files) {
        discardOutput(file.output);
    }
}

// A file of the set that was placed and could not be put back after a later one failed.
void reportPutBackFailure(const RunFile& file) {
    const char* kind = file.role == RunFileRole::source   ? "output file"
                       : file.role == RunFileRole::header ? "header file"
                                                          : "dependency file";
    report("Failed to put back %s \"%s\": %s\n", kind, file.name.c_str(), file.output.putBackFailure.c_str());
}

// Nothing of the run replaces anything once one of its files has failed.
int failRun(RunOutputs& outputs, const RunFile& failed, RunStep step) {
    discardOutputs(outputs);
    reportFailure(failed, step);
    for (const RunFile& file : outputs.files) {
        if (!file.output.putBackFailure.empty()) {
            reportPutBackFailure(file);
        }
    }
    return exitOutputFailed;
}

// The run's own files, as they were and as they are being written, and every temporary of the
// tool's, this run's or another's, are never read as images. entry: path's identity.
bool isNoInput(const RunOutputs& outputs, const std::string& path, const FileIdentity& entry) {
    for (const RunFile& file : outputs.files) {
        if (isOutputFile(file.output, path, entry)) {
            return true;
        }
    }
    return false;
}

std::vector<OwnFile> ownFilesOf(const RunOutputs& outputs) {
    std::vector<OwnFile> files;
    for (const RunFile& file : outputs.files) {
        files.push_back(
            ownFile(file.output.target, file.output.previousOutput, file.output.fileBeingWritten));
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

// The files are opened before any input is read, the C source last, so that a directory that
// cannot take the dependency file or the header fails the run before the output is touched.
bool openOutputs(RunOutputs& outputs) {
    for (auto file = outputs.files.rbegin(); file != outputs.files.rend(); ++file) {
        if (!openOutput(file->output, file->name)) {
            failRun(outputs, *file, RunStep::open);
            return false;
        }
    }
    outputs.ownFiles = ownFilesOf(outputs);
    return true;
}

// Writes what only the end of the run knows, then writes the file out; the old file is still
// in place.
bool closeRunFile(RunFile& file, const std::vector<std::string>& targetPaths) {
    if (file.role == RunFileRole::header) {
        writeCHeaderFile(file.output);
    } else if (file.role == RunFileRole::dependencies) {
        // A rule that a build would misread is worse than none: the run fails, nothing replaced.
        const std::string failure = dependencyFailure(targetPaths);
        if (!failure.empty()) {
            file.output.failureReason = failure;
            return false;
        }
        writeDependencyRule(file.output, targetPaths);
    }
    return closeOutput(file.output);
}

void markNewest(const OutputFile& output) {
    if (output.how != OutputWrite::streamed) {
        markModifiedNow(output.target);
    }
}

// Every file is written out before any is put in place, so that a header or a dependency file
// that cannot be written leaves the output as it was; then they are placed in order.
int finishRun(RunOutputs& outputs) {
    for (RunFile& file : outputs.files) {
        if (!closeRunFile(file, outputs.targetPaths)) {
            return failRun(outputs, file, RunStep::write);
        }
    }
    std::vector<OutputFile*> placing;
    for (RunFile& file : outputs.files) {
        placing.push_back(&file.output);
    }
    OutputFile* failed = nullptr;
    if (!placeOutputs(placing, failed)) {
        for (const RunFile& file : outputs.files) {
            if (&file.output == failed) {
                return failRun(outputs, file, RunStep::place);
            }
        }
    }
    // Putting the files in place changed their directories, which may be searched ones that the
    // rule names: the targets are made the newest, or every build would run the tool again.
    if (runSettings.tracksDependencies) {
        for (const RunFile& file : outputs.files) {
            if (file.role != RunFileRole::dependencies) {
                markNewest(file.output);
            }
        }
    }
    return exitSuccess;
}

void convertFile(RunOutputs& outputs, S32 protectAdress, const char* inputFilenameMask) {
    // An image that could not be held ends the run, which fails.
    if (runSettings.imageNotHeld) {
        return;
    }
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
            // Loads Intel HEX too, as the run's format says; 1 when the image was recorded.
            if (loadSRecordFile(name.c_str(), protectAdress, path, entry.isDirectory) != 1) {
                if (runSettings.imageNotHeld) {
                    break;
                }
                continue;
            }
            writeCSourceFile(sourceOutput(outputs));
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

RunOutputs runOutputsOf(const char* outputName, const CommandLineOptions& options) {
    RunOutputs outputs;
    outputs.files.push_back({RunFileRole::source, outputName, OutputFile{}});
    if (!options.headerFile.empty()) {
        outputs.files.push_back({RunFileRole::header, options.headerFile, OutputFile{}});
    }
    if (!options.dependencyFile.empty()) {
        outputs.files.push_back({RunFileRole::dependencies, options.dependencyFile, OutputFile{}});
        for (const RunFile& file : outputs.files) {
            if (file.role != RunFileRole::dependencies) {
                outputs.targetPaths.push_back(dependencyPath(file.name));
            }
        }
    }
    return outputs;
}

// The locks of the run's files, which it holds from the first write to the last placement: two
// runs into the same files take turns, so the set stays one run's.
std::vector<std::string> outputLocks(const RunOutputs& outputs) {
    std::vector<std::string> locks;
    for (const RunFile& file : outputs.files) {
        // A device needs none, and a name that is not absolute would be removed from elsewhere.
        const std::string target = file.name.empty() ? "" : finalTarget(file.name);
        if (pathKind(file.name) != PathKind::other && isAbsolutePath(target)) {
            locks.push_back(lockFileName(target));
        }
    }
    return locks;
}

int convertLocked(RunOutputs& outputs, const char* outputName, const std::vector<InputPair>& pairs) {
    if (!openOutputs(outputs)) {
        return exitOutputFailed;
    }
    progress("Producing output file \"%s\"\n", outputName);
    writeCSourceOpening(sourceOutput(outputs));
    for (const InputPair& pair : pairs) {
        convertFile(outputs, static_cast<S32>(pair.protectAddress), pair.mask);
    }
    if (runSettings.imageNotHeld) {
        discardOutputs(outputs);
        return exitOutputFailed;
    }
    writeCSourceTrailer(sourceOutput(outputs));
    if (runSettings.strict && flashImageNumber == 0) {
        strictError("no image: the table is empty, which is not valid ISO C");
    }
    if (runSettings.strictErrorCount > 0) {
        discardOutputs(outputs);
        return exitStrictFailed;
    }
    return finishRun(outputs);
}

// Runs the whole conversion and returns the exit status: the output file appears complete or
// not at all, and so do the header and the dependency file, all of one run.
int convertFiles(const char* outputName, const std::vector<InputPair>& pairs,
                 const CommandLineOptions& options) {
    RunOutputs outputs = runOutputsOf(outputName, options);
    lockFiles(outputLocks(outputs));
    const int status = convertLocked(outputs, outputName, pairs);
    unlockFiles();
    return status;
}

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
    // The compiler goes up from the C source's directory: on POSIX from where it really lies,
    // whatever links led there; on Windows through the folders as named.
    const std::string headerPath = absolutePath(header);
    const std::string sourceDirectory = physicalDirectory(directoryOf(absolutePath(source)));
    const std::string headerDirectory = physicalDirectory(directoryOf(headerPath));
    // The header's name as the file is called, which on Windows need not be as it was typed.
    return relativePath(sourceDirectory,
                        joinPath(withTrailingSeparator(headerDirectory), baseNameOf(headerPath)));
}

// A device as the header or the dependency file takes the text and keeps nothing: no compiler
// could include it, nor Make read the rule back. Windows takes NUL or aux.h for one.
bool namesNoDevice(const CommandLineOptions& options) {
#ifdef _WIN32
    const std::pair<const std::string*, const char*> files[] = {{&options.headerFile, "header"},
                                                                {&options.dependencyFile, "dependency"}};
    for (const auto& [name, role] : files) {
        if (!name->empty() && isDeviceName(*name)) {
            report("The %s file \"%s\" is the device %s, not a file\n", role, name->c_str(),
                   absolutePath(*name).c_str());
            return false;
        }
    }
#else
    (void)options;
#endif
    return true;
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

RunSettings runSettingsOf(const CommandLineOptions& options) {
    RunSettings settings;
    settings.strict = options.strict;
    settings.inputFormat = options.inputFormat;
    settings.quiet = options.quiet;
    settings.tracksDependencies = !options.dependencyFile.empty();
    settings.prefix = options.prefix;
    settings.storage = options.storage;
    settings.crc32 = options.crc32;
    settings.types = options.types;
    settings.addressBits = options.addressBits;
    settings.maxImageSize = options.maxImageSize;
    settings.startDirectory = currentDirectory();
    return settings;
}

} // namespace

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
    startRun(runSettingsOf(options));
    // From here on the arguments read as if no option had been given.
    std::vector<char*> operands = {argv[0]};
    operands.insert(operands.end(), argv + options.firstOperand, argv + argc);
    const int operandCount = static_cast<int>(operands.size());
    operands.push_back(nullptr);
    // An address without its mask counts as a missing argument.
    if (operandCount < 3 || operandCount % 2 != 0) {
        report("Arguments(s) missing\n");
        reportLateOption(operandCount, operands.data());
        report("%s", usageText);
        return exitBadArguments;
    }
    std::vector<InputPair> pairs;
    if (!parsePairs(operandCount, operands.data(), pairs)) {
        reportLateOption(operandCount, operands.data());
        report("%s", usageText);
        return exitBadArguments;
    }
    const char* outputName = operands[1];
    if (!hasDistinctFiles(options, outputName)) {
        report("%s", optionsUsageText);
        return exitBadArguments;
    }
    if (!namesNoDevice(options)) {
        report("%s", optionsUsageText);
        return exitBadArguments;
    }
    if (!options.headerFile.empty()) {
        runSettings.headerInclude = includeName(options.headerFile, outputName);
        if (!isIncludable(runSettings.headerInclude)) {
            report("The header file \"%s\" cannot be named in an #include line\n",
                   options.headerFile.c_str());
            report("%s", optionsUsageText);
            return exitBadArguments;
        }
    }
    if (runSettings.strict && !hasStrictAddresses(pairs)) {
        return exitStrictFailed;
    }
    return convertFiles(outputName, pairs, options);
}
