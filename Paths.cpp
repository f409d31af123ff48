// Path rules as text: separators and roots per system, masks written for Windows everywhere.
#include "Paths.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace {

bool isMaskSeparator(char c) {
    return c == '\\' || c == '/';
}

#ifdef _WIN32
bool isDriveLetter(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) != 0;
}
#endif

// Looks for the system's own separators, unlike splitMask, so on POSIX a backslash is not found
// here. The index is kept one too high so that the unsigned counter can stop at 0 without
// wrapping.
std::size_t lastSeparator(const std::string& path) {
    for (std::size_t i = path.size(); i > 0; --i) {
        if (isPathSeparator(path[i - 1])) {
            return i - 1;
        }
    }
    return std::string::npos;
}

// The directory part ends at the last separator; a root ("\", "C:\") keeps its separator,
// since without it the change would go to the current directory of that drive.
std::string maskDirectory(const std::string& mask, std::size_t separator) {
    // The test for 0 comes first, as it keeps separator - 1 inside the string. "C:\*.s19" has its
    // separator at 2 after a ':', so the result is "C:\", while "fw\*.s19" gives "fw".
    const bool isRoot = separator == 0 || mask[separator - 1] == ':';
    return mask.substr(0, isRoot ? separator + 1 : separator);
}

// The root ("/", "C:/", "//server/share/") and the parts of an absolute path in portablePath's
// form, "." and ".." taken as they read (".." at the root stays there).
struct PathParts {
    std::string root;
    std::vector<std::string> parts;
};

std::size_t rootLength(const std::string& path) {
#ifdef _WIN32
    if (path.size() >= 3 && isDriveLetter(path[0]) && path[1] == ':') {
        return 3;
    }
    if (path.size() >= 2 && isMaskSeparator(path[0]) && isMaskSeparator(path[1])) {
        // "\\server\share\": the two parts after the separators belong to the root.
        std::size_t end = 2;
        // For "//server/share/fw" end goes from 2 to 9, then to 15, just past the separator after
        // the share. The min keeps it within a path that stops earlier.
        for (int part = 0; part < 2 && end < path.size(); ++part) {
            while (end < path.size() && !isMaskSeparator(path[end])) {
                ++end;
            }
            end = std::min(end + 1, path.size());
        }
        return end;
    }
#endif
    return path.empty() || !isPathSeparator(path[0]) ? 0 : 1;
}

PathParts pathParts(const std::string& path) {
    PathParts result;
    const std::size_t root = rootLength(path);
    result.root = path.substr(0, root);
    std::string part;
    // Runs one step past the last character, so that a final part with no separator after it is
    // handled too. "/fw/./a/../b" yields "fw" and "b"; doubled separators give empty parts, which
    // are dropped.
    for (std::size_t i = root; i <= path.size(); ++i) {
        if (i < path.size() && !isPathSeparator(path[i])) {
            part += path[i];
            continue;
        }
        if (part == "..") {
            if (!result.parts.empty()) {
                result.parts.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            result.parts.push_back(part);
        }
        part.clear();
    }
    return result;
}

} // namespace

bool isPathSeparator(char c) {
#ifdef _WIN32
    return isMaskSeparator(c);
#else
    return c == '/';
#endif
}

std::string directoryOf(const std::string& path) {
    const std::size_t separator = lastSeparator(path);
    return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

std::string baseNameOf(const std::string& path) {
    const std::size_t separator = lastSeparator(path);
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string withTrailingSeparator(const std::string& path) {
    // An empty path must stay empty, since a separator alone would name the root.
    if (path.empty() || isPathSeparator(path.back())) {
        return path;
    }
#ifdef _WIN32
    return path + '\\';
#else
    return path + '/';
#endif
}

std::string withoutTrailingSeparators(const std::string& path) {
    std::string trimmed = path;
    // The size test keeps "/" whole and makes size() - 2 a valid index; the ':' test stops at
    // "C:\".
    while (trimmed.size() > 1 && isPathSeparator(trimmed.back()) && trimmed[trimmed.size() - 2] != ':') {
        trimmed.pop_back();
    }
    return trimmed;
}

std::size_t driveDirectoryLength(const std::string& mask) {
#ifdef _WIN32
    return mask.size() >= 2 && isDriveLetter(mask[0]) && mask[1] == ':' ? 2 : 0;
#else
    (void)mask;
    return 0;
#endif
}

MaskParts splitMask(const std::string& mask) {
    MaskParts parts;
    // A backslash counts here on every system, so the mask is split before withSystemSeparators
    // has touched it.
    const auto separator = std::find_if(mask.rbegin(), mask.rend(), isMaskSeparator);
    const std::size_t drive = driveDirectoryLength(mask);
    if (separator != mask.rend()) {
        // The distance to rend counts the characters up to and including the separator, hence the
        // - 1: in "fw\*.s19" it is 3, and the separator is at 2.
        const auto at = static_cast<std::size_t>(mask.rend() - separator - 1);
        parts.directory = maskDirectory(mask, at);
        parts.prefix = mask.substr(0, at + 1);
        parts.pattern = mask.substr(at + 1);
        parts.hasDirectory = true;
    } else if (drive > 0) {
        // "C:*.s19" gives "C:" and "*.s19". No separator is added, as "C:\" would mean the drive's
        // root instead of its current directory.
        parts.directory = mask.substr(0, drive);
        parts.prefix = parts.directory;
        parts.pattern = mask.substr(drive);
        parts.hasDirectory = true;
    } else {
        // The prefix stays empty, so joinPath returns an entry's bare name.
        parts.directory = mask;
        parts.pattern = mask;
    }
    return parts;
}

std::string withSystemSeparators(std::string path) {
#ifndef _WIN32
    std::replace(path.begin(), path.end(), '\\', '/');
#endif
    return path;
}

std::string joinPath(const std::string& directoryPrefix, const std::string& name) {
    // Only the prefix is converted: on POSIX a backslash in the entry's name belongs to that name.
    return withSystemSeparators(directoryPrefix) + name;
}

bool isAbsolutePath(const std::string& path) {
#ifdef _WIN32
    const bool driveRoot =
        path.size() >= 3 && isDriveLetter(path[0]) && path[1] == ':' && isMaskSeparator(path[2]);
    return driveRoot || (path.size() >= 2 && isMaskSeparator(path[0]) && isMaskSeparator(path[1]));
#else
    return !path.empty() && path[0] == '/';
#endif
}

std::string portablePath(std::string path) {
#ifdef _WIN32
    const std::string longForm = "\\\\?\\";
    const std::string longNetworkForm = longForm + "UNC\\";
    // The network form begins with the plain long form, so it has to be tested first; otherwise
    // "UNC\" would be left at the front.
    if (path.compare(0, longNetworkForm.size(), longNetworkForm) == 0) {
        path.replace(0, longNetworkForm.size(), "\\\\");
    } else if (path.compare(0, longForm.size(), longForm) == 0) {
        path.erase(0, longForm.size());
    }
    std::replace(path.begin(), path.end(), '\\', '/');
#endif
    return path;
}

std::string comparablePath(std::string path) {
#ifdef _WIN32
    for (char& c : path) {
        c = c == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
#endif
    return path;
}

std::string relativePath(const std::string& directory, const std::string& path) {
    const PathParts from = pathParts(portablePath(directory));
    const PathParts to = pathParts(portablePath(path));
    if (comparablePath(from.root) != comparablePath(to.root)) {
        return portablePath(path);
    }
    // Whole parts are compared, so "/fw" and "/fw2" share none. From "/out/dep" to "/out/obj/a.o"
    // one part is common, one "../" leaves "dep", and the result is "../obj/a.o". Equal paths give
    // an empty string.
    std::size_t common = 0;
    while (common < from.parts.size() && common < to.parts.size() &&
           comparablePath(from.parts[common]) == comparablePath(to.parts[common])) {
        ++common;
    }
    std::string relative;
    for (std::size_t i = common; i < from.parts.size(); ++i) {
        relative += "../";
    }
    for (std::size_t i = common; i < to.parts.size(); ++i) {
        relative += to.parts[i] + (i + 1 < to.parts.size() ? "/" : "");
    }
    return relative;
}
