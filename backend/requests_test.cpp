/*
 * Drives the backend from the outside, as a user interface would: a test writes files into a
 * temporary data directory, starts the backend on it through `Ui`, sends requests and checks the
 * messages and files that result. Messages are taken in the order they were sent, so a snapshot
 * that a request produces has to be taken before the next one can be examined. Failures are
 * provoked with unknown handles, blank names, a port where no server is started and a restart
 * callback that fails. The last two tests skip the requests and call `delete_launcher_data` and
 * `is_launcher_entry` directly.
 */
#include "backend/requests.hpp"

#include <gtest/gtest.h>

#include "backend/catalog/catalog.hpp"
#include "backend/launch/launch.hpp"
#include "backend/test_support.hpp"
#include "testing/http_server.hpp"
#include "testing/temp_dir.hpp"
#include "utils/system/logging.hpp"

using vantor::test::read_text_file;
using vantor::test::write_text_file;

namespace backend::requests {
namespace {

using namespace vantor::test::service;
namespace request = bridge::message::request;
using bridge::message::FetchState;
using bridge::message::NotificationLevel;

// Dereferences the parse result without a check, so the text has to be a valid URL.
utils::url::Url url(const std::string& text) {
    return *utils::url::parse(text);
}

TEST(Requests, AddingAndRemovingBackendUrls) {
    vantor::test::HttpServer server;
    server.route("GET", "/a.json",
                 vantor::test::ScriptedResponse::json(200, manifest({manifest_entry("one")})));
    vantor::test::TemporaryDir dir;
    const auto& data = dir.path();
    write_settings(data, {});
    Ui ui(data);
    ui.started();

    // One request leads to three snapshots: the URL is first listed as not fetched, then shown as
    // loading, then as loaded once the manifest has arrived.
    ui.send(request::AddBackendUrl{url(server.url("/a.json"))});
    auto added = ui.snapshot();
    ASSERT_EQ(added.backends.size(), 1u);
    EXPECT_TRUE(added.backends[0].state.is<FetchState::NotFetched>());
    EXPECT_TRUE(ui.snapshot().backends[0].state.is<FetchState::Loading>());
    EXPECT_TRUE(ui.snapshot().backends[0].state.is<FetchState::Loaded>());
    EXPECT_NE(read_text_file(data / "settings.json").find(server.url("/a.json")),
              std::string::npos);

    // The same text again: one snapshot, nothing fetched.
    auto requests_before = server.request_count();
    ui.send(request::AddBackendUrl{url(server.url("/a.json"))});
    EXPECT_EQ(ui.snapshot().backends.size(), 1u);
    ui.barrier();
    EXPECT_EQ(server.request_count(), requests_before);

    auto cache = catalog::catalog_cache_path(data, server.url("/a.json"));
    // The loaded snapshot alone does not prove that the cache file is on disk. Without this wait,
    // the later check that removal deletes the file could pass merely because it had not been
    // written yet.
    ASSERT_TRUE(vantor::test::wait_until([&] { return fs::exists(cache); }));
    ui.send(request::RemoveBackendUrl{url(server.url("/a.json"))});
    auto removed = ui.snapshot();
    EXPECT_TRUE(removed.backends.empty());
    EXPECT_TRUE(removed.instances.empty());
    EXPECT_FALSE(fs::exists(cache));
    EXPECT_EQ(read_text_file(data / "settings.json").find("a.json"), std::string::npos);

    // Removing a URL that is not configured still saves and answers.
    ui.send(request::RemoveBackendUrl{url("http://127.0.0.1:1/other.json")});
    EXPECT_TRUE(ui.snapshot().backends.empty());
}

TEST(Requests, ABackendThatInstancesStillComeFromKeepsItsCacheWhenRemoved) {
    vantor::test::TemporaryDir dir;
    const auto& data = dir.path();
    const std::string backend = "http://127.0.0.1:1/b.json";
    write_settings(data, {backend});
    // The record names the backend in `manifest_url`. That link is what keeps the backend listed
    // once it has left the settings.
    write_record(data, "pack", "remote:x#pack", "installed",
                 "{\"manifest_url\":\"" + backend + "\",\"id_in_manifest\":\"pack\"}");
    auto cache = catalog::catalog_cache_path(data, backend);
    // The cached manifest is written by hand, since no server is started for this URL and a fetch
    // could not create it.
    write_text_file(cache, manifest({manifest_entry("pack")}));
    Ui ui(data);
    ui.started();
    ui.snapshot();  // the fetch ended offline
    ui.send(request::RemoveBackendUrl{url(backend)});
    auto after = ui.snapshot();
    // The entry stays, but only on behalf of the instance: `in_settings` turns false while
    // `used_by_instances` is true. In the test above no instance used the backend, so there both
    // the entry and its cache went.
    ASSERT_EQ(after.backends.size(), 1u);
    EXPECT_FALSE(after.backends[0].in_settings);
    EXPECT_TRUE(after.backends[0].used_by_instances);
    EXPECT_TRUE(fs::exists(cache));
}

TEST(Requests, DeletingInstances) {
    vantor::test::TemporaryDir dir;
    const auto& data = dir.path();
    write_settings(data, {});
    write_record(data, "mine", "local:mine");
    write_text_file(data / "instances" / "mine" / "minecraft" / "options.txt", "x");
    Ui ui(data);
    ASSERT_EQ(ui.started().instances.size(), 1u);

    // An unknown handle gives a warning and then a snapshot with the instance list unchanged. Both
    // have to be taken here, or the next check would read the old snapshot.
    ui.send(request::DeleteInstance{{"local:nobody"}});
    auto warning = ui.notification();
    EXPECT_EQ(warning.level, NotificationLevel::Warning);
    EXPECT_EQ(*warning.text, "Instance is not installed locally");
    EXPECT_EQ(ui.snapshot().instances.size(), 1u);

    // The folder is already gone when the snapshot without the instance arrives, including files
    // the launcher did not record, such as `options.txt`.
    ui.send(request::DeleteInstance{{"local:mine"}});
    EXPECT_TRUE(ui.snapshot().instances.empty());
    EXPECT_FALSE(fs::exists(data / "instances" / "mine"));
}

TEST(Requests, OfflineAccountsAreTrimmedStoredAndRemoved) {
    vantor::test::TemporaryDir dir;
    const auto& data = dir.path();
    write_settings(data, {});
    write_record(data, "a", "local:a");
    write_record(data, "b", "local:b");
    Ui ui(data);
    ui.started();

    // Only spaces and a tab: trimming leaves nothing, so the name is refused with a notification
    // and no account is added.
    ui.send(request::SubmitOfflineNickname{" \t "});
    EXPECT_EQ(*ui.notification().text, "Offline nickname cannot be empty");
    ui.barrier();

    ui.send(request::SubmitOfflineNickname{"  Steve\t"});
    auto added = ui.snapshot();
    ASSERT_EQ(added.accounts.size(), 1u);
    EXPECT_EQ(added.accounts[0].key.username, "Steve");
    // The UUID has to match the one that launching derives for the trimmed name, "Steve", not for
    // the text as it was typed.
    EXPECT_EQ(added.accounts[0].user_info.uuid,
              launch::offline_account("Steve").account.user_info.uuid);
    // `value_or(nullptr)` folds a missing value and a null pointer into one case, so this passes
    // only when a name is really there.
    EXPECT_EQ(added.instances.at(0).effective_account_name.value_or(nullptr) != nullptr, true);
    EXPECT_EQ(read_text_file(data / "auth_data.json").find("access_token") != std::string::npos,
              true);

    // Both instances select the account; removing it clears both files.
    auto key = added.accounts[0].key;
    // The two instances refer to the account through different fields, one as its selection and
    // one as its override, so the removal has to clear both kinds of reference.
    ui.send(request::SetInstanceSelectedAccount{{"local:a"}, key});
    ui.snapshot();
    ui.send(request::SetInstanceAccountOverride{{"local:b"}, key});
    ui.snapshot();
    ui.send(request::RemoveAccount{key});
    auto removed = ui.snapshot();
    EXPECT_TRUE(removed.accounts.empty());
    for (const auto& view : removed.instances) {
        EXPECT_FALSE(view.selected_account) << view.handle.text;
        EXPECT_FALSE(view.account_override) << view.handle.text;
    }
    // The file is rewritten with empty lists rather than deleted, and the exact text is compared.
    EXPECT_EQ(read_text_file(data / "auth_data.json"), "{\"providers\":{},\"accounts\":[]}");
}

TEST(Requests, LauncherSettingsStoreTheResolvedLanguage) {
    vantor::test::TemporaryDir dir;
    write_settings(dir.path(), {});
    Ui ui(dir.path());
    EXPECT_EQ(ui.started().settings.language, "en");
    struct Case {
        std::string requested;
        std::string stored;
    };
    // A region is dropped ("ru-RU" becomes "ru"), while an unsupported language ("de") and an
    // empty one both fall back to "en".
    for (const auto& c :
         {Case{"ru-RU", "ru"}, Case{"de", "en"}, Case{"ru", "ru"}, Case{"", "en"}}) {
        // The last flag follows the stored language, so over the four cases it goes true, false,
        // true, false. A value stuck from an earlier request would be noticed.
        ui.send(request::SetLauncherSettings{c.requested, true, c.stored == "ru"});
        auto after = ui.snapshot();
        EXPECT_EQ(after.settings.language, c.stored) << c.requested;
        EXPECT_TRUE(after.settings.hide_window_after_launch);
        EXPECT_EQ(after.settings.hide_usernames_in_cards, c.stored == "ru");
        EXPECT_NE(
            read_text_file(dir.path() / "settings.json").find("\"language\": \"" + c.stored + "\""),
            std::string::npos);
    }
}

TEST(Requests, ProceedFromUpdateIsAnsweredWithSkipped) {
    vantor::test::TemporaryDir dir;
    write_settings(dir.path(), {});
    Ui ui(dir.path());
    ui.started();
    // A build without a release server skips the check at once.
    ASSERT_TRUE(ui.first_update_state());
    EXPECT_TRUE(ui.first_update_state()->is<bridge::message::UpdateState::Skipped>());
    // The request is answered with an `UpdateState` message of its own, separate from the first
    // one checked above.
    ui.send(request::ProceedFromUpdate{});
    EXPECT_TRUE(
        ui.take<to_frontend::UpdateState>().state.is<bridge::message::UpdateState::Skipped>());
}

TEST(Requests, DeletingLauncherDataRemovesOnlyTheLaunchersOwnEntries) {
    vantor::test::TemporaryDir dir;
    const auto& data = dir.path();
    write_settings(data, {});
    write_record(data, "mine", "local:mine");
    write_text_file(data / "logs" / "launcher.log", "kept\n");
    write_text_file(data / "libraries" / "a.jar", "x");
    write_text_file(data / "settings.json.corrupt-1", "{");
    write_text_file(data / "notes.txt", "someone else's");
    fs::create_directories(data / "elsewhere");
    write_text_file(data / "elsewhere" / "keep.txt", "target of a link");
    // The link bears a launcher name, `assets`, but points to a folder that is not the launcher's.
    // The link has to go while the target and its file stay.
    fs::create_directory_symlink(data / "elsewhere", data / "assets");
    service::ServiceOptions options;
    // The callback is copied along with the options, so the counter sits behind a shared pointer
    // that the copies and the test have in common.
    auto restarts = std::make_shared<std::atomic<int>>(0);
    // Takes the place of the real restart, which would start another program from within the test.
    // Failing on purpose makes the request end in a notification that can be checked.
    options.restart_launcher = [restarts]() -> std::expected<void, error::BackendError> {
        ++*restarts;
        return std::unexpected(
            error::BackendError{error::BackendError::Kind::RestartLauncher,
                                update::UpdateError{update::UpdateError::Kind::StartAgain,
                                                    std::string("cannot start")}});
    };
    Ui ui(data, options);
    ui.started();
    ui.send(request::DeleteLauncherData{});
    // The restart is asked for once the data is gone; its failure is shown.
    auto notice = ui.notification();
    EXPECT_EQ(restarts->load(), 1);
    EXPECT_EQ(notice.level, NotificationLevel::Error);
    EXPECT_TRUE(notice.text->starts_with("Failed to delete launcher data: ")) << *notice.text;
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(data)) {
        left.insert(entry.path().filename().string());
    }
    EXPECT_EQ(left, (std::set<std::string>{"logs", "notes.txt", "elsewhere"}));
    EXPECT_EQ(read_text_file(data / "elsewhere" / "keep.txt"), "target of a link");
    // Only the first five characters, "kept\n", are compared, because the running backend may
    // append lines of its own to the log.
    EXPECT_EQ(read_text_file(data / "logs" / "launcher.log").substr(0, 5), "kept\n");
}

// The start-up moves `.tmp` aside and removes it in the background; a
// deletion of all launcher data asked for at once removes the same folder
// meanwhile, and still removes everything of the launcher's.
TEST(Requests, DeletingLauncherDataRightAfterTheStartRemovesEverythingOfTheLaunchers) {
    std::vector<std::string> failures;
    // Whether the two removals overlap depends on timing, hence ten rounds. Each one puts 50 × 100
    // = 5000 files into `.tmp` to make the background removal last longer.
    for (int round = 0; round < 10; ++round) {
        vantor::test::TemporaryDir dir;
        const auto& data = dir.path();
        write_settings(data, {});
        write_record(data, "mine", "local:mine");
        write_text_file(data / "logs" / "launcher.log", "kept\n");
        write_text_file(data / "launcher.lock", "");
        write_text_file(data / "notes.txt", "someone else's");
        for (int d = 0; d < 50; ++d) {
            for (int f = 0; f < 100; ++f) {
                write_text_file(data / ".tmp" / std::to_string(d) / std::to_string(f), "t");
            }
        }
        Loaded loaded(data);
        auto deleted = loaded.run(delete_launcher_data(data));
        // Errors are collected instead of ending the test, so the remaining rounds still run and
        // the final check can report the first message.
        if (!deleted) {
            failures.push_back(deleted.error().message());
        }
        std::set<std::string> left;
        for (const auto& entry : fs::directory_iterator(data)) {
            left.insert(entry.path().filename().string());
        }
        // `launcher.lock` has to survive along with `logs`: neither counts as a launcher entry.
        EXPECT_EQ(left, (std::set<std::string>{"logs", "launcher.lock", "notes.txt"}))
            << "round " << round;
    }
    EXPECT_EQ(failures.size(), 0u) << "the first: " << (failures.empty() ? "" : failures[0]);
}

TEST(Requests, LauncherEntries) {
    // Besides the fixed names, leftovers derived from them count as well: backups of damaged
    // files, temporary files of a write and a `.tmp` folder that was moved aside.
    for (std::string_view own :
         {"settings.json", "data_format", "catalog_cache", "auth_data.json", "instances",
          "versions", "libraries", "assets", "natives", "java", ".tmp", ".forge", ".neoforge",
          "running_games", "auth_data.json.corrupt-17", "settings.json.tmp.1.2",
          ".tmp.cleared.1.2.0"}) {
        EXPECT_TRUE(is_launcher_entry(own)) << own;
    }
    // Near misses: an unknown suffix, different case, a longer name, a missing dot before
    // "corrupt" and the empty name. Matching by a bare prefix would wrongly accept several of
    // these.
    for (std::string_view other : {"logs", "launcher.lock", "notes.txt", "settings.json.bak",
                                   "Instances", "java2", "settings.jsoncorrupt-1", ""}) {
        EXPECT_FALSE(is_launcher_entry(other)) << other;
    }
}

}  // namespace
}  // namespace backend::requests
