/*
 * Checks the joining of task sets, the filter by operating system, the text rules for document
 * paths and jar names, and the refusal of targets behind links that leave the game directory. The
 * first three work on values alone, with made-up paths such as "/g/a"; the last builds real
 * folders and links in a temporary directory, because its answer depends on the disk. The path
 * tables print the input when a case fails.
 */
#include "instance/install_params.hpp"

#include <gtest/gtest.h>

#include <string>

#include "build_config/build_config.hpp"
#include "testing/temp_dir.hpp"
#include "testing/text_file.hpp"

namespace instance::install_params {
namespace {

using utils::files::CheckTask;
using utils::files::DeleteTask;

CheckTask check(std::string path) {
    return CheckTask{*utils::url::parse("https://h/" + path), std::nullopt, "/g/" + path, 1};
}

TEST(TaskSet, AddingMovesEveryListToTheEndKeepingDuplicates) {
    TaskSet first;
    first.check_tasks = {check("a"), check("b")};
    first.delete_tasks = {DeleteTask{"/g/x"}};
    TaskSet second;
    second.check_tasks = {check("a")};
    second.config_option_tasks = {utils::files::ConfigOptionTask{"/g/c.json", {}, {}}};
    second.delete_tasks = {DeleteTask{"/g/x"}, DeleteTask{"/g/y"}};
    second.enable_optional_mod_tasks = {{"/i/optional_mods/o.jar", "/g/mods/o.jar"}};

    TaskSet joined = first;
    // The operand is taken by value, so `second` is copied and still complete for the comparisons
    // below.
    joined += second;
    EXPECT_EQ(joined.check_tasks, (std::vector<CheckTask>{check("a"), check("b"), check("a")}));
    EXPECT_EQ(joined.config_option_tasks, second.config_option_tasks);
    EXPECT_EQ(joined.delete_tasks, (std::vector<DeleteTask>{{"/g/x"}, {"/g/x"}, {"/g/y"}}));
    EXPECT_EQ(joined.enable_optional_mod_tasks, second.enable_optional_mod_tasks);

    TaskSet unchanged = first;
    unchanged += TaskSet{};
    EXPECT_EQ(unchanged, first);
    // The lists on the left are empty here, the case in which they are taken over whole rather
    // than appended to.
    TaskSet from_empty;
    from_empty += first;
    EXPECT_EQ(from_empty, first);
    EXPECT_TRUE(TaskSet{}.empty());
    EXPECT_FALSE(first.empty());
}

TEST(ModEntries, OnlyThoseOfThisOperatingSystemArePlanned) {
    const std::string here(build_config::OS_NAME);
    auto entry = [](std::string id, std::vector<std::string> os) {
        return content::ModEntry{std::move(id), {}, std::move(os)};
    };
    // An entry that names no system applies everywhere, and one match in the list is enough.
    // "macos" alone must drop out, so the test presumes a build for another system.
    const std::vector<content::ModEntry> entries = {
        entry("any", {}),
        entry("here_too", {"windows", here}),
        entry("elsewhere", {"macos"}),
        entry("cased", {"Linux", "OSX"}),
        entry("also_any", {}),
    };
    std::vector<std::string> kept;
    for (const auto& e : current_os_entries(entries)) {
        kept.push_back(e.mod_id);
    }
    EXPECT_EQ(kept, (std::vector<std::string>{"any", "here_too", "also_any"}));
    const std::vector<content::ModEntry> none = {entry("x", {"macos"})};
    EXPECT_TRUE(std::ranges::empty(current_os_entries(none)));
}

TEST(GamePaths, DocumentPathsStayInsideTheGameDirectory) {
    const fs::path game = "/data/instances/pack/minecraft";
    // The second text is the joined path or, for a refusal, the full message; the loop compares
    // whichever came back. The NUL case states its length, as a plain literal would end at the
    // NUL.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"mods/a.jar", "/data/instances/pack/minecraft/mods/a.jar"},
        {"config/./a.json", "/data/instances/pack/minecraft/config/a.json"},
        {"config//a.json", "/data/instances/pack/minecraft/config/a.json"},
        {"./options.txt", "/data/instances/pack/minecraft/options.txt"},
        {"shaderpacks/", "/data/instances/pack/minecraft/shaderpacks"},
        {"../x", "unsafe path \"../x\": it has a \"..\" component"},
        {"config/../../x", "unsafe path \"config/../../x\": it has a \"..\" component"},
        {"/etc/passwd", "unsafe path \"/etc/passwd\": it is absolute"},
        {"a\\b", "unsafe path \"a\\\\b\": it holds a backslash"},
        {std::string("a\0b", 3), "unsafe path \"a\\x00b\": it holds a NUL character"},
        {"", "unsafe path \"\": it is empty"},
        {"./", "unsafe path \"./\": it is empty"},
    };
    for (const auto& [relative, expected] : cases) {
        auto joined = join_game_path(game, relative);
        EXPECT_EQ(joined ? joined->string() : joined.error().message(), expected) << relative;
    }
    EXPECT_EQ(path_components("a/./b//c/"), (std::vector<std::string_view>{"a", "b", "c"}));
    // Only the text after the last "." counts, and case matters; in ".jar" that dot is the first
    // character, so the name has no extension.
    for (auto [name, jar] : std::vector<std::pair<std::string, bool>>{{"a.jar", true},
                                                                      {"a.b.jar", true},
                                                                      {".jar", false},
                                                                      {"a.JAR", false},
                                                                      {"a.jar.txt", false},
                                                                      {"jar", false}}) {
        EXPECT_EQ(is_jar_name(name), jar) << name;
    }
}

TEST(ParentLinks, ALinkOutOfTheGameDirectoryIsRefused) {
    vantor::test::TemporaryDir dir;
    const fs::path game = dir.path() / "instance/minecraft";
    const fs::path outside = dir.path() / "elsewhere";
    fs::create_directories(game / "config/inner");
    fs::create_directories(outside);
    // `mods` leaves the game directory, `inside` stays in it, and `dangling` points outside to
    // something that does not exist.
    fs::create_symlink(outside, game / "mods");
    fs::create_symlink(game / "config/inner", game / "inside");
    fs::create_symlink(dir.path() / "nothing-yet", game / "dangling");
    vantor::test::write_text_file(game / "file", "x");
    fs::create_symlink(game / "file", game / "file-link");
    // A link may be made before its target exists, which lets these two point at each other.
    // Following them never ends, so the resolver gives up and the folder is refused.
    fs::create_symlink(game / "loop-b", game / "loop-a");
    fs::create_symlink(game / "loop-a", game / "loop-b");

    // One checker serves the whole table, so the verdict on `mods` from "mods/a.jar" is reused for
    // "mods/sub/a.jar" and again after the loop.
    ParentLinkCheck checker(game);
    const std::vector<std::pair<fs::path, bool>> cases = {
        {game / "config/a.json", true},
        {game / "not/made/yet/a.json", true},
        {game / "mods", true},  // the link itself is removed or replaced, never followed
        {game / "mods/a.jar", false},
        {game / "mods/sub/a.jar", false},
        {game / "inside/a.json", true},
        {game / "dangling/a.json", false},
        {game / "file-link", true},
        {game / "loop-a/a.json", false},
        {dir.path() / "libraries/x.jar", true},  // shared files are not below the game directory
    };
    for (const auto& [target, allowed] : cases) {
        EXPECT_EQ(checker.allows(target), allowed) << target;
    }
    // As a folder to write into, `mods` is refused, though as a target it was allowed: there only
    // its parent was looked at.
    EXPECT_FALSE(checker.allows_inside(game / "mods"));
    EXPECT_TRUE(checker.allows_inside(game / "inside"));
    EXPECT_TRUE(checker.allows_inside(game));

    TaskSet set;
    set.check_tasks = {CheckTask{*utils::url::parse("https://h/a"), {}, game / "config/a", {}}};
    EXPECT_EQ(first_link_escape(set, game), std::nullopt);
    // The source lies outside the game directory and plays no part; the target is what is checked,
    // and it is returned as written, not resolved.
    set.enable_optional_mod_tasks = {
        {dir.path() / "instance/optional_mods/o.jar", game / "mods/o.jar"}};
    EXPECT_EQ(first_link_escape(set, game), game / "mods/o.jar");

    // A game directory reached through a link of its own is fine.
    fs::create_symlink(game, dir.path() / "game-link");
    // The walk starts below game-link, so that link is not judged itself. `inside` resolves to
    // config/inner in the real folder, which is compared with the resolved game directory.
    ParentLinkCheck through_link(dir.path() / "game-link");
    EXPECT_TRUE(through_link.allows(dir.path() / "game-link/inside/a.json"));
    EXPECT_FALSE(through_link.allows(dir.path() / "game-link/mods/a.jar"));
}

}  // namespace
}  // namespace instance::install_params
