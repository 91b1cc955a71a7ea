/*
 * Checks install planning by comparing the planned tasks, written out as text lines, with expected
 * lists. One fixture builds metadata from small JSON rules and plans only the content rules; the
 * other reads a whole document, serves its asset index from a local server and plans all stages.
 * Both work in a temporary directory, and files must be put there before planning, because the
 * plan depends on what exists on disk. The planned tasks are inspected but not carried out, so a
 * file listed for deletion is still there afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "instance/instance_metadata.hpp"
#include "instance/loopback_test_support.hpp"
#include "testing/archives.hpp"
#include "testing/text_file.hpp"

using instance::content::ContentRule;
using instance::install_params::InstallParams;
using instance::install_params::TaskSet;
using instance::mod_sync::ModSyncWarning;

namespace instance::instance_metadata {
namespace {

using vantor::test::ScriptedResponse;
using vantor::test::write_text_file;

// Reads one rule from JSON. EXPECT is used because ASSERT needs a function returning void; bad
// JSON is recorded as a failure and the test goes on with a default rule.
ContentRule rule(const std::string& json) {
    auto read = utils::json::from_str<ContentRule>(json);
    EXPECT_TRUE(read) << json << ": " << read.error().text();
    return read ? *read : ContentRule{};
}

// An object's JSON. The path is pasted in unescaped, so it must not contain quotes or backslashes.
// The URL is only carried into the plan and not fetched.
std::string object(const std::string& path, const std::string& sha1 = "s") {
    return R"({"path":")" + path + R"(","sha1":")" + sha1 + R"(","size":1,"url":"https://h/)" +
           path + R"("})";
}

// A file rule whose object has the rule's own path, which plan_file demands. The extra text lands
// after the object, so it has to start with a comma, as in ,"overwrite":false.
std::string file_rule(const std::string& path, const std::string& extra = "") {
    return R"({"type":"file","path":")" + path + R"(","object":)" + object(path) + extra + "}";
}

// A file rule with a version, for the comparison with the previous install; apply_on decides
// whether a launch plans it.
std::string versioned(const std::string& path, unsigned version,
                      const std::string& apply_on = "update") {
    return R"({"type":"file","path":")" + path + R"(","version":)" + std::to_string(version) +
           R"(,"apply_on":")" + apply_on + R"(","object":)" + object(path) + "}";
}

// A directory rule over the given object paths, which are relative to the game directory and not
// to the folder. Extra members need a leading comma, as in file_rule.
std::string directory_rule(const std::string& path, const std::vector<std::string>& objects,
                           const std::string& extra = "") {
    std::string list;
    for (const auto& o : objects) {
        // The comma goes before each object but the first, so an empty list gives a valid "[]".
        list += (list.empty() ? "" : ",") + object(o);
    }
    return R"({"type":"directory","path":")" + path + R"(","objects":[)" + list + "]" + extra + "}";
}

// Carries version 2, so that planning it against itself shows an unchanged rule and planning it
// against nothing shows a new one.
const std::string CONFIG_RULE =
    R"({"type":"config_options","path":"config/a.toml","config_type":"toml","version":2,)"
    R"("options":[{"key":["a","b"],"value":1}]})";

// Plans content rules alone. A test puts files into the game directory, describes the last install
// with previous(), and compares the lines from plan().
class ContentRules : public vantor::test::Loopback {
  protected:
    fs::path game() const { return instance.minecraft_dir(); }
    // Purely lexical, so it also works for planned files that do not exist yet.
    std::string rel(const fs::path& path) const { return path.lexically_relative(game()).string(); }

    // The rules' plan as lines, or the error's message.
    std::vector<std::string> plan(const std::vector<std::string>& rules, InstallParams params) {
        InstanceMetadata metadata;
        for (const auto& r : rules) {
            metadata.content_rules.push_back(rule(r));
        }
        // Set here for each plan, so callers pass only the flags and the previous rules, or {} for
        // a plain first install.
        params.instance_dir_fs = instance;
        auto tasks = run(metadata.get_include_tasks(std::move(params)));
        if (!tasks) {
            // A failure becomes a single line, so tests compare errors and plans in the same way.
            return {"error: " + tasks.error().message()};
        }
        std::vector<std::string> out;
        // Checks keep the order of the plan, which follows the rules; only the deletes below are
        // sorted.
        for (const auto& task : tasks->check_tasks) {
            out.push_back("check " + rel(task.path));
        }
        for (const auto& task : tasks->config_option_tasks) {
            out.push_back("edit " + rel(task.path));
        }
        // One folder's files come in the order the file system lists them.
        std::vector<std::string> deletes;
        for (const auto& task : tasks->delete_tasks) {
            deletes.push_back("delete " + rel(task.path));
        }
        std::sort(deletes.begin(), deletes.end());
        out.insert(out.end(), deletes.begin(), deletes.end());
        // Holds for each plan made through this helper: content rules do not switch optional mods
        // on.
        EXPECT_TRUE(tasks->enable_optional_mod_tasks.empty());
        return out;
    }

    // Parameters of a run that follows an install with the given rules. The rules matter only
    // through their key and version.
    static InstallParams previous(const std::vector<std::string>& rules, bool launch = false,
                                  bool force = false) {
        InstallParams params;
        for (const auto& r : rules) {
            params.previous_content_rules.push_back(rule(r));
        }
        params.launch = launch;
        params.force = force;
        return params;
    }

    // The content is arbitrary, since the planner asks only whether a file exists. The path is
    // relative to the game directory.
    void put(const std::string& relative) { write_text_file(game() / relative, "x"); }

    // Built from dir of the base class, which is constructed before this member.
    utils::paths::InstanceDirFS instance{dir.path(), "instances/pack"};
};

// The planned rule is the same in each case, config/a.json at version 3; only the previous rules
// and the force flag vary.
TEST_F(ContentRules, VersionedRulesApplyAgainOnlyWhenTheirVersionRose) {
    const auto v3 = versioned("config/a.json", 3);
    struct Case {
        std::string what;
        std::vector<std::string> before;
        bool force;
        std::vector<std::string> expected;
    };
    // An empty expectation means the rule was taken as unchanged. In the case with two previous
    // versions, "config/./a.json" folds to the key of "config/a.json", so 2 and 5 compete, 5 wins
    // and 3 does not exceed it.
    const std::vector<Case> cases = {
        {"same version", {versioned("config/a.json", 3)}, false, {}},
        {"previous higher", {versioned("config/a.json", 4)}, false, {}},
        {"rose", {versioned("config/a.json", 2)}, false, {"check config/a.json"}},
        {"forced", {versioned("config/a.json", 3)}, true, {"check config/a.json"}},
        {"the larger of two previous versions counts",
         {versioned("config/a.json", 2), versioned("config/./a.json", 5)},
         false,
         {}},
        {"new key", {versioned("config/b.json", 3)}, false, {"check config/a.json"}},
        {"another type is another rule",
         {R"({"type":"directory","path":"config/a.json","version":3,"objects":[]})"},
         false,
         {"check config/a.json"}},
        {"previous without a version",
         {file_rule("config/a.json")},
         false,
         {"check config/a.json"}},
    };
    // The label is printed on a mismatch, as the failing line is the same for all cases.
    for (const auto& c : cases) {
        EXPECT_EQ(plan({v3}, previous(c.before, false, c.force)), c.expected) << c.what;
    }
    // Config option rules go through the same version test: 2 against a stored 2 plans no edit.
    EXPECT_EQ(plan({CONFIG_RULE}, previous({CONFIG_RULE})), std::vector<std::string>{});
    EXPECT_EQ(plan({CONFIG_RULE}, previous({})), std::vector<std::string>{"edit config/a.toml"});
    // A rule that is gone from the metadata removes nothing.
    put("config/gone.json");
    EXPECT_EQ(plan({}, previous({file_rule("config/gone.json")})), std::vector<std::string>{});
}

// Covers overwrite=false, two rules on one target, and the two errors a file rule can raise about
// its object.
TEST_F(ContentRules, FileRulesAreValidatedAndKeepWhatMustNotBeOverwritten) {
    put("options.txt");
    // options.txt exists and is kept without a check, while the missing servers.dat is still
    // planned, because overwrite=false protects only existing files.
    EXPECT_EQ(plan({file_rule("options.txt", R"(,"overwrite":false)"),
                    file_rule("servers.dat", R"(,"overwrite":false)")},
                   {}),
              std::vector<std::string>{"check servers.dat"});
    // Both spellings resolve to one target, so two checks are appended and finish() keeps the
    // first.
    EXPECT_EQ(plan({file_rule("options.txt"), file_rule("./options.txt")}, {}),
              std::vector<std::string>{"check options.txt"});
    // The mismatch is an error and neither path is planned; the message names the rule's path, not
    // the object's.
    EXPECT_EQ(
        plan({R"({"type":"file","path":"config/a.json","object":)" + object("config/b.json") + "}"},
             {}),
        std::vector<std::string>{
            "error: include entry and object paths do not match: config/a.json"});
    EXPECT_EQ(plan({R"({"type":"file","path":"config/a.json"})"}, {}),
              std::vector<std::string>{"error: missing object in include entry: config/a.json"});
    // An unchanged rule is still checked.
    const auto broken = R"({"type":"file","path":"a.json","version":1})";
    // The previous rule has the same key and version, yet the plan fails, because the object is
    // looked for before the versions are compared.
    EXPECT_EQ(plan({broken}, previous({broken})),
              std::vector<std::string>{"error: missing object in include entry: a.json"});
    // A rule error leaves no trace of the rules before it.
    EXPECT_EQ(plan({file_rule("ok.txt"), broken}, {}),
              std::vector<std::string>{"error: missing object in include entry: a.json"});
}

// The deletion depends on rule order, so the same two rules are planned both ways round over the
// same files.
TEST_F(ContentRules, DeleteExtraSparesWhatTheRulesAccountFor) {
    put("config/extra.json");
    put("config/keep/a.json");
    put("config/deep/stray.txt");
    // The link leads to a folder below the walked one. Neither the link nor a path through it
    // shows up among the expected deletes.
    fs::create_symlink(game() / "config/keep", game() / "config/link");
    const auto folder = directory_rule("config", {"config/keep/a.json"});
    // A later rule's file is deleted first and downloaded again; an
    // earlier rule's is spared.
    EXPECT_EQ(
        plan({folder, file_rule("config/extra.json")}, {}),
        (std::vector<std::string>{"check config/keep/a.json", "check config/extra.json",
                                  "delete config/deep/stray.txt", "delete config/extra.json"}));
    // Now extra.json is known since rule 1 and the folder is rule 2, so the walk leaves it. Only
    // stray.txt, which no rule names, is deleted.
    EXPECT_EQ(plan({file_rule("config/extra.json"), folder}, {}),
              (std::vector<std::string>{"check config/extra.json", "check config/keep/a.json",
                                        "delete config/deep/stray.txt"}));
    // Without delete_extra no walk is recorded, so both unlisted files stay.
    EXPECT_EQ(
        plan({directory_rule("config", {"config/keep/a.json"}, R"(,"delete_extra":false)")}, {}),
        std::vector<std::string>{"check config/keep/a.json"});
    // A folder that is missing or is a file has nothing to delete.
    put("notdir");
    // Both rules ask for a walk, as delete_extra is on unless switched off, and both walks end up
    // empty.
    EXPECT_EQ(plan({directory_rule("missing", {}), directory_rule("notdir", {})}, {}),
              std::vector<std::string>{});
}

// Walks a folder that lists no objects, so a file survives only if another rule accounts for it.
// The folder is rule 1, and the three file rules after it would lose their files if they were not
// spared.
TEST_F(ContentRules, TargetsThisRunLeavesAloneAreSparedByEveryWalk) {
    put("config/versioned.json");
    put("config/update-only.json");
    put("config/kept.json");
    put("config/stray.json");
    // "always" keeps the folder rule, and with it the walk, in a launch run; the other rules are
    // update rules.
    const auto folder = directory_rule("config", {}, R"(,"apply_on":"always")");
    const std::vector<std::string> rules = {folder, versioned("config/versioned.json", 1),
                                            file_rule("config/update-only.json"),
                                            file_rule("config/kept.json", R"(,"overwrite":false)")};
    // Before a launch only the "always" folder is planned; the update rules
    // it skips keep their files.
    EXPECT_EQ(plan(rules, previous({versioned("config/versioned.json", 1)}, true)),
              std::vector<std::string>{"delete config/stray.json"});
    // In an install the unchanged rule and the kept file are spared too.
    EXPECT_EQ(plan(rules, previous({versioned("config/versioned.json", 1)})),
              (std::vector<std::string>{"check config/update-only.json", "delete config/stray.json",
                                        "delete config/update-only.json"}));
}

// Covers the marker file and the settings that force overrides, for folder rules.
TEST_F(ContentRules, CompleteFoldersAreSkippedUnlessForced) {
    put("shaderpacks/pack.zip");
    put("shaderpacks/other.zip");
    const auto skipping =
        directory_rule("shaderpacks", {"shaderpacks/pack.zip"}, R"(,"skip_if_dir_exists":true)");
    // The folder exists but has no marker, so it does not count as complete and the rule is
    // applied in full. pack.zip is the rule's own file and escapes its walk.
    EXPECT_EQ(plan({skipping}, {}), (std::vector<std::string>{"check shaderpacks/pack.zip",
                                                              "delete shaderpacks/other.zip"}));
    put("shaderpacks/.download_complete");
    // With the marker in place there is neither a check nor a walk, so other.zip stays too.
    EXPECT_EQ(plan({skipping}, {}), std::vector<std::string>{});
    // Force passes over the marker, and as no rule names the marker file, the walk deletes it
    // together with the other extra file.
    EXPECT_EQ(plan({skipping}, previous({}, false, true)),
              (std::vector<std::string>{"check shaderpacks/pack.zip",
                                        "delete shaderpacks/.download_complete",
                                        "delete shaderpacks/other.zip"}));
    // A forced run turns overwrite and delete-extra on.
    put("resourcepacks/mine.zip");
    put("resourcepacks/theirs.zip");
    const auto gentle = directory_rule("resourcepacks", {"resourcepacks/theirs.zip"},
                                       R"(,"overwrite":false,"delete_extra":false)");
    // theirs.zip exists and must not be overwritten, and no walk is recorded, so nothing is
    // planned.
    EXPECT_EQ(plan({gentle}, {}), std::vector<std::string>{});
    // The same rule, forced: theirs.zip is checked although it exists, and mine.zip falls to the
    // walk.
    EXPECT_EQ(plan({gentle}, previous({}, false, true)),
              (std::vector<std::string>{"check resourcepacks/theirs.zip",
                                        "delete resourcepacks/mine.zip"}));
}

// Tries an unsafe path on a rule and an unsafe path on an object inside a harmless folder rule.
TEST_F(ContentRules, PathsThatLeaveTheGameDirectoryFailThePlan) {
    InstanceMetadata metadata;
    ContentRule outside;
    // Set directly on the struct, so it is the planner that refuses the path and not the reading
    // of JSON.
    outside.path = "../../../escape.txt";
    outside.kind = content::FileRule{content::Object{"../../../escape.txt", "s", 1, {}}, true};
    ContentRule hidden = rule(directory_rule("config", {"config/a.json"}));
    // Replaced after parsing, for the same reason. The rule's own path "config" is fine, so only
    // the resolving of the object paths can catch this one.
    std::get<content::DirectoryRule>(hidden.kind).objects[0].path = "/etc/passwd";
    struct Case {
        ContentRule rule;
        std::string message;
    };
    const std::vector<Case> cases = {
        {outside,
         "refused a path of the instance metadata: unsafe path \"../../../escape.txt\": it has a "
         "\"..\" component"},
        {hidden,
         "refused a path of the instance metadata: unsafe path \"/etc/passwd\": it is absolute"},
    };
    for (const auto& c : cases) {
        // The outcome must be the same before a launch, because paths are resolved before the
        // decision to skip a rule.
        for (bool launch : {false, true}) {
            metadata.content_rules = {c.rule};
            InstallParams params{instance};
            params.launch = launch;
            auto result = run(metadata.get_include_tasks(params));
            // Has to stop the test here, since error() may only be called on a result that holds
            // an error.
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message(), c.message);
        }
    }
}

// ---------------------------------------------------------------------------
// The whole derivation over a document shaped like a published one

class Derivation : public vantor::test::Loopback {
  protected:
    // Serves an asset index and reads a document that points to it. The index comes first because
    // the document contains its digest.
    void SetUp() override {
        index_bytes = R"({"objects":{"icons/a.png":{"hash":")" + HASH_A +
                      R"(","size":5},"sounds/b.ogg":{"hash":")" + HASH_B + R"(","size":7}}})";
        // The only route set up here. The other URLs in the document are planned but not
        // requested.
        server.route("GET", "/indexes/5.json", ScriptedResponse::json(200, index_bytes));
        // The document is split where the server's address and the digest of the index are pasted
        // in. The base version has the client download and the asset index, the loader version
        // only a library. The mod entry for "some-os" should not be planned, options.txt applies
        // before a launch too, and the config rule applies only to installs.
        const std::string text = R"({
          "id": "pack",
          "mod_sync": {"mode": "mirror"},
          "resource_sync": "on_update", "overrides_applied": true,
          "resources_url_base": ")" +
                                 server.url("/objects/") + R"(",
          "mod_entries": [
            {"mod_id": "core", "object": {"path": "mods/core.jar", "sha1": "c0", "size": 10,
             "url": "https://h/core.jar"}},
            {"mod_id": "elsewhere", "os": ["some-os"], "object": {"path": "mods/e.jar",
             "sha1": "e0", "size": 10, "url": "https://h/e.jar"}}
          ],
          "content_rules": [
            {"type": "file", "path": "options.txt", "apply_on": "always",
             "object": {"path": "options.txt", "sha1": "o0", "size": 3, "url": "https://h/o"}},
            {"type": "config_options", "path": "config/x.json", "config_type": "json",
             "options": [{"key": "a", "value": true}]}
          ],
          "extra_forge_libs": [{"name": "net.extra:lib:1.0", "downloads": {"artifact": {
            "sha1": "x1", "size": 4, "url": "https://h/extra.jar"}}}],
          "versions": [
            {"id": "1.20.1", "mainClass": "net.minecraft.client.main.Main",
             "assetIndex": {"id": "5", "sha1": ")" +
                                 sha1_of(index_bytes) + R"(", "url": ")" +
                                 server.url("/indexes/5.json") + R"("},
             "downloads": {"client": {"sha1": "cj", "size": 100, "url": "https://h/client.jar"}},
             "libraries": [{"name": "com.example:base:1.0", "downloads": {"artifact": {
               "sha1": "b1", "size": 5, "url": "https://h/base.jar"}}}]},
            {"id": "fabric-loader-0.15-1.20.1", "mainClass": "net.fabricmc.Knot",
             "libraries": [{"name": "net.fabricmc:loader:0.15", "downloads": {"artifact": {
               "sha1": "f1", "size": 6, "url": "https://h/loader.jar"}}}]}
          ]
        })";
        auto read = InstanceMetadata::deserialize(text);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on
        // half-read metadata.
        ASSERT_TRUE(read) << read.error().text();
        metadata = std::move(*read);
    }

    InstallParams params(bool launch, bool force) const {
        InstallParams out{instance};
        out.launch = launch;
        out.force = force;
        return out;
    }

    // The check list as paths below the data directory, with "+" when a
    // digest is checked; then the other lists.
    std::vector<std::string> describe(const TaskSet& tasks) const {
        // Paths are taken relative to the data directory and not to the game directory, because
        // client jar, libraries and assets lie outside the instance.
        std::vector<std::string> out;
        for (const auto& task : tasks.check_tasks) {
            out.push_back(task.path.lexically_relative(dir.path()).string() +
                          (task.sha1 ? " +" + *task.sha1 : ""));
        }
        for (const auto& task : tasks.config_option_tasks) {
            out.push_back("edit " + task.path.lexically_relative(dir.path()).string());
        }
        for (const auto& task : tasks.delete_tasks) {
            out.push_back("delete " + task.path.lexically_relative(dir.path()).string());
        }
        return out;
    }

    // 2 + 38 characters make the 40 of a hexadecimal SHA-1. The first two name the folder of the
    // object, which gives assets/objects/aa/ here and assets/objects/bb/ for the other.
    static inline const std::string HASH_A = "aa" + std::string(38, '1');
    static inline const std::string HASH_B = "bb" + std::string(38, '2');
    // Kept as a member so that tests can compare the stored index with it and serve it again.
    std::string index_bytes;
    InstanceMetadata metadata;
    utils::paths::InstanceDirFS instance{dir.path(), "instances/pack"};
};

// Pins the order of a full install: client jar at 0, libraries at 1 to 3, the injector at 4,
// assets at 5 and 6, then the mod, the rule's file and the config edit.
TEST_F(Derivation, PlansEveryStageInOrder) {
    auto planned = run(metadata.get_all_install_tasks(client, params(false, false)));
    ASSERT_TRUE(planned) << planned.error().message();
    auto lines = describe(planned->first);
    // The authlib-injector's jar: whatever the built-in entry names.
    const std::string authlib = lines.at(4);
    // Its version is not fixed by this test, so only the folder is checked and the line is reused
    // in the full list below.
    EXPECT_TRUE(authlib.starts_with("libraries/")) << authlib;
    const std::vector<std::string> assets = {"assets/objects/aa/" + HASH_A,
                                             "assets/objects/bb/" + HASH_B};
    // Compared after sorting, so the test does not depend on the order in which the two assets are
    // planned.
    std::vector<std::string> asset_lines = {lines.at(5), lines.at(6)};
    std::sort(asset_lines.begin(), asset_lines.end());
    EXPECT_EQ(asset_lines, assets);
    // The loader's library comes before the base version's, and the extra library follows both.
    // The jar has the digest of the base version's client but is named after the loader version.
    // The lines taken from the plan itself match trivially; they were checked above.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "versions/fabric-loader-0.15-1.20.1/fabric-loader-0.15-1.20.1.jar +cj",
                         "libraries/net/fabricmc/loader/0.15/loader-0.15.jar +f1",
                         "libraries/com/example/base/1.0/base-1.0.jar +b1",
                         "libraries/net/extra/lib/1.0/lib-1.0.jar +x1",
                         authlib,
                         lines.at(5),
                         lines.at(6),
                         "instances/pack/minecraft/mods/core.jar +c0",
                         "instances/pack/minecraft/options.txt +o0",
                         "edit instances/pack/minecraft/config/x.json",
                     }));
    // No jar lies in the mods folder, so there is nothing to give notice of.
    EXPECT_TRUE(planned->second.empty());
    // find() returning 0 means the URL starts with the document's resources_url_base.
    EXPECT_EQ(planned->first.check_tasks[5].url.as_str().find(server.url("/objects/")), 0u);
    // The index was fetched once and stored for the runs after.
    EXPECT_EQ(vantor::test::read_text_file(dir.path() / "assets/indexes/5.json"), index_bytes);
    auto again = run(metadata.get_all_install_tasks(client, params(false, true)));
    ASSERT_TRUE(again);
    // One request over both runs: the forced second run reads the stored index instead of fetching
    // it again.
    EXPECT_EQ(server.request_count(), 1u);
    // Forced, asset objects are checked by digest too.
    EXPECT_TRUE(again->first.check_tasks[5].sha1.has_value());
    EXPECT_FALSE(planned->first.check_tasks[5].sha1.has_value());
}

// With resource_sync "on_update" a launch plans only mods and content rules; another mode brings
// the game files back.
TEST_F(Derivation, LaunchChecksSkipGameFilesUnlessTheInstanceAsksForThem) {
    auto on_update = run(metadata.get_all_install_tasks(client, params(true, false)));
    ASSERT_TRUE(on_update) << on_update.error().message();
    // The config edit is missing because its rule is an update rule, and the client jar, libraries
    // and assets are missing because their stage is skipped.
    EXPECT_EQ(describe(on_update->first),
              (std::vector<std::string>{"instances/pack/minecraft/mods/core.jar +c0",
                                        "instances/pack/minecraft/options.txt +o0"}));
    // Skipping the stage also means that the asset index is not fetched.
    EXPECT_EQ(server.request_count(), 0u);

    // Without version documents a launch check still succeeds.
    InstanceMetadata bare = metadata;
    // A copy is cleared, since the full metadata is needed again further down.
    bare.versions.clear();
    EXPECT_TRUE(run(bare.get_all_install_tasks(client, params(true, false))));
    // An install does reach game_file_tasks, which refuses an empty version list.
    auto install = run(bare.get_all_install_tasks(client, params(false, false)));
    ASSERT_FALSE(install);
    EXPECT_EQ(install.error().message(), "Missing version metadata");

    metadata.resource_sync = content::ResourceSyncMode::AlwaysFast;
    auto always = run(metadata.get_all_install_tasks(client, params(true, false)));
    ASSERT_TRUE(always);
    // One client jar, three libraries, the injector, two assets, the mod and options.txt make 9.
    // The config edit is still left out, as that depends on the launch flag and not on
    // resource_sync.
    EXPECT_EQ(always->first.check_tasks.size(), 9u);
    EXPECT_TRUE(always->first.config_option_tasks.empty());
}

// Breaks one stage at a time and expects an error each time, never a partial plan. Each case but
// the first changes a copy, so the faults do not add up.
TEST_F(Derivation, AnyStageFailureDiscardsThePlan) {
    // Takes the place of the route from SetUp, so the index download fails.
    server.route("GET", "/indexes/5.json", ScriptedResponse::text(500, "down"));
    auto assets = run(metadata.get_all_install_tasks(client, params(false, false)));
    ASSERT_FALSE(assets);
    EXPECT_EQ(assets.error().kind, InstanceMetadataError::Kind::AssetsMetadata);
    // The failed answer must not be stored, or later runs would read it as the index.
    EXPECT_FALSE(fs::exists(dir.path() / "assets/indexes/5.json"));
    // Put back because the content rules are planned after the assets; with the index still
    // failing, the broken rule below would not be reached.
    server.route("GET", "/indexes/5.json", ScriptedResponse::json(200, index_bytes));

    InstanceMetadata no_client = metadata;
    // The front entry is the one that supplies the client jar, so this fails before the assets are
    // looked at.
    no_client.versions.front().downloads.reset();
    auto missing = run(no_client.get_all_install_tasks(client, params(false, false)));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "Missing client download");

    InstanceMetadata broken_rule = metadata;
    // Appended last, so the earlier stages and the two good rules succeed before the plan is
    // dropped.
    broken_rule.content_rules.push_back(rule(R"({"type":"file","path":"x"})"));
    auto rules = run(broken_rule.get_all_install_tasks(client, params(false, false)));
    ASSERT_FALSE(rules);
    EXPECT_EQ(rules.error().message(), "missing object in include entry: x");

    InstanceMetadata odd_id = metadata;
    // The id of the last version names the client jar's file, and this one would lead out of its
    // folder.
    odd_id.versions.back().id = "../escape";
    auto id = run(odd_id.get_all_install_tasks(client, params(false, false)));
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().kind, InstanceMetadataError::Kind::VersionMetadata);
}

// Makes the mods folder a link to a place outside the game directory and plans a launch, first
// with a mod to place there and then without.
TEST_F(Derivation, ModsFolderLinkedOutOfTheGameDirectoryIsRefused) {
    const fs::path outside = dir.path() / "shared-mods";
    fs::create_directories(outside);
    // A real mod archive, so that a plan which did read the linked folder would have something to
    // remove.
    vantor::test::archives::write_zip(outside / "theirs.jar",
                                      {vantor::test::archives::fabric_metadata("theirs")});
    fs::create_directories(instance.minecraft_dir());
    fs::create_symlink(outside, instance.minecraft_dir() / "mods");
    auto planned = run(metadata.get_all_install_tasks(client, params(true, false)));
    ASSERT_FALSE(planned);
    EXPECT_EQ(planned.error().kind, InstanceMetadataError::Kind::LinkOutsideGameDir);
    // The message names the planned path below the link, not the link's destination.
    EXPECT_EQ(planned.error().message(),
              "refused a path below a symbolic link that leads outside the game directory: " +
                  (instance.minecraft_dir() / "mods/core.jar").string());
    // Planning fails without touching the files behind the link.
    EXPECT_TRUE(fs::exists(outside / "theirs.jar"));

    // With nothing to place there the plan goes ahead, and the linked folder
    // is neither read nor touched.
    metadata.mod_entries.clear();
    auto untouched = run(metadata.get_all_install_tasks(client, params(true, false)));
    ASSERT_TRUE(untouched) << untouched.error().message();
    // theirs.jar belongs to no entry, so a delete or a notice here would show that the linked
    // folder had been read.
    EXPECT_TRUE(untouched->first.delete_tasks.empty());
    EXPECT_TRUE(untouched->second.empty());
}

// An unlisted jar in a mirrored mods folder gives both a notice and a delete task. The run is a
// launch, which shows that mods are planned then as well.
TEST_F(Derivation, ModNoticesComeBackWithThePlan) {
    fs::create_directories(instance.minecraft_dir() / "mods");
    vantor::test::archives::write_zip(instance.minecraft_dir() / "mods/mine.jar",
                                      {vantor::test::archives::fabric_metadata("mine")});
    auto planned = run(metadata.get_all_install_tasks(client, params(true, false)));
    ASSERT_TRUE(planned) << planned.error().message();
    // The mod id comes from the metadata inside the archive and the path from the file on disk.
    EXPECT_EQ(planned->second,
              (std::vector<ModSyncWarning>{{ModSyncWarning::Kind::Removed, "mine",
                                            instance.minecraft_dir() / "mods/mine.jar"}}));
    // describe() writes deletes after the other lists, so the only delete is the last line.
    EXPECT_EQ(describe(planned->first).back(), "delete instances/pack/minecraft/mods/mine.jar");
}

}  // namespace
}  // namespace instance::instance_metadata
