/*
 * Tests the Java checks at two levels: the pure text functions with fixed strings, and the whole
 * path from lookup to probe with real files. The second part uses a script in a temporary
 * directory and then whatever java the machine offers.
 */
#include "utils/java.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_dir.hpp"

namespace utils::java {
namespace {

void write_file(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

TEST(JavaCheck, VersionTextsAndTheirRequiredVersion) {
    struct Case {
        std::string_view version;
        std::string_view required;
        bool matches;
    };
    // "17.0.2" fails for "8" because it begins with "17", not with "1.", so the old numbering
    // scheme does not apply. An empty text on either side is no match.
    for (auto c : {Case{"1.8.0_392", "8", true}, Case{"17.0.2", "17", true},
                   Case{"17.0.2", "8", false}, Case{"21", "21", true}, Case{"1.8.0", "1", true},
                   Case{"", "8", false}, Case{"8", "", false}}) {
        EXPECT_EQ(version_matches(c.version, c.required), c.matches)
            << c.version << " for " << c.required;
    }
    EXPECT_EQ(parse_version_output("openjdk version \"17.0.15\" 2025-04-15\nOpenJDK"),
              "17.0.15");
    EXPECT_EQ(parse_version_output("java version \"1.8.0_392\""), "1.8.0_392");
    EXPECT_FALSE(parse_version_output("no version here"));
    EXPECT_FALSE(parse_version_output("version \"unterminated"));
}

TEST(JavaCheck, TheMachinesJavaRunsAndAScriptDoesNot) {
    testing::TemporaryDir dir;
    auto script = dir.path() / "java";
    write_file(script, "#!/bin/sh\necho 'openjdk version \"17.0.2\"' >&2\n");
    // Without the execute permission resolve_binary_path would refuse the script, and the
    // architecture check would not be what rejects it.
    fs::permissions(script, fs::perms::owner_all);
    EXPECT_EQ(resolve_binary_path(script.string()), script);
    EXPECT_FALSE(resolve_binary_path((dir.path() / "missing").string()));
    EXPECT_FALSE(resolve_binary_path(dir.path().string())) << "a directory";
    utils::runtime::Runtime runtime(2);
    // The script reports a version but is no executable of this processor.
    EXPECT_FALSE(runtime.block_on(check_java(script, "17")));
    auto java = resolve_binary_path("java");
    if (!java) {
        GTEST_SKIP() << "no java on PATH";
    }
    // The last two expectations hold only where the java found on PATH is a version 17.
    EXPECT_TRUE(matches_current_architecture(*java));
    EXPECT_TRUE(runtime.block_on(check_java(*java, "17")));
    EXPECT_FALSE(runtime.block_on(check_java(*java, "8")));
}

}  // namespace
}  // namespace utils::java
