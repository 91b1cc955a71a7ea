// The jobs of instances driven through the service's two queues: a published
// instance installed from a loopback backend and played with the machine's
// Java, kills, cancels, stale reports, sign-ins and local creations.

#include "backend/jobs/orchestration.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>

#include "backend/install/test_support.hpp"
#include "backend/launch/game.hpp"
#include "backend/launch/play_test_support.hpp"
#include "backend/launch/running_game.hpp"
#include "backend/settings/instance_settings.hpp"
#include "backend/test_support.hpp"
#include "instance/java/machine_java_test_support.hpp"
#include "testing/fake_java.hpp"
#include "testing/process_state.hpp"
#include "testing/wait.hpp"
#include "utils/system/logging.hpp"
#include "utils/system/logging_test_support.hpp"
#include "utils/system/process.hpp"

using auth::providers::AuthProviderConfig;
using auth::storage::AccountKey;
using auth::user_info::AccountData;
using backend::events::ActivityId;
using backend::events::EventSender;
using backend::state::ActivityKind;
using backend::state::BackendState;
using bridge::handle::FrontendSender;
using instance::handle::InstanceHandle;
using utils::runtime::Task;

namespace backend::orchestration {
namespace {

using vantor::test::service::PlayFixture;
using vantor::test::service::wait_for;
using vantor::test::service::wait_for_view;

namespace request = bridge::message::request;
namespace to_frontend = bridge::message::to_frontend;
using bridge::message::InstanceLiveStatus;
using bridge::message::InstanceView;
using bridge::message::MessageToFrontend;
using instance::instance_metadata::InstanceMetadata;
using vantor::test::service::Ui;
using vantor::test::service::write_record;

// The longest plain path: install from the loopback backend, launch, wait for the end. A non-zero
// exit such as 3 is reported twice, once as the outcome of InstanceExited and once as the launch
// message that the card keeps.
TEST_F(PlayFixture, APublishedInstanceIsInstalledAndPlayedToItsExitCode) {
    Ui ui(data);
    install_through(ui);
    // An ASSERT inside a helper ends the helper alone, so the test has to look for its failure
    // itself; without this it would go on to launch an instance that was not installed.
    if (HasFatalFailure()) {
        return;
    }
    EXPECT_TRUE(fs::exists(data / "instances" / "pack" / "minecraft" / "mods" / "sodium.jar"));

    // No account is named, so the service picks one by its own rules; the account test further
    // down lists them.
    ui.send(request::Launch{handle, std::nullopt});
    auto exited = wait_for<to_frontend::InstanceExited>(ui);
    ASSERT_TRUE(exited);
    EXPECT_EQ(exited->handle, handle);
    // get_if gives null when the outcome is of another kind, and the ASSERT then stops the test
    // before the code is read. The tag in the message tells which kind came instead.
    const auto* code = exited->outcome.get_if<bridge::message::LaunchOutcome::ExitCode>();
    ASSERT_NE(code, nullptr) << "outcome tag " << exited->outcome.tag();
    EXPECT_EQ(code->code, 3);
    // The predicate takes any view of the instance, so this relies on a view with the final status
    // following the exit message.
    auto shown = wait_for_view(ui, handle, [](const InstanceView&) { return true; });
    ASSERT_TRUE(shown);
    const auto* message = shown->status.get_if<InstanceLiveStatus::LaunchMessage>();
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(*message->message, "Minecraft exited with code 3");

    // Both lines are looked for in one file: what the game prints and what it writes to stderr
    // share the same launch log.
    auto log = vantor::test::read_text_file(game_log());
    EXPECT_NE(log.find("hello from the game"), std::string::npos) << log;
    EXPECT_NE(log.find("game stderr line"), std::string::npos) << log;
}

// Creates an instance from upstream metadata instead of a published manifest. The documents are
// built from the inside out, since each outer one carries the URL and SHA-1 of what it points to:
// first the jar and the asset index, then the version document, then the version manifest.
TEST_F(PlayFixture, ALocalVanillaInstanceIsCreatedFromTheVersionManifestAndPlayed) {
    // The upstream services on loopback: the version manifest, one version
    // document whose client jar is the game, an asset index and its object.
    instance::version_metadata::VersionMetadata version;
    // The id ties the pieces together: the manifest entry, the creation request and the jar stored
    // as versions/1.0-test/1.0-test.jar have to use the same text.
    version.id = "1.0-test";
    version.main_class = "vantor.game.Main";
    version.minecraft_arguments = "--username ${auth_player_name} --version ${version_name}";
    version.downloads = instance::version_metadata::Downloads{serve("/up/client.jar", game_jar())};
    // Asks for the major version of the Java found on this machine, so the creation can settle on
    // that one. std::stoull throws if the major is not a number.
    version.java_version = instance::version_metadata::JavaVersion{std::stoull(java->major)};
    auto index = serve("/up/indexes/1.json", R"({"objects":{}})");
    version.asset_index = instance::assets::AssetIndex{"1", index.sha1, index.url};
    // Serialised once the version is complete, because the manifest below quotes the SHA-1 of
    // exactly these bytes. A field set after this line would not reach the server.
    auto document = serve("/up/1.0-test.json", *utils::json::to_string(version));
    // In an fmt format string a doubled brace prints one brace, so the body comes out as ordinary
    // JSON; the two single {} take the document's URL and its SHA-1.
    server.route(
        "GET", "/up/version_manifest_v2.json",
        vantor::test::ScriptedResponse::json(
            200, fmt::format(R"({{"latest":{{"release":"1.0-test","snapshot":"1.0-test"}},)"
                             R"("versions":[{{"id":"1.0-test","type":"release",)"
                             R"("url":"{}","time":"t","releaseTime":"t","sha1":"{}",)"
                             R"("complianceLevel":1}}]}})",
                             document.url.as_str(), document.sha1)));
    // Both the manifest address and the injector library are pointed at the loopback server, and
    // the options have to be handed over when the service is built.
    service::ServiceOptions options;
    options.services.version_manifest_url = url("/up/version_manifest_v2.json");
    instance::version_metadata::Library authlib;
    authlib.name = "moe.yushi:authlibinjector:1.2.8";
    authlib.downloads = instance::version_metadata::LibraryDownloads{
        serve("/up/authlib-injector.jar", "injector"), std::nullopt};
    options.services.authlib_injector = authlib;

    Ui ui(data, options);
    ui.started();
    // The display name is also the source of the directory name: "My World" ends up in
    // instances/my-world, which is where the checks below look.
    ui.send(request::StartCreateLocal{"My World", "1.0-test", instance::loader::LoaderKind::Vanilla,
                                      std::nullopt});
    // A creation launches the new instance once it is in place.
    auto exited = wait_for<to_frontend::InstanceExited>(ui);
    // No Launch request was sent, so an exit here also proves that the creation started the game
    // by itself.
    ASSERT_TRUE(exited);
    const auto* code = exited->outcome.get_if<bridge::message::LaunchOutcome::ExitCode>();
    ASSERT_NE(code, nullptr) << "outcome tag " << exited->outcome.tag();
    EXPECT_EQ(code->code, 3);
    EXPECT_NE(vantor::test::read_text_file(game_log()).find("hello from the game"),
              std::string::npos);

    // The record is stored with the Java the creation found.
    auto record =
        vantor::test::read_text_file(data / "instances" / "my-world" / "local_instance.json");
    EXPECT_NE(record.find("\"installed\""), std::string::npos) << record;
    auto settings = vantor::test::read_text_file(data / "instances" / "my-world" / "settings.json");
    EXPECT_NE(settings.find("java"), std::string::npos) << settings;
    // The client jar lies under the shared versions directory of the data directory, not inside
    // the instance.
    EXPECT_TRUE(fs::exists(data / "versions" / "1.0-test" / "1.0-test.jar"));
}

// A kill is a wanted end: the outcome is Terminated instead of an exit code, and the card goes
// back to Installed. The launch after the first one and the repeated kill check that requests at
// the wrong moment do not disturb the running game or its outcome.
TEST_F(PlayFixture, AKilledGameEndsTerminatedAndASecondKillOnlyRefreshes) {
    Ui ui(data);
    install_through(ui);
    if (HasFatalFailure()) {
        return;
    }
    vantor::test::write_text_file(data / "instances" / "pack" / "minecraft" / "sleep", "");

    ui.send(request::Launch{handle, std::nullopt});
    // The second Launch has to meet a running game, so the test waits for that status before
    // sending it.
    ASSERT_TRUE(wait_for_view(ui, handle, [](const InstanceView& v) {
        return v.status.is<InstanceLiveStatus::Running>();
    }));
    // Playing while running is refused.
    ui.send(request::Launch{handle, std::nullopt});
    // The refusal comes as a notification; the request is not queued for later.
    auto busy = wait_for<to_frontend::Notification>(ui);
    ASSERT_TRUE(busy);
    EXPECT_EQ(*busy->text, "Instance is already launching or running");
    // The Running status does not show that the game's own code has begun. Waiting for its
    // greeting in the log makes sure the kill hits a game that is really under way.
    ASSERT_TRUE(vantor::test::wait_until([&] {
        return fs::exists(game_log()) &&
               vantor::test::read_text_file(game_log()).find("hello from the game") !=
                   std::string::npos;
    }));
    // Cancelling an install does nothing to a running game.
    ui.send(request::CancelInstall{handle});
    // The cancel and both kills are queued without waiting in between, so the second kill can
    // arrive while the first is still taking effect.
    ui.send(request::KillLaunch{handle});
    ui.send(request::KillLaunch{handle});
    auto exited = wait_for<to_frontend::InstanceExited>(ui);
    ASSERT_TRUE(exited);
    EXPECT_TRUE(exited->outcome.is<bridge::message::LaunchOutcome::Terminated>());
    // Compare the first test: exit code 3 left a LaunchMessage on the card, while a killed game
    // leaves none, as the player asked for the end.
    auto shown = wait_for_view(ui, handle, [](const InstanceView&) { return true; });
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->status.is<InstanceLiveStatus::Installed>()) << "no launch message";
}

// Checks that the game does not depend on the launcher's life. quit_while_held returns the game's
// process number, or nothing if the setup failed, and the game is then steered through files in
// its directory.
TEST_F(PlayFixture, QuittingTheLauncherLeavesARunningGameRunningAndWritingItsLog) {
    auto game_dir = this->game_dir();
    // The capture has to exist before the launcher starts and quits, or the lines logged on the
    // way out would be missed.
    vantor::test::LogCapture logs;
    auto held = quit_while_held();
    ASSERT_TRUE(held);
    const pid_t game = *held;
    // This line marks the end of the service, so the process check after it looks at a game whose
    // launcher is already gone.
    EXPECT_TRUE(logs.contains("Backend service stopped"));
    EXPECT_TRUE(vantor::test::process_runs(game)) << "quitting the launcher ended the game";
    EXPECT_TRUE(logs.contains(fmt::format(
        "INFO launcher_backend - The launcher quits; the game of instance {} keeps running",
        handle)));

    // The game goes on writing its log, and ends when told.
    vantor::test::write_text_file(game_dir / "release", "");
    // The line is written when the launcher has stopped, so it can reach the log only if the
    // game's output does not pass through the launcher.
    EXPECT_TRUE(vantor::test::wait_until([&] {
        return vantor::test::read_text_file(game_log()).find("released after the launcher quit") !=
               std::string::npos;
    }));
    // A game that outlives its release is killed here so that no Java process is left behind by
    // the test run. ADD_FAILURE records the failure and lets the test carry on.
    if (!vantor::test::wait_until([&] { return !vantor::test::process_runs(game); })) {
        ::kill(game, SIGKILL);
        ADD_FAILURE() << "the released game did not end";
    }
}

// Reads a record from running_games. A missing file and an unreadable one both give nullopt, but
// the unreadable one also fails the test. EXPECT is used because ASSERT does not compile in a
// function that returns a value.
std::optional<launch::RunningGame> read_running_game(const fs::path& path) {
    if (!fs::exists(path)) {
        return std::nullopt;
    }
    auto parsed = utils::json::from_str<launch::RunningGame>(vantor::test::read_text_file(path));
    EXPECT_TRUE(parsed) << path;
    return parsed ? std::optional(*parsed) : std::nullopt;
}

// False means either that the instance is listed with another status or that it is not listed at
// all, so a negative check does not prove that the instance exists.
bool shows_running(const vantor::test::service::Snapshot& snapshot, const InstanceHandle& handle) {
    for (const auto& view : snapshot.instances) {
        if (view.handle == handle) {
            return view.status.is<InstanceLiveStatus::Running>();
        }
    }
    return false;
}

// The harder kind of quit: the runtime goes away without the backend handling the quit. Taking the
// game back later therefore cannot rest on anything written during an orderly stop.
TEST_F(PlayFixture, AGameOutlivesARuntimeDroppedBeforeTheBackendSawTheQuit) {
    auto held = quit_while_held({}, Quit::Dropped);
    ASSERT_TRUE(held);
    const pid_t game = *held;
    EXPECT_TRUE(vantor::test::process_runs(game)) << "dropping the runtime ended the game";
    // The record is on disk already, since it is written while the game runs and not at the quit.
    EXPECT_TRUE(fs::exists(data / "running_games" / "pack.json"));

    // The next start takes it back as for any quit.
    Ui ui(data);
    // Looks at the first snapshot, before any request is sent: the records are dealt with during
    // the start.
    EXPECT_TRUE(shows_running(ui.snapshot(), handle));
    // This service did not launch the game and knows it through the record alone, yet Kill has to
    // end it.
    ui.send(request::KillLaunch{handle});
    ASSERT_TRUE(wait_for<to_frontend::InstanceExited>(ui));
    if (!vantor::test::wait_until([&] { return !vantor::test::process_runs(game); })) {
        ::kill(game, SIGKILL);
        ADD_FAILURE() << "Kill did not end the game";
    }
}

// Follows a game over a restart: the record it leaves, the blocked requests while it runs, and its
// end. The second instance is there to show that another game may be launched meanwhile, and what
// that does to the log the two games share.
TEST_F(PlayFixture, AGameLeftRunningIsTakenBackAtTheNextStartAndItsEndIsSeen) {
    // Both ids have to be published before the handle of the second can be looked up.
    publish({"pack", "pack2"});
    const auto second = published("pack2");
    const auto game_dir = this->game_dir();
    const auto record_path = data / "running_games" / "pack.json";
    vantor::test::LogCapture logs;
    // Both instances are handed in, but just one game is held: the first snapshot below shows pack
    // running and pack2 not.
    auto held = quit_while_held({handle, second});
    ASSERT_TRUE(held);
    const pid_t game = *held;
    ASSERT_TRUE(vantor::test::process_runs(game));
    // Written while the game ran, and kept by the quit.
    auto record = read_running_game(record_path);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->dir_name, "pack");
    // The number and the start time belong together. The system reuses process numbers, so the
    // number alone could name a stranger; with the start time it identifies one process.
    EXPECT_EQ(record->pid, static_cast<std::uint32_t>(game));
    EXPECT_EQ(record->start_time, utils::process::start_time(game));
    // The launch time is used at the next start to reject records from before the last boot, so it
    // must not be zero.
    EXPECT_GT(record->launched_at, 0u);

    Ui ui(data);
    auto first = ui.snapshot();
    EXPECT_TRUE(shows_running(first, handle)) << "the first snapshot shows the game running";
    EXPECT_FALSE(shows_running(first, second));
    EXPECT_TRUE(logs.contains(fmt::format(
        "INFO launcher_backend - The game of instance {} still runs (process {}); it is watched "
        "again",
        handle, game)));

    // Nothing else may run in its game directory meanwhile.
    for (bridge::message::MessageToBackend busy :
         {bridge::message::MessageToBackend(request::Launch{handle, std::nullopt}),
          bridge::message::MessageToBackend(request::Install{handle, false, false}),
          bridge::message::MessageToBackend(request::Install{handle, false, true})}) {
        // Each request waits for its own refusal before the next is sent. Otherwise three equal
        // texts could not be matched to the request that caused them.
        ui.send(busy);
        auto refused = wait_for<to_frontend::Notification>(ui);
        ASSERT_TRUE(refused) << "request tag " << busy.tag();
        EXPECT_EQ(*refused->text, "Instance is already launching or running");
    }
    // A refused delete sends no notification that the test could wait for, so it waits for the log
    // line instead.
    ui.send(request::DeleteInstance{handle});
    ASSERT_TRUE(vantor::test::wait_until([&] {
        return logs.contains(
            fmt::format("Ignoring delete for {}: instance is running or launching", handle));
    }));
    EXPECT_TRUE(fs::exists(game_dir));
    EXPECT_TRUE(vantor::test::process_runs(game));

    // Another instance's launch makes the log anew while the game still
    // writes to it; the game's next line follows the new contents.
    ui.send(request::Launch{second, std::nullopt});
    auto other = wait_for<to_frontend::InstanceExited>(ui);
    ASSERT_TRUE(other);
    // Two games are alive at this point, so the handle tells whose end this is. The held game is
    // released only after this check.
    EXPECT_EQ(other->handle, second);
    vantor::test::write_text_file(game_dir / "release", "");
    // Views that still show Running are skipped until the service notices the end of the process.
    auto ended = wait_for_view(ui, handle, [](const InstanceView& v) {
        return !v.status.is<InstanceLiveStatus::Running>();
    });
    ASSERT_TRUE(ended);
    // The exit code of a game taken back is not known, so there is no code to show and the card
    // returns to plain Installed.
    EXPECT_TRUE(ended->status.is<InstanceLiveStatus::Installed>()) << "no launch message";
    EXPECT_TRUE(
        logs.contains(fmt::format("The game of instance {} has ended; its exit code is "
                                  "unknown",
                                  handle)));
    // A record left behind would be looked at again by the next start.
    EXPECT_FALSE(fs::exists(record_path)) << "the handled end removes the record";
    EXPECT_TRUE(vantor::test::wait_until([&] { return !vantor::test::process_runs(game); }));

    auto log = vantor::test::read_text_file(game_log());
    // A writer that keeps its own offset leaves a gap when the file is emptied: at offset 500 in a
    // file cut to 0, its next write lands at 500 and the 500 bytes before it read as NUL. Finding
    // none shows that the game's writes go to the current end.
    EXPECT_EQ(log.find('\0'), std::string::npos) << "NUL bytes in the launch log";
    // The greeting comes from the second game and the released line from the first. The first
    // game's earlier "holding" line must be gone, because it was written before the log was made
    // anew.
    EXPECT_NE(log.find("hello from the game"), std::string::npos) << log;
    EXPECT_NE(log.find("released after the launcher quit"), std::string::npos) << log;
    EXPECT_EQ(log.find("holding until released"), std::string::npos)
        << "the second launch made the log anew";
}

// Takes the same game over two starts. The record has to survive a quit by a service that did not
// launch the game, and has to go once the game is killed.
TEST_F(PlayFixture, AGameTakenBackIsKilledFromALaterStartAndEveryQuitKeepsItsRecord) {
    const auto game_dir = this->game_dir();
    const auto record_path = data / "running_games" / "pack.json";
    vantor::test::LogCapture logs;
    auto held = quit_while_held();
    ASSERT_TRUE(held);
    const pid_t game = *held;
    auto record = read_running_game(record_path);
    ASSERT_TRUE(record);
    // A start that takes the game back and quits again keeps the record.
    {
        // The block ends this Ui before the next one opens the same data directory.
        Ui ui(data);
        EXPECT_TRUE(shows_running(ui.snapshot(), handle));
        // Closing does not wait for the service to finish, so the log line is polled before the
        // record is compared.
        ui.close();
        ASSERT_TRUE(vantor::test::wait_until([&] {
            return logs.contains(
                fmt::format("The launcher quits; the game of instance {} keeps running", handle));
        }));
    }
    EXPECT_TRUE(vantor::test::process_runs(game));
    // Compares the whole record, so the number, the start time and the launch time must be
    // unchanged. The ASSERT above made sure that this is not two empty values being equal.
    EXPECT_EQ(read_running_game(record_path), record);

    Ui ui(data);
    ASSERT_TRUE(shows_running(ui.snapshot(), handle));
    ui.send(request::KillLaunch{handle});
    auto exited = wait_for<to_frontend::InstanceExited>(ui);
    ASSERT_TRUE(exited);
    EXPECT_EQ(exited->handle, handle);
    // A kill is reported as Terminated here as well, although the exit code of a game taken back
    // is unknown.
    EXPECT_TRUE(exited->outcome.is<bridge::message::LaunchOutcome::Terminated>());
    auto shown = wait_for_view(ui, handle, [](const InstanceView&) { return true; });
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->status.is<InstanceLiveStatus::Installed>());
    // Polled, since the exit message alone does not prove that the process has already
    // disappeared.
    EXPECT_TRUE(vantor::test::wait_until([&] { return !vantor::test::process_runs(game); }))
        << "Kill did not end the game";
    EXPECT_FALSE(fs::exists(record_path));

    // Play works again once it has ended.
    fs::remove(game_dir / "hold");
    // With the hold file removed the game runs through to its own exit; left in place, it would
    // wait for a release that nobody gives.
    ui.send(request::Launch{handle, std::nullopt});
    auto again = wait_for<to_frontend::InstanceExited>(ui);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->outcome.is<bridge::message::LaunchOutcome::ExitCode>());
    // An ordinary exit clears the record just as a kill does.
    EXPECT_FALSE(fs::exists(record_path));
}

// Gives one record for each reason to refuse it: another start time, a process that has ended,
// broken JSON, an unknown directory and a launch before the last boot. A refused record is
// deleted, and the process it names must not be touched.
TEST_F(PlayFixture, RecordsOfGamesThatAreGoneAreDroppedAndTheProcessesTheyNameLeftAlone) {
    // A live Java that is no game of the launcher, run from the game's jar.
    auto work = dir.path() / "other";
    fs::create_directories(work);
    vantor::test::write_text_file(work / "game.jar", game_jar());
    vantor::test::write_text_file(work / "hold", "");
    // The process runs the same Java, jar and main class as a real game, so nothing but the
    // record's values can tell the two apart.
    utils::process::Command command;
    command.program = java->installation.path;
    command.args = {"-cp", (work / "game.jar").string(), "vantor.game.Main"};
    command.cwd = work;
    auto other = utils::process::spawn(command);
    ASSERT_TRUE(other) << other.error().message();
    // The pid file shows that the Java program is up before its number and start time are taken.
    ASSERT_TRUE(vantor::test::wait_until([&] { return fs::exists(work / "game.pid"); }));
    const auto other_pid = static_cast<std::uint32_t>(other->pid());
    const auto other_start = *utils::process::start_time(other->pid());
    // The stand-in Java, ended and reaped: its number names no process.
    auto fake = vantor::test::write_fake_java(dir.path() / "fake", "");
    utils::process::Command quick;
    quick.program = fake;
    auto ended = utils::process::spawn(quick);
    ASSERT_TRUE(ended);
    const auto ended_pid = static_cast<std::uint32_t>(ended->pid());
    // Has to be read before the wait below. An ended process keeps its entry until it is reaped,
    // and after that there is no start time left to ask for.
    const auto ended_start = *utils::process::start_time(ended->pid());
    run(ended->wait());

    // Three instances for five records: gamma cannot be parsed and delta names a directory that no
    // instance has, so neither needs one.
    write_record(data, "alpha", "local:alpha");
    write_record(data, "beta", "local:beta");
    write_record(data, "epsilon", "local:epsilon");
    const auto records = data / "running_games";
    auto record = [&](const std::string& file, const launch::RunningGame& game) {
        vantor::test::write_text_file(records / file, *utils::json::to_string_pretty(game));
    };
    // Pairs a record file with the reason that must follow its path in the log line.
    struct Case {
        std::string file;
        std::string logged;
    };
    const Case cases[] = {
        {"alpha.json",
         fmt::format("process {} is no longer the game of instance local:alpha (its start "
                     "time differs) and is left alone",
                     other_pid)},
        {"beta.json",
         fmt::format("the game of instance local:beta (process {}) has ended", ended_pid)},
        {"gamma.json", "failed to read running game record: failed to parse JSON file"},
        {"delta.json", "no instance has the directory nowhere"},
        // The live process's own number and start, but written before the
        // system started: the same two values name another process after a
        // reboot.
        {"epsilon.json",
         "the game of instance local:epsilon was launched before the system last started"},
    };
    // A current time lets alpha, beta and delta pass the boot check, so that each falls to the
    // reason it was built for.
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    // The number is that of a live process and the start time is off by one, which is enough to
    // refuse it: the match has to be exact.
    record("alpha.json", {"alpha", other_pid, other_start + 1, now});
    // The number and start time are genuine, but the process is reaped, so nothing runs under that
    // number.
    record("beta.json", {"beta", ended_pid, ended_start, now});
    vantor::test::write_text_file(records / "gamma.json", R"({"dir_name":"alpha","pid":)");
    // Everything about the process is right here; what fails is the directory name.
    record("delta.json", {"nowhere", other_pid, other_start, now});
    // Launch time 1 is one second after the epoch, earlier than any boot, while the number and
    // start time still match the live process. Without the boot check this record would be
    // accepted.
    record("epsilon.json", {"epsilon", other_pid, other_start, 1});
    // A file without the .json ending, to check that the clean-up does not sweep the whole
    // directory.
    vantor::test::write_text_file(records / "notes.txt", "not a record");

    // The capture comes before the Ui, because the records are judged and logged during the start.
    vantor::test::LogCapture logs;
    Ui ui(data);
    auto first = ui.snapshot();
    // The count comes first, as the loop below would pass on an empty list.
    ASSERT_EQ(first.instances.size(), 3u);
    for (const auto& view : first.instances) {
        EXPECT_FALSE(view.status.is<InstanceLiveStatus::Running>()) << view.handle.as_str();
    }
    for (const auto& c : cases) {
        EXPECT_TRUE(
            logs.contains(fmt::format("INFO launcher_backend - Dropping the running game "
                                      "record {}: {}",
                                      (records / c.file).string(), c.logged)))
            << c.file;
        EXPECT_FALSE(fs::exists(records / c.file)) << c.file;
    }
    EXPECT_TRUE(fs::exists(records / "notes.txt")) << "no record: left where it is";
    // Three of the records carry this process's number, so one wrong acceptance or kill would show
    // here.
    EXPECT_TRUE(vantor::test::process_runs(other->pid())) << "a process not ours was touched";

    // The release file lets the held program end by itself, and its success shows that nothing had
    // killed it.
    vantor::test::write_text_file(work / "release", "");
    EXPECT_TRUE(run(other->wait()).success());
}

TEST_F(PlayFixture, KillingALaunchBeforeTheGameRunsEndsItAtOnce) {
    // The check before the launch must fetch a mod again from a server that
    // never answers, so the launch is still launching when it is killed.
    Ui ui(data);
    install_through(ui);
    if (HasFatalFailure()) {
        return;
    }
    auto mod = data / "instances" / "pack" / "minecraft" / "mods" / "sodium.jar";
    // The bytes are kept before the jar is removed, so that the server can hand out the identical
    // file later.
    auto mod_bytes = vantor::test::read_text_file(mod);
    fs::remove(mod);
    // The server takes the request and sends no headers, which holds the download open for as long
    // as the test needs.
    vantor::test::ScriptedResponse stalled;
    stalled.stall_before_headers = true;
    server.route("GET", "/files/mods/sodium.jar", stalled);
    // Launch and kill are queued together. No Running status is awaited, because the launch cannot
    // get that far without the mod.
    ui.send(request::Launch{handle, std::nullopt});
    ui.send(request::KillLaunch{handle});
    auto exited = wait_for<to_frontend::InstanceExited>(ui);
    ASSERT_TRUE(exited);
    EXPECT_TRUE(exited->outcome.is<bridge::message::LaunchOutcome::Terminated>());
    server.route("GET", "/files/mods/sodium.jar",
                 vantor::test::ScriptedResponse::text(200, mod_bytes));
    // Another launch starts at once: no job of the killed one is in the way.
    ui.send(request::Launch{handle, std::nullopt});
    auto next = wait_for<to_frontend::InstanceExited>(ui);
    ASSERT_TRUE(next);
    // An exit code shows that the second launch fetched the mod and ran the game, and did not
    // inherit the end of the first.
    EXPECT_TRUE(next->outcome.is<bridge::message::LaunchOutcome::ExitCode>());
}

// A prompt belongs to the job that opened it. The kill has to take the prompt away with the
// launch, and a cancel that arrives late must not hit the next job of the same instance.
TEST_F(PlayFixture, AKilledLaunchClosesItsSignInPromptAndItsCancelReachesNoLaterJob) {
    using vantor::test::ScriptedResponse;
    // A sign-in that shows its prompt, then waits for the player for ever.
    server.route("GET", "/tg/info",
                 ScriptedResponse::json(200, R"({"bot_username":"vantor_bot"})"));
    server.route("POST", "/tg/login/start",
                 ScriptedResponse::json(200, R"({"code":"c0de-1","intermediate_token":"it-1"})"));
    ScriptedResponse stalled;
    stalled.stall_before_headers = true;
    server.route("POST", "/tg/login/poll", stalled);
    // The saved token is turned down with 401, so the launch cannot use the account as it is and
    // has to sign in again.
    server.route("GET", "/tg/login/profile", ScriptedResponse::text(401, "{}"));
    AccountKey steve;
    {
        // The account is stored through a separate state that is gone at the end of this block,
        // before the Ui loads the same data directory.
        vantor::test::service::Loaded loaded(data);
        const AuthProviderConfig provider =
            auth::providers::telegram::TGAuthProvider{std::string(url("/tg").as_str())};
        AccountData account{"stale", std::nullopt, {utils::uuid::new_v4(), "Steve"}};
        auto key = loaded.run(loaded.state->auth_storage.insert_account(provider, account));
        ASSERT_TRUE(key);
        steve = *key;
    }
    Ui ui(data);
    install_through(ui);
    if (HasFatalFailure()) {
        return;
    }

    ui.send(request::Launch{handle, steve});
    ASSERT_TRUE(wait_for<to_frontend::AuthPrompt>(ui));
    ui.send(request::KillLaunch{handle});
    bool exited = false;
    bool cleared = false;
    // The exit and the clearing may come in either order. Waiting for one and then the other could
    // skip past the second, so a single loop watches for both and stops when no more messages
    // come.
    while (!(exited && cleared)) {
        auto message = ui.next();
        if (!message) {
            break;
        }
        exited = exited || message->is<to_frontend::InstanceExited>();
        cleared = cleared || message->is<to_frontend::AuthPromptCleared>();
    }
    ASSERT_TRUE(exited);
    ASSERT_TRUE(cleared) << "the prompt stayed on screen";

    // An install of the same instance, held on a download, then the old
    // prompt's cancel.
    auto library = data / "libraries" / "com" / "example" / "lib" / "1.0" / "lib-1.0.jar";
    // fs::remove returns false if there was nothing to delete, so a wrong path fails here and not
    // later as an install with nothing to download.
    ASSERT_TRUE(fs::remove(library));
    server.route("GET", "/libraries/lib-1.0.jar", stalled);
    ui.send(request::Install{handle, false, false});
    ASSERT_TRUE(wait_for_view(ui, handle, [](const InstanceView& v) {
        return v.status.is<InstanceLiveStatus::Installing>();
    }));
    ui.send(request::CancelAuth{});
    // The refresh is queued behind the cancel to get a list of instances to judge by, since a
    // cancel that finds no prompt sends nothing.
    ui.send(request::RefreshAll{});
    auto after = wait_for<to_frontend::Instances>(ui);
    ASSERT_TRUE(after);
    auto view = vantor::test::service::view_of(*after, handle);
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->status.is<InstanceLiveStatus::Installing>())
        << "the cancel of a prompt that is gone ended the install";
}

// Three stages on one instance: a cancelled install, the same install carried through with its
// launch, and a launch whose check fails.
TEST_F(PlayFixture, ACancelledInstallChangesNothingAndAFailedUpdateEndsItsLaunch) {
    // The first install waits on a mod the server never sends.
    auto mod_path = std::string("/files/mods/sodium.jar");
    // Built anew, as no installed copy exists yet to read the bytes from; the second install
    // downloads these.
    auto mod_bytes = vantor::test::install::mod_jar(scratch("again.jar"), "sodium");
    vantor::test::ScriptedResponse stalled;
    stalled.stall_before_headers = true;
    server.route("GET", mod_path, stalled);
    Ui ui(data);
    ui.started();
    // An instance from a backend is known only once its manifest is loaded. The test for an empty
    // list guards the access to the first element.
    ASSERT_TRUE(wait_for<to_frontend::Backends>(ui, [](const to_frontend::Backends& b) {
        return !b.backends->empty() &&
               (*b.backends)[0].state.is<bridge::message::FetchState::Loaded>();
    }));
    // The first flag asks for a launch after the install. The same request further down leads to a
    // game exit without any Launch being sent.
    ui.send(request::Install{handle, true, false});
    ASSERT_TRUE(wait_for_view(ui, handle, [](const InstanceView& v) {
        return v.status.is<InstanceLiveStatus::Installing>();
    }));
    ui.send(request::CancelInstall{handle});
    auto cancelled = wait_for_view(ui, handle, [](const InstanceView& v) {
        return !v.status.is<InstanceLiveStatus::Installing>();
    });
    ASSERT_TRUE(cancelled);
    // The cancel leaves neither a half-installed instance nor the wish to launch it.
    EXPECT_FALSE(cancelled->installed);
    EXPECT_FALSE(cancelled->launch_after_install);

    // A second install runs to its end; with the launch asked for, the game
    // is started after it with the Java the install found.
    server.route("GET", mod_path, vantor::test::ScriptedResponse::text(200, mod_bytes));
    ui.send(request::Install{handle, true, false});
    auto exited = wait_for<to_frontend::InstanceExited>(ui);
    ASSERT_TRUE(exited);
    EXPECT_TRUE(exited->outcome.is<bridge::message::LaunchOutcome::ExitCode>());

    // The check before a launch can neither read nor fetch the instance's
    // document: the install error and the launch message both tell.
    fs::remove(data / "instances" / "pack" / "meta.json");
    // The local document is gone and the remote one answers 404, so the check has no source left.
    server.route("GET", "/meta.json", vantor::test::ScriptedResponse::text(404, "gone"));
    ui.send(request::Launch{handle, std::nullopt});
    auto failed = wait_for<to_frontend::Notification>(ui);
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->text->starts_with("Install failed: ")) << *failed->text;
    exited = wait_for<to_frontend::InstanceExited>(ui);
    ASSERT_TRUE(exited);
    const auto* outcome = exited->outcome.get_if<bridge::message::LaunchOutcome::Failed>();
    ASSERT_NE(outcome, nullptr);
    // Both messages carry one error text; the notification puts "Install failed: " in front. An
    // error "X" gives the notification "Install failed: X" and the outcome "X".
    EXPECT_EQ("Install failed: " + *outcome->error, *failed->text);
    auto shown = wait_for_view(ui, handle, [](const InstanceView&) { return true; });
    ASSERT_TRUE(shown);
    // The install error is what the card shows first.
    const auto* install_error = shown->status.get_if<InstanceLiveStatus::Failed>();
    // An install error and a launch error exist at the same time here, and the status shows the
    // first.
    ASSERT_NE(install_error, nullptr) << "status tag " << shown->status.tag();
    EXPECT_EQ(*install_error->error, *outcome->error);
}

// ---- Accounts, optional sets and Java on a loaded state ----

class LoadedState : public ::testing::Test {
  protected:
    // The body runs after the member initialisers, so data and the queues are ready when reload
    // uses them.
    LoadedState() { reload(); }

    // The state loaded afresh from the data directory.
    void reload() {
        // The old state is destroyed first, so two states do not hold the same directory at once.
        // References into the old state are dead after this, which is why the state pointer is set
        // again below.
        loaded.reset();
        vantor::test::service::write_settings(data, {});
        loaded.emplace(data);
        state = &*loaded->state;
    }

    template <class T>
    T run(Task<T> task) {
        // Runs a task to its result, so a test can call the service's coroutines like ordinary
        // functions.
        return loaded->run(std::move(task));
    }

    // Each account gets a new uuid. The order of the calls matters to the tests, since the first
    // matching account is the default of a launch.
    AccountKey add_account(const AuthProviderConfig& provider, const std::string& name) {
        AccountData account{"token-" + name, std::nullopt, {utils::uuid::new_v4(), name}};
        auto key = run(state->auth_storage.insert_account(provider, account));
        EXPECT_TRUE(key);
        return *key;
    }

    // A published instance of a cached manifest, requiring `provider`.
    InstanceHandle publish(const std::string& id, std::optional<AuthProviderConfig> provider) {
        // The URL serves as the key of the catalog. The manifest is put in as already loaded, so
        // nothing has to answer at this address. Each id has its own URL, and publishing an id
        // again replaces its entry.
        auto url = *utils::url::parse("http://127.0.0.1:1/" + id + ".json");
        instance::manifest::InstanceManifestEntry entry;
        entry.id = id;
        entry.url = url;
        entry.sha1 = "abc";
        entry.auth_backend = std::move(provider);
        entry.required_java_version = "17";
        state::BackendCatalogEntry catalog_entry;
        catalog_entry.manifest = std::make_shared<const instance::manifest::InstanceManifest>(
            instance::manifest::InstanceManifest{{entry}});
        catalog_entry.status = state::FetchStatus::Loaded;
        state->catalog.insert_or_assign(url, std::move(catalog_entry));
        // Built from the same URL and id as the entry above; with another pair the handle would
        // not lead to it.
        return InstanceHandle::remote(url.as_str(), id);
    }

    void change_settings(const InstanceHandle& handle, instance_settings::Change change) {
        ASSERT_TRUE(run(instance_settings::update_instance_settings(*state, handle, change)));
    }

    // Empties the queue, so a call returns what was sent since the last one. A test that skips a
    // call finds the older messages mixed into its next count.
    std::vector<MessageToFrontend> sent() { return messages.second.drain(); }

    // Members are destroyed in reverse order, so the loaded state is gone before its directory is
    // deleted. Moving this below the others would also leave data reading an unbuilt directory.
    vantor::test::TemporaryDir dir;
    fs::path data = dir.path() / "data";
    std::optional<vantor::test::service::Loaded> loaded;
    BackendState* state = nullptr;
    std::pair<FrontendSender, bridge::handle::FrontendReceiver> messages =
        utils::channel::unbounded<MessageToFrontend>();
    std::pair<EventSender, backend::events::EventReceiver> events =
        backend::events::create_event_queue();
};

// An explicit account must be saved and fit the required provider. A saved override is used
// without the provider check, and an unsaved one gives way to the selected account. With no choice
// made, the first fitting account is taken, and the offline player only if none is saved and none
// is required.
TEST_F(LoadedState, TheAccountOfALaunchIsChosenByItsRules) {
    const AuthProviderConfig microsoft = auth::providers::microsoft::MicrosoftAuthProvider{};
    const AuthProviderConfig telegram =
        auth::providers::telegram::TGAuthProvider{"http://127.0.0.1:1/tg"};
    auto requiring = publish("pack", microsoft);
    auto open = publish("open", std::nullopt);

    // Without any saved account: the offline "Player", unless a provider is
    // required, which the instance's hint then explains.
    auto offline = resolve_instance_account(*state, open, std::nullopt);
    ASSERT_TRUE(offline);
    EXPECT_EQ(offline->second.user_info.username, "Player");
    EXPECT_EQ(offline->first.kind(), AuthProviderConfig::Kind::Offline);
    auto none = resolve_instance_account(*state, requiring, std::nullopt);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, launch::LaunchError::Kind::NoCompatibleAccount);
    // Turns the error into one notification; the text asks the player to choose an account.
    notify_account_unresolved(*state, requiring, none.error(), messages.first);
    auto notices = sent();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(*notices[0].get_if<to_frontend::Notification>()->text,
              "Select a compatible account or choose an instance account override before "
              "launching.");

    // Alex is added before Bob, which is why the cases without a choice expect Alex. Tg belongs to
    // the other provider and serves as the misfit.
    auto alex = add_account(microsoft, "Alex");
    auto tg = add_account(telegram, "Tg");
    auto bob = add_account(microsoft, "Bob");
    // A well-formed key that was not stored, as left behind by an account that has been removed.
    const AccountKey unknown{utils::uuid::new_v4(), "Ghost"};
    ASSERT_EQ(launch_accounts(*state).size(), 3u);

    using Kind = launch::LaunchError::Kind;
    struct Case {
        std::string name;
        InstanceHandle handle;
        std::optional<AccountKey> explicit_account;
        std::optional<AccountKey> selected;
        std::optional<AccountKey> override_account;
        std::variant<std::string, Kind> expected;  // a user name or an error
    };
    // The columns after the handle are the explicit account, the selected one and the override. A
    // selected account of the wrong provider is an error and not a reason to take Alex, so the
    // player does not start under another name unasked.
    const std::vector<Case> cases = {
        {"first of the required provider", requiring, {}, {}, {}, "Alex"},
        {"first of all when none is required", open, {}, {}, {}, "Alex"},
        {"explicit of another provider", requiring, tg, {}, {}, Kind::IncompatibleAccount},
        {"explicit that is not saved", requiring, unknown, {}, {}, Kind::AccountNotFound},
        {"explicit of the right provider", requiring, bob, {}, {}, "Bob"},
        {"override skips the provider check", requiring, {}, {}, tg, "Tg"},
        {"unsaved override falls back", requiring, {}, bob, unknown, "Bob"},
        {"selected of another provider is not replaced",
         requiring,
         {},
         tg,
         {},
         Kind::IncompatibleAccount},
        {"selected of the right provider", requiring, {}, bob, {}, "Bob"},
        {"explicit wins over the override", requiring, alex, {}, tg, "Alex"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both fields are written in each round, also when empty, so no case inherits the choice
        // of the one before it.
        change_settings(c.handle, [&c](instance::user_settings::InstanceUserSettings& s) {
            s.selected_account = c.selected;
            s.account_override = c.override_account;
        });
        auto resolved = resolve_instance_account(*state, c.handle, c.explicit_account);
        // A string stands for the user name of a success, the other alternative for the kind of
        // error.
        if (const auto* name = std::get_if<std::string>(&c.expected)) {
            ASSERT_TRUE(resolved) << resolved.error().message();
            EXPECT_EQ(resolved->second.user_info.username, *name);
        } else {
            ASSERT_FALSE(resolved);
            EXPECT_EQ(resolved.error().kind, std::get<Kind>(c.expected));
        }
    }
}

TEST_F(LoadedState, SwitchingAnOptionalSetLinksOrRemovesItsJarsAtOnce) {
    write_record(data, "opt", "local:opt");
    // The fixture loaded its state before this record was written, so it has to load again to know
    // the instance.
    reload();
    InstanceHandle handle{"local:opt"};
    auto instance_dir = state::instance_dir_fs(data, "opt");

    InstanceMetadata metadata;
    metadata.id = "opt";
    // The hash and the size 1 are placeholders. They do not match the 8 bytes of "zoom jar" stored
    // below, so the test also shows that switching a set does not check the jar.
    auto object = [](std::string path) {
        return instance::content::Object{std::move(path), "00", 1,
                                         *utils::url::parse("http://127.0.0.1:1/x")};
    };
    // The last field limits a mod to certain systems and an empty list sets no limit. The second
    // mod is for Windows alone, so its jar must not be linked here although it is stored and in
    // the set.
    metadata.mod_entries = {
        instance::content::ModEntry{"zoom", object("mods/zoom.jar"), {}},
        instance::content::ModEntry{"other-os", object("mods/win.jar"), {"windows"}},
    };
    metadata.mod_sync.optional_sets = {
        instance::mod_sync::OptionalModSet{"extras", {}, false, {"zoom", "other-os"}},
    };
    ASSERT_TRUE(run(metadata.save(instance_dir)));
    auto stored = instance_dir.optional_mods_dir() / "zoom.jar";
    vantor::test::write_text_file(stored, "zoom jar");
    vantor::test::write_text_file(instance_dir.optional_mods_dir() / "win.jar", "win jar");
    auto target = instance_dir.minecraft_dir() / "mods" / "zoom.jar";
    // The place in the mods directory is already taken, so switching on has to replace a file and
    // not just create one.
    vantor::test::write_text_file(target, "an older file");

    run(set_optional_mod_set_enabled(*state, handle, "extras", true, messages.first));
    // A snapshot consists of four messages, so two of them make 8.
    EXPECT_EQ(sent().size(), 8u) << "a snapshot when stored, another when applied";
    // fs::equivalent is true when both paths lead to the same file, so a copy with equal contents
    // would fail.
    EXPECT_TRUE(fs::equivalent(target, stored)) << "a hard link to the stored jar";
    EXPECT_FALSE(fs::exists(instance_dir.minecraft_dir() / "mods" / "win.jar"));
    EXPECT_EQ(state::load_settings_for_id(*state, handle.text).optional_mod_sets.at("extras"),
              true);

    run(set_optional_mod_set_enabled(*state, handle, "extras", false, messages.first));
    EXPECT_EQ(sent().size(), 8u);
    // The link goes and the stored jar stays, so switching on again needs no download.
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(fs::exists(stored)) << "kept for switching on again";
    run(set_optional_mod_set_enabled(*state, handle, "extras", false, messages.first));
    EXPECT_EQ(sent().size(), 8u) << "already gone is no failure";

    // A set that the metadata does not declare is ignored without a snapshot or a notification.
    run(set_optional_mod_set_enabled(*state, handle, "undeclared", true, messages.first));
    EXPECT_TRUE(sent().empty());

    struct Busy {
        std::function<void()> arrange;
        std::string notice;
    };
    // The entries build on each other and have to run in this order. The first creates the
    // activity, the second changes its kind, and the third removes it so that the pending creation
    // is the sole obstacle left.
    const std::vector<Busy> busy = {
        {[&] { state->activities[handle].kind = ActivityKind::Installing; },
         "Install is already running"},
        {[&] { state->activities[handle].kind = ActivityKind::Running; },
         "Optional mods cannot be changed while the instance is launching or running"},
        {[&] {
             state->activities.clear();
             state->pending_local_creates[handle] = bridge::message::share("opt");
         },
         "Optional mods cannot be changed while a local install is in progress"},
    };
    for (const auto& b : busy) {
        b.arrange();
        run(set_optional_mod_set_enabled(*state, handle, "extras", true, messages.first));
        auto notice = sent();
        // Exactly one message means the refusal came without a snapshot, so nothing was stored or
        // applied.
        ASSERT_EQ(notice.size(), 1u);
        EXPECT_EQ(*notice[0].get_if<to_frontend::Notification>()->text, b.notice);
    }
    // The jar was last removed by switching off, and none of the three refused requests has put it
    // back.
    EXPECT_FALSE(fs::exists(target));
}

// A prompt remembers its instance and the number of the job that opened it. The cancel ends a job
// only if that number is still current and the job is launching or installing; the prompt itself
// is closed in each case.
TEST_F(LoadedState, CancellingAnInstanceSignInEndsTheJobItBelongsTo) {
    InstanceHandle handle{"local:signing"};
    struct Case {
        std::optional<ActivityKind> kind;
        // A cancelled launch sends its exit and then a snapshot of four, so 1 + 4. A cancelled
        // install sends the snapshot alone.
        std::size_t messages;  // after the prompt is cleared
        bool activity_stays;
        // The default equals the id given to the activity below, so the prompt is current unless a
        // row names another number, as the last two do with 2.
        ActivityId prompted = 3;  // the job the prompt belongs to
    };
    const std::vector<Case> cases = {
        {ActivityKind::Launching, 1 + 4, false},
        {ActivityKind::Installing, 4, false},
        {ActivityKind::Running, 0, true},
        {std::nullopt, 0, false},
        // The prompt of an earlier job of the instance.
        {ActivityKind::Installing, 0, true, 2},
        {ActivityKind::Launching, 0, true, 2},
    };
    for (const auto& c : cases) {
        // The state is shared by the rows, so jobs and errors of the row before have to go first.
        state->activities.clear();
        state->install_errors.clear();
        state->launch_errors.clear();
        if (c.kind) {
            state::Activity activity;
            activity.id = 3;
            activity.kind = *c.kind;
            state->activities.emplace(handle, std::move(activity));
        }
        state->launch_after_install[handle] = true;
        state->launch_auth_instance = handle;
        state->launch_auth_activity = c.prompted;
        cancel_auth(*state, messages.first);
        auto out = sent();
        // The extra one is the message that clears the prompt. The rows thus expect 6, 5, 1, 1, 1
        // and 1 messages in turn.
        ASSERT_EQ(out.size(), 1 + c.messages);
        EXPECT_TRUE(out[0].is<to_frontend::AuthPromptCleared>());
        // The prompt is forgotten even when the job is left alone, or a second cancel would find
        // it again.
        EXPECT_FALSE(state->launch_auth_instance);
        // The row without a job expects false because there was no activity to begin with.
        EXPECT_EQ(state->activities.contains(handle), c.activity_stays);
        if (c.kind == ActivityKind::Launching && !c.activity_stays) {
            const auto* exited = out[1].get_if<to_frontend::InstanceExited>();
            ASSERT_NE(exited, nullptr);
            const auto* failed = exited->outcome.get_if<bridge::message::LaunchOutcome::Failed>();
            ASSERT_NE(failed, nullptr);
            EXPECT_EQ(*failed->error, "Authentication cancelled");
            // at() throws if no error was stored, which also fails the test.
            EXPECT_EQ(*state->launch_errors.at(handle), "Authentication cancelled");
        }
        if (c.kind == ActivityKind::Installing && !c.activity_stays) {
            EXPECT_EQ(*state->install_errors.at(handle), "Authentication cancelled");
            EXPECT_FALSE(state->launch_after_install.contains(handle))
                << "nothing is launched after an install that will not finish";
        }
    }
    // Nothing open: nothing happens.
    cancel_auth(*state, messages.first);
    // The last row has already used up the prompt, so this cancel does not even send the clearing
    // message.
    EXPECT_TRUE(sent().empty());
}

// The Java lines of a task list.
std::size_t java_lines(
    const bridge::message::SharedList<bridge::message::InstanceTaskView>& tasks) {
    // Counts finished and running lines alike, so the number drops only when a line is taken off
    // the list.
    return static_cast<std::size_t>(std::count_if(
        tasks->begin(), tasks->end(),
        [](const auto& task) { return task.kind == bridge::message::TaskKind::Java; }));
}

// Two jobs feed one task list here. The line of the Java resolution has to join the install's
// lines without replacing them, and has to leave again while the install goes on.
TEST_F(PlayFixture, JavaResolvedDuringAnInstallIsShownBesideTheInstallsTasksUntilItEnds) {
    Ui ui(data);
    install_through(ui);
    if (HasFatalFailure()) {
        return;
    }
    // An install held on a download, once its own Java check is done.
    auto library = data / "libraries" / "com" / "example" / "lib" / "1.0" / "lib-1.0.jar";
    ASSERT_TRUE(fs::remove(library));
    vantor::test::ScriptedResponse stalled;
    stalled.stall_before_headers = true;
    server.route("GET", "/libraries/lib-1.0.jar", stalled);
    ui.send(request::Install{handle, false, false});
    // Waits until the install's own Java line is finished. That fixes the starting count at 1, so
    // a second line can come only from the request below.
    auto own = wait_for<to_frontend::InstanceTasks>(ui, [](const to_frontend::InstanceTasks& t) {
        return std::any_of(t.tasks->begin(), t.tasks->end(), [](const auto& task) {
            return task.kind == bridge::message::TaskKind::Java && task.finished;
        });
    });
    ASSERT_TRUE(own);
    ASSERT_EQ(java_lines(own->tasks), 1u);

    ui.send(request::ResolveJavaPath{handle});
    auto shown = wait_for<to_frontend::InstanceTasks>(
        ui, [](const to_frontend::InstanceTasks& t) { return java_lines(t.tasks) == 2; });
    ASSERT_TRUE(shown) << "the resolution's line never reached the window";
    // The list has to grow by at least the one new line, so a list with nothing but Java lines in
    // it would not pass.
    EXPECT_GE(shown->tasks->size(), own->tasks->size() + 1) << "the install's lines were replaced";
    // The answer marks the end of the resolution, and the list is read again only after it.
    ASSERT_TRUE(wait_for<to_frontend::JavaResolved>(ui));

    ui.send(request::RefreshAll{});
    auto after = wait_for<to_frontend::Instances>(ui);
    ASSERT_TRUE(after);
    auto view = vantor::test::service::view_of(*after, handle);
    ASSERT_TRUE(view);
    const auto* installing = view->status.get_if<InstanceLiveStatus::Installing>();
    ASSERT_NE(installing, nullptr) << view->status.value.index();
    // Back to the install's single line: 1 before the request, 2 during it, 1 after it.
    EXPECT_EQ(java_lines(installing->tasks), 1u) << "the ended resolution's line stayed";
    EXPECT_GE(installing->tasks->size(), own->tasks->size());
}

TEST(JavaResolution, AnInstanceGetsTheMachinesJavaAndAFailureAnswersWithoutAPath) {
    auto java = vantor::test::machine_java();
    if (!java) {
        // The test needs a real Java to find, so a machine without one skips it and does not fail.
        GTEST_SKIP() << "no Java on this machine";
    }
    vantor::test::TemporaryDir dir;
    auto data = dir.path() / "data";
    vantor::test::service::write_settings(data, {});
    vantor::test::service::write_record(data, "j", "local:j");
    // This instance has a record but no metadata is saved for it, which is what makes its
    // resolution fail.
    vantor::test::service::write_record(data, "broken", "local:broken");
    InstanceMetadata metadata;
    metadata.id = "j";
    instance::version_metadata::VersionMetadata version;
    version.id = "1.20.1";
    version.java_version = instance::version_metadata::JavaVersion{std::stoull(java->major)};
    metadata.versions = {version};
    {
        // A short-lived runtime for the one task of saving; the block ends it before the service
        // starts its own.
        utils::runtime::Runtime runtime(1);
        ASSERT_TRUE(runtime.block_on(metadata.save(state::instance_dir_fs(data, "j"))));
    }
    vantor::test::LogCapture log;
    Ui ui(data);
    ui.started();

    ui.send(request::ResolveJavaPath{InstanceHandle{"local:j"}});
    // On success a snapshot is expected ahead of the answer, as the settings have changed. The
    // failing request below is answered without one.
    ui.snapshot();
    auto resolved = ui.take<to_frontend::JavaResolved>();
    ASSERT_TRUE(resolved.path);
    EXPECT_TRUE(fs::exists(**resolved.path));
    // The path found is also stored in the instance's settings, so it outlasts the answer.
    EXPECT_NE(vantor::test::read_text_file(data / "instances" / "j" / "settings.json")
                  .find(**resolved.path),
              std::string::npos);

    ui.send(request::ResolveJavaPath{InstanceHandle{"local:broken"}});
    // A failure is answered too, with an empty path, so whoever asked is not left waiting. The
    // reason goes to the log.
    auto failed = ui.take<to_frontend::JavaResolved>();
    EXPECT_EQ(failed.handle.text, "local:broken");
    EXPECT_FALSE(failed.path);
    EXPECT_TRUE(log.contains("Failed to read instance metadata for Java resolve on local:broken"));
}

// One sign-in may run at a time. The stalled route holds the first open while a second is tried;
// the route that answers 500 then shows how a failed one ends.
TEST(AddAccount, ASignInIsCancelledOnceAndASecondOneIsIgnoredMeanwhile) {
    vantor::test::HttpServer server;
    vantor::test::ScriptedResponse stalled;
    stalled.stall_before_headers = true;
    server.route("GET", "/tg/info", stalled);
    server.route("GET", "/down/info", vantor::test::ScriptedResponse::text(500, "{}"));
    vantor::test::TemporaryDir dir;
    vantor::test::service::write_settings(dir.path(), {});
    vantor::test::LogCapture log;
    Ui ui(dir.path());
    ui.started();

    const AuthProviderConfig waiting = auth::providers::telegram::TGAuthProvider{server.url("/tg")};
    ui.send(request::StartAddAccount{waiting});
    ui.send(request::StartAddAccount{waiting});
    // The cancel must meet a sign-in that is under way, so the test waits until its request has
    // reached the server.
    ASSERT_TRUE(vantor::test::wait_until([&] { return !server.requests().empty(); }));
    ui.send(request::CancelAuth{});
    ui.take<to_frontend::AuthPromptCleared>();
    EXPECT_TRUE(log.contains("Ignoring add account request: authentication already in progress"));
    // The second request got no further than the log, or the server would have counted two.
    EXPECT_EQ(server.requests().size(), 1u) << "one sign-in ran";
    // The sign-in is over: nothing is left to cancel, and no account came.
    ui.send(request::CancelAuth{});
    ui.send(request::RefreshAll{});
    EXPECT_TRUE(ui.snapshot().accounts.empty());

    // It is accepted because the cancelled sign-in no longer counts as in progress.
    ui.send(request::StartAddAccount{
        AuthProviderConfig{auth::providers::telegram::TGAuthProvider{server.url("/down")}}});
    // The prompt is cleared after a failure as well, and this comes before the error notification.
    ui.take<to_frontend::AuthPromptCleared>();
    auto failed = ui.notification();
    EXPECT_EQ(failed.level, bridge::message::NotificationLevel::Error);
    EXPECT_TRUE(failed.text->starts_with("Authentication failed: ")) << *failed.text;
    EXPECT_TRUE(ui.snapshot().accounts.empty());
}

}  // namespace
}  // namespace backend::orchestration
