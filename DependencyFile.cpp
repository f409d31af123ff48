// The Make rule of a run's inputs and searched directories, escaped as GCC escapes its own.
#include "DependencyFile.h"
#include "Common.h"
#include "HexDigits.h"
#include "Paths.h"
#include "Platform.h"
#include "RunSettings.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace {

void addPrerequisite(const std::string& path) {
    std::vector<std::string>& prerequisites = runSettings.prerequisites;
    if (std::find(prerequisites.begin(), prerequisites.end(), path) == prerequisites.end()) {
        prerequisites.push_back(path);
    }
}

// The colon of a drive ("C:/fw"), which both read as part of the path, as GCC writes it.
bool isDriveColon(const std::string& path, std::size_t at) {
    return at == 1 && std::isalpha(static_cast<unsigned char>(path[0])) != 0;
}

// The first path that GNU make and Ninja could not open is the one the error names.
void noteTooLong(const std::string& reason) {
    if (runSettings.dependencyPathFailure.empty()) {
        runSettings.dependencyPathFailure = reason;
    }
}

// shown names the path in the error when the system cannot name the working directory.
std::string absoluteDependencyPath(const std::string& path, const std::string& shown) {
    std::string absolute = portablePath(absolutePath(path));
    if (!isAbsolutePath(absolute)) {
        noteTooLong("the absolute path of \"" + shown + "\" is too long for GNU make and Ninja");
        return "";
    }
    if (absolute.size() > longestPathName()) {
        noteTooLong("the path \"" + absolute + "\" is too long for GNU make and Ninja");
        return "";
    }
    return absolute;
}

// What no escape makes GNU make and Ninja 1.11 both read back as the same name: ';', '%', '='
// and '|' are syntax to make, '[' begins a pattern that make expands (its "\[" Ninja reads as a
// backslash), the rest ends or splits a name in Ninja's reading, and a line end ends the rule.
// Backslashes need no escape on Windows, where the rule's paths use '/'.
const char* const unreadableCharacters = ";%=|[\t\n\r\"&'*<>?^`\\";

// Ninja ends a name at any of them, not only at a tab or a line end.
bool isControlCharacter(char c) {
    const auto code = static_cast<unsigned char>(c);
    return code < 0x20 || code == 0x7F;
}

// make squeezes a blank at the end of a name into the line break after it, and reads a name
// that ends in ')' as a member of an archive.
bool hasUnreadableEnd(const std::string& path) {
    return !path.empty() && (path.back() == ' ' || path.back() == ')');
}

// A directory whose name ends so is named with its separator, which both read as the directory.
std::string withReadableEnd(const std::string& directory) {
    return hasUnreadableEnd(directory) ? directory + "/" : directory;
}

} // namespace

std::string dependencyPath(const std::string& path) {
    return absoluteDependencyPath(path, path);
}

void addInputDependency(const std::string& path) {
    if (runSettings.tracksDependencies) {
        const std::string absolute = dependencyPath(path);
        if (!absolute.empty()) {
            addPrerequisite(absolute);
        }
    }
}

void addSearchedDirectory(const std::string& directoryPrefix, const std::string& shownDirectory) {
    if (!runSettings.tracksDependencies) {
        return;
    }
    // "/fw/" and "C:\fw\" lose their last separator; "/" and "C:\" keep it.
    std::string directory = withoutTrailingSeparators(absoluteDependencyPath(
        directoryPrefix.empty() ? currentDirectory() : joinPath(directoryPrefix, ""), shownDirectory));
    if (directory.empty()) {
        return;
    }
    // A directory that is not there yet is watched through its nearest parent that is, which
    // changes when it is made.
    while (!isDirectory(directory)) {
        const std::string parent = withoutTrailingSeparators(directoryOf(directory));
        if (parent.empty() || parent == directory) {
            return;
        }
        directory = parent;
    }
    addPrerequisite(withReadableEnd(directory));
}

std::string makeEscaped(const std::string& path) {
    std::string escaped;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        if (c == ' ' || c == '#' || (c == ':' && !isDriveColon(path, i))) {
            // "\:" is a colon in a name to GNU make and to Ninja alike, not a rule's separator.
            escaped += '\\';
        } else if (c == '$') {
            escaped += '$';
        }
        escaped += c;
    }
    return escaped;
}

std::string dependencyFailure(const std::vector<std::string>& targets) {
    if (!runSettings.dependencyPathFailure.empty()) {
        return runSettings.dependencyPathFailure;
    }
    const auto unreadable = [](const std::string& path) {
        return path.find_first_of(unreadableCharacters) != std::string::npos || hasUnreadableEnd(path) ||
               std::any_of(path.begin(), path.end(), isControlCharacter) ||
               (!path.empty() && path.back() == ':');
    };
    const std::vector<std::string>& prerequisites = runSettings.prerequisites;
    for (const std::vector<std::string>* paths : {&targets, &prerequisites}) {
        const auto found = std::find_if(paths->begin(), paths->end(), unreadable);
        if (found != paths->end()) {
            return "GNU make and Ninja cannot both read \"" + hexEscaped(*found, "") + "\"";
        }
    }
    return "";
}

std::string dependencyText(const std::vector<std::string>& targets) {
    std::string text;
    for (const std::string& target : targets) {
        text += (text.empty() ? "" : " ") + makeEscaped(target);
    }
    text += ":";
    for (const std::string& prerequisite : runSettings.prerequisites) {
        text += " \\\n " + makeEscaped(prerequisite);
    }
    text += "\n";
    for (const std::string& prerequisite : runSettings.prerequisites) {
        text += "\n" + makeEscaped(prerequisite) + ":\n";
    }
    return text;
}

void writeDependencyRule(OutputFile& file, const std::vector<std::string>& targets) {
    // The output's own line ends, so that the file reads as text on every system.
    const std::string text = withOutputLineEnds(dependencyText(targets));
    writeOutput(file, text.data(), text.size());
}
