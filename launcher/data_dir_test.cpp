/*
 * Tests the two stages of finding the data directory apart. The table feeds hand-made Environment
 * values to resolve, so both platforms' rules run on any machine and no real variable matters. The
 * second test changes real variables and checks what read_environment picks up, then joins both
 * stages in one last check.
 */
#include "launcher/data_dir.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "testing/scoped_env.hpp"

namespace launcher::data_dir {
namespace {

namespace fs = std::filesystem;
using std::nullopt;

TEST(ResolveDataDir, FromATableOfEnvironments) {
    // Only compared as text; the directory need not exist.
    const fs::path cwd = "/work/here";
    struct Case {
        const char* name;
        Environment env;
        Platform platform;
        fs::path expected;
    };
    // Each env lists data_dir, home, user_database_home, xdg_data_home and current_dir, in that
    // order. In the "relative XDG_DATA_HOME ignored" row, "xdg" is not absolute, so the base comes
    // from "/home/u" plus ".local/share", and the folder name is appended to that.
    const Case cases[] = {
        {"variable wins",
         {"/data/vl", "/home/u", nullopt, "/xdg", cwd},
         Platform::Linux,
         "/data/vl"},
        {"relative variable kept as it stands",
         {"rel/dir", "/home/u", nullopt, nullopt, cwd},
         Platform::MacOs,
         "rel/dir"},
        {"empty variable ignored",
         {"", "/home/u", nullopt, nullopt, cwd},
         Platform::Linux,
         "/home/u/.local/share/vantor-launcher"},
        {"XDG_DATA_HOME",
         {nullopt, "/home/u", nullopt, "/xdg", cwd},
         Platform::Linux,
         "/xdg/vantor-launcher"},
        {"XDG_DATA_HOME without a home",
         {nullopt, nullopt, nullopt, "/xdg", cwd},
         Platform::Linux,
         "/xdg/vantor-launcher"},
        {"empty XDG_DATA_HOME ignored",
         {nullopt, "/home/u", nullopt, "", cwd},
         Platform::Linux,
         "/home/u/.local/share/vantor-launcher"},
        {"relative XDG_DATA_HOME ignored",
         {nullopt, "/home/u", nullopt, "xdg", cwd},
         Platform::Linux,
         "/home/u/.local/share/vantor-launcher"},
        {"empty HOME falls back to the user database",
         {nullopt, "", "/db/u", nullopt, cwd},
         Platform::Linux,
         "/db/u/.local/share/vantor-launcher"},
        {"unset HOME falls back to the user database",
         {nullopt, nullopt, "/db/u", nullopt, cwd},
         Platform::MacOs,
         "/db/u/Library/Application Support/vantor-launcher"},
        {"HOME before the user database",
         {nullopt, "/home/u", "/db/u", nullopt, cwd},
         Platform::MacOs,
         "/home/u/Library/Application Support/vantor-launcher"},
        {"macOS ignores XDG_DATA_HOME",
         {nullopt, "/Users/u", nullopt, "/xdg", cwd},
         Platform::MacOs,
         "/Users/u/Library/Application Support/vantor-launcher"},
        {"no home: the current directory",
         {nullopt, "", "", nullopt, cwd},
         Platform::Linux,
         "/work/here/vantor-launcher"},
        {"no home on macOS: the current directory",
         {nullopt, nullopt, nullopt, "/xdg", cwd},
         Platform::MacOs,
         "/work/here/vantor-launcher"},
        {"no home, no current directory",
         {nullopt, nullopt, nullopt, nullopt, nullopt},
         Platform::Linux,
         "./vantor-launcher"},
    };
    for (const auto& c : cases) {
        // The platform is passed explicitly, since the default would follow the machine that
        // builds the test.
        EXPECT_EQ(resolve(c.env, c.platform), c.expected) << c.name;
    }
}

TEST(ReadEnvironment, ConsultsTheUserDatabaseOnlyWithoutHome) {
    vantor::test::ScopedEnv env;
    env.set("HOME", "/somewhere");
    auto with_home = read_environment();
    EXPECT_EQ(with_home.home, "/somewhere");
    // The entry is none because HOME was enough, not because the lookup failed.
    EXPECT_EQ(with_home.user_database_home, nullopt);
    EXPECT_EQ(with_home.current_dir, fs::current_path());

    env.set("HOME", "");
    auto without = read_environment();
    // An empty HOME is kept as an empty string, not turned into none, yet still sends the reader
    // to the user database.
    EXPECT_EQ(without.home, "");
    const passwd* entry = getpwuid(getuid());
    // A user without an entry, as can happen in a container, is expected to give none.
    EXPECT_EQ(without.user_database_home,
              entry ? std::optional<std::string>(entry->pw_dir) : nullopt);

    env.set(std::string(VARIABLE), "rel/dir");
    // Uses the native platform, which makes no difference here: the variable is taken before any
    // platform rule, and nothing is appended to it.
    EXPECT_EQ(resolve(read_environment()), "rel/dir");
}

}  // namespace
}  // namespace launcher::data_dir
