// The loader catalogues: reading them from bytes shaped like the services'
// answers, their queries, fetching them from a loopback server, and the
// resolution of a loader version.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "generate/loader/fabric.hpp"
#include "generate/loader/forge.hpp"
#include "instance/loopback_test_support.hpp"
#include "utils/system/logging.hpp"
#include "utils/system/logging_test_support.hpp"

namespace generate::loader {
namespace {

using vantor::test::ScriptedResponse;

// A Fabric loader list as the service serves it: more keys than read.
constexpr std::string_view FABRIC_LIST = R"([
  {"loader":{"separator":".","build":11,"maven":"net.fabricmc:fabric-loader:0.15.11","version":"0.15.11","stable":true},
   "intermediary":{"maven":"net.fabricmc:intermediary:1.20.1","version":"1.20.1","stable":true},
   "launcherMeta":{"version":2,"libraries":{"client":[],"common":[],"server":[]},"mainClass":{}}},
  {"loader":{"separator":".","build":10,"maven":"net.fabricmc:fabric-loader:0.15.10","version":"0.15.10","stable":false},
   "intermediary":{"maven":"net.fabricmc:intermediary:1.20.1","version":"1.20.1","stable":true}},
  {"loader":{"version":"0.9.0+build.204"}}
])";

// For 1.20.1 the two promotions differ, 47.2.20 and 47.2.0, so a query shows which one it reads.
// For 1.21 there is only a "latest" one, which must not be used as a substitute.
constexpr std::string_view FORGE_PROMOTIONS = R"({
  "homepage": "https://files.example/net/minecraftforge/forge/",
  "promos": {
    "1.7.10-latest": "10.13.4.1614",
    "1.7.10-recommended": "10.13.4.1614",
    "1.20.1-latest": "47.2.20",
    "1.20.1-recommended": "47.2.0",
    "1.21-latest": "51.0.33"
  }
})";

// Holds the awkward forms on purpose: an entry that repeats the game version at its end,
// "1.20.10-1.0" listed under 1.20.1, and "1.20.1-" with nothing after the dash. Changing the order
// changes the expected results, since queries return the list reversed.
constexpr std::string_view FORGE_METADATA = R"({
  "1.7.10": ["1.7.10-10.13.2.1291", "1.7.10-10.13.4.1614-1.7.10"],
  "1.20.1": ["1.20.1-47.1.0", "1.20.1-47.2.0", "1.20.10-1.0", "1.20.1-", "1.20.1-47.2.20"],
  "1.21": ["1.21-51.0.33"]
})";

// Only the version list varies. The latest and release elements always say 21.1.77, even when the
// list lacks it, so an answer taken from them instead of the list would show up in the tests.
std::string neoforge_xml(const std::vector<std::string>& versions) {
    std::string items;
    for (const auto& v : versions) {
        items += fmt::format("      <version>{}</version>\n", v);
    }
    return fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?>
<metadata>
  <groupId>net.neoforged</groupId>
  <artifactId>neoforge</artifactId>
  <versioning>
    <latest>21.1.77</latest>
    <release>21.1.77</release>
    <versions>
{}    </versions>
    <lastUpdated>20241101120000</lastUpdated>
  </versioning>
</metadata>
)",
                       items);
}

// Includes near misses for game version 1.21.1: 21.10.1 and 21.11.2-beta also begin with "21.1"
// but belong to other game versions. The list is not in sorted order, so a query that only
// reversed it would fail.
const std::vector<std::string> NEOFORGE_VERSIONS = {"20.2.3-beta",
                                                    "20.2.3",
                                                    "20.4.80-beta",
                                                    "21.0.0-beta",
                                                    "21.0.10",
                                                    "21.1.9",
                                                    "21.1.10-beta",
                                                    "21.1.77",
                                                    "21.01.5",
                                                    "21.1.5",
                                                    "21.10.1",
                                                    "21.11.2-beta",
                                                    "0.25w14craftmine.3-beta",
                                                    "0.25w14craftmine.5-beta",
                                                    "26.1.0.1-beta"};

// ---- reading ----

TEST(FabricCatalog, ReadsTheServiceList) {
    // Keys such as separator, intermediary and launcherMeta are skipped, and the last entry shows
    // that the version alone is enough. The build suffix in "0.9.0+build.204" is kept as part of
    // the text.
    auto list = fabric::parse_fabric_versions(FABRIC_LIST);
    ASSERT_TRUE(list) << list.error().text();
    EXPECT_EQ(list->get_versions(),
              (std::vector<std::string_view>{"0.15.11", "0.15.10", "0.9.0+build.204"}));
    EXPECT_EQ(list->get_latest_version(), "0.15.11");

    // An empty list is read without error and simply has no latest version. Turning that into a
    // failure is left to the code that needs a version.
    auto empty = fabric::parse_fabric_versions("[]");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->get_versions().empty());
    EXPECT_FALSE(empty->get_latest_version());
}

TEST(FabricCatalog, RefusesOtherShapes) {
    struct Case {
        std::string_view json;
        std::string message;
    };
    // One fault per case: wrong outer type, missing field, wrong value type, a string or number
    // where an object belongs, and a repeated key. The repeat is refused, so neither "a" nor "b"
    // silently wins.
    const Case cases[] = {
        {R"({})", "invalid type: map, expected a sequence"},
        {R"([{"intermediary":{}}])", "missing field `loader`"},
        {R"([{"loader":{"version":1}}])", "invalid type: integer `1`, expected a string"},
        {R"([{"loader":"0.1"}])",
         "invalid type: string \"0.1\", expected struct FabricVersionLoader"},
        {R"([5])", "invalid type: integer `5`, expected struct FabricVersionMeta"},
        {R"([{"loader":{"version":"a","version":"b"}}])", "duplicate field `version`"},
    };
    for (const auto& c : cases) {
        auto list = fabric::parse_fabric_versions(c.json);
        ASSERT_FALSE(list) << c.json;
        EXPECT_EQ(list.error().message, c.message) << c.json;
    }
}

TEST(ForgeCatalog, PromotionsGiveOnlyTheRecommendedVersion) {
    auto promotions = forge::parse_forge_promotions(FORGE_PROMOTIONS);
    ASSERT_TRUE(promotions) << promotions.error().text();
    // The value 47.2.0 comes from the "1.20.1-recommended" key. Reading the "latest" key would
    // give 47.2.20.
    EXPECT_EQ(promotions->get_latest_version("1.20.1"), "47.2.0");
    EXPECT_EQ(promotions->get_latest_version("1.7.10"), "10.13.4.1614");
    // 1.21 has only a "latest" promotion.
    EXPECT_FALSE(promotions->get_latest_version("1.21"));
    EXPECT_FALSE(promotions->get_latest_version("1.0"));

    // Unknown keys are ignored but "promos" is required, so a document without it is an error and
    // not an empty catalogue.
    auto missing = forge::parse_forge_promotions(R"({"homepage":"x"})");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "missing field `promos`");
}

TEST(ForgeCatalog, MavenMetadataQueries) {
    auto metadata = forge::parse_forge_maven_metadata(FORGE_METADATA);
    ASSERT_TRUE(metadata) << metadata.error().text();
    // The "1.20.1-" prefix is cut off and the list is reversed. "1.20.10-1.0" lacks that prefix
    // and drops out, while the entry "1.20.1-" leaves an empty string, which stays in the result.
    EXPECT_EQ(metadata->get_matching_versions("1.20.1"),
              (std::vector<std::string>{"47.2.20", "", "47.2.0", "47.1.0"}));
    EXPECT_TRUE(metadata->get_matching_versions("1.19").empty());

    struct Case {
        std::string game;
        std::string forge;
        bool listed;
    };
    // A version counts as listed only when game, dash and version together equal an entry. "47.2"
    // is just a beginning, "1.20.1-47.2.0" would repeat the game version, and "10.13.4.1614" lacks
    // the ending its entry has. Versions of another game version do not count either.
    const Case cases[] = {
        {"1.20.1", "47.2.0", true},
        {"1.20.1", "47.2", false},
        {"1.20.1", "1.20.1-47.2.0", false},
        {"1.7.10", "10.13.4.1614", false},
        {"1.7.10", "10.13.4.1614-1.7.10", true},
        {"1.21", "47.2.0", false},
        {"1.19", "1.0", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(metadata->has_version(c.game, c.forge), c.listed) << c.game << " " << c.forge;
    }
    // A default-constructed catalogue has no games, and asking it must give false rather than
    // fail.
    forge::ForgeMavenMetadata none;
    EXPECT_FALSE(none.has_version("1.20.1", "47.2.0"));
}

TEST(NeoforgeCatalog, ReadsTheMavenDocument) {
    // The second version is written with blanks around it, and the result shows that they are
    // trimmed. Untrimmed, the lookup of "21.1.9" below would fail.
    auto metadata = forge::parse_neoforge_maven_metadata(neoforge_xml({"21.1.77", " 21.1.9 "}));
    ASSERT_TRUE(metadata) << metadata.error().message();
    EXPECT_EQ(metadata->versioning.versions.version,
              (std::vector<std::string>{"21.1.77", "21.1.9"}));
    EXPECT_TRUE(metadata->has_version("21.1.9"));
    // The lookup compares whole versions, so the common beginning "21.1" is not found.
    EXPECT_FALSE(metadata->has_version("21.1"));

    struct Case {
        std::string xml;
        std::string message;
    };
    // Removes one level of the nesting at a time. In the last case the list element is there but
    // empty, which is an error too: a document needs at least one version.
    const Case cases[] = {
        {"<metadata><groupId>x</groupId></metadata>", "missing field `versioning`"},
        {"<metadata><versioning><latest>1</latest></versioning></metadata>",
         "missing field `versions`"},
        {"<metadata><versioning><versions></versions></versioning></metadata>",
         "missing field `version`"},
    };
    for (const auto& c : cases) {
        auto bad = forge::parse_neoforge_maven_metadata(c.xml);
        ASSERT_FALSE(bad) << c.xml;
        EXPECT_EQ(bad.error().message(), c.message) << c.xml;
    }
    // Only the failure is checked, not the wording. The inputs are empty text, an unclosed
    // element, plain text and mismatched tags.
    for (std::string_view broken : {"", "<metadata>", "not xml", "<a></b>"}) {
        EXPECT_FALSE(forge::parse_neoforge_maven_metadata(broken)) << broken;
    }
    // Elements the document does not name are skipped at every level.
    auto extra = forge::parse_neoforge_maven_metadata(
        "<m><x/><versioning><y><z/></y><versions><q/><version>1.0</version></versions>"
        "</versioning></m>");
    ASSERT_TRUE(extra);
    // The root element is called "m" here, so its name plays no part in reading. The unknown
    // element ahead of the version does not end the list.
    EXPECT_EQ(extra->versioning.versions.version, (std::vector<std::string>{"1.0"}));
}

TEST(NeoforgeCatalog, MatchingVersionsOfAGameVersion) {
    auto metadata = forge::parse_neoforge_maven_metadata(neoforge_xml(NEOFORGE_VERSIONS));
    ASSERT_TRUE(metadata) << metadata.error().message();
    struct Case {
        std::string game;
        std::vector<std::string> newest_first;
    };
    // The game version gives the prefix to match: 1.21.1 looks for 21.1, 1.21 for 21.0, 1.20.2 for
    // 20.2, 25w14craftmine for 0.25w14craftmine, and 26.1 is used as it stands. Pieces compare as
    // numbers, so 21.01.5 matches and 21.1.10-beta stands above 21.1.9. The last two cases match
    // nothing and give an empty list.
    const Case cases[] = {
        // 21.1.5 and 21.01.5 split alike: the later listed comes first.
        {"1.21.1", {"21.1.77", "21.1.10-beta", "21.1.9", "21.1.5", "21.01.5"}},
        {"1.21", {"21.0.10", "21.0.0-beta"}},
        {"1.20.2", {"20.2.3-beta", "20.2.3"}},
        {"25w14craftmine", {"0.25w14craftmine.5-beta", "0.25w14craftmine.3-beta"}},
        {"26.1", {"26.1.0.1-beta"}},
        {"24w14a", {}},
        {"1.19", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(metadata->get_matching_versions(c.game), c.newest_first) << c.game;
        // The latest version must be the head of the matching list, or nothing when the list is
        // empty. The two queries may not disagree.
        EXPECT_EQ(metadata->get_latest_matching_version(c.game),
                  c.newest_first.empty() ? std::nullopt : std::optional(c.newest_first.front()))
            << c.game;
    }
}

TEST(NeoforgeCatalog, WordsAndLetterCaseInOrdering) {
    // The versions differ only after the dash, so the suffix alone decides the order.
    auto metadata = forge::parse_neoforge_maven_metadata(
        neoforge_xml({"21.1.1-rc1", "21.1.1-RC1", "21.1.1-snapshot", "21.1.1-Beta", "21.1.1-alpha",
                      "21.1.1-7", "21.1.1-BETA"}));
    ASSERT_TRUE(metadata);
    // A number ranks above the words, and alpha, beta and snapshot rank below rc in rising order.
    // "BETA" and "Beta" are equal, so the later listed comes first. "rc1" stands above "RC1"
    // although it is listed earlier, so letter case does count there.
    EXPECT_EQ(metadata->get_matching_versions("1.21.1"),
              (std::vector<std::string>{"21.1.1-7", "21.1.1-rc1", "21.1.1-RC1", "21.1.1-snapshot",
                                        "21.1.1-BETA", "21.1.1-Beta", "21.1.1-alpha"}));
}

// ---- fetching and resolution ----

class Catalogs : public vantor::test::Loopback {
  protected:
    // One server plays all three services. Separate path prefixes keep their routes apart, so a
    // request sent to the wrong service finds no route.
    build_config::loader_endpoints::LoaderEndpoints endpoints() {
        build_config::loader_endpoints::LoaderEndpoints e;
        e.fabric_meta_url = server.url("/fabric");
        e.forge_files_url = server.url("/forge");
        e.neoforge_maven_url = server.url("/neo");
        return e;
    }
    // Either document can be replaced by a test, and the one not given keeps its default. Both
    // answer with status 200, so any failure comes from the content.
    void serve_forge(std::string_view promotions = FORGE_PROMOTIONS,
                     std::string_view metadata = FORGE_METADATA) {
        server.route("GET", "/forge/net/minecraftforge/forge/promotions_slim.json",
                     ScriptedResponse::json(200, std::string(promotions)));
        server.route("GET", "/forge/net/minecraftforge/forge/maven-metadata.json",
                     ScriptedResponse::json(200, std::string(metadata)));
    }
    // Serves the full sample list. Tests of broken answers set this route themselves.
    void serve_neoforge() {
        server.route("GET", "/neo/releases/net/neoforged/neoforge/maven-metadata.xml",
                     ScriptedResponse::text(200, neoforge_xml(NEOFORGE_VERSIONS), "text/xml"));
    }
    // Runs the resolution to its end on the loopback client. An empty request means that the
    // catalogue chooses the version.
    std::expected<std::string, forge::GetForgeVersionError> resolve(
        forge::Loader loader, std::string game, std::optional<std::string> requested) {
        return run(forge::get_forge_version(client, loader, std::move(game), std::move(requested),
                                            endpoints()));
    }
};

TEST_F(Catalogs, FabricListFetch) {
    server.route("GET", "/fabric/v2/versions/loader/1.20.1",
                 ScriptedResponse::json(200, std::string(FABRIC_LIST)));
    auto list = run(fabric::FabricVersionsMeta::fetch(client, "1.20.1", endpoints()));
    ASSERT_TRUE(list) << list.error().message();
    EXPECT_EQ(list->get_latest_version(), "0.15.11");

    // No route exists for 1.99, so the server answers 404, which must surface as a network error
    // and not as an empty list.
    auto missing = run(fabric::FabricVersionsMeta::fetch(client, "1.99", endpoints()));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, fabric::FabricGeneratorError::Kind::Network);
    EXPECT_TRUE(missing.error().message().starts_with(
        "network request failed while fetching Fabric metadata: HTTP status client error (404"))
        << missing.error().message();

    // The answer arrives with status 200 but is an object instead of a list. It is still reported
    // with the Network kind, so that kind does not mean the service was unreachable.
    server.route("GET", "/fabric/v2/versions/loader/1.20.2", ScriptedResponse::json(200, "{}"));
    auto shape = run(fabric::FabricVersionsMeta::fetch(client, "1.20.2", endpoints()));
    ASSERT_FALSE(shape);
    EXPECT_EQ(shape.error().kind, fabric::FabricGeneratorError::Kind::Network);

    // Game version ids with blanks are real (vanilla takes them); the URL
    // carries them percent-encoded.
    server.route("GET", "/fabric/v2/versions/loader/1.14%20Pre-Release%205",
                 ScriptedResponse::json(200, std::string(FABRIC_LIST)));
    auto blanks = run(fabric::FabricVersionsMeta::fetch(client, "1.14 Pre-Release 5", endpoints()));
    ASSERT_TRUE(blanks) << blanks.error().message();
    EXPECT_EQ(blanks->get_latest_version(), "0.15.11");

    // The count is taken before the call and compared after it. The text is refused before a
    // request is built, so the server sees nothing.
    std::size_t before = server.request_count();
    auto odd = run(fabric::FabricVersionsMeta::fetch(client, "../../x", endpoints()));
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error().message(), "invalid Fabric version text: \"../../x\"");
    EXPECT_EQ(server.request_count(), before);
}

TEST_F(Catalogs, MissingPromosFailsTheFetch) {
    // Replaces the promotions with a document that is valid JSON but has no "promos". The other
    // document keeps its default and plays no part here.
    serve_forge(R"({"homepage":"x"})");
    auto promotions = run(forge::ForgePromotions::fetch(client, endpoints()));
    ASSERT_FALSE(promotions);
    EXPECT_NE(promotions.error().message().find(
                  "network request failed while fetching Forge promotions metadata: "),
              std::string::npos);
    // Tells an unreadable body apart from a refused or failed request: the answer came, but it
    // could not be decoded.
    EXPECT_TRUE(promotions.error().http.is_decode()) << promotions.error().http.debug();
}

TEST_F(Catalogs, NeoforgeFetchErrors) {
    // Well-formed XML without the needed element. Unlike the JSON catalogues, which report a wrong
    // shape as a network failure, this one has a kind of its own for it.
    server.route("GET", "/neo/releases/net/neoforged/neoforge/maven-metadata.xml",
                 ScriptedResponse::text(200, "<metadata/>", "text/xml"));
    auto bad = run(forge::NeoforgeMavenMetadata::fetch(client, endpoints()));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, forge::NeoforgeMavenMetadataError::Kind::Xml);
    EXPECT_EQ(bad.error().message(),
              "failed to parse Neoforge maven metadata XML: missing field `versioning`");

    // Setting the same route again replaces the earlier answer, so the second fetch sees the 503
    // and must report the Network kind.
    server.route("GET", "/neo/releases/net/neoforged/neoforge/maven-metadata.xml",
                 ScriptedResponse::text(503, "busy"));
    auto down = run(forge::NeoforgeMavenMetadata::fetch(client, endpoints()));
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error().kind, forge::NeoforgeMavenMetadataError::Kind::Network);
}

TEST_F(Catalogs, ResolvesLoaderVersions) {
    // Both services are served for the whole table, so each failure below comes from the version
    // lookup and not from a failed fetch.
    serve_forge();
    serve_neoforge();
    using forge::Loader;
    struct Case {
        Loader loader;
        std::string game;
        std::optional<std::string> requested;
        std::string resolved;  // or the error message
        bool ok;
    };
    // The common start of the failure messages. NeoForge failures say "Forge version" too, so one
    // prefix serves both loaders.
    const std::string not_found = "failed to resolve loader version: Forge version ";
    // For 1.7.10 the version 10.13.4.1614 is not listed by itself, so it resolves to the entry
    // ending in "-1.7.10". This holds for a requested version and for the recommended one. An
    // automatic choice for 1.20.1 gives the recommended 47.2.0, not the newer 47.2.20.
    const Case cases[] = {
        {Loader::Forge, "1.20.1", "47.1.0", "47.1.0", true},
        {Loader::Forge, "1.20.1", std::nullopt, "47.2.0", true},
        {Loader::Forge, "1.7.10", "10.13.4.1614", "10.13.4.1614-1.7.10", true},
        {Loader::Forge, "1.7.10", "10.13.4.1614-1.7.10", "10.13.4.1614-1.7.10", true},
        {Loader::Forge, "1.7.10", std::nullopt, "10.13.4.1614-1.7.10", true},
        {Loader::Forge, "1.20.1", "48.0.0", not_found + "48.0.0 not found for minecraft 1.20.1",
         false},
        // Only the recommended promotion counts.
        {Loader::Forge, "1.21", std::nullopt,
         not_found + "recommended not found for minecraft 1.21", false},
        {Loader::Neoforge, "1.21.1", std::nullopt, "21.1.77", true},
        // Listed for another game version: still accepted.
        {Loader::Neoforge, "1.21.1", "20.2.3", "20.2.3", true},
        {Loader::Neoforge, "1.21.1", "21.1.78",
         not_found + "21.1.78 not found for minecraft 1.21.1", false},
        {Loader::Neoforge, "1.19", std::nullopt,
         not_found + "neoforge:latest not found for minecraft 1.19", false},
    };
    for (const auto& c : cases) {
        auto resolved = resolve(c.loader, c.game, c.requested);
        if (c.ok) {
            // The error is read only when the assertion fails, which is just when there is one.
            // The other branch reads the value under the same rule.
            ASSERT_TRUE(resolved) << c.game << ": " << resolved.error().message();
            EXPECT_EQ(*resolved, c.resolved) << c.game;
        } else {
            ASSERT_FALSE(resolved) << c.game << " " << *resolved;
            EXPECT_EQ(resolved.error().message(), c.resolved);
        }
    }
}

TEST_F(Catalogs, RecommendedVersionMissingFromMetadataIsDefault) {
    // The recommended version 47.9.9 is missing from the default metadata, which ends at 47.2.20
    // for this game version. A promotion alone is therefore not enough to resolve a version.
    serve_forge(R"({"promos":{"1.20.1-recommended":"47.9.9"}})");
    vantor::test::LogCapture logs;
    auto resolved = resolve(forge::Loader::Forge, "1.20.1", std::nullopt);
    ASSERT_FALSE(resolved);
    // The message says "default", neither 47.9.9 nor "recommended". The word "recommended" stands
    // there when no promotion exists at all, so the two failures can be told apart.
    EXPECT_EQ(resolved.error().message(),
              "failed to resolve loader version: Forge version default not found for minecraft "
              "1.20.1");
    EXPECT_TRUE(logs.contains("Version not set, using \"recommended\""));
    EXPECT_TRUE(logs.contains(
        "ERROR generate::loader::forge - Forge version default not found for minecraft 1.20.1"));
}

TEST_F(Catalogs, PromotionsAreFetchedFirstEvenWithARequestedVersion) {
    // Only the metadata is served. It lists the requested 47.2.0, yet the resolution fails because
    // the promotions come first and their fetch gets no usable answer. Serving one document is not
    // enough even for an explicit version.
    server.route("GET", "/forge/net/minecraftforge/forge/maven-metadata.json",
                 ScriptedResponse::json(200, std::string(FORGE_METADATA)));
    auto resolved = resolve(forge::Loader::Forge, "1.20.1", "47.2.0");
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().kind, forge::GetForgeVersionError::Kind::ForgePromotions);
    EXPECT_TRUE(resolved.error().message().starts_with(
        "failed to fetch Forge promotions metadata: network request failed while fetching Forge "
        "promotions metadata: "));
}

TEST_F(Catalogs, NoLatestNeoforgeLogsNoErrorLine) {
    serve_neoforge();
    // Collects the lines from here on, so it has to be created before the resolution starts.
    vantor::test::LogCapture logs;
    auto resolved = resolve(forge::Loader::Neoforge, "24w14a", std::nullopt);
    ASSERT_FALSE(resolved);
    EXPECT_TRUE(logs.contains("Version not set, using latest"));
    for (const auto& line : logs.lines()) {
        // The blanks around the word match the level as a separate word in a log line, so a
        // message that merely contains those letters does not count. Forge does log an error line
        // when its recommended version is not listed.
        EXPECT_EQ(line.find(" ERROR "), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace generate::loader
