// The POSIX directory search on its own: wildcards matched by the Windows rules (case-sensitive),
// UTF-8 names, missing directories, and changing directory by a path with backslashes.
#include "DirectorySearch.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

std::vector<std::string> matches(const std::string& mask) {
    std::vector<std::string> names;
    DirectorySearch search;
    if (openSearch(search, mask)) {
        std::string name;
        while (nextMatch(search, name)) {
            names.push_back(name);
        }
        closeSearch(search);
    }
    return names;
}

using Names = std::vector<std::string>;

TEST(DirectorySearchTest, WildcardsFollowTheWindowsRulesCaseSensitively) {
    ScratchDirectory scratch;
    for (const char* name :
         {"a.s19", "ab.s19", "abc.s19", "B.s19", "fw1.S19", "x[1].s19", "noext", ".hidden"}) {
        writeFile(scratch.path / name, "");
    }
    fs::create_directory(scratch.path / "sub.s19");
    const std::string dir = scratch.path.string() + "/";
    const std::pair<std::string, Names> cases[] = {
        {"*.s19", {"B.s19", "a.s19", "ab.s19", "abc.s19", "sub.s19", "x[1].s19"}},
        {"?.s19", {"B.s19", "a.s19"}},
        {"a?*.s19", {"ab.s19", "abc.s19"}},
        {"a*c.s19", {"abc.s19"}},
        {"*.S19", {"fw1.S19"}},
        {"x[1].s19", {"x[1].s19"}},
        {"x?1?.s19", {"x[1].s19"}},
        {"noext", {"noext"}},
        {"*",
         {".", "..", ".hidden", "B.s19", "a.s19", "ab.s19", "abc.s19", "fw1.S19", "noext", "sub.s19",
          "x[1].s19"}},
        {".*", {".", "..", ".hidden"}},
        {"**.s1?", {"B.s19", "a.s19", "ab.s19", "abc.s19", "sub.s19", "x[1].s19"}},
        {"*.hex", {}},
        {"", {}},
    };
    for (const auto& [pattern, expected] : cases) {
        EXPECT_EQ(matches(dir + pattern), expected) << pattern;
    }
    // A backslash separates directories in masks here too.
    EXPECT_EQ(matches(scratch.path.string() + "\\?.s19"), (Names{"B.s19", "a.s19"}));
    EXPECT_EQ(matches(scratch.path.string() + "/missing/*.s19"), Names{});
}

TEST(DirectorySearchTest, QuestionMarkMatchesOneUtf8Character) {
    ScratchDirectory scratch;
    const char* const names[] = {
        "xe.s19",
        "x\xC3\xA9.s19",         // U+00E9, two bytes
        "x\xE2\x82\xAC.s19",     // U+20AC, three bytes
        "x\xF0\x9F\x98\x80.s19", // U+1F600, four bytes
        // The first or last character of each lead byte's range.
        "x\xC2\x80.s19",         // U+0080
        "x\xDF\xBF.s19",         // U+07FF
        "x\xE0\xA0\x80.s19",     // U+0800
        "x\xED\x9F\xBF.s19",     // U+D7FF, below the surrogates
        "x\xEF\xBD\x86.s19",     // U+FF46, a fullwidth letter
        "x\xF0\x90\x80\x80.s19", // U+10000
        "x\xF4\x8F\xBF\xBF.s19", // U+10FFFF
        "x\xC3\xA9\xC3\xA9.s19", // two characters
        "x\xC3.s19",             // a lead byte without its continuation
        "x\xA9.s19",             // a continuation byte without its lead
        "x\xE2\x82.s19",         // a sequence cut short: two characters
        "x\xC0\xAF.s19",         // an overlong '/': two characters
        "x\xE0\x80\xAF.s19",     // an overlong '/' in three bytes: three characters
        "x\xF0\x80\x80\xAF.s19", // an overlong '/' in four bytes: four characters
        "x\xED\xA0\x80.s19",     // a surrogate: three characters
        "x\xF4\x90\x80\x80.s19", // above U+10FFFF: four characters
    };
    for (const char* name : names) {
        writeFile(scratch.path / name, "");
    }
    const std::string dir = scratch.path.string() + "/";
    const std::pair<std::string, Names> cases[] = {
        {"x?.s19",
         {"xe.s19", "x\xA9.s19", "x\xC2\x80.s19", "x\xC3.s19", "x\xC3\xA9.s19", "x\xDF\xBF.s19",
          "x\xE0\xA0\x80.s19", "x\xE2\x82\xAC.s19", "x\xED\x9F\xBF.s19", "x\xEF\xBD\x86.s19",
          "x\xF0\x90\x80\x80.s19", "x\xF0\x9F\x98\x80.s19", "x\xF4\x8F\xBF\xBF.s19"}},
        {"x??.s19", {"x\xC0\xAF.s19", "x\xC3\xA9\xC3\xA9.s19", "x\xE2\x82.s19"}},
        {"x???.s19", {"x\xE0\x80\xAF.s19", "x\xED\xA0\x80.s19"}},
        {"x????.s19", {"x\xF0\x80\x80\xAF.s19", "x\xF4\x90\x80\x80.s19"}},
        {"?\xC3\xA9.s19", {"x\xC3\xA9.s19"}},
        // '*' takes whole characters too: a stray byte in the pattern matches only a stray byte.
        {"*\xA9.s19", {"x\xA9.s19"}},
        {"*\xC3.s19", {"x\xC3.s19"}},
    };
    for (const auto& [pattern, expected] : cases) {
        EXPECT_EQ(matches(dir + pattern), expected) << pattern;
    }
    // After a '*' has backtracked, a '?' still never starts inside a character.
    ScratchDirectory euro;
    writeFile(euro.path / "\xE2\x82\xAC.s19", "");
    writeFile(euro.path / "ab.s19", "");
    EXPECT_EQ(matches(euro.path.string() + "/*??.s19"), Names{"ab.s19"});
    EXPECT_EQ(matches(euro.path.string() + "/*?.s19"), (Names{"ab.s19", "\xE2\x82\xAC.s19"}));
}

// A mask without a wildcard finds its entry by name, not by a listing, and must find just what
// the listing would: any kind of entry, a dangling link, "." and "..", exact case, whole names.
TEST(DirectorySearchTest, ALiteralMaskMatchesWhatTheListingWould) {
    ScratchDirectory scratch;
    writeFile(scratch.path / "a.s19", "");
    writeFile(scratch.path / "B.s19", "");
    fs::create_directory(scratch.path / "sub.s19");
    fs::create_symlink("missing.s19", scratch.path / "dangling.s19");
    const std::string dir = scratch.path.string() + "/";
    const std::string longName(300, 'x');
    const std::pair<std::string, Names> cases[] = {
        {"a.s19", {"a.s19"}},
        {"B.s19", {"B.s19"}},
        {"b.s19", {}},
        {"A.S19", {}},
        {"sub.s19", {"sub.s19"}},
        {"dangling.s19", {"dangling.s19"}},
        {"missing.s19", {}},
        {".", {"."}},
        {"..", {".."}},
        {"a.s1", {}},
        {"a.s19.", {}},
        {longName, {}},
    };
    for (const auto& [pattern, expected] : cases) {
        EXPECT_EQ(matches(dir + pattern), expected) << pattern;
    }
    EXPECT_EQ(matches(dir + "missing/a.s19"), Names{});
    EXPECT_EQ(matches(dir + "a.s19/a.s19"), Names{});
}

// Only a directory that is there and cannot be read is a failure; one that is missing, or is a
// file, simply holds no match.
TEST(DirectorySearchTest, AMissingDirectoryIsNoListFailure) {
    ScratchDirectory scratch;
    writeFile(scratch.path / "file", "");
    for (const std::string& mask : {scratch.path.string() + "/missing/*.s19",
                                    scratch.path.string() + "/file/*", scratch.path.string() + "/*.none"}) {
        DirectorySearch search;
        search.listFailure = "left from an earlier search";
        EXPECT_FALSE(openSearch(search, mask)) << mask;
        EXPECT_EQ(search.listFailure, "") << mask;
    }
}

TEST(DirectorySearchTest, ChangeDirectoryTakesBackslashes) {
    ScratchDirectory scratch;
    fs::create_directories(scratch.path / "one" / "two");
    const fs::path before = fs::current_path();
    ASSERT_TRUE(changeDirectory(scratch.path.string() + "\\one\\two"));
    EXPECT_EQ(fs::current_path(), fs::canonical(scratch.path / "one" / "two"));
    EXPECT_FALSE(changeDirectory("no-such-directory"));
    EXPECT_EQ(fs::current_path(), fs::canonical(scratch.path / "one" / "two"));
    fs::current_path(before);
}

} // namespace
