// The Forge/NeoForge installer run with a fake installer compiled here and
// run by the machine's Java: it writes a version document and libraries
// into its working folder the way the real installers do.

#include "generate/loader/forge_install.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "generate/test_support.hpp"
#include "instance/java/machine_java_test_support.hpp"
#include "testing/archives.hpp"
#include "testing/process_state.hpp"
#include "testing/temp_dir.hpp"
#include "testing/text_file.hpp"
#include "testing/wait.hpp"
#include "utils/async/folder_lock.hpp"
#include "utils/system/logging.hpp"
#include "utils/system/logging_test_support.hpp"
#include "utils/system/process.hpp"

using utils::java::JavaInstallation;

namespace generate::loader::forge {
namespace {

using vantor::test::ScriptedResponse;
namespace fs = std::filesystem;

// The mode comes from the jar's "mode.txt": ok, unknown-option (refuses
// --installClient), fail, fail-retry, noprofile, stdin (reads its input
// first), hang (starts a helper, writes both process ids to "pids" and
// waits until killed). Every run appends its arguments and the proxy password it sees
// to runs.txt in its working folder.
constexpr std::string_view INSTALLER_SOURCE = R"java(
import java.io.*;
import java.nio.charset.StandardCharsets;
import java.nio.file.*;
import java.util.*;

public class FakeInstaller {
    static void write(Path p, String text) throws IOException {
        if (p.getParent() != null) Files.createDirectories(p.getParent());
        Files.write(p, text.getBytes(StandardCharsets.UTF_8));
    }
    public static void main(String[] args) throws Exception {
        String mode;
        try (InputStream in = FakeInstaller.class.getResourceAsStream("/mode.txt")) {
            mode = new String(in.readAllBytes(), StandardCharsets.UTF_8).trim();
        }
        List<String> list = Arrays.asList(args);
        String line = String.join(" ", list) + " | password=" + System.getProperty("https.proxyPassword") + "\n";
        Files.write(Paths.get("runs.txt"), line.getBytes(StandardCharsets.UTF_8),
                    StandardOpenOption.CREATE, StandardOpenOption.APPEND);
        boolean client = list.contains("--installClient");
        if (mode.equals("unknown-option") || mode.equals("fail-retry")) {
            if (client) {
                System.err.println("Exception in thread \"main\" joptsimple.UnrecognizedOptionException: 'installClient' is not a recognized option");
                System.exit(1);
            }
            if (mode.equals("fail-retry")) {
                System.err.println("retry broke");
                System.exit(3);
            }
        }
        if (mode.equals("fail")) {
            System.out.println("Extracting main jar");
            System.err.println("boom");
            System.exit(1);
        }
        if (mode.equals("stdin")) {
            if (System.in.read() != -1) {
                System.exit(7);
            }
        }
        if (mode.equals("signal")) {
            new ProcessBuilder("kill", "-9", String.valueOf(ProcessHandle.current().pid())).start().waitFor();
            Thread.sleep(10000);
        }
        if (mode.equals("hang")) {
            Process helper = new ProcessBuilder("sleep", "600").start();
            write(Paths.get("pids.part"), ProcessHandle.current().pid() + " " + helper.pid());
            Files.move(Paths.get("pids.part"), Paths.get("pids"));
            Thread.sleep(600000);
        }
        if (mode.equals("noprofile")) {
            return;
        }
        String id = "1.20.1-forge-47.2.0";
        write(Paths.get("versions", id, id + ".json"),
              "{\"id\":\"" + id + "\",\"inheritsFrom\":\"1.20.1\",\"mainClass\":\"cpw.mods.bootstraplauncher.BootstrapLauncher\"," +
              "\"libraries\":[{\"name\":\"org.ow2.asm:asm-tree:9.5\",\"downloads\":{\"artifact\":{\"sha1\":\"00\",\"size\":1,\"url\":\"https://maven.example/asm-tree.jar\"}}}]}");
        write(Paths.get("libraries/net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-universal.jar"), "universal");
        write(Paths.get("libraries/org/ow2/asm/asm/9.5/asm-9.5.jar"), "asm");
        write(Paths.get("libraries/org/ow2/asm/asm-tree/9.5/asm-tree-9.5.jar"), "asm-tree");
        write(Paths.get("libraries/net/minecraftforge/installertools/1.3.0/installertools-1.3.0.jar"), "tools");
        write(Paths.get("libraries/org/ow2/asm/asm/9.5/asm-9.5.jar.sha1"), "00");
        write(Paths.get("launcher_profiles.json"),
              "{\"profiles\":{\"forge\":{\"name\":\"forge\",\"lastVersionId\":\"" + id + "\",\"icon\":\"x\"}},\"settings\":{}}");
    }
}
)java";

// Compiles the fake installer once per test process.
const fs::path& installer_classes() {
    // Static, so the folder with the compiled class lasts until the process exits and later tests
    // can build their jars from it.
    static vantor::test::TemporaryDir dir("fake-installer");
    // The lambda runs during the first call. Its result is kept, so after a failed compile later
    // calls don't run javac again, but each one still reports the failure through the check below.
    static bool built = [] {
        fs::path source = dir.path() / "FakeInstaller.java";
        vantor::test::write_text_file(source, INSTALLER_SOURCE);
        // A javac found on the path wins. The fixed Debian-style location is a fallback for
        // machines that have a JDK there but don't list it in PATH.
        auto javac = utils::process::find_in_path("javac");
        if (!javac) {
            javac = "/usr/lib/jvm/java-17-openjdk-amd64/bin/javac";
        }
        utils::process::Command command;
        command.program = *javac;
        command.args = {"-d", dir.path().string(), source.string()};
        command.err = utils::process::Stdio::Capture;
        // This helper is a plain function and not a coroutine, so it drives the process with a
        // one-thread runtime of its own and blocks until javac has ended.
        utils::runtime::Runtime runtime(1);
        auto finished = runtime.block_on(utils::process::run(command));
        // False both when javac could not be started and when it ended with an error status.
        return finished && finished->status.success();
    }();
    // An EXPECT and not an ASSERT, because ASSERT returns without a value and this function has to
    // return a path.
    EXPECT_TRUE(built) << "javac failed";
    return dir.path();
}

// Packs the compiled class with the wanted mode and gives the jar's bytes, ready to be a response
// body. `Main-Class` is what lets `java -jar` find the entry point, and "mode.txt" lies at the
// root because the fake reads it as the resource "/mode.txt".
std::string installer_jar(std::string_view mode) {
    fs::path classes = installer_classes();
    vantor::test::TemporaryDir out("fake-installer-jar");
    fs::path jar = out.path() / "installer.jar";
    vantor::test::archives::write_zip(
        jar,
        {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nMain-Class: FakeInstaller\r\n\r\n"},
         {"FakeInstaller.class", vantor::test::read_text_file(classes / "FakeInstaller.class")},
         {"mode.txt", std::string(mode)}});
    // The bytes are returned instead of the path, as the jar's temporary folder belongs to this
    // call.
    return vantor::test::read_text_file(jar);
}

// A minimal game document. With 17 it ends in `"libraries":[],"javaVersion":{"majorVersion":17}}`;
// with nullopt the `javaVersion` key is absent, which is how a test reaches the default Java
// version. Doubled braces are literal ones for fmt.
std::string game_json(std::optional<int> java) {
    std::string extra = java ? fmt::format(R"(,"javaVersion":{{"majorVersion":{}}})", *java) : "";
    return fmt::format(R"({{"id":"1.20.1","mainClass":"M","libraries":[]{}}})", extra);
}

// Fixture that downloads the fake installer from the scripted server and runs it as a real process
// with the machine's Java. Tests judge a run by its result, the files left in the work folder, the
// log and the number of lines in runs.txt.
class InstallerRun : public vantor::test::generate::Services {
  protected:
    // A skip in SetUp keeps the test body from running, so the tests may dereference `java`
    // without checking it.
    void SetUp() override {
        java = vantor::test::machine_java();
        if (!java) {
            GTEST_SKIP() << "no Java on this machine";
        }
    }

    // Java source for the tests: it hands out the machine's Java whatever version is asked for and
    // notes the request in `java_lookups`. `group_alive` stays unset, so the system answers for
    // the process group. The result points at the fixture and must not outlive it.
    InstallerJava installer_java(std::vector<std::string> jvm_args = {}) {
        InstallerJava j;
        // A coroutine lambda reaches its captures through the closure object, so the InstallerJava
        // holding it has to stay alive until the returned task has finished.
        j.get_java = [this](std::string version,
                            fs::path) -> utils::runtime::Task<std::optional<JavaInstallation>> {
            java_lookups.push_back(version);
            co_return java->installation;
        };
        // Ends in a default error without touching the network. A test whose lookup finds a Java
        // does not need it; JavaDownloadFailure checks the text it leads to.
        j.download_java = [](std::string, utils::http::Client, fs::path)
            -> utils::runtime::Task<
                std::expected<JavaInstallation, utils::java_download::JavaDownloadError>> {
            co_return std::unexpected(utils::java_download::JavaDownloadError{});
        };
        j.jvm_args = [jvm_args] { return jvm_args; };
        return j;
    }

    // The route has to match the address that the download builds from `endpoints()`. With the
    // defaults it is /forge-maven/1.20.1-47.2.0/forge-1.20.1-47.2.0-installer.jar. A test may call
    // this again with another mode to change what the next run downloads.
    void serve_installer(std::string_view mode, Loader loader = Loader::Forge,
                         std::string artifact = "1.20.1-47.2.0") {
        std::string base = loader == Loader::Forge ? "/forge-maven/" : "/neo-maven/";
        server.route("GET", base + artifact + "/" + installer_file_name(loader, artifact),
                     ScriptedResponse::text(200, installer_jar(mode), "application/java-archive"));
    }

    // By default <data dir>/.forge/1.20.1-47.2.0. The tests that go through the generator don't
    // pass this path in, so it has to agree with the folder the generator chooses itself.
    fs::path work_dir(Loader loader = Loader::Forge, std::string_view full = "1.20.1-47.2.0") {
        return dir.path() / loader_folder(loader) / std::string(full);
    }
    static std::string loader_folder(Loader loader) {
        return "." + std::string(debug_name(loader));
    }

    // Runs install_forge to its end and gives its result. `loader_version` is what the installer
    // is asked for, while `full` names only the work folder; the two differ, as in "47.2.0" and
    // "1.20.1-47.2.0".
    std::expected<std::string, InstallForgeError> install(std::optional<int> java_major = 17,
                                                          InstallerJava with = {},
                                                          Loader loader = Loader::Forge,
                                                          std::string loader_version = "47.2.0",
                                                          std::string full = "1.20.1-47.2.0") {
        // An empty `get_java` marks an argument left at its default. The default is filled in here
        // because it needs the fixture.
        if (!with.get_java) {
            with = installer_java();
        }
        // install_forge takes the game document by reference, so `game` has to live until the run
        // is over. It does, as `run` gives back the finished result before this function returns.
        auto game = ::instance::version_metadata::parse(game_json(java_major));
        EXPECT_TRUE(game);
        return run(install_forge(work_dir(loader, full), loader_version, client, dir.path(), *game,
                                 loader, endpoints(), with));
    }

    // One line for each start of the fake, in order, so the size tells how often the installer
    // ran. MissingJavaExecutable counts on an absent runs.txt giving no lines.
    std::vector<std::string> runs(Loader loader = Loader::Forge,
                                  std::string_view full = "1.20.1-47.2.0") {
        return vantor::test::split_lines(
            vantor::test::read_text_file(work_dir(loader, full) / "runs.txt"));
    }

    std::optional<vantor::test::MachineJava> java;
    // Versions asked of `get_java`, in order. An empty list after a run shows that no Java was
    // looked up.
    std::vector<std::string> java_lookups;
};

// Three calls on one folder: the first does the full work, the second finds the marker, and the
// third finds the marker but no profile file. Request count, Java lookups and runs.txt together
// show that the second call did nothing but read.
TEST_F(InstallerRun, RunsTheInstallerOnceAndReadsTheProfile) {
    serve_installer("ok");
    vantor::test::LogCapture logs;
    auto id = install();
    ASSERT_TRUE(id) << id.error().message();
    // This id comes from `lastVersionId` in the profile file and is not built from the version
    // asked for.
    EXPECT_EQ(*id, "1.20.1-forge-47.2.0");
    EXPECT_EQ(java_lookups, (std::vector<std::string>{"17"}));
    fs::path work = work_dir();
    EXPECT_TRUE(fs::exists(work / "forge.lock"));
    // The fake creates only versions/1.20.1-forge-47.2.0, so this folder for the plain game
    // version was made by install_forge itself.
    EXPECT_TRUE(fs::is_directory(work / "versions/1.20.1"));
    EXPECT_TRUE(fs::exists(work / "forge-1.20.1-47.2.0-installer.jar"));
    auto lines = runs();
    ASSERT_EQ(lines.size(), 1u);
    // The installer sees its own arguments only.
    EXPECT_EQ(lines[0], "--installClient . | password=null");
    EXPECT_TRUE(logs.contains("Running forge installer: "));
    EXPECT_TRUE(logs.contains("Downloading forge installer"));

    // The marker makes a later run read the id only.
    std::size_t requests = server.request_count();
    java_lookups.clear();
    // A second capture, so that the messages of the later run are looked for apart from those of
    // the first.
    vantor::test::LogCapture again;
    auto second = install();
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(*second, *id);
    EXPECT_TRUE(java_lookups.empty());
    EXPECT_EQ(server.request_count(), requests);
    EXPECT_EQ(runs().size(), 1u);
    EXPECT_TRUE(again.contains("Forge 47.2.0 already present, skipping installation"));

    // The marker stays while the profile file goes. The call then ends with a file error and does
    // not fall back to running the installer again.
    fs::remove(work / "launcher_profiles.json");
    auto missing = install();
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message().starts_with("file I/O failed while installing Forge: "))
        << missing.error().message();
}

// Calls the real lookup with the major version of the machine's Java, which it has to find. The
// other two functions are only checked to be set, since calling the download would need the
// network.
TEST_F(InstallerRun, TheProgramsOwnJavaFindsTheMachinesJava) {
    InstallerJava own = default_installer_java();
    auto found = run(own.get_java(java->major, dir.path()));
    ASSERT_TRUE(found);
    EXPECT_FALSE(found->path.empty());
    EXPECT_TRUE(own.download_java && own.jvm_args);
}

// Without `javaVersion` in the game document "8" is asked for. The run still succeeds on a newer
// machine Java, because the fixture's lookup ignores the version.
TEST_F(InstallerRun, DefaultJavaIsEight) {
    serve_installer("ok");
    vantor::test::LogCapture logs;
    ASSERT_TRUE(install(std::nullopt));
    EXPECT_EQ(java_lookups, (std::vector<std::string>{"8"}));
    EXPECT_TRUE(
        logs.contains("WARN generate::loader::forge - Java version not found, using default (8)"));
}

TEST_F(InstallerRun, RetriesWithoutInstallClient) {
    serve_installer("unknown-option");
    vantor::test::LogCapture logs;
    auto id = install();
    ASSERT_TRUE(id) << id.error().message();
    auto lines = runs();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("--installClient"), std::string::npos);
    EXPECT_EQ(lines[1].find("--installClient"), std::string::npos);
    EXPECT_EQ(lines[1], " | password=null");
    EXPECT_TRUE(logs.contains("Retrying without '--installClient' argument."));
    // A refusal that the retry makes good is not logged as an error.
    EXPECT_FALSE(logs.contains("Forge installer stderr"));
}

TEST_F(InstallerRun, FailuresEndWithTheInstallersErrorText) {
    serve_installer("fail");
    vantor::test::LogCapture logs;
    auto failed = install();
    ASSERT_FALSE(failed);
    // Only stderr reaches the error text, with the line end that println added. The "Extracting
    // main jar" on stdout goes to the log alone.
    EXPECT_EQ(failed.error().message(),
              "failed while running Forge installer command: Forge installer command failed: "
              "boom\n");
    EXPECT_TRUE(logs.contains("Forge installer stdout:"));
    EXPECT_TRUE(logs.contains("Forge installer stderr:"));
    // Without the marker the next call for this folder runs the installer again, which the second
    // half of this test relies on.
    EXPECT_FALSE(fs::exists(work_dir() / "forge.lock"));

    // Same folder and same file name, but a jar with another mode: the next call has to fetch it
    // again and not reuse the one already there.
    serve_installer("fail-retry");
    auto retry = install();
    ASSERT_FALSE(retry);
    // Both starts fail here, and the text is that of the second one; the complaint about the
    // option from the first is dropped.
    EXPECT_EQ(retry.error().message(),
              "failed while running Forge installer command: Forge installer retry command "
              "failed: retry broke\n");
    EXPECT_TRUE(logs.contains("Forge installer retry stderr:"));
}

// The fake kills itself with signal 9, so there is no exit code and nothing on stderr. Such an end
// must not pass for success. The fake's sleep keeps it from going on to write a profile before the
// signal takes effect.
TEST_F(InstallerRun, AnInstallerEndedByASignalFailed) {
    serve_installer("signal");
    auto failed = install();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, InstallForgeError::Kind::RunForgeCommand);
    EXPECT_FALSE(fs::exists(work_dir() / "forge.lock"));
}

// The version lists are served but the installer is not, so the version resolves and the download
// then fails. The expected text shows the prefix that each layer adds, from the generator down to
// the network request.
TEST_F(InstallerRun, GeneratorWrapsInstallerFailures) {
    serve_game({"1.20.1"});
    server.route("GET", "/forge/net/minecraftforge/forge/promotions_slim.json",
                 ScriptedResponse::json(200, R"({"promos":{}})"));
    server.route("GET", "/forge/net/minecraftforge/forge/maven-metadata.json",
                 ScriptedResponse::json(200, R"({"1.20.1":["1.20.1-47.2.0"]})"));
    instance::InstanceSpec spec;
    spec.id = "demo";
    spec.minecraft_version = "1.20.1";
    spec.loader = ::instance::loader::LoaderKind::Forge;
    spec.loader_version = "47.2.0";
    auto g = generator(spec);
    g.java = installer_java();
    auto failed = generate(std::move(g));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message().starts_with(
        "failed while generating Forge metadata: failed to install Forge/Neoforge: failed to "
        "download Forge installer: network request failed while downloading installer: "))
        << failed.error().message();
}

// The fake exits with 0 without writing a profile. A good exit status is therefore not enough: the
// id must be found before the marker is written, or later calls would skip the installer and have
// no id to read.
TEST_F(InstallerRun, NoProfileNoMarker) {
    serve_installer("noprofile");
    auto failed = install();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(),
              "failed to resolve Forge profile metadata: no forge profiles found");
    // The fake returned before its own write, so this content was put there by install_forge
    // before the start.
    EXPECT_EQ(vantor::test::read_text_file(work_dir() / "launcher_profiles.json"),
              R"({"profiles":{}})");
    EXPECT_FALSE(fs::exists(work_dir() / "forge.lock"));
}

// The fake exits with 7 unless its first read reports the end of input. Success shows that an
// installer which reads its input gets that end at once and does not wait for someone to type.
TEST_F(InstallerRun, StandardInputIsClosed) {
    serve_installer("stdin");
    auto id = install();
    ASSERT_TRUE(id) << id.error().message();
}

TEST_F(InstallerRun, BadInstallerDownloads) {
    // Nothing served: 404.
    auto missing = install();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, InstallForgeError::Kind::DownloadInstaller);
    EXPECT_TRUE(missing.error().message().starts_with(
        "failed to download Forge installer: network request failed while downloading "
        "installer: HTTP status client error (404"))
        << missing.error().message();

    // The address is written out here, whereas serve_installer builds it with
    // `installer_file_name`. This pins the published form of the path and the name.
    server.route("GET", "/forge-maven/1.20.1-47.2.0/forge-1.20.1-47.2.0-installer.jar",
                 ScriptedResponse::text(200, "<html>not a jar</html>", "text/html"));
    auto html = install();
    ASSERT_FALSE(html);
    EXPECT_TRUE(html.error().message().starts_with(
        "failed to download Forge installer: downloaded installer is not a zip archive: "))
        << html.error().message();
    // Looks for "installer" anywhere in the names, so that neither the final jar nor a partial
    // file with a related name may remain.
    for (const auto& entry : fs::directory_iterator(work_dir())) {
        EXPECT_EQ(entry.path().filename().string().find("installer"), std::string::npos)
            << entry.path();
    }
    EXPECT_FALSE(fs::exists(work_dir() / "forge.lock"));
}

// With no Java found the download is tried, and its error ends the call. The text is that of a
// default JavaDownloadError.
TEST_F(InstallerRun, JavaDownloadFailure) {
    serve_installer("ok");
    InstallerJava none = installer_java();
    none.get_java = [](std::string,
                       fs::path) -> utils::runtime::Task<std::optional<JavaInstallation>> {
        co_return std::nullopt;
    };
    auto failed = install(17, none);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(),
              "failed to download Java runtime for Forge installer: no Java versions available");
}

// The lookup names a Java that isn't there. Resolving its path fails before any process is
// started, so the error is the one about the absolute path and not the one about starting the
// command, and runs.txt has no lines.
TEST_F(InstallerRun, MissingJavaExecutable) {
    serve_installer("ok");
    InstallerJava gone = installer_java();
    gone.get_java = [](std::string,
                       fs::path) -> utils::runtime::Task<std::optional<JavaInstallation>> {
        co_return JavaInstallation{"17", "/nonexistent/bin/java"};
    };
    auto failed = install(17, gone);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message().starts_with(
        "failed while running Forge installer command: failed to resolve absolute path for Forge "
        "command: failed to canonicalize path for Forge command: "))
        << failed.error().message();
    EXPECT_TRUE(runs().empty());
}

// The quote inside the password checks the quoting in the argument file: the JVM must see the
// value exactly as given.
TEST_F(InstallerRun, ProxyPasswordStaysOffTheCommandLine) {
    serve_installer("ok");
    vantor::test::LogCapture logs;
    auto id =
        install(17, installer_java({"-Dhttps.proxyHost=proxy.example", "-Dhttps.proxyUser=ann",
                                    "-Dhttps.proxyPassword=s3cr\"t"}));
    ASSERT_TRUE(id) << id.error().message();
    auto lines = runs();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("| password=s3cr\"t")) << lines[0];
    // Looks for the part before the quote, so that a password logged in escaped form is found too.
    EXPECT_FALSE(logs.contains("s3cr"));
    // The start of a quoted "@file" argument in the logged command line, which shows that the
    // properties went through the argument file.
    EXPECT_TRUE(logs.contains("\"@"));
    // The argument file is gone after the run.
    for (const auto& entry : fs::directory_iterator(work_dir())) {
        EXPECT_EQ(entry.path().filename().string().find("jvm-proxy"), std::string::npos)
            << entry.path();
    }
}

// The major version "8" is passed by hand while the program is the machine's Java, so the way the
// properties travel depends on that text and not on the Java that runs. The steps are called
// directly here, hence the test makes the work folder itself.
TEST_F(InstallerRun, JavaEightGetsThePropertiesOnTheCommandLineMasked) {
    serve_installer("ok");
    fs::path work = work_dir();
    fs::create_directories(work);
    auto installer =
        run(download_forge_installer(client, work, "1.20.1-47.2.0", Loader::Forge, endpoints()));
    ASSERT_TRUE(installer) << installer.error().message();
    vantor::test::LogCapture logs;
    auto ran = run(run_forge_command(java->installation.path, *installer, work, "8",
                                     {"-Dhttps.proxyPassword=hunter2"}));
    ASSERT_TRUE(ran) << ran.error().message();
    EXPECT_TRUE(logs.contains("-Dhttps.proxyPassword=***"));
    EXPECT_FALSE(logs.contains("hunter2"));
    // The mask applies to the log alone; the JVM received the real value.
    EXPECT_TRUE(runs().at(0).ends_with("| password=hunter2"));
}

// The artifact version is "21.1.77" while the work folder carries the game version as well. The
// fake still writes its fixed Forge profile, so the file name is what this test is about.
TEST_F(InstallerRun, NeoforgeNamesItsInstallerByTheLoaderVersion) {
    serve_installer("ok", Loader::Neoforge, "21.1.77");
    auto id = install(21, {}, Loader::Neoforge, "21.1.77", "1.21.1-21.1.77");
    ASSERT_TRUE(id) << id.error().message();
    EXPECT_TRUE(fs::exists(work_dir(Loader::Neoforge, "1.21.1-21.1.77") /
                           "neoforge-21.1.77-installer.jar"));
}

// Both runs start together on one folder. One gets the folder lock and runs the installer; the
// other waits, then finds the marker and reads the id. Both succeed and runs.txt has a single
// line.
TEST_F(InstallerRun, OneRunPerWorkFolderAtATime) {
    serve_installer("ok");
    auto game = ::instance::version_metadata::parse(game_json(17));
    ASSERT_TRUE(game);
    InstallerJava with = installer_java();
    // The coroutine uses the locals by reference through this closure, so `both`, `game` and
    // `with` have to outlive the call to `run` below.
    auto both = [&]() -> utils::runtime::Task<bool> {
        using namespace boost::asio::experimental::awaitable_operators;
        auto first = install_forge(work_dir(), "47.2.0", client, dir.path(), *game, Loader::Forge,
                                   endpoints(), with);
        auto second = install_forge(work_dir(), "47.2.0", client, dir.path(), *game, Loader::Forge,
                                    endpoints(), with);
        auto [a, b] = co_await (std::move(first) && std::move(second));
        co_return a.has_value() && b.has_value();
    };
    EXPECT_TRUE(run(both()));
    EXPECT_EQ(runs().size(), 1u);
}

// Takes the work folder's lock and counts the listed processes still
// running at that moment.
utils::runtime::Task<void> count_when_free(fs::path folder, std::vector<pid_t> pids,
                                           std::shared_ptr<std::atomic<int>> running) {
    // Waits until the current holder lets go. The callers start `running` at -1, so any other
    // value means that the folder has become free.
    auto permit = co_await utils::folder_lock::lock(folder);
    int count = 0;
    for (pid_t pid : pids) {
        count += vantor::test::process_runs(pid) ? 1 : 0;
    }
    *running = count;
}

// The fake's helper is a second process that would live on if only the installer were killed. The
// waiter queues for the folder lock and counts both processes once it has it, so a count of 0
// shows they ended before the lock was released.
TEST_F(InstallerRun, ACancelledRunEndsTheInstallerAndAllItStartedBeforeTheFolderIsFree) {
    serve_installer("hang");
    auto game = ::instance::version_metadata::parse(game_json(17));
    ASSERT_TRUE(game);
    // Runs in the background so that the test can watch and cancel it. `game` is passed by
    // reference and has to outlive the job.
    auto job = utils::runtime::spawn(runtime.executor(),
                                     install_forge(work_dir(), "47.2.0", client, dir.path(), *game,
                                                   Loader::Forge, endpoints(), installer_java()));
    fs::path pids = work_dir() / "pids";
    // The fake writes "pids.part" and then renames it, so once "pids" exists it holds both process
    // ids in full.
    ASSERT_TRUE(vantor::test::wait_until([&] { return fs::exists(pids); }));
    pid_t installer = 0;
    pid_t helper = 0;
    std::istringstream(vantor::test::read_text_file(pids)) >> installer >> helper;
    ASSERT_TRUE(vantor::test::process_runs(installer) && vantor::test::process_runs(helper));

    auto running = std::make_shared<std::atomic<int>>(-1);
    auto waiter = utils::runtime::spawn(runtime.executor(),
                                        count_when_free(work_dir(), {installer, helper}, running));
    job.abort();
    ASSERT_TRUE(vantor::test::wait_until([&] { return waiter.is_finished(); }));
    EXPECT_TRUE(job.is_finished());
    EXPECT_EQ(running->load(), 0) << "the installer's tree outlived the cancelled run";
    // The installer leads its process group, so its process id is also the id of the group.
    EXPECT_FALSE(utils::process::group_has_live_members(installer));
    EXPECT_FALSE(fs::exists(work_dir() / "forge.lock"));
}

// A member of the group may outlive the kill for a while (one that takes
// its time to end): the run, and with it the work folder, is let go only
// once the group is empty. A process of the test's own stands for that
// member: the group counts as having one while it runs.
TEST_F(InstallerRun, ACancelledRunWaitsForAMemberThatOutlivesTheKill) {
    serve_installer("hang");
    auto game = ::instance::version_metadata::parse(game_json(17));
    ASSERT_TRUE(game);
    utils::process::Command sleeper;
    sleeper.program = utils::process::find_in_path("sleep").value_or("/bin/sleep");
    sleeper.args = {"600"};
    auto lingering = utils::process::spawn(sleeper);
    ASSERT_TRUE(lingering) << lingering.error().message();
    // Ends the sleeper when a failed ASSERT leaves the test early; otherwise it would run on for
    // up to 600 seconds, and `group_alive` would go on reporting a member. Declared after
    // `lingering`, it is destroyed before the child it refers to.
    struct KillAtTheEnd {
        utils::process::Child& child;
        ~KillAtTheEnd() { child.kill(); }
    } kill_at_the_end{*lingering};
    const pid_t member = lingering->pid();

    // The counters are atomic because the job changes them while the test reads them. They are
    // shared so that the callback's copies keep them alive even if the test returns first.
    auto looks = std::make_shared<std::atomic<int>>(0);
    auto running = std::make_shared<std::atomic<int>>(-1);
    auto freed_early = std::make_shared<std::atomic<bool>>(false);
    InstallerJava with = installer_java();
    // Stands in for the system's answer. The sleeper is not in the installer's group, so the
    // system would not report it; while it runs the answer is yes, and afterwards the real group
    // is asked.
    with.group_alive = [looks, running, freed_early, member](pid_t group) {
        ++*looks;
        if (vantor::test::process_runs(member)) {
            // The waiter has stored its count, so the folder was let go although the member still
            // runs.
            if (running->load() != -1) {
                *freed_early = true;
            }
            return true;
        }
        return utils::process::group_has_live_members(group);
    };
    auto job = utils::runtime::spawn(runtime.executor(),
                                     install_forge(work_dir(), "47.2.0", client, dir.path(), *game,
                                                   Loader::Forge, endpoints(), with));
    fs::path pids = work_dir() / "pids";
    ASSERT_TRUE(vantor::test::wait_until([&] { return fs::exists(pids); }));
    pid_t installer = 0;
    pid_t helper = 0;
    std::istringstream(vantor::test::read_text_file(pids)) >> installer >> helper;

    auto waiter = utils::runtime::spawn(
        runtime.executor(), count_when_free(work_dir(), {installer, helper, member}, running));
    job.abort();
    // The installer is killed and reaped before the group is first looked at;
    // two looks mean the run went on waiting after it saw the member.
    ASSERT_TRUE(vantor::test::wait_until([&] { return *looks >= 2 || job.is_finished(); }));
    // The wait above also stops when the job has finished, so a run that ends too early fails here
    // with a clear message and not by running out of time.
    EXPECT_FALSE(job.is_finished()) << "the run ended with a member of its group running";
    EXPECT_FALSE(waiter.is_finished()) << "the work folder was let go with a member running";
    // The installer itself is gone by now; what holds the job back is the lingering member alone.
    EXPECT_FALSE(vantor::test::process_runs(installer));

    // From here on the callback passes the question to the system. Once the real group is empty
    // the job ends, the lock is released and the waiter gets to count.
    lingering->kill();
    ASSERT_TRUE(vantor::test::wait_until([&] { return waiter.is_finished(); }));
    EXPECT_TRUE(job.is_finished());
    EXPECT_FALSE(*freed_early);
    EXPECT_EQ(running->load(), 0);
    EXPECT_FALSE(fs::exists(work_dir() / "forge.lock"));
}

// The whole path from the version lists to the copy tasks and the published libraries. The spec
// names no loader version; the list offers 47.1.0 and 47.2.0, and the promotion for 1.20.1 points
// to 47.2.0.
TEST_F(InstallerRun, ForgeGenerationEndToEnd) {
    serve_game({"1.20.1"});
    serve_installer("ok");
    server.route("GET", "/forge/net/minecraftforge/forge/promotions_slim.json",
                 ScriptedResponse::json(200, R"({"promos":{"1.20.1-recommended":"47.2.0"}})"));
    server.route("GET", "/forge/net/minecraftforge/forge/maven-metadata.json",
                 ScriptedResponse::json(200, R"({"1.20.1":["1.20.1-47.1.0","1.20.1-47.2.0"]})"));
    instance::InstanceSpec spec;
    spec.id = "demo";
    spec.minecraft_version = "1.20.1";
    spec.loader = ::instance::loader::LoaderKind::Forge;
    auto g = generator(spec, instance::PublishSettings{url("/pub/"), false});
    g.java = installer_java();
    vantor::test::LogCapture logs;
    auto generated = generate(std::move(g));
    ASSERT_TRUE(generated) << generated.error().message();

    const auto& versions = generated->metadata.versions;
    // The game's document comes first, then the Forge one that inherits from it.
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_EQ(versions[0].id, "1.20.1");
    EXPECT_EQ(versions[1].id, "1.20.1-forge-47.2.0");
    // The fake writes five files below "libraries": four jars and one .sha1 file, which does not
    // count.
    EXPECT_TRUE(logs.contains("Found 4 extra Forge libs"));
    EXPECT_TRUE(logs.contains("Forge 47.2.0 for 1.20.1 generated"));

    fs::path work = work_dir() / "libraries";
    fs::path shared = dir.path() / "libraries";
    // Sets, so that the order in which the files were found does not matter.
    std::set<std::pair<fs::path, fs::path>> copies;
    for (const auto& task : generated->copy_tasks) {
        copies.emplace(task.source, task.target);
    }
    std::set<std::pair<fs::path, fs::path>> expected;
    for (std::string rel :
         {"net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-universal.jar",
          "org/ow2/asm/asm/9.5/asm-9.5.jar", "org/ow2/asm/asm-tree/9.5/asm-tree-9.5.jar",
          "net/minecraftforge/installertools/1.3.0/installertools-1.3.0.jar"}) {
        // A copy keeps its path relative to the libraries folder; only the root changes, from the
        // work folder's to the one shared in the data directory.
        expected.emplace(work / rel, shared / rel);
    }
    EXPECT_EQ(copies, expected);

    // Publishing lists what no document names and what is no installer tool.
    std::map<std::string, ::instance::version_metadata::Download> extra;
    for (const auto& library : generated->metadata.extra_forge_libs) {
        // Has to stop the test when the artifact is missing, because it is dereferenced below.
        ASSERT_TRUE(library.downloads && library.downloads->artifact);
        EXPECT_FALSE(library.rules || library.url || library.sha1 || library.size ||
                     library.natives || library.downloads->classifiers);
        extra.emplace(library.name, *library.downloads->artifact);
    }
    // Of the four jars asm-tree drops out because the Forge document names it, and installertools
    // because it is an installer tool. asm stays, although its name is the beginning of
    // "asm-tree".
    ASSERT_EQ(extra.size(), 2u);
    // The name is derived from the path: folders give group, artifact and version, and what
    // follows the version in the file name becomes the classifier, here "universal".
    const auto& universal = extra.at("net.minecraftforge:forge:1.20.1-47.2.0:universal");
    // Hash and size describe the file on disk, whose content is the nine letters of "universal".
    EXPECT_EQ(universal.sha1, sha1_of("universal"));
    EXPECT_EQ(universal.size, 9u);
    // The publish base /pub/ followed by the path below the data directory.
    EXPECT_EQ(universal.url.as_str(),
              server.url("/pub/libraries/net/minecraftforge/forge/1.20.1-47.2.0/"
                         "forge-1.20.1-47.2.0-universal.jar"));
    EXPECT_EQ(extra.at("org.ow2.asm:asm:9.5").sha1, sha1_of("asm"));
}

TEST_F(InstallerRun, AnInstallerWithoutLibrariesGivesNoCopies) {
    // A finished work folder whose installer left no libraries folder.
    fs::path work = work_dir();
    // An empty marker is enough to count as finished, so this first part needs neither an
    // installer nor a Java.
    vantor::test::write_text_file(work / "forge.lock", "");
    vantor::test::write_text_file(
        work / "launcher_profiles.json",
        R"({"profiles":{"forge":{"lastVersionId":"1.20.1-forge-47.2.0"}}})");
    // Folder and file both carry the id from the profile above.
    vantor::test::write_text_file(work / "versions/1.20.1-forge-47.2.0/1.20.1-forge-47.2.0.json",
                                  R"({"id":"1.20.1-forge-47.2.0","mainClass":"M","libraries":[]})");
    server.route("GET", "/forge/net/minecraftforge/forge/promotions_slim.json",
                 ScriptedResponse::json(200, R"({"promos":{}})"));
    server.route("GET", "/forge/net/minecraftforge/forge/maven-metadata.json",
                 ScriptedResponse::json(200, R"({"1.20.1":["1.20.1-47.2.0"]})"));
    auto game = ::instance::version_metadata::parse(game_json(17));
    ASSERT_TRUE(game);
    ForgeGenerator generator{"47.2.0", *game, Loader::Forge, endpoints(), installer_java()};
    vantor::test::LogCapture logs;
    auto generated = run(generator.generate(dir.path(), client, instance_dir()));
    ASSERT_TRUE(generated) << generated.error().message();
    EXPECT_TRUE(generated->copy_tasks.empty());
    // Confirms that the generator picks the folder that `work_dir()` assumes.
    EXPECT_EQ(generated->work_dir, work);
    EXPECT_TRUE(logs.contains("Found 0 extra Forge libs"));

    // A profile id that cannot name a folder is refused before the marker.
    fs::remove(work / "forge.lock");
    serve_installer("ok");
    vantor::test::write_text_file(work / "launcher_profiles.json", "{}");
    // Writes a profile with the given id and then the marker, so that install() goes straight to
    // reading it. Without the marker the fake would run and replace the file with its own good id.
    auto bad = [&](std::string id) {
        fs::path tweaked = work_dir() / "launcher_profiles.json";
        vantor::test::write_text_file(
            tweaked, fmt::format(R"({{"profiles":{{"a":{{"lastVersionId":"{}"}}}}}})", id));
        vantor::test::write_text_file(work / "forge.lock", "");
        auto id_read = install();
        fs::remove(work / "forge.lock");
        return id_read;
    };
    // Joined to the work folder's "versions" this would climb to <data dir>/evil, outside the work
    // folder.
    auto escaped = bad("../../../evil");
    ASSERT_FALSE(escaped);
    EXPECT_EQ(escaped.error().message(),
              "invalid version id written by Forge installer: \"../../../evil\"");
    // Here a profile exists but has no `lastVersionId`. That is reported as a JSON error, unlike
    // an empty `profiles` object, which gives "no forge profiles found".
    auto missing_key = [&] {
        vantor::test::write_text_file(work / "launcher_profiles.json",
                                      R"({"profiles":{"a":{"name":"x"}}})");
        vantor::test::write_text_file(work / "forge.lock", "");
        return install();
    }();
    ASSERT_FALSE(missing_key);
    EXPECT_TRUE(missing_key.error().message().starts_with(
        "failed to parse launcher profiles JSON: missing field `lastVersionId`"))
        << missing_key.error().message();
}

}  // namespace
}  // namespace generate::loader::forge
