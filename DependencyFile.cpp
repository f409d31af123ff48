#include "DependencyFile.h"
#include "Common.h"
#include "DirectorySearch.h"
#include "Platform.h"
#include "RunSettings.h"

#include <algorithm>
#include <vector>

namespace {

void addPrerequisite(const std::string& path) {
    std::vector<std::string>& prerequisites = runSettings.prerequisites;
    if (std::find(prerequisites.begin(), prerequisites.end(), path) == prerequisites.end()) {
        prerequisites.push_back(path);
    }
}

bool isSeparator(char c) {
    return c == '/' || c == '\\';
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
    std::string directory =
        directoryPrefix.empty() ? currentDirectory() : absolutePath(entryPath(directoryPrefix, ""));
    // "/fw/" and "C:\fw\" lose their last separator; "/" and "C:\" keep it.
    while (directory.size() > 1 && isSeparator(directory.back()) && directory[directory.size() - 2] != ':') {
        directory.pop_back();
    }
    if (isDirectory(directory)) {
        addPrerequisite(directory);
    }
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
        } else if (c == '#') {
            escaped += '\\';
        } else if (c == '$') {
            escaped += '$';
        }
        escaped += c;
    }
    return escaped;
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
    std::string text;
    // "\n" as the output's own line end, so the file reads as text on every system.
    for (const char c : dependencyText(target)) {
        text += c == '\n' ? std::string(outputLineEnd) : std::string(1, c);
    }
    writeOutput(file, text.data(), text.size());
}
