// Publishing a prepared folder: content rule order and objects, mod
// entries with their OS globs, the mod sync checks, and the parsing of the
// libraries an installer generated.

#include <gtest/gtest.h>

#include "generate/instance.hpp"
#include "generate/test_support.hpp"
#include "testing/archives.hpp"
#include "testing/text_file.hpp"
#include "utils/system/logging.hpp"
#include "utils/system/logging_test_support.hpp"

using instance::content::ContentRule;
using instance::content::ModEntry;
using instance::mod_sync::ModSyncSettings;
using utils::runtime::Task;

namespace generate::instance {
namespace {

namespace content = ::instance::content;
namespace fs = std::filesystem;
using vantor::test::write_text_file;

// Runs the instance generator on small folders written for each test and compares the metadata and
// copy tasks it returns, or its error text, with expected values. The builders make one content
// rule of each kind. Tests on the Publishing fixture first write source files and set its globs
// and mod sync fields, because publish_rules copies those fields into a new spec when it is
// called. The remaining tests call the path comparison, entry checks, glob compiler and library
// parser directly, without a generator run.
ContentRule file_rule(std::string path, bool overwrite = true) {
    return {std::move(path), content::ApplyOn::Update, std::nullopt,
            content::FileRule{std::nullopt, overwrite}};
}

// The body's object list stays empty because the generator fills it; a rule that arrives with
// objects is refused, as RuleErrors shows.
ContentRule directory_rule(std::string path, bool overwrite = true) {
    content::DirectoryRule body;
    body.overwrite = overwrite;
    return {std::move(path), content::ApplyOn::Update, std::nullopt, body};
}

// The version 3 is there to be recognised later: SpecificRulesClaimTheirFiles checks that it
// reaches the published metadata unchanged.
ContentRule options_rule(std::string path) {
    return {std::move(path), content::ApplyOn::Always, 3, content::ConfigOptionsRule{}};
}

// Sorts the paths so that a comparison does not depend on the order in which the folder was
// walked. A rule of another kind gives an empty list, the same as a directory rule without
// objects.
std::vector<std::string> object_paths(const ContentRule& rule) {
    std::vector<std::string> out;
    if (const auto* dir = std::get_if<content::DirectoryRule>(&rule.kind)) {
        for (const auto& object : dir->objects) {
            out.push_back(object.path);
        }
        std::ranges::sort(out);
    }
    return out;
}

// Reads a jar's mod id from its first line "id=<id>"; "none" gives no id.
ModIdReader fake_reader() {
    // The lambda captures nothing and takes the path by value, so the coroutine frame owns what it
    // needs even if the lambda object is gone when the task runs.
    return [](fs::path jar) -> Task<utils::mod_id::ModIdResult> {
        using Failure = utils::mod_id::ExtractModIdError;
        // A folder named like a jar fails here and becomes a ReadJar error, which is how
        // ModJarErrors provokes the I/O message.
        auto bytes = utils::files::read_file_sync(jar);
        if (!bytes) {
            co_return std::unexpected(Failure{Failure::Kind::ReadJar, bytes.error().message()});
        }
        // Compares the whole content, so "none" followed by a newline would fall through to the
        // prefix check and be an error instead of a missing id.
        if (*bytes == "none") {
            co_return std::nullopt;
        }
        if (!bytes->starts_with("id=")) {
            co_return std::unexpected(Failure{Failure::Kind::OpenZip, "bad"});
        }
        // Everything after the three prefix bytes is the id: "id=sodium" gives "sodium", and a
        // trailing newline in the file would become part of it.
        co_return bytes->substr(3);
    };
}

// GoogleTest builds a new fixture object for each test, so globs, mod_sync and served_ start
// fresh. Within one test they keep their values between publish_rules calls, and a test that loops
// over cases has to reset them itself.
class Publishing : public vantor::test::generate::Services {
  protected:
    fs::path source() { return dir.path() / "source"; }

    // The path may name folders that do not exist yet, as "config/x/y.toml" does; the tests rely
    // on the write creating them.
    void put(std::string_view rel, std::string_view text) {
        write_text_file(source() / std::string(rel), text);
    }

    // Builds the spec anew on each call, so one test can publish several times with changed files
    // or globs. The source root is set even when the folder was never created, and the "/pub" base
    // is why expected URLs start with /pub/instances/demo/minecraft.
    std::expected<GeneratedInstance, GenerateError> publish_rules(std::vector<ContentRule> rules) {
        serve_game_once();
        InstanceSpec spec;
        spec.id = "demo";
        spec.minecraft_version = "1.20.1";
        spec.content_rules = std::move(rules);
        spec.source_root = source();
        spec.mod_os_globs = globs;
        spec.mod_sync = mod_sync;
        auto g = generator(spec, PublishSettings{url("/pub"), false});
        // Replaces the generator's own reader so that a mod jar can be a plain text file such as
        // "id=a"; ModIdsFromRealJars leaves the original reader in place.
        g.read_mod_id = fake_reader();
        return generate(std::move(g));
    }

    // Lets a test publish repeatedly, or mix publish_rules with its own generate call, while the
    // game is set up on the server a single time.
    void serve_game_once() {
        if (!served_) {
            serve_game({"1.20.1"});
            served_ = true;
        }
    }

    // Maps a glob to its list of systems. Being a map, it is walked in the text order of the
    // globs, not in the order a test lists them.
    std::map<std::string, std::vector<std::string>> globs;
    ModSyncSettings mod_sync;
    bool served_ = false;
};

TEST(ContentRuleOrder, MostSpecificFirst) {
    std::vector<std::string> paths = {"config", "shaderpacks", "config/sodium.json", "options.txt"};
    // Sorting by "greater than zero" puts the largest path first. Names run backwards, shaderpacks
    // before options.txt before config, and a path inside a folder comes before the folder itself.
    std::ranges::sort(paths, [](const std::string& a, const std::string& b) {
        return compare_rule_paths(a, b) > 0;
    });
    EXPECT_EQ(paths, (std::vector<std::string>{"shaderpacks", "options.txt", "config/sodium.json",
                                               "config"}));
    // Together with the next check this fixes the rank of the first component: "." is below "..",
    // which is below an ordinary name.
    EXPECT_TRUE(compare_rule_paths("./a", "../a") < 0);
    EXPECT_TRUE(compare_rule_paths("../a", "a") < 0);
    // Paths are compared component by component, so a trailing or doubled slash makes no
    // difference to the result.
    EXPECT_TRUE(compare_rule_paths("config/", "config") == 0);
    EXPECT_TRUE(compare_rule_paths("a//b", "a/b") == 0);
    // A path that is a prefix of another is the smaller one. In the descending order used for
    // rules, this is what lets "config/sub" run before "config" and claim its files.
    EXPECT_TRUE(compare_rule_paths("a", "a/b") < 0);
    // Names compare by character value, not alphabetically without case: 'B' is 66 and 'a' is 97.
    EXPECT_TRUE(compare_rule_paths("B", "a") < 0);
}

// Four files lie in the source, and the broad "config" rule is listed first on purpose. It must
// still be handled last and keep just config/x/y.toml, since the two other files in that folder
// have rules of their own.
TEST_F(Publishing, SpecificRulesClaimTheirFiles) {
    put("config/sodium.json", "{}");
    put("config/iris.properties", "shaderPack=x");
    put("config/x/y.toml", "a=1");
    put("options.txt", "fov:1");
    auto generated =
        publish_rules({directory_rule("config"), file_rule("config/sodium.json"),
                       options_rule("config/iris.properties"), file_rule("options.txt")});
    // GoogleTest evaluates the streamed text only when the check fails, so error() is not called
    // on a result that holds a value. ASSERT also leaves the test at that point, which protects
    // the dereferences below.
    ASSERT_TRUE(generated) << generated.error().message();
    const auto& rules = generated->metadata.content_rules;
    ASSERT_EQ(rules.size(), 4u);
    EXPECT_EQ(rules[0].path, "options.txt");
    EXPECT_EQ(rules[1].path, "config/sodium.json");
    EXPECT_EQ(rules[2].path, "config/iris.properties");
    EXPECT_EQ(rules[3].path, "config");
    EXPECT_EQ(object_paths(rules[3]), (std::vector<std::string>{"config/x/y.toml"}));
    EXPECT_EQ(rules[2].version, 3u);

    // The rule went in with no object, so this one was filled in by the generator. Its size of 2
    // is the byte length of "{}".
    const auto& object = *std::get<content::FileRule>(rules[1].kind).object;
    EXPECT_EQ(object.path, "config/sodium.json");
    EXPECT_EQ(object.sha1, sha1_of("{}"));
    EXPECT_EQ(object.size, 2u);
    EXPECT_EQ(object.url.as_str(), server.url("/pub/instances/demo/minecraft/config/sodium.json"));

    fs::path game = dir.path() / "instances/demo/minecraft";
    // A set makes the comparison independent of the order in which the tasks were queued.
    std::set<std::pair<fs::path, fs::path>> copies;
    for (const auto& task : generated->copy_tasks) {
        copies.emplace(task.source, task.target);
    }
    // Three copies for four files: config/iris.properties belongs to the options rule, which takes
    // it away from the directory rule but does not copy it.
    EXPECT_EQ(copies, (std::set<std::pair<fs::path, fs::path>>{
                          {source() / "options.txt", game / "options.txt"},
                          {source() / "config/sodium.json", game / "config/sodium.json"},
                          {source() / "config/x/y.toml", game / "config/x/y.toml"}}));
}

// A more specific rule takes a file from a directory rule only if both have the same overwrite
// flag. The directory has false here and the file rule true, so the file stays in both. The
// options rule does not claim either, though it did in the previous test, where the directory had
// overwrite set.
TEST_F(Publishing, OtherOverwriteFlagDoesNotClaim) {
    put("config/sodium.json", "{}");
    put("config/iris.properties", "shaderPack=x");
    auto generated =
        publish_rules({directory_rule("config", false), file_rule("config/sodium.json"),
                       options_rule("config/iris.properties")});
    ASSERT_TRUE(generated) << generated.error().message();
    // The directory rule is the last one because "config" is a prefix of the other two paths and
    // so sorts below them.
    EXPECT_EQ(object_paths(generated->metadata.content_rules.back()),
              (std::vector<std::string>{"config/iris.properties", "config/sodium.json"}));
}

TEST_F(Publishing, NestedDirectoryRules) {
    put("config/a.txt", "a");
    put("config/sub/b.txt", "b");
    auto generated = publish_rules({directory_rule("config"), directory_rule("config/sub")});
    ASSERT_TRUE(generated) << generated.error().message();
    const auto& rules = generated->metadata.content_rules;
    // The deeper rule now comes first although it was passed second, and b.txt is listed under it
    // alone.
    EXPECT_EQ(object_paths(rules[0]), (std::vector<std::string>{"config/sub/b.txt"}));
    EXPECT_EQ(object_paths(rules[1]), (std::vector<std::string>{"config/a.txt"}));
}

// Covers four ways to end up without objects: a path that does not exist, one that is a regular
// file, an empty folder, and a folder whose single file is claimed by another rule. None of them
// is an error, and all five rules stay in the metadata.
TEST_F(Publishing, EmptyDirectoryRulesAreKeptWithAWarning) {
    put("afile", "x");
    fs::create_directories(source() / "empty");
    put("claimed/only.txt", "x");
    vantor::test::LogCapture logs;
    auto generated =
        publish_rules({directory_rule("missing"), directory_rule("afile"), directory_rule("empty"),
                       directory_rule("claimed"), file_rule("claimed/only.txt")});
    ASSERT_TRUE(generated) << generated.error().message();
    EXPECT_EQ(generated->metadata.content_rules.size(), 5u);
    for (std::string path : {"missing", "afile", "empty", "claimed"}) {
        EXPECT_TRUE(logs.contains("No objects found for rule: " + path)) << path;
    }
}

TEST_F(Publishing, RuleErrors) {
    // Makes "config/dir" a real folder, so the file rule for it reaches the directory message and
    // not the "not found" one.
    put("config/dir/x", "x");
    struct Case {
        ContentRule rule;
        std::string message;
    };
    ContentRule with_object = file_rule("a");
    // A default Object has no useful content; its mere presence in the rule is what gets refused.
    std::get<content::FileRule>(with_object.kind).object = content::Object{};
    ContentRule with_objects = directory_rule("config");
    std::get<content::DirectoryRule>(with_objects.kind).objects.push_back(content::Object{});
    // The paths that leave the game directory are rejected for every rule kind, options rules
    // included. "config/../../x.json" goes down one level and up two, ending one level above the
    // root, so looking at the first component alone would not catch it.
    const Case cases[] = {
        {file_rule("nothing.txt"),
         "failed while collecting include objects: include file not found: nothing.txt"},
        {file_rule("config/dir"),
         "failed while collecting include objects: file include points to a directory: "
         "config/dir"},
        {with_object, "objects must be unset in include rules"},
        {with_objects, "objects must be unset in include rules"},
        {directory_rule("../outside"),
         "failed while collecting include objects: content path leaves the game directory: "
         "\"../outside\""},
        {file_rule("/etc/passwd"),
         "failed while collecting include objects: content path leaves the game directory: "
         "\"/etc/passwd\""},
        {options_rule("config/../../x.json"),
         "failed while collecting include objects: content path leaves the game directory: "
         "\"config/../../x.json\""},
    };
    // Each rule is published alone, because a run reports a single error and a second bad rule
    // would hide behind the first.
    for (const auto& c : cases) {
        auto generated = publish_rules({c.rule});
        ASSERT_FALSE(generated) << c.rule.path;
        EXPECT_EQ(generated.error().message(), c.message);
    }
}

TEST_F(Publishing, ModsRuleIsDroppedAndNoSourceRootMeansNoRules) {
    put("mods/a.jar", "id=a");
    vantor::test::LogCapture logs;
    // Both rules name the same folder, but only the directory kind is dropped. The options rule
    // survives, and its path keeps the trailing slash as written.
    auto generated = publish_rules({directory_rule("mods"), options_rule("mods/")});
    ASSERT_TRUE(generated) << generated.error().message();
    ASSERT_EQ(generated->metadata.content_rules.size(), 1u);
    EXPECT_EQ(generated->metadata.content_rules[0].path, "mods/");
    EXPECT_TRUE(
        logs.contains("Skipping mods directory content rule, mods are now managed separately"));

    // Does nothing when reached after publish_rules, which has already served the game; it keeps
    // this half valid on its own.
    serve_game_once();
    InstanceSpec spec;
    spec.id = "demo";
    spec.minecraft_version = "1.20.1";
    // The spec has a rule but no source_root. The generator then drops the rule with a warning and
    // still succeeds.
    spec.content_rules = {options_rule("options.txt")};
    vantor::test::LogCapture more;
    auto no_root = generate(generator(spec, PublishSettings{url("/pub"), false}));
    ASSERT_TRUE(no_root) << no_root.error().message();
    EXPECT_TRUE(no_root->metadata.content_rules.empty());
    EXPECT_TRUE(more.contains("Ignoring content rules, source_root is not set"));
}

TEST_F(Publishing, ObjectUrlsAreEncoded) {
    put("config/a b.json", "{}");
    // The URL is built from the base, the instance prefix, the "minecraft" folder and the relative
    // path, with the space escaped as %20.
    auto object = run(get_file_object(source(), "config/a b.json", url("/base"), "instances/demo"));
    ASSERT_TRUE(object) << object.error().message();
    EXPECT_EQ(object->url.as_str(), server.url("/base/instances/demo/minecraft/config/a%20b.json"));
}

// Of the eight files, three become entries. The name must end in lower-case ".jar" with something
// before it, which rules out upper.JAR, a.zip, jar and .jar, and nameless.jar is skipped because
// the reader finds no id in it.
TEST_F(Publishing, ModEntriesFromJars) {
    put("mods/sodium.jar", "id=sodium");
    put("mods/iris-mac.jar", "id=iris");
    put("mods/lithium.b.jar", "id=lithium");
    put("mods/upper.JAR", "id=upper");
    put("mods/a.zip", "id=zip");
    put("mods/jar", "id=bare");
    put("mods/.jar", "id=hidden");
    put("mods/nameless.jar", "none");
    globs = {{"*-mac.jar", {"osx"}}, {"*.jar", {"osx", "osx"}}, {"sodium*", {"windows", "linux"}}};
    vantor::test::LogCapture logs;
    auto generated = publish_rules({});
    // sodium.jar matches "*.jar" (osx) and "sodium*" (linux, windows).
    ASSERT_FALSE(generated);
    EXPECT_EQ(generated.error().message(),
              "mod jar matches globs with different OS lists: sodium.jar");

    // Without the "sodium*" glob the rest agree. iris-mac.jar matches both patterns, but {"osx",
    // "osx"} counts as the same list as {"osx"}, and the entry carries the system once.
    globs = {{"*-mac.jar", {"osx"}}, {"*.jar", {"osx", "osx"}}};
    generated = publish_rules({});
    ASSERT_TRUE(generated) << generated.error().message();
    const auto& mods = generated->metadata.mod_entries;
    ASSERT_EQ(mods.size(), 3u);
    EXPECT_EQ(mods[0].mod_id, "iris");
    EXPECT_EQ(mods[0].os, (std::vector<std::string>{"osx"}));
    EXPECT_EQ(mods[0].object.path, "mods/iris-mac.jar");
    EXPECT_EQ(mods[0].object.url.as_str(),
              server.url("/pub/instances/demo/minecraft/mods/iris-mac.jar"));
    EXPECT_EQ(mods[1].mod_id, "lithium");
    EXPECT_EQ(mods[2].mod_id, "sodium");
    EXPECT_TRUE(logs.contains("Skipping " + (source() / "mods/nameless.jar").string() +
                              ", failed to extract mod id"));
    fs::path game = dir.path() / "instances/demo/minecraft";
    // A skipped jar is not copied either, so the number of tasks equals the number of entries.
    ASSERT_EQ(generated->copy_tasks.size(), 3u);
    EXPECT_EQ(generated->copy_tasks[0].source, source() / "mods/iris-mac.jar");
    EXPECT_EQ(generated->copy_tasks[0].target, game / "mods/iris-mac.jar");
}

// Uses the generator's own jar reader on real archives, unlike the tests that go through
// publish_rules.
TEST_F(Publishing, ModIdsFromRealJars) {
    namespace archives = vantor::test::archives;
    fs::create_directories(source() / "mods");
    archives::write_zip(
        source() / "mods/sodium-fabric-0.5.8+mc1.20.1.jar",
        {{"fabric.mod.json", R"({"schemaVersion":1,"id":"sodium","version":"0.5.8"})"}});
    // This archive has a class file and no mod metadata, and its entry gets the id "plain", the
    // file name without its extension.
    archives::write_zip(source() / "mods/plain.jar", {{"a/b.class", "x"}});
    vantor::test::write_text_file(source() / "mods/broken.jar", "not a zip");
    serve_game_once();
    InstanceSpec spec;
    spec.id = "demo";
    spec.minecraft_version = "1.20.1";
    spec.source_root = source();
    // One jar that cannot be opened fails the whole run; it is not skipped the way a jar without
    // an id is.
    auto failed = generate(generator(spec, PublishSettings{url("/pub"), false}));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, GenerateError::Kind::ModIdExtract);
    EXPECT_NE(failed.error().message().find("broken.jar: failed to read mod jar as zip archive"),
              std::string::npos)
        << failed.error().message();

    fs::remove(source() / "mods/broken.jar");
    auto generated = generate(generator(spec, PublishSettings{url("/pub"), false}));
    ASSERT_TRUE(generated) << generated.error().message();
    std::vector<std::string> ids;
    for (const auto& entry : generated->metadata.mod_entries) {
        ids.push_back(entry.mod_id);
    }
    // "sodium" comes from the id in fabric.mod.json, since the file name would have given a much
    // longer one.
    EXPECT_EQ(ids, (std::vector<std::string>{"plain", "sodium"}));
}

TEST_F(Publishing, ModJarErrors) {
    struct Case {
        std::function<void()> prepare;
        std::string message;
    };
    // A folder ending in ".jar" is not filtered out by type and fails on reading. In the duplicate
    // case a-win.jar is for windows, while a.jar matches no glob and so counts for every system,
    // which makes them overlap on windows. System names are matched exactly, so "Linux" is refused
    // like "macos".
    const Case cases[] = {
        {[&] { fs::create_directories(source() / "mods/folder.jar"); },
         "failed to extract mod id from " + (source() / "mods/folder.jar").string() +
             ": file I/O failed while reading mod jar: "},
        {[&] { put("mods/broken.jar", "PK"); }, "failed to extract mod id from " +
                                                    (source() / "mods/broken.jar").string() +
                                                    ": failed to read mod jar as zip archive: bad"},
        {[&] {
             mod_sync.blocked = {"optifine"};
             put("mods/of.jar", "id=optifine");
         },
         "blocked mod id appears in mod pack: optifine"},
        {[&] {
             put("mods/a-win.jar", "id=a");
             put("mods/a.jar", "id=a");
             globs = {{"*-win.jar", {"windows"}}};
         },
         "mod id appears in more than one jar for the same OS: a"},
        {[&] {
             put("mods/a.jar", "id=a");
             globs = {{"*.jar", {"macos"}}};
         },
         "unknown OS 'macos', expected one of windows, osx, linux"},
        {[&] {
             put("mods/a.jar", "id=a");
             globs = {{"*.jar", {"Linux"}}};
         },
         "unknown OS 'Linux', expected one of windows, osx, linux"},
        {[&] {
             put("mods/a.jar", "id=a");
             globs = {{"[z-a].jar", {"osx"}}};
         },
         "invalid mod glob '[z-a].jar': error parsing glob '[z-a].jar': invalid range; 'z' > 'a'"},
    };
    for (const auto& c : cases) {
        // Files, globs and sync settings of the previous case must go before prepare runs, or an
        // old broken jar would fail the next case with the wrong message.
        fs::remove_all(source());
        fs::create_directories(source() / "mods");
        globs.clear();
        mod_sync = {};
        c.prepare();
        auto generated = publish_rules({});
        ASSERT_FALSE(generated) << c.message;
        // Compares the start only, because the read error ends with a system message that is not
        // spelled out in the table.
        EXPECT_TRUE(generated.error().message().starts_with(c.message))
            << generated.error().message();
    }
}

TEST_F(Publishing, NoModsFolderMeansNoEntriesAndNoGlobCheck) {
    // "{a" is an invalid glob, yet the run succeeds: patterns are not compiled when there is no
    // mods folder to apply them to.
    globs = {{"{a", {"osx"}}};
    auto generated = publish_rules({});
    ASSERT_TRUE(generated) << generated.error().message();
    EXPECT_TRUE(generated->metadata.mod_entries.empty());
    // A regular file called "mods" is treated like a missing folder, with the bad glob still in
    // place.
    put("mods", "a file");
    generated = publish_rules({});
    ASSERT_TRUE(generated) << generated.error().message();
}

TEST(ModEntries, DuplicateIdsOnlyForDisjointSystems) {
    auto entry = [](std::string id, std::vector<std::string> os) {
        return ModEntry{std::move(id), content::Object{}, std::move(os)};
    };
    EXPECT_TRUE(
        validate_duplicate_mod_ids({entry("a", {"osx"}), entry("a", {"windows", "linux"})}));
    EXPECT_TRUE(validate_duplicate_mod_ids({entry("a", {}), entry("b", {})}));
    // An empty system list stands for all systems, so it collides with "osx" and with another
    // empty list. In the third pair the shared "linux" is enough, even though the lists differ.
    for (auto pair : {std::vector{entry("a", {"osx"}), entry("a", {})},
                      std::vector{entry("a", {}), entry("a", {})},
                      std::vector{entry("a", {"osx", "linux"}), entry("a", {"linux"})}}) {
        auto checked = validate_duplicate_mod_ids(pair);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().message(),
                  "mod id appears in more than one jar for the same OS: a");
    }
    std::vector<ModEntry> entries = {entry("b", {"1"}), entry("ab", {}), entry("a", {"x"}),
                                     entry("b", {"2"})};
    // Sorts by id, a prefix before the longer name. The values "1" and "2" serve just to tell the
    // two "b" entries apart; sorting does not check that they are real systems.
    sort_mod_entries(entries);
    EXPECT_EQ(entries[0].mod_id, "a");
    EXPECT_EQ(entries[1].mod_id, "ab");
    EXPECT_EQ(entries[2].os, (std::vector<std::string>{"1"}));
    EXPECT_EQ(entries[3].os, (std::vector<std::string>{"2"}));
}

TEST(ModEntries, SyncPolicyChecks) {
    auto pack = std::vector<ModEntry>{{"a", {}, {}}, {"b", {}, {}}};
    auto set = [](std::string id, std::vector<std::string> mods) {
        return ::instance::mod_sync::OptionalModSet{std::move(id), {}, false, std::move(mods)};
    };
    struct Case {
        ModSyncSettings sync;
        std::vector<ModEntry> entries;
        std::string message;  // empty: accepted
    };
    using M = ModSyncSettings;
    // The second list of M holds ids that must be in the pack, the third holds blocked ids that
    // must not be, and the fourth holds the optional sets. The order of the checks shows in the
    // mixed cases: with "c" both overridden and blocked, its absence is reported, and with "a" in
    // both, the block is, each ahead of the duplicate policy. Naming "c" twice in one list also
    // counts as a duplicate.
    const Case cases[] = {
        {M{{}, {"a"}, {"c"}, {}}, pack, ""},
        {M{{}, {"c"}, {}, {}}, pack, "optional/required override not present in mod pack: c"},
        {M{{}, {"c"}, {}, {}}, {}, "optional/required override not present in mod pack: c"},
        {M{{}, {}, {"c"}, {}}, {}, ""},
        {M{{}, {}, {"a"}, {}}, pack, "blocked mod id appears in mod pack: a"},
        {M{{}, {}, {"c", "c"}, {}}, pack, "mod id appears in more than one mod sync policy: c"},
        {M{{}, {"a"}, {}, {set("s", {"a"})}}, pack,
         "mod id appears in more than one mod sync policy: a"},
        {M{{}, {"c"}, {"c"}, {}}, pack, "optional/required override not present in mod pack: c"},
        {M{{}, {"a"}, {"a"}, {}}, pack, "blocked mod id appears in mod pack: a"},
        {M{{}, {}, {}, {set("s", {"a"}), set("s", {"b"})}}, pack,
         "duplicate optional mod set id: s"},
        {M{{}, {}, {}, {set("s", {"a"}), set("t", {"b"})}}, pack, ""},
    };
    for (const auto& c : cases) {
        auto checked = check_mod_sync(c.entries, c.sync);
        if (c.message.empty()) {
            EXPECT_TRUE(checked) << checked.error().message();
        } else {
            ASSERT_FALSE(checked) << c.message;
            EXPECT_EQ(checked.error().message(), c.message);
        }
    }
}

TEST_F(Publishing, GivenModEntriesAreSortedCheckedAndNotCopied) {
    serve_game_once();
    InstanceSpec spec;
    spec.id = "demo";
    spec.minecraft_version = "1.20.1";
    spec.mod_sync.required = {"a"};
    // Passed in unsorted, with the required "a" second. The result has "a" first, and as no
    // publish settings are given there is nothing to copy.
    std::vector<ModEntry> given = {{"b", {}, {}}, {"a", {}, {"osx"}}};
    auto generated = generate(generator(spec), given);
    ASSERT_TRUE(generated) << generated.error().message();
    ASSERT_EQ(generated->metadata.mod_entries.size(), 2u);
    EXPECT_EQ(generated->metadata.mod_entries[0].mod_id, "a");
    EXPECT_TRUE(generated->copy_tasks.empty());

    // A required id with no entries at all fails in local mode too.
    auto none = generate(generator(spec));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "optional/required override not present in mod pack: a");
}

TEST(Globs, MatchAndRefuse) {
    struct Case {
        std::string glob;
        std::string name;
        bool matches;
    };
    const Case cases[] = {
        {"*.jar", "a.jar", true},
        {"*.jar", "a.JAR", false},
        {"*.jar", "dir/a.jar", true},
        {"?.jar", "ab.jar", false},
        {"?.jar", "é.jar", true},
        {"[ab].jar", "b.jar", true},
        {"[!ab].jar", "b.jar", false},
        {"[^ab].jar", "c.jar", true},
        {"[a-c]x", "bx", true},
        {"[]]x", "]x", true},
        {"[a-]x", "-x", true},
        {"{iris,sodium}*.jar", "sodium-1.jar", true},
        {"{iris,sodium}*.jar", "lith.jar", false},
        {"\\*.jar", "*.jar", true},
        {"\\*.jar", "a.jar", false},
        {"**/x.jar", "x.jar", true},
        {"**/x.jar", "a/b/x.jar", true},
        {"a/**", "a/b/c", true},
        {"**", "anything", true},
        {"a.(jar)", "a.(jar)", true},
        {"a+.jar", "aa.jar", false},
        {"*-mac.jar", "x-mac.jar", true},
    };
    for (const auto& c : cases) {
        auto glob = Glob::compile(c.glob);
        ASSERT_TRUE(glob) << c.glob << ": " << glob.error().message();
        EXPECT_EQ(glob->matches(c.name), c.matches) << c.glob << " ~ " << c.name;
    }
    struct Bad {
        std::string glob;
        std::string message;
    };
    // "[]" is unclosed and not empty, because its "]" is read as the first member of the class.
    // Two stars are accepted only as a whole path component, which refuses "a**" and "***" alike.
    const Bad bad[] = {
        {"a**", "invalid use of **; must be one path component"},
        {"**a", "invalid use of **; must be one path component"},
        {"a/***", "invalid use of **; must be one path component"},
        {"[ab", "unclosed character class; missing ']'"},
        {"[]", "unclosed character class; missing ']'"},
        {"[z-a]", "invalid range; 'z' > 'a'"},
        {"a}", "unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)"},
        {"{a,b", "unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)"},
        {"{a,{b}}", "nested alternate groups are not allowed"},
        {"a\\", "dangling '\\'"},
        {"{a,}", "empty alternative in alternate group"},
    };
    for (const auto& b : bad) {
        auto glob = Glob::compile(b.glob);
        ASSERT_FALSE(glob) << b.glob;
        EXPECT_EQ(glob.error().message(), b.message) << b.glob;
    }
}

TEST(ExtraForgeLibs, NamesFromTheMavenLayout) {
    vantor::test::TemporaryDir temp;
    fs::path libraries = temp.path() / "libraries";
    struct Case {
        std::string rel;
        std::string name;  // or the error message
        bool ok;
    };
    // Read from the right, a path is jar, version, artifact, and the rest is the group. In
    // "forge-1.0universal" there is no dash after the version, so the remainder joins it without a
    // colon. "forge/1.0/forge-1.0.jar" leaves no piece for the group, and c-1.0 does not start
    // with the "b-1.0" its folders call for.
    const Case cases[] = {
        {"net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-universal.jar",
         "net.minecraftforge:forge:1.20.1-47.2.0:universal", true},
        {"org/ow2/asm/asm/9.5/asm-9.5.jar", "org.ow2.asm:asm:9.5", true},
        {"x/forge/1.0/forge-1.0universal.jar", "x:forge:1.0universal", true},
        {"a/b/1.0/b-1.0-natives-linux-x64.jar", "a:b:1.0:natives:linux:x64", true},
        {"forge/1.0/forge-1.0.jar", "invalid forge library layout under libraries dir: ", false},
        {"a/b/1.0/c-1.0.jar", "bad library name: c-1.0", false},
    };
    for (const auto& c : cases) {
        fs::path jar = libraries / c.rel;
        write_text_file(jar, "x");
        auto parsed = parse_extra_forge_lib(jar, libraries);
        if (c.ok) {
            // The result has two layers: the outer one tells an error, the inner one a file that
            // was skipped, and both must hold a value here.
            ASSERT_TRUE(parsed && *parsed) << c.rel;
            EXPECT_EQ((*parsed)->name, c.name);
            EXPECT_EQ((*parsed)->rel, c.rel);
        } else {
            ASSERT_FALSE(parsed) << c.rel;
            EXPECT_TRUE(parsed.error().message().starts_with(c.name)) << parsed.error().message();
        }
    }
    // These are skipped and not refused: the name check comes before any look at the layout, and
    // it wants a lower-case ".jar" with a name in front.
    for (std::string rel :
         {"a/b/1.0/b-1.0.jar.sha1", "a/b/1.0/README", "a/b/1.0/.jar", "a/b/1.0/lib.JAR"}) {
        write_text_file(libraries / rel, "x");
        auto parsed = parse_extra_forge_lib(libraries / rel, libraries);
        ASSERT_TRUE(parsed) << rel;
        EXPECT_FALSE(*parsed) << rel;
    }
    // The name passes as a jar, so this checks that the file type is tested too.
    fs::create_directories(libraries / "a/b/1.0/dir.jar");
    EXPECT_FALSE(*parse_extra_forge_lib(libraries / "a/b/1.0/dir.jar", libraries));
    // The jar has to exist, since a missing file would be skipped before the parser compares it
    // with the libraries folder.
    write_text_file(temp.path() / "elsewhere/a/b/1/b-1.jar", "x");
    auto outside = parse_extra_forge_lib(temp.path() / "elsewhere/a/b/1/b-1.jar", libraries);
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().kind, ExtraForgeLibsError::Kind::OutsideLibrariesDir);
}

}  // namespace
}  // namespace generate::instance
