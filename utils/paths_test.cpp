/*
 * Pins down which texts the joins accept, which kind of error the others give, and how the message
 * reads. The first three tests run tables of cases or single joins against fixed roots and compare
 * results as values, so no directory has to exist. The expected paths assume a system where "/" is
 * the root and drive letters mean nothing.
 */
#include "utils/paths.hpp"

#include <gtest/gtest.h>

namespace utils::paths {
namespace {

using Kind = UnsafePathError::Kind;

TEST(JoinRelative, AttachesEveryComponentBelowTheRoot) {
    struct Case {
        std::string_view relative;
        std::filesystem::path expected;
    };
    std::vector<Case> cases = {
        {"mods/a.jar", "/data/mods/a.jar"},
        {"a", "/data/a"},
        {"config/x y/é.toml", "/data/config/x y/é.toml"},
        {"...", "/data/..."},  // only "." and ".." themselves are special
        {"..a/b..", "/data/..a/b.."},
        {"C:x", "/data/C:x"},  // no drive letters on this system: an ordinary name
    };
    for (const auto& c : cases) {
        auto joined = join_relative("/data", c.relative);
        // Ends the test on a refusal, because `*joined` below needs a value; the message, with its
        // call to `error()`, is evaluated only in that case.
        ASSERT_TRUE(joined) << c.relative << ": " << joined.error().message();
        EXPECT_EQ(*joined, c.expected);
    }
}

TEST(JoinRelative, RefusesEveryPathThatCouldLeaveOrAliasItsRoot) {
    struct Case {
        std::string_view relative;
        Kind kind;
    };
    // Where a text breaks several rules, the expected kind fixes the order of the checks:
    // "a/\0/../x" is Nul, not ParentComponent. The texts with a NUL need explicit lengths, since a
    // view made from a plain literal would end at the NUL and leave "a", which is accepted.
    std::vector<Case> cases = {
        {"", Kind::Empty},
        {"/etc/passwd", Kind::Absolute},
        {"/", Kind::Absolute},
        {"..", Kind::ParentComponent},
        {"../x", Kind::ParentComponent},
        {"a/../../x", Kind::ParentComponent},
        {"a/..", Kind::ParentComponent},
        {".", Kind::CurrentComponent},
        {"./a", Kind::CurrentComponent},
        {"a/./b", Kind::CurrentComponent},
        {"a//b", Kind::EmptyComponent},
        {"a/", Kind::EmptyComponent},
        {std::string_view("a\0b", 3), Kind::Nul},
        {std::string_view("a/\0/../x", 8), Kind::Nul},
        {"..\\..\\x", Kind::Backslash},
        {"a\\b", Kind::Backslash},
    };
    for (const auto& c : cases) {
        auto joined = join_relative("/data", c.relative);
        ASSERT_FALSE(joined) << c.relative;
        EXPECT_EQ(joined.error().kind, c.kind) << c.relative;
        EXPECT_EQ(joined.error().path, c.relative);
        // The check without a join must refuse the same texts.
        EXPECT_FALSE(check_relative(c.relative)) << c.relative;
    }
}

TEST(JoinName, TakesExactlyOneComponent) {
    EXPECT_EQ(join_name("/data/versions", "1.20.1"),
              std::filesystem::path("/data/versions/1.20.1"));
    struct Case {
        std::string_view name;
        Kind kind;
    };
    // "/abs" is Separator here but would be Absolute in `join_relative`, as the search for "/"
    // comes first.
    std::vector<Case> cases = {
        {"", Kind::Empty},
        {"a/b", Kind::Separator},
        {"/abs", Kind::Separator},
        {"..", Kind::ParentComponent},
        {".", Kind::CurrentComponent},
        {"a\\b", Kind::Backslash},
    };
    for (const auto& c : cases) {
        auto joined = join_name("/data", c.name);
        ASSERT_FALSE(joined) << c.name;
        EXPECT_EQ(joined.error().kind, c.kind) << c.name;
    }
}

TEST(UnsafePathError, MessageNamesThePathOnOneLine) {
    EXPECT_EQ(join_relative("/r", "../x").error().message(),
              R"(unsafe path "../x": it has a ".." component)");
    // The length 3 keeps the NUL and the newline in the text; both must come out escaped.
    EXPECT_EQ(join_relative("/r", std::string_view("a\0\n", 3)).error().message(),
              R"(unsafe path "a\x00\n": it holds a NUL character)");
    EXPECT_EQ(join_relative("/r", "/etc").error().message(),
              R"(unsafe path "/etc": it is absolute)");
}

}  // namespace
}  // namespace utils::paths
