/*
 * Checks how the Java command line is built from instance metadata, account and settings, without
 * starting a game. The fixture holds a ready set of inputs and a temporary folder; a test changes
 * the fields it cares about, creates the files the classpath needs and then calls build() or
 * error(). Since the inputs are gathered anew on each call, one test can walk through several
 * states in a row. The tests at the end cover the helper functions and error texts without the
 * fixture.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "auth/providers/elyby.hpp"
#include "backend/launch/launch.hpp"
#include "backend/launch/launch_test_support.hpp"
#include "instance/authlib.hpp"
#include "instance/version_metadata.hpp"
#include "testing/temp_dir.hpp"
#include "testing/text_file.hpp"
#include "utils/async/runtime.hpp"

using auth::providers::AuthProviderConfig;
using auth::storage::AccountKey;
using auth::user_info::AccountData;
using instance::instance_metadata::InstanceMetadata;
using instance::user_settings::JvmGcOpts;

namespace backend::launch {
namespace {

namespace fs = std::filesystem;
using instance::version_metadata::VersionMetadata;
using vantor::test::write_text_file;
using Args = std::vector<std::string>;

// Written out again instead of shared with the code under test, so a change to the flags there has
// to be repeated here on purpose.
const std::vector<std::string> G1 = {"-XX:+UnlockExperimentalVMOptions", "-XX:+UseG1GC",
                                     "-XX:G1NewSizePercent=20",          "-XX:G1ReservePercent=20",
                                     "-XX:MaxGCPauseMillis=50",          "-XX:G1HeapRegionSize=32M",
                                     "-XX:+DisableExplicitGC",           "-XX:+AlwaysPreTouch",
                                     "-XX:+ParallelRefProcEnabled"};
const std::vector<std::string> ZGC_21 = {"-XX:+UseZGC", "-XX:+ZGenerational",
                                         "-XX:+UseStringDeduplication"};
const std::vector<std::string> ZGC = {"-XX:+UseZGC", "-XX:+UseStringDeduplication"};

// A parse failure is recorded as a test failure and an empty version returned, so the test goes on
// and the message shows the parser's error.
VersionMetadata version(std::string_view json) {
    auto parsed = instance::version_metadata::parse(json);
    EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error().text());
    return parsed.value_or(VersionMetadata{});
}

// Doubled braces stand for single ones in a format string; only the lone pair in the middle takes
// the path. The result is a downloads section that has an artifact.
std::string artifact(std::string_view path) {
    return fmt::format(R"({{"artifact":{{"sha1":"","size":1,"url":"https://l/{}"}}}})", path);
}

// A modern game version whose arguments use every launch variable.
const std::string MODERN = R"({
  "id": "1.20.1", "mainClass": "net.minecraft.client.main.Main",
  "assetIndex": {"id": "5", "sha1": "", "url": "https://a/5.json"},
  "javaVersion": {"majorVersion": 17},
  "libraries": [
    {"name": "com.example:first:1.0", "downloads": )" +
                           artifact("f.jar") + R"(},
    {"name": "com.example:plain:2.0"},
    {"name": "com.example:natives:1.0", "downloads": {"classifiers": {}}},
    {"name": "com.example:first:1.0", "downloads": )" +
                           artifact("f.jar") + R"(}
  ],
  "arguments": {
    "game": ["--username", "${auth_player_name}", "--version", "${version_name}",
             "--gameDir", "${game_directory}", "--assetsDir", "${assets_root}",
             "--assetIndex", "${assets_index_name}", "--uuid", "${auth_uuid}",
             "--accessToken", "${auth_access_token}", "--clientId", "${clientid}",
             "--xuid", "${auth_xuid}", "--userType", "${user_type}",
             "--versionType", "${version_type}", "${unknown}",
             {"rules": [{"action": "allow", "features": {"has_custom_resolution": true}}],
              "value": ["--width", "${resolution_width}", "--height", "${resolution_height}"]},
             {"rules": [{"action": "allow", "features": {"is_demo_user": true}}], "value": "--demo"}],
    "jvm": ["-Djava.library.path=${natives_directory}", "-Dbrand=${launcher_name}",
            "-Dversion=${launcher_version}", "-DlibraryDirectory=${library_directory}",
            "-Dsep=${classpath_separator}", "-Dprops=${user_properties}",
            {"rules": [{"action": "allow", "os": {"name": "windows"}}], "value": "-Dwin"},
            "-cp", "${classpath}"]
  }
})";

// The old layout: one string of game arguments, no JVM list and no Java version, so the JVM
// arguments have to come from a built-in list.
const std::string LEGACY = R"({
  "id": "1.7.10", "mainClass": "net.minecraft.client.main.Main",
  "assetIndex": {"id": "1.7.10", "sha1": "", "url": "https://a/1.json"},
  "libraries": [{"name": "com.example:old:1.0"}],
  "minecraftArguments": "--username ${auth_player_name} --session ${auth_access_token} --version ${version_name}"
})";

// By default this is an online Microsoft player on the modern version, with no heap, Java or extra
// options set. No files exist yet, so a build fails until the test writes them.
class LaunchArgs : public ::testing::Test {
  protected:
    LaunchArgs() {
        metadata.overrides_applied = true;
        metadata.authlib_injector = instance::authlib::default_authlib_injector_library();
        metadata.versions = {version(MODERN)};
        account = AccountData{"secret-token",
                              std::nullopt,
                              {*utils::uuid::parse("0123456789abcdef0123456789abcdef"), "Steve"}};
    }

    fs::path lib(std::string_view rel) const { return data() / "libraries" / rel; }
    fs::path data() const { return dir.path() / "data"; }
    // The blank in the folder name shows that a path with a space stays one argument.
    fs::path game() const { return dir.path() / "game dir"; }

    // The files the modern version's classpath names.
    void install_modern() const {
        // Two libraries and the client jar are enough: the natives entry is not on the classpath,
        // and the repeated library names the same file.
        write_text_file(lib("com/example/first/1.0/first-1.0.jar"), "j");
        write_text_file(lib("com/example/plain/2.0/plain-2.0.jar"), "j");
        write_text_file(data() / "versions/1.20.1/1.20.1.jar", "j");
    }

    // The values are matched to the fields of LaunchInput by position, so a new or moved field
    // there must be followed here.
    LaunchInput input() const {
        return LaunchInput{xmx_mb, metadata, provider, account, data(),
                           game(), jvm_opts, online,   gc,      java_major};
    }
    std::expected<LaunchArguments, LaunchError> build() const {
        return build_launch_arguments(input());
    }
    // An unexpected success is reported and gives an empty text, because reading the error of a
    // successful result is undefined.
    std::string error() const {
        auto built = build();
        EXPECT_FALSE(built.has_value());
        return built ? std::string() : built.error().message();
    }

    vantor::test::TemporaryDir dir;
    InstanceMetadata metadata;
    // Needs no injector, so the tests that keep it see no agent at the front of the JVM arguments.
    AuthProviderConfig provider = auth::providers::microsoft::MicrosoftAuthProvider{};
    AccountData account;
    std::optional<std::uint64_t> xmx_mb;
    std::optional<std::string> jvm_opts;
    bool online = true;
    // With no collector flags, -Xms is argument 0 and -Xmx argument 1, and several tests rely on
    // those positions.
    JvmGcOpts gc = JvmGcOpts::None;
    std::optional<std::uint32_t> java_major;
};

// Compares both full lists, so order counts as well as content. The repeated library shows up once
// and the natives one not at all. The argument with a Windows rule and the demo one are dropped,
// the resolution pair stays, and "${unknown}" passes through untouched.
TEST_F(LaunchArgs, AModernVersionGetsEveryVariable) {
    install_modern();
    auto built = build();
    ASSERT_TRUE(built) << built.error().message();
    auto d = path_string(data());
    auto classpath = fmt::format(
        "{0}/libraries/com/example/first/1.0/first-1.0.jar:"
        "{0}/libraries/com/example/plain/2.0/plain-2.0.jar:"
        "{0}/versions/1.20.1/1.20.1.jar",
        d);
    EXPECT_EQ(built->jvm_args,
              (Args{"-Xms512M", "-Xmx4096M", "-Duser.language=en", "-Dfile.encoding=UTF-8",
                    "-Djava.library.path=" + d + "/natives/1.20.1", "-Dbrand=Vantor Launcher",
                    "-Dversion=v0.1.0", "-DlibraryDirectory=" + d + "/libraries",
                    "-Dsep=:", "-Dprops={}", "-cp", classpath}));
    EXPECT_EQ(built->main_class, "net.minecraft.client.main.Main");
    EXPECT_EQ(built->game_args, (Args{"--username",
                                      "Steve",
                                      "--version",
                                      "1.20.1",
                                      "--gameDir",
                                      path_string(game()),
                                      "--assetsDir",
                                      d + "/assets",
                                      "--assetIndex",
                                      "5",
                                      "--uuid",
                                      "0123456789abcdef0123456789abcdef",
                                      "--accessToken",
                                      "secret-token",
                                      "--clientId",
                                      "",
                                      "--xuid",
                                      "",
                                      "--userType",
                                      "msa",
                                      "--versionType",
                                      "release",
                                      "${unknown}",
                                      "--width",
                                      "925",
                                      "--height",
                                      "530"}));
    // Counting from 0, "--accessToken" is argument 12 and the token itself 13.
    EXPECT_EQ(built->secret_game_args, std::vector<std::size_t>{13});
    EXPECT_TRUE(built->secret_jvm_args.empty());
}

// The four leading arguments are the same as for a modern version; the library path, brand,
// version and classpath after them come from the built-in list. Being offline has no effect on the
// token that is filled in.
TEST_F(LaunchArgs, ALegacyVersionGetsTheBuiltInJvmList) {
    metadata.versions = {version(LEGACY)};
    write_text_file(lib("com/example/old/1.0/old-1.0.jar"), "j");
    write_text_file(data() / "versions/1.7.10/1.7.10.jar", "j");
    online = false;
    auto built = build();
    ASSERT_TRUE(built) << built.error().message();
    auto d = path_string(data());
    EXPECT_EQ(built->jvm_args,
              (Args{"-Xms512M", "-Xmx4096M", "-Duser.language=en", "-Dfile.encoding=UTF-8",
                    "-Djava.library.path=" + d + "/natives/1.7.10",
                    "-Dminecraft.launcher.brand=Vantor Launcher",
                    "-Dminecraft.launcher.version=v0.1.0", "-cp",
                    d + "/libraries/com/example/old/1.0/old-1.0.jar:" + d +
                        "/versions/1.7.10/1.7.10.jar"}));
    EXPECT_EQ(built->game_args,
              (Args{"--username", "Steve", "--session", "secret-token", "--version", "1.7.10"}));
}

// The loader is added behind the game version, which makes it the top of the chain. Its name, main
// class and jar are used, and its arguments come after those of the game.
TEST_F(LaunchArgs, ALoaderOnTopAddsItsListsAndMainClass) {
    metadata.versions.push_back(
        version(R"({"id": "fabric-loader-1.20.1", "mainClass": "net.fabricmc.Main",
        "libraries": [{"name": "net.fabricmc:loader:0.15"}],
        "arguments": {"game": ["--fabric"], "jvm": ["-DFabricMcEmu=${version_name}"]}})"));
    install_modern();
    write_text_file(lib("net/fabricmc/loader/0.15/loader-0.15.jar"), "j");
    write_text_file(data() / "versions/fabric-loader-1.20.1/fabric-loader-1.20.1.jar", "j");
    auto built = build();
    ASSERT_TRUE(built) << built.error().message();
    EXPECT_EQ(built->main_class, "net.fabricmc.Main");
    EXPECT_EQ(built->game_args.back(), "--fabric");
    EXPECT_EQ(built->jvm_args.back(), "-DFabricMcEmu=fabric-loader-1.20.1");
    // The top of the chain first, its own jar last; natives and assets of
    // the game version.
    auto cp = built->jvm_args[built->jvm_args.size() - 2];
    // Compares where the two names start in the classpath: the loader's library has to stand
    // before the game's, so that Java finds its classes first.
    EXPECT_TRUE(cp.find("loader-0.15.jar") < cp.find("first-1.0.jar")) << cp;
    EXPECT_TRUE(cp.ends_with("/versions/fabric-loader-1.20.1/fabric-loader-1.20.1.jar")) << cp;
    EXPECT_NE(std::find(built->jvm_args.begin(), built->jvm_args.end(),
                        "-Djava.library.path=" + path_string(data()) + "/natives/1.20.1"),
              built->jvm_args.end());
}

// Starts with no files and adds one at a time. Each new message names the next entry, which proves
// both the order of the checks and that the first missing file ends them.
TEST_F(LaunchArgs, ClasspathEntriesMustExist) {
    auto d = path_string(data());
    EXPECT_EQ(error(), "classpath entry does not exist: " + d +
                           "/libraries/com/example/first/1.0/first-1.0.jar");
    write_text_file(lib("com/example/first/1.0/first-1.0.jar"), "j");
    EXPECT_EQ(error(), "classpath entry does not exist: " + d +
                           "/libraries/com/example/plain/2.0/plain-2.0.jar");
    write_text_file(lib("com/example/plain/2.0/plain-2.0.jar"), "j");
    // The client jar comes last, once every library is there.
    EXPECT_EQ(error(), "classpath entry does not exist: " + d + "/versions/1.20.1/1.20.1.jar");
}

// Each step removes the cause of the previous error, so the next check in line is the one that
// fails. No file is needed at first, because library names are turned into paths before the disk
// is looked at.
TEST_F(LaunchArgs, MetadataErrorsComeInOrder) {
    const std::string prefix = "failed while processing instance metadata: ";
    // Parses a throwaway version just to obtain a library with a malformed name.
    metadata.versions.front().libraries.push_back(version(R"({"id":"x","mainClass":"M",
        "libraries":[{"name":"not-a-maven-name"}]})")
                                                      .libraries.front());
    EXPECT_TRUE(error().starts_with(prefix + "failed while processing version library metadata: "))
        << error();

    // Clearing the versions also removes the bad library, so the check for an empty list is
    // reached.
    metadata.versions.clear();
    EXPECT_EQ(error(), prefix + "Missing version metadata");

    // An id that would leave the versions folder is refused when the jar path is built, before a
    // lookup on disk.
    metadata.versions = {version(R"({"id":"../escape","mainClass":"M","libraries":[]})")};
    EXPECT_TRUE(error().starts_with(prefix + "failed while processing version metadata: invalid "
                                             "version id"))
        << error();

    // With a valid id and its jar in place the classpath succeeds, which leaves the absent asset
    // index as the next failure.
    metadata.versions = {version(R"({"id":"1","mainClass":"M","libraries":[]})")};
    write_text_file(data() / "versions/1/1.jar", "j");
    EXPECT_EQ(error(), prefix + "Missing asset index");

    // Borrows the asset index of the modern version. What remains is a version with neither form
    // of the arguments, and that is the last error.
    metadata.versions.front().asset_index = version(MODERN).asset_index;
    EXPECT_TRUE(error().starts_with(prefix + "failed while processing version metadata: "))
        << error();
}

// Covers where the maximum heap comes from and how the initial heap follows it. In the first row
// the user's 2048 beats the default of 8G; the rows without a user value read the default, where
// "6g" gives 6 * 1024 = 6144.
TEST_F(LaunchArgs, HeapSize) {
    install_modern();
    struct Case {
        std::optional<std::uint64_t> xmx_mb;
        std::optional<std::string> default_xmx;
        std::string xms;
        std::string xmx;
    };
    const std::vector<Case> cases = {
        {2048, "8G", "-Xms512M", "-Xmx2048M"},
        {std::nullopt, "4G", "-Xms512M", "-Xmx4096M"},
        {std::nullopt, "6g", "-Xms512M", "-Xmx6144M"},
        {std::nullopt, "3072M", "-Xms512M", "-Xmx3072M"},
        {std::nullopt, std::nullopt, "-Xms512M", "-Xmx4096M"},
        {std::nullopt, "lots", "-Xms512M", "-Xmx4096M"},
        // Below 512 MiB the initial heap follows the maximum, so the JVM starts.
        {256, std::nullopt, "-Xms256M", "-Xmx256M"},
        {128, std::nullopt, "-Xms128M", "-Xmx128M"},
    };
    for (const auto& c : cases) {
        xmx_mb = c.xmx_mb;
        metadata.default_xmx = c.default_xmx;
        auto built = build();
        ASSERT_TRUE(built) << built.error().message();
        EXPECT_EQ(built->jvm_args[0], c.xms) << c.default_xmx.value_or("-");
        EXPECT_EQ(built->jvm_args[1], c.xmx) << c.default_xmx.value_or("-");
    }
    // Zero is a value the user chose, not a missing one, so it must fail instead of falling back
    // to the default. 127 is the largest size that is refused, while 128 passes above.
    for (std::uint64_t small : {0, 127}) {
        xmx_mb = small;
        EXPECT_EQ(error(), fmt::format("maximum heap of {} MiB is too small, the game needs at "
                                       "least 128 MiB",
                                       small));
    }
}

// Checks the choice of collector flags on both sides of each limit: 8191 and 8192 MiB for the
// default preset, Java 14 and 15 for the unlocking flag, and Java 21 against 22 for the
// generational one.
TEST_F(LaunchArgs, GarbageCollectorFlags) {
    install_modern();
    std::vector<std::string> unlocked = ZGC;
    // Java 11 to 14 get the plain ZGC list with the unlocking flag in front.
    unlocked.insert(unlocked.begin(), "-XX:+UnlockExperimentalVMOptions");
    struct Case {
        JvmGcOpts preset;
        std::uint64_t java;
        std::uint64_t heap;
        std::vector<std::string> flags;
    };
    const std::vector<Case> cases = {
        {JvmGcOpts::Default, 17, 16384, G1},  {JvmGcOpts::Default, 21, 8192, ZGC_21},
        {JvmGcOpts::Default, 21, 8191, G1},   {JvmGcOpts::Default, 25, 16384, ZGC},
        {JvmGcOpts::Zgc, 22, 1024, ZGC},      {JvmGcOpts::Zgc, 21, 1024, ZGC_21},
        {JvmGcOpts::Zgc, 17, 1024, ZGC},      {JvmGcOpts::Zgc, 15, 1024, ZGC},
        {JvmGcOpts::Zgc, 14, 1024, unlocked}, {JvmGcOpts::Zgc, 11, 1024, unlocked},
        {JvmGcOpts::Zgc, 8, 1024, {}},        {JvmGcOpts::G1gc, 21, 16384, G1},
        {JvmGcOpts::None, 21, 16384, {}},
    };
    for (const auto& c : cases) {
        gc = c.preset;
        xmx_mb = c.heap;
        metadata.versions.front().java_version = {c.java};
        auto built = build();
        ASSERT_TRUE(built) << built.error().message();
        // Takes as many leading arguments as flags are expected. For an empty list nothing is
        // compared here, and the check of the next argument does the work.
        Args head(built->jvm_args.begin(),
                  built->jvm_args.begin() + static_cast<std::ptrdiff_t>(c.flags.size()));
        EXPECT_EQ(head, c.flags) << static_cast<int>(c.preset) << " java " << c.java;
        // The argument right after the flags must be the initial heap, so an extra flag would be
        // noticed. The heaps in the table are all above 512 MiB, which keeps this value the same.
        EXPECT_EQ(built->jvm_args[c.flags.size()], "-Xms512M");
    }
    // The Java that will run the game decides over the one asked for.
    gc = JvmGcOpts::Zgc;
    metadata.versions.front().java_version = {21};
    // The metadata asks for 21 but 17 will run, so the flag known only to 21 must be left out.
    java_major = 17;
    auto chosen = build();
    ASSERT_TRUE(chosen);
    EXPECT_EQ(Args(chosen->jvm_args.begin(), chosen->jvm_args.begin() + 3),
              (Args{ZGC[0], ZGC[1], "-Xms512M"}));
    // No version named: Java 8, and the default preset is G1.
    java_major.reset();
    metadata.versions.front().java_version.reset();
    gc = JvmGcOpts::Default;
    // The heap is large enough for ZGC, so only the assumed Java 8 can lead to G1 here.
    xmx_mb = 16384;
    EXPECT_EQ(build()->jvm_args.front(), G1.front());
}

// Covers blanks at both ends, a tab between options, a quoted value and a blank outside ASCII. The
// quotes do not hold "x y" together.
TEST_F(LaunchArgs, ExtraOptionsSplitAtWhiteSpace) {
    install_modern();
    jvm_opts = "  -Da=1 \t  -Db=\"x y\"\xE2\x80\x83-Dc ";  // an em space before -Dc
    auto built = build();
    ASSERT_TRUE(built) << built.error().message();
    // Arguments 0 to 3 are the launcher's own, so the four pieces take places 4 to 7; the range
    // starts one earlier to show what they follow.
    EXPECT_EQ(Args(built->jvm_args.begin() + 3, built->jvm_args.begin() + 8),
              (Args{"-Dfile.encoding=UTF-8", "-Da=1", "-Db=\"x", "y\"", "-Dc"}));
    // The metadata's list begins directly behind the last piece, so no empty piece was added at
    // the end.
    EXPECT_TRUE(built->jvm_args[8].starts_with("-Djava.library.path="));
}

// Goes through offline play, a missing injector jar, a present one, a library without an artifact,
// and a provider that needs no injector.
TEST_F(LaunchArgs, OnlineSignInDecidesUserTypeAndAgent) {
    install_modern();
    provider = auth::providers::elyby::ElyByAuthProvider{};
    auto user_type = [](const LaunchArguments& args) {
        auto at = std::find(args.game_args.begin(), args.game_args.end(), "--userType");
        // Relies on the modern version's arguments containing "--userType" with a value behind it;
        // there is no check for the end of the list.
        return *(at + 1);
    };
    online = false;
    auto offline = build();
    ASSERT_TRUE(offline) << offline.error().message();
    EXPECT_EQ(user_type(*offline), "offline");
    // The injector jar does not exist yet, so this also shows that offline play does not look for
    // it.
    EXPECT_EQ(offline->jvm_args.front(), "-Xms512M");

    online = true;
    auto jar = lib("moe/yushi/authlibinjector/1.2.8/authlibinjector-1.2.8.jar");
    EXPECT_EQ(error(), "authlib-injector is missing at " + path_string(jar));
    write_text_file(jar, "j");
    auto with_agent = build();
    ASSERT_TRUE(with_agent) << with_agent.error().message();
    EXPECT_EQ(user_type(*with_agent), "mojang");
    // The agent must be the very first argument, in front of the heap sizes.
    EXPECT_EQ(with_agent->jvm_args.front(), "-javaagent:" + path_string(jar) + "=" +
                                                *auth::providers::get_injector_url(provider));

    // The jar is still on disk, but the library no longer says where, so the message carries a
    // reason in place of a path.
    metadata.authlib_injector.downloads->artifact.reset();
    EXPECT_EQ(error(),
              "authlib-injector is missing at authlib-injector library has no artifact path");

    // The injector library is still without an artifact, and a Microsoft sign-in must not care.
    provider = auth::providers::microsoft::MicrosoftAuthProvider{};
    auto microsoft = build();
    ASSERT_TRUE(microsoft) << microsoft.error().message();
    EXPECT_EQ(user_type(*microsoft), "msa");
    EXPECT_EQ(microsoft->jvm_args.front(), "-Xms512M");
}

// Crosses providers with online and offline play. Offline always gives "offline", whatever the
// provider, and only an online Microsoft sign-in gives "msa".
TEST_F(LaunchArgs, UserTypeFollowsTheProvider) {
    install_modern();
    // Written up front so that online cases whose provider loads the injector get past the file
    // check.
    write_text_file(lib("moe/yushi/authlibinjector/1.2.8/authlibinjector-1.2.8.jar"), "j");
    struct Case {
        AuthProviderConfig provider;
        bool online;
        std::string user_type;
    };
    const Case cases[] = {
        {auth::providers::microsoft::MicrosoftAuthProvider{}, true, "msa"},
        {auth::providers::elyby::ElyByAuthProvider{}, true, "mojang"},
        {auth::providers::telegram::TGAuthProvider{"https://tg.example"}, true, "mojang"},
        {auth::providers::microsoft::MicrosoftAuthProvider{}, false, "offline"},
        {auth::providers::elyby::ElyByAuthProvider{}, false, "offline"},
        {auth::providers::offline::OfflineAuthProvider{}, false, "offline"},
    };
    for (const auto& c : cases) {
        provider = c.provider;
        online = c.online;
        auto built = build();
        ASSERT_TRUE(built) << built.error().message();
        auto at = std::find(built->game_args.begin(), built->game_args.end(), "--userType");
        ASSERT_NE(at, built->game_args.end());
        EXPECT_EQ(*(at + 1), c.user_type) << provider.debug() << " online " << c.online;
    }
}

// First runs hostile-looking names through a whole build, then calls process_args directly with
// small values to pin down the edge cases.
TEST_F(LaunchArgs, SubstitutionIsOnePass) {
    install_modern();
    // A name or a folder that spells a placeholder cannot pull the token in.
    account.user_info.username = "${auth_access_token}";
    auto sneaky_game = dir.path() / "${auth_access_token}${version_name}";
    LaunchInput in = input();
    // The fixture's game folder is fixed, so it is replaced in the gathered input instead.
    in.game_dir = sneaky_game;
    auto built = build_launch_arguments(in);
    ASSERT_TRUE(built) << built.error().message();
    EXPECT_EQ(built->game_args[1], "${auth_access_token}");
    EXPECT_EQ(built->game_args[5], path_string(sneaky_game));
    for (std::size_t i = 0; i < built->game_args.size(); ++i) {
        // The two sides must agree for each argument: the token has to be in number 13 and nowhere
        // else.
        EXPECT_EQ(built->game_args[i].find("secret-token") != std::string::npos, i == 13) << i;
    }

    const LaunchVariables variables = {
        {"version_name", "1.20"}, {"version_type", "release"}, {"auth_access_token", "T"}};
    // In order: two placeholders in one value, one nested in an unknown one, one never closed, one
    // with the token, and a stray "$}". The unclosed and stray ones have to come out exactly as
    // written.
    std::vector<instance::arguments::VariableArgument> args = {
        std::string("${version_name}-${version_type}"), std::string("${x${version_name}}"),
        std::string("${version_name"), std::string("-Dt=${auth_access_token}"), std::string("$}")};
    std::vector<std::size_t> secret;
    EXPECT_EQ(process_args(args, variables, &secret),
              (Args{"1.20-release", "${x1.20}", "${version_name", "-Dt=T", "$}"}));
    // Only "-Dt=T" received the token. It is the fourth result, hence index 3.
    EXPECT_EQ(secret, std::vector<std::size_t>{3});
}

// Checks both ways a token is hidden: by the position marked during substitution, and by the flag
// in front of it.
TEST_F(LaunchArgs, LogsNeverShowTheToken) {
    install_modern();
    const instance::arguments::VariableArgument session{
        std::string("-Dsession=${auth_access_token}")};
    // Added at the end of the JVM list, where the token is only part of an argument and no
    // "--accessToken" precedes it. Only the marked position can hide it.
    metadata.versions.front().arguments->jvm.push_back(session);
    auto built = build();
    ASSERT_TRUE(built) << built.error().message();
    // The mark must point into the full JVM list with the launcher's own arguments in front, not
    // into the metadata's list.
    EXPECT_EQ(built->secret_jvm_args, std::vector<std::size_t>{built->jvm_args.size() - 1});
    auto masked = masked_arguments(*built);
    // The extra one is the main class between the two lists; masking replaces arguments but never
    // drops them.
    EXPECT_EQ(masked.size(), built->jvm_args.size() + 1 + built->game_args.size());
    auto line = vantor::test::command_line_for_log("/usr/bin/java", *built);
    EXPECT_EQ(line.find("secret-token"), std::string::npos) << line;
    EXPECT_NE(line.find("--accessToken *** "), std::string::npos) << line;
    // An argument with a blank is quoted in the log line, so its limits stay visible.
    EXPECT_NE(line.find("\"-Dbrand=Vantor Launcher\""), std::string::npos) << line;
    EXPECT_TRUE(line.starts_with("/usr/bin/java -Xms512M ")) << line;

    // Without the placeholder the value after the flag is still hidden.
    LaunchArguments plain{{}, "Main", {"--accessToken", "typed-in"}, {}, {}};
    EXPECT_EQ(masked_arguments(plain), (Args{"Main", "--accessToken", "***"}));
}

// Covers plain numbers, the old "1." numbering, suffixes after "-" and "+", and texts without a
// leading number, which must give no value instead of 0.
TEST(LaunchHelpers, JavaMajorVersions) {
    const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
        {"17.0.2", 17},    {"1.8.0_392", 8},   {"21", 21},           {"22-ea", 22},
        {"11.0.21+9", 11}, {"", std::nullopt}, {"abc", std::nullopt}};
    for (const auto& [text, major] : cases) {
        EXPECT_EQ(java_major_version(text), major) << text;
    }
}

TEST(LaunchHelpers, MetadataAndGameDirectory) {
    vantor::test::TemporaryDir dir;
    utils::runtime::Runtime runtime(1);
    auto instance = utils::paths::InstanceDir::with_data_dir("instances/a", dir.path());
    // Nothing was written to the folder, so reading the metadata has to fail, and the coroutine is
    // run to its end to get that error.
    auto missing = runtime.block_on(read_metadata(instance));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, LaunchError::Kind::InstanceMetadata);
    EXPECT_TRUE(missing.error().message().starts_with(
        "failed while processing instance metadata: failed to read local JSON file: "))
        << missing.error().message();
    EXPECT_EQ(game_directory_for_launch(dir.path() / "g").value(), dir.path() / "g");
    // The byte FF is never valid in UTF-8 and is replaced by U+FFFD, which is the three bytes EF
    // BF BD.
    EXPECT_EQ(path_string(fs::path("/a/\xFF.jar")), "/a/\xEF\xBF\xBD.jar");
}

// Builds errors by hand, each with the payload type its kind expects. The quote in the user name
// shows the escaping, and the provider texts are taken from debug() so their wording is not fixed
// here.
TEST(LaunchHelpers, ErrorTexts) {
    AccountKey key{*utils::uuid::parse("0123456789abcdef0123456789abcdef"), "St\"eve"};
    AuthProviderConfig offline = auth::providers::offline::OfflineAuthProvider{};
    const std::vector<std::pair<LaunchError, std::string>> cases = {
        {{LaunchError::Kind::AccountNotFound, key},
         "account (01234567-89ab-cdef-0123-456789abcdef, \"St\\\"eve\") was not found"},
        {{LaunchError::Kind::IncompatibleAccount, LaunchError::Incompatible{key, offline}},
         "account (01234567-89ab-cdef-0123-456789abcdef, \"St\\\"eve\") is not compatible with "
         "required auth provider " +
             offline.debug()},
        {{LaunchError::Kind::NoCompatibleAccount, offline},
         "no account is available for auth provider " + offline.debug()},
        {{LaunchError::Kind::NoAccount, {}}, "no account is available for launch"},
        {{LaunchError::Kind::JavaPrepare, std::string("no Java 17")},
         "failed to prepare Java for launch: no Java 17"},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.message(), text);
    }
}

}  // namespace
}  // namespace backend::launch
