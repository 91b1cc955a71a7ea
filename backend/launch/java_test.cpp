// The command line against the machine's real Java: a tiny game compiled
// here prints what its JVM received.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "backend/launch/launch.hpp"
#include "backend/launch/launch_test_support.hpp"
#include "instance/authlib.hpp"
#include "instance/java/machine_java_test_support.hpp"
#include "instance/version_metadata.hpp"
#include "testing/archives.hpp"
#include "testing/temp_dir.hpp"
#include "testing/text_file.hpp"
#include "utils/async/runtime.hpp"
#include "utils/system/logging.hpp"
#include "utils/system/logging_test_support.hpp"
#include "utils/system/process.hpp"

using auth::providers::AuthProviderConfig;
using auth::user_info::AccountData;
using instance::instance_metadata::InstanceMetadata;
using instance::user_settings::JvmGcOpts;

namespace backend::launch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vantor::test::read_text_file;
using vantor::test::split_lines;
using vantor::test::write_text_file;

// Prints each fact as a line with its own key, so a test can pick out one kind. The "jvm=" lines
// come from the runtime bean, which reports the flags given to the JVM and leaves out what main()
// receives.
constexpr std::string_view GAME = R"(
import java.lang.management.ManagementFactory;

public class Main {
    public static void main(String[] args) {
        System.out.println("classpath=" + System.getProperty("java.class.path"));
        System.out.println("natives=" + System.getProperty("java.library.path"));
        System.out.println("brand=" + System.getProperty("brand"));
        System.out.println("encoding=" + System.getProperty("file.encoding"));
        System.out.println("cwd=" + System.getProperty("user.dir"));
        System.out.println("max_heap_mb=" + Runtime.getRuntime().maxMemory() / (1024 * 1024));
        for (String flag : ManagementFactory.getRuntimeMXBean().getInputArguments()) {
            System.out.println("jvm=" + flag);
        }
        for (String arg : args) {
            System.out.println("arg=" + arg);
        }
    }
}
)";

// Keeps the matching lines in their order and cuts the prefix off: "arg=--username" with "arg="
// gives "--username". Without a match the result is empty.
std::vector<std::string> with_prefix(const std::vector<std::string>& lines, std::string_view p) {
    std::vector<std::string> out;
    for (const auto& line : lines) {
        if (line.starts_with(p)) {
            out.push_back(line.substr(p.size()));
        }
    }
    return out;
}

// Builds a small data folder with a client jar and two libraries, then runs it through the same
// command line builder as a real launch.
class RealJava : public ::testing::Test {
  protected:
    void SetUp() override {
        java = vantor::test::machine_java();
        if (!java) {
            GTEST_SKIP() << "no Java on this machine";
        }
        // The compiler beside the found Java is preferred, since a newer javac could write a class
        // file that this Java refuses to load. The PATH is searched only when there is none.
        auto javac = java->installation.path.parent_path() / "javac";
        if (!fs::exists(javac)) {
            auto found = utils::process::find_in_path("javac");
            ASSERT_TRUE(found) << "javac is needed to build the test game";
            javac = *found;
        }
        auto sources = dir.path() / "src";
        write_text_file(sources / "Main.java", GAME);
        utils::process::Command compile;
        compile.program = javac;
        // The bare file name resolves against the working directory set below, and -d leaves
        // Main.class next to its source.
        compile.args = {"-d", path_string(sources), "Main.java"};
        compile.cwd = sources;
        compile.out = compile.err = utils::process::Stdio::Capture;
        auto compiled = runtime.block_on(utils::process::run(compile, 120s));
        // The first check covers a compiler that could not be run, the second one that ran and
        // rejected the source; its messages were captured for that.
        ASSERT_TRUE(compiled) << compiled.error().message();
        ASSERT_TRUE(compiled->status.success()) << compiled->err;

        // Makes an archive with a single entry, creating the folders above it first.
        auto jar = [](const fs::path& path, std::string name, std::string bytes) {
            fs::create_directories(path.parent_path());
            vantor::test::archives::write_zip(path, {{std::move(name), std::move(bytes)}});
        };
        // Main has no package, so its class has to sit at the root of the jar to be found.
        jar(data / "versions/1.20.1/1.20.1.jar", "Main.class",
            read_text_file(sources / "Main.class"));
        // The libraries follow the Maven layout of their names: com.example:a:1.0 becomes
        // com/example/a/1.0/a-1.0.jar.
        jar(data / "libraries/com/example/a/1.0/a-1.0.jar", "a.txt", "a");
        jar(data / "libraries/com/example/b/2.0/b-2.0.jar", "b.txt", "b");
        // The process starts in this folder, so it has to exist. The space in its name shows that
        // a path is passed as one argument.
        fs::create_directories(game);

        metadata.overrides_applied = true;
        metadata.authlib_injector = instance::authlib::default_authlib_injector_library();
        // Library b is listed before a on purpose of the order check: the classpath has to follow
        // the document and not the alphabet.
        metadata.versions = {*instance::version_metadata::parse(R"({
          "id": "1.20.1", "mainClass": "Main",
          "assetIndex": {"id": "5", "sha1": "", "url": "https://a/5.json"},
          "javaVersion": {"majorVersion": 17},
          "libraries": [{"name": "com.example:b:2.0"}, {"name": "com.example:a:1.0"}],
          "arguments": {
            "game": ["--username", "${auth_player_name}", "--accessToken", "${auth_access_token}",
                     "--gameDir", "${game_directory}"],
            "jvm": ["-Djava.library.path=${natives_directory}", "-Dbrand=${launcher_name}",
                    "-cp", "${classpath}"]}})")};
    }

    // Builds the command line, logs it as a launch does, runs the game with
    // both streams into its log file and gives that file's lines.
    std::vector<std::string> launch(JvmGcOpts preset, std::uint64_t heap_mb) {
        // By position: heap size, metadata, provider, account, data folder, game folder, extra JVM
        // options, online, collector preset and Java major version.
        LaunchInput input{heap_mb,       metadata,
                          provider,      account,
                          data,          game,
                          "-Dextra=yes", true,
                          preset,        java_major_version(java->installation.version)};
        auto built = build_launch_arguments(input);
        EXPECT_TRUE(built) << (built ? "" : built.error().message());
        if (!built) {
            return {};
        }
        utils::process::Command command;
        command.program = java->installation.path;
        // The order matters to Java: flags first, then the main class, then what main() gets.
        command.args = built->jvm_args;
        command.cwd = game;
        command.args.push_back(built->main_class);
        command.args.insert(command.args.end(), built->game_args.begin(), built->game_args.end());
        command.out = command.err = utils::process::Stdio::File;
        command.output_file = data / "logs/latest_minecraft_launch.log";
        // The log's folder is made before the start, as the output file is to be created in it.
        fs::create_directories(command.output_file->parent_path());
        log.info("Starting Java: {}", vantor::test::command_line_for_log(command.program, *built));
        auto finished = runtime.block_on(utils::process::run(command, 120s));
        EXPECT_TRUE(finished) << finished.error().message();
        // Read before the exit status is checked, so a failed start shows what the JVM printed.
        auto output = read_text_file(*command.output_file);
        EXPECT_TRUE(finished && finished->status.success()) << output;
        return split_lines(output);
    }

    std::optional<vantor::test::MachineJava> java;
    vantor::test::TemporaryDir dir;
    // This and `game` are built from `dir`, and members are initialised in the order they are
    // declared, so `dir` has to stay above them.
    fs::path data = dir.path() / "data";
    fs::path game = dir.path() / "instances/my instance/minecraft";
    utils::runtime::Runtime runtime{2};
    InstanceMetadata metadata;
    AuthProviderConfig provider = auth::providers::microsoft::MicrosoftAuthProvider{};
    // A distinctive token, so that finding it in the captured log can only mean it leaked.
    AccountData account{"eyJ-access-token-9f8e7d",
                        std::nullopt,
                        {*utils::uuid::parse("0123456789abcdef0123456789abcdef"), "Steve"}};
    utils::logging::Logger log{"launcher_backend::launch"};
};

TEST_F(RealJava, TheGameGetsWhatTheCommandLineSays) {
    // Set up before the launch so that it sees the line logged there.
    vantor::test::LogCapture capture;
    auto lines = launch(JvmGcOpts::Default, 256);
    ASSERT_FALSE(lines.empty());

    auto d = path_string(data);
    // The libraries come in document order and the client jar last, joined with colons into one
    // string.
    EXPECT_EQ(with_prefix(lines, "classpath="),
              std::vector<std::string>{d + "/libraries/com/example/b/2.0/b-2.0.jar:" + d +
                                       "/libraries/com/example/a/1.0/a-1.0.jar:" + d +
                                       "/versions/1.20.1/1.20.1.jar"});
    EXPECT_EQ(with_prefix(lines, "natives="), std::vector<std::string>{d + "/natives/1.20.1"});
    EXPECT_EQ(with_prefix(lines, "brand="), std::vector<std::string>{"Vantor Launcher"});
    EXPECT_EQ(with_prefix(lines, "encoding="), std::vector<std::string>{"UTF-8"});
    EXPECT_EQ(with_prefix(lines, "cwd="), std::vector<std::string>{path_string(game)});
    auto heap = with_prefix(lines, "max_heap_mb=");
    ASSERT_EQ(heap.size(), 1u);
    // An upper bound and not an exact value, because some collectors report less than -Xmx as
    // usable memory.
    EXPECT_LE(std::stoul(heap[0]), 256u);

    auto flags = with_prefix(lines, "jvm=");
    // The heap size sets both -Xms and -Xmx, the default preset picks G1, and the extra option has
    // to arrive beside them.
    for (std::string flag : {"-XX:+UseG1GC", "-Xms256M", "-Xmx256M", "-Dextra=yes"}) {
        EXPECT_NE(std::find(flags.begin(), flags.end(), flag), flags.end()) << flag;
    }
    // The game itself gets the real token, while the log checks below want it replaced by ***.
    EXPECT_EQ(
        with_prefix(lines, "arg="),
        (std::vector<std::string>{"--username", "Steve", "--accessToken", "eyJ-access-token-9f8e7d",
                                  "--gameDir", path_string(game)}));

    EXPECT_TRUE(capture.contains("Starting Java: "));
    EXPECT_TRUE(capture.contains("--accessToken ***"));
    EXPECT_FALSE(capture.contains(account.access_token));
}

// A JVM refuses to start on a flag it does not know or on two collectors at once, so a clean exit,
// checked in launch(), shows that the preset fits this Java.
TEST_F(RealJava, EveryCollectorPresetStarts) {
    for (auto preset : {JvmGcOpts::Zgc, JvmGcOpts::G1gc, JvmGcOpts::None}) {
        auto lines = launch(preset, 512);
        // Three options with a value each make six arguments, which proves that main() was
        // reached.
        EXPECT_EQ(with_prefix(lines, "arg=").size(), 6u) << static_cast<int>(preset);
    }
}

}  // namespace
}  // namespace backend::launch
