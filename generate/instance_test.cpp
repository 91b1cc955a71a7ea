// The generator end to end against the loopback services: vanilla and
// Fabric generations, the stored game version document, publishing mirrors.

#include "generate/instance.hpp"

#include <gtest/gtest.h>

#include "generate/test_support.hpp"
#include "instance/authlib.hpp"
#include "instance/overrides.hpp"
#include "testing/text_file.hpp"
#include "utils/system/logging.hpp"
#include "utils/system/logging_test_support.hpp"

using instance::loader::LoaderKind;

namespace generate::instance {
namespace {

using vantor::test::ScriptedResponse;
namespace version_metadata = ::instance::version_metadata;

// Two tests alter how this profile is used. One serves it for loader 0.14.0 although its id says
// 0.15.11, the other replaces each "1.20.1" in it with another game version. The first library has
// a digest and a size and the second has neither, so a generation must accept both forms.
constexpr std::string_view FABRIC_PROFILE = R"({
  "id": "fabric-loader-0.15.11-1.20.1",
  "inheritsFrom": "1.20.1",
  "releaseTime": "2024-05-09T12:00:00+0000",
  "type": "release",
  "mainClass": "net.fabricmc.loader.impl.launch.knot.KnotClient",
  "arguments": {"game": [], "jvm": ["-DFabricMcEmu= net.minecraft.client.main.Main "]},
  "libraries": [
    {"name": "net.fabricmc:sponge-mixin:0.13.3+mixin.0.8.5", "url": "https://maven.example/",
     "sha1": "e0f5ff1a69e7d5e8d2a4c7f2a9f7f6e4e8b3c1d2", "size": 1451874},
    {"name": "net.fabricmc:fabric-loader:0.15.11", "url": "https://maven.example/"}
  ]
})";

// Sets just what a generation cannot do without. The loader version stays empty, so a Fabric spec
// makes the loader step pick one, and no source folder is named.
InstanceSpec spec_for(std::string version, LoaderKind loader = LoaderKind::Vanilla) {
    InstanceSpec spec;
    spec.id = "demo";
    spec.minecraft_version = std::move(version);
    spec.loader = loader;
    return spec;
}

// Adds nothing to its base, which supplies the loopback server, the temporary directory and the
// helpers. The class gives these tests a suite name of their own.
class Generator : public vantor::test::generate::Services {};

TEST_F(Generator, VanillaLocalMode) {
    // Two versions are served but one is requested, so the single entry expected in the metadata
    // also shows that the other is not pulled in.
    serve_game({"1.20.1", "1.20"});
    auto spec = spec_for("1.20.1");
    spec.display_name = ::instance::localized::LocalizedString{"My world"};
    spec.default_xmx = "4G";
    spec.mod_sync.required = {};
    // A blocked id must be absent from the pack. This pack has no mods, so the policy causes no
    // error and travels unchanged into the metadata.
    spec.mod_sync.blocked = {"optifine"};
    auto generated = generate(generator(spec));
    // The assertion ends the test on failure. Without it the lines below would dereference an
    // expected that holds an error.
    ASSERT_TRUE(generated) << generated.error().message();

    const auto& metadata = generated->metadata;
    EXPECT_EQ(metadata.id, "demo");
    EXPECT_EQ(metadata.display_name, spec.display_name);
    EXPECT_EQ(metadata.default_xmx, "4G");
    EXPECT_EQ(metadata.mod_sync, spec.mod_sync);
    EXPECT_TRUE(metadata.overrides_applied);
    EXPECT_TRUE(metadata.content_rules.empty());
    EXPECT_TRUE(metadata.mod_entries.empty());
    EXPECT_TRUE(metadata.extra_forge_libs.empty());
    EXPECT_TRUE(metadata.java_runtimes.empty());
    EXPECT_EQ(metadata.resources_url_base, utils::paths::ResourcesUrlBase{});
    EXPECT_EQ(metadata.authlib_injector, ::instance::authlib::default_authlib_injector_library());
    ASSERT_EQ(metadata.versions.size(), 1u);
    EXPECT_EQ(metadata.versions[0].id, "1.20.1");

    // The expectation is computed from the served document with the overrides for 1.20.1 applied,
    // not written out as a list. It therefore follows changes to the overrides, and it ties the
    // libraries to the overrides_applied flag checked above.
    auto original = version_metadata::parse(vantor::test::generate::game_document("1.20.1"));
    ASSERT_TRUE(original);
    EXPECT_EQ(metadata.versions[0].libraries,
              ::instance::overrides::with_overrides(original->libraries, "1.20.1"));

    // The platform is empty here, so the task list compared below is the one the library gives
    // without an operating system filter.
    auto authlib = version_metadata::get_check_tasks(
        ::instance::authlib::default_authlib_injector_library(), dir.path(), std::nullopt);
    ASSERT_TRUE(authlib);
    // Compares the whole list, so a single extra task for a game library, the client jar or an
    // asset would fail. Without publishing, the injector library is all that is listed for
    // checking.
    EXPECT_EQ(generated->check_tasks, *authlib);
    EXPECT_TRUE(generated->copy_tasks.empty());
    EXPECT_TRUE(generated->asset_index_paths.empty());

    // The game version document is stored as downloaded.
    EXPECT_EQ(vantor::test::read_text_file(dir.path() / "versions/1.20.1/1.20.1.json"),
              vantor::test::generate::game_document("1.20.1"));
}

// Runs three generations in one directory and counts document downloads: 1 after the first, still
// 1 after the second, and 2 once the stored file has been altered.
TEST_F(Generator, StoredGameDocumentIsUsedWhileItsDigestMatches) {
    serve_game({"1.20.1"});
    ASSERT_TRUE(generate(generator(spec_for("1.20.1"))));
    // Counts by path because the manifest is requested from the same server, so the total would
    // not tell the document apart. The comparison adds 1 for a match and 0 otherwise.
    auto document_requests = [&] {
        std::size_t n = 0;
        for (const auto& r : server.requests()) {
            n += r.path == "/v1/packages/1.20.1.json";
        }
        return n;
    };
    EXPECT_EQ(document_requests(), 1u);
    ASSERT_TRUE(generate(generator(spec_for("1.20.1"))));
    // An unchanged count proves that the second run read the stored file, since its digest still
    // matched the one in the manifest.
    EXPECT_EQ(document_requests(), 1u);

    // A document with other bytes is fetched again and replaced.
    vantor::test::write_text_file(dir.path() / "versions/1.20.1/1.20.1.json", R"({"id":"x"})");
    ASSERT_TRUE(generate(generator(spec_for("1.20.1"))));
    EXPECT_EQ(document_requests(), 2u);
    // Reading the file back shows that the fresh bytes were also written to disk. Otherwise the
    // short document would stay there and be fetched again on the next run.
    EXPECT_EQ(vantor::test::read_text_file(dir.path() / "versions/1.20.1/1.20.1.json"),
              vantor::test::generate::game_document("1.20.1"));
}

TEST_F(Generator, UnknownGameVersionsFailBeforeAnythingIsWritten) {
    serve_game({"1.20.1"});
    // Each id comes close to the served "1.20.1" without being equal: empty, a neighbour, a
    // trailing blank, a suffix, and "1.20.10", which begins with it. A lookup by prefix or with
    // trimming would accept some of them.
    for (std::string version : {"", "1.20.2", "1.20.1 ", "1.20.1-Pre1", "1.20.10"}) {
        auto generated = generate(generator(spec_for(version)));
        ASSERT_FALSE(generated) << version;
        EXPECT_EQ(generated.error().message(),
                  "requested minecraft version does not exist in vanilla manifest");
    }
    // Checked after all five attempts. The version must be found in the manifest before the first
    // directory is made, so a mistyped id leaves no trace.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "versions"));
}

// The second entry can only lead to failure, because its address answers 500 and its digest is
// "00". Success alone therefore proves that the first entry was taken.
TEST_F(Generator, FirstOfRepeatedManifestEntriesWins) {
    std::string document = vantor::test::generate::game_document("1.20.1");
    server.route("GET", "/good.json", ScriptedResponse::json(200, document));
    server.route("GET", "/bad.json", ScriptedResponse::json(500, "{}"));
    // Doubled braces are literal braces to fmt. The three single placeholders take, in order, the
    // good address, the digest of the good document and the bad address.
    server.route(
        "GET", "/mc/game/version_manifest_v2.json",
        ScriptedResponse::json(
            200,
            fmt::format(
                R"({{"latest":{{"release":"1.20.1","snapshot":"1.20.1"}},"versions":[)"
                R"({{"id":"1.20.1","type":"release","url":"{}","time":"t","releaseTime":"t","sha1":"{}"}},)"
                R"({{"id":"1.20.1","type":"release","url":"{}","time":"t","releaseTime":"t","sha1":"00"}}]}})",
                server.url("/good.json"), sha1_of(document), server.url("/bad.json"))));
    auto generated = generate(generator(spec_for("1.20.1")));
    ASSERT_TRUE(generated) << generated.error().message();
}

TEST_F(Generator, NoManifestNoGeneration) {
    serve_game({"1.20.1"});
    // This run leaves a valid document on disk, so the failure below cannot be blamed on a missing
    // file. A stored document does not stand in for the manifest.
    ASSERT_TRUE(generate(generator(spec_for("1.20.1"))));
    server.route("GET", "/mc/game/version_manifest_v2.json", ScriptedResponse::text(503, "down"));
    auto generated = generate(generator(spec_for("1.20.1")));
    ASSERT_FALSE(generated);
    EXPECT_EQ(generated.error().kind, GenerateError::Kind::Manifest);
    // Compares only the start of the message, up to the status code, and leaves the wording after
    // it open.
    EXPECT_TRUE(generated.error().message().starts_with(
        "failed to fetch vanilla version manifest: network request failed while fetching "
        "manifest: HTTP status server error (503"))
        << generated.error().message();
}

TEST_F(Generator, VanillaIgnoresALoaderVersion) {
    serve_game({"1.20.1"});
    auto spec = spec_for("1.20.1");
    spec.loader_version = "0.15.11";
    // Must exist before the generation runs, since it has to receive the lines logged meanwhile.
    vantor::test::LogCapture logs;
    auto generated = generate(generator(spec));
    ASSERT_TRUE(generated) << generated.error().message();
    EXPECT_EQ(generated->metadata.versions.size(), 1u);
    // Counts matching lines instead of asking whether one exists, so a warning given twice would
    // fail as well.
    std::size_t warnings = 0;
    for (const auto& line : logs.lines()) {
        warnings += line.find(
                        "WARN generate::instance - Ignoring loader version for vanilla "
                        "version") != std::string::npos;
    }
    EXPECT_EQ(warnings, 1u);
}

TEST_F(Generator, FabricAddsTheProfileAfterTheGame) {
    serve_game({"1.20.1"});
    // The list names two loader versions but only the profile of 0.15.11 has a route below, so
    // choosing 0.15.10 would fail the generation.
    server.route(
        "GET", "/fabric/v2/versions/loader/1.20.1",
        ScriptedResponse::json(
            200, R"([{"loader":{"version":"0.15.11"}},{"loader":{"version":"0.15.10"}}])"));
    server.route("GET", "/fabric/v2/versions/loader/1.20.1/0.15.11/profile/json",
                 ScriptedResponse::json(200, std::string(FABRIC_PROFILE)));
    vantor::test::LogCapture logs;
    auto generated = generate(generator(spec_for("1.20.1", LoaderKind::Fabric)));
    ASSERT_TRUE(generated) << generated.error().message();
    const auto& versions = generated->metadata.versions;
    // The order matters to readers of the metadata: the game comes first, then the profile that
    // inherits from it.
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_EQ(versions[0].id, "1.20.1");
    EXPECT_EQ(versions[1].id, "fabric-loader-0.15.11-1.20.1");
    EXPECT_EQ(versions[1].main_class, "net.fabricmc.loader.impl.launch.knot.KnotClient");
    // The line says "<auto>" because it is logged with the requested version, which is empty. The
    // version that was picked appears in the two lines after it.
    EXPECT_TRUE(logs.contains("Generating Fabric <auto>, minecraft version 1.20.1"));
    EXPECT_TRUE(logs.contains("Loader version not specified, using latest version: 0.15.11"));
    EXPECT_TRUE(logs.contains("Fabric \"0.15.11\" generated"));
    // Nothing of Fabric is written.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "versions/fabric-loader-0.15.11-1.20.1"));

    // A requested version is used without the list.
    auto spec = spec_for("1.20.1", LoaderKind::Fabric);
    // The profile served for 0.14.0 still carries the id of 0.15.11 and the generation succeeds,
    // so the requested version is not compared with the profile's id.
    spec.loader_version = "0.14.0";
    server.route("GET", "/fabric/v2/versions/loader/1.20.1/0.14.0/profile/json",
                 ScriptedResponse::json(200, std::string(FABRIC_PROFILE)));
    std::size_t before = server.request_count();
    ASSERT_TRUE(generate(generator(spec)));
    for (const auto& r : server.requests()) {
        EXPECT_NE(r.path, "/fabric/v2/versions/loader/1.20.1/0.14.0") << r.path;
    }
    EXPECT_GT(server.request_count(), before);
}

// Game version ids with blanks are real, and vanilla takes them; so does a
// Fabric generation, whose list and profile addresses carry the id
// percent-encoded.
TEST_F(Generator, FabricTakesAGameVersionIdWithBlanks) {
    // The same id takes two forms in this test: percent-encoded in the request paths, and with its
    // blanks in the metadata and in file names.
    const std::string game = "1.14 Pre-Release 5";
    serve_game({game});
    server.route("GET", "/fabric/v2/versions/loader/1.14%20Pre-Release%205",
                 ScriptedResponse::json(200, R"([{"loader":{"version":"0.15.11"}}])"));
    std::string profile(FABRIC_PROFILE);
    // Each search starts again from the beginning and 6 is the length of "1.20.1". The loop ends
    // because the replacement does not contain that text; a game id that did would keep it running
    // forever.
    for (auto at = profile.find("1.20.1"); at != std::string::npos; at = profile.find("1.20.1")) {
        profile.replace(at, 6, game);
    }
    server.route("GET", "/fabric/v2/versions/loader/1.14%20Pre-Release%205/0.15.11/profile/json",
                 ScriptedResponse::json(200, profile));
    auto generated = generate(generator(spec_for(game, LoaderKind::Fabric)));
    ASSERT_TRUE(generated) << generated.error().message();
    const auto& versions = generated->metadata.versions;
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_EQ(versions[0].id, game);
    // The replacement also reaches the profile's id, which becomes "fabric-loader-0.15.11-1.14
    // Pre-Release 5".
    EXPECT_EQ(versions[1].id, "fabric-loader-0.15.11-" + game);
    EXPECT_EQ(versions[1].inherits_from, game);
    // Both the folder and the file are named with the plain id, blanks included, not with its
    // encoded form.
    EXPECT_EQ(vantor::test::read_text_file(dir.path() / "versions" / game / (game + ".json")),
              vantor::test::generate::game_document(game));
}

TEST_F(Generator, FabricErrors) {
    serve_game({"1.20.1"});
    // An empty list is a valid answer, so the failure comes from having nothing to choose and not
    // from the request.
    server.route("GET", "/fabric/v2/versions/loader/1.20.1", ScriptedResponse::json(200, "[]"));
    auto empty = generate(generator(spec_for("1.20.1", LoaderKind::Fabric)));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message(),
              "failed while generating Fabric metadata: no Fabric versions found for game "
              "version 1.20.1");

    auto spec = spec_for("1.20.1", LoaderKind::Fabric);
    spec.loader_version = "0.15.11";
    // A server error, a well-formed answer without the profile's fields and a missing page all end
    // in the same message prefix. Callers thus see an unusable body as a failed fetch.
    for (auto answer : {ScriptedResponse::json(500, "{}"), ScriptedResponse::json(200, "{}"),
                        ScriptedResponse::json(404, "")}) {
        server.route("GET", "/fabric/v2/versions/loader/1.20.1/0.15.11/profile/json", answer);
        auto failed = generate(generator(spec));
        ASSERT_FALSE(failed);
        EXPECT_TRUE(failed.error().message().starts_with(
            "failed while generating Fabric metadata: failed while processing Fabric version "
            "metadata: network request failed while fetching version metadata: "))
            << failed.error().message();
    }

    // The text would become part of a request path, where its ".." pieces could change which
    // address is asked. It is refused and quoted in the message.
    spec.loader_version = "0.15/../../x";
    auto odd = generate(generator(spec));
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error().message(),
              "failed while generating Fabric metadata: invalid Fabric version text: "
              "\"0.15/../../x\"");
}

TEST_F(Generator, PublishingWithoutMirrorsKeepsDownloads) {
    serve_game({"1.20.1"});
    // The second value is replace_download_urls. With false, publishing leaves the game's
    // downloads and the asset base alone, and the check tasks stay those of a local generation.
    PublishSettings publish{url("/pub/"), false};
    auto generated = generate(generator(spec_for("1.20.1"), publish));
    ASSERT_TRUE(generated) << generated.error().message();
    EXPECT_EQ(generated->metadata.resources_url_base, utils::paths::ResourcesUrlBase{});
    auto authlib = version_metadata::get_check_tasks(
        ::instance::authlib::default_authlib_injector_library(), dir.path(), std::nullopt);
    EXPECT_EQ(generated->check_tasks, *authlib);
    const auto& library = generated->metadata.versions[0].libraries.front();
    // Both the downloads and the artifact inside them are optional, so each must be present before
    // the next line dereferences them.
    ASSERT_TRUE(library.downloads && library.downloads->artifact);
    EXPECT_TRUE(
        library.downloads->artifact->url.as_str().starts_with("https://libraries.example/"));
}

TEST_F(Generator, PublishingMirrorsEveryGameFile) {
    // One object is enough to follow the path rule: its hash begins with "aa", so the file belongs
    // in "assets/objects/aa/" under its full hash.
    std::string index =
        R"({"objects":{"icons/icon.png":{"hash":"aabbccddeeff00112233445566778899aabbccdd","size":7}}})";
    server.route("GET", "/assets/5.json", ScriptedResponse::json(200, index));
    // Begins with a comma because the text is spliced in after other fields of the game document.
    // Digest and size are taken from the index itself, so editing the index above keeps them
    // right.
    std::string extra = fmt::format(
        R"(,"assetIndex":{{"id":"5","sha1":"{}","size":{},"totalSize":7,"url":"{}"}},)"
        R"("downloads":{{"client":{{"sha1":"0011223344556677889900112233445566778899","size":3,"url":"https://piston.example/client.jar"}}}})",
        sha1_of(index), index.size(), server.url("/assets/5.json"));
    serve_game({"1.20.1"}, extra);
    // This base address has no trailing slash, while the test above uses one. The addresses
    // expected below show that "/pub" is still extended as a folder and not replaced.
    PublishSettings publish{url("/pub"), true};
    auto generated = generate(generator(spec_for("1.20.1"), publish));
    ASSERT_TRUE(generated) << generated.error().message();

    EXPECT_EQ(generated->metadata.resources_url_base.url.as_str(),
              server.url("/pub/assets/objects/"));
    EXPECT_EQ(generated->asset_index_paths,
              (std::vector<std::filesystem::path>{dir.path() / "assets/indexes/5.json"}));
    const auto& tasks = generated->check_tasks;
    // Guards the indexed reads below. The three are at least one asset object, the client jar and
    // the injector library.
    ASSERT_GE(tasks.size(), 3u);
    EXPECT_EQ(tasks[0].path,
              dir.path() / "assets/objects/aa/aabbccddeeff00112233445566778899aabbccdd");
    EXPECT_EQ(tasks[1].path, dir.path() / "versions/1.20.1/1.20.1.jar");
    // The task keeps the upstream address, from which the file can be obtained, while the metadata
    // checked below already names the place under the base address.
    EXPECT_EQ(tasks[1].url.as_str(), "https://piston.example/client.jar");

    const auto& game = generated->metadata.versions[0];
    EXPECT_EQ(game.downloads->client->url.as_str(), server.url("/pub/versions/1.20.1/1.20.1.jar"));
    EXPECT_EQ(game.asset_index->url.as_str(), server.url("/pub/assets/indexes/5.json"));
    for (const auto& library : game.libraries) {
        // Libraries without an artifact have no address to rewrite and are passed over.
        if (library.downloads && library.downloads->artifact) {
            EXPECT_TRUE(library.downloads->artifact->url.as_str().starts_with(
                server.url("/pub/libraries/")))
                << library.name;
        }
    }
    // The check tasks end with the authlib-injector's.
    auto authlib = version_metadata::get_check_tasks(
        ::instance::authlib::default_authlib_injector_library(), dir.path(), std::nullopt);
    ASSERT_TRUE(authlib);
    // Walks both lists backwards, which compares the end of the tasks with the injector's own. It
    // reads as many tasks as the injector has, so the task list must not be the shorter one.
    EXPECT_TRUE(std::equal(authlib->rbegin(), authlib->rend(), tasks.rbegin()));
}

}  // namespace
}  // namespace generate::instance
