// The dependency file for build systems: which files and directories a run depended on, in
// the Make syntax that compilers write with -MD.
#ifndef ROMWEAVE_DEPENDENCYFILE_H
#define ROMWEAVE_DEPENDENCYFILE_H

#include "SafeOutput.h"

#include <string>
#include <vector>

// In a run that tracks dependencies, these two collect its runSettings.prerequisites.

// An input file that was loaded or tried, named from the working directory.
void addInputDependency(const std::string& path);
// The directory a search listed: the mask's directory part with its separator, or empty for
// the working directory, which shownDirectory names as the caller wrote it.
void addSearchedDirectory(const std::string& directoryPrefix, const std::string& shownDirectory);

// The absolute path by which the rule names path, as GNU make and Ninja take it on every
// system; empty when there is none that they can open (the run then fails, see below).
std::string dependencyPath(const std::string& path);

// Why the rule cannot be written, empty when it can: a path too long for GNU make and Ninja to
// open, or the first of the targets and the prerequisites that they cannot both read back as
// the same name, whatever the escape (one of ; % = | [ " & ' * < > ? ^ ` and backslash or a
// control character in it, a name that ends in ':', or a file's name that ends in a blank or
// ')'; a directory's is named with its separator).
std::string dependencyFailure(const std::vector<std::string>& targets);

// The rule "targets: prerequisites", then an empty rule for each prerequisite so that Make
// does not stop when one of them disappears.
std::string dependencyText(const std::vector<std::string>& targets);

// Writes the rule, with the output's line ends, to the dependency file opened for the run.
void writeDependencyRule(OutputFile& file, const std::vector<std::string>& targets);

// A path as Make and Ninja read it back: blanks, '#' and '$' escaped the way GCC escapes them,
// and ':' as "\:".
std::string makeEscaped(const std::string& path);

#endif
