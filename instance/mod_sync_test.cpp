/*
 * Checks the sync policy's JSON form, the resolving of set choices, the planner and the folder
 * scan. Most planner tests are tables of cases: a case is turned into settings, parameters and an
 * invented scan result, the planner runs once over them, and its plan is flattened into text lines
 * that are compared with the expected ones. No disk is needed for that, because the paths are only
 * computed. The last group writes real jars into a temporary instance and drives the scan and the
 * planning coroutines to their end on a runtime.
 */
#include "instance/mod_sync.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "instance/json_cases_test_support.hpp"
#include "testing/archives.hpp"
#include "testing/temp_dir.hpp"
#include "testing/text_file.hpp"
#include "testing/unprivileged.hpp"
#include "utils/async/runtime.hpp"
#include "utils/system/logging.hpp"
#include "utils/system/logging_test_support.hpp"

namespace instance::mod_sync {
namespace {

namespace fs = std::filesystem;
using content::ModEntry;
using install_params::InstallParams;
namespace archives = vantor::test::archives;

// Each pair is the text read and the text written back. Writing follows the order of the record's
// fields and spells out the defaults, so `{"mode":"delta"}` comes back with three empty lists.
// Unknown keys such as "x" and "note" are dropped without an error, and the languages of a display
// name come back with "en" before "ru" whatever order they were read in.
TEST(ModSyncSettingsJson, ReadsDefaultsAndWritesEveryKey) {
    vantor::test::json::check_cases<ModSyncSettings>({
        {R"({"mode":"delta"})",
         R"({"mode":"delta","required":[],"blocked":[],"optional_sets":[]})"},
        {R"({"mode":"mirror_fast","blocked":[],"x":{"y":1}})",
         R"({"mode":"mirror_fast","required":[],"blocked":[],"optional_sets":[]})"},
        {R"({"optional_sets":[{"mod_ids":["a","b"],"display_name":{"ru":"Шейдеры","en":"Shaders"},"id":"shaders","note":1}],"required":["core"],"mode":"mirror"})",
         R"({"mode":"mirror","required":["core"],"blocked":[],"optional_sets":[{"id":"shaders","display_name":{"en":"Shaders","ru":"Шейдеры"},"enabled_by_default":false,"mod_ids":["a","b"]}]})"},
        {R"({"mode":"delta","optional_sets":[{"id":"x","display_name":"X","enabled_by_default":true,"mod_ids":[]}]})",
         R"({"mode":"delta","required":[],"blocked":[],"optional_sets":[{"id":"x","display_name":"X","enabled_by_default":true,"mod_ids":[]}]})"},
    });
}

// Only "mode" is mandatory at the top level; the three lists may be absent, but an explicit null
// is not the same as absent and is refused. Mode names are case sensitive, and a repeated key is
// an error even when both values agree. When several fields are missing, the first in field order
// is named: a set with just a display name lacks both "id" and "mod_ids", and "id" is reported.
TEST(ModSyncSettingsJson, RefusesMalformedPolicies) {
    vantor::test::json::check_cases<ModSyncSettings>({
        {R"({"required":[],"blocked":[],"optional_sets":[]})", "error: missing field `mode`"},
        {R"({"mode":"Mirror"})",
         "error: unknown variant `Mirror`, expected one of `delta`, `mirror`, `mirror_fast`"},
        {R"({"mode":"delta","mode":"delta"})", "error: duplicate field `mode`"},
        {R"({"mode":"delta","required":null})", "error: invalid type: null, expected a sequence"},
        {R"({"mode":"delta","blocked":"x"})",
         R"(error: invalid type: string "x", expected a sequence)"},
        {R"(7)", "error: invalid type: integer `7`, expected struct ModSyncSettings"},
        {R"({"mode":"delta","optional_sets":[{"id":"x","mod_ids":[]}]})",
         "error: missing field `display_name`"},
        {R"({"mode":"delta","optional_sets":[{"id":"x","display_name":null,"mod_ids":[]}]})",
         "error: data did not match any variant of untagged enum LocalizedString"},
        {R"({"mode":"delta","optional_sets":[{"display_name":"X"}]})", "error: missing field `id`"},
        {R"({"mode":"delta","optional_sets":[{"id":"x","display_name":"X"}]})",
         "error: missing field `mod_ids`"},
        {R"({"mode":"delta","optional_sets":[true]})",
         "error: invalid type: boolean `true`, expected struct OptionalModSet"},
    });
}

// The display name is a fixed text because no plan or expectation here depends on it.
OptionalModSet set(std::string id, bool by_default, std::vector<std::string> mod_ids) {
    return {std::move(id), localized::LocalizedString(std::string("Set")), by_default,
            std::move(mod_ids)};
}

TEST(OptionalModSets, ChoicesOverrideDefaultsAndUnknownChoicesAreDropped) {
    // "twice" appears with both defaults to show which one counts: the later set replaces the
    // earlier, so it resolves to true when the player has chosen nothing.
    const std::vector<OptionalModSet> sets = {set("shaders", true, {}), set("maps", false, {}),
                                              set("twice", false, {}), set("twice", true, {})};
    EXPECT_EQ(resolve_optional_set_enabled(sets, {}),
              (std::map<std::string, bool>{{"shaders", true}, {"maps", false}, {"twice", true}}));
    // A stored false beats a default of true for "shaders" and "twice". "gone" names no set, so it
    // must not show up in the result even though its choice is true.
    EXPECT_EQ(
        resolve_optional_set_enabled(sets, {{"shaders", false}, {"twice", false}, {"gone", true}}),
        (std::map<std::string, bool>{{"shaders", false}, {"maps", false}, {"twice", false}}));
}

// ---------------------------------------------------------------------------
// The planner over a given scan: no disk involved.

const fs::path DATA = "/data";
// These constants are initialised in the order they are written, each from earlier ones, so DATA
// has to stay on top. INSTANCE and INSTANCE_DIR must name the same directory: the planner derives
// its paths from the first and rel() strips the second.
const utils::paths::InstanceDirFS INSTANCE{DATA, "instances/pack"};
const fs::path INSTANCE_DIR = DATA / "instances/pack";
const fs::path GAME = INSTANCE_DIR / "minecraft";

// Builds an entry whose path defaults to "mods/<id>.jar"; `at` replaces it for tests about unusual
// paths. The path is composed before `id` is moved from. Size and URL are the same for every
// entry, so two entries with one id and path differ in their SHA-1 alone.
ModEntry mod(std::string id, std::string sha1, std::optional<std::string> at = std::nullopt) {
    std::string path = at ? *at : "mods/" + id + ".jar";
    return ModEntry{std::move(id),
                    {std::move(path), std::move(sha1), 100, *utils::url::parse("https://h/m.jar")},
                    {}};
}

// One row of a planner table. Every member has an initialiser so that a row states only what
// matters to it; designated initialisers must still follow the order of declaration. A row without
// `expected` claims that the plan is empty, with neither tasks nor notices.
struct PlanCase {
    std::string what;
    ModSyncMode mode = ModSyncMode::Delta;
    bool launch = false;
    bool force = false;
    std::vector<ModEntry> entries{};
    // The entries of the previous install. They decide whether an entry is new, changed or
    // unchanged, and whether a jar counts as placed by the launcher.
    std::vector<ModEntry> previous{};
    // Mod id to jar paths below the game directory, as the scan found them.
    std::map<std::string, std::vector<std::string>> local{};
    // Paths below the game directory that the scan reports as something other than a jar with an
    // id to read.
    std::vector<std::string> other{};
    std::vector<std::string> required{};
    std::vector<std::string> blocked{};
    std::vector<OptionalModSet> sets{};
    // The player's stored choices by set id, not by mod id.
    std::map<std::string, bool> choices{};
    // One line per task and notice, paths below the instance directory.
    std::vector<std::string> expected{};
};

// Works on the text of the path alone, so the files need not exist. It does not normalise what
// follows the instance directory: a trailing "/." left in a task's path would show up in the line
// and fail the comparison.
std::string rel(const fs::path& path) {
    return path.lexically_relative(INSTANCE_DIR).string();
}

// The plan as lines: checks (with "+sha1" when a digest is checked), then
// deletions, optional-mod placements and notices, each list in order.
std::vector<std::string> describe(const ModSyncPlan& plan) {
    // Tasks are grouped by kind, so the lines show the order within each list but not any order
    // between a check and a deletion. Sizes and URLs are left out and are therefore not covered by
    // these comparisons.
    std::vector<std::string> out;
    for (const auto& task : plan.task_set.check_tasks) {
        // The missing "+sha1" part is what tells a size-only check of "mirror_fast" from a check
        // in the other modes.
        out.push_back("check " + rel(task.path) + (task.sha1 ? " +" + *task.sha1 : ""));
    }
    for (const auto& task : plan.task_set.delete_tasks) {
        out.push_back("delete " + rel(task.path));
    }
    for (const auto& task : plan.task_set.enable_optional_mod_tasks) {
        out.push_back("enable " + rel(task.source) + " -> " + rel(task.target));
    }
    for (const auto& warning : plan.warnings) {
        out.push_back(std::string(warning.kind == ModSyncWarning::Kind::Removed    ? "Removed "
                                  : warning.kind == ModSyncWarning::Kind::Restored ? "Restored "
                                                                                   : "NotPlaced ") +
                      warning.mod_id + " " + rel(warning.path));
    }
    return out;
}

// Runs the planner on one case. The planner keeps references to the entries, settings and
// parameters, so it is built and consumed in a single expression while the locals here are still
// alive; the plan itself is returned by value.
std::expected<ModSyncPlan, ModSyncError> plan(const PlanCase& c) {
    ModSyncSettings settings{c.mode, c.required, c.blocked, c.sets};
    // Filled by position. The launch and force flags are neighbours of the same type, so swapping
    // them would compile and merely change which pass runs.
    InstallParams params{INSTANCE, c.previous, {}, c.choices, c.launch, c.force};
    LocalMods local;
    for (const auto& [id, paths] : c.local) {
        for (const auto& path : paths) {
            // The id's list is created by its first path, so an id given with no paths does not
            // become a local mod.
            local.local_jars[id].push_back(GAME / path);
        }
    }
    for (const auto& path : c.other) {
        local.other_paths.push_back(GAME / path);
    }
    return ModSyncPlanner(c.entries, settings, params, std::move(local)).build();
}

// A planning error ends the table at that row, since there is no plan to describe; a plan that
// merely differs is reported and the remaining rows still run. The row's `what` identifies it in
// both messages.
void check_plans(const std::vector<PlanCase>& cases) {
    for (const auto& c : cases) {
        auto result = plan(c);
        ASSERT_TRUE(result) << c.what << ": " << result.error().message();
        EXPECT_EQ(describe(*result), c.expected) << c.what;
    }
}

// In a delta pass the previous install decides. A changed entry whose jar is present is checked
// and other jars of its id go: s1 to s2 keeps a.jar and deletes a-old.jar. Without a previous
// entry, a-copy.jar stays beside the new a.jar. A jar the user removed stays away, changed or not,
// unless its id is required; then it returns with a notice. Blocking needs no entry: "evil" is
// deleted although the metadata does not mention it, while "gone" goes silently because the
// previous install lists it.
TEST(ModSyncPlanner, DeltaPassTouchesOnlyWhatChanged) {
    // a1 and a2 share id and path and differ in SHA-1 only, which is enough to make the entry
    // "changed".
    const ModEntry a1 = mod("a", "s1");
    const ModEntry a2 = mod("a", "s2");
    check_plans({
        {.what = "first install",
         .entries = {a1, mod("b", "t")},
         .local = {{"mine", {"mods/mine.jar"}}},
         .expected = {"check minecraft/mods/a.jar +s1", "check minecraft/mods/b.jar +t"}},
        {.what = "changed, jar present: other jars of the id go",
         .entries = {a2},
         .previous = {a1},
         .local = {{"a", {"mods/a.jar", "mods/a-old.jar"}}},
         .expected = {"check minecraft/mods/a.jar +s2", "delete minecraft/mods/a-old.jar"}},
        {.what = "changed, removed by the user, required",
         .entries = {a2},
         .previous = {a1},
         .required = {"a"},
         .expected = {"check minecraft/mods/a.jar +s2", "Restored a minecraft/mods/a.jar"}},
        {.what = "changed, removed by the user, not required", .entries = {a2}, .previous = {a1}},
        {.what = "unchanged, removed by the user, required",
         .entries = {a1},
         .previous = {a1},
         .required = {"a"},
         .expected = {"check minecraft/mods/a.jar +s1", "Restored a minecraft/mods/a.jar"}},
        {.what = "unchanged, removed by the user", .entries = {a1}, .previous = {a1}},
        {.what = "unchanged and present is not verified",
         .entries = {a1},
         .previous = {a1},
         .local = {{"a", {"mods/a.jar"}}},
         .required = {"a"}},
        {.what = "no previous entry: the other jar of the id stays",
         .entries = {a1},
         .local = {{"a", {"mods/a-copy.jar"}}},
         .expected = {"check minecraft/mods/a.jar +s1"}},
        {.what = "dropped from the metadata goes silently; the user's own jar stays",
         .previous = {a1},
         .local = {{"a", {"mods/a.jar"}}, {"mine", {"mods/mine.jar"}}},
         .expected = {"delete minecraft/mods/a.jar"}},
        {.what = "blocked: reported unless the launcher placed it, once per jar",
         .entries = {mod("bad", "x"), mod("gone", "y")},
         .previous = {mod("gone", "y")},
         .local = {{"bad", {"mods/bad.jar"}},
                   {"gone", {"mods/gone.jar"}},
                   {"evil", {"mods/e.jar"}}},
         .blocked = {"bad", "gone", "evil"},
         .expected = {"delete minecraft/mods/bad.jar", "delete minecraft/mods/gone.jar",
                      "delete minecraft/mods/e.jar", "Removed bad minecraft/mods/bad.jar",
                      "Removed evil minecraft/mods/e.jar"}},
        {.what = "a delta launch check plans nothing",
         .launch = true,
         .entries = {a2, mod("bad", "x")},
         .previous = {a1},
         .local = {{"bad", {"mods/bad.jar"}}},
         .blocked = {"bad"}},
    });
}

// An optional mod's verified copy lives in the store, and the mods folder receives it only while
// its set is on. The store copy is checked for disabled mods too, as "dull" shows. An unchanged
// entry needs no new check in a delta pass: "shiny" is s before and after, so it gets none,
// whereas "dull" goes from old to d and is checked. Deletions of disabled jars are silent if the
// previous install had the mod. The store uses just the file name, so mods/sub/dull.jar is kept as
// optional_mods/dull.jar.
TEST(ModSyncPlanner, OptionalSetsPlaceTheirJarsFromTheStore) {
    // "both" belongs to an enabled and a disabled set; the first set listed decides, so it is
    // placed.
    const std::vector<OptionalModSet> sets = {set("on", true, {"shiny", "both"}),
                                              set("off", false, {"dull", "both"})};
    check_plans({
        {.what = "delta: new entries get their store copies checked",
         .entries = {mod("shiny", "s"), mod("dull", "d"), mod("both", "b")},
         .local = {{"dull", {"mods/dull.jar"}}},
         .sets = sets,
         .expected = {"check optional_mods/shiny.jar +s", "check optional_mods/dull.jar +d",
                      "check optional_mods/both.jar +b", "delete minecraft/mods/dull.jar",
                      "enable optional_mods/shiny.jar -> minecraft/mods/shiny.jar",
                      "enable optional_mods/both.jar -> minecraft/mods/both.jar",
                      "Removed dull minecraft/mods/dull.jar"}},
        {.what = "delta: an unchanged store copy is taken as it is; the user's choice wins",
         .entries = {mod("shiny", "s"), mod("dull", "d")},
         .previous = {mod("shiny", "s"), mod("dull", "old")},
         .local = {{"shiny", {"mods/shiny.jar"}}},
         .sets = sets,
         .choices = {{"on", false}, {"off", true}},
         .expected = {"check optional_mods/dull.jar +d", "delete minecraft/mods/shiny.jar",
                      "enable optional_mods/dull.jar -> minecraft/mods/dull.jar"}},
        {.what = "delta: an optional jar whose entry is gone is deleted",
         .local = {{"dull", {"mods/dull.jar"}}},
         .sets = sets,
         .expected = {"delete minecraft/mods/dull.jar", "Removed dull minecraft/mods/dull.jar"}},
        {.what = "full: disabled jars leave the mods folder, never restored",
         .mode = ModSyncMode::Mirror,
         .entries = {mod("shiny", "s"), mod("dull", "d", "mods/sub/dull.jar/.")},
         .previous = {mod("dull", "d")},
         .local = {{"dull", {"mods/sub/dull.jar"}}},
         .sets = sets,
         .expected = {"check optional_mods/shiny.jar +s", "check optional_mods/dull.jar +d",
                      "delete minecraft/mods/sub/dull.jar",
                      "enable optional_mods/shiny.jar -> minecraft/mods/shiny.jar"}},
    });
}

// A full pass starts from the folder. With a.jar as the target, a-1.0.jar is a surplus copy and
// goes silently, "old" goes silently because it was in the previous install, and "mine" goes with
// a notice. A missing jar brings a Restored notice only if it was installed before: "a" does, the
// new "b" does not. Other things such as notes.txt survive unless the run is forced. A path listed
// both as a jar and as another path, like mods/mine.jar in the forced case, is deleted once.
TEST(ModSyncPlanner, FullPassMakesTheFolderMatchTheEntries) {
    const ModEntry a = mod("a", "s1");
    check_plans({
        {.what = "mirror: the user's jar goes with a notice, a second copy silently",
         .mode = ModSyncMode::Mirror,
         .entries = {a},
         .previous = {a, mod("old", "o")},
         .local = {{"a", {"mods/a.jar", "mods/a-1.0.jar"}},
                   {"mine", {"mods/mine.jar"}},
                   {"old", {"mods/old.jar"}}},
         .other = {"mods/notes.txt"},
         .expected = {"check minecraft/mods/a.jar +s1", "delete minecraft/mods/a-1.0.jar",
                      "delete minecraft/mods/mine.jar", "delete minecraft/mods/old.jar",
                      "Removed mine minecraft/mods/mine.jar"}},
        {.what = "mirror: a jar the user removed comes back with a notice",
         .mode = ModSyncMode::Mirror,
         .entries = {a, mod("b", "t")},
         .previous = {a},
         .expected = {"check minecraft/mods/a.jar +s1", "check minecraft/mods/b.jar +t",
                      "Restored a minecraft/mods/a.jar"}},
        {.what = "mirror_fast checks sizes only, store copies too",
         .mode = ModSyncMode::MirrorFast,
         .entries = {a, mod("opt", "o")},
         .sets = {set("s", true, {"opt"})},
         .expected = {"check minecraft/mods/a.jar", "check optional_mods/opt.jar",
                      "enable optional_mods/opt.jar -> minecraft/mods/opt.jar"}},
        {.what = "forced delta: full pass, no notices, the folder cleared of other things",
         .force = true,
         .entries = {a, mod("blocked", "b")},
         .previous = {a},
         .local = {{"mine", {"mods/mine.jar"}}, {"blocked", {"mods/blocked.jar"}}},
         .other = {"mods/config", "mods/link.jar", "mods/mine.jar"},
         .blocked = {"blocked"},
         .expected = {"check minecraft/mods/a.jar +s1", "delete minecraft/mods/blocked.jar",
                      "delete minecraft/mods/mine.jar", "delete minecraft/mods/config",
                      "delete minecraft/mods/link.jar"}},
        {.what = "forced launch check of a delta instance is a full pass",
         .launch = true,
         .force = true,
         .entries = {a},
         .expected = {"check minecraft/mods/a.jar +s1"}},
        {.what = "an id in two sets follows the first set",
         .mode = ModSyncMode::Mirror,
         .entries = {mod("x", "x1")},
         .sets = {set("first", false, {"x"}), set("second", true, {"x"})},
         .expected = {"check optional_mods/x.jar +x1"}},
    });
}

// Neither the extension nor its case matters for an optional mod, and ".jar" counts as a whole
// name. The trailing "/." makes std::filesystem report "." as the last component, so the name is
// right only if that part is dropped before it is taken.
TEST(ModSyncPlanner, OptionalModsMayHaveAnyPlainFileName) {
    const std::vector<OptionalModSet> sets = {set("s", true, {"o"})};
    for (std::string name : {"Old.JAR", "legacy.zip", "readme", ".jar"}) {
        check_plans(
            {{.what = name,
              .mode = ModSyncMode::Mirror,
              .entries = {mod("o", "x", "mods/" + name + "/.")},
              .sets = sets,
              .expected = {"check optional_mods/" + name + " +x",
                           "enable optional_mods/" + name + " -> minecraft/mods/" + name}}});
    }
}

TEST(ModSyncPlanner, RefusesEntriesWhosePathsCannotBePlaced) {
    const std::vector<OptionalModSet> sets = {set("s", true, {"o"})};
    // `optional` decides whether "o" is put into a set, since the lack of a file name is reported
    // as such for optional mods.
    struct Refusal {
        std::string path;
        bool optional;
        std::string message;
    };
    // For an optional entry the missing file name is reported ahead of the unsafe path: "mods/.."
    // holds a ".." yet gives the first message, while "../../x/o.jar" has a name and is refused
    // for its "..". The NUL case passes a length of 11 (six characters, the NUL, then ".jar"),
    // because a plain literal would end after "mods/o".
    const std::vector<Refusal> cases = {
        {"mods/..", true, "optional mod entry has no jar filename: o"},
        {"", true, "optional mod entry has no jar filename: o"},
        {"./.", true, "optional mod entry has no jar filename: o"},
        {"../../x/o.jar", true,
         "refused the path of mod entry o: unsafe path \"../../x/o.jar\": it has a \"..\" "
         "component"},
        {"/etc/o.jar", false,
         "refused the path of mod entry o: unsafe path \"/etc/o.jar\": it is absolute"},
        {"mods\\..\\o.jar", false,
         "refused the path of mod entry o: unsafe path \"mods\\\\..\\\\o.jar\": it holds a "
         "backslash"},
        {std::string("mods/o\0.jar", 11), false,
         "refused the path of mod entry o: unsafe path \"mods/o\\x00.jar\": it holds a NUL "
         "character"},
    };
    for (const auto& c : cases) {
        // Both modes must refuse alike, because entries are resolved before either pass starts.
        for (auto mode : {ModSyncMode::Delta, ModSyncMode::Mirror}) {
            // The sound entry "a" comes first to show that one bad entry fails the whole plan
            // instead of being skipped.
            auto result = plan({.what = c.path,
                                .mode = mode,
                                .entries = {mod("a", "s"), mod("o", "x", c.path)},
                                .sets = c.optional ? sets : std::vector<OptionalModSet>{}});
            ASSERT_FALSE(result) << c.path;
            EXPECT_EQ(result.error().message(), c.message);
        }
    }
}

// The two targets differ, mods/opt.jar and mods/sub/opt.jar, but the store keeps the bare name, so
// both would become optional_mods/opt.jar. In the closing case "b" is blocked as well as listed in
// a set; blocking wins, so it never claims a store file and there is no clash with "o".
TEST(ModSyncPlanner, RefusesOptionalModsThatWouldShareAStoreFile) {
    // The store holds the jars of enabled and disabled sets alike.
    for (bool enabled : {true, false}) {
        for (auto mode : {ModSyncMode::Delta, ModSyncMode::Mirror}) {
            auto result = plan({.mode = mode,
                                .entries = {mod("a", "s"), mod("o", "x", "mods/opt.jar"),
                                            mod("p", "y", "mods/sub/opt.jar")},
                                .sets = {set("one", enabled, {"o"}), set("two", true, {"p"})}});
            ASSERT_FALSE(result) << enabled;
            EXPECT_EQ(result.error().kind, ModSyncError::Kind::OptionalModsShareAFile);
            // The message names the entries in document order and quotes their paths as the
            // document gives them, so the user can find both.
            EXPECT_EQ(result.error().message(),
                      "optional mod entries o (\"mods/opt.jar\") and p (\"mods/sub/opt.jar\") "
                      "would both be kept as \"opt.jar\" in the optional mods folder");
            EXPECT_EQ(result.error().debug(),
                      R"(OptionalModsShareAFile("o", "mods/opt.jar", "p", "mods/sub/opt.jar", )"
                      R"("opt.jar"))");
        }
    }
    // Only optional mods are kept in the store: a regular or blocked one of
    // the same name elsewhere shares nothing with them.
    check_plans({
        {.what = "regular and blocked beside optional",
         .mode = ModSyncMode::Mirror,
         .entries = {mod("o", "x", "mods/opt.jar"), mod("r", "y", "mods/sub/opt.jar"),
                     mod("b", "z", "mods/old/opt.jar")},
         .blocked = {"b"},
         .sets = {set("s", true, {"o", "b"})},
         .expected = {"check optional_mods/opt.jar +x", "check minecraft/mods/sub/opt.jar +y",
                      "enable optional_mods/opt.jar -> minecraft/mods/opt.jar"}},
    });
}

// ---------------------------------------------------------------------------
// The scan and the planner over a real mods folder

class ModsFolder : public ::testing::Test {
  protected:
    // Blocks the test until the task is done. Arguments the coroutine takes by reference may be
    // temporaries of the calling expression, because they live until this call returns.
    template <class T>
    T run(utils::runtime::Task<T> task) {
        return runtime.block_on(std::move(task));
    }
    fs::path mods() const { return params.instance_dir_fs.minecraft_dir() / "mods"; }
    // Creates the mods folder on first use, so a test that never calls it starts without one.
    void jar(const std::string& name, const std::vector<archives::ZipEntry>& entries) {
        fs::create_directories(mods());
        archives::write_zip(mods() / name, entries);
    }

    utils::runtime::Runtime runtime{4};
    // Must be declared before `params`, whose initialiser reads this directory's path.
    vantor::test::TemporaryDir dir;
    InstallParams params{utils::paths::InstanceDirFS{dir.path(), "instances/pack"}};
};

TEST_F(ModsFolder, ScansJarsByTheirModIds) {
    // Capturing has to begin before the scan, as the warnings are checked at the end.
    vantor::test::LogCapture log;
    jar("a.jar", {archives::fabric_metadata("alpha")});
    // A second jar with the id "alpha", declared through a different kind of metadata, so that
    // both readers lead to one entry with two paths.
    jar("a-copy.jar", {archives::mods_toml_metadata("alpha")});
    // The upper-case extension does not match "*.jar": the file is never read for its id and ends
    // up among the other paths.
    jar("B.JAR", {archives::fabric_metadata("upper")});
    // Without metadata the id comes from the file name with the version cut off, here "toolbox". A
    // name such as "1234" yields no id, so that jar is logged and left out of both lists.
    jar("toolbox-1.2.jar", {archives::class_entry("A.class", 10)});
    jar("1234.jar", {archives::class_entry("A.class", 10)});
    vantor::test::write_text_file(mods() / "broken.jar", "not a zip");
    vantor::test::write_text_file(mods() / "notes.txt", "x");
    // std::filesystem treats ".jar" as a name without an extension, so it is no jar to the scan.
    vantor::test::write_text_file(mods() / ".jar", "x");
    fs::create_directories(mods() / "sub.jar");
    // Following the link would count a.jar twice under "alpha"; links are listed as other paths
    // instead.
    fs::create_symlink(mods() / "a.jar", mods() / "link.jar");

    auto scanned = run(scan_mods_dir(mods()));
    ASSERT_TRUE(scanned) << scanned.error().message();
    ASSERT_EQ(scanned->local_jars.size(), 2u);
    auto alpha = scanned->local_jars.at("alpha");
    // Directory order is unspecified, so a copy is sorted before comparing. "a-copy.jar" comes
    // first because "-" sorts before ".".
    std::sort(alpha.begin(), alpha.end());
    EXPECT_EQ(alpha, (std::vector<fs::path>{mods() / "a-copy.jar", mods() / "a.jar"}));
    EXPECT_EQ(scanned->local_jars.at("toolbox"),
              (std::vector<fs::path>{mods() / "toolbox-1.2.jar"}));
    auto others = scanned->other_paths;
    std::sort(others.begin(), others.end());
    EXPECT_EQ(others, (std::vector<fs::path>{mods() / ".jar", mods() / "B.JAR", mods() / "link.jar",
                                             mods() / "notes.txt", mods() / "sub.jar"}));

    const auto lines = log.lines();
    // Counts matching lines rather than looking for one, so a warning logged twice fails as well.
    auto logged = [&](const std::string& text) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find("WARN instance::mod_sync - " + text) != std::string::npos;
        });
    };
    EXPECT_EQ(logged("Skipping " + (mods() / "1234.jar").string() + ", failed to extract mod id"),
              1);
    EXPECT_EQ(logged("Failed to read mod id from " + (mods() / "broken.jar").string() +
                     ": failed to read mod jar as zip archive: "),
              1);
    // Uses the scan's own order, not the sorted copy, because the warning lists the paths as the
    // scan stored them.
    EXPECT_EQ(logged("Duplicate mod id locally: alpha at paths: " +
                     (scanned->local_jars.at("alpha")[0]).string() + ", " +
                     (scanned->local_jars.at("alpha")[1]).string()),
              1);
}

// An instance that has no mods folder yet must still be plannable, so neither situation is an
// error.
TEST_F(ModsFolder, AMissingFolderOrAFileInItsPlaceIsEmpty) {
    auto missing = run(scan_mods_dir(mods()));
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, LocalMods{});
    vantor::test::write_text_file(mods(), "a file");
    auto file = run(scan_mods_dir(mods()));
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, LocalMods{});
}

TEST_F(ModsFolder, AnUnreadableFolderFailsThePlan) {
    // Permission bits do not hold back root, so the listing would succeed if the body ran with
    // root's rights.
    vantor::test::as_unprivileged_user(dir.path(), [&] {
        jar("a.jar", {archives::fabric_metadata("alpha")});
        fs::permissions(mods(), fs::perms::none);
        // With no entries and default settings, the listing is the one step left that can fail.
        auto result = run(build_mod_sync_plan({}, ModSyncSettings{}, params));
        // Restored before the assertions, since a failing ASSERT leaves the lambda at once and the
        // folder would stay closed to the cleanup of the temporary directory.
        fs::permissions(mods(), fs::perms::owner_all);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, ModSyncError::Kind::EnumerateMods);
        EXPECT_TRUE(
            result.error().message().starts_with("failed to enumerate mod files: failed to get "
                                                 "files in dir: "))
            << result.error().message();
    });
}

TEST_F(ModsFolder, PlansAgainstTheJarsOnDisk) {
    jar("core.jar", {archives::fabric_metadata("core")});
    jar("mine-1.0.jar", {archives::class_entry("A.class", 10)});
    // A folder at the very path where the optional jar belongs.
    fs::create_directories(mods() / "shaders.jar");
    ModEntry other_os = mod("mac_only", "m");
    // An operating system that matches no real one, so the entry is filtered out on any machine
    // and only two checks remain.
    other_os.os = {"some-other-os"};
    ModEntry shaders = mod("shaders", "sh");
    const ModSyncSettings settings{ModSyncMode::Mirror, {}, {}, {set("fx", true, {"shaders"})}};
    auto result = run(build_mod_sync_plan({mod("core", "c"), other_os, shaders}, settings, params));
    ASSERT_TRUE(result) << result.error().message();

    const fs::path game = params.instance_dir_fs.minecraft_dir();
    const fs::path store = params.instance_dir_fs.optional_mods_dir();
    EXPECT_EQ(result->task_set.check_tasks.size(), 2u);
    EXPECT_EQ(result->task_set.check_tasks[0].path, game / "mods/core.jar");
    EXPECT_EQ(result->task_set.check_tasks[1].path, store / "shaders.jar");
    // core.jar stands at its target and is kept; the folder is not deleted either, because this
    // run is not forced.
    EXPECT_EQ(result->task_set.delete_tasks,
              (std::vector<utils::files::DeleteTask>{{game / "mods/mine-1.0.jar"}}));
    // A folder stands where the optional jar would go: it is not replaced,
    // and the player is told.
    EXPECT_EQ(result->warnings,
              (std::vector<ModSyncWarning>{
                  {ModSyncWarning::Kind::Removed, "mine", game / "mods/mine-1.0.jar"},
                  {ModSyncWarning::Kind::NotPlaced, "shaders", game / "mods/shaders.jar"}}));
    // Only the placement is dropped: the store copy of "shaders" is still checked above.
    EXPECT_TRUE(result->task_set.enable_optional_mod_tasks.empty());

    // A forced run removes the folder first, so the jar goes in its place.
    params.force = true;
    // A plan changes nothing on disk, so this run finds the same jars and folder as the first.
    // Forced runs give no notices, although the user's jar is still in the folder.
    auto forced = run(build_mod_sync_plan({mod("core", "c"), shaders}, settings, params));
    ASSERT_TRUE(forced);
    EXPECT_TRUE(forced->warnings.empty());
    EXPECT_EQ(forced->task_set.enable_optional_mod_tasks,
              (std::vector<install_params::EnableOptionalModTask>{
                  {store / "shaders.jar", game / "mods/shaders.jar"}}));
}

// The count is signed: -1 turned straight into a std::size_t would become a huge limit, so zero
// and negative counts have to be caught before the conversion.
TEST(ModsScan, ConcurrencyFallsBackToFour) {
    EXPECT_EQ(scan_concurrency(12), 12u);
    EXPECT_EQ(scan_concurrency(1), 1u);
    EXPECT_EQ(scan_concurrency(0), 4u);
    EXPECT_EQ(scan_concurrency(-1), 4u);
}

}  // namespace
}  // namespace instance::mod_sync
