// The Make rule of a run's inputs and searched directories, escaped as GCC escapes its own.
#include "DependencyFile.h"
#include "Common.h"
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

} // namespace

void addInputDependency(const std::string& path) {
    if (runSettings.tracksDependencies) {
        addPrerequisite(absolutePath(path));
    }
}

void addSearchedDirectory(const std::string& directoryPrefix) {
    if (!runSettings.tracksDependencies) {
        return;
    }
    // "/fw/" and "C:\fw\" lose their last separator; "/" and "C:\" keep it.
    std::string directory = withoutTrailingSeparators(
        directoryPrefix.empty() ? currentDirectory() : absolutePath(joinPath(directoryPrefix, "")));
    // A directory that is not there yet is watched through its nearest parent that is, which
    // changes when it is made.
    while (!isDirectory(directory)) {
        const std::string parent = withoutTrailingSeparators(directoryOf(directory));
        if (parent.empty() || parent == directory) {
            return;
        }
        directory = parent;
    }
    addPrerequisite(directory);
}

std::string makeEscaped(const std::string& path) {
    std::string escaped;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        if (c == ' ' || c == '\t') {
            // Backslashes before a blank are doubled, so that they stay backslashes.
            for (std::size_t j = i; j > 0 && path[j - 1] == '\\'; --j) {
                escaped += '\\';
            }
            escaped += '\\';
        } else if (c == '#' || (c == ':' && !isDriveColon(path, i))) {
            // "\:" is a colon in a name to GNU make and to Ninja alike, not a rule's separator.
            escaped += '\\';
        } else if (c == '$') {
            escaped += '$';
        }
        escaped += c;
    }
    return escaped;
}

std::string unreadableDependency(const std::string& target) {
    const auto unreadable = [](const std::string& path) {
        return path.find_first_of(";%=\t\n\r") != std::string::npos;
    };
    if (unreadable(target)) {
        return target;
    }
    const auto found =
        std::find_if(runSettings.prerequisites.begin(), runSettings.prerequisites.end(), unreadable);
    return found == runSettings.prerequisites.end() ? std::string() : *found;
}

std::string dependencyText(const std::string& target) {
    std::string text = makeEscaped(target) + ":";
    for (const std::string& prerequisite : runSettings.prerequisites) {
        text += " \\\n " + makeEscaped(prerequisite);
    }
    text += "\n";
    for (const std::string& prerequisite : runSettings.prerequisites) {
        text += "\n" + makeEscaped(prerequisite) + ":\n";
    }
    return text;
}

void writeDependencyRule(OutputFile& file, const std::string& target) {
    // The output's own line ends, so that the file reads as text on every system.
    const std::string text = withOutputLineEnds(dependencyText(target));
    writeOutput(file, text.data(), text.size());
}
