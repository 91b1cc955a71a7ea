/*
 * Checks the data-format gate by direct calls, and the whole service through a `Ui` that stands
 * for the user interface. A test lays out files in a temporary data directory, starts a `Ui` on
 * it, and then reads snapshots and notifications in the order the service is expected to send
 * them, with requests sent in between. The directory must be filled before the `Ui` is made,
 * because the service reads it at start-up. What the service wrote, moved or left alone is then
 * checked on disk.
 */
#include "backend/service.hpp"

#include <gtest/gtest.h>

#include "backend/catalog/catalog.hpp"
#include "backend/test_support.hpp"
#include "build_config/build_config.hpp"
#include "i18n/text.hpp"
#include "testing/http_server.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "utils/system/logging.hpp"
#include "utils/system/logging_test_support.hpp"

using vantor::test::read_text_file;
using vantor::test::write_text_file;

namespace backend::service {
namespace {

using namespace vantor::test::service;
namespace request = bridge::message::request;
using bridge::message::FetchState;
using bridge::message::NotificationLevel;

TEST(DataFormatGate, FormatsThisLauncherReadsAreStampedOnlyWhenBelowOne) {
    struct Case {
        std::optional<std::string> content;  // none: no file
        bool current;
        // The exact bytes expected afterwards. Content the gate refuses must come back unchanged,
        // and so must accepted content that already means 1.
        std::string after;
    };
    // Blanks around the number and a plus sign are accepted, and that text is kept as it is rather
    // than rewritten as "1\n". An empty file is not a missing one: it is no number, so it is
    // refused. 4294967296 is 2^32, one more than a 32-bit number holds; if it wrapped to 0 it
    // would be stamped, so the row proves that overflow is refused.
    const std::vector<Case> cases = {
        {std::nullopt, true, "1\n"},
        {"0", true, "1\n"},
        {"1", true, "1"},
        {" 1 \n", true, " 1 \n"},
        {"+1", true, "+1"},
        {"2", false, "2"},
        {"1.0", false, "1.0"},
        {"-1", false, "-1"},
        {"abc", false, "abc"},
        {"", false, ""},
        {"4294967296", false, "4294967296"},
    };
    utils::runtime::Runtime runtime(2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content.value_or("<missing>"));
        vantor::test::TemporaryDir dir;
        auto data = dir.path() / "data";
        // In the row with no file the `data` directory does not exist either, so the gate has to
        // create it before it can write the stamp.
        if (c.content) {
            write_text_file(data / "data_format", *c.content);
        }
        auto result = runtime.block_on(check_data_format(data));
        // An assertion that stops the test, since `*result` below may not be read when the gate
        // returned an error.
        ASSERT_TRUE(result.has_value()) << result.error().report();
        EXPECT_EQ(*result, c.current);
        EXPECT_EQ(read_text_file(data / "data_format"), c.after);
    }
}

TEST(DataFormatGate, UnreadableContentIsAnError) {
    utils::runtime::Runtime runtime(2);
    vantor::test::TemporaryDir dir;
    // A directory with the file's name exists but cannot be read as a file, so this must not be
    // taken for the missing file that gets stamped.
    fs::create_directories(dir.path() / "a" / "data_format");
    EXPECT_FALSE(runtime.block_on(check_data_format(dir.path() / "a")).has_value());
    // These two bytes are not valid UTF-8. Unlike "abc", which is readable text and gives false,
    // they must give an error.
    write_text_file(dir.path() / "b" / "data_format", "\xff\xfe");
    auto result = runtime.block_on(check_data_format(dir.path() / "b"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, error::BackendError::Kind::ReadDataFormat);
}

// No settings are loaded for refused data, so the language of the notice can come only from the
// environment.
TEST(Service, DataFromANewerLauncherIsNoticedInTheSystemLanguage) {
    struct Case {
        std::string language;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"en_US", "Launcher data is from a newer version, update the launcher"},
        {"ru_RU", "Данные лаунчера от более новой версии, обновите лаунчер"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        vantor::test::TemporaryDir dir;
        write_text_file(dir.path() / "data_format", "2\n");
        vantor::test::ScopedEnv env;
        // With the other variables unset, `LANGUAGE` alone decides. This has to happen before the
        // `Ui` starts the service, which picks the language for its notice.
        env.set("LANGUAGE", c.language).unset("LC_ALL").unset("LC_MESSAGES").unset("LANG");
        Ui ui(dir.path());
        auto notice = ui.notification();
        EXPECT_EQ(notice.level, NotificationLevel::Error);
        EXPECT_EQ(*notice.text, c.text);
        // After the notice the service waits for the user interface to leave; without this it
        // would not end.
        ui.close();
        EXPECT_TRUE(ui.result().has_value());
    }
    // The language outlives the service that set it. The last row leaves Russian behind, and other
    // tests compare English texts.
    i18n::text::set_lang(i18n::text::Lang::English);
}

TEST(Service, DataFromANewerLauncherOnlyTellsTheUserAndIgnoresRequests) {
    vantor::test::TemporaryDir dir;
    write_text_file(dir.path() / "data_format", "2\n");
    Ui ui(dir.path());
    EXPECT_EQ(ui.notification().level, NotificationLevel::Error);
    // Even `Shutdown` is ignored in this state; the service ends only through the `close` below.
    ui.send(request::Shutdown{});
    ui.send(request::AddBackendUrl{*utils::url::parse("http://127.0.0.1:1/m.json")});
    // The update screen can still be left.
    ui.barrier();
    ui.close();
    // No QuitApp: the queue just closes.
    EXPECT_FALSE(ui.next().has_value());
    auto result = ui.result();
    ASSERT_TRUE(result && result->has_value());
    // The settings file would exist if the service had gone on to load its state or had carried
    // out `AddBackendUrl`.
    EXPECT_FALSE(fs::exists(dir.path() / "settings.json"));
    EXPECT_EQ(read_text_file(dir.path() / "data_format"), "2\n");
}

TEST(Service, AFailedGateEndsWithAnErrorAndSendsNothing) {
    vantor::test::TemporaryDir dir;
    fs::create_directories(dir.path() / "data_format");
    Ui ui(dir.path());
    // The outer value tells that the task has ended, the inner one how: here it ended with an
    // error, because a directory stands where the gate reads its file.
    auto result = ui.result();
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->has_value());
    // The queue is closed without a single message, not even a `QuitApp`.
    EXPECT_FALSE(ui.next().has_value());
}

TEST(Service, DamagedFilesAreMovedAsideAndNoticedAfterTheFirstSnapshot) {
    vantor::test::TemporaryDir dir;
    const auto& data = dir.path();
    // The JSON itself is well formed. One entry that is not a URL makes the whole file count as
    // damaged, so all settings go back to the defaults.
    write_text_file(data / "settings.json", "{\"backend_urls\": [\"not a url\"]}");
    // Also valid JSON, but with an array where an object is needed, which gives the log line
    // checked further down.
    write_text_file(data / "auth_data.json", "[]");
    vantor::test::ScopedEnv env;
    env.set("LANGUAGE", "en").unset("LC_ALL").unset("LC_MESSAGES").set("LANG", "en_US.UTF-8");
    // The defaults name the built-in backend; no test may look it up.
    env.set("https_proxy", "http://127.0.0.1:1").set("HTTPS_PROXY", "http://127.0.0.1:1");
    // The capture starts before the service, since the damage is logged while the state loads.
    vantor::test::LogCapture log;
    Ui ui(data);
    auto first = ui.snapshot();
    EXPECT_EQ(first.settings.language, "en");
    auto settings_notice = ui.notification();
    EXPECT_EQ(settings_notice.level, NotificationLevel::Warning);
    EXPECT_EQ(*settings_notice.text,
              "Launcher settings were corrupted and have been reset to defaults");
    EXPECT_EQ(*ui.notification().text,
              "Saved accounts were corrupted and could not be loaded; please sign in again");
    // The refresh at start-up sends this snapshot after both notices. A build with a default
    // backend sends one more when the fetch has failed.
    auto refreshed = ui.snapshot();
    if (build_config::default_backend_manifest_url().empty()) {
        EXPECT_TRUE(refreshed.backends.empty()) << "the build has no default backend";
    } else {
        // The built-in backend is unreachable through the loopback proxy.
        EXPECT_TRUE(ui.snapshot().backends.at(0).state.is<FetchState::Offline>());
    }

    // Counts the files moved aside by the start of their names, as the rest of the name varies.
    // Each comparison adds 0 or 1, and exactly one backup of each file is expected.
    int settings_backups = 0;
    int account_backups = 0;
    for (const auto& entry : fs::directory_iterator(data)) {
        auto name = entry.path().filename().string();
        settings_backups += name.starts_with("settings.json.corrupt-");
        account_backups += name.starts_with("auth_data.json.corrupt-");
    }
    EXPECT_EQ(settings_backups, 1);
    EXPECT_EQ(account_backups, 1);
    EXPECT_TRUE(log.contains("auth storage JSON root must be an object"));
    ui.send(request::Shutdown{});
    ui.take<to_frontend::QuitApp>();
}

// A folder where an instance keeps a file: its defaults are shown and the
// backend goes on serving.
TEST(Service, InstanceFilesThatAreFoldersLeaveTheDefaults) {
    vantor::test::TemporaryDir dir;
    write_settings(dir.path(), {});
    write_record(dir.path(), "pack", "local:pack");
    // `create_directories` makes `settings.json` and `meta.json` themselves directories, so
    // opening them as files fails although the paths exist.
    fs::create_directories(dir.path() / "instances" / "pack" / "settings.json");
    fs::create_directories(dir.path() / "instances" / "pack" / "meta.json");
    vantor::test::LogCapture log;
    Ui ui(dir.path());
    auto started = ui.started();
    ASSERT_EQ(started.instances.size(), 1u);
    EXPECT_EQ(*started.instances[0].display_name, "pack");
    EXPECT_FALSE(started.instances[0].default_xmx_mb);
    // Only the text up to the colon is compared; the system's own error message follows it.
    EXPECT_TRUE(log.contains("Failed to read instance settings " +
                             (dir.path() / "instances" / "pack" / "settings.json").string() +
                             ": "));
    ui.send(request::RefreshAll{});
    EXPECT_EQ(ui.snapshot().instances.size(), 1u);
    ui.send(request::Shutdown{});
    ui.take<to_frontend::QuitApp>();
    auto result = ui.result();
    ASSERT_TRUE(result && result->has_value());
}

TEST(Service, StartUpRemovesWhatInterruptedWritesLeftAndNothingElse) {
    vantor::test::TemporaryDir dir;
    const auto& data = dir.path();
    write_settings(data, {});
    write_record(data, "pack", "local:pack");
    // Process ids stay below the limit: no process has this one.
    const auto gone = std::stoul(read_text_file("/proc/sys/kernel/pid_max"));
    // Builds the name an interrupted write leaves behind: the target, `.tmp.`, a process id and a
    // number. With a limit of 4194304, `settings.json` becomes
    // `settings.json.tmp.4194304.17000000001`. The id matters because the file may be cleared only
    // when no running process could still be writing it.
    auto stale = [&](const fs::path& target) {
        return fs::path(fmt::format("{}.tmp.{}.17000000001", target.native(), gone));
    };
    const std::vector<fs::path> left = {
        stale(data / "settings.json"),
        stale(data / "auth_data.json"),
        stale(data / "catalog_cache" / "0123.json"),
        stale(data / "instances" / "pack" / "meta.json"),
        stale(data / "versions" / "1.20.1" / "1.20.1.jar"),
        stale(data / "assets" / "indexes" / "5.json"),
    };
    for (const auto& path : left) {
        write_text_file(path, "{\"half");
    }
    // The game's own files and other names are not the launcher's to clear.
    const std::vector<fs::path> kept = {
        stale(data / "instances" / "pack" / "minecraft" / "options.txt"),
        data / "instances" / "pack" / "notes.tmp",
        data / "settings.json.tmp.mine",
    };
    // The first path has the very form of a leftover but lies in the game's own directory. The
    // other two lack the process id and number, so a match on `.tmp` alone would wrongly delete
    // them.
    for (const auto& path : kept) {
        write_text_file(path, "kept");
    }
    Ui ui(data);
    // The leftovers must be gone by the time start-up is over, so no waiting is needed before the
    // checks.
    auto started = ui.started();
    ASSERT_EQ(started.instances.size(), 1u);
    for (const auto& path : left) {
        EXPECT_FALSE(fs::exists(path)) << path;
    }
    for (const auto& path : kept) {
        EXPECT_EQ(read_text_file(path), "kept") << path;
    }
    ui.send(request::Shutdown{});
    ui.take<to_frontend::QuitApp>();
}

TEST(Service, ShutdownEndsTheServiceAndDropsWhatIsQueuedBehindIt) {
    vantor::test::TemporaryDir dir;
    write_settings(dir.path(), {});
    Ui ui(dir.path());
    auto started = ui.started();
    EXPECT_TRUE(started.backends.empty());
    EXPECT_TRUE(started.instances.empty());
    ui.send(request::Shutdown{});
    // Queued behind `Shutdown`, so it must never be carried out: the settings file is searched for
    // its address below.
    ui.send(request::AddBackendUrl{*utils::url::parse("http://127.0.0.1:1/m.json")});
    ui.take<to_frontend::QuitApp>();
    EXPECT_FALSE(ui.next().has_value());
    auto result = ui.result();
    ASSERT_TRUE(result && result->has_value());
    EXPECT_EQ(read_text_file(dir.path() / "settings.json").find("127.0.0.1"), std::string::npos);
    // The directory began without this file, so the gate stamped it during start-up.
    EXPECT_EQ(read_text_file(dir.path() / "data_format"), "1\n");
}

TEST(Service, TheUserInterfaceGoingAwayEndsTheServiceLikeShutdown) {
    vantor::test::TemporaryDir dir;
    write_settings(dir.path(), {});
    Ui ui(dir.path());
    ui.started();
    ui.close();
    // Here `QuitApp` is still sent after the close, unlike the case of data from a newer launcher,
    // where the queue just closes.
    ui.take<to_frontend::QuitApp>();
    auto result = ui.result();
    ASSERT_TRUE(result && result->has_value());
}

TEST(Service, VisibleBackendsAreFetchedAtStartAndAgainEveryPeriod) {
    vantor::test::HttpServer server;
    server.route("GET", "/m.json",
                 vantor::test::ScriptedResponse::json(200, manifest({manifest_entry("pack")})));
    vantor::test::TemporaryDir dir;
    write_settings(dir.path(), {server.url("/m.json")});
    ServiceOptions options;
    // Replaces the period of one hour, so that a scheduled refresh happens while the test runs.
    options.refresh_period = std::chrono::milliseconds(300);
    Ui ui(dir.path(), options);
    auto started = ui.started();
    ASSERT_EQ(started.backends.size(), 1u);
    // Start-up ends with the snapshot that shows the fetch under way; the result comes in the next
    // one.
    EXPECT_TRUE(started.backends[0].state.is<FetchState::Loading>());
    EXPECT_TRUE(started.backends[0].in_settings);
    auto fetched = ui.snapshot();
    const auto* loaded = fetched.backends.at(0).state.get_if<FetchState::Loaded>();
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->count, 1u);
    ASSERT_EQ(fetched.instances.size(), 1u);
    EXPECT_EQ(*fetched.instances[0].display_name, "pack");
    // The cache keeps the manifest for the next run.
    auto cache = catalog::catalog_cache_path(dir.path(), server.url("/m.json"));
    // The cache file need not be written yet when the snapshot arrives, hence the wait. Its
    // content must equal what the server sent, byte for byte.
    EXPECT_TRUE(vantor::test::wait_until([&] { return fs::exists(cache); }));
    EXPECT_EQ(read_text_file(cache), manifest({manifest_entry("pack")}));

    // The periodic refresh: a snapshot with the backend loading, then the
    // result. It does not reload the instance store.
    auto refresh = ui.snapshot();
    EXPECT_TRUE(refresh.backends.at(0).state.is<FetchState::Loading>());
    EXPECT_TRUE(ui.snapshot().backends.at(0).state.is<FetchState::Loaded>());
    // At least two, not exactly two: with so short a period a third fetch may already have begun.
    EXPECT_GE(server.request_count(), 2u);
}

TEST(Service, TheCachedManifestIsShownUntilTheBackendAnswers) {
    vantor::test::HttpServer server;
    // An answer of 404 gives `Failed`, while a server that cannot be reached gives `Offline`.
    server.route("GET", "/m.json", vantor::test::ScriptedResponse::text(404, "gone"));
    vantor::test::TemporaryDir dir;
    write_settings(dir.path(), {server.url("/m.json")});
    write_text_file(catalog::catalog_cache_path(dir.path(), server.url("/m.json")),
                    manifest({manifest_entry("cached")}));
    Ui ui(dir.path());
    // Reads the very first snapshot, taken before any fetch: the state is `NotFetched`, yet the
    // instance from the cache is already listed.
    auto first = ui.snapshot();
    EXPECT_TRUE(first.backends.at(0).state.is<FetchState::NotFetched>());
    ASSERT_EQ(first.instances.size(), 1u);
    // Passes over the snapshot with the backend loading; the one after it carries the failure.
    ui.snapshot();
    auto failed = ui.snapshot();
    const auto* state = failed.backends.at(0).state.get_if<FetchState::Failed>();
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(state->error->starts_with("network request failed while fetching manifest: "))
        << *state->error;
    EXPECT_EQ(failed.instances.size(), 1u) << "the last manifest stays in use";
}

}  // namespace
}  // namespace backend::service
