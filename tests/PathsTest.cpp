// The path rules: a mask's parts, directory and base names, trailing separators, joining,
// absolute paths and comparison, on the system the tests are built for.
#include "Paths.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks the path functions through tables of inputs and expected results, with a few single
// checks beside them. This constant tells which system the tests are built for, and the tests use
// it to pick the expected value wherever Windows and POSIX differ, mostly over whether a backslash
// separates names. Each failing table row prints its input, and the loop goes on to the next row.
constexpr bool windowsBuild() {
#ifdef _WIN32
    return true;
#else
    return false;
#endif
}

// Prefix plus pattern gives back the mask as it was typed, while directory is the prefix without
// its trailing separator, unless that separator is a root's. Without a directory part, directory
// holds the whole mask and hasDirectory is false. The rows fill the fields by position, so their
// order matters.
struct MaskCase {
    std::string mask;
    std::string directory;
    std::string prefix;
    std::string pattern;
    bool hasDirectory;
};

TEST(PathsTest, MasksSplitAtTheirLastSeparatorOfEitherKind) {
    std::vector<MaskCase> cases = {
        {"fw*.s19", "fw*.s19", "", "fw*.s19", false},
        {"fw\\*.s19", "fw", "fw\\", "*.s19", true},
        {"fw/*.s19", "fw", "fw/", "*.s19", true},
        {"a/b\\c/*.s19", "a/b\\c", "a/b\\c/", "*.s19", true},
        {"..\\fw\\fw*.s19", "..\\fw", "..\\fw\\", "fw*.s19", true},
        // A root keeps its separator, or the change would go nowhere.
        {"/*.s19", "/", "/", "*.s19", true},
        {"\\*.s19", "\\", "\\", "*.s19", true},
        {"C:\\*.s19", "C:\\", "C:\\", "*.s19", true},
        {"fw/", "fw", "fw/", "", true},
        {"", "", "", "", false},
    };
    // A drive letter splits a mask without any separator, but only on Windows; elsewhere "C:" is
    // the beginning of an ordinary file name.
    if (windowsBuild()) {
        cases.push_back({"C:*.s19", "C:", "C:", "*.s19", true});
    } else {
        cases.push_back({"C:*.s19", "C:*.s19", "", "C:*.s19", false});
    }
    for (const MaskCase& c : cases) {
        const MaskParts parts = splitMask(c.mask);
        EXPECT_EQ(parts.directory, c.directory) << c.mask;
        EXPECT_EQ(parts.prefix, c.prefix) << c.mask;
        EXPECT_EQ(parts.pattern, c.pattern) << c.mask;
        EXPECT_EQ(parts.hasDirectory, c.hasDirectory) << c.mask;
    }
}

TEST(PathsTest, DirectoryAndBaseNamesFollowTheSystemsSeparators) {
    const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> cases = {
        {"/tmp/out.c", {"/tmp/", "out.c"}},
        {"out.c", {"", "out.c"}},
        {"/out.c", {"/", "out.c"}},
        {"fw/", {"fw/", ""}},
        // A backslash is part of a POSIX name, and a separator on Windows.
        {"a\\b.c", windowsBuild() ? std::pair<std::string, std::string>{"a\\", "b.c"}
                                  : std::pair<std::string, std::string>{"", "a\\b.c"}},
    };
    for (const auto& [path, parts] : cases) {
        EXPECT_EQ(directoryOf(path), parts.first) << path;
        EXPECT_EQ(baseNameOf(path), parts.second) << path;
        // The directory keeps its separator, so the two parts together lose nothing: "/tmp/" and
        // "out.c" give "/tmp/out.c".
        EXPECT_EQ(directoryOf(path) + baseNameOf(path), path) << path;
    }
}

TEST(PathsTest, TrailingSeparatorsGoButARootKeepsItsOwn) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/fw/", "/fw"}, {"/fw//", "/fw"}, {"/", "/"},          {"//", "/"},
        {"fw", "fw"},    {"", ""},         {"C:/fw/", "C:/fw"}, {"C:/", "C:/"},
    };
    for (const auto& [path, trimmed] : cases) {
        EXPECT_EQ(withoutTrailingSeparators(path), trimmed) << path;
    }
    EXPECT_EQ(withoutTrailingSeparators("C:\\fw\\"), windowsBuild() ? "C:\\fw" : "C:\\fw\\");
    EXPECT_EQ(withTrailingSeparator("/fw"), windowsBuild() ? "/fw\\" : "/fw/");
    EXPECT_EQ(withTrailingSeparator("/fw/"), "/fw/");
    // An empty path stays empty, since a separator added to it would name the root instead.
    EXPECT_EQ(withTrailingSeparator(""), "");
    // Both builds agree for different reasons: on Windows this is a drive's root, on POSIX the
    // backslash belongs to the name.
    EXPECT_EQ(withoutTrailingSeparators("C:\\"), "C:\\");
}

TEST(PathsTest, EntriesJoinTheirMasksDirectoryInTheSystemsForm) {
    EXPECT_EQ(joinPath("", "a.s19"), "a.s19");
    EXPECT_EQ(joinPath("fw/", "a.s19"), "fw/a.s19");
    // The directory's own separators change too on POSIX, whereas Windows accepts either kind and
    // leaves them as they stand.
    EXPECT_EQ(joinPath("a\\fw\\", "b.s19"), windowsBuild() ? "a\\fw\\b.s19" : "a/fw/b.s19");
    EXPECT_EQ(withSystemSeparators("a\\b/c"), windowsBuild() ? "a\\b/c" : "a/b/c");
}

TEST(PathsTest, AbsolutePathsAndTheSpellingsThatCompareAlike) {
    EXPECT_TRUE(isAbsolutePath(windowsBuild() ? "C:\\fw" : "/fw"));
    EXPECT_FALSE(isAbsolutePath("fw/a.s19"));
    EXPECT_FALSE(isAbsolutePath(""));
    EXPECT_EQ(isAbsolutePath("\\\\server\\share\\fw"), windowsBuild());
    // A drive without a root is relative to that drive's current directory on Windows, and a plain
    // name on POSIX.
    EXPECT_EQ(isAbsolutePath("C:fw"), false);
    // Letter case and the kind of separator are ignored on Windows only; on POSIX these are two
    // different files.
    EXPECT_EQ(comparablePath("C:\\Fw/A.s19") == comparablePath("c:/fw\\a.S19"), windowsBuild());
    EXPECT_EQ(comparablePath("/fw/a.s19"), "/fw/a.s19");
}

TEST(PathsTest, PortablePathsAreTheFormThatMakeAndNinjaReadOnWindows) {
    struct Case {
        std::string path;
        std::string onWindows;
    };
    // The extended-length prefix is dropped before a drive, and its UNC form becomes the two
    // leading slashes of a share.
    const std::vector<Case> cases = {
        {"C:\\fw\\a.s19", "C:/fw/a.s19"},
        {"\\\\?\\C:\\fw\\a.s19", "C:/fw/a.s19"},
        {"\\\\?\\UNC\\server\\share\\a.s19", "//server/share/a.s19"},
        {"\\\\server\\share\\a.s19", "//server/share/a.s19"},
        {"/fw/a\\b.s19", "/fw/a/b.s19"},
    };
    for (const Case& c : cases) {
        // On POSIX a backslash is part of a name, so every path stays as it is.
        EXPECT_EQ(portablePath(c.path), windowsBuild() ? c.onWindows : c.path) << c.path;
    }
}

TEST(PathsTest, RelativePathsLeadFromADirectoryToAPath) {
    struct Case {
        std::string directory;
        std::string path;
        std::string relative;
    };
    // The directory counts as one with or without its trailing separator, "." and ".." are
    // resolved first, and ".." at the root stays there. From /a/b/c/ to /t.h, three directories
    // are left, hence three "..".
    std::vector<Case> cases = {
        {"/fw/src/", "/fw/src/t.h", "t.h"},
        {"/fw/src", "/fw/include/t.h", "../include/t.h"},
        {"/fw/./src/../src/", "/fw/src/inc/./t.h", "inc/t.h"},
        {"/", "/t.h", "t.h"},
        {"/a/b/c/", "/t.h", "../../../t.h"},
        {"/../fw/", "/fw/t.h", "t.h"},
    };
    if (windowsBuild()) {
        // Names match whatever their case, and results use forward slashes. No relative path leads
        // to another drive or share, so the full path is expected there.
        cases.insert(cases.end(), {
                                      {"C:\\fw\\src\\", "C:\\fw\\include\\t.h", "../include/t.h"},
                                      {"c:\\FW\\src", "C:/fw/SRC/t.h", "t.h"},
                                      {"C:\\fw\\", "D:\\fw\\t.h", "D:/fw/t.h"},
                                      {"\\\\server\\share\\fw\\", "\\\\server\\share\\t.h", "../t.h"},
                                      {"\\\\server\\one\\", "\\\\server\\two\\t.h", "//server/two/t.h"},
                                  });
    }
    for (const Case& c : cases) {
        EXPECT_EQ(relativePath(c.directory, c.path), c.relative) << c.directory << " to " << c.path;
    }
}

} // namespace
