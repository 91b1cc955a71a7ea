/*
 * Runs whole installs of game files against a local server in a temporary directory, then judges
 * them from outside: the files on disk, the task list, the log, the player's notifications and the
 * requests the server saw. The pipeline tests share one pattern, which is to build the instance
 * document, optionally run a first install, disturb a file or a rule, run again and compare. A run
 * takes its mode from its parameters: a sync, a check before a launch, or a forced run, with or
 * without a previously installed document. The later tests skip the pipeline and call the
 * functions that link, unlink and switch optional mods directly on a prepared store.
 */
#include "backend/install/pipeline.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "backend/install/test_support.hpp"
#include "utils/system/logging.hpp"
#include "utils/system/logging_test_support.hpp"
#include "utils/text/json.hpp"

using bridge::message::TaskKind;
using instance::content::ModEntry;
using instance::content::Object;
using instance::instance_metadata::InstanceMetadata;
using instance::version_metadata::Library;
using vantor::test::ScriptedResponse;

namespace backend::install {
namespace {

using namespace vantor::test::install;
using vantor::test::read_text_file;
using vantor::test::write_text_file;

// Compares device and inode numbers, so it is true for two hard links to one file and false for a
// copy with equal bytes. stat follows symbolic links, so a symlink to the other path also counts
// as the same file; tests that care must check is_symlink as well. A path that is missing gives
// false.
bool same_file(const fs::path& a, const fs::path& b) {
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Adds the expected marker text and a first-install step to the shared fixture. Every test gets
// its own server, directory and task list, so no state carries over between tests through them.
class Pipeline : public InstallFixture {
  protected:
    // Builds the marker text expected in the natives folder from the jars as they are on disk now,
    // reading each one for its size and digest. Call it after the run under test, because a jar
    // replaced later gives a different text.
    std::string fingerprint_of(const std::vector<fs::path>& jars) {
        std::vector<NativeJar> recorded;
        for (const auto& jar : jars) {
            auto bytes = read_text_file(jar);
            recorded.push_back(NativeJar{jar, bytes.size(), sha1_of(bytes)});
        }
        // The order of `jars` does not matter, since natives_fingerprint sorts its lines by path.
        return natives_fingerprint(recorded);
    }
    // Runs the first install of `metadata`; the task list starts empty again.
    void install(const InstanceMetadata& metadata) {
        // An ASSERT needs a function returning void, and a failure there leaves this helper only,
        // not the test that called it.
        auto installed = pipeline(metadata, params(metadata));
        ASSERT_TRUE(installed) << installed.error().report();
        // The list gathers the tasks of each run, so without a new one the tasks of this install
        // would stand in front of those the test wants to compare.
        task_list =
            tasks::InstanceTaskList{instance::handle::InstanceHandle{"local:pack"}, events.first};
    }
};

// The broadest check of a first install: one file of each source is read back, then the tasks and
// the log, and then a second run must find nothing to do.
TEST_F(Pipeline, InstallsEveryFileOfARealShapedInstanceAndThenFindsItInOrder) {
    const auto metadata = real_instance();
    vantor::test::LogCapture log;
    auto installed = pipeline(metadata, params(metadata));
    ASSERT_TRUE(installed) << installed.error().report();

    EXPECT_EQ(read_text_file(data / "versions" / VERSION_ID / (VERSION_ID + ".jar")), "client jar");
    EXPECT_EQ(read_text_file(data / "libraries/com/example/lib/1.0/lib-1.0.jar"), "library bytes");
    EXPECT_EQ(read_text_file(data / "libraries/moe/yushi/authlibinjector/1.2.5/"
                                    "authlibinjector-1.2.5.jar"),
              "injector");
    // Asset objects are stored by digest: the folder is the first two hex digits and the file name
    // is the whole digest. The names in the index, such as icons/0.png, do not appear on disk.
    for (int i = 0; i < 3; ++i) {
        auto hash = sha1_of("asset " + std::to_string(i));
        EXPECT_EQ(read_text_file(data / "assets/objects" / hash.substr(0, 2) / hash),
                  "asset " + std::to_string(i));
    }
    EXPECT_TRUE(fs::exists(data / "assets/indexes/5.json"));
    EXPECT_TRUE(fs::is_regular_file(game() / "mods/sodium.jar"));
    // This mod is limited to an operating system name that no host has, so it is neither
    // downloaded nor placed.
    EXPECT_FALSE(fs::exists(game() / "mods/elsewhere.jar"));
    // The optional mod is kept in the store and linked into the mods folder.
    EXPECT_TRUE(same_file(instance.optional_mods_dir() / "zoom.jar", game() / "mods/zoom.jar"));
    auto config =
        utils::json::from_str<utils::json::Value>(read_text_file(game() / "config/sodium.json"));
    ASSERT_TRUE(config);
    // The served file says 70 and the config_options rule says 90. Finding 90 shows that the edit
    // was applied on top of the downloaded file; in the other order the download would have put 70
    // back.
    EXPECT_EQ((*config)["video"]["fov"], 90);
    EXPECT_EQ(read_text_file(game() / "shaderpacks/a.zip"), "shader a");
    EXPECT_TRUE(fs::is_regular_file(game() / "shaderpacks/.download_complete"));
    EXPECT_EQ(fs::file_size(game() / "shaderpacks/.download_complete"), 0u);
    EXPECT_EQ(read_text_file(natives_dir() / "liblwjgl.so"), "native code");
    // The jar holds a manifest beside the library, and extraction has to leave META-INF out.
    EXPECT_FALSE(fs::exists(natives_dir() / "META-INF"));
    // The marker records which jars the folder was made from. Later runs compare it with the jars
    // on disk to decide whether to extract again.
    EXPECT_EQ(read_text_file(natives_dir() / ".extracted"), fingerprint_of({natives_jar_path()}));

    EXPECT_EQ(task_lines(),
              (std::vector<std::string>{"2 Checking install files", "3 Downloading install files",
                                        "5 Extracting native libraries"}));
    // Each file of this instance has a known size, so progress can be given in bytes. One file
    // without a size changes that, as ADownloadWithoutAKnownSizeIsCountedInFiles shows.
    EXPECT_TRUE(tasks()[1].counts_bytes);
    EXPECT_EQ(tasks()[2].total, 1u);
    // The 11 files are the client jar, two library jars, the injector, three assets, two mods, the
    // configuration file and the shader pack: 1 + 2 + 1 + 3 + 2 + 1 + 1. The asset index is not
    // among them because planning fetches it earlier.
    EXPECT_TRUE(log.contains(
        "sync for instance 'pack': 11 check, 0 delete, 1 config, 1 optional-mod task(s)"));
    EXPECT_TRUE(log.contains("sync for instance 'pack': checked 11 file(s), 11 need download"));
    EXPECT_FALSE(log.contains("mod sync warning"));

    // A second sync finds everything in place: nothing is fetched, nothing
    // extracted.
    const auto before = server.request_count();
    // Passing the document as its own predecessor makes this an ordinary later sync with no change
    // between the two.
    auto again = pipeline(metadata, params(metadata, false, false, &metadata));
    ASSERT_TRUE(again) << again.error().report();
    EXPECT_EQ(server.request_count(), before);
    // The task list was not replaced here, so the three tasks of the first run are still in it and
    // the second run adds just the check: 3 + 1 = 4.
    EXPECT_EQ(task_lines().size(), 4u);
    EXPECT_EQ(task_lines().back(), "2 Checking install files");
    EXPECT_TRUE(
        log.contains("Skipping natives extraction for " + natives_dir().string() + ": up to date"));
}

TEST_F(Pipeline, DamagedFilesAreDownloadedAgainAndDeletionsComeFirst) {
    auto metadata = real_instance();
    install(metadata);
    // The damaged text has the same 13 bytes as the real one, so a comparison of sizes would pass
    // it and only the digest can tell them apart.
    write_text_file(data / "libraries/com/example/lib/1.0/lib-1.0.jar", "library bytez");
    write_text_file(game() / "shaderpacks/stray.zip", "not listed");
    // The plain library is the one file served below this prefix; the natives jar has its own. The
    // count therefore rises by exactly one if that library alone is fetched again.
    const auto before = requests_to("/libraries/");
    auto synced = pipeline(metadata, params(metadata, false, false, &metadata));
    ASSERT_TRUE(synced) << synced.error().report();
    EXPECT_EQ(requests_to("/libraries/"), before + 1);
    EXPECT_EQ(read_text_file(data / "libraries/com/example/lib/1.0/lib-1.0.jar"), "library bytes");
    // The directory rule lists a.zip alone, so another file in that folder is deleted by the sync,
    // without a task of its own in the list below.
    EXPECT_FALSE(fs::exists(game() / "shaderpacks/stray.zip"));
    EXPECT_EQ(task_lines(), (std::vector<std::string>{"2 Checking install files",
                                                      "3 Downloading install files"}));
}

TEST_F(Pipeline, AFailedDownloadFailsTheRunBeforeAnythingIsMarkedOrExtracted) {
    auto metadata = real_instance();
    // The server's object is not the one the document lists.
    server.route("GET", "/files/shaderpacks/a.zip", ScriptedResponse::text(200, "shader b"));
    auto failed = pipeline(metadata, params(metadata));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, InstallError::Kind::Download);
    EXPECT_NE(failed.error().report().find("does not match its expected size or SHA-1"),
              std::string::npos)
        << failed.error().report();
    // Bytes that fail verification must not appear under the final name, and the folder must not
    // get its completion marker, which would present it as whole.
    EXPECT_FALSE(fs::exists(game() / "shaderpacks/a.zip"));
    EXPECT_FALSE(fs::exists(game() / "shaderpacks/.download_complete"));
    EXPECT_FALSE(fs::exists(game() / "config/game.json"));
    EXPECT_FALSE(fs::exists(natives_dir()));
    // The download task stays unfinished and no extraction task follows, which shows that the run
    // stopped at the failed download.
    EXPECT_EQ(task_lines(), (std::vector<std::string>{"2 Checking install files",
                                                      "3 Downloading install files (unfinished)"}));
}

TEST_F(Pipeline, ADownloadWithoutAKnownSizeIsCountedInFiles) {
    auto metadata = real_instance();
    // A library from a Maven repository, with a digest but no size.
    Library maven;
    // The jar's path comes from this name: org.example:maven:2.0 becomes
    // org/example/maven/2.0/maven-2.0.jar, below the repository address for the request and below
    // the libraries folder on disk.
    maven.name = "org.example:maven:2.0";
    maven.url = url("/maven/");
    // Takes just the digest from the served entry and drops its size, which is what leaves the
    // total in bytes unknown.
    maven.sha1 = serve("/maven/org/example/maven/2.0/maven-2.0.jar", "maven jar").sha1;
    metadata.versions.front().libraries.push_back(maven);
    auto installed = pipeline(metadata, params(metadata));
    ASSERT_TRUE(installed) << installed.error().report();
    EXPECT_EQ(read_text_file(data / "libraries/org/example/maven/2.0/maven-2.0.jar"), "maven jar");
    // Confirms that the second task is the download before its unit is examined, as a run without
    // downloads would have another task at this index.
    ASSERT_EQ(tasks()[1].kind, TaskKind::Download);
    EXPECT_FALSE(tasks()[1].counts_bytes);
}

TEST_F(Pipeline, ModNoticesAreLoggedAndShownBeforeTheFilesChange) {
    auto metadata = real_instance();
    install(metadata);
    // In this mode the mods folder must match the document in both directions: the missing
    // sodium.jar comes back and the unlisted extra.jar is removed.
    metadata.mod_sync.mode = instance::mod_sync::ModSyncMode::Mirror;
    fs::remove(game() / "mods/sodium.jar");
    write_text_file(game() / "mods/extra.jar", mod_jar(scratch("e.jar"), "extra"));
    // Empties the queue, so that messages left by the first install are not counted below.
    notifications();
    vantor::test::LogCapture log;
    // Notices follow the chosen language while log lines stay English, so the two sets of texts
    // below differ for the same events. The fixture's destructor puts English back.
    i18n::text::set_lang(i18n::text::Lang::Russian);
    auto synced = pipeline(metadata, params(metadata, false, false, &metadata));
    ASSERT_TRUE(synced) << synced.error().report();
    const auto extra = (game() / "mods/extra.jar").string();
    const auto sodium = (game() / "mods/sodium.jar").string();
    EXPECT_EQ(notifications(), (std::vector<std::string>{"Восстановлен мод sodium (" + sodium + ")",
                                                         "Удалён мод extra (" + extra + ")"}));
    EXPECT_TRUE(log.contains("sync for instance 'pack': 2 mod sync warning(s)"));
    EXPECT_TRUE(log.contains("Removed mod extra at " + extra));
    EXPECT_TRUE(log.contains("Restored mod sodium to " + sodium));
    EXPECT_FALSE(fs::exists(extra));
    EXPECT_TRUE(fs::exists(sodium));
}

TEST_F(Pipeline, AnOptionalModWithAFolderInItsPlaceIsLeftOutAndThePlayerIsTold) {
    auto metadata = real_instance();
    // Creates a directory named zoom.jar, the very place where the optional mod's link should go.
    write_text_file(game() / "mods/zoom.jar/inside.txt", "kept");
    notifications();
    vantor::test::LogCapture log;
    auto installed = pipeline(metadata, params(metadata));
    // A blocked optional mod is reported but does not fail the run, and the player's folder keeps
    // its content.
    ASSERT_TRUE(installed) << installed.error().report();
    const auto folder = (game() / "mods/zoom.jar").string();
    EXPECT_EQ(notifications(),
              (std::vector<std::string>{"Optional mod zoom was not placed: a folder is in its "
                                        "place (" +
                                        folder + ")"}));
    EXPECT_TRUE(log.contains("Not placing optional mod zoom at " + folder));
    EXPECT_EQ(read_text_file(game() / "mods/zoom.jar/inside.txt"), "kept");
    // The jar is still downloaded into the store; only the step that links it into the mods folder
    // is left out.
    EXPECT_TRUE(fs::exists(instance.optional_mods_dir() / "zoom.jar"));
}

TEST_F(Pipeline, DirectoryRulesAreMarkedCompleteOnlyWhenThisRunPlannedThemInFull) {
    auto metadata = real_instance();
    // real_instance puts the natives library last in the list, which pop_back depends on.
    metadata.versions.front().libraries.pop_back();  // no natives jar to extract
    auto shaders = object("shaderpacks/a.zip", "shader a");
    auto resources = object("resourcepacks/r.zip", "resources");
    // Three kinds of directory rule: one with a version that may skip an existing folder, one
    // without a version, and one that lists no objects.
    metadata.content_rules = {
        directory_rule("shaderpacks", {shaders}, true, 2),
        directory_rule("resourcepacks", {resources}),
        directory_rule("missing", {}),
    };
    const auto marker = [&](const char* folder) {
        return fs::exists(game() / folder / ".download_complete");
    };

    // A check before a launch applies no "update" rule and marks nothing,
    // even in a folder that exists.
    fs::create_directories(game() / "shaderpacks");
    ASSERT_TRUE(pipeline(metadata, params(metadata, true)));
    EXPECT_FALSE(marker("shaderpacks"));

    ASSERT_TRUE(pipeline(metadata, params(metadata)));
    EXPECT_TRUE(marker("shaderpacks"));
    EXPECT_TRUE(marker("resourcepacks"));
    // A rule without objects creates no folder, so there is nowhere to put a marker either.
    EXPECT_FALSE(fs::exists(game() / "missing"));

    // A rule left at the version installed before is not planned, so its
    // folder is not marked again.
    fs::remove(game() / "shaderpacks/.download_complete");
    // Both markers are removed so that one found after the next run must have been written by that
    // run. The rule without a version is planned again, while version 2 against an installed 2 is
    // not.
    fs::remove(game() / "resourcepacks/.download_complete");
    ASSERT_TRUE(pipeline(metadata, params(metadata, false, false, &metadata)));
    EXPECT_FALSE(marker("shaderpacks"));
    EXPECT_TRUE(marker("resourcepacks"));

    // A raised version is planned and marked; a forced run marks too.
    auto raised = metadata;
    // Version 3 against the installed 2 makes the rule due again. The forced run further down uses
    // version 2 on both sides, so there the force flag alone brings the marker back.
    raised.content_rules[0].version = 3;
    ASSERT_TRUE(pipeline(raised, params(raised, false, false, &metadata)));
    EXPECT_TRUE(marker("shaderpacks"));
    fs::remove(game() / "shaderpacks/.download_complete");
    ASSERT_TRUE(pipeline(metadata, params(metadata, false, true, &metadata)));
    EXPECT_TRUE(marker("shaderpacks"));
}

TEST_F(Pipeline, NativesAreExtractedAgainWhenForcedOrWhenAJarOrTheMarkerChanged) {
    auto metadata = real_instance();
    install(metadata);
    // Runs a check as before a launch and tells whether it extracted the natives. The list is
    // renewed each time, so exactly two tasks, with the extraction second, means that this very
    // run extracted.
    auto launch_check = [&](bool force) {
        task_list =
            tasks::InstanceTaskList{instance::handle::InstanceHandle{"local:pack"}, events.first};
        auto checked = pipeline(metadata, params(metadata, true, force, &metadata));
        EXPECT_TRUE(checked) << checked.error().report();
        auto lines = task_lines();
        return lines.size() == 2 && lines[1] == "5 Extracting native libraries";
    };
    EXPECT_FALSE(launch_check(false));
    EXPECT_TRUE(launch_check(true));

    // The jar is untouched here; a marker that does not match it is enough to cause extraction,
    // which then writes the right marker again.
    write_text_file(natives_dir() / ".extracted", "something else");
    EXPECT_TRUE(launch_check(false));
    EXPECT_EQ(read_text_file(natives_dir() / ".extracted"), fingerprint_of({natives_jar_path()}));

    // A jar replaced at the same path, which the check before a launch of an
    // "on_update" instance does not verify, is extracted again; the folder
    // is made afresh.
    write_text_file(natives_jar_path(), natives_jar("libother.so"));
    EXPECT_TRUE(launch_check(false));
    EXPECT_EQ(read_text_file(natives_dir() / "libother.so"), "native code");
    EXPECT_FALSE(fs::exists(natives_dir() / "liblwjgl.so"));
    // The extraction before this one recorded the new jar's size and digest, so the folder counts
    // as up to date again.
    EXPECT_FALSE(launch_check(false));
}

TEST_F(Pipeline,
       ANativesJarThatCannotBeExtractedFailsNamingItAndLeavesTheFolderUntilASyncFetchesIt) {
    auto metadata = real_instance();
    install(metadata);
    // Kept from the healthy install, to show after each failed run that the old marker was not
    // rewritten.
    const std::string marker = read_text_file(natives_dir() / ".extracted");
    struct Case {
        const char* what;
        std::function<void()> damage;
        std::string report_start;
    };
    // Each entry damages the jar in one way and gives the start of the error expected. The cases
    // run in sequence on one instance, and the sync at the end of each round repairs the jar for
    // the next.
    const std::vector<Case> cases = {
        {"missing", [&] { fs::remove(natives_jar_path()); },
         "file I/O failed while extracting zip archive: No such file or directory"},
        {"no zip", [&] { write_text_file(natives_jar_path(), "a page of HTML, not a jar"); },
         "failed to read zip archive: not a zip archive"},
        {"unsupported compression method",
         [&] {
             // The archive itself is well formed, but its entry declares compression method 12,
             // which the reader refuses. The failure thus comes while an entry is read, later than
             // in the other two cases.
             write_text_file(
                 natives_jar_path(),
                 zip_bytes(
                     scratch("natives.jar"),
                     {{.name = "liblwjgl.so", .data = "new native code", .method_override = 12}}));
         },
         "failed to read zip archive: entry \"liblwjgl.so\": unsupported compression method 12"},
    };
    for (const auto& c : cases) {
        c.damage();
        // The check before a launch of an "on_update" instance does not verify
        // library files: the extraction fails, names the jar, and the old
        // folder stays whole.
        auto checked = pipeline(metadata, params(metadata, true, false, &metadata));
        ASSERT_FALSE(checked) << c.what;
        EXPECT_EQ(checked.error().kind, InstallError::Kind::Natives) << c.what;
        const std::string report = checked.error().report();
        EXPECT_TRUE(report.starts_with(c.report_start)) << c.what << ": " << report;
        // The path of the jar stands at the end of the report whatever the cause, so a reader
        // knows which file to replace.
        EXPECT_TRUE(report.ends_with("(" + natives_jar_path().string() + ")"))
            << c.what << ": " << report;
        EXPECT_EQ(read_text_file(natives_dir() / "liblwjgl.so"), "native code") << c.what;
        EXPECT_EQ(read_text_file(natives_dir() / ".extracted"), marker) << c.what;
        std::error_code ec;
        // The staging folder may be absent or empty after a failed extraction, but it must hold no
        // half-extracted files.
        EXPECT_TRUE(fs::is_empty(data / ".tmp", ec) || !fs::exists(data / ".tmp")) << c.what;

        // A sync downloads the jar like any other library file and extracts it.
        auto synced = pipeline(metadata, params(metadata, false, false, &metadata));
        ASSERT_TRUE(synced) << c.what << ": " << synced.error().report();
        // Builds the jar anew and compares it with the downloaded one, which relies on write_zip
        // giving the same bytes for the same entries.
        EXPECT_EQ(read_text_file(natives_jar_path()), natives_jar()) << c.what;
        EXPECT_EQ(read_text_file(natives_dir() / "liblwjgl.so"), "native code") << c.what;
        EXPECT_EQ(read_text_file(natives_dir() / ".extracted"),
                  fingerprint_of({natives_jar_path()}))
            << c.what;
        EXPECT_TRUE(fs::is_empty(data / ".tmp")) << c.what;
    }
}

TEST_F(Pipeline, OptionalModsThatWouldShareAStoreFileStopThePlanBeforeAnyDownload) {
    auto metadata = real_instance();
    // The two entries have different paths in the game directory, but the store keeps jars by file
    // name alone. Both mods/zoom.jar and mods/extra/zoom.jar would become zoom.jar there, and one
    // would overwrite the other.
    metadata.mod_entries.push_back(instance::content::ModEntry{
        "zoom-extra", object("mods/extra/zoom.jar", mod_jar(scratch("z2.jar"), "zoom-extra")), {}});
    metadata.mod_sync.optional_sets[0].mod_ids.push_back("zoom-extra");
    auto planned = pipeline(metadata, params(metadata));
    ASSERT_FALSE(planned);
    EXPECT_EQ(planned.error().kind, InstallError::Kind::Planning);
    EXPECT_EQ(planned.error().report(),
              "mod sync failed: optional mod entries zoom (\"mods/zoom.jar\") and zoom-extra "
              "(\"mods/extra/zoom.jar\") would both be kept as \"zoom.jar\" in the optional mods "
              "folder");
    // Only the asset index that planning reads was asked for.
    for (const auto& request : server.requests()) {
        EXPECT_EQ(request.path, "/indexes/5.json");
    }
    // The clash is found while planning, so neither the store, the mods folder nor the libraries
    // folder has been created.
    EXPECT_FALSE(fs::exists(instance.optional_mods_dir()));
    EXPECT_FALSE(fs::exists(game() / "mods"));
    EXPECT_FALSE(fs::exists(data / "libraries"));
}

TEST_F(Pipeline, AnInstanceWithoutNativesGetsAnEmptyMarkerOnce) {
    auto metadata = real_instance();
    metadata.versions.front().libraries.pop_back();
    auto first = pipeline(metadata, params(metadata, true));
    ASSERT_TRUE(first) << first.error().report();
    // Before a launch of an "on_update" instance nothing but the mods and
    // "always" rules is planned: no download at all.
    EXPECT_EQ(task_lines(), (std::vector<std::string>{"2 Checking install files",
                                                      "5 Extracting native libraries"}));
    // The extraction step still runs with no jars to unpack, because it also creates the folder
    // and its marker.
    EXPECT_EQ(tasks()[1].total, 0u);
    EXPECT_TRUE(fs::is_directory(natives_dir()));
    EXPECT_EQ(read_text_file(natives_dir() / ".extracted"), "");
    ASSERT_TRUE(pipeline(metadata, params(metadata, true)));
    // Two tasks from the first run and one check from the second make 3; a repeated extraction
    // would make 4.
    EXPECT_EQ(task_lines().size(), 3u);
}

TEST_F(Pipeline, ALaunchCheckOfADocumentWithoutVersionsFailsAtTheNativesAfterTheEdits) {
    InstanceMetadata metadata;
    fs::create_directories(game());
    // A rule applied "always" also takes part in a check before a launch, so its edit runs even
    // though the document has no version.
    auto edit = rule(R"({"type":"config_options","path":"options.txt","config_type":"properties",)"
                     R"("apply_on":"always","options":[{"key":"fov","value":"90"}]})");
    metadata.content_rules = {edit};
    auto checked = pipeline(metadata, params(metadata, true));
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().kind, InstallError::Kind::Natives);
    EXPECT_EQ(checked.error().report(), "Missing version metadata");
    // The edit reached the disk although the run failed, because rules are applied before the
    // natives are looked at. A failed run is therefore not undone.
    EXPECT_NE(read_text_file(game() / "options.txt").find("fov=90"), std::string::npos);
    // Any other run fails in planning with the same text.
    auto synced = pipeline(metadata, params(metadata));
    ASSERT_FALSE(synced);
    EXPECT_EQ(synced.error().kind, InstallError::Kind::Planning);
    EXPECT_EQ(synced.error().report(), "Missing version metadata");
}

TEST(NativesFingerprint, ListsEachJarByPathWithItsSizeAndDigest) {
    EXPECT_EQ(natives_fingerprint({}), "");
    // The jars are given as b, a and listed as a, b, so the order in which libraries appear in a
    // document cannot cause a new extraction. Each line is digest, size and path, with no line
    // break after the last.
    EXPECT_EQ(natives_fingerprint({{"/d/b.jar", 2, "bb"}, {"/d/a.jar", 10, "aa"}}),
              "aa 10 /d/a.jar\nbb 2 /d/b.jar");
    // Equal path and size with another digest must still differ, or a jar replaced by one of the
    // same length would go unnoticed.
    EXPECT_NE(natives_fingerprint({{"/d/a.jar", 10, "aa"}}),
              natives_fingerprint({{"/d/a.jar", 10, "ab"}}));
}

// ---- optional mods ----

class OptionalMods : public InstallFixture {
  protected:
    // The store and target members are initialised before this body runs, so they can be used
    // here. The mods folder starts out empty, which the tests that count its entries or remove it
    // rely on.
    OptionalMods() {
        write_text_file(store / "zoom.jar", "zoom jar");
        fs::create_directories(game() / "mods");
    }
    std::expected<void, utils::files::IoError> link(const fs::path& source,
                                                    const fs::path& target) {
        return run(link_optional_mod(source, target));
    }
    fs::path store = instance.optional_mods_dir();
    fs::path target = game() / "mods/zoom.jar";
};

TEST_F(OptionalMods, LinkingReplacesAFileOrALinkButNeverADirectory) {
    // Nothing stored yet: nothing happens, and what is at the target stays.
    write_text_file(target, "the player's own");
    // A jar that is not in the store counts as nothing to do, not as an error, and must not cost
    // the player the file already at the target.
    EXPECT_TRUE(link(store / "missing.jar", target));
    EXPECT_EQ(read_text_file(target), "the player's own");

    EXPECT_TRUE(link(store / "zoom.jar", target));
    EXPECT_TRUE(same_file(store / "zoom.jar", target));
    EXPECT_TRUE(link(store / "zoom.jar", target));  // already in place
    EXPECT_TRUE(same_file(store / "zoom.jar", target));
    EXPECT_TRUE(fs::exists(store / "zoom.jar"));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(game() / "mods")) {
        ++entries;  // no temporary file left beside the jar
    }
    EXPECT_EQ(entries, 1u);

    fs::remove(target);
    write_text_file(dir.path() / "elsewhere.jar", "outside");
    fs::create_symlink(dir.path() / "elsewhere.jar", target);
    EXPECT_TRUE(link(store / "zoom.jar", target));
    // same_file could not prove this, since it follows links. The symlink itself was replaced, and
    // the file it pointed to was not written through.
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(read_text_file(dir.path() / "elsewhere.jar"), "outside");

    // A missing folder on the way is made.
    EXPECT_TRUE(link(store / "zoom.jar", game() / "mods/deep/zoom.jar"));
    EXPECT_TRUE(same_file(store / "zoom.jar", game() / "mods/deep/zoom.jar"));

    // The target is a file at this point and has to go before a directory of the same name can be
    // made.
    fs::remove(target);
    write_text_file(target / "inside.txt", "kept");
    auto refused = link(store / "zoom.jar", target);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, std::errc::is_a_directory);
    EXPECT_EQ(read_text_file(target / "inside.txt"), "kept");
}

TEST_F(OptionalMods, AFileSystemThatRefusesHardLinksGetsACopy) {
    // A hard link into the game directory cannot be made from another file
    // system.
    auto other = vantor::test::temporary_dir_elsewhere(dir.path());
    if (!other) {
        GTEST_SKIP() << "no second file system to link across";
    }
    const fs::path source = other->path() / "zoom.jar";
    write_text_file(source, "zoom jar");
    vantor::test::LogCapture log;
    EXPECT_TRUE(link(source, target));
    // Removing the source first proves that the target holds its own data and does not merely
    // point across to the other file system.
    fs::remove(source);
    EXPECT_EQ(read_text_file(target), "zoom jar");
    EXPECT_TRUE(log.contains("Failed to hardlink optional mod from " + source.string() + " to " +
                             target.string() + "; falling back to copy: "));
}

TEST_F(OptionalMods, AModsFolderOnAnotherFileSystemThanTheDataGetsACopy) {
    // The link is made in the data directory's staging folder, beside the
    // jar, and cannot be moved from there into a mods folder linked in from
    // another file system.
    auto other = vantor::test::temporary_dir_elsewhere(dir.path());
    if (!other) {
        GTEST_SKIP() << "no second file system to link across";
    }
    // Works because the folder is still empty; fs::remove does not delete a folder with content.
    fs::remove(game() / "mods");
    fs::create_directory_symlink(other->path(), game() / "mods");
    // link is called directly here, outside a pipeline run, so the test names the staging folder
    // itself.
    utils::files::set_staging_dir(data / ".tmp");
    vantor::test::LogCapture log;
    EXPECT_TRUE(link(store / "zoom.jar", target));
    EXPECT_EQ(read_text_file(target), "zoom jar");
    EXPECT_FALSE(same_file(store / "zoom.jar", target));
    EXPECT_TRUE(log.contains(
        "Failed to hardlink optional mod from " + (store / "zoom.jar").string() + " to " +
        target.string() +
        "; falling back to copy: " + std::make_error_code(std::errc::cross_device_link).message()));
    // Nothing is left in the staging folder or beside the jar.
    for (const auto& entry : fs::recursive_directory_iterator(data / ".tmp")) {
        EXPECT_FALSE(entry.is_regular_file()) << entry.path();
    }
    // One entry, the copied jar, and no temporary file next to it.
    EXPECT_EQ(std::distance(fs::directory_iterator(other->path()), fs::directory_iterator()), 1);
}

TEST_F(OptionalMods, UnlinkingRemovesTheJarAndLeavesDirectoriesAlone) {
    // Removing a jar that is not there succeeds, so switching off a set that is already off causes
    // no error.
    EXPECT_TRUE(run(unlink_optional_mod(target)));
    ASSERT_TRUE(link(store / "zoom.jar", target));
    EXPECT_TRUE(run(unlink_optional_mod(target)));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(fs::exists(store / "zoom.jar"));
    write_text_file(target / "inside.txt", "kept");
    EXPECT_TRUE(run(unlink_optional_mod(target)));
    EXPECT_EQ(read_text_file(target / "inside.txt"), "kept");
}

TEST_F(OptionalMods, SwitchingASetLinksOrRemovesItsEntriesForThisSystem) {
    InstanceMetadata metadata;
    // The digest, size and address are placeholders that match no served file. Switching a set
    // works from jars already in the store, so they play no part here.
    auto entry = [](std::string id, std::string path, std::vector<std::string> os = {}) {
        return ModEntry{std::move(id),
                        Object{std::move(path), "s", 1, *utils::url::parse("https://h/x")},
                        std::move(os)};
    };
    metadata.mod_entries = {entry("zoom", "mods/zoom.jar"), entry("other", "mods/other.jar"),
                            entry("foreign", "mods/foreign.jar", {"no-such-os"})};
    metadata.mod_sync.optional_sets = {
        instance::mod_sync::OptionalModSet{"extras",
                                           instance::localized::LocalizedString{std::string("x")},
                                           false,
                                           {"zoom", "foreign"}}};
    // The jar is put in the store so that only its operating system rule can explain why it is not
    // linked below.
    write_text_file(store / "foreign.jar", "foreign");
    write_text_file(game() / "mods/other.jar", "other");
    // Captures the document by reference, so the changes made to its entries further down take
    // effect in later calls.
    auto apply = [&](std::string set, bool enabled) {
        return run(apply_optional_mod_set(instance, metadata, std::move(set), enabled));
    };

    ASSERT_TRUE(apply("extras", true));
    EXPECT_TRUE(same_file(store / "zoom.jar", target));
    EXPECT_FALSE(fs::exists(game() / "mods/foreign.jar"));
    ASSERT_TRUE(apply("extras", false));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(fs::exists(store / "zoom.jar"));
    // This jar belongs to no set, so switching one off must leave it in place.
    EXPECT_TRUE(fs::exists(game() / "mods/other.jar"));
    EXPECT_TRUE(apply("extras", false));  // already off
    // A set the document does not declare is accepted and changes nothing.
    EXPECT_TRUE(apply("undeclared", true));
    EXPECT_FALSE(fs::exists(target));

    metadata.mod_entries[0].object.path = "./.";
    auto nameless = apply("extras", true);
    ASSERT_FALSE(nameless);
    EXPECT_EQ(nameless.error().report(), "optional mod entry has no jar filename: zoom");

    // A link on the way out of the game directory is never written through.
    metadata.mod_entries[0].object.path = "mods/away/zoom.jar";
    fs::create_directories(dir.path() / "away");
    fs::create_symlink(dir.path() / "away", game() / "mods/away");
    auto escaped = apply("extras", true);
    ASSERT_FALSE(escaped);
    EXPECT_TRUE(fs::is_empty(dir.path() / "away"));
}

}  // namespace
}  // namespace backend::install
