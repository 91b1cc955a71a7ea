/*
 * Pins the behaviour of the path rules with GoogleTest, mostly by running tables of input and
 * expected result through one function at a time. Refusing joins, plain joins, URL building and
 * the directory layout are checked on text alone; only the directory creation test touches the
 * disk. Refusals are compared by kind as well as by failure, so the order in which the checks run
 * is part of what is fixed here. Expected paths are written in POSIX form and compared as
 * `std::filesystem::path`, component by component and without normalising.
 */
#include "utils/files/paths.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "testing/temp_dir.hpp"

namespace utils::paths {
namespace {

using Kind = UnsafePathError::Kind;

// The accepted side of the rules: dots are refused only when they make up a whole component, so
// "..a" and "b.." pass as ordinary names. The "C:x" case holds only where the file system has no
// root names.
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
        ASSERT_TRUE(joined) << c.relative << ": " << joined.error().message();
        // Path equality compares components, so this checks which names were appended to the root
        // and not the exact separators between them.
        EXPECT_EQ(*joined, c.expected);
    }
}

// Several inputs break more than one rule, and the expected kind fixes which is reported. "/" is
// Absolute rather than EmptyComponent, and the text with both a NUL and a ".." is Nul. "a/.."
// would stay within the root but is refused all the same, because it is a second spelling of it.
TEST(JoinRelative, RefusesEveryPathThatCouldLeaveOrAliasItsRoot) {
    struct Case {
        std::string_view relative;
        Kind kind;
    };
    // The NUL cases give their length explicitly: a `string_view` made from the bare literal would
    // end at the first NUL, and "a\0b" would be tested as the valid name "a".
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
        // The check without a root must refuse the same texts, so a caller can validate early and
        // join later.
        EXPECT_FALSE(check_relative(c.relative)) << c.relative;
    }
}

// A single name has its own reading of "/": "/abs" is Separator here, while `join_relative`
// reports a leading "/" as Absolute.
TEST(JoinName, TakesExactlyOneComponent) {
    EXPECT_EQ(join_name("/data/versions", "1.20.1"),
              std::filesystem::path("/data/versions/1.20.1"));
    struct Case {
        std::string_view name;
        Kind kind;
    };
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
        auto checked = check_name(c.name);
        ASSERT_FALSE(checked) << c.name;
        // Compares kind and stored text together, so the check and the join must give identical
        // errors.
        EXPECT_EQ(checked.error(), joined.error()) << c.name;
    }
    EXPECT_TRUE(check_name("1.20.1"));
}

TEST(UnsafePathError, MessageNamesThePathOnOneLine) {
    EXPECT_EQ(join_relative("/r", "../x").error().message(),
              R"(unsafe path "../x": it has a ".." component)");
    // The text holds a NUL and a newline. Both must come out escaped, while the reason names only
    // the NUL, since a newline has no kind of its own.
    EXPECT_EQ(join_relative("/r", std::string_view("a\0\n", 3)).error().message(),
              R"(unsafe path "a\x00\n": it holds a NUL character)");
    EXPECT_EQ(join_relative("/r", "/etc").error().message(),
              R"(unsafe path "/etc": it is absolute)");
}

}  // namespace
}  // namespace utils::paths

namespace utils::paths {
namespace {

// An empty rest and no rest are different answers: the first means the path is the root, the
// second that it lies outside. For "/a/b/../b/c" the result is none although it would lead back
// inside, because a ".." in the rest is enough to refuse it.
TEST(RestWithin, OneRuleForTheRootItsChildrenAndItsNeighbours) {
    struct Case {
        std::filesystem::path path;
        std::filesystem::path root;
        std::optional<std::filesystem::path> rest;  // none: not inside
    };
    // A trailing "/" on a path is an empty last component. It vanishes when the path is the root
    // itself, but "/a/b/c/" keeps it and gives "c/", which does not compare equal to "c". An empty
    // root has no components to match, so it contains relative paths such as "a/b" but not "/a/b"
    // or "../a".
    const std::vector<Case> cases = {
        {"/a/b", "/a/b", std::filesystem::path()},  // the root itself: inside, nothing left
        {"/a/b/c", "/a/b", "c"},
        {"/a/b/c/d.jar", "/a/b", "c/d.jar"},
        {"/a/bc", "/a/b", std::nullopt},  // a sibling that shares a prefix of the name
        {"/a/bc/d", "/a/b", std::nullopt},
        {"/a", "/a/b", std::nullopt},  // above the root
        {"/x/b/c", "/a/b", std::nullopt},
        {"/a/b/c", "/a/b/", "c"},  // a trailing "/" on the root changes nothing
        {"/a/b", "/a/b/", std::filesystem::path()},
        {"/a/b/", "/a/b", std::filesystem::path()},  // nor on the path
        {"/a/b/c/", "/a/b", "c/"},
        {"/a/b/..", "/a/b", std::nullopt},  // ".." never counts as inside
        {"/a/b/../c", "/a/b", std::nullopt},
        {"/a/b/c/../d", "/a/b", std::nullopt},
        {"/a/b/../b/c", "/a/b", std::nullopt},
        {"/a/x/../b/c", "/a/b", std::nullopt},  // compared as written
        {"/a/b/./c", "/a/b", "./c"},
        {"/a/b", "/", "a/b"},
        {"/", "/", std::filesystem::path()},
        {"a/b", "a", "b"},
        {"a", "a", std::filesystem::path()},
        {"a/b", "/a", std::nullopt},  // relative in absolute, and the other way round
        {"/a/b", "a", std::nullopt},
        {"a/b", "", "a/b"},
        {"/a/b", "", std::nullopt},
        {"../a", "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rest_within(c.path, c.root), c.rest) << c.path << " in " << c.root;
    }
}

TEST(Rel, JoinAddsOneSeparatorAndDropsALeadingOne) {
    struct Case {
        std::string_view rel, component, expected;
    };
    // For "a" and "//x" one "/" is dropped, leaving "/x", and the separator is still added, giving
    // "a//x". An empty `rel` gets no separator, otherwise the result would turn into an absolute
    // path.
    std::vector<Case> cases = {
        {"a", "/x", "a/x"},    {"a/", "x", "a/x"}, {"", "x", "x"},
        {"a", "x/y", "a/x/y"}, {"", "/x", "x"},    {"a", "//x", "a//x"},  // only one "/" dropped
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Rel::join(c.rel, c.component), c.expected) << c.rel << " + " << c.component;
    }
}

TEST(Rel, AttachSkipsEmptyRunsAndNeverNormalises) {
    EXPECT_EQ(Rel::attach("/data", "a/../b"), std::filesystem::path("/data/a/../b"));
    // The trailing "/" has to be skipped too: kept, it would add an empty last component and the
    // paths would differ.
    EXPECT_EQ(Rel::attach("/data", "a//b/"), std::filesystem::path("/data/a/b"));
    EXPECT_EQ(Rel::attach("/data/", "./x"), std::filesystem::path("/data/./x"));
    // An empty root leaves the result relative instead of adding a leading "/".
    EXPECT_EQ(Rel::attach("", "a/b"), std::filesystem::path("a/b"));
    // The checked form refuses what the plain form keeps.
    EXPECT_FALSE(join_relative("/data", "a/../b"));
    EXPECT_EQ(join_relative("/data", "a/b"), std::filesystem::path("/data/a/b"));
}

// These strings are the on-disk layout, so changing one makes existing files unreachable under the
// new name. The version id appears twice, as directory and as file stem.
TEST(Rel, LayoutPaths) {
    EXPECT_EQ(VersionsDir::metadata_path("versions", "1.20.1"), "versions/1.20.1/1.20.1.json");
    EXPECT_EQ(VersionsDir::client_jar_path("versions", "1.20.1"), "versions/1.20.1/1.20.1.jar");
    EXPECT_EQ(AssetsDir::asset_index_path("assets", "17"), "assets/indexes/17.json");
    EXPECT_EQ(InstancesDir::instance_dir(InstancesDir::root(), "pack"), "instances/pack");
    EXPECT_EQ(LibrariesDir::root(), "libraries");
    EXPECT_EQ(LogsDir::root(), "logs");
    EXPECT_EQ(NativesDir::for_id("1.20.1"), "natives/1.20.1");
    EXPECT_EQ(JavaVersionDir::bin_path(Rel::join("java", "17"), "java"), "java/17/bin/java");

    const std::string hash = "ab0123456789abcdef0123456789abcdef012345";
    EXPECT_EQ(asset_object_key(hash), "ab/" + hash);
    EXPECT_EQ(AssetsDir::object_path("assets", hash), "assets/objects/ab/" + hash);
}

// The length check alone is not enough: ".." and "/x" both have two characters and would pass it,
// so the name rules must apply as well. The empty hash is reported as Empty, not as too short.
TEST(Rel, AssetHashesThatCannotNameOneFileAreRefused) {
    struct Case {
        std::string_view hash;
        Kind kind;
    };
    std::vector<Case> cases = {
        {"", Kind::Empty},
        {"a", Kind::ShortAssetHash},
        {"ab/cd", Kind::Separator},
        {"/x", Kind::Separator},
        {"..", Kind::ParentComponent},
        {"a\\b", Kind::Backslash},
        {std::string_view("ab\0c", 4), Kind::Nul},
    };
    for (const auto& c : cases) {
        auto key = asset_object_key(c.hash);
        ASSERT_FALSE(key) << c.hash;
        EXPECT_EQ(key.error().kind, c.kind) << c.hash;
        EXPECT_FALSE(AssetsDir::object_path("assets", c.hash)) << c.hash;
    }
    // Two characters is the shortest hash accepted; the prefix is then the whole hash.
    EXPECT_EQ(asset_object_key("ab"), "ab/ab");
}

url::Url parse_url(std::string_view text) {
    auto parsed = url::parse(text);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be used
    // in a function that returns one. After a failure the test goes on with a default URL.
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(url::Url{});
}

TEST(Rel, ToUrlKeepsTheBaseAsADirectory) {
    struct Case {
        std::string_view base, rel, expected;
    };
    // The base's own query is dropped by the resolution, as in "a?q=1" with "x" giving "a/x". In
    // the "//" case the anchored reference is ".///evil.test/x", so the slashes end up in the path
    // instead of introducing a host.
    std::vector<Case> cases = {
        {"https://h.test/assets", "x/y", "https://h.test/assets/x/y"},
        {"https://h.test/assets/", "x/y", "https://h.test/assets/x/y"},
        {"https://h.test", "x/y", "https://h.test/x/y"},
        {"https://h.test/a?q=1", "x", "https://h.test/a/x"},
        {"https://h.test/maven/", "a b/c.jar", "https://h.test/maven/a%20b/c.jar"},
        // Outside text stays a path below the base: no other scheme, host or query.
        {"https://h.test/m/", "c:/x", "https://h.test/m/c:/x"},
        {"https://h.test/m/", "//evil.test/x", "https://h.test/m///evil.test/x"},
        {"https://h.test/m/", "http://evil.test/x", "https://h.test/m/http://evil.test/x"},
        {"https://h.test/m/", "a?b#c", "https://h.test/m/a%3Fb%23c"},
    };
    for (const auto& c : cases) {
        auto joined = Rel::to_url(c.rel, parse_url(c.base));
        ASSERT_TRUE(joined) << c.base << " + " << c.rel;
        EXPECT_EQ(joined->as_str(), c.expected) << c.base << " + " << c.rel;
    }
    // The base parses as a URL, but it has no hierarchical path to resolve against, so the error
    // comes from the join.
    EXPECT_FALSE(Rel::to_url("x", parse_url("mailto:someone")));
}

TEST(Rel, EnsureTrailingSlashKeepsQueryAndFragment) {
    // The slash belongs at the end of the path, before the "?"; appended to the whole text it
    // would land in the fragment.
    EXPECT_EQ(ensure_trailing_slash(parse_url("https://h.test/assets?q=1#f")).as_str(),
              "https://h.test/assets/?q=1#f");
    EXPECT_EQ(ensure_trailing_slash(parse_url("https://h.test/")).as_str(), "https://h.test/");
    EXPECT_EQ(ensure_trailing_slash(parse_url("https://h.test/a/")).as_str(), "https://h.test/a/");
}

TEST(ResourcesUrlBase, DefaultObjectUrlsAndJsonForm) {
    ResourcesUrlBase base;
    EXPECT_EQ(base.url, MOJANG_RESOURCES_URL_BASE());
    // `object_url` adds no trailing slash, so the default base must already end with one for the
    // key to be placed below it.
    EXPECT_EQ(base.url.path(), "/");
    EXPECT_TRUE(base.url.is_http());
    const std::string hash = "ab0123456789abcdef0123456789abcdef012345";
    auto key = asset_object_key(hash);
    ASSERT_TRUE(key);
    auto object = base.object_url(*key);
    ASSERT_TRUE(object);
    EXPECT_EQ(object->as_str(), base.url.as_str() + "ab/" + hash);

    // Resolved as it is: a base without a trailing slash loses its last segment.
    ResourcesUrlBase custom{parse_url("http://127.0.0.1:1/objects")};
    // The key replaces "objects", because without a trailing "/" that segment counts as a file and
    // not as a directory.
    EXPECT_EQ(custom.object_url("ab/abc")->as_str(), "http://127.0.0.1:1/ab/abc");

    // The raw string includes the JSON quotes. Parsing lower-cases scheme and host, so writing the
    // value back gives the normalised URL and not the text that was read.
    auto read = json::from_str<ResourcesUrlBase>(R"("HTTP://Mirror.Test/res/")");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->url.as_str(), "http://mirror.test/res/");
    EXPECT_EQ(json::to_string(*read), R"("http://mirror.test/res/")");
    auto relative = json::from_str<ResourcesUrlBase>(R"("res/")");
    ASSERT_FALSE(relative);
    EXPECT_THAT(relative.error().text(), ::testing::HasSubstr("relative URL without a base"));
    EXPECT_FALSE(json::from_str<ResourcesUrlBase>("17"));
}

// Pure path building: "/data" need not exist. The relative directory is kept apart from the data
// directory until a path is asked for.
TEST(InstanceDirFS, PathsInsideTheInstanceDirectory) {
    auto dir = InstanceDir::with_data_dir(InstancesDir::instance_dir("instances", "pack"), "/data");
    EXPECT_EQ(dir.rel_dir, "instances/pack");
    EXPECT_EQ(dir.instance_dir(), std::filesystem::path("/data/instances/pack"));
    EXPECT_EQ(dir.minecraft_dir(), std::filesystem::path("/data/instances/pack/minecraft"));
    EXPECT_EQ(dir.settings_path(), std::filesystem::path("/data/instances/pack/settings.json"));
    EXPECT_EQ(dir.optional_mods_dir(), std::filesystem::path("/data/instances/pack/optional_mods"));
    EXPECT_EQ(dir.local_instance_descriptor_path(),
              std::filesystem::path("/data/instances/pack/local_instance.json"));
    EXPECT_EQ(dir.meta_path(), std::filesystem::path("/data/instances/pack/meta.json"));
}

TEST(InstanceDirFS, EnsureDirCreatesTheChainOrNamesTheFailure) {
    vantor::test::TemporaryDir tmp("vantor-paths");
    runtime::Runtime rt(2);
    auto dir = InstanceDir::with_data_dir("instances/pack", tmp.path() / "data");
    // The data directory is itself missing at this point, so the call has to create it along with
    // "instances" and "pack".
    ASSERT_TRUE(rt.block_on(dir.ensure_dir()));
    EXPECT_TRUE(std::filesystem::is_directory(dir.instance_dir()));
    ASSERT_TRUE(rt.block_on(dir.ensure_dir()));  // existing: still success

    // A file where a parent should be.
    { std::ofstream(tmp.path() / "file") << "x"; }
    // "file" is a regular file, so no directory can be created beneath it and the failure does not
    // depend on permissions.
    auto blocked = InstanceDir::with_data_dir("instances/pack", tmp.path() / "file");
    auto failed = rt.block_on(blocked.ensure_dir());
    ASSERT_FALSE(failed);
    // The error carries the full directory that was asked for, not the parent that blocked it.
    EXPECT_EQ(failed.error().path, tmp.path() / "file/instances/pack");
    // Only the start is compared, because the rest is the system's own error text, which differs
    // between platforms.
    EXPECT_THAT(failed.error().message(),
                ::testing::StartsWith("Failed to create directory " +
                                      (tmp.path() / "file/instances/pack").string() + ": "));
}

TEST(LibraryError, MessageNamesThePath) {
    // Only the path is set; `kind` keeps its default, which is the name that `debug` prints.
    // `debug` quotes the path and `message` does not.
    LibraryError e{.path = "a.jar"};
    EXPECT_EQ(e.message(), "Invalid library path: a.jar");
    EXPECT_EQ(e.debug(), R"(InvalidLibraryPath { path: "a.jar" })");
}

}  // namespace
}  // namespace utils::paths
