/*
 * Runs whole installs against a scripted HTTP server and a fake Java, then checks the returned
 * record, the files on disk, the events sent and the tasks listed. The fixture's fields are the
 * state each request is copied from, so a test edits records, catalog, account or java_path and
 * calls install() again. publish() both serves a document and replaces the catalog, and the SHA-1
 * expected later is computed from the text it kept last. The returned record is not stored by the
 * run, so a test that needs a recorded instance sets records itself. Request counts add up within
 * a test, which is why some are compared with an earlier reading.
 */
#include "backend/install/install.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "backend/install/test_support.hpp"
#include "build_config/java_endpoints.hpp"
#include "testing/fake_java.hpp"
#include "testing/scoped_env.hpp"
#include "utils/system/logging.hpp"
#include "utils/system/logging_test_support.hpp"

using backend::events::InstallOutput;
using bridge::message::InstanceTaskView;
using bridge::message::TaskKind;
using instance::handle::InstanceHandle;
using instance::instance_metadata::InstanceMetadata;
using instance::storage::LocalInstance;
using vantor::test::ScriptedResponse;

namespace backend::install {
namespace {

using namespace vantor::test::install;
using instance::manifest::InstanceManifest;
using instance::manifest::InstanceManifestEntry;
using instance::storage::InstanceState;
using instance::storage::RemoteSource;
using vantor::test::read_text_file;
using vantor::test::write_text_file;
namespace event = backend::events;

// The members are initialised before the constructor body runs, so document and manifest_url are
// ready when it calls publish().
class InstallRun : public InstallFixture {
  protected:
    InstallRun() {
        // Only the Java a test provides can be found.
        fs::create_directories(dir.path() / "empty");
        env.set("PATH", (dir.path() / "empty").string());
        // Drops the trailing slash of the server's root URL, leaving a base that paths starting
        // with a slash can follow.
        auto base = server.url("/");
        base.pop_back();
        build_config::java_endpoints::set_azul_api_url(base);
        // An empty package list means no Java can be downloaded either. A test that resets
        // java_path therefore gets a Java failure without reaching the real service.
        server.route("GET", "/metadata/v1/zulu/packages/", ScriptedResponse::json(200, "[]"));
        publish(document);
    }
    // The endpoint override is not tied to this object, so it is cleared here; otherwise a later
    // test would be pointed at a server that is gone.
    ~InstallRun() override { build_config::java_endpoints::set_azul_api_url(std::nullopt); }

    // Publishes `metadata` in its compact form, the form the launcher stores.
    void publish(const InstanceMetadata& metadata, std::string id = "pack") {
        // Kept as text because tests compare it byte for byte with the stored "meta.json" and take
        // their expected SHA-1 from it. A second publish() replaces it, so an earlier SHA-1 must
        // be taken before that.
        published = *metadata.serialize();
        auto download = serve("/meta.json", published);
        InstanceManifestEntry entry;
        entry.id = std::move(id);
        entry.url = download.url;
        entry.sha1 = download.sha1;
        // Matches the fake Java, which reports 99.0.1, so the configured executable is accepted.
        entry.required_java_version = "99";
        set_manifest({entry});
    }
    // Replaces the whole catalog with one backend. An empty list gives a manifest that publishes
    // nothing, which is a different case from a null manifest.
    void set_manifest(std::vector<InstanceManifestEntry> entries) {
        state::BackendCatalogEntry backend;
        backend.manifest =
            std::make_shared<const InstanceManifest>(InstanceManifest{std::move(entries)});
        catalog = {{manifest_url, std::move(backend)}};
    }
    // Built the way resolve_install_plan builds it, from the manifest URL and the entry's id, so
    // the two compare equal.
    InstanceHandle remote_handle(std::string_view id = "pack") const {
        return InstanceHandle::remote(manifest_url.as_str(), id);
    }
    LocalInstance record(std::string dir_name, InstanceState state = InstanceState::Installed,
                         std::optional<std::string> sha1 = std::nullopt) const {
        return LocalInstance{remote_handle(), state, RemoteSource{manifest_url, "pack"},
                             std::move(sha1), std::move(dir_name)};
    }
    // The values are positional and must follow the field order of InstallRequest. The last two
    // are both bool, so swapping them would still compile. Fields are copied, and later edits to
    // the fixture do not reach a request already made.
    InstallRequest request(InstanceHandle handle, bool for_launch = false, bool force = false) {
        return InstallRequest{std::move(handle),
                              {},
                              data,
                              client,
                              records,
                              catalog,
                              queues.frontend_sender,
                              events.first,
                              java_path,
                              task_list,
                              account,
                              for_launch,
                              force};
    }
    std::expected<InstallOutput, InstallError> install(InstanceHandle handle,
                                                       bool for_launch = false,
                                                       bool force = false) {
        return run(install_instance(request(std::move(handle), for_launch, force)));
    }
    std::vector<TaskKind> task_kinds() const {
        std::vector<TaskKind> out;
        for (const auto& task : tasks()) {
            out.push_back(task.kind);
        }
        return out;
    }
    // Picks out the events of one type and passes over the others, keeping the order in which they
    // were sent.
    template <class T>
    std::vector<T> events_of() {
        std::vector<T> out;
        for (auto& e : events.second.drain()) {
            if (const auto* value = e.get_if<T>()) {
                out.push_back(*value);
            }
        }
        return out;
    }
    // The document lies beside the "minecraft" directory, not inside it.
    fs::path meta_of(const std::string& dir_name) const {
        return data / "instances" / dir_name / "meta.json";
    }

    vantor::test::ScopedEnv env;
    InstanceMetadata document = real_instance();
    std::string published;
    utils::url::Url manifest_url = url("/manifest.json");
    state::Catalog catalog;
    std::vector<LocalInstance> records;
    fs::path java = vantor::test::write_fake_java(dir.path() / "jdk",
                                                  vantor::test::java_version_output("99.0.1"));
    // Declared after java because members are initialised in declaration order and this one reads
    // it.
    std::optional<std::string> java_path = java.string();
    // Empty by default, so a run signs nobody in unless the test sets it.
    std::optional<std::pair<auth::providers::AuthProviderConfig, auth::user_info::AccountData>>
        account;
};

// An unrelated local instance already owns the directory "pack". The new one must keep its
// published id "pack" in the source while its directory becomes "pack-2".
TEST_F(InstallRun, ANewInstanceIsInstalledIntoADirectoryOfItsOwnAndReturnedAsInstalled) {
    records = {LocalInstance{InstanceHandle{"local:other"}, InstanceState::Installed, std::nullopt,
                             std::nullopt, "pack"}};
    vantor::test::LogCapture log;
    auto installed = install(remote_handle());
    ASSERT_TRUE(installed) << installed.error().report();
    const LocalInstance expected{remote_handle(), InstanceState::Installed,
                                 RemoteSource{manifest_url, "pack"}, sha1_of(published), "pack-2"};
    EXPECT_EQ(installed->instance, expected);
    EXPECT_EQ(installed->java.path, java);
    EXPECT_EQ(installed->java.version, "99.0.1");
    // Holds byte for byte because publish() serves the same compact form that the save writes.
    EXPECT_EQ(read_text_file(meta_of("pack-2")), published);
    EXPECT_TRUE(fs::exists(data / "instances/pack-2/minecraft/mods/sodium.jar"));
    EXPECT_TRUE(log.contains("Starting sync for instance 'pack-2' (handle " +
                             remote_handle().as_str() + ")"));
    auto resolved = events_of<event::JavaResolved>();
    ASSERT_EQ(resolved.size(), 1u);
    EXPECT_EQ(resolved[0].handle, remote_handle());
    EXPECT_EQ(**resolved[0].path, java.string());
    // No account came with the request: no sign-in.
    auto kinds = task_kinds();
    // The metadata task comes first since the documents are needed before anything else. The game
    // files and the Java start side by side, so the whole list is sorted before it is compared,
    // and a task listed twice would still fail the check.
    EXPECT_EQ(kinds.front(), TaskKind::Metadata);
    std::ranges::sort(kinds);
    EXPECT_EQ(kinds, (std::vector<TaskKind>{TaskKind::Metadata, TaskKind::Check, TaskKind::Download,
                                            TaskKind::Java, TaskKind::Natives}));
}

TEST_F(InstallRun, ARecordedInstanceKeepsItsNameAndIsNotFetchedAgainWhileItsDocumentMatches) {
    ASSERT_TRUE(install(remote_handle()));
    // The record claims "older" while the file on disk matches the entry. No new request for the
    // document shows that the stored file decides, not the record's SHA-1, and that force does not
    // change this.
    records = {record("pack", InstanceState::PendingRemote, "older")};
    const auto fetched = requests_to("/meta.json");
    vantor::test::LogCapture log;
    auto again = install(remote_handle(), false, true);
    ASSERT_TRUE(again) << again.error().report();
    EXPECT_EQ(requests_to("/meta.json"), fetched);
    EXPECT_EQ(again->instance, record("pack", InstanceState::Installed, sha1_of(published)));
    EXPECT_TRUE(log.contains("Starting force sync for instance 'pack'"));
}

TEST_F(InstallRun, TargetsThatCannotBeResolvedFailWithTheReason) {
    // One character over the limit of 64.
    const std::string long_id(65, 'a');
    struct Case {
        std::string what;
        std::function<void()> setup;
        InstanceHandle handle;
        std::string error;
    };
    // Each setup breaks one thing in a state that would otherwise resolve. The handle given with
    // it must still match where the case needs it: the blank and long ids are turned into handles
    // too, or the run would end as not found before the id is validated.
    const std::vector<Case> cases = {
        {"backend not fetched", [&] { catalog.clear(); }, remote_handle(),
         "backend has not been fetched"},
        {"no manifest", [&] { catalog.begin()->second.manifest = nullptr; }, remote_handle(),
         "backend catalog is not available"},
        {"unpublished", [&] { set_manifest({}); }, remote_handle(),
         "instance is no longer published by its backend"},
        {"unknown", [&] { records.clear(); }, InstanceHandle{"remote:nowhere#x"},
         "instance remote:nowhere#x was not found in local storage or fetched catalogs"},
        {"blank id",
         [&] {
             // Without a record the handle is looked up in the catalog, which is the path that
             // validates ids.
             records.clear();
             publish(document, "   ");
         },
         remote_handle("   "),
         "invalid instance id '   ' in catalog " + manifest_url.as_str() +
             ": instance id is empty"},
        {"long id",
         [&] {
             records.clear();
             publish(document, long_id);
         },
         remote_handle(long_id),
         "invalid instance id '" + long_id + "' in catalog " + manifest_url.as_str() +
             ": instance id is too long (max 64 characters)"},
    };
    for (const auto& c : cases) {
        // Rebuilt for each case, since the setups edit the shared fixture.
        records = {record("pack")};
        publish(document);
        c.setup();
        auto failed = install(c.handle);
        ASSERT_FALSE(failed) << c.what;
        EXPECT_EQ(failed.error().report(), c.error) << c.what;
    }
    // Checked once after the loop: none of the cases may have opened a task or sent a request.
    EXPECT_TRUE(tasks().empty());
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(InstallRun, ALocalOnlyInstanceIsOnlyCheckedBeforeALaunch) {
    const InstanceHandle handle{"local:mine"};
    const LocalInstance mine{handle, InstanceState::Installed, std::nullopt, std::nullopt, "mine"};
    records = {mine};
    // An account is set so that a sign-in would show up as a task; the empty list after both
    // refusals proves they come first.
    account = {auth::providers::AuthProviderConfig{
                   auth::providers::telegram::TGAuthProvider{server.url("/tg")}},
               auth::user_info::AccountData{"token", std::nullopt, {}}};

    auto refused = install(handle);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().report(), "local-only instance cannot be updated from a backend");
    records[0].state = InstanceState::PendingRemote;
    auto pending = install(handle, true);
    ASSERT_FALSE(pending);
    EXPECT_EQ(pending.error().report(), "attempting to run an instance that is not installed");
    EXPECT_TRUE(tasks().empty());  // neither signed in first

    // Removed so that the following checks get past the sign-in without a provider.
    account.reset();
    records[0].state = InstanceState::Installed;
    // Nothing has written "meta.json" yet, so the read fails, and with no backend there is nowhere
    // to fetch it from.
    auto unreadable = install(handle, true);
    ASSERT_FALSE(unreadable);
    EXPECT_TRUE(unreadable.error().report().starts_with(
        "failed to read local instance metadata: failed to read local JSON file: "))
        << unreadable.error().report();

    // Without natives: a check before a launch of an "on_update" instance
    // verifies no game file, and this one never had any downloaded.
    auto local = document;
    local.versions.front().libraries.pop_back();
    write_text_file(meta_of("mine"), *local.serialize());
    vantor::test::LogCapture log;
    auto checked = install(handle, true);
    ASSERT_TRUE(checked) << checked.error().report();
    // The whole record is compared: a local check hands it back untouched.
    EXPECT_EQ(checked->instance, mine);
    EXPECT_TRUE(log.contains("Starting launch for instance 'mine' (handle local:mine)"));
    EXPECT_EQ(server.request_count(), 0u);  // "on_update": nothing verified before a launch
}

TEST_F(InstallRun, ALaunchCheckOfAnInstanceNeverInstalledFailsBeforeAnythingIsFetchedOrWritten) {
    // Covers both ways of not being installed: no record at all, and a record whose state is still
    // PendingRemote.
    for (auto existing :
         {std::vector<LocalInstance>{},
          std::vector<LocalInstance>{record("pack", InstanceState::PendingRemote)}}) {
        records = existing;
        auto failed = install(remote_handle(), true);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().kind, InstallError::Kind::NotInstalled);
        EXPECT_EQ(failed.error().report(), "attempting to run an instance that is not installed");
    }
    EXPECT_EQ(server.request_count(), 0u);
    // Shows that the refusal comes before the instance directory is created.
    EXPECT_FALSE(fs::exists(data / "instances"));
    EXPECT_TRUE(tasks().empty());
}

TEST_F(InstallRun, ALaunchCheckRunsOnTheStoredDocumentWhenTheBackendPublishedAnother) {
    ASSERT_TRUE(install(remote_handle()));
    const std::string stored = read_text_file(meta_of("pack"));
    // Taken before publish() below replaces the text, so the record holds the SHA-1 of the
    // document that was installed.
    records = {record("pack", InstanceState::Installed, sha1_of(published))};
    auto newer = document;
    // One mod entry fewer gives a different text and so a different SHA-1.
    newer.mod_entries.pop_back();
    publish(newer);
    const auto fetched = requests_to("/meta.json");
    vantor::test::LogCapture log;
    auto checked = install(remote_handle(), true);
    ASSERT_TRUE(checked) << checked.error().report();
    EXPECT_EQ(requests_to("/meta.json"), fetched);
    EXPECT_EQ(read_text_file(meta_of("pack")), stored);
    // Still what was installed, so the instance shows as outdated.
    EXPECT_EQ(checked->instance.last_synced_sha1, records[0].last_synced_sha1);
    EXPECT_NE(checked->instance.last_synced_sha1, sha1_of(published));
    EXPECT_TRUE(log.contains("Starting launch for instance 'pack'"));

    // Without a usable stored document the published one is fetched.
    fs::remove(meta_of("pack"));
    auto refetched = install(remote_handle(), true);
    ASSERT_TRUE(refetched) << refetched.error().report();
    // One more request than before: the stored document is gone, so the newer one is downloaded
    // and, after the run, saved.
    EXPECT_EQ(requests_to("/meta.json"), fetched + 1);
    EXPECT_EQ(read_text_file(meta_of("pack")), published);
}

TEST_F(InstallRun, TheGameFilesAndTheJavaRunSideBySideAndTheGameFilesFailureWins) {
    // The server's shader pack is not the one the document lists.
    server.route("GET", "/files/shaderpacks/a.zip", ScriptedResponse::text(200, "shader b"));
    auto files_failed = install(remote_handle());
    ASSERT_FALSE(files_failed);
    EXPECT_EQ(files_failed.error().kind, InstallError::Kind::Download);
    // A Java was found, but its path is passed on only after the game files have succeeded as
    // well.
    EXPECT_TRUE(events_of<event::JavaResolved>().empty());
    EXPECT_FALSE(fs::exists(meta_of("pack")));
    // The Java was resolved all the same: its task finished.
    const auto list = tasks();
    auto java_task = std::ranges::find(list, TaskKind::Java, &InstanceTaskView::kind);
    ASSERT_NE(java_task, list.end());
    EXPECT_TRUE(java_task->finished);

    // Now both sides fail, with no configured Java, an empty PATH and an empty package list; the
    // error must still be the download's.
    java_path.reset();
    auto both_failed = install(remote_handle());
    ASSERT_FALSE(both_failed);
    EXPECT_EQ(both_failed.error().kind, InstallError::Kind::Download);

    // With the right content served again, only the Java can fail.
    server.route("GET", "/files/shaderpacks/a.zip", ScriptedResponse::text(200, "shader a"));
    auto java_failed = install(remote_handle());
    ASSERT_FALSE(java_failed);
    EXPECT_EQ(java_failed.error().kind, InstallError::Kind::Java);
    EXPECT_TRUE(events_of<event::JavaResolved>().empty());
    EXPECT_FALSE(fs::exists(meta_of("pack")));
    // The game files were completed although the Java failed, yet no "meta.json" was saved, so the
    // two sides do not stop each other.
    EXPECT_TRUE(fs::exists(data / "instances/pack/minecraft/shaderpacks/a.zip"));
}

TEST_F(InstallRun, TheAccountIsSignedInFirstAndARefreshedOneIsReported) {
    const auth::user_info::UserInfo steve{*utils::uuid::parse("0123456789abcdef0123456789abcdef"),
                                          "Steve"};
    const auth::providers::AuthProviderConfig provider{
        auth::providers::telegram::TGAuthProvider{server.url("/tg")}};
    // The stored name is "Steve" while the provider answers "Alex" for the same UUID, and that
    // difference makes the sign-in report an updated account.
    account = {provider, auth::user_info::AccountData{"token", std::nullopt, steve}};
    server.route("GET", "/tg/login/profile",
                 ScriptedResponse::json(
                     200, R"({"uuid":"0123456789abcdef0123456789abcdef","username":"Alex"})"));
    auto installed = install(remote_handle());
    ASSERT_TRUE(installed) << installed.error().report();
    EXPECT_EQ(tasks().front().kind, TaskKind::SignIn);
    EXPECT_TRUE(tasks().front().finished);
    auto updated = events_of<event::LaunchAccountUpdated>();
    ASSERT_EQ(updated.size(), 1u);
    EXPECT_EQ(updated[0].account.user_info.username, "Alex");
    EXPECT_EQ(updated[0].provider, provider);

    // An error answer from the provider fails the run as an authentication error.
    server.route("GET", "/tg/login/profile", ScriptedResponse::json(500, "{}"));
    // A fresh list, since the old one still holds the tasks of the first run and would hide what
    // this run added.
    task_list =
        tasks::InstanceTaskList{instance::handle::InstanceHandle{"local:pack"}, events.first};
    const auto fetched = requests_to("/meta.json");
    auto refused = install(remote_handle());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, InstallError::Kind::Auth);
    EXPECT_TRUE(refused.error().report().starts_with("authentication failed: "))
        << refused.error().report();
    // A single line proves two things: the sign-in was left unfinished and no later task was
    // opened.
    EXPECT_EQ(task_lines(), std::vector<std::string>{"0 Signing in (unfinished)"});
    EXPECT_EQ(requests_to("/meta.json"), fetched);
}

}  // namespace
}  // namespace backend::install
