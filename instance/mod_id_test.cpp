/*
 * Checks the mod id search on archives built in memory: which metadata file answers, which broken
 * input ends the search, in what order nested jars are visited and where the size bounds lie. A
 * table of cases is turned into zip bytes, searched synchronously, and the result is flattened to
 * one text by outcome or kind_of so that a plain string comparison covers ids, absence and errors.
 * The file tests go through the asynchronous calls on a runtime and also count captured log lines.
 * The last tests cover the pure text helpers: guessing from a file name, repairing legacy JSON and
 * picking the first id.
 */
#include "instance/mod_id.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/archives.hpp"
#include "testing/temp_dir.hpp"
#include "testing/text_file.hpp"
#include "utils/async/runtime.hpp"
#include "utils/system/logging.hpp"
#include "utils/system/logging_test_support.hpp"

namespace utils::mod_id {
namespace {

namespace fs = std::filesystem;
using namespace vantor::test::archives;
using Kind = ExtractModIdError::Kind;

// What a search gives, as one text: the id, "none", or the error's kind
// name and message.
std::string outcome(const ModIdResult& result) {
    // The error branch has to come first, because looking through a failed result for its value is
    // undefined behaviour.
    if (!result) {
        return result.error().debug();
    }
    return result->value_or("none");
}

// Builds the archive in memory and searches it synchronously, so a case needs neither a file nor a
// runtime. A failure comes back as its full debug text, which lets the bound tests compare whole
// messages.
std::string search(const std::vector<ZipEntry>& entries) {
    return outcome(extract_mod_id_from_bytes_sync(zip_bytes(entries)));
}

ZipEntry entry(std::string name, std::string data) {
    return {.name = std::move(name), .data = std::move(data)};
}

// Reduces an error to the name before its first parenthesis: Limit("...") becomes "Limit". A
// success gets the prefix "ok: ", so an id spelled like an error kind could not pass for one.
std::string kind_of(const ModIdResult& result) {
    if (result) {
        return "ok: " + result->value_or("none");
    }
    // If the text held no parenthesis, find would give npos and substr would keep the whole text.
    return result.error().debug().substr(0, result.error().debug().find('('));
}

// The order of the entries is the order in the archive, which several cases turn round on purpose
// to show that it does not decide the answer. Only equal names depend on it.
struct SearchCase {
    std::string what;
    std::vector<ZipEntry> entries;
    std::string expected;  // the id, "none", or the error kind
};

// A well-formed file without a usable id lets the search go on to the next one, whether the id is
// missing, empty or a number. The legacy cases differ: an empty modList is still a list, so it
// answers "none" and the modid "solo" beside it is not consulted.
TEST(ModIdSearch, TakesTheFirstMetadataFileThatNamesAnId) {
    // Valid TOML with a mod table but no modId, so the step to the next file comes from the
    // missing id and not from a parse error.
    const std::string toml_without_id = "[[mods]]\nversion=\"1\"\n";
    const std::vector<SearchCase> cases = {
        {"fabric", {fabric_metadata("glimmer")}, "glimmer"},
        {"neoforge", {mods_toml_metadata("anvil", "META-INF/neoforge.mods.toml")}, "anvil"},
        {"forge", {mods_toml_metadata("toolbox")}, "toolbox"},
        {"legacy array", {mcmod_info_metadata("old")}, "old"},
        {"legacy under META-INF", {entry("META-INF/mcmod.info", R"([{"modid":"meta"}])")}, "meta"},
        {"legacy modList",
         {entry("mcmod.info", R"({"modListVersion":2,"modList":[{"modid":"a"}]})")},
         "a"},
        {"legacy object", {entry("mcmod.info", R"({"modid":"solo"})")}, "solo"},
        {"legacy empty modList wins over modid",
         {entry("mcmod.info", R"({"modid":"solo","modList":[]})")},
         "none"},
        {"fabric before forge",
         {mods_toml_metadata("forge_id"), fabric_metadata("fabric_id")},
         "fabric_id"},
        {"neoforge without modId falls to mods.toml",
         {entry("META-INF/neoforge.mods.toml", toml_without_id), mods_toml_metadata("second")},
         "second"},
        {"empty fabric id goes on",
         {entry("fabric.mod.json", R"({"id":""})"),
          mods_toml_metadata("next", "META-INF/neoforge.mods.toml")},
         "next"},
        {"numeric fabric id goes on",
         {entry("fabric.mod.json", R"({"id":5})"), mods_toml_metadata("next")},
         "next"},
        {"fabric document not an object", {entry("fabric.mod.json", "[1]")}, "none"},
        {"raw line break inside a string",
         {entry("fabric.mod.json", "{\"id\":\"lb\",\"description\":\"one\ntwo\"}")},
         "lb"},
        {"byte-order mark and invalid UTF-8",
         {entry("fabric.mod.json", "\xEF\xBB\xBF{\"id\":\"bom\",\"name\":\"\xff\xfe\"}")},
         "bom"},
        {"id kept exactly as stored", {fabric_metadata(" Mixed.Case ")}, " Mixed.Case "},
        {"names are case-sensitive", {entry("Fabric.mod.json", R"({"id":"x"})")}, "none"},
        {"a leading slash is another name", {entry("/fabric.mod.json", R"({"id":"x"})")}, "none"},
        {"the last of two equal names wins",
         {entry("fabric.mod.json", R"({"id":"first"})"),
          entry("fabric.mod.json", R"({"id":"last"})")},
         "last"},
        {"no metadata", {class_entry("a/B.class", 64)}, "none"},
        {"cccmod blank line inside a string",
         {entry("cccmod.info", "[{\"modid\":\"ccc\",\"description\":\"one\n\ntwo\"}]")},
         "ccc"},
        {"cccmod with CRLF line ends",
         {entry("cccmod.info", "[{\r\n\"modid\":\"crlf\",\r\n\"description\":\"a\r\nb\"\r\n}]")},
         "crlf"},
        {"mcmod blank line inside a string",
         {entry("mcmod.info", "[{\"modid\":\"mc\",\"description\":\"one\n\ntwo\"}]")},
         "mc"},
    };
    for (const auto& c : cases) {
        // The case's label is printed on a mismatch, and since EXPECT does not stop the test, the
        // remaining cases still run.
        EXPECT_EQ(search(c.entries), c.expected) << c.what;
    }
}

// The counterpart of the test above: a file that cannot be read or parsed is an error, not a
// missing id. In the first case the good mods.toml would give "never" if the search stepped over
// the malformed JSON before it.
TEST(ModIdSearch, TheFirstBrokenMetadataFileEndsTheSearch) {
    const std::vector<SearchCase> cases = {
        {"malformed fabric before a good mods.toml",
         {entry("fabric.mod.json", "{\"id\": oops}"), mods_toml_metadata("never")},
         "ParseJson"},
        {"blank line between neimod members",
         {entry("neimod.info", "[{\"modid\":\"nei\",\n\n\"name\":\"x\"}]")},
         "ParseJson"},
        {"mods.toml that is not TOML",
         {entry("META-INF/mods.toml", "[[mods]\nmodId=")},
         "ParseToml"},
        {"bad checksum",
         {{.name = "fabric.mod.json", .data = R"({"id":"x"})", .bad_crc = true}},
         "ReadJar"},
        {"unknown compression method",
         {{.name = "fabric.mod.json", .data = R"({"id":"x"})", .method_override = 99}},
         "OpenZip"},
        {"recorded size smaller than the data",
         {{.name = "fabric.mod.json",
           .data = R"({"id":"x"})",
           .method = ZipEntry::Method::Stored,
           .declared_size = 3}},
         "ReadJar"},
    };
    for (const auto& c : cases) {
        // Only the kind is compared here, so the wording of the messages can change without
        // touching this table.
        EXPECT_EQ(kind_of(extract_mod_id_from_bytes_sync(zip_bytes(c.entries))), c.expected)
            << c.what;
    }
    EXPECT_EQ(kind_of(extract_mod_id_from_bytes_sync("not a zip at all")), "OpenZip");
    EXPECT_EQ(kind_of(extract_mod_id_from_bytes_sync("")), "OpenZip");
    // An archive with no entries is still a valid zip, so it yields no id, whereas the empty byte
    // string in the check before it is no zip at all.
    EXPECT_EQ(kind_of(extract_mod_id_from_bytes_sync(zip_bytes({}))), "ok: none");
}

// zip_bytes knows nothing of the stub, so the offsets it records count from the start of the
// archive and are too small by stub.size() once the stub stands in front. The reader has to work
// out that shift to find any entry.
TEST(ModIdSearch, DataBeforeTheArchiveIsPassedOver) {
    // A launcher script in front of the archive, as self-running jars have.
    const std::string stub = "#!/bin/sh\nexec java -jar \"$0\" \"$@\"\n";
    // The large class entry first and the fifty small ones after put data on both sides of the
    // metadata entry, so it is neither at the start nor at the end of the archive.
    std::vector<ZipEntry> entries = {class_entry("A.class", 3000), mods_toml_metadata("stubbed")};
    for (int i = 0; i < 50; ++i) {
        entries.push_back(class_entry("c/" + std::to_string(i) + ".class", 100));
    }
    EXPECT_EQ(outcome(extract_mod_id_from_bytes_sync(stub + zip_bytes(entries))), "stubbed");
}

// The order is by the bytes of the full entry name, not by place in the archive: 'B' (0x42) sorts
// before 'a' (0x61), so B.jar answers before a.jar. Each nested jar is searched to its depths
// before its next sibling.
TEST(ModIdSearch, NestedJarsAreSearchedInNameOrderDepthFirst) {
    const auto a = nested_jar("META-INF/jarjar/a.jar", {fabric_metadata("from_a")});
    const auto b = nested_jar("META-INF/jarjar/b.jar", {fabric_metadata("from_b")});
    const auto capital_b = nested_jar("META-INF/jarjar/B.jar", {fabric_metadata("from_B")});
    // This a.jar has no metadata of its own, only another jar within. Getting "from_a_z" ahead of
    // "from_b" therefore proves that the search goes down before it goes sideways.
    const auto deep =
        nested_jar("META-INF/jarjar/a.jar",
                   {nested_jar("META-INF/jarjar/z.jar", {mods_toml_metadata("from_a_z")})});
    // In the climbing case the outer "../fabric.mod.json" does not equal the metadata name and is
    // ignored, while the nested name still begins with META-INF/jarjar/ and ends in .jar, so that
    // jar is searched.
    const std::vector<SearchCase> cases = {
        {"a before b whatever the archive order", {b, a}, "from_a"},
        {"bytes order puts capitals first", {a, capital_b}, "from_B"},
        {"a nested jar's own nested jar before the next sibling", {b, deep}, "from_a_z"},
        {"subfolders count",
         {nested_jar("META-INF/jarjar/libs/x.jar", {mcmod_info_metadata("sub")})},
         "sub"},
        {"other files are never searched",
         {entry("META-INF/jarjar/metadata.json", "{}"), entry("META-INF/jarjar/a.jar.txt", "PK")},
         "none"},
        {"the outer metadata wins", {a, fabric_metadata("outer")}, "outer"},
        {"a climbing name is just a name: read, never placed",
         {entry("../fabric.mod.json", R"({"id":"climb"})"),
          nested_jar("META-INF/jarjar/../../up.jar", {fabric_metadata("from_up")})},
         "from_up"},
        {"a nested jar without an id lets the next one answer",
         {nested_jar("META-INF/jarjar/a.jar", {class_entry("A.class", 8)}), b},
         "from_b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(search(c.entries), c.expected) << c.what;
    }
    // A broken nested jar fails the whole jar, even before a good one.
    EXPECT_EQ(kind_of(extract_mod_id_from_bytes_sync(
                  zip_bytes({entry("META-INF/jarjar/0.jar", "not a zip"), a}))),
              "OpenZip");
}

// A chain of `levels` jars nested inside one another, the innermost naming
// "deep".
std::vector<ZipEntry> nesting(std::size_t levels) {
    std::vector<ZipEntry> entries = {fabric_metadata("deep")};
    for (std::size_t i = 0; i < levels; ++i) {
        // Each turn wraps the whole list so far into a single jar. With 0 levels the metadata lies
        // in the outer jar itself; with 4 the search must open four jars below the outer one.
        entries = {nested_jar("META-INF/jarjar/n.jar", entries)};
    }
    return entries;
}

// Each bound is met just past its edge, and the nesting and entry bounds also exactly at it, so an
// off-by-one in either direction shows. The full messages are compared because they must name the
// entry and the bound.
TEST(ModIdBounds, AJarPastABoundYieldsNoIdAndSaysWhich) {
    // The padding alone is 4 MiB, so the JSON around it takes the document a few bytes over. It is
    // otherwise valid and names an id, which leaves size as the only ground for refusal.
    const std::string big_json = R"({"id":"big","pad":")" + std::string((4u << 20), ' ') + "\"}";
    std::vector<ZipEntry> many;
    // 65537 is one more than the 65536 entries allowed. The entries are empty, so no size bound is
    // reached first.
    for (std::size_t i = 0; i < 65537; ++i) {
        many.push_back({.name = "c/" + std::to_string(i), .method = ZipEntry::Method::Stored});
    }
    // The padding is stored uncompressed, so the zip headers around its 64 MiB push the nested jar
    // just past the bound.
    const std::string huge_nested = zip_bytes({{.name = "zeros",
                                                .data = std::string(64u << 20, '\0'),
                                                .method = ZipEntry::Method::Stored}});

    // Four levels are the deepest that still answer; the fifth is refused by the next check.
    EXPECT_EQ(search(nesting(4)), "deep");
    EXPECT_EQ(
        search(nesting(5)),
        R"(Limit("nested jar \"META-INF/jarjar/n.jar\" is deeper than 4 levels of nesting"))");
    EXPECT_EQ(search({entry("fabric.mod.json", big_json)}),
              R"(Limit("metadata entry \"fabric.mod.json\" is larger than 4 MiB"))");
    EXPECT_EQ(search({entry("META-INF/jarjar/bomb.jar", huge_nested)}),
              R"(Limit("nested jar \"META-INF/jarjar/bomb.jar\" is larger than 64 MiB"))");
    // The classic end record of a zip counts entries in 16 bits, at most 65535, so these archives
    // need the zip64 end record to state their true count.
    EXPECT_EQ(outcome(extract_mod_id_from_bytes_sync(zip_bytes(many, {.zip64_end = true}))),
              R"(Limit("the archive lists 65537 entries, more than 65536"))");
    // 65535 fillers and one metadata entry make 65536, exactly the bound, which must still be
    // accepted.
    many.resize(65535);
    many.push_back(fabric_metadata("wide"));
    EXPECT_EQ(outcome(extract_mod_id_from_bytes_sync(zip_bytes(many, {.zip64_end = true}))),
              "wide");
}

// A nested jar that inflates to `mib` MiB and holds no id.
std::string blank_nested_jar(std::size_t mib, char fill) {
    // The result is the bytes of an archive, to be used as another entry's data. Its single entry
    // has a name that is neither metadata nor a nested jar, and being stored, the archive is
    // slightly larger than the given size: 32 means 32 << 20 bytes plus headers.
    return zip_bytes({{.name = "padding",
                       .data = std::string(mib << 20, fill),
                       .method = ZipEntry::Method::Stored}});
}

TEST(ModIdBounds, OneBodyListedUnderManyNamesIsReadOnce) {
    // 200 nested jars over one compressed 32 MiB body: read once per name,
    // the search would inflate 6 GiB.
    std::vector<ZipEntry> entries = {
        {.name = "META-INF/jarjar/n000.jar", .data = blank_nested_jar(32, '\0')}};
    // Starts at 1 because entry 0 owns the data the others point to. The three-digit numbers make
    // byte order equal to numeric order, so n001 is the first to come after n000 and is the one
    // the error names.
    for (std::size_t i = 1; i < 200; ++i) {
        entries.push_back(
            {.name = fmt::format("META-INF/jarjar/n{:03}.jar", i), .shares_data_of = 0});
    }
    EXPECT_EQ(
        search(entries),
        R"(OpenZip("entry \"META-INF/jarjar/n001.jar\": its data overlaps another entry's"))");

    // The same inside a nested jar: refused there, and so for the whole jar.
    EXPECT_EQ(kind_of(extract_mod_id_from_bytes_sync(
                  zip_bytes({nested_jar("META-INF/jarjar/outer.jar", entries)}))),
              "OpenZip");

    // Metadata entries sharing one body are refused the same way.
    EXPECT_EQ(kind_of(extract_mod_id_from_bytes_sync(zip_bytes(
                  {entry("cccmod.info", "[]"), {.name = "neimod.info", .shares_data_of = 0}}))),
              "OpenZip");
}

// The budget is lowered to 128 MiB to keep the archives small: three nested jars of 48 MiB make
// 144 MiB and fail, though each is below the 64 MiB allowed for a single one.
TEST(ModIdBounds, TheWholeSearchOfOneJarHasABudget) {
    // Distinct nested jars, each within its own bound, that inflate past
    // the budget together; nesting them deeper counts the same.
    std::vector<ZipEntry> wide;
    // The counter is cast to int for the name, as a char would be formatted as a character and not
    // as a digit. The fill letters 'a', 'b' and 'c' give each jar a body of its own.
    for (char i = 0; i < 3; ++i) {
        wide.push_back({.name = fmt::format("META-INF/jarjar/w{}.jar", static_cast<int>(i)),
                        .data = blank_nested_jar(48, static_cast<char>('a' + i))});
    }
    Limits limits;
    limits.max_total_inflated_bytes = 128u << 20;
    const std::string past = R"(Limit("the jar's entries inflate to more than 128 MiB in all"))";
    EXPECT_EQ(outcome(extract_mod_id_from_bytes_sync(zip_bytes(wide), limits)), past);
    EXPECT_EQ(outcome(extract_mod_id_from_bytes_sync(
                  zip_bytes({nested_jar("META-INF/jarjar/outer.jar", wide)}), limits)),
              past);
    // Two jars of 48 MiB remain, 96 MiB together, and the outer jar now carries metadata that
    // gives the id.
    wide.pop_back();
    wide.push_back(fabric_metadata("within"));
    EXPECT_EQ(outcome(extract_mod_id_from_bytes_sync(zip_bytes(wide), limits)), "within");

    // Entries listed, over the jar and its nested jars.
    limits = Limits{};
    // Starting again from the defaults above restores the byte budget, so only the entry count can
    // fail. The outer jar lists 2 entries and its nested jars 6 each, 14 in all against 10; with
    // one nested jar it is 1 + 6 = 7, which passes and finds no id.
    limits.max_total_entries = 10;
    std::vector<ZipEntry> listed(6, entry("c", ""));
    for (std::size_t i = 0; i < listed.size(); ++i) {
        // The copies need names of their own, since equal names in an archive stand for one entry
        // to the search.
        listed[i].name = "c" + std::to_string(i);
    }
    EXPECT_EQ(outcome(extract_mod_id_from_bytes_sync(
                  zip_bytes({nested_jar("META-INF/jarjar/a.jar", listed),
                             nested_jar("META-INF/jarjar/b.jar", listed)}),
                  limits)),
              R"(Limit("the jar and its nested jars list more than 10 entries in all"))");
    EXPECT_EQ(outcome(extract_mod_id_from_bytes_sync(
                  zip_bytes({nested_jar("META-INF/jarjar/a.jar", listed)}), limits)),
              "none");
}

// A parser that recursed once per level would run out of stack and take the whole test process
// down, so reaching an ordinary parse error is the point. The documents are about 1 MiB, under the
// 4 MiB bound on metadata, so their size is not what refuses them.
TEST(ModIdBounds, DeepDocumentsAreParseErrorsNotCrashes) {
    // Gives a key of 500001 parts, "a.a.a" and so on. With "=1" after it the line is well-formed
    // TOML, so only its depth can make it fail.
    const std::string dotted = [] {
        std::string key = "a";
        for (int i = 0; i < 500000; ++i) {
            key += ".a";
        }
        return key;
    }();
    const std::vector<SearchCase> cases = {
        {"deep JSON", {entry("fabric.mod.json", std::string(1u << 20, '['))}, "ParseJson"},
        {"deep legacy JSON", {entry("mcmod.info", std::string(1u << 20, '{'))}, "ParseJson"},
        {"deep TOML arrays",
         {entry("META-INF/mods.toml", "x=" + std::string(1u << 20, '['))},
         "ParseToml"},
        {"deep TOML dotted key", {entry("META-INF/mods.toml", dotted + "=1\n")}, "ParseToml"},
        {"deep TOML table header",
         {entry("META-INF/mods.toml", "[" + dotted + "]\n")},
         "ParseToml"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kind_of(extract_mod_id_from_bytes_sync(zip_bytes(c.entries))), c.expected)
            << c.what;
    }
    // Dots inside strings and comments are not key parts.
    const std::string many_dots(4000, '.');
    EXPECT_EQ(search({entry("META-INF/mods.toml", "# " + many_dots +
                                                      "\n[[mods]]\nmodId=\"dots\"\n"
                                                      "description='''" +
                                                      many_dots +
                                                      "'''\n"
                                                      "url=\"" +
                                                      many_dots + "\"\n")}),
              "dots");
}

// The guess stands in for a search that ended well but empty. An error is passed on instead:
// broken-mod.jar has a name that could be guessed from, yet gives OpenZip, and a missing file or a
// folder gives ReadJar.
TEST(ModIdFile, GuessesFromTheFileNameOnlyWhenTheSearchFindsNothing) {
    vantor::test::TemporaryDir dir;
    const fs::path guessed = dir.path() / "toolbox-1.20.1-forge-15.2.0.27.jar";
    const fs::path unnamed = dir.path() / "123.jar";
    const fs::path with_id = dir.path() / "other-name.jar";
    const fs::path broken = dir.path() / "broken-mod.jar";
    write_zip(guessed, {class_entry("A.class", 100)});
    write_zip(unnamed, {class_entry("A.class", 100)});
    write_zip(with_id, {class_entry("A.class", 200000), mods_toml_metadata("real")});
    vantor::test::write_text_file(broken, "not a zip");

    // Must exist before the first search, as the counts below cover the log lines of all of them.
    vantor::test::LogCapture log;
    runtime::Runtime rt(2);
    EXPECT_EQ(outcome(rt.block_on(extract_mod_id(guessed))), "toolbox");
    EXPECT_EQ(outcome(rt.block_on(extract_mod_id(unnamed))), "none");
    EXPECT_EQ(outcome(rt.block_on(extract_mod_id(with_id))), "real");
    EXPECT_EQ(kind_of(rt.block_on(extract_mod_id(broken))), "OpenZip");
    EXPECT_EQ(kind_of(rt.block_on(extract_mod_id(dir.path() / "missing.jar"))), "ReadJar");
    EXPECT_EQ(kind_of(rt.block_on(extract_mod_id(dir.path()))), "ReadJar");

    // Only the first file should log a fallback: "123.jar" offers no usable guess, and the others
    // have an id or fail.
    std::size_t fallbacks = 0;
    for (const auto& line : log.lines()) {
        if (line.find("Using filename fallback for mod id") != std::string::npos) {
            ++fallbacks;
            EXPECT_NE(line.find("WARN utils::mod_id - Using filename fallback for mod id "
                                "'toolbox': " +
                                guessed.string()),
                      std::string::npos)
                << line;
        }
    }
    EXPECT_EQ(fallbacks, 1u);
    EXPECT_EQ(mod_id_from_filename(guessed), "toolbox");
    // Has to follow the direct call above: the total is still the one line from the search, which
    // shows that mod_id_from_filename itself is silent.
    EXPECT_EQ(log.lines().size(), 1u) << "a direct guess logs nothing";

    // The bytes of a file searched in memory give what the file gives.
    EXPECT_EQ(
        outcome(rt.block_on(extract_mod_id_from_bytes(vantor::test::read_text_file(with_id)))),
        "real");
}

TEST(ModIdFileName, GuessesAnIdFromTheStem) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"toolbox-1.20.1-forge-15.2.0.27.jar", "toolbox"},
        {"glimmer-fabric-0.5.8+mc1.20.1.jar", "glimmer"},
        {"bridgework-9.2.14-forge.jar", "bridgework"},
        {"mymod-client-server.jar", "mymod"},
        {"Mod-Name-all.jar", "mod_name"},
        {"My Cool Mod-2.0.jar", "my_cool_mod"},
        {"Pocket_Map_24.6.1_Forge_1.20.jar", "pocket_map_24_6_1_forge_1_20"},
        {"BetterHud3-7.0.2-Fabric-1.20.1.jar", "betterhud3"},
        {"Mod-FORGE-1.0.jar", "mod"},
        {"mod+extra-1.0.jar", "modextra"},
        {"_Mod_.jar", "mod"},
        {".jar", "jar"},
        {"a--b.jar", "a_b"},
        {"vanilla-tweaks.jar", "vanilla_tweaks"},
        {"Thing-NeoForge-NEOFORGE.jar", "thing"},
        {"mods/sub/helper-v1.jar", "helper"},
        {"fabric-extras-0.92.0+1.20.1.jar", "none"},
        {"123mod.jar", "none"},
        {"v2-extras.jar", "none"},
        {"-forge.jar", "none"},
        {"\xd0\xbc\xd0\xbe\xd0\xb4.jar", "none"},
        {"bad-\xff.jar", "none"},
        {"..", "none"},
        {"", "none"},
        {"/", "none"},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(mod_id_from_filename(name).value_or("none"), expected) << name;
    }
}

TEST(ModIdFileName, VersionPiecesAndLoaderWords) {
    // A version piece starts with a digit, after an optional v in either case, so "v2" counts but
    // "v" and "vanilla" do not. Loader words must match whole, which leaves "forgery" out. The
    // last literal is split because a hex escape takes in every hex digit after it, and the 3
    // would otherwise become part of the escape.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"1.20", true},
        {" 2 ", true},
        {"v2", true},
        {"V10b", true},
        {"vanilla", false},
        {"v", false},
        {"FaBrIc", true},
        {"neoforge", true},
        {"forgery", false},
        {"", false},
        {"  ", false},
        {"\xe2\x80\x83"
         "3",
         true},
    };
    for (const auto& [piece, expected] : cases) {
        EXPECT_EQ(looks_like_version_part(piece), expected) << piece;
    }
}

TEST(ModIdText, LegacyNormalisationAndLenientJson) {
    // Two line feeds in a row become a backslash and an n, and a single one is dropped. The three
    // after b are thus one pair and one leftover, giving a single escape, and CRLF loses only its
    // line feed and keeps the carriage return.
    EXPECT_EQ(normalize_legacy_info_json("a\n\nb\n\n\nc\r\nd"), "a\\nb\\nc\rd");
    EXPECT_EQ(normalize_legacy_info_json("\n"), "");

    // The tab, the DEL byte and the two-byte control character each turn into one space, so there
    // are two between y and z, not three.
    auto tab = parse_json_lenient("{\"a\":\"x\ty\x7f\xc2\x85z\"}");
    // An ASSERT, because the next check reads the parsed value and must not run on an error.
    ASSERT_TRUE(tab) << tab.error().text();
    EXPECT_EQ((*tab)["a"], "x y  z");
    auto broken = parse_json_lenient("{\"a\":\n");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message, "EOF while parsing a value");
    // A backslash and n put between members stay an error.
    EXPECT_FALSE(parse_json_lenient(normalize_legacy_info_json("[{\"a\":1,\n\n\"b\":2}]")));

    using json::Value;
    // The first element's id is taken. A modList that is an array decides alone, even when its id
    // is empty, while one of another type is passed over in favour of the object's own modid.
    EXPECT_EQ(parse_mcmod_info_first_modid(Value::parse(R"([{"modid":"x"},{"modid":"y"}])")), "x");
    EXPECT_EQ(parse_mcmod_info_first_modid(Value::parse(R"({"modList":[{"modid":""}]})")),
              std::nullopt);
    EXPECT_EQ(parse_mcmod_info_first_modid(Value::parse(R"({"modList":{},"modid":"own"})")), "own");
    EXPECT_EQ(parse_mcmod_info_first_modid(Value::parse(R"("text")")), std::nullopt);
}

}  // namespace
}  // namespace utils::mod_id
