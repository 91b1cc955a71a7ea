// Local creation and the creation form's lists, driven through the queues
// against a loopback version manifest and loader services.

#include "backend/create/local.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "backend/create/versions.hpp"
#include "backend/test_support.hpp"
#include "testing/http_server.hpp"
#include "testing/temp_dir.hpp"

namespace backend::local {
namespace {

namespace fs = std::filesystem;
namespace request = bridge::message::request;
namespace to_frontend = bridge::message::to_frontend;
using bridge::message::InstanceLiveStatus;
using bridge::message::InstanceView;
using vantor::test::ScriptedResponse;
using vantor::test::service::Ui;

// Routed anew by each test that needs an answer, so one address can stall, succeed or fail.
const std::string MANIFEST_PATH = "/mc/version_manifest_v2.json";
// Lists the snapshot before the release, the order in which the form test expects them back. No
// entry has the id 1.99, which the failure test relies on, and no test here gets as far as
// fetching the url of an entry.
const std::string MANIFEST =
    R"({"latest":{"release":"1.20.1","snapshot":"23w31a"},"versions":[)"
    R"({"id":"23w31a","type":"snapshot","url":"http://127.0.0.1:1/a.json","time":"t",)"
    R"("releaseTime":"t","sha1":"aa","complianceLevel":1},)"
    R"({"id":"1.20.1","type":"release","url":"http://127.0.0.1:1/b.json","time":"t",)"
    R"("releaseTime":"t","sha1":"bb","complianceLevel":1}]})";

// Gives each test its own data directory and loopback server. The Ui is a local of the test, so it
// is gone before the server and the directory are torn down.
class Creation : public ::testing::Test {
  protected:
    // The body runs after the members below are initialised, so `data` is already set, and before
    // a test starts its Ui on that directory.
    Creation() { vantor::test::service::write_settings(data, {}); }

    // Points the manifest and the loader services at the loopback server. Without
    // version_manifest_url the version list would fall back to the upstream manifest address, and
    // the tests would depend on the network.
    service::ServiceOptions options() {
        service::ServiceOptions out;
        out.services.version_manifest_url = *utils::url::parse(server.url(MANIFEST_PATH));
        out.services.loaders.fabric_meta_url = server.url("/fabric");
        out.services.loaders.forge_files_url = server.url("/forge");
        out.services.loaders.neoforge_maven_url = server.url("/neo");
        return out;
    }

    // The next message, a T; progress lists of running jobs in between are
    // passed over.
    template <class T>
    static T next_of(Ui& ui) {
        // Only task progress is skipped; a message of another type ends the test, so callers must
        // read messages in the exact order they are sent. T cannot be InstanceTasks itself, since
        // those are dropped before the comparison.
        for (;;) {
            auto message = ui.next();
            if (!message) {
                // An exception ends the test from here; the fatal assertions of gtest work only in
                // functions that return void.
                throw std::runtime_error("no message came");
            }
            if (message->is<to_frontend::InstanceTasks>()) {
                continue;
            }
            if (const auto* value = message->get_if<T>()) {
                return *value;
            }
            throw std::runtime_error("another message came, tag " + std::to_string(message->tag()));
        }
    }

    // The instance list of the next snapshot.
    static std::vector<InstanceView> instances_after(Ui& ui) {
        // A snapshot is read as four messages in this fixed order. The first three must be
        // consumed even though their content is unused, or the next read would meet them instead.
        next_of<to_frontend::Backends>(ui);
        next_of<to_frontend::LauncherSettings>(ui);
        next_of<to_frontend::Accounts>(ui);
        // Copies the list out, because the message that holds it is a temporary.
        return *next_of<to_frontend::Instances>(ui).instances;
    }
    static to_frontend::Notification notification(Ui& ui) {
        return next_of<to_frontend::Notification>(ui);
    }

    // Declared before `data`, whose initialiser calls dir.path(); members are initialised in the
    // order of declaration.
    vantor::test::TemporaryDir dir;
    fs::path data = dir.path() / "data";
    vantor::test::HttpServer server;
};

// Sorted, so that comparisons do not depend on the order of the listing. Each view must have a
// directory name, as it is dereferenced unchecked.
std::vector<std::string> dir_names(const std::vector<InstanceView>& views) {
    std::vector<std::string> out;
    for (const auto& view : views) {
        out.push_back(*view.dir_name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(Creation, RequestsThatCannotBeCreatedAreRefused) {
    Ui ui(data, options());
    ui.started();
    struct Case {
        request::StartCreateLocal request;
        std::string notice;
    };
    // A name of blanks and a tab counts as empty, and a loader version of two blanks counts as
    // missing, just like none at all.
    const std::vector<Case> cases = {
        {{" \t ", "1.20.1", instance::loader::LoaderKind::Vanilla, std::nullopt},
         "Instance name cannot be empty"},
        {{"Pack", "1.20.1", instance::loader::LoaderKind::Forge, "  "},
         "Loader version is required for Forge and NeoForge"},
        {{"Pack", "1.20.1", instance::loader::LoaderKind::NeoForge, std::nullopt},
         "Loader version is required for Forge and NeoForge"},
    };
    for (const auto& c : cases) {
        ui.send(c.request);
        EXPECT_EQ(*notification(ui).text, c.notice);
        // A refusal is followed by a snapshot too. Reading it here proves that nothing was listed
        // and leaves the queue ready for the notification of the next case.
        EXPECT_TRUE(instances_after(ui).empty());
    }
    EXPECT_FALSE(fs::exists(data / "instances" / "pack"));
}

TEST_F(Creation, ConcurrentCreationsTakeFreeDirectoriesAndACancelRemovesOnlyItsOwn) {
    // The manifest never answers: the creations stay pending.
    ScriptedResponse stalled;
    // Keeps each job waiting in its manifest fetch, so that the creations can neither finish nor
    // fail while the test looks at them.
    stalled.stall_before_headers = true;
    server.route("GET", MANIFEST_PATH, stalled);
    // A folder nobody lists and a name a cached backend manifest publishes
    // are both taken.
    fs::create_directories(data / "instances" / "my-pack-3");
    Ui ui(data, options());
    ui.started();

    // Sent without reading in between, so the second and third requests must avoid directory names
    // that so far belong only to pending creations.
    for (int i = 0; i < 3; ++i) {
        ui.send(request::StartCreateLocal{"  My Pack  ", "1.20.1",
                                          instance::loader::LoaderKind::Vanilla, std::nullopt});
    }
    std::vector<InstanceView> views;
    // Each request brings one snapshot, and only the last is sure to list all three creations.
    for (int i = 0; i < 3; ++i) {
        views = instances_after(ui);
    }
    ASSERT_EQ(views.size(), 3u);
    // The trimmed name gives my-pack; the second creation gets the suffix 2, and the third skips
    // 3, whose folder was made above, and gets 4.
    EXPECT_EQ(dir_names(views), (std::vector<std::string>{"my-pack", "my-pack-2", "my-pack-4"}));
    for (const auto& view : views) {
        EXPECT_TRUE(view.status.is<InstanceLiveStatus::Installing>());
        EXPECT_TRUE(view.handle.text.starts_with("local:"));
        EXPECT_EQ(view.launch_after_install, true);
    }
    // Found by directory name, as the order of the list is not assumed.
    auto first = std::find_if(views.begin(), views.end(),
                              [](const InstanceView& v) { return *v.dir_name == "my-pack"; });
    ASSERT_NE(first, views.end());
    // Each job makes its own folder first; the cancel below must find them all.
    for (const char* made : {"my-pack", "my-pack-2", "my-pack-4"}) {
        EXPECT_TRUE(vantor::test::wait_until([&] { return fs::exists(data / "instances" / made); }))
            << made;
    }

    // Retrying a running creation is refused as busy.
    ui.send(request::RetryCreateLocal{first->handle});
    EXPECT_EQ(*notification(ui).text, "Install is already running");
    // The list is dropped on purpose: storing it in `views` would invalidate `first`, whose handle
    // is still needed for the cancel.
    instances_after(ui);

    ui.send(request::CancelInstall{first->handle});
    // From here on `first` must not be used, since its vector has been replaced.
    views = instances_after(ui);
    EXPECT_EQ(dir_names(views), (std::vector<std::string>{"my-pack-2", "my-pack-4"}));
    // Polled, because the entry leaves the list without waiting for its folder to be deleted.
    EXPECT_TRUE(
        vantor::test::wait_until([&] { return !fs::exists(data / "instances" / "my-pack"); }));
    // Neither the folder of a creation still pending nor the one that no creation owns may go with
    // the cancelled one.
    EXPECT_TRUE(fs::exists(data / "instances" / "my-pack-2"));
    EXPECT_TRUE(fs::exists(data / "instances" / "my-pack-3"));

    // The next creation does not take the freed name of a folder still
    // being removed, nor any other listed one.
    ui.send(request::StartCreateLocal{"My Pack", "1.20.1", instance::loader::LoaderKind::Vanilla,
                                      std::nullopt});
    // Two creations were left after the cancel, so the new one makes three.
    views = instances_after(ui);
    EXPECT_EQ(views.size(), 3u);
}

TEST_F(Creation, AFailedCreationStaysListedAndIsRetriedUnderItsHandleOrCancelled) {
    server.route("GET", MANIFEST_PATH, ScriptedResponse::json(200, MANIFEST));
    Ui ui(data, options());
    ui.started();
    // The request is accepted although the version does not exist: that is found out only by the
    // job, once it has the manifest. So a snapshot with the new entry comes first and the failure
    // follows.
    ui.send(request::StartCreateLocal{"Pack", " 1.99 ", instance::loader::LoaderKind::Vanilla,
                                      std::nullopt});
    auto views = instances_after(ui);
    ASSERT_EQ(views.size(), 1u);
    // A copy, since `views` is assigned again below while the handle serves for the retry and the
    // cancel.
    auto handle = views[0].handle;

    auto failed = notification(ui);
    EXPECT_EQ(failed.level, bridge::message::NotificationLevel::Error);
    EXPECT_TRUE(failed.text->starts_with("Install failed: ")) << *failed.text;
    EXPECT_EQ(*failed.text,
              "Install failed: requested minecraft version does not exist in vanilla manifest");
    // The failure arrives as a notification and then a snapshot, in which the entry is still
    // present.
    views = instances_after(ui);
    ASSERT_EQ(views.size(), 1u);
    EXPECT_TRUE(views[0].status.is<InstanceLiveStatus::Failed>());
    // The folder outlives the failure, and the retry below works under the same directory name.
    EXPECT_TRUE(fs::is_directory(data / "instances" / "pack"));

    ui.send(request::RetryCreateLocal{handle});
    // This snapshot comes from the restart itself; the second failure then brings its own
    // notification and snapshot.
    views = instances_after(ui);
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].handle, handle);
    EXPECT_EQ(*views[0].dir_name, "pack");
    EXPECT_TRUE(notification(ui).text->starts_with("Install failed: "));
    EXPECT_TRUE(instances_after(ui)[0].status.is<InstanceLiveStatus::Failed>());
    // One request for the first attempt and one for the retry: the manifest was not reused, and
    // nothing else was fetched.
    EXPECT_EQ(server.requests().size(), 2u) << "each attempt fetched the manifest";

    // A Java resolution of a creation that has no record yet is still
    // answered.
    ui.send(request::ResolveJavaPath{handle});
    auto resolved = next_of<to_frontend::JavaResolved>(ui);
    EXPECT_EQ(resolved.handle, handle);
    EXPECT_FALSE(resolved.path);

    // Cancelling also works when no job is running: it removes the failed entry and its folder.
    ui.send(request::CancelInstall{handle});
    EXPECT_TRUE(instances_after(ui).empty());
    EXPECT_TRUE(vantor::test::wait_until([&] { return !fs::exists(data / "instances" / "pack"); }));
    ui.send(request::RetryCreateLocal{handle});
    // The cancel dropped the stored parameters as well, so the old handle has nothing left to
    // start from.
    EXPECT_EQ(*notification(ui).text, "Install failed: no stored create parameters for retry");
}

TEST_F(Creation, TheFormListsGameVersionsAndLoaderVersions) {
    server.route("GET", MANIFEST_PATH, ScriptedResponse::json(200, MANIFEST));
    // Keys are game versions, and each entry is the game version, a dash and the loader version.
    server.route(
        "GET", "/forge/net/minecraftforge/forge/maven-metadata.json",
        ScriptedResponse::json(
            200, R"({"1.20.1":["1.20.1-47.0.1","1.20.1-47.1.0"],"1.19":["1.19-41.0.1"]})"));
    // Only 1.20.1 has a Fabric route, and NeoForge has none, so the cases for Fabric 1.7 and
    // NeoForge end in an error.
    server.route("GET", "/fabric/v2/versions/loader/1.20.1", ScriptedResponse::json(200, "[]"));
    Ui ui(data, options());
    ui.started();

    ui.send(request::FetchLocalCreateVersions{});
    auto versions = ui.take<to_frontend::LocalCreateVersions>();
    EXPECT_EQ(versions.latest_release, "1.20.1");
    EXPECT_EQ(*versions.versions, (std::vector<std::pair<std::string, std::string>>{
                                      {"23w31a", "snapshot"}, {"1.20.1", "release"}}));
    EXPECT_FALSE(versions.error);

    struct Case {
        instance::loader::LoaderKind loader;
        std::string game;
        std::vector<std::string> versions;
        std::optional<std::string> error_start;
    };
    // Forge versions come back without their game prefix and in reverse order: 1.20.1-47.0.1 and
    // 1.20.1-47.1.0 become 47.1.0, 47.0.1. A game version unknown to Forge, or an empty Fabric
    // answer, is an empty list and no error.
    const std::vector<Case> cases = {
        {instance::loader::LoaderKind::Vanilla, "1.20.1", {}, {}},
        {instance::loader::LoaderKind::Forge, "1.20.1", {"47.1.0", "47.0.1"}, {}},
        {instance::loader::LoaderKind::Forge, "1.8", {}, {}},
        {instance::loader::LoaderKind::Fabric, "1.20.1", {}, {}},
        {instance::loader::LoaderKind::Fabric,
         "1.7",
         {},
         "network request failed while fetching Fabric metadata: "},
        {instance::loader::LoaderKind::NeoForge,
         "1.20.1",
         {},
         "network request failed while fetching Neoforge maven metadata: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.game);
        // Counted for each case, as the server's log grows over the whole loop.
        auto before = server.requests().size();
        ui.send(request::FetchLoaderVersions{c.loader, c.game});
        auto answer = ui.take<to_frontend::LoaderVersions>();
        EXPECT_EQ(answer.game_version, c.game);
        EXPECT_EQ(answer.loader, c.loader);
        EXPECT_EQ(*answer.versions, c.versions);
        EXPECT_EQ(answer.error.has_value(), c.error_start.has_value());
        if (answer.error && c.error_start) {
            // Only the start is compared; what follows is the text of the lower error.
            EXPECT_TRUE((*answer.error)->starts_with(*c.error_start)) << **answer.error;
        }
        if (c.loader == instance::loader::LoaderKind::Vanilla) {
            EXPECT_EQ(server.requests().size(), before) << "no request for vanilla";
        }
    }

    // The earlier success must not hide this failure: each request fetches the manifest again.
    server.route("GET", MANIFEST_PATH, ScriptedResponse::text(500, "down"));
    ui.send(request::FetchLocalCreateVersions{});
    versions = ui.take<to_frontend::LocalCreateVersions>();
    // On failure the list is still there, only empty, so it can be dereferenced without a check.
    EXPECT_TRUE(versions.latest_release.empty());
    EXPECT_TRUE(versions.versions->empty());
    ASSERT_TRUE(versions.error);
    EXPECT_TRUE((*versions.error)->starts_with("network request failed while fetching manifest: "))
        << **versions.error;
}

}  // namespace
}  // namespace backend::local
