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
