/*
 * Checks the start-up load and the handlers that work on a loaded state. Most tests first write
 * files into a temporary data directory and then construct `Loaded`, so what lies on disk at that
 * moment is the input. Handlers run through `loaded.run`, and their messages are read from the
 * other end of a channel; `drain` empties it, so each count covers what came since the drain
 * before. The staging folder and the interface language are shared by the whole process, so a test
 * that switches the language sets it back to English. Removal of old staging folders runs in the
 * background and is awaited with `wait_until`.
 */
#include "backend/state.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "backend/catalog/catalog.hpp"
#include "backend/jobs/auth_prompt.hpp"
#include "backend/jobs/orchestration.hpp"
#include "backend/launch/launch.hpp"
#include "backend/launch/running_game.hpp"
#include "backend/requests.hpp"
#include "backend/snapshot.hpp"
#include "backend/test_support.hpp"
#include "build_config/build_config.hpp"
#include "i18n/text.hpp"
#include "instance/instance_metadata.hpp"
#include "testing/process_state.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "utils/files/files.hpp"
#include "utils/files/test_support.hpp"
#include "utils/system/logging.hpp"
#include "utils/system/logging_test_support.hpp"

using backend::events::ActivityId;
using instance::handle::InstanceHandle;
using vantor::test::read_text_file;
using vantor::test::write_text_file;
using vantor::test::files::names_in;
using vantor::test::files::record_lines;

namespace backend::state {
namespace {

using namespace vantor::test::service;
using bridge::message::InstanceLiveStatus;
using bridge::message::LaunchOutcome;
using bridge::message::share;

// Tests that need a manifest from this URL put it in the cache file instead of serving it.
const std::string BACKEND = "http://127.0.0.1:1/b.json";

// The id of the activities these tests register by hand.
constexpr ActivityId ID = 7;

// Everything else keeps its default: an empty task list, an unarmed kill sender and no game
// record.
Activity activity_of(ActivityKind kind) {
    Activity activity;
    activity.id = ID;
    activity.kind = kind;
    return activity;
}

// Whether a staging folder moved aside is still in the data directory.
bool moved_staging_left(const fs::path& data_dir) {
    // Looks at the top level only, which is where `clear_tmp_dir` puts the folders it moves aside.
    for (const auto& entry : fs::directory_iterator(data_dir)) {
        if (entry.path().filename().string().starts_with(MOVED_TMP_PREFIX)) {
            return true;
        }
    }
    return false;
}

TEST(StateLoad, AFirstStartWritesTheSettingsAndCollectsNoNotice) {
    vantor::test::TemporaryDir dir;
    // The folder does not exist yet, so the load has to create it.
    auto data = dir.path() / "new";
    vantor::test::ScopedEnv env;
    // `LANGUAGE` is the one locale variable left set, so the language of the machine running the
    // test cannot decide the result.
    env.set("LANGUAGE", "ru_RU").unset("LC_ALL").unset("LC_MESSAGES").unset("LANG");
    // Has to exist before `Loaded`, because the lines checked below are written during the load.
    vantor::test::LogCapture log;
    Loaded loaded(data);
    auto& state = *loaded.state;
    auto settings = read_text_file(data / "settings.json");
    EXPECT_NE(settings.find("\"language\": \"ru\""), std::string::npos) << settings;
    // The default backend is a build setting, so the expectations follow it and the test holds for
    // builds with and without one.
    if (build_config::default_backend_manifest_url().empty()) {
        // A build without a default backend starts with none.
        EXPECT_NE(settings.find("\"backend_urls\": []"), std::string::npos) << settings;
        EXPECT_TRUE(state.catalog.empty());
    } else {
        EXPECT_NE(settings.find("/data/instance_manifest.json"), std::string::npos) << settings;
        EXPECT_EQ(state.catalog.size(), 1u);
        // The URL has an entry although nothing was cached for it; just its manifest is null.
        EXPECT_FALSE(state.catalog.begin()->second.manifest);
        EXPECT_TRUE(log.contains("Failed to load cached backend manifest for https://"));
    }
    EXPECT_TRUE(state.instances.records.empty());
    EXPECT_TRUE(state.auth_storage.accounts().empty());
    EXPECT_TRUE(state.startup_notices.empty());
    // Later tests compare English texts, and the language outlives this test.
    i18n::text::set_lang(i18n::text::Lang::English);
}

// Loads one store file per case and checks the notice, the log line and whether the file is still
// in its place.
TEST(StateLoad, TheAccountStoreFile) {
    struct Case {
        std::string content;
        bool notice;
        std::string logged;
    };
    // Only the empty object is accepted, as a store without accounts. The others fail at different
    // points: a root of the wrong type, a missing field, and text that ends too early. For the
    // last one the parser's own wording is left open.
    const std::vector<Case> cases = {
        {"{}", false, ""},
        {"[]", true, "auth storage JSON root must be an object"},
        {"{\"providers\":{}}", true, "failed to parse auth storage JSON: missing field `accounts`"},
        {"{", true, "failed to parse auth storage JSON: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        vantor::test::TemporaryDir dir;
        // With valid settings in place, the notices counted below come from the account store
        // alone.
        write_settings(dir.path(), {});
        write_text_file(dir.path() / "auth_data.json", c.content);
        vantor::test::LogCapture log;
        Loaded loaded(dir.path());
        EXPECT_EQ(loaded.state->startup_notices.size(), c.notice ? 1u : 0u);
        // A damaged file is gone from its path because it was backed up under another name; a good
        // one stays.
        EXPECT_EQ(fs::exists(dir.path() / "auth_data.json"), !c.notice) << "moved aside";
        if (c.notice) {
            EXPECT_TRUE(log.contains("Failed to load saved accounts: " + c.logged));
            EXPECT_EQ(
                *loaded.state->startup_notices[0].text,
                "Saved accounts were corrupted and could not be loaded; please sign in again");
        }
    }
}

TEST(StateLoad, TheStagingFolderIsClearedAndCachedManifestsRead) {
    vantor::test::TemporaryDir dir;
    // The same URL twice, to show further down that the catalog keeps a single entry for it.
    write_settings(dir.path(), {BACKEND, BACKEND});
    write_text_file(dir.path() / ".tmp" / "part" / "download.bin", "x");
    write_text_file(dir.path() / ".tmp" / "options.txt.tmp.2147483000.1", "cut short");
    // Left by a start whose background removal was cut short.
    const std::string stale = std::string(MOVED_TMP_PREFIX) + "2147483000.1.2";
    // 2147483000 is below the largest 32-bit value, 2147483647, so it passes the range check. The
    // folder is then removed because no process with that number is expected to run.
    write_text_file(dir.path() / stale / "part" / "download.bin", "x");
    write_text_file(catalog::catalog_cache_path(dir.path(), BACKEND),
                    manifest({manifest_entry("a")}));
    vantor::test::LogCapture log;
    Loaded loaded(dir.path());
    // Checked without waiting: the rename is finished before the load returns, and just the
    // deletion is left to the background.
    EXPECT_FALSE(fs::exists(dir.path() / ".tmp" / "part")) << "moved aside at once";
    EXPECT_FALSE(fs::exists(dir.path() / ".tmp" / "options.txt.tmp.2147483000.1"));
    // Writes below the data directory stage their temporaries there from now on.
    const auto config = dir.path() / "instances" / "x" / "config" / "a" / "b.toml";
    // Only targets below the data directory are staged in `.tmp`; a file elsewhere gets its
    // temporary beside it, as the next line shows.
    EXPECT_EQ(utils::files::temp_path_for(config).parent_path(), dir.path() / ".tmp");
    EXPECT_EQ(utils::files::temp_path_for("/elsewhere/b.toml").parent_path(), "/elsewhere");
    // One entry for the two equal URLs, as `insert_or_assign` replaces the first with the second.
    EXPECT_EQ(loaded.state->catalog.size(), 1u) << "a URL configured twice";
    ASSERT_TRUE(loaded.state->catalog.begin()->second.manifest);
    EXPECT_TRUE(
        log.contains("Loaded cached backend manifest from " + BACKEND + ": 1 published instances"));
    // The moved copy goes in the background.
    EXPECT_TRUE(vantor::test::wait_until([&] { return !moved_staging_left(dir.path()); }));
}

// Leaves a temporary beside its target, named by a record in the staging folder, and expects the
// load to remove it without touching the target.
TEST(StateLoad, ATemporaryRecordedBesideItsTargetGoesWithTheStagingFolder) {
    vantor::test::TemporaryDir dir;
    write_settings(dir.path(), {});
    const auto config = dir.path() / "instances" / "x" / "config";
    // The target of the interrupted write. Its text must survive, which the last line checks.
    write_text_file(config / "mod.toml", "kept");
    // A write across file systems, killed with its temporary beside the target.
    utils::files::set_staging_dir(dir.path() / ".tmp");
    // The write is made in a child process, so that the process id attached to the temporary
    // belongs to a writer that has ended by the time of the load.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const utils::files::RecordedTempBeside temp(config / "mod.toml");
        // The stream is a temporary object and closes at the end of this statement, so the text
        // reaches the file before `_Exit`, which runs no destructors.
        std::ofstream(temp.path()) << "cut short";
        // Skipping the destructors keeps the temporary file and its record in place, as a kill
        // would. It also stops the child from running the rest of the test program.
        std::_Exit(0);
    }
    int status = 0;
    // Waiting also reaps the child; until then its process id would stay in use.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The target and one temporary: this makes sure the setup left something to remove.
    ASSERT_EQ(names_in(config).size(), 2u);

    Loaded loaded(dir.path());
    // Removed in the background, before the moved staging folder.
    EXPECT_TRUE(vantor::test::wait_until(
        [&] { return names_in(config) == std::vector<std::string>{"mod.toml"}; }));
    EXPECT_EQ(read_text_file(config / "mod.toml"), "kept");
}

// A recorded temporary whose number runs at a start keeps its record in the
// new staging folder, so the first start that finds the number ended
// removes it.
TEST(StateLoad, ARecordedTemporaryOfARunningProcessIsRemovedOnceItHasEnded) {
    vantor::test::TemporaryDir dir;
    write_settings(dir.path(), {});
    // A live process whose id goes into the temporary's name, so the first load has to take the
    // write for one still in progress.
    vantor::test::RunningChild writer;
    ASSERT_GT(writer.pid(), 0);
    // The name ends in `.tmp.`, the writer's process id and a number, the shape that ties a
    // temporary to its writer.
    const auto temp = dir.path() / "natives" / fmt::format("lwjgl.dylib.tmp.{}.17", writer.pid());
    write_text_file(temp, "in flight");
    const auto staging = dir.path() / ".tmp";
    // Written by hand in place of a real write: a record file inside the staging folder holding
    // the temporary's path and a line break.
    write_text_file(staging / utils::files::TEMP_RECORDS_DIR / "1", temp.native() + "\n");
    {
        Loaded loaded(dir.path());
        // The sweep of the records comes before the deletion of the moved folder. Once that folder
        // is gone, the decision about the temporary has been made and the checks below cannot run
        // too early.
        ASSERT_TRUE(vantor::test::wait_until([&] { return !moved_staging_left(dir.path()); }));
    }
    EXPECT_EQ(read_text_file(temp), "in flight");
    // The old staging folder was deleted with its records, so this line can only be here because
    // the sweep carried it over to the new one.
    EXPECT_EQ(record_lines(staging), std::vector<std::string>{temp.native() + "\n"});

    // From here the number belongs to no running process, and the next load may remove the file.
    writer.end();
    Loaded loaded(dir.path());
    EXPECT_TRUE(vantor::test::wait_until([&] { return !fs::exists(temp); }));
    EXPECT_TRUE(vantor::test::wait_until([&] { return !moved_staging_left(dir.path()); }));
    // With its temporary removed, the record is not carried over a second time.
    EXPECT_TRUE(record_lines(staging).empty());
}

// A staging folder moved aside by a start that was cut short is named for
// that start's process: a thread's id there names no process, so it goes.
TEST(StateLoad, AStagingFolderMovedAsideForAThreadsIdIsRemoved) {
    // On Linux, threads and processes take their ids from one number space, so a thread's id looks
    // like a plausible process id.
    const vantor::test::WaitingThread thread;
    // The counterpart: a real process that keeps running, whose folder must stay.
    vantor::test::RunningChild other;
    ASSERT_GT(other.pid(), 0);
    vantor::test::TemporaryDir dir;
    write_settings(dir.path(), {});
    // Both names follow the pattern of `moved_tmp_path`: prefix, id, time and counter, with 1 and
    // 2 as fillers for the last two.
    const auto of_thread = dir.path() / fmt::format("{}{}.1.2", MOVED_TMP_PREFIX, thread.id());
    const auto of_process = dir.path() / fmt::format("{}{}.1.2", MOVED_TMP_PREFIX, other.pid());
    write_text_file(of_thread / "part" / "download.bin", "x");
    write_text_file(of_process / "part" / "download.bin", "x");
    {
        // The load decides about both folders in the same pass, so waiting for one to go gives the
        // other the same chance to be removed wrongly.
        Loaded loaded(dir.path());
        EXPECT_TRUE(vantor::test::wait_until([&] { return !fs::exists(of_thread); }));
    }
    EXPECT_TRUE(fs::exists(of_process / "part" / "download.bin")) << "its launcher runs";
}

TEST(StateLoad, RecoveredDescriptorsAreNoticed) {
    vantor::test::TemporaryDir dir;
    write_settings(dir.path(), {});
    // A descriptor that breaks off after its first character. The load keeps the instance and
    // counts its folder among the rewritten ones, which gives the 1 in the notice.
    write_text_file(dir.path() / "instances" / "broken" / "local_instance.json", "{");
    Loaded loaded(dir.path());
    ASSERT_EQ(loaded.state->startup_notices.size(), 1u);
    EXPECT_EQ(*loaded.state->startup_notices[0].text,
              "Recovered 1 instance(s) with corrupted data; their files were kept");
}

// Goes through the ways out of `ensure_instance_for_settings`: a record that exists, one newly
// created, a published id that is refused and a handle found nowhere.
TEST(StateOperations, EnsuringARecordForAPublishedInstance) {
    vantor::test::TemporaryDir dir;
    write_settings(dir.path(), {BACKEND});
    // A local instance that already uses the folder name the published `pack` would get.
    write_record(dir.path(), "pack", "local:pack");
    write_text_file(
        catalog::catalog_cache_path(dir.path(), BACKEND),
        manifest({manifest_entry("pack"), manifest_entry("Upper"), manifest_entry("spaced ")}));
    Loaded loaded(dir.path());
    auto& state = *loaded.state;

    // The handle is found among the records, so the catalog is not searched and nothing is
    // created.
    auto existing = loaded.run(ensure_instance_for_settings(state, {"local:pack"}));
    ASSERT_TRUE(existing.has_value());
    EXPECT_EQ(existing->dir_name, "pack");

    auto handle = InstanceHandle::remote(BACKEND, "pack");
    auto created = loaded.run(ensure_instance_for_settings(state, handle));
    ASSERT_TRUE(created.has_value()) << created.error().report();
    // `pack` belongs to the local instance, so the allocator moves on to a numbered name.
    EXPECT_EQ(created->dir_name, "pack-2");
    EXPECT_EQ(created->state, instance::storage::InstanceState::PendingRemote);
    EXPECT_TRUE(fs::exists(dir.path() / "instances" / "pack-2" / "local_instance.json"));
    // The local record and the new one; the first call added nothing.
    EXPECT_EQ(state.instances.records.size(), 2u);

    // The folder is named after the trimmed id; the record keeps the id as
    // published.
    auto spaced =
        loaded.run(ensure_instance_for_settings(state, InstanceHandle::remote(BACKEND, "spaced ")));
    ASSERT_TRUE(spaced.has_value()) << spaced.error().report();
    EXPECT_EQ(spaced->dir_name, "spaced");
    EXPECT_EQ(spaced->source->id_in_manifest, "spaced ");
    EXPECT_TRUE(fs::exists(dir.path() / "instances" / "spaced" / "local_instance.json"));

    // The id is in the catalog, so the handle matches, but no folder name can be made from it. The
    // error names the id, the catalog and the rule that was broken.
    auto upper =
        loaded.run(ensure_instance_for_settings(state, InstanceHandle::remote(BACKEND, "Upper")));
    ASSERT_FALSE(upper.has_value());
    EXPECT_TRUE(
        upper.error().message().starts_with("invalid instance id 'Upper' in catalog " + BACKEND +
                                            ": instance id must start with a lowercase letter"))
        << upper.error().message();

    // No record has this handle, and no pair of catalog URL and published id produces it.
    auto unknown = loaded.run(ensure_instance_for_settings(state, {"remote:nowhere#x"}));
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().message(),
              "instance remote:nowhere#x was not found in local storage or fetched catalogs");
}

TEST(StateOperations, VisibleBackendsAndSettingsOfOneInstance) {
    vantor::test::TemporaryDir dir;
    write_settings(dir.path(), {BACKEND});
    // A backend missing from the settings, known solely through the source of an installed
    // instance.
    const std::string other = "http://127.0.0.1:1/other.json";
    write_record(dir.path(), "o", "remote:o", "installed",
                 "{\"manifest_url\":\"" + other + "\",\"id_in_manifest\":\"o\"}");
    write_text_file(dir.path() / "instances" / "o" / "settings.json", "{\"xmx_mb\": 3000}");
    write_record(dir.path(), "p", "local:p");
    // A settings file that can be read but not parsed, so the instance falls back to the defaults.
    write_text_file(dir.path() / "instances" / "p" / "settings.json", "not json");
    Loaded loaded(dir.path());
    // The configured URL comes first and is used by no instance. The other follows because an
    // instance names it, so the two flags are reversed between the entries.
    auto visible = visible_backend_urls(*loaded.state);
    ASSERT_EQ(visible.size(), 2u);
    EXPECT_EQ(visible[0].url.as_str(), BACKEND);
    EXPECT_TRUE(visible[0].in_settings);
    EXPECT_FALSE(visible[0].used_by_instances);
    EXPECT_EQ(visible[1].url.as_str(), other);
    EXPECT_FALSE(visible[1].in_settings);
    EXPECT_TRUE(visible[1].used_by_instances);

    // The three calls cover a settings file that is read, one that is damaged and a handle without
    // a record. The last two both end in the defaults, so a caller cannot tell them apart.
    EXPECT_EQ(load_settings_for_id(*loaded.state, "remote:o").xmx_mb, 3000u);
    EXPECT_EQ(load_settings_for_id(*loaded.state, "local:p"),
              instance::user_settings::InstanceUserSettings{});
    EXPECT_EQ(load_settings_for_id(*loaded.state, "local:none"),
              instance::user_settings::InstanceUserSettings{});
}

// Builds the views of three instances: one with good metadata, one with damaged files and one
// still pending.
TEST(Snapshots, MetadataAndSettingsFilesOfEachInstance) {
    vantor::test::TemporaryDir dir;
    write_settings(dir.path(), {});
    write_record(dir.path(), "fabric", "local:fabric");
    write_record(dir.path(), "broken", "local:broken");
    // Gets the same good metadata as `fabric`, so its empty view can only come from its pending
    // state.
    write_record(dir.path(), "pending", "local:pending", "pending_remote");
    instance::instance_metadata::InstanceMetadata metadata;
    // Becomes 3072 in the view: 3 times 1024 megabytes.
    metadata.default_xmx = "3G";
    instance::version_metadata::VersionMetadata game;
    game.id = "1.20.1";
    game.java_version = instance::version_metadata::JavaVersion{17};
    instance::version_metadata::VersionMetadata loader;
    loader.id = "fabric-loader-0.15-1.20.1";
    metadata.versions = {game, loader};
    write_text_file(dir.path() / "instances" / "fabric" / "meta.json", *metadata.serialize());
    write_text_file(dir.path() / "instances" / "pending" / "meta.json", *metadata.serialize());
    // Cut off after the first character. It costs the view its metadata, but the instance is still
    // listed.
    write_text_file(dir.path() / "instances" / "broken" / "meta.json", "{");
    write_text_file(dir.path() / "instances" / "broken" / "settings.json", "[1,");
    Loaded loaded(dir.path());
    // Started after the load, so it holds just what building the views writes.
    vantor::test::LogCapture log;
    auto views = snapshot::build_instance_views(*loaded.state);
    ASSERT_EQ(views->size(), 3u);
    // The positions rely on the order of the views, here by folder name: `broken`, `fabric`,
    // `pending`, although `fabric` was written first.
    const auto& broken = (*views)[0];
    const auto& fabric = (*views)[1];
    const auto& pending = (*views)[2];
    EXPECT_EQ(*broken.display_name, "broken");
    EXPECT_FALSE(broken.default_xmx_mb);
    EXPECT_EQ(fabric.default_xmx_mb, 3072u);
    EXPECT_EQ(*fabric.loader.value(), "Fabric");
    EXPECT_EQ(fabric.java_version, "17");
    EXPECT_FALSE(pending.default_xmx_mb) << "a pending record gets no metadata view";
    EXPECT_TRUE(log.contains("Failed to parse instance settings "));
    // The damaged settings file gives this one line; the damaged metadata file adds none.
    EXPECT_EQ(log.lines().size(), 1u);

    struct Case {
        std::vector<std::string> ids;
        std::optional<std::string> loader;
    };
    // The loader is recognised from the version ids. The game's id alone names none,
    // `1.20.1-forge-47.2.0` is Forge, and `neoforge-1-forge-2` contains both names and must come
    // out as NeoForge. `quilt-loader` is not recognised.
    for (const auto& c :
         {Case{{"1.20.1"}, std::nullopt}, Case{{"1.20.1", "neoforge-20.4.1"}, "NeoForge"},
          Case{{"1.20.1", "1.20.1-forge-47.2.0"}, "Forge"},
          Case{{"1.20.1", "neoforge-1-forge-2"}, "NeoForge"},
          Case{{"1.20.1", "quilt-loader"}, std::nullopt}}) {
        instance::instance_metadata::InstanceMetadata m;
        for (const auto& id : c.ids) {
            instance::version_metadata::VersionMetadata version;
            version.id = id;
            m.versions.push_back(version);
        }
        auto view = snapshot::metadata_view(m);
        EXPECT_EQ(view.loader, c.loader) << c.ids.back();
        // In each case the first id is the game's, and it gives the game version whatever loader
        // follows.
        EXPECT_EQ(view.game_version, "1.20.1");
        // None of these versions sets a Java version, and the view then shows 8.
        EXPECT_EQ(view.java_version, "8");
    }
}

// More instances than processors, so the documents are read by several
// threads at once: each view still gets its own instance's files, damaged
// documents among them are left out, and the warnings come in store order.
TEST(Snapshots, DamagedDocumentsAmongManyInstances) {
    vantor::test::TemporaryDir dir;
    write_settings(dir.path(), {});
    // `hardware_concurrency` may return 0 when the number is unknown, so at least 4 is assumed.
    // That gives 16 instances or more: 8 threads make 32.
    const std::size_t count = 4 * std::max(4u, std::thread::hardware_concurrency());
    // Padding with zeros makes the order by name agree with the order by number: `i002` comes
    // before `i010`. The views are compared by position, so the two must match.
    auto name = [](std::size_t i) { return fmt::format("i{:03}", i); };
    // A document the strict reader refuses, by the instance it belongs to.
    auto damaged_meta = [](std::size_t i, const std::string& good) -> std::optional<std::string> {
        // The remainders 3, 7 and 11 each occur among the first 16 instances, so the three kinds
        // of damage appear on any machine.
        switch (i % 13) {
            case 3:
                // Half of the document, so it ends in the middle.
                return good.substr(0, good.size() / 2);
            case 7:
                // Puts a second `default_xmx` in front; `substr(1)` drops the opening brace that
                // the prefix already supplies.
                return "{\"default_xmx\":\"1G\"," + good.substr(1);  // a repeated key
            case 11:
                // The document itself is whole, but text follows its end.
                return good + " x";
            default:
                return std::nullopt;
        }
    };
    // The paths of the refused settings files, collected in instance order, which is the order the
    // warnings have to come in.
    std::vector<std::string> broken_settings;
    for (std::size_t i = 0; i < count; ++i) {
        write_record(dir.path(), name(i), "local:" + name(i));
        const auto instance_dir = dir.path() / "instances" / name(i);
        instance::instance_metadata::InstanceMetadata metadata;
        // The values follow the instance's number, so a view that got another instance's file
        // would show it. Instance 5 has 1005 here, the version `1.5` and 5005 in its settings.
        metadata.default_xmx = fmt::format("{}M", 1000 + i);
        instance::version_metadata::VersionMetadata game;
        game.id = fmt::format("1.{}", i);
        metadata.versions = {game};
        // Documents of very different sizes, so the threads finish out of
        // order.
        if (i % 6 == 1) {
            // Repeats the game's version up to 1500 entries, which makes the file far larger than
            // its neighbours without changing what its view should say.
            metadata.versions.resize(1500, game);
        }
        auto good = *metadata.serialize();
        // The damaged text when this instance has one, otherwise the good document.
        write_text_file(instance_dir / "meta.json", damaged_meta(i, good).value_or(good));
        if (i % 3 == 1) {
            // The repeated key makes the strict parser refuse the file, so neither value may show
            // up in the view.
            write_text_file(instance_dir / "settings.json", "{\"xmx_mb\":1,\"xmx_mb\":2}");
            broken_settings.push_back((instance_dir / "settings.json").string());
        } else {
            write_text_file(instance_dir / "settings.json",
                            fmt::format("{{\"xmx_mb\":{}}}", 5000 + i));
        }
    }
    Loaded loaded(dir.path());
    // The timing of the threads differs from run to run, so a single pass could come out in the
    // right order by luck.
    for (int round = 0; round < 3; ++round) {
        // A new capture for each round, so that the warnings of one round are not counted in the
        // next.
        vantor::test::LogCapture log;
        auto views = snapshot::build_instance_views(*loaded.state);
        ASSERT_EQ(views->size(), count);
        for (std::size_t i = 0; i < count; ++i) {
            const auto& view = (*views)[i];
            ASSERT_EQ(*view.dir_name, name(i));
            // Asked just for whether the instance is damaged. That depends on the number alone, so
            // a minimal document will do.
            if (damaged_meta(i, "{}")) {
                EXPECT_FALSE(view.default_xmx_mb) << name(i);
                EXPECT_FALSE(view.game_version) << name(i);
            } else {
                EXPECT_EQ(view.default_xmx_mb, 1000 + i) << name(i);
                EXPECT_EQ(*view.game_version.value(), fmt::format("1.{}", i)) << name(i);
            }
            const bool default_settings = i % 3 == 1;
            // Refused settings fall back to the metadata's value: instance 4 shows 1004 and
            // instance 5 its own 5005. Instance 7 has both files damaged, so the two sides are
            // empty.
            EXPECT_EQ(view.effective_xmx_mb, default_settings
                                                 ? view.default_xmx_mb
                                                 : std::optional<std::uint64_t>(5000 + i))
                << name(i);
        }
        const auto lines = log.lines();
        // One warning for each refused settings file. The damaged metadata documents write none,
        // or the counts would differ.
        ASSERT_EQ(lines.size(), broken_settings.size());
        for (std::size_t k = 0; k < lines.size(); ++k) {
            EXPECT_NE(
                lines[k].find("Failed to parse instance settings " + broken_settings[k] + ": "),
                std::string::npos)
                << lines[k];
        }
    }
}

// Follows one launch from its first task list to its end. Each event is first sent with a wrong
// activity id, which must change nothing.
TEST(EventHandlers, TasksLaunchesAndTheirOutcomes) {
    vantor::test::TemporaryDir dir;
    write_settings(dir.path(), {});
    Loaded loaded(dir.path());
    auto& state = *loaded.state;
    auto [frontend, messages] = utils::channel::unbounded<bridge::message::MessageToFrontend>();
    InstanceHandle handle{"local:x"};
    // One progress line, enough to tell this list from the empty one an activity starts with.
    auto tasks = share(std::vector<bridge::message::InstanceTaskView>{{share("Signing in")}});

    orchestration::handle_instance_tasks(state, handle, ID, tasks, frontend);
    EXPECT_TRUE(messages.drain().empty()) << "no activity: dropped";

    state.activities[handle] = activity_of(ActivityKind::Launching);
    // The activity has the id 7, and the event carries 8, as if it came from an earlier or later
    // job of the same instance.
    orchestration::handle_instance_tasks(state, handle, ID + 1, tasks, frontend);
    EXPECT_TRUE(messages.drain().empty()) << "another job's list: dropped";
    EXPECT_TRUE(state.activities[handle].tasks->empty());
    // The same list with the right id is both stored in the activity and sent on.
    orchestration::handle_instance_tasks(state, handle, ID, tasks, frontend);
    auto sent = messages.drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].get_if<to_frontend::InstanceTasks>()->tasks, tasks);
    EXPECT_EQ(state.activities[handle].tasks, tasks);

    // The game's record is kept while it runs; a stale start writes none.
    const launch::RunningGame game{"x", 4242, 81234, 1767139200};
    // The record's file is named after the instance's folder, `x`, not after its handle.
    const auto record = dir.path() / "running_games" / "x.json";
    // Three things must stay as they were: the activity's kind, the message queue and the disk.
    loaded.run(orchestration::handle_launch_started(state, handle, ID + 1, game, frontend));
    EXPECT_EQ(state.activities[handle].kind, ActivityKind::Launching) << "a stale start";
    EXPECT_TRUE(messages.drain().empty());
    EXPECT_FALSE(fs::exists(record));
    loaded.run(orchestration::handle_launch_started(state, handle, ID, game, frontend));
    EXPECT_EQ(state.activities[handle].kind, ActivityKind::Running);
    // Once the game runs, the lines that showed the launch's progress are cleared.
    EXPECT_TRUE(state.activities[handle].tasks->empty());
    EXPECT_EQ(messages.drain().size(), 4u) << "a snapshot";
    // The activity remembers the path, which lets the end of the game remove the file.
    EXPECT_EQ(state.activities[handle].game_record, record);
    EXPECT_EQ(read_text_file(record),
              "{\n  \"dir_name\": \"x\",\n  \"pid\": 4242,\n"
              "  \"start_time\": 81234,\n  \"launched_at\": 1767139200\n}");

    // An outcome the launch can end with, and the message left in `launch_errors`, if there is
    // one.
    struct Case {
        // None: a game taken back from an earlier run ended by itself.
        std::optional<LaunchOutcome> outcome;
        std::optional<std::string> message;
    };
    // Only the exit code 3 and the failure leave a message. A normal exit, a stopped game and an
    // end without a known outcome leave none.
    for (const auto& c :
         {Case{LaunchOutcome::ExitCode{3}, "Minecraft exited with code 3"},
          Case{LaunchOutcome::ExitedOk{}, std::nullopt},
          Case{LaunchOutcome::Failed{share("no java")}, "Launch failed: no java"},
          Case{LaunchOutcome::Terminated{}, std::nullopt}, Case{std::nullopt, std::nullopt}}) {
        // Set up anew in each round, because the end of the round before removed the activity and
        // its record.
        state.activities[handle] = activity_of(ActivityKind::Running);
        state.activities[handle].game_record = record;
        write_text_file(record, "{}");
        // Must be replaced or removed by the end, so a case without a message also proves that old
        // text does not stay.
        state.launch_errors[handle] = share("an earlier message");
        // The job's own sign-in prompt is still open.
        state.launch_auth_instance = handle;
        state.launch_auth_activity = ID;
        // The stale end comes first, while everything is still in place, so the four checks after
        // it can see whether it touched anything.
        loaded.run(
            orchestration::handle_launch_finished(state, handle, ID + 1, c.outcome, frontend));
        EXPECT_TRUE(state.activities.contains(handle)) << "a stale end";
        EXPECT_TRUE(state.launch_auth_instance) << "a stale end";
        EXPECT_TRUE(fs::exists(record)) << "a stale end";
        EXPECT_TRUE(messages.drain().empty());
        loaded.run(orchestration::handle_launch_finished(state, handle, ID, c.outcome, frontend));
        EXPECT_FALSE(state.activities.contains(handle));
        // The prompt is withdrawn because the job that opened it has ended; the stale end above
        // left it open.
        EXPECT_FALSE(state.launch_auth_instance);
        EXPECT_FALSE(fs::exists(record)) << "the end is handled: the record goes";
        // Turns a missing entry into an empty optional, so one comparison covers the cases with
        // and without a message.
        auto it = state.launch_errors.find(handle);
        EXPECT_EQ(it == state.launch_errors.end() ? std::nullopt : std::optional(*it->second),
                  c.message);
        sent = messages.drain();
        // An end nobody can tell is no outcome to report.
        ASSERT_EQ(sent.size(), c.outcome ? 6u : 5u);
        EXPECT_TRUE(sent[0].is<to_frontend::AuthPromptCleared>());
        EXPECT_EQ(sent[1].is<to_frontend::InstanceExited>(), c.outcome.has_value());
        EXPECT_TRUE(sent[c.outcome ? 2 : 1].is<to_frontend::Backends>());
    }
}

// Takes one new instance through a failed install, a successful one and a repeated one, then
// covers sign-ins and resolved Java paths. Each part builds on the state the one before it left.
TEST(EventHandlers, FinishedInstallsAndSignIns) {
    vantor::test::TemporaryDir dir;
    write_settings(dir.path(), {});
    Loaded loaded(dir.path());
    auto& state = *loaded.state;
    auto [frontend, messages] = utils::channel::unbounded<bridge::message::MessageToFrontend>();
    auto [events, event_queue] = backend::events::create_event_queue();
    InstanceHandle handle{"local:new"};
    state.activities[handle] = activity_of(ActivityKind::Installing);
    // A creation still without a record, so the backend knows it only by this name until an
    // install succeeds.
    state.pending_local_creates[handle] = share("New");

    // The wrong id must neither end the activity nor store the error text.
    loaded.run(orchestration::handle_install_finished(state, handle, ID + 1, share("disk full"),
                                                      false, frontend, events));
    EXPECT_TRUE(state.activities.contains(handle)) << "a stale result changes nothing";
    EXPECT_FALSE(state.install_errors.contains(handle));
    EXPECT_TRUE(messages.drain().empty());
    loaded.run(orchestration::handle_install_finished(state, handle, ID, share("disk full"), false,
                                                      frontend, events));
    EXPECT_FALSE(state.activities.contains(handle));
    EXPECT_EQ(*state.install_errors.at(handle), "disk full");
    auto sent = messages.drain();
    // The notification and a snapshot of four. The stored error has the bare text, while the
    // notification puts a heading in front of it.
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(*sent[0].get_if<to_frontend::Notification>()->text, "Install failed: disk full");

    // What a successful job hands over: the finished record and the Java it found.
    backend::events::InstallOutput output;
    output.instance = {handle, instance::storage::InstanceState::Installed, {}, {}, "new"};
    output.java.path = "/opt/jdk/bin/java";
    // The failure above removed the activity, and a result without a matching activity would be
    // dropped.
    state.activities[handle] = activity_of(ActivityKind::Installing);
    loaded.run(
        orchestration::handle_install_finished(state, handle, ID, output, false, frontend, events));
    // Success clears the error the failed attempt had stored.
    EXPECT_FALSE(state.install_errors.contains(handle));
    // The instance now has a record, so the pending entry must go, or it would be known in two
    // ways.
    EXPECT_FALSE(state.pending_local_creates.contains(handle));
    EXPECT_TRUE(fs::exists(dir.path() / "instances" / "new" / "local_instance.json"));
    ASSERT_EQ(state.instances.records.size(), 1u);
    EXPECT_EQ(load_settings_for_id(state, handle.text).java_path, "/opt/jdk/bin/java")
        << "a new record gets the Java its install found";
    sent = messages.drain();
    // The snapshot alone; success is not announced with a notification.
    ASSERT_EQ(sent.size(), 4u);
    // The instance list is the last of the snapshot's four messages.
    const auto& views = *sent[3].get_if<to_frontend::Instances>()->instances;
    ASSERT_EQ(views.size(), 1u) << "listed from its record only";
    EXPECT_TRUE(views[0].status.is<InstanceLiveStatus::Installed>());

    // Installed again: the record is replaced, not added twice.
    output.instance.last_synced_sha1 = "abc";
    state.activities[handle] = activity_of(ActivityKind::Installing);
    loaded.run(
        orchestration::handle_install_finished(state, handle, ID, output, false, frontend, events));
    ASSERT_EQ(state.instances.records.size(), 1u);
    // The changed field shows that the new record took the old one's place; the next check finds
    // the same value on disk.
    EXPECT_EQ(state.instances.records[0].last_synced_sha1, "abc");
    EXPECT_NE(read_text_file(dir.path() / "instances" / "new" / "local_instance.json").find("abc"),
              std::string::npos);
    EXPECT_EQ(messages.drain().size(), 4u);

    // Sign-ins: a failure, then a new account.
    state.add_account_cancel.emplace();
    loaded.run(orchestration::handle_add_account_finished(state, share("denied"), frontend));
    EXPECT_FALSE(state.add_account_cancel);
    sent = messages.drain();
    // The cleared prompt, the failure's notification and a snapshot of four.
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_TRUE(sent[0].is<to_frontend::AuthPromptCleared>());
    EXPECT_EQ(*sent[1].get_if<to_frontend::Notification>()->text, "Authentication failed: denied");

    auto offline = launch::offline_account("Steve");
    // A finished sign-in arrives as either an error text or an account; here it is an account that
    // needs no server.
    loaded.run(orchestration::handle_add_account_finished(
        state, backend::events::NewAccount{offline.provider, offline.account}, frontend));
    sent = messages.drain();
    // One message fewer than after the failure, since there is no error to announce. The account
    // list is now at position 3 and holds the new account.
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[3].get_if<to_frontend::Accounts>()->accounts->size(), 1u);

    // A cancelled sign-in changes no stored data, so the prompt is cleared and no snapshot
    // follows.
    orchestration::handle_add_account_cancelled(state, frontend);
    sent = messages.drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].is<to_frontend::AuthPromptCleared>());

    // A resolved Java is stored in the instance's settings.
    loaded.run(orchestration::handle_java_resolved(state, handle, share("/opt/java"), frontend));
    sent = messages.drain();
    // The settings changed, so a snapshot of four comes first and the result itself last.
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_TRUE(sent[4].is<to_frontend::JavaResolved>());
    EXPECT_EQ(load_settings_for_id(state, handle.text).java_path, "/opt/java");
    // Without a path there is nothing to store, so the value set above is not replaced and no
    // snapshot is sent.
    loaded.run(orchestration::handle_java_resolved(state, handle, std::nullopt, frontend));
    sent = messages.drain();
    ASSERT_EQ(sent.size(), 1u) << "without a path only the result is forwarded";
}

// Sends one sign-in failure through the three handlers that can meet it. Each must show the
// sentence meant for the player in the chosen language, not the technical text.
TEST(EventHandlers, SignInRefusalsReadAsWhatThePlayerMustDo) {
    vantor::test::TemporaryDir dir;
    write_settings(dir.path(), {});
    Loaded loaded(dir.path());
    auto& state = *loaded.state;
    auto [frontend, messages] = utils::channel::unbounded<bridge::message::MessageToFrontend>();
    auto [events, event_queue] = backend::events::create_event_queue();
    InstanceHandle handle{"local:x"};
    namespace ms = auth::providers::microsoft;
    // The provider's error wrapped the way the sign-in flow reports it, so its message has the
    // text the handlers get to see.
    const auth::flow::PerformAuthError no_game{
        auth::flow::PerformAuthError::Kind::AuthProvider,
        auth::providers::AuthProviderError{
            ms::MicrosoftAuthError::of(ms::MicrosoftAuthError::Kind::NoGameProfile)}};
    // The same failure as a launch reports it, with one more layer around the text.
    const auto failed = launch::LaunchError::auth(no_game);
    const std::string ru = "У этого аккаунта Microsoft нет профиля Minecraft: Java Edition";
    // Returns the text of the first notification, or an empty string when there is none. It takes
    // everything out of the channel, so messages left over from one handler cannot be mistaken for
    // the next one's.
    auto notification = [&messages] {
        for (const auto& m : messages.drain()) {
            if (const auto* note = m.get_if<to_frontend::Notification>()) {
                return *note->text;
            }
        }
        return std::string();
    };
    i18n::text::set_lang(i18n::text::Lang::Russian);

    // The first of the three ways: the message arrives without anything added around it.
    loaded.run(
        orchestration::handle_add_account_finished(state, share(no_game.message()), frontend));
    EXPECT_EQ(notification(), "Ошибка авторизации: " + ru);

    state.activities[handle] = activity_of(ActivityKind::Installing);
    // Here the reason stands behind other words. It must still be recognised, and the whole text
    // is replaced, not just its end.
    loaded.run(orchestration::handle_install_finished(
        state, handle, ID, share("failed to sign in: " + failed.message()), false, frontend,
        events));
    // The stored install error is the bare sentence, and the heading is added in the notification.
    // For launches, checked below, the stored text includes the heading.
    EXPECT_EQ(*state.install_errors.at(handle), ru);
    EXPECT_EQ(notification(), "Ошибка установки: " + ru);

    state.activities[handle] = activity_of(ActivityKind::Launching);
    loaded.run(orchestration::handle_launch_finished(
        state, handle, ID, LaunchOutcome::Failed{share(failed.message())}, frontend));
    EXPECT_EQ(*state.launch_errors.at(handle), "Ошибка запуска: " + ru);

    // Any other failure keeps its whole text.
    i18n::text::set_lang(i18n::text::Lang::English);
    // This text matches no known refusal, so it is passed on unchanged behind the heading.
    loaded.run(orchestration::handle_add_account_finished(state, share("denied"), frontend));
    EXPECT_EQ(notification(), "Authentication failed: denied");
}

// Compares the ids with literal values: they depend on nothing but the names, so the same nickname
// gives the same id in each run.
TEST(OfflineAccount, IdsAreDerivedFromFixedNames) {
    auto offline = launch::offline_account("Steve");
    EXPECT_EQ(utils::uuid::to_string(launch::offline_provider_id()),
              "6503255e-669a-3022-a7d0-eb6238f104c4");
    EXPECT_EQ(offline.key.provider_id, launch::offline_provider_id());
    EXPECT_EQ(offline.key.username, "Steve");
    // The nickname doubles as the access token, and there is no refresh token because no service
    // stands behind the account.
    EXPECT_EQ(offline.account.access_token, "Steve");
    EXPECT_FALSE(offline.account.refresh_token);
    EXPECT_EQ(utils::uuid::to_string(offline.account.user_info.uuid),
              "e9df5bd1-28bb-31c6-8eb0-4ad41f47d874");
    EXPECT_EQ(offline.provider.kind(), auth::providers::AuthProviderConfig::Kind::Offline);
}

TEST(AuthPrompt, ThePromptIsKeptAndForwarded) {
    // The reporter needs no backend state, so its coroutines are run directly on a small runtime.
    utils::runtime::Runtime runtime(2);
    auto [frontend, messages] = utils::channel::unbounded<bridge::message::MessageToFrontend>();
    auto reporter = std::make_shared<auth_prompt::AuthPromptReporter>(frontend);
    // Before anything is set there is no message, and the nickname is a default one, `Player`.
    EXPECT_FALSE(runtime.block_on(reporter->get_message()));
    EXPECT_EQ(runtime.block_on(reporter->request_offline_nickname()), "Player");
    EXPECT_FALSE(runtime.block_on(reporter->need_offline_nickname()));
    // Clearing sends its message even though no prompt was open, which accounts for the first
    // entry counted below.
    runtime.block_on(reporter->clear());
    auth::flow::AuthMessage first{auth::flow::AuthMessage::Link{"https://a"}};
    auth::flow::AuthMessage second{auth::flow::AuthMessage::LinkCode{"https://b", "CODE"}};
    // Both prompts are sent on, but the reporter keeps just the later one, which is what
    // `get_message` returns.
    runtime.block_on(reporter->set_message(first));
    runtime.block_on(reporter->set_message(second));
    EXPECT_EQ(runtime.block_on(reporter->get_message()), second);
    runtime.block_on(reporter->set_offline_nickname("Steve"));
    EXPECT_EQ(runtime.block_on(reporter->request_offline_nickname()), "Steve");
    runtime.block_on(reporter->clear());
    EXPECT_FALSE(runtime.block_on(reporter->get_message()));

    auto sent = messages.drain();
    // The early clear, the two prompts and the final clear. Asking for the message and reading or
    // setting the nickname send nothing.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_TRUE(sent[0].is<to_frontend::AuthPromptCleared>());
    const auto* prompt = sent[2].get_if<to_frontend::AuthPrompt>();
    ASSERT_NE(prompt, nullptr);
    // This reporter was made without an instance, so its prompts belong to adding an account.
    EXPECT_TRUE(prompt->context.is<bridge::message::AuthPromptContext::AddAccount>());
    EXPECT_EQ(prompt->message, second);
    EXPECT_TRUE(sent[3].is<to_frontend::AuthPromptCleared>());
}

}  // namespace
}  // namespace backend::state

namespace backend::state {
namespace {

// Requests that a running job refuses, handled on a state with activities.
TEST(BusyInstances, DeletionsWaitForRunningJobs) {
    // A real instance on disk, so a deletion that wrongly went through would show in the missing
    // folder.
    vantor::test::TemporaryDir dir;
    write_settings(dir.path(), {});
    write_record(dir.path(), "x", "local:x");
    Loaded loaded(dir.path());
    auto& state = *loaded.state;
    auto [frontend, messages] = utils::channel::unbounded<bridge::message::MessageToFrontend>();
    auto [events, event_queue] = backend::events::create_event_queue();
    InstanceHandle handle{"local:x"};
    // Outside the loop, because the lines from the different kinds are checked together at the
    // end.
    vantor::test::LogCapture log;
    // Covers the three kinds of activity, each replacing the one set in the round before.
    for (auto kind : {ActivityKind::Installing, ActivityKind::Launching, ActivityKind::Running}) {
        state.activities[handle] = activity_of(kind);
        // Deleting the instance is refused without a message to the window; the refusal is only
        // logged.
        loaded.run(requests::handle_request(state, bridge::message::request::DeleteInstance{handle},
                                            frontend, events));
        EXPECT_TRUE(messages.drain().empty());
        EXPECT_TRUE(fs::exists(dir.path() / "instances" / "x"));
        // Deleting all data is refused as well, but here the user is told why. The settings file
        // shows that nothing was deleted.
        loaded.run(requests::handle_request(state, bridge::message::request::DeleteLauncherData{},
                                            frontend, events));
        auto sent = messages.drain();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(*sent[0].get_if<to_frontend::Notification>()->text,
                  "Stop running games and installs before deleting launcher data.");
        EXPECT_TRUE(fs::exists(dir.path() / "settings.json"));
    }
    // An install has its own wording, while launching and running share the one on the next line.
    EXPECT_TRUE(log.contains("Ignoring delete for local:x: install is in progress"));
    EXPECT_TRUE(log.contains("Ignoring delete for local:x: instance is running or launching"));
}

// Requests for jobs on an instance the backend does not know answer as
// their handling says: some with a snapshot, others with a notice or
// nothing. Each case runs on the state the cases before it left.
TEST(BusyInstances, RequestsForJobsOfAnUnknownInstance) {
    vantor::test::TemporaryDir dir;
    write_settings(dir.path(), {});
    Loaded loaded(dir.path());
    auto [frontend, messages] = utils::channel::unbounded<bridge::message::MessageToFrontend>();
    auto [events, event_queue] = backend::events::create_event_queue();
    namespace request = bridge::message::request;
    InstanceHandle h{"local:x"};
    // A request, the number of messages it is answered with, and the text of the first one when
    // that is a notification.
    struct Case {
        bridge::message::MessageToBackend request;
        std::size_t messages;
        std::optional<std::string> notice;
    };
    std::vector<Case> cases;
    // Starts an install although the instance is unknown, and its activity stays for the next two
    // cases.
    cases.push_back({request::Install{h, true, false}, 4, {}});
    // Refused because of the case above: the notice and a snapshot of four make five.
    cases.push_back({request::Install{h, true, false}, 5, "Install is already running"});
    // Ends the install started above, so the cases after it and the final check find no activity.
    cases.push_back({request::CancelInstall{h}, 4, {}});
    // No creation was ever started for this handle, so there are no parameters to repeat it with.
    cases.push_back(
        {request::RetryCreateLocal{h}, 5, "Install failed: no stored create parameters for retry"});
    cases.push_back({request::Launch{h, std::nullopt}, 4, {}});
    cases.push_back({request::KillLaunch{h}, 4, {}});
    // An offline account is not added this way; the request ends in a single notice, without a
    // snapshot.
    cases.push_back({request::StartAddAccount{auth::providers::offline::OfflineAuthProvider{}}, 1,
                     "Enter an offline nickname in the instance details"});
    cases.push_back({request::SetOptionalModSetEnabled{h, "shaders", true}, 0, {}});
    cases.push_back({request::SetLaunchAfterInstall{h, true}, 0, {}});
    // Sends nothing to the window at once; the answer goes into the event queue and is looked for
    // at the end.
    cases.push_back({request::ResolveJavaPath{h}, 0, {}});
    cases.push_back({request::CancelAuth{}, 0, {}});
    for (auto& c : cases) {
        // Read before the request is moved into the handler, because the failure messages still
        // need it afterwards.
        auto tag = c.request.tag();
        loaded.run(requests::handle_request(*loaded.state, std::move(c.request), frontend, events));
        auto sent = messages.drain();
        EXPECT_EQ(sent.size(), c.messages) << "request " << tag;
        // The count above does not stop the test when it fails, so the list is checked again
        // before its first entry is read.
        if (c.notice && !sent.empty()) {
            const auto* notice = sent[0].get_if<to_frontend::Notification>();
            ASSERT_NE(notice, nullptr) << "request " << tag;
            EXPECT_EQ(*notice->text, *c.notice);
        }
    }
    EXPECT_TRUE(loaded.state->activities.empty());
    // The Java request of an instance without a record is answered all the
    // same, without a path.
    bool answered = false;
    // Takes what is queued without waiting, skips other events and looks for the answer that names
    // this handle and has no path.
    while (auto item = event_queue.try_recv()) {
        if (const auto* resolved = item->get_if<backend::events::JavaResolved>()) {
            answered = resolved->handle == h && !resolved->path;
        }
    }
    EXPECT_TRUE(answered);
}

}  // namespace
}  // namespace backend::state

namespace backend::state {
namespace {

// Follows the signal through firing, moving, dropping and being left behind, watching it from the
// receiver's side.
TEST(KillSignal, FiresOnceWhenSentOrDropped) {
    {
        auto channel = kill_channel();
        EXPECT_TRUE(channel.sender.armed());
        // Firing gives up the sender's token, so the receiver is cancelled and the sender is no
        // longer armed.
        channel.sender.fire();
        EXPECT_TRUE(channel.receiver.is_cancelled());
        EXPECT_FALSE(channel.sender.armed());
        channel.sender.fire();  // spent: nothing happens
    }
    auto dropped = kill_channel();
    // Copies of a token share one state, so this one still sees the signal after the sender has
    // been moved away.
    auto receiver = dropped.receiver;
    {
        // The signal now belongs to `moved`, and the emptied sender can fire nothing. It fires
        // when `moved` is destroyed at the end of the block.
        auto moved = std::move(dropped.sender);
        EXPECT_FALSE(dropped.sender.armed());
        EXPECT_FALSE(receiver.is_cancelled()) << "a move fires nothing";
    }
    EXPECT_TRUE(receiver.is_cancelled()) << "dropping the sender fires it";

    // An activity that goes away takes its signal with it.
    auto kept = kill_channel();
    auto watched = kept.receiver;
    std::unordered_map<InstanceHandle, Activity> activities;
    // Assigning fires the signal the activity held before; a new activity has none, so nothing
    // happens.
    activities[InstanceHandle{"local:a"}].kill = std::move(kept.sender);
    EXPECT_FALSE(watched.is_cancelled());
    // Destroys the activity and its sender with it, which cancels the token without an explicit
    // call.
    activities.clear();
    EXPECT_TRUE(watched.is_cancelled());
    EXPECT_FALSE(KillSender().armed());

    // Left running (the launcher quitting): disarmed, never fired.
    auto left = kill_channel();
    auto untouched = left.receiver;
    // Succeeds while the sender is armed and disarms it, so the second call below returns false.
    EXPECT_TRUE(left.sender.leave_running());
    EXPECT_FALSE(left.sender.armed());
    EXPECT_FALSE(left.sender.leave_running());
    { auto gone = std::move(left.sender); }
    // The sender has been destroyed by now. As its token was given up first, the destructor had
    // nothing to fire.
    EXPECT_FALSE(untouched.is_cancelled());
    // The flag is how the job learns that it should leave the game alone, since its token stays
    // silent.
    EXPECT_TRUE(left.left_running->load());
}

}  // namespace
}  // namespace backend::state
