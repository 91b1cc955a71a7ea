// Forge instances of the shapes the installers of the most played modded
// versions write, generated through a stand-in installer run by the
// machine's Java and then turned into the game's command line.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "auth/providers/microsoft.hpp"
#include "backend/launch/launch.hpp"
#include "generate/test_support.hpp"
#include "instance/java/machine_java_test_support.hpp"
#include "testing/archives.hpp"
#include "utils/system/process.hpp"

using auth::providers::AuthProviderConfig;
using auth::user_info::AccountData;
using instance::instance_metadata::InstanceMetadata;
using instance::user_settings::JvmGcOpts;

namespace backend::launch {
namespace {

namespace fs = std::filesystem;
using generate::loader::forge::InstallerJava;
using utils::java::JavaInstallation;
using vantor::test::ScriptedResponse;
using Args = std::vector<std::string>;

// Writes every entry of its own jar under "files/" below the folder it runs
// in, the way a real installer leaves its version document, libraries and
// launcher profile behind.
constexpr std::string_view INSTALLER_SOURCE = R"java(
import java.io.InputStream;
import java.nio.file.*;
import java.util.Enumeration;
import java.util.zip.*;

public class WritingInstaller {
    public static void main(String[] args) throws Exception {
        Path self = Paths.get(WritingInstaller.class.getProtectionDomain().getCodeSource().getLocation().toURI());
        try (ZipFile zip = new ZipFile(self.toFile())) {
            for (Enumeration<? extends ZipEntry> e = zip.entries(); e.hasMoreElements();) {
                ZipEntry entry = e.nextElement();
                if (entry.isDirectory() || !entry.getName().startsWith("files/")) continue;
                Path out = Paths.get(entry.getName().substring("files/".length()));
                if (out.getParent() != null) Files.createDirectories(out.getParent());
                try (InputStream in = zip.getInputStream(entry)) {
                    Files.copy(in, out, StandardCopyOption.REPLACE_EXISTING);
                }
            }
        }
    }
}
)java";

// The compiled class, built once per test process; empty when javac failed.
const std::string& installer_class() {
    // The compile runs on the first call and its result is kept for the process, so a failed
    // compile is not retried: later calls get the same empty string.
    static const std::string bytes = [] {
        static vantor::test::TemporaryDir dir("writing-installer");
        fs::path source = dir.path() / "WritingInstaller.java";
        vantor::test::write_text_file(source, INSTALLER_SOURCE);
        utils::process::Command command;
        // A javac on the PATH wins; the fixed path is used only when the search finds none.
        command.program = utils::process::find_in_path("javac").value_or(
            "/usr/lib/jvm/java-17-openjdk-amd64/bin/javac");
        // WritingInstaller has no package, so -d puts WritingInstaller.class directly into the
        // folder, which is where it is read back below.
        command.args = {"-d", dir.path().string(), source.string()};
        command.err = utils::process::Stdio::Capture;
        utils::runtime::Runtime runtime(1);
        auto finished = runtime.block_on(utils::process::run(command));
        // A process that could not be run and a javac that exits with an error both end as the
        // empty string, which SetUp() turns into a failed test.
        if (!finished || !finished->status.success()) {
            return std::string();
        }
        return vantor::test::read_text_file(dir.path() / "WritingInstaller.class");
    }();
    return bytes;
}

// One test case. serve() and launch() both read from it, so the served files and the requested
// versions cannot drift apart. The tests fill it by position, so a change in field order would
// swap strings without a compile error.
struct Shape {
    std::string game_version;
    // The loader's part alone, such as 36.2.39; serve() puts the game version and a hyphen in
    // front to get 1.16.5-36.2.39.
    std::string loader_version;
    // Keys added to the game's own document, which the manifest lists.
    std::string game_extra;
    // What the installer writes: the loader's version id and document.
    std::string forge_id;
    // Its own "id" has to match forge_id, which names the folder and the file it is written to.
    std::string forge_document;
};

// Runs generation and command line building in one go. A test calls launch() with a Shape, checks
// the returned arguments and can then look at `metadata`, which launch() leaves behind.
class ForgeLaunch : public vantor::test::generate::Services {
  protected:
    void SetUp() override {
        java = vantor::test::machine_java();
        // A machine without Java skips the test, while a Java without a working compiler fails it
        // below. Both leave SetUp() early, so the test body does not run with `java` empty.
        if (!java) {
            GTEST_SKIP() << "no Java on this machine";
        }
        ASSERT_FALSE(installer_class().empty()) << "javac failed";
    }

    // Serves the game, the Forge lists and an installer that writes `shape`.
    void serve(const Shape& shape) {
        // The extra keys are spliced into the game's JSON document, which is why the tests'
        // strings start with a comma.
        serve_game({shape.game_version}, shape.game_extra);
        const std::string full = shape.game_version + "-" + shape.loader_version;
        // No build is promoted here; the instance names its loader version itself.
        server.route("GET", "/forge/net/minecraftforge/forge/promotions_slim.json",
                     ScriptedResponse::json(200, R"({"promos":{}})"));
        // Doubled braces come out of fmt as single ones, so the 1.16.5 case serves
        // {"1.16.5":["1.16.5-36.2.39"]}.
        server.route("GET", "/forge/net/minecraftforge/forge/maven-metadata.json",
                     ScriptedResponse::json(
                         200, fmt::format(R"({{"{}":["{}"]}})", shape.game_version, full)));
        // The jar is written to disk only because the zip helper works on a path; what gets served
        // is its bytes.
        const fs::path jar = dir.path() / "installer.jar";
        // The manifest names the main class, and its last line must end in a line break to be
        // read. Entries below "files/" lose that prefix when the installer runs, so
        // files/launcher_profiles.json lands as launcher_profiles.json in the working folder. The
        // profile's lastVersionId is the same id that names the version document.
        vantor::test::archives::write_zip(
            jar, {{"META-INF/MANIFEST.MF",
                   "Manifest-Version: 1.0\r\nMain-Class: WritingInstaller\r\n\r\n"},
                  {"WritingInstaller.class", installer_class()},
                  {"files/versions/" + shape.forge_id + "/" + shape.forge_id + ".json",
                   shape.forge_document},
                  {fmt::format("files/libraries/net/minecraftforge/forge/{0}/forge-{0}.jar", full),
                   "forge"},
                  {"files/launcher_profiles.json",
                   fmt::format(R"({{"profiles":{{"forge":{{"lastVersionId":"{}"}}}}}})",
                               shape.forge_id)}});
        // The full version appears twice in the path, as in
        // /forge-maven/1.16.5-36.2.39/forge-1.16.5-36.2.39-installer.jar.
        server.route("GET", fmt::format("/forge-maven/{0}/forge-{0}-installer.jar", full),
                     ScriptedResponse::text(200, vantor::test::read_text_file(jar),
                                            "application/java-archive"));
        // The route already holds the bytes, so the file can go before generation starts in the
        // same folder.
        fs::remove(jar);
    }

    // Hands generation the Java that SetUp() found. It dereferences `java`, so it may only be
    // called after SetUp() has filled it.
    InstallerJava installer_java() const {
        InstallerJava j;
        JavaInstallation found = java->installation;
        // The coroutine reads `found` from the closure and not from its own frame, so the
        // InstallerJava that holds the closure has to live until the task is done.
        j.get_java = [found](std::string,
                             fs::path) -> utils::runtime::Task<std::optional<JavaInstallation>> {
            co_return found;
        };
        // A download attempt ends in an error, so a test cannot pass by fetching another Java.
        j.download_java = [](std::string, utils::http::Client, fs::path)
            -> utils::runtime::Task<
                std::expected<JavaInstallation, utils::java_download::JavaDownloadError>> {
            co_return std::unexpected(utils::java_download::JavaDownloadError{});
        };
        j.jvm_args = [] { return std::vector<std::string>{}; };
        return j;
    }

    // Generates the instance, puts every classpath file in place and builds
    // the command line of a Microsoft player.
    LaunchArguments launch(const Shape& shape) {
        // The routes have to stand before generation asks for them.
        serve(shape);
        generate::instance::InstanceSpec spec;
        spec.id = "forge";
        spec.minecraft_version = shape.game_version;
        spec.loader = instance::loader::LoaderKind::Forge;
        spec.loader_version = shape.loader_version;
        auto g = generator(spec);
        g.java = installer_java();
        auto generated = generate(std::move(g));
        // A function that returns a value cannot use ASSERT, so the failure is recorded with
        // EXPECT and the empty result is returned by hand.
        EXPECT_TRUE(generated) << (generated ? "" : generated.error().message());
        if (!generated) {
            return {};
        }
        metadata = std::move(generated->metadata);
        for (const auto& library : metadata.get_libraries_with_overrides()) {
            // A library whose downloads name no artifact has no jar of its own to place. One
            // without any downloads block, like both libraries of the 1.12.2 document, still gets
            // its file.
            if (library.downloads && !library.downloads->artifact) {
                continue;
            }
            auto path = instance::version_metadata::get_path(library.name, dir.path());
            EXPECT_TRUE(path) << library.name;
            if (path) {
                // The command line is built but not run here, so any content will do for a jar.
                vantor::test::write_text_file(*path, "jar");
            }
        }
        // The last version is the loader's, so the client jar is placed under its id, for example
        // versions/1.16.5-forge-36.2.39/1.16.5-forge-36.2.39.jar.
        const std::string& last = metadata.versions.back().id;
        vantor::test::write_text_file(dir.path() / "versions" / last / (last + ".jar"), "client");
        const AuthProviderConfig provider = auth::providers::microsoft::MicrosoftAuthProvider{};
        const AccountData account{
            "token",
            std::nullopt,
            {*utils::uuid::parse("0123456789abcdef0123456789abcdef"), "Steve"}};
        // The fields go by position: no heap size, no extra JVM options, online, no collector
        // preset and no known Java major version. This keeps the launcher's own flags to a
        // minimum.
        auto built = build_launch_arguments(
            LaunchInput{std::nullopt, metadata, provider, account, dir.path(), dir.path() / "game",
                        std::nullopt, true, JvmGcOpts::None, std::nullopt});
        EXPECT_TRUE(built) << (built ? "" : built.error().message());
        return built.value_or(LaunchArguments{});
    }

    // The JVM arguments from the version documents: what follows the
    // launcher's own heap and property flags.
    static Args from_documents(const Args& jvm) {
        // The cut relies on the encoding flag being the last one the launcher adds itself. If it
        // is missing the result is empty, and the size checks in the tests fail instead of
        // comparing the wrong arguments.
        auto at = std::find(jvm.begin(), jvm.end(), "-Dfile.encoding=UTF-8");
        return at == jvm.end() ? Args{} : Args(at + 1, jvm.end());
    }

    // Expects the natives folder for one version id. Both tests pass the game's id and not the
    // loader's.
    std::string natives(std::string_view id) const {
        return "-Djava.library.path=" + path_string(dir.path() / "natives" / std::string(id));
    }

    std::optional<vantor::test::MachineJava> java;
    InstanceMetadata metadata;
};

// A loader document that has a game list but no JVM list must add to the game's arguments without
// hiding the game's JVM list.
TEST_F(ForgeLaunch, AForge1165DocumentWithGameArgumentsOnlyKeepsTheGamesJvmList) {
    // Of the four JVM entries the first applies to Windows only, which leaves three for the
    // command line.
    const std::string game_arguments =
        R"(,"assetIndex":{"id":"1.16","sha1":"","url":"https://a/1.16.json"},)"
        R"("arguments":{"game":["--username","${auth_player_name}","--version","${version_name}",)"
        R"("--userType","${user_type}"],)"
        R"("jvm":[{"rules":[{"action":"allow","os":{"name":"windows"}}],"value":["-Dwin"]},)"
        R"("-Djava.library.path=${natives_directory}","-cp","${classpath}"]})";
    // The "arguments" object has "game" and no "jvm"; that gap is what this case is about.
    const std::string forge = R"({"id": "1.16.5-forge-36.2.39", "inheritsFrom": "1.16.5",
        "type": "release", "mainClass": "cpw.mods.modlauncher.Launcher", "logging": {},
        "arguments": {"game": ["--launchTarget", "fmlclient", "--fml.forgeVersion", "36.2.39",
            "--fml.mcVersion", "1.16.5", "--fml.forgeGroup", "net.minecraftforge",
            "--fml.mcpVersion", "20210115.111550"]},
        "libraries": [{"name": "net.minecraftforge:forge:1.16.5-36.2.39", "downloads": {"artifact": {
            "path": "net/minecraftforge/forge/1.16.5-36.2.39/forge-1.16.5-36.2.39.jar",
            "url": "", "sha1": "0c9b1d6b1ba2fdc7ad56bd1ad0f28fc0a50b0d08", "size": 170617}}},
          {"name": "cpw.mods:modlauncher:8.1.3", "downloads": {"artifact": {
            "path": "cpw/mods/modlauncher/8.1.3/modlauncher-8.1.3.jar",
            "url": "https://maven.minecraftforge.net/cpw/mods/modlauncher/8.1.3/modlauncher-8.1.3.jar",
            "sha1": "b6a9b2b1b5d8d0e2a5e1f6c3d4b7a8e9f0a1b2c3", "size": 104000}}}]})";
    auto args = launch({"1.16.5", "36.2.39", game_arguments, "1.16.5-forge-36.2.39", forge});
    // The game's own document comes first and the loader's last, which is why back() below is the
    // Forge one.
    ASSERT_EQ(metadata.versions.size(), 2u);
    // The stored document carries both lists.
    auto stored = utils::json::to_string(metadata.versions.back());
    ASSERT_TRUE(stored);
    // The absent JVM list is stored as an empty one, so an empty list has to count as nothing to
    // add and not as a replacement.
    EXPECT_NE(stored->find(R"("jvm":[])"), std::string::npos) << *stored;

    EXPECT_EQ(args.main_class, "cpw.mods.modlauncher.Launcher");
    Args documents = from_documents(args.jvm_args);
    ASSERT_EQ(documents.size(), 3u) << fmt::format("{}", fmt::join(args.jvm_args, " "));
    // The natives folder carries the id of the game, although the version name among the game
    // arguments is the loader's.
    EXPECT_EQ(documents[0], natives("1.16.5"));
    EXPECT_EQ(documents[1], "-cp");
    // The whole classpath is a single argument after -cp, so both jars are looked for in the same
    // string.
    EXPECT_NE(documents[2].find("forge-1.16.5-36.2.39.jar"), std::string::npos);
    EXPECT_NE(documents[2].find("modlauncher-8.1.3.jar"), std::string::npos);
    // The game's list comes first and the loader's follows. ${version_name} turns into the Forge
    // id, and ${user_type} into msa for the Microsoft account.
    EXPECT_EQ(args.game_args,
              (Args{"--username", "Steve", "--version", "1.16.5-forge-36.2.39", "--userType", "msa",
                    "--launchTarget", "fmlclient", "--fml.forgeVersion", "36.2.39",
                    "--fml.mcVersion", "1.16.5", "--fml.forgeGroup", "net.minecraftforge",
                    "--fml.mcpVersion", "20210115.111550"}));
}

// Older documents hold one line of game arguments and no JVM list. The loader's line takes the
// place of the game's, and the launcher supplies the JVM list itself.
TEST_F(ForgeLaunch, AForge1122DocumentReplacesTheGameLineAndUsesTheBuiltInJvmList) {
    // This goes into the templates below as a value, so fmt leaves its ${...} braces alone;
    // written into the template they would have to be doubled.
    const std::string legacy_line =
        "--username ${auth_player_name} --version ${version_name} --userType ${user_type}";
    const std::string game_arguments =
        fmt::format(R"(,"assetIndex":{{"id":"1.12","sha1":"","url":"https://a/1.12.json"}},)"
                    R"("minecraftArguments":"{}")",
                    legacy_line);
    // The loader repeats the game's whole line and adds its tweak class at the end, so it is
    // complete without the game's.
    const std::string forge = fmt::format(
        R"({{"id":"1.12.2-forge-14.23.5.2860","inheritsFrom":"1.12.2","type":"release",)"
        R"("mainClass":"net.minecraft.launchwrapper.Launch",)"
        R"("minecraftArguments":"{} --tweakClass net.minecraftforge.fml.common.launcher.FMLTweaker",)"
        R"("libraries":[{{"name":"net.minecraftforge:forge:1.12.2-14.23.5.2860"}},)"
        R"({{"name":"net.minecraft:launchwrapper:1.12"}}]}})",
        legacy_line);
    auto args =
        launch({"1.12.2", "14.23.5.2860", game_arguments, "1.12.2-forge-14.23.5.2860", forge});
    ASSERT_EQ(metadata.versions.size(), 2u);
    EXPECT_EQ(args.main_class, "net.minecraft.launchwrapper.Launch");
    Args documents = from_documents(args.jvm_args);
    // No document brings a JVM list here, so all five come from the built-in one: natives, brand,
    // version, -cp and the classpath.
    ASSERT_EQ(documents.size(), 5u) << fmt::format("{}", fmt::join(args.jvm_args, " "));
    EXPECT_EQ(documents[0], natives("1.12.2"));
    EXPECT_EQ(documents[1], "-Dminecraft.launcher.brand=Vantor Launcher");
    // Only the start is compared, so the test does not depend on the launcher's version number.
    EXPECT_TRUE(documents[2].starts_with("-Dminecraft.launcher.version=v"));
    EXPECT_EQ(documents[3], "-cp");
    EXPECT_NE(documents[4].find("launchwrapper-1.12.jar"), std::string::npos);
    // If the two lines were joined instead of replaced, --username and its neighbours would show
    // up twice.
    EXPECT_EQ(args.game_args,
              (Args{"--username", "Steve", "--version", "1.12.2-forge-14.23.5.2860", "--userType",
                    "msa", "--tweakClass", "net.minecraftforge.fml.common.launcher.FMLTweaker"}));
}

}  // namespace
}  // namespace backend::launch
