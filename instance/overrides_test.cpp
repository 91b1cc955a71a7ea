/*
 * Checks the library corrections at two levels. The first tests pin down the built-in documents
 * themselves: their sizes, order, chosen entries, and how they are parsed and shared. The next
 * ones run the patching and the LWJGL swap on that data, and the fixture at the end repeats them
 * on a small document made for cases such as several matching entries or two sets for one version.
 * Tests that pick a replacement set by index rely on the document order that the first test
 * establishes.
 */
#include "instance/overrides.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "instance/data/documents.hpp"
#include "utils/system/logging.hpp"
#include "utils/system/logging_test_support.hpp"

using instance::version_metadata::Library;

namespace instance::overrides {
namespace {

namespace json = utils::json;
using instance::rules::Rule;

// The other fields start empty, so a library has no downloads, natives or rules unless a test sets
// them, and what shows up later comes from a patch.
Library lib(std::string name) {
    return Library{std::move(name), {}, {}, {}, {}, {}, {}};
}

// Keeps order and repeats, so comparing the result checks positions and not just membership.
std::vector<std::string> names(const std::vector<Library>& libraries) {
    std::vector<std::string> out;
    for (const auto& library : libraries) {
        out.push_back(library.name);
    }
    return out;
}

// Without a name the rule has no os part at all, which differs from an os part whose name is
// absent; rule comparisons in the tests depend on that.
Rule allow_os(std::optional<std::string> name) {
    return Rule{"allow",
                name ? std::optional(rules::Os{std::move(name), std::nullopt}) : std::nullopt,
                std::nullopt};
}
Rule disallow_os(std::string name) {
    return Rule{"disallow", rules::Os{std::move(name), std::nullopt}, std::nullopt};
}

// A SHA-1 digest is 20 bytes, hence 40 hex digits. Upper case is refused, so the documents have to
// keep their digests in lower case.
bool is_sha1(std::string_view text) {
    return text.size() == 40 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// ---- the built-in documents ----

TEST(BuiltinOverrides, SetsAndTheirShape) {
    const auto& doc = library_overrides();
    // These are the groups the swap removes, so a change here changes which libraries vanish from
    // a version's list.
    EXPECT_EQ(doc.lwjgl_group_ids,
              (std::unordered_set<std::string>{"org.lwjgl", "org.lwjgl.lwjgl", "net.java.jinput",
                                               "net.java.jutils"}));
    struct Set {
        const char* version;
        std::size_t entries;
    };
    // Rows stand in document order, since the loop compares by index. Other tests take sets 0, 5
    // and 7 from this order: 3.3.3, 3.2.2 and the 2.9.4 nightly.
    const Set sets[] = {{"3.3.3", 72}, {"3.1.2", 48}, {"3.3.2", 72}, {"3.2.1", 48},
                        {"3.1.6", 48}, {"3.2.2", 56}, {"3.3.1", 63}, {"2.9.4-nightly-20150209", 6}};
    // Has to be fatal: the loop below indexes the document with positions from the table.
    ASSERT_EQ(doc.overrides.size(), std::size(sets));
    for (std::size_t i = 0; i < std::size(sets); ++i) {
        const auto& set = doc.overrides[i];
        EXPECT_EQ(set.version, sets[i].version);
        EXPECT_EQ(set.libraries.size(), sets[i].entries) << set.version;
        for (const auto& library : set.libraries) {
            // Worked out again here because group_of has internal linkage in its own source file.
            // Since each replacement library is itself in an LWJGL group, a second swap removes
            // the set of the first before appending it again.
            std::string group = library.name.substr(0, library.name.find(':'));
            EXPECT_TRUE(doc.lwjgl_group_ids.contains(group)) << library.name;
            EXPECT_TRUE(version_metadata::get_rel_path(library.name)) << library.name;
            ASSERT_TRUE(library.downloads) << library.name;
            // A library may carry a main artifact, classifiers or both; the two kinds are gathered
            // so that the same checks cover them and at least one download is required.
            std::vector<version_metadata::Download> downloads;
            if (library.downloads->artifact) {
                downloads.push_back(*library.downloads->artifact);
            }
            // value_or returns a map by value, which lives only as long as the loop; the entries
            // are copied into the vector for use afterwards.
            for (const auto& [classifier, d] : library.downloads->classifiers.value_or(
                     std::map<std::string, version_metadata::Download>{})) {
                downloads.push_back(d);
            }
            EXPECT_FALSE(downloads.empty()) << library.name;
            for (const auto& d : downloads) {
                EXPECT_TRUE(is_sha1(d.sha1)) << library.name;
                EXPECT_GT(d.size, 0u) << library.name;
                EXPECT_EQ(d.url.scheme(), "https") << library.name;
            }
        }
    }
}

// Returns the first match, or null, as a pointer into the vector, valid while that vector is
// unchanged. Where a name occurs twice the second entry cannot be reached this way.
const Library* find(const std::vector<Library>& libraries, std::string_view name) {
    auto it = std::find_if(libraries.begin(), libraries.end(),
                           [&](const Library& l) { return l.name == name; });
    return it == libraries.end() ? nullptr : &*it;
}

TEST(BuiltinOverrides, TellingEntries) {
    const auto& sets = library_overrides().overrides;
    const auto& v333 = sets[0].libraries;
    // One main jar without rules; natives jars allowed per OS name.
    ASSERT_TRUE(find(v333, "org.lwjgl:lwjgl:3.3.3"));
    // Absent rules are a different state from an empty list, and this expects them absent.
    EXPECT_FALSE(find(v333, "org.lwjgl:lwjgl:3.3.3")->rules);
    const Library* macos = find(v333, "org.lwjgl:lwjgl-glfw-natives-macos:3.3.3");
    ASSERT_TRUE(macos);
    EXPECT_EQ(macos->rules, (std::vector<Rule>{allow_os("osx")}));
    const Library* macos_arm = find(v333, "org.lwjgl:lwjgl-glfw-natives-macos-arm64:3.3.3");
    ASSERT_TRUE(macos_arm);
    // Vector equality fixes the order and number of rules, so a dropped or swapped rule fails too.
    // This jar is listed for both OS names, while the plain macos one above has just "osx".
    EXPECT_EQ(macos_arm->rules, (std::vector<Rule>{allow_os("osx"), allow_os("osx-arm64")}));
    EXPECT_TRUE(find(v333, "org.lwjgl:lwjgl-freetype-natives-macos-patch:3.3.3"));
    // The version part here is "3.3.3-lwjgl.1"; lookups compare the whole name, so "3.3.3" alone
    // would find nothing.
    const Library* linux_arm = find(v333, "org.lwjgl:lwjgl-glfw-natives-linux-arm64:3.3.3-lwjgl.1");
    ASSERT_TRUE(linux_arm);
    EXPECT_EQ(linux_arm->rules, (std::vector<Rule>{allow_os("linux-arm64")}));

    // Up to 3.2.2 natives are classifiers of the module's own artifact.
    const auto& v322 = sets[5].libraries;
    auto glfw = std::count_if(v322.begin(), v322.end(), [](const Library& l) {
        return l.name == "org.lwjgl:lwjgl-glfw:3.2.2";
    });
    EXPECT_EQ(glfw, 2);
    // Both entries share one name, so find would stop at the first. The loop tells them apart by
    // the presence of natives instead.
    const Library* with_natives = nullptr;
    for (const auto& l : v322) {
        if (l.name == "org.lwjgl:lwjgl-glfw:3.2.2" && l.natives) {
            with_natives = &l;
        }
    }
    ASSERT_TRUE(with_natives);
    EXPECT_EQ(
        *with_natives->natives,
        (std::map<std::string, std::string>{
            {"linux", "natives-linux"}, {"osx", "natives-macos"}, {"windows", "natives-windows"}}));
    // A general allow comes first and the exceptions follow, three disallowed platforms in this
    // case.
    EXPECT_EQ(with_natives->rules,
              (std::vector<Rule>{allow_os(std::nullopt), disallow_os("linux-arm64"),
                                 disallow_os("linux-arm32"), disallow_os("osx-arm64")}));

    const auto& v294 = sets[7].libraries;
    auto v294_names = names(v294);
    // The set ignores order. Together with the entry count of 6 checked in the shape test, six
    // distinct names also rule out repeats.
    EXPECT_EQ(
        std::set<std::string>(v294_names.begin(), v294_names.end()),
        (std::set<std::string>{
            "org.lwjgl.lwjgl:lwjgl:2.9.4-nightly-20150209",
            "org.lwjgl.lwjgl:lwjgl_util:2.9.4-nightly-20150209",
            "org.lwjgl.lwjgl:lwjgl-platform:2.9.4-nightly-20150209", "net.java.jinput:jinput:2.0.5",
            "net.java.jinput:jinput-platform:2.0.5", "net.java.jutils:jutils:1.0.0"}));
    for (const auto& l : v294) {
        EXPECT_FALSE(l.rules) << l.name;
    }
}

TEST(BuiltinPatches, EntriesAndTheirEffects) {
    const auto& patches = library_patches();
    ASSERT_EQ(patches.size(), 3u);

    EXPECT_EQ(patches[0].match,
              (std::unordered_set<std::string>{"ca.weblite:java-objc-bridge:1.0.0"}));
    // With no override the matched library passes through unchanged, and the entry's whole effect
    // is the added build.
    EXPECT_FALSE(patches[0].override);
    ASSERT_TRUE(patches[0].additional_libraries);
    ASSERT_EQ(patches[0].additional_libraries->size(), 1u);
    const Library& bridge = patches[0].additional_libraries->front();
    EXPECT_EQ(bridge.name, "ca.weblite:java-objc-bridge:1.1.0-mmachina.1");
    EXPECT_EQ(bridge.rules, (std::vector<Rule>{allow_os("osx-arm64")}));
    EXPECT_EQ(bridge.downloads->artifact->sha1, "369a83621e3c65496348491e533cb97fe5f2f37d");
    EXPECT_EQ(bridge.downloads->artifact->size, 91947u);
    EXPECT_EQ(bridge.downloads->artifact->url.host(), "github.com");

    // 1.11.3 is not in this list, so the added library below would not match the entry even if it
    // were already present in an input.
    std::unordered_set<std::string> speech;
    for (const char* v : {"1.0.10", "1.5", "1.6", "1.7", "1.10.1", "1.10.3", "1.11.2"}) {
        speech.insert(fmt::format("com.mojang:text2speech:{}", v));
    }
    EXPECT_EQ(patches[1].match, speech);
    ASSERT_TRUE(patches[1].override);
    // The matched versions are withdrawn from osx-arm64, the platform for which the entry adds
    // 1.11.3. The two changes belong together: dropping either would leave that platform with no
    // build or with two.
    EXPECT_EQ(patches[1].override->rules,
              (std::vector<Rule>{allow_os(std::nullopt), disallow_os("osx-arm64")}));
    // Absent downloads mean that a matched library keeps its own.
    EXPECT_FALSE(patches[1].override->downloads);
    ASSERT_EQ(patches[1].additional_libraries->size(), 1u);
    const Library& t2s = patches[1].additional_libraries->front();
    EXPECT_EQ(t2s.name, "com.mojang:text2speech:1.11.3");
    EXPECT_EQ(t2s.downloads->artifact->sha1, "f378f889797edd7df8d32272c06ca80a1b6b0f58");
    EXPECT_EQ(t2s.downloads->artifact->size, 13164u);
    EXPECT_EQ(t2s.downloads->artifact->url.host(), "libraries.minecraft.net");

    // "1.1" is a whole-name match, so neither 1.0.0 nor the added 1.1.0-mmachina.1 is affected.
    // This entry widens the rules to osx-arm64 and adds nothing.
    EXPECT_EQ(patches[2].match,
              (std::unordered_set<std::string>{"ca.weblite:java-objc-bridge:1.1"}));
    EXPECT_EQ(patches[2].override->rules,
              (std::vector<Rule>{allow_os("osx"), allow_os("osx-arm64")}));
    EXPECT_FALSE(patches[2].additional_libraries);
}

TEST(BuiltinVersionMap, RunsOfLwjglVersions) {
    const auto& map = lwjgl_version_matches();
    // Equals the sum of the runs listed at the end of this test: 33 + 39 + 73 + 186 + 29 + 38 + 45
    // + 424 = 867. Adding an id means changing both places.
    EXPECT_EQ(map.size(), 867u);
    const std::pair<const char*, const char*> telling[] = {
        {"1.21.1", "3.3.3"},
        {"1.20.4", "3.3.2"},
        {"1.20.1", "3.3.1"},
        {"1.18.2", "3.2.2"},
        {"1.14.2 Pre-Release 4", "3.2.1"},
        {"1.13.2", "3.1.6"},
        {"1.7.10", "2.9.4-nightly-20150209"},
        {"24w14potato", "3.3.2"},
        {"3D Shareware v1.34", "3.2.1"},
    };
    for (const auto& [id, lwjgl] : telling) {
        ASSERT_TRUE(map.contains(id)) << id;
        EXPECT_EQ(map.at(id), lwjgl) << id;
    }
    // Ids outside the map take the path that applies the patches and leaves LWJGL as the version
    // lists it.
    EXPECT_FALSE(map.contains("24w41a"));
    EXPECT_FALSE(map.contains("1.21.4"));

    // The document order: newest first, one contiguous run per LWJGL version.
    auto ordered = json::parse_value(data::lwjgl_version_matches());
    ASSERT_TRUE(ordered);
    struct Run {
        std::string lwjgl;
        std::size_t ids;
        std::string newest;
        std::string oldest;
    };
    std::vector<Run> runs;
    for (const auto& [id, value] : ordered->items()) {
        std::string lwjgl = value.get<std::string>();
        // A run ends as soon as the value changes. If ids of one LWJGL version were split by
        // another, that version would open a second run and the count of runs would exceed 8.
        if (runs.empty() || runs.back().lwjgl != lwjgl) {
            runs.push_back({lwjgl, 0, id, id});
        }
        runs.back().ids++;
        // Overwritten for each id, so it ends up as the last of the run, while newest keeps the id
        // that opened it.
        runs.back().oldest = id;
    }
    const Run expected[] = {
        {"3.3.3", 33, "24w40a", "24w14a"},
        {"3.3.2", 39, "24w14potato", "23w35a"},
        {"3.3.1", 73, "23w33a", "22w16a"},
        {"3.2.2", 186, "22w15a", "1.14.3-pre2"},
        {"3.2.1", 29, "1.14.3-pre1", "19w06a"},
        {"3.1.6", 38, "19w05a", "1.13-pre4"},
        {"3.1.2", 45, "1.13-pre3", "17w43a"},
        {"2.9.4-nightly-20150209", 424, "1.12.2", "rd-132211"},
    };
    ASSERT_EQ(runs.size(), std::size(expected));
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].lwjgl, expected[i].lwjgl);
        EXPECT_EQ(runs[i].ids, expected[i].ids) << expected[i].lwjgl;
        EXPECT_EQ(runs[i].newest, expected[i].newest) << expected[i].lwjgl;
        EXPECT_EQ(runs[i].oldest, expected[i].oldest) << expected[i].lwjgl;
    }
}

TEST(BuiltinDocuments, CompiledInByteForByte) {
    struct Case {
        std::string_view bytes;
        std::size_t size;
        std::string_view head;
    };
    // Sizes are byte counts of the embedded text, so a converted line ending or a lost final
    // newline already shows up. Any edit of a document needs its new size here.
    const Case cases[] = {
        {data::library_overrides(), 302507, "{\n  \"lwjgl_group_ids\": [\n"},
        {data::library_patches(), 2008, "[\n  {\n    \"match\": [\n"},
        {data::lwjgl_version_matches(), 26629, "{\n  \"24w40a\": \"3.3.3\",\n"},
        {data::authlib_injector(), 289, "{\n  \"name\": \"moe.yushi:authlibinjector:1.2.8\",\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.bytes.size(), c.size) << c.head;
        EXPECT_TRUE(c.bytes.starts_with(c.head)) << c.head;
        EXPECT_TRUE(c.bytes.ends_with("}\n") || c.bytes.ends_with("]\n")) << c.head;
        // Guards against a terminating zero being counted as part of the view.
        EXPECT_EQ(c.bytes.find('\0'), std::string_view::npos) << c.head;
    }
}

TEST(BuiltinDocumentsDeathTest, DocumentThatDoesNotParseStopsTheProgram) {
    // In this style the child process runs the test binary afresh instead of continuing from a
    // fork, which matters in a program where other tests start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The text lacks a required field, which is noticed at the closing brace: {"overrides": []} is
    // 17 characters long, hence column 17. The expected text is matched against what the child
    // writes to stderr.
    EXPECT_DEATH(data::parse_builtin<LibraryOverrides>("{\"overrides\": []}",
                                                       "Failed to parse library overrides"),
                 "Failed to parse library overrides: missing field `lwjgl_group_ids` at line 1 "
                 "column 17");
}

TEST(BuiltinDocuments, FirstUseFromManyThreadsBuildsOneValue) {
    std::vector<const void*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // Each thread writes its own slot of a vector that is not resized, so no lock is needed.
        // The index is captured by value because the loop goes on changing it.
        threads.emplace_back([&, i] { seen[i] = &builtin_documents().overrides; });
    }
    // Joining comes before the reads, which makes the writes of the threads visible here.
    for (auto& t : threads) {
        t.join();
    }
    for (const void* p : seen) {
        EXPECT_EQ(p, &library_overrides());
    }
}

// ---- the algorithm on the built-in documents ----

TEST(WithOverrides, ListedVersionSwapsLwjgl) {
    // Five of the seven go: four by the group before the colon, and "org.lwjgl", which has no
    // colon and so is its own group. "org.lwjgl.lwjglx" merely begins like a listed group and
    // stays, since groups are compared whole.
    std::vector<Library> input = {lib("com.mojang:brigadier:1.0.18"),
                                  lib("org.lwjgl.lwjgl:lwjgl:2.9.4"),
                                  lib("net.java.jinput:jinput:2.0.5"),
                                  lib("net.java.jutils:jutils:1.0.0"),
                                  lib("org.lwjgl:lwjgl:3.3.3"),
                                  lib("org.lwjgl.lwjglx:x:1"),
                                  lib("org.lwjgl")};
    auto out = with_overrides(input, "1.12.2");
    std::vector<std::string> expected = {"com.mojang:brigadier:1.0.18", "org.lwjgl.lwjglx:x:1"};
    for (const auto& l : library_overrides().overrides[7].libraries) {
        expected.push_back(l.name);
    }
    EXPECT_EQ(names(out), expected);
    EXPECT_EQ(input.size(), 7u);

    // An empty input still receives the replacement set when the id is known, so the result is not
    // a subset of the input; with an unknown id it stays empty.
    EXPECT_EQ(with_overrides({}, "1.12.2"), library_overrides().overrides[7].libraries);
    EXPECT_TRUE(with_overrides({}, "fabric-loader-0.16.0-1.21").empty());
}

TEST(WithOverrides, StepsAreLoggedUnderTheModuleTarget) {
    // Has to exist before the calls, as it collects what is logged during its lifetime.
    vantor::test::LogCapture capture;
    // One library plus one addition gives the 2 of the first count. Neither is in an LWJGL group,
    // so the six libraries of the 2.9.4 nightly set bring the second count to 8.
    with_overrides(std::vector<Library>{lib("com.mojang:text2speech:1.11.2")}, "1.12.2");
    with_overrides({}, "not-a-game-version");
    for (std::string_view line :
         {"DEBUG instance::overrides - Found main lwjgl version: 2.9.4-nightly-20150209",
          "DEBUG instance::overrides - Modifying library: com.mojang:text2speech:1.11.2",
          "DEBUG instance::overrides - Adding additional libraries for "
          "com.mojang:text2speech:1.11.2",
          "DEBUG instance::overrides - Processed 2 libraries with mojang overrides",
          "DEBUG instance::overrides - Adding override libraries for version "
          "2.9.4-nightly-20150209",
          "DEBUG instance::overrides - Processed 8 libraries with overrides",
          "DEBUG instance::overrides - No main lwjgl version found"}) {
        EXPECT_TRUE(capture.contains(line)) << line;
    }
}

TEST(WithOverrides, LoaderVersionsGetOnlyThePatches) {
    std::vector<Library> input = {lib("org.lwjgl:lwjgl:3.3.3"),
                                  lib("com.mojang:text2speech:1.11.2")};
    // The map is looked up by the exact id, so a loader's id is unknown even though it ends in a
    // game version. The LWJGL entry stays, and the patch addition makes three libraries out of
    // two.
    auto out = with_overrides(input, "fabric-loader-0.16.0-1.21");
    EXPECT_EQ(names(out),
              (std::vector<std::string>{"org.lwjgl:lwjgl:3.3.3", "com.mojang:text2speech:1.11.3",
                                        "com.mojang:text2speech:1.11.2"}));
}

TEST(WithMojangPatches, AdditionsStandBeforeTheirLibrary) {
    Library speech = lib("com.mojang:text2speech:1.11.2");
    // An empty but present record: if the patch cleared downloads, the result would be absent and
    // the comparison below would fail.
    speech.downloads = version_metadata::LibraryDownloads{};
    speech.natives = std::map<std::string, std::string>{{"osx", "natives-osx"}};
    std::vector<Library> input = {lib("a:b:1"), speech, lib("com.mojang:text2speech:1.11.3")};
    auto out = with_mojang_patches(input);
    ASSERT_EQ(names(out), (std::vector<std::string>{"a:b:1", "com.mojang:text2speech:1.11.3",
                                                    "com.mojang:text2speech:1.11.2",
                                                    "com.mojang:text2speech:1.11.3"}));
    EXPECT_EQ(out[0], input[0]);
    // The added library brings its rules from the document; the entry's override is applied to the
    // matched library alone.
    EXPECT_EQ(out[1].rules, (std::vector<Rule>{allow_os("osx-arm64")}));
    // Only the rules change; downloads and natives stay.
    EXPECT_EQ(out[2].rules, (std::vector<Rule>{allow_os(std::nullopt), disallow_os("osx-arm64")}));
    EXPECT_EQ(out[2].downloads, speech.downloads);
    EXPECT_EQ(out[2].natives, speech.natives);
    // Matching is by whole name.
    EXPECT_EQ(out[3], input[2]);
}

TEST(WithOverrides, TwiceAddsThePatchAdditionsAgain) {
    std::vector<Library> input = {lib("ca.weblite:java-objc-bridge:1.0.0")};
    auto once = with_overrides(input, "1.12.2");
    // The first result holds the added bridge, 1.0.0 and six LWJGL libraries, 8 in all. On the
    // second pass 1.0.0 matches again and inserts another bridge, while the LWJGL set is removed
    // and appended anew, giving 9.
    auto twice = with_overrides(once, "1.12.2");
    auto bridges = [](const std::vector<Library>& l) {
        return std::count_if(l.begin(), l.end(), [](const Library& x) {
            return x.name == "ca.weblite:java-objc-bridge:1.1.0-mmachina.1";
        });
    };
    EXPECT_EQ(bridges(once), 1);
    EXPECT_EQ(bridges(twice), 2);
    EXPECT_EQ(twice.size(), once.size() + 1);
}

// ---- the algorithm on a small injected document ----

class InjectedDocuments : public ::testing::Test {
  protected:
    void SetUp() override {
        // Holds a repeated group, a group name without a dot, and two sets for version "1" with
        // another between them. The unknown key "ignored" must not make the parse fail.
        auto o = json::from_str<LibraryOverrides>(R"({
            "lwjgl_group_ids": ["org.x", "org.x", "solo"],
            "overrides": [
                {"version": "1", "libraries": [{"name": "org.x:core:1"}]},
                {"version": "2", "libraries": [{"name": "org.x:core:2"}]},
                {"version": "1", "libraries": [{"name": "org.x:extra:1"}]}
            ],
            "ignored": true
        })");
        // Stops the setup before the result is dereferenced, and prints the parser's message.
        ASSERT_TRUE(o) << o.error().text();
        overrides = *o;
        // All three entries match m:lib:1, each with a different mix of parts. A null part reads
        // as absent, so the second entry adds nothing and the third overrides nothing.
        auto p = json::from_str<std::vector<LibraryPatches>>(R"([
            {"match": ["m:lib:1"], "_comment": "downloads and natives replaced",
             "override": {"downloads": {"classifiers": {"n": {"sha1": "", "url": "https://h/n.jar", "size": 1}}},
                          "natives": {"osx": "n"}},
             "additionalLibraries": [{"name": "org.x:added:1"}, {"name": "m:first:1"}]},
            {"match": ["m:lib:1", "m:other:1"], "override": {"rules": [{"action": "allow"}]},
             "additionalLibraries": null},
            {"match": ["m:lib:1"], "override": null, "additionalLibraries": [{"name": "m:second:1"}]}
        ])");
        ASSERT_TRUE(p) << p.error().text();
        patches = *p;
        // "game-3" maps to a version for which no set exists, and "game-2" is left out on purpose
        // of the lookup tests, so the known, set-less and unknown cases are all covered.
        versions = {{"game-1", "1"}, {"game-3", "3"}};
    }

    // The result refers to the members below rather than copying them, so it must not outlive the
    // fixture, and changes to the members show through it.
    OverrideDocuments documents() const { return {overrides, patches, versions}; }

    LibraryOverrides overrides;
    std::vector<LibraryPatches> patches;
    std::unordered_map<std::string, std::string> versions;
};

TEST_F(InjectedDocuments, DuplicateGroupsCollapse) {
    // Three texts were given, "org.x" twice, so two remain.
    EXPECT_EQ(overrides.lwjgl_group_ids.size(), 2u);
}

TEST_F(InjectedDocuments, EveryMatchingPatchAppliesInOrder) {
    Library input = lib("m:lib:1");
    input.downloads = version_metadata::LibraryDownloads{
        version_metadata::Download{"aa", *utils::url::parse("https://h/a.jar"), 2}, std::nullopt};
    // Starts with a present, empty rule list, which shows that the patch replaces a value that
    // exists and does not just fill a gap.
    input.rules = std::vector<Rule>{};
    // The first entry adds two libraries and sets downloads and natives, the second sets rules,
    // the third adds one more. Since the second has no downloads or natives, it leaves those of
    // the first in place.
    auto out = with_mojang_patches(std::vector<Library>{input}, patches);
    ASSERT_EQ(names(out),
              (std::vector<std::string>{"org.x:added:1", "m:first:1", "m:second:1", "m:lib:1"}));
    const Library& patched = out[3];
    // The override's downloads replace the whole record: no artifact is left.
    ASSERT_TRUE(patched.downloads);
    EXPECT_FALSE(patched.downloads->artifact);
    EXPECT_EQ(patched.downloads->classifiers->size(), 1u);
    EXPECT_EQ(patched.natives, (std::map<std::string, std::string>{{"osx", "n"}}));
    EXPECT_EQ(patched.rules, (std::vector<Rule>{allow_os(std::nullopt)}));
}

TEST_F(InjectedDocuments, ReplacementSetsFollowTheKeptLibraries) {
    // Patching turns these six into nine by adding org.x:added:1, m:first:1 and m:second:1. The
    // groups "org.x" and "solo" then take away four, leaving five; "org.x.y" and "org.xy" are near
    // misses that stay. For game-1 two sets of one library each make seven.
    std::vector<Library> input = {lib("org.x:core:0"), lib("m:lib:1"),     lib("solo"),
                                  lib("solo:x:1"),     lib("org.x.y:z:1"), lib("org.xy:z:1")};
    auto out = with_overrides(input, "game-1", documents());
    // The patch addition of an LWJGL group goes with the rest; every set of
    // the version is appended in document order.
    EXPECT_EQ(names(out),
              (std::vector<std::string>{"m:first:1", "m:second:1", "m:lib:1", "org.x.y:z:1",
                                        "org.xy:z:1", "org.x:core:1", "org.x:extra:1"}));
    // A version without a set loses its LWJGL libraries with nothing in their place.
    EXPECT_EQ(names(with_overrides(input, "game-3", documents())),
              (std::vector<std::string>{"m:first:1", "m:second:1", "m:lib:1", "org.x.y:z:1",
                                        "org.xy:z:1"}));
    // An id the map does not know keeps them.
    EXPECT_EQ(with_overrides(input, "game-2", documents()).size(), input.size() + 3);
}

TEST(OverrideDocumentsJson, ReadErrors) {
    auto missing = json::from_str<LibraryOverrides>(R"({"lwjgl_group_ids": []})");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "missing field `overrides`");
    // An explicit null is fine for the optional override, so the error can come from nothing but
    // the missing match.
    auto no_match = json::from_str<LibraryPatches>(R"({"override": null})");
    ASSERT_FALSE(no_match);
    EXPECT_EQ(no_match.error().message, "missing field `match`");
    // A repeated key in an object is an error, unlike a repeated text inside the match array,
    // which collapses.
    auto twice = json::from_str<LibraryPatches>(R"({"match": [], "match": []})");
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().message, "duplicate field `match`");
    // The set is read as a list of strings first, and TextSet hands the error of that step on, so
    // the message speaks of the element and not of a set.
    auto bad_set = json::from_str<LibraryPatches>(R"({"match": [1]})");
    ASSERT_FALSE(bad_set);
    EXPECT_EQ(bad_set.error().message, "invalid type: integer `1`, expected a string");
}

}  // namespace
}  // namespace instance::overrides
