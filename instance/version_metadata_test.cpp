/*
 * Checks version documents from the coordinate of a single library up to whole documents that are
 * fetched, stored and rewritten. The first half is pure: names and JSON go into the path and
 * parsing functions, and values, written text and errors are compared. The second half builds on
 * vantor::test::Loopback, whose scripted server and directory show what a call requested and what
 * it left on disk. Many error messages are compared word for word or by their beginning, so
 * rewording one breaks tests here.
 */
#include "instance/version_metadata.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "instance/loopback_test_support.hpp"

using instance::arguments::Arguments;
using instance::rules::OsArch;
using instance::rules::Rule;
using instance::version_metadata::Library;
using instance::version_metadata::VersionMetadata;
using instance::version_metadata::VersionMetadataError;

namespace instance::version_metadata {
namespace {

namespace json = utils::json;

// Uses EXPECT and falls back to an empty URL because the ASSERT macros return without a value and
// so cannot be used in a function that returns one. The test goes on after a bad link, but is
// marked as failed.
utils::url::Url url(std::string_view text) {
    auto u = utils::url::parse(text);
    EXPECT_TRUE(u) << text;
    return u ? *u : utils::url::Url();
}

// The arguments follow the field order of Download: SHA-1, link, size. The link goes through url,
// so a typing mistake in a table shows up as a failure of its own.
Download download(std::string sha1, std::string_view link, std::uint64_t size) {
    return Download{std::move(sha1), url(link), size};
}

// ---- Maven coordinates ----

TEST(LibraryPaths, RelativePathsOfCoordinates) {
    struct Case {
        std::string name;
        std::string rel;
    };
    // The dots of the group become folders, while those of the artifact stay: "a.b:c.d:1.0" lies
    // in a/b/c.d. A final "@jar" is cut from the version, but "@zip" stays part of it, and after a
    // classifier even "@jar" stays. An empty classifier counts as none. A classifier of ".." is
    // accepted because it is only a piece of the file name: "a-1-" plus ".." plus ".jar" gives
    // a-1-...jar.
    const Case cases[] = {
        {"org.lwjgl:lwjgl:3.3.3", "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar"},
        {"org.lwjgl:lwjgl:3.3.3:natives-macos",
         "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-macos.jar"},
        {"a.b:c.d:1.0", "a/b/c.d/1.0/c.d-1.0.jar"},
        {"g:a:1.0@jar", "g/a/1.0/a-1.0.jar"},
        {"g:a:1.0@zip", "g/a/1.0@zip/a-1.0@zip.jar"},
        {"g:a:1.0:", "g/a/1.0/a-1.0.jar"},
        {"g:a:1.0:c@jar", "g/a/1.0/a-1.0-c@jar.jar"},
        {"g:a:1:..", "g/a/1/a-1-...jar"},
    };
    for (const auto& c : cases) {
        auto rel = get_rel_path(c.name);
        // The streamed text is evaluated only when the check fails, so error() is not called on a
        // good result. ASSERT is needed because the next line reads the value.
        ASSERT_TRUE(rel) << c.name << ": " << rel.error().message();
        EXPECT_EQ(*rel, c.rel) << c.name;
    }
}

TEST(LibraryPaths, RefusedCoordinates) {
    struct Case {
        std::string name;
        LibraryError::Kind kind;
    };
    using K = LibraryError::Kind;
    // Two groups of refusals. Too few or too many fields are InvalidLibraryName. Three or four
    // fields that make a bad path are InvalidLibraryPath, among them "a..b", whose group leaves an
    // empty folder name, and "g:a:@jar", whose version is empty once "@jar" is cut. The entry with
    // a zero byte gives its length of 7, as the string would otherwise stop after "g:a:1" and be
    // accepted.
    const Case cases[] = {
        {"g:a", K::InvalidLibraryName},
        {"g:a:1:c:x", K::InvalidLibraryName},
        {"", K::InvalidLibraryName},
        {"g:a:..", K::InvalidLibraryPath},
        {"g:..:1", K::InvalidLibraryPath},
        {"..:a:1", K::InvalidLibraryPath},
        {"g:a/../../x:1", K::InvalidLibraryPath},
        {"g:a:1/x", K::InvalidLibraryPath},
        {"g:a:1:c/d", K::InvalidLibraryPath},
        {"g:a\\b:1", K::InvalidLibraryPath},
        {std::string("g:a:1\0x", 7), K::InvalidLibraryPath},
        {":a:1", K::InvalidLibraryPath},
        {"a..b:c:1", K::InvalidLibraryPath},
        {"g::1", K::InvalidLibraryPath},
        {"g:a:@jar", K::InvalidLibraryPath},
    };
    for (const auto& c : cases) {
        auto rel = get_rel_path(c.name);
        ASSERT_FALSE(rel) << c.name << " gave " << *rel;
        EXPECT_EQ(rel.error().kind, c.kind) << c.name;
        EXPECT_EQ(rel.error().library, c.name);
        // The absolute form must refuse the same names, so that it offers no way around the check.
        EXPECT_FALSE(get_path(c.name, "/data"));
    }
}

TEST(LibraryPaths, ErrorMessagesNameTheLibrary) {
    EXPECT_EQ(get_rel_path("g:a").error().message(),
              "library 'g:a': invalid library name (expected group:artifact:version[:classifier], "
              "got \"g:a\")");
    // The name appears twice in two styles: as it is between single quotes, and escaped between
    // double quotes. A quote and a backslash in the name show the difference.
    EXPECT_EQ(get_rel_path("g:\"a\\").error().message(),
              "library 'g:\"a\\': invalid library name (expected "
              "group:artifact:version[:classifier], got \"g:\\\"a\\\\\")");
    // The refused path is reported as it was put together, with its ".." left in place. The file
    // name is "a-" plus ".." plus ".jar", hence the three dots.
    EXPECT_EQ(get_rel_path("g:a:..").error().message(),
              "library 'g:a:..': invalid library path 'g/a/../a-...jar'");
    // The debug form names the kind and its fields and is pinned separately from the message.
    EXPECT_EQ(get_rel_path("g:a:..").error().debug(),
              R"(InvalidLibraryPath { library: "g:a:..", path: "g/a/../a-...jar" })");
}

TEST(LibraryPaths, AbsolutePathIsBelowLibraries) {
    auto path = get_path("org.lwjgl:lwjgl:3.3.3", "/data");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, fs::path("/data/libraries/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar"));
}

TEST(LibraryPaths, InferredUrlsJoinLikeLinks) {
    struct Case {
        std::string base;
        std::string expected;
    };
    // The base is treated like the address of a page with a link in it. Without a final slash its
    // last part is replaced, so "/maven" disappears from the second result, while a bare host has
    // only its root to start from. Query and fragment are dropped. The base URL of
    // with_replaced_download_urls behaves differently and keeps its last part.
    const Case cases[] = {
        {"https://repo.example/maven/", "https://repo.example/maven/g/a/1/a-1.jar"},
        {"https://repo.example/maven", "https://repo.example/g/a/1/a-1.jar"},
        {"https://repo.example", "https://repo.example/g/a/1/a-1.jar"},
        {"https://repo.example/m/?q=1#f", "https://repo.example/m/g/a/1/a-1.jar"},
    };
    for (const auto& c : cases) {
        // The fourth value is the repository url. The empty ones stand for downloads, rules, sha1,
        // size and natives.
        Library library{"g:a:1", {}, {}, url(c.base), {}, {}, {}};
        auto inferred = get_inferred_url(library);
        ASSERT_TRUE(inferred) << c.base;
        EXPECT_EQ(inferred->as_str(), c.expected);
    }
}

TEST(LibraryPaths, InferredUrlErrors) {
    // The missing base comes first, whatever the name.
    for (std::string name : {"g:a:1", "bad"}) {
        auto missing = get_inferred_url(Library{name, {}, {}, {}, {}, {}, {}});
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().kind, LibraryError::Kind::MissingLibraryUrl);
        EXPECT_EQ(missing.error().message(),
                  "library '" + name +
                      "': missing download URL (no `url` base URL and no `downloads.artifact`)");
    }
    // Once a base is present, the same bad name is reported as a name error.
    auto bad_name = get_inferred_url(Library{"bad", {}, {}, url("https://r/"), {}, {}, {}});
    ASSERT_FALSE(bad_name);
    EXPECT_EQ(bad_name.error().kind, LibraryError::Kind::InvalidLibraryName);
    // A mailto URL parses but cannot have a path joined to it, so the failure comes from the
    // joining step and has a kind of its own.
    auto opaque = get_inferred_url(Library{"g:a:1", {}, {}, url("mailto:x"), {}, {}, {}});
    ASSERT_FALSE(opaque);
    EXPECT_EQ(opaque.error().kind, LibraryError::Kind::Url);
    // rfind with start position 0 finds the text only at the very beginning, which makes it a test
    // for a prefix. The reason after it is left open.
    EXPECT_EQ(
        opaque.error().message().rfind("library 'g:a:1': failed to construct download URL: ", 0),
        0u);
}

TEST(LibraryPaths, NativesKeys) {
    struct Case {
        const char* os;
        const char* arch;
        const char* key;
    };
    // The architecture is added for linux on arm64 and arm32. The osx and windows entries give the
    // bare system name whatever their architecture, so "osx" with "aarch64" is just "osx".
    const Case cases[] = {
        {"osx", "x86_64", "osx"},          {"linux", "arm64", "linux-arm64"},
        {"linux", "arm32", "linux-arm32"}, {"osx", "aarch64", "osx"},
        {"windows", "x86", "windows"},     {"osx", "ARM64", "osx"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(get_arch_os_name(c.os, c.arch), c.key) << c.os << " " << c.arch;
    }
}

TEST(LibraryPaths, NativeJarPaths) {
    // The link ends in a query to show that the file name comes from the path part alone: "?raw=1"
    // must not reach the disk.
    Download native = download("", "https://h/x/lwjgl-3.3.3-natives-macos.jar?raw=1", 5);
    auto rel = get_native_rel_path("org.lwjgl:lwjgl:3.3.3", "natives-osx", native);
    ASSERT_TRUE(rel);
    // The classifier adds a folder of its own, and the result starts with "libraries/", unlike
    // that of get_rel_path.
    EXPECT_EQ(*rel, "libraries/org/lwjgl/lwjgl/3.3.3/natives-osx/lwjgl-3.3.3-natives-macos.jar");

    struct Case {
        std::string classifier;
        std::string link;
    };
    // The first five classifiers are not single plain names. The last three links have no file
    // name to take over: a path ending in a slash, a bare host, and the placeholder that stands
    // for an empty URL.
    const Case refused[] = {
        {"..", "https://h/a.jar"},   {".", "https://h/a.jar"},
        {"", "https://h/a.jar"},     {"a/b", "https://h/a.jar"},
        {"a\\b", "https://h/a.jar"}, {"natives", "https://h/dir/"},
        {"natives", "https://h"},    {"natives", std::string(EMPTY_URL_PLACEHOLDER)},
    };
    for (const auto& c : refused) {
        auto bad = get_native_rel_path("g:a:1", c.classifier, download("", c.link, 1));
        ASSERT_FALSE(bad) << c.classifier << " " << c.link << " gave " << *bad;
        EXPECT_EQ(bad.error().kind, LibraryError::Kind::InvalidLibraryPath);
    }
    // The classifier and the link are good here, so the error can only come from the coordinate.
    auto bad_name = get_native_rel_path("g:a", "natives", native);
    ASSERT_FALSE(bad_name);
    EXPECT_EQ(bad_name.error().kind, LibraryError::Kind::InvalidLibraryName);
}

// ---- download entries ----

TEST(DownloadJson, EmptyUrlIsThePlaceholderAndWritesBackEmpty) {
    // An empty link is allowed in a document although it is no valid URL. It is held as the
    // placeholder and written as "" again, so a round trip keeps the text. The unknown key "extra"
    // is skipped.
    auto entry = json::from_str<Download>(R"({"sha1":"","url":"","size":0,"extra":[1]})");
    ASSERT_TRUE(entry) << entry.error().text();
    EXPECT_EQ(entry->url.as_str(), EMPTY_URL_PLACEHOLDER);
    EXPECT_EQ(*json::to_string(*entry), R"({"sha1":"","url":"","size":0})");
    // Parsing must leave the placeholder's text unchanged, because entries are recognised and
    // compared by it.
    EXPECT_EQ(url(EMPTY_URL_PLACEHOLDER).as_str(), EMPTY_URL_PLACEHOLDER);
}

TEST(DownloadJson, UrlsAreNormalisedAndWrittenSo) {
    // The array form lists the fields in order: SHA-1, link, size. The link gets a lower-case
    // scheme and host and a root slash, while the SHA-1 keeps its capitals.
    auto entry = json::from_str<Download>(R"(["AB","HTTPS://Host.Example",7])");
    ASSERT_TRUE(entry) << entry.error().text();
    EXPECT_EQ(entry->sha1, "AB");
    EXPECT_EQ(*json::to_string(*entry), R"({"sha1":"AB","url":"https://host.example/","size":7})");
    // The normalised link no longer changes, so the second reading equals the first.
    auto back = json::from_str<Download>(*json::to_string(*entry));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *entry);
}

TEST(DownloadJson, ReadErrors) {
    struct Case {
        const char* json;
        const char* message;
    };
    // Only the truly empty string counts as an empty link; three spaces are read as a relative URL
    // and refused, and null is no string. Numbers are strict: negative, fractional and quoted
    // sizes fail. A known key given twice is an error, whereas an unknown key is skipped.
    const Case cases[] = {
        {R"({"sha1":"","url":"   ","size":1})", "relative URL without a base"},
        {R"({"sha1":"","url":"a.jar","size":1})", "relative URL without a base"},
        {R"({"sha1":"","url":null,"size":1})", "invalid type: null, expected a string"},
        {R"({"url":"https://h/","size":1})", "missing field `sha1`"},
        {R"({"sha1":"","size":1})", "missing field `url`"},
        {R"({"sha1":"","url":"https://h/"})", "missing field `size`"},
        {R"({"sha1":"","url":"https://h/","size":-1})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"sha1":"","url":"https://h/","size":1.5})",
         "invalid type: floating point `1.5`, expected u64"},
        {R"({"sha1":"","url":"https://h/","size":"1"})",
         "invalid type: string \"1\", expected u64"},
        {R"({"sha1":"","sha1":"","url":"https://h/","size":1})", "duplicate field `sha1`"},
        {R"(["",""])", "invalid length 2, expected struct Download with 3 elements"},
        {R"(true)", "invalid type: boolean `true`, expected struct Download"},
    };
    for (const auto& c : cases) {
        auto entry = json::from_str<Download>(c.json);
        ASSERT_FALSE(entry) << c.json;
        EXPECT_EQ(entry.error().message, c.message) << c.json;
    }
    // The largest 64-bit value has to be read exactly. Passing through a double would round it.
    auto big =
        json::from_str<Download>(R"({"sha1":"","url":"https://h/","size":18446744073709551615})");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->size, 18446744073709551615u);
}

// ---- library entries ----

TEST(LibraryJson, ReadsEveryKeyAndSkipsOthers) {
    // Sets each field of a library once. "path" inside the artifact and "extract" are keys the
    // record does not know and must not cause an error.
    auto library = json::from_str<Library>(R"({
        "name": "org.lwjgl:lwjgl:3.2.2",
        "downloads": {
            "artifact": {"sha1": "aa", "url": "https://h/lwjgl.jar", "size": 1, "path": "x"},
            "classifiers": {"natives-osx": {"sha1": "bb", "url": "https://h/n.jar", "size": 2}}
        },
        "rules": [{"action": "allow"}],
        "url": "https://Repo.Example",
        "sha1": "",
        "size": 3,
        "natives": {"osx": "natives-first", "osx": "natives-osx"},
        "extract": {"exclude": ["META-INF/"]}
    })");
    ASSERT_TRUE(library) << library.error().text();
    EXPECT_EQ(library->name, "org.lwjgl:lwjgl:3.2.2");
    ASSERT_TRUE(library->downloads);
    EXPECT_EQ(library->downloads->artifact, download("aa", "https://h/lwjgl.jar", 1));
    EXPECT_EQ(library->downloads->classifiers->at("natives-osx"),
              download("bb", "https://h/n.jar", 2));
    EXPECT_EQ(library->url->as_str(), "https://repo.example/");
    // An empty SHA-1 is present and not the same as a missing one. repository_artifact relies on
    // this when it asks whether the fact is given.
    EXPECT_EQ(library->sha1, "");
    EXPECT_EQ(library->size, 3u);
    // In a map the last of two equal keys wins, here "natives-osx" over "natives-first". This
    // differs from the fields of a record, where a repeated key is an error.
    EXPECT_EQ(library->natives->at("osx"), "natives-osx");
}

TEST(LibraryJson, NullsAreAbsentAndWritingNamesEveryKey) {
    auto library = json::from_str<Library>(
        R"({"name":"g:a:1","downloads":{"artifact":null},"rules":null,"url":null,"sha1":null,"size":null,"natives":null})");
    ASSERT_TRUE(library) << library.error().text();
    // A null field equals an absent one, but downloads is present here and merely has nothing in
    // it. That difference matters later, since a present downloads object keeps the repository url
    // from being used.
    EXPECT_EQ(*library, (Library{"g:a:1", LibraryDownloads{}, {}, {}, {}, {}, {}}));
    EXPECT_EQ(
        *json::to_string(*library),
        R"({"name":"g:a:1","downloads":{"artifact":null,"classifiers":null},"rules":null,"url":null,"sha1":null,"size":null,"natives":null})");
    // Absent downloads are written as null, not as an object with two nulls, so the two states
    // stay apart in the file.
    EXPECT_EQ(
        *json::to_string(Library{"g:a:1", {}, {}, {}, {}, {}, {}}),
        R"({"name":"g:a:1","downloads":null,"rules":null,"url":null,"sha1":null,"size":null,"natives":null})");
}

TEST(LibraryJson, WrittenFormReadsBackEqual) {
    // Fills all seven fields, so a field forgotten in reading, writing, comparing or cloning has a
    // chance to show. The artifact carries the placeholder, which passes through "" on its way.
    Library library{"g:a:1",
                    LibraryDownloads{download("", EMPTY_URL_PLACEHOLDER, 0),
                                     std::map<std::string, Download>{
                                         {"n", download("c", "https://h/n.jar", 4)}}},
                    std::vector<Rule>{Rule{"allow", rules::Os{"osx", std::nullopt}, std::nullopt}},
                    url("https://repo/"),
                    "ab",
                    9,
                    std::map<std::string, std::string>{{"osx", "n"}}};
    auto text = json::to_string(library);
    ASSERT_TRUE(text);
    auto back = json::from_str<Library>(*text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, library);
    EXPECT_EQ(clone(library), library);
}

TEST(LibraryJson, ReadErrors) {
    struct Case {
        const char* json;
        std::string message;
    };
    // An array is read as the positional form, so "downloads": [] fails for its length and not for
    // its type. The bad url of a library is worded differently from that of a download entry. Keys
    // inside downloads may not be repeated either.
    const Case cases[] = {
        {R"({"url":"https://h/"})", "missing field `name`"},
        {R"({"name":"g:a:1","url":"maven"})",
         "invalid value: string \"maven\", expected relative URL without a base"},
        {R"({"name":"g:a:1","name":"g:a:2"})", "duplicate field `name`"},
        {R"({"name":"g:a:1","downloads":{"artifact":null,"artifact":null}})",
         "duplicate field `artifact`"},
        {R"({"name":"g:a:1","downloads":[]})",
         "invalid length 0, expected struct LibraryDownloads with 2 elements"},
        {R"({"name":"g:a:1","downloads":"x"})",
         "invalid type: string \"x\", expected struct LibraryDownloads"},
        {R"({"name":"g:a:1","natives":{"osx":1}})", "invalid type: integer `1`, expected a string"},
        {R"(["g:a:1",null])", "invalid length 2, expected struct Library with 7 elements"},
        {R"(5)", "invalid type: integer `5`, expected struct Library"},
    };
    for (const auto& c : cases) {
        auto library = json::from_str<Library>(c.json);
        ASSERT_FALSE(library) << c.json;
        EXPECT_EQ(library.error().message, c.message) << c.json;
    }
    // The positional form needs all seven places, with null for the ones that are not set. Two
    // places are refused above.
    auto positional = json::from_str<Library>(R"(["g:a:1",null,null,null,null,null,null])");
    ASSERT_TRUE(positional);
    EXPECT_EQ(positional->name, "g:a:1");
}

// ---- version documents ----

constexpr std::string_view MINIMAL = R"({"id":"1.0","libraries":[],"mainClass":"Main"})";

TEST(VersionMetadataJson, DownloadsAbsentEmptyOrWithClient) {
    // Absent downloads must stay absent: a present object is written as {"client":null}, an absent
    // one as null.
    auto absent = parse(MINIMAL);
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->downloads);
    EXPECT_EQ(
        *json::to_string(*absent),
        R"({"arguments":null,"assetIndex":null,"downloads":null,"id":"1.0","javaVersion":null,"libraries":[],"mainClass":"Main","inheritsFrom":null,"minecraftArguments":null})");
    // Three spellings of downloads without a client. All three count as present, and the unknown
    // "server" entry is dropped on writing.
    for (std::string_view downloads : {R"({})", R"({"client":null})", R"({"server":{"x":1}})"}) {
        // Doubled braces are how fmt writes a literal brace; the single pair takes the downloads
        // text.
        auto doc = parse(fmt::format(
            R"({{"id":"1.0","libraries":[],"mainClass":"Main","downloads":{}}})", downloads));
        ASSERT_TRUE(doc) << downloads;
        ASSERT_TRUE(doc->downloads);
        EXPECT_FALSE(doc->downloads->client);
        EXPECT_NE(json::to_string(*doc)->find(R"("downloads":{"client":null})"), std::string::npos);
    }
}

TEST(VersionMetadataJson, UpstreamDocumentKeepsItsNineKeys) {
    // Mixes the nine keys the record holds with others such as "assets" and "releaseTime", and
    // puts unknown keys inside nested objects as well.
    auto doc = parse(R"({
        "arguments": {"game": ["--demo"], "jvm": [{"rules": [{"action": "allow"}], "value": "-x"}]},
        "assetIndex": {"id": "17", "sha1": "ab", "size": 1, "totalSize": 2, "url": "https://h/17.json"},
        "assets": "17",
        "complianceLevel": 1,
        "downloads": {"client": {"sha1": "cd", "size": 3, "url": "https://h/client.jar"}},
        "id": "1.21.1",
        "javaVersion": {"component": "java-runtime-delta", "majorVersion": 21},
        "libraries": [{"name": "g:a:1"}],
        "mainClass": "net.minecraft.client.main.Main",
        "inheritsFrom": "1.21",
        "minecraftArguments": "--username ${auth_player_name}",
        "releaseTime": "2024-08-08T12:24:45+00:00",
        "type": "release"
    })");
    ASSERT_TRUE(doc) << doc.error().text();
    EXPECT_EQ(doc->asset_index->id, "17");
    EXPECT_EQ(doc->java_version->major_version, 21u);
    EXPECT_EQ(doc->downloads->client->sha1, "cd");
    EXPECT_EQ(doc->libraries.size(), 1u);
    EXPECT_EQ(doc->inherits_from, "1.21");
    auto text = json::to_string(*doc);
    ASSERT_TRUE(text);
    // The keys are searched with their quotes, so that only a whole key or string matches and not
    // a part of a longer one.
    for (std::string_view gone : {"assets", "complianceLevel", "totalSize", "component", "type"}) {
        EXPECT_EQ(text->find(fmt::format("\"{}\"", gone)), std::string::npos) << gone;
    }
    // The dropped keys were not part of the first result either, so reading the shorter text must
    // give an equal document.
    auto back = parse(*text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *doc);
}

TEST(VersionMetadataJson, ReadErrors) {
    struct Case {
        std::string json;
        std::string message;
    };
    // The positional form has nine places: with eight the length is reported, while with ten the
    // surplus shows up as trailing characters. Text after a complete document is refused in the
    // same way. The nested empty arrays again fail for their length, which shows that Downloads
    // and JavaVersion have one field each.
    const Case cases[] = {
        {R"({"id":"1","libraries":[]})", "missing field `mainClass`"},
        {R"({"id":"1","id":"2","libraries":[],"mainClass":"M"})", "duplicate field `id`"},
        {R"({"id":"1","libraries":null,"mainClass":"M"})",
         "invalid type: null, expected a sequence"},
        {R"({"id":"1","libraries":[],"mainClass":"M","javaVersion":{}})",
         "missing field `majorVersion`"},
        {R"({"id":"1","libraries":[],"mainClass":"M","javaVersion":{"majorVersion":-8}})",
         "invalid value: integer `-8`, expected u64"},
        {R"({"id":"1","libraries":[],"mainClass":"M","arguments":{"game":[42],"jvm":[]}})",
         "data did not match any variant of untagged enum VariableArgument"},
        {R"({"id":"1","libraries":[],"mainClass":"M","assetIndex":{"id":"1","url":"https://h/"}})",
         "missing field `sha1`"},
        {R"({"id":"1","libraries":[],"mainClass":"M"} x)", "trailing characters"},
        {R"([null,null,null,"1",null,[],"M",null])",
         "invalid length 8, expected struct VersionMetadata with 9 elements"},
        {R"([null,null,null,"1",null,[],"M",null,null,null])", "trailing characters"},
        {R"("1.0")", "invalid type: string \"1.0\", expected struct VersionMetadata"},
        {R"({"id":"1","libraries":[],"mainClass":"M","downloads":[]})",
         "invalid length 0, expected struct Downloads with 1 element"},
        {R"({"id":"1","libraries":[],"mainClass":"M","javaVersion":[]})",
         "invalid length 0, expected struct JavaVersion with 1 element"},
    };
    for (const auto& c : cases) {
        auto doc = parse(c.json);
        ASSERT_FALSE(doc) << c.json;
        EXPECT_EQ(doc.error().message, c.message) << c.json;
    }
}

TEST(VersionMetadataJson, PositionalFormAndList) {
    // The order is arguments, assetIndex, downloads, id, javaVersion, libraries, mainClass,
    // inheritsFrom, minecraftArguments. A nested record may be positional too: [17] is the Java
    // version with its single field.
    auto doc = parse(R"([null,null,null,"1.0",[17],[],"Main",null,"--demo"])");
    ASSERT_TRUE(doc) << doc.error().text();
    EXPECT_EQ(doc->id, "1.0");
    EXPECT_EQ(doc->java_version->major_version, 17u);
    EXPECT_EQ(doc->minecraft_arguments, "--demo");

    // The reader of a single document must also work as an element of a list, keeping the order
    // and stopping at the end of each element.
    auto list = json::from_str<std::vector<VersionMetadata>>(
        fmt::format("[{},{}]", MINIMAL, R"({"id":"fabric","libraries":[],"mainClass":"F"})"));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].id, "1.0");
    EXPECT_EQ((*list)[1].id, "fabric");
}

TEST(GetArguments, StructuredLegacyOrNeither) {
    // With both forms in one document the structured arguments win and the legacy line is ignored:
    // "--username x" does not appear in the result.
    auto both = parse(
        R"({"id":"1","libraries":[],"mainClass":"M","arguments":{"game":["--demo"],"jvm":[]},"minecraftArguments":"--username x"})");
    ASSERT_TRUE(both);
    auto structured = get_arguments(*both);
    ASSERT_TRUE(structured);
    EXPECT_EQ(*structured, (Arguments{{std::string("--demo")}, {}}));

    auto legacy = parse(
        R"({"id":"1","libraries":[],"mainClass":"M","arguments":null,"minecraftArguments":"--a b  --c d"})");
    ASSERT_TRUE(legacy);
    auto split = get_arguments(*legacy);
    ASSERT_TRUE(split);
    // "--a b  --c d" gives four arguments. The double space separates just like a single one and
    // does not add an empty argument.
    EXPECT_EQ(split->game.size(), 4u);
    // The legacy line speaks only of the game, so the JVM side is filled from a fixed list.
    EXPECT_EQ(split->jvm, arguments::legacy_jvm_args());

    // An explicit null is treated like a missing key, so both documents end in the same error.
    for (std::string_view doc : {R"({"id":"1","libraries":[],"mainClass":"M"})",
                                 R"({"id":"1","libraries":[],"mainClass":"M","arguments":null})"}) {
        auto neither = parse(doc);
        ASSERT_TRUE(neither);
        auto missing = get_arguments(*neither);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().kind, VersionMetadataError::Kind::MissingMinecraftArguments);
        EXPECT_EQ(missing.error().message(),
                  "missing minecraft arguments for legacy version metadata");
        EXPECT_EQ(missing.error().debug(), "MissingMinecraftArguments");
    }
}

using utils::files::CheckTask;

TEST(DownloadCheckTask, CarriesEntryAsGiven) {
    struct Case {
        Download entry;
        std::optional<std::string> sha1;
    };
    // An empty SHA-1 becomes no SHA-1, as there is nothing to compare with. A size of 0 stays 0,
    // capitals in the SHA-1 stay, and the placeholder link is passed on unchanged.
    const Case cases[] = {
        {download("", "https://h/a.jar", 7), std::nullopt},
        {download("ABCDEF", "https://h/a.jar", 0), "ABCDEF"},
        {download("abc", std::string(EMPTY_URL_PLACEHOLDER), 3), "abc"},
    };
    for (const auto& c : cases) {
        CheckTask task = get_check_task(c.entry, "/data/x.jar");
        EXPECT_EQ(task.url, c.entry.url);
        EXPECT_EQ(task.path, fs::path("/data/x.jar"));
        EXPECT_EQ(task.size, c.entry.size);
        EXPECT_EQ(task.sha1, c.sha1);
    }
}

Library read_library(std::string_view json) {
    auto library = json::from_str<Library>(json);
    EXPECT_TRUE(library) << library.error().text();
    // Falls back to an empty library so that the helper can return something after a failure, just
    // like url above.
    return library ? *library : Library{};
}

TEST(LibraryCheckTasks, ArtifactFromDownloadsOrRepository) {
    // Both sources are present and disagree on purpose. The entry in downloads wins, so the
    // library's own url, sha1 and size must not show up in the task.
    auto both = read_library(
        R"({"name":"g:a:1","url":"https://repo/","sha1":"ignored","size":1,
            "downloads":{"artifact":{"sha1":"","url":"https://cdn/a.jar","size":5}}})");
    auto tasks = get_check_tasks(both, "/data", std::nullopt);
    ASSERT_TRUE(tasks);
    // The link ends in a.jar, yet the file is stored as a-1.jar: the target comes from the
    // coordinate.
    EXPECT_EQ(*tasks, (std::vector<CheckTask>{{url("https://cdn/a.jar"), std::nullopt,
                                               "/data/libraries/g/a/1/a-1.jar", 5}}));

    struct Case {
        std::string json;
        std::optional<std::string> sha1;
        std::optional<std::uint64_t> size;
    };
    // Here the library's own facts are passed on as given, so an empty SHA-1 stays "" instead of
    // turning into none as it does for a download entry.
    const Case repository[] = {
        {R"({"name":"g:a:1","url":"https://repo/m/"})", std::nullopt, std::nullopt},
        {R"({"name":"g:a:1","url":"https://repo/m/","sha1":"","size":0})", "", 0},
        {R"({"name":"g:a:1","url":"https://repo/m/","sha1":"AB"})", "AB", std::nullopt},
    };
    for (const auto& c : repository) {
        auto t = get_check_tasks(read_library(c.json), "/data", std::nullopt);
        ASSERT_TRUE(t) << c.json;
        EXPECT_EQ(*t, (std::vector<CheckTask>{{url("https://repo/m/g/a/1/a-1.jar"), c.sha1,
                                               "/data/libraries/g/a/1/a-1.jar", c.size}}))
            << c.json;
    }

    // A downloads object without an artifact means there is nothing to fetch. Without the object,
    // the same library would fail for its missing url.
    auto nothing =
        get_check_tasks(read_library(R"({"name":"g:a:1","downloads":{}})"), "/data", std::nullopt);
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->empty());
}

TEST(LibraryCheckTasks, NativesOfOnePlatformOrAll) {
    // The lookup takes two steps: the platform gives a key into natives, and the value found there
    // names a classifier. The data includes a key whose classifier does not exist
    // ("natives-windows") and two keys that share one classifier.
    auto library = read_library(R"({
        "name": "org.lwjgl:lwjgl:3.3.3",
        "downloads": {
            "artifact": {"sha1": "aa", "url": "https://h/lwjgl-3.3.3.jar", "size": 1},
            "classifiers": {
                "natives-osx": {"sha1": "bb", "url": "https://h/lwjgl-3.3.3-natives-macos.jar", "size": 2},
                "natives-linux": {"sha1": "", "url": "https://h/l/lwjgl-natives-linux.jar", "size": 3}
            }
        },
        "natives": {"linux": "natives-linux", "osx": "natives-osx", "windows": "natives-windows",
                    "osx-arm64": "natives-osx"}
    })");
    CheckTask artifact{url("https://h/lwjgl-3.3.3.jar"), "aa",
                       "/data/libraries/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar", 1};
    CheckTask osx{url("https://h/lwjgl-3.3.3-natives-macos.jar"), "bb",
                  "/data/libraries/org/lwjgl/lwjgl/3.3.3/natives-osx/lwjgl-3.3.3-natives-macos.jar",
                  2};
    // The empty SHA-1 in the document appears as no SHA-1 in the task, and the folder is the
    // classifier while the file name comes from the link.
    CheckTask linux{url("https://h/l/lwjgl-natives-linux.jar"), std::nullopt,
                    "/data/libraries/org/lwjgl/lwjgl/3.3.3/natives-linux/lwjgl-natives-linux.jar",
                    3};

    struct Case {
        std::optional<OsArch> platform;
        std::vector<CheckTask> expected;
    };
    // On osx with arm64 the key is still "osx", so the entry "osx-arm64" is not reached by its
    // name. Linux with arm64 looks for "linux-arm64", finds nothing and gets just the artifact.
    // Windows has a key, but no classifier behind it, which is skipped without an error.
    const Case cases[] = {
        {OsArch{"osx", "x86_64"}, {artifact, osx}},
        {OsArch{"osx", "arm64"}, {artifact, osx}},
        {OsArch{"linux", "x86_64"}, {artifact, linux}},
        {OsArch{"windows", "x86_64"}, {artifact}},
        {OsArch{"linux", "arm64"}, {artifact}},
        // Every entry in key order; two keys naming one classifier give two tasks.
        {std::nullopt, {artifact, linux, osx, osx}},
    };
    for (const auto& c : cases) {
        auto tasks = get_check_tasks(library, "/data", c.platform);
        ASSERT_TRUE(tasks);
        EXPECT_EQ(*tasks, c.expected)
            << (c.platform ? c.platform->os + " " + c.platform->arch : "all");
    }
}

TEST(LibraryCheckTasks, NativesNeedTheirMapAndClassifiers) {
    // Three ways to break the chain: no natives map, a classifiers map without the named entry,
    // and no classifiers at all. A broken chain gives no task and no error.
    const char* without[] = {
        R"({"name":"g:a:1","downloads":{"classifiers":{"n":{"sha1":"","url":"https://h/n.jar","size":1}}}})",
        R"({"name":"g:a:1","downloads":{"classifiers":{}},"natives":{"osx":"n"}})",
        R"({"name":"g:a:1","downloads":{},"natives":{"osx":"n"}})",
    };
    for (const char* json : without) {
        auto tasks = get_check_tasks(read_library(json), "/data", OsArch{"osx", "x86_64"});
        ASSERT_TRUE(tasks) << json;
        EXPECT_TRUE(tasks->empty()) << json;
    }
}

TEST(LibraryCheckTasks, FirstErrorWins) {
    using K = LibraryError::Kind;
    struct Case {
        const char* json;
        K kind;
    };
    // The first two cases fix the order of the checks: without a source the missing url is
    // reported even for a bad name, and with a url the name is. The last two pass the lookup and
    // fail on the path, once for the classifier ".." and once for a link without a file name.
    const Case cases[] = {
        {R"({"name":"bad"})", K::MissingLibraryUrl},
        {R"({"name":"bad","url":"https://r/"})", K::InvalidLibraryName},
        {R"({"name":"bad","downloads":{"artifact":{"sha1":"","url":"https://h/a.jar","size":1}}})",
         K::InvalidLibraryName},
        {R"({"name":"g:a:1","downloads":{"classifiers":{"..":{"sha1":"","url":"https://h/n.jar","size":1}}},
             "natives":{"osx":".."}})",
         K::InvalidLibraryPath},
        {R"({"name":"g:a:1","downloads":{"classifiers":{"n":{"sha1":"","url":"https://h/","size":1}}},
             "natives":{"osx":"n"}})",
         K::InvalidLibraryPath},
    };
    for (const auto& c : cases) {
        auto tasks = get_check_tasks(read_library(c.json), "/data", OsArch{"osx", "x86_64"});
        ASSERT_FALSE(tasks) << c.json;
        EXPECT_EQ(tasks.error().kind, c.kind) << c.json;
    }
}

using vantor::test::ScriptedResponse;

// Adds nothing of its own; the fixture gives these tests a name and the server and client they
// use.
class VersionFetch : public vantor::test::Loopback {};

TEST_F(VersionFetch, ParsesTheProfile) {
    // The minimal document is enough here, since parsing has been covered above. What counts is
    // that the body of the reply reaches the caller as a document.
    server.route("GET", "/v2/versions/loader/1.21/0.16.0/profile/json",
                 ScriptedResponse::json(200, std::string(MINIMAL)));
    auto doc = run(fetch(client, server.url("/v2/versions/loader/1.21/0.16.0/profile/json")));
    ASSERT_TRUE(doc) << doc.error().message();
    EXPECT_EQ(doc->id, "1.0");
}

TEST_F(VersionFetch, EveryFailureIsHttp) {
    server.route("GET", "/html", ScriptedResponse::text(200, "<html></html>", "text/html"));
    // Valid JSON that lacks required keys. It must fail in the same way as a body that is not JSON
    // at all.
    server.route("GET", "/broken", ScriptedResponse::json(200, R"({"id":"1"})"));
    struct Case {
        std::string url;
        std::string message_start;
    };
    // The five cases cover the stages of a request: a text that is no URL, a scheme that is not
    // HTTP, a path without a route, and two bodies that do not decode. Callers see a single kind
    // and have to read the message to tell them apart.
    const Case cases[] = {
        {"not a url", "network request failed while fetching version metadata: "},
        {"file:///etc/passwd", "network request failed while fetching version metadata: "},
        {server.url("/missing"),
         "network request failed while fetching version metadata: HTTP status client error (404 "
         "Not Found)"},
        {server.url("/html"),
         "network request failed while fetching version metadata: error decoding response body"},
        {server.url("/broken"),
         "network request failed while fetching version metadata: error decoding response body"},
    };
    for (const auto& c : cases) {
        auto doc = run(fetch(client, c.url));
        ASSERT_FALSE(doc) << c.url;
        EXPECT_EQ(doc.error().kind, VersionMetadataError::Kind::Http);
        EXPECT_EQ(doc.error().message().rfind(c.message_start, 0), 0u) << doc.error().message();
    }
}

// ---- stored documents ----

class VersionFiles : public vantor::test::Loopback {
  protected:
    // Spells the expected location out by hand instead of calling the path functions under test,
    // so a change of the layout is noticed.
    fs::path document(std::string_view id) const {
        return dir.path() / "versions" / id / fmt::format("{}.json", id);
    }
    // The id is fixed to "1.0", so a test can change the link or the SHA-1 while the target file
    // stays the same.
    manifest::VersionMetadataInfo info(std::string sha1, std::string path = "/v/1.0.json") {
        return {"1.0", url(path), std::move(sha1)};
    }
    std::expected<VersionMetadata, VersionMetadataError> read_or_download_doc(
        manifest::VersionMetadataInfo reference) {
        return run(read_or_download(client, std::move(reference), dir.path()));
    }

    // Upstream bytes, with keys the record drops.
    const std::string bytes =
        R"({"id": "1.0", "type": "release", "libraries": [], "mainClass": "Main"})";
};

TEST_F(VersionFiles, ReadLocal) {
    vantor::test::write_text_file(document("1.0"), bytes);
    auto doc = run(read_local(dir.path(), "1.0"));
    ASSERT_TRUE(doc) << doc.error().message();
    EXPECT_EQ(doc->main_class, "Main");

    // The versions folder exists by now, but this id has no file in it. Missing and broken files
    // share one kind, so the messages are compared to keep the two causes apart.
    auto missing = run(read_local(dir.path(), "2.0"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, VersionMetadataError::Kind::ReadFileParsed);
    EXPECT_EQ(
        missing.error().message().rfind(
            "failed to read local version metadata JSON: failed to read JSON file from disk: ", 0),
        0u)
        << missing.error().message();

    // A cut-off document: the file can be read, but its content cannot be parsed.
    vantor::test::write_text_file(document("broken"), "{");
    auto broken = run(read_local(dir.path(), "broken"));
    ASSERT_FALSE(broken);
    EXPECT_EQ(
        broken.error().message().rfind(
            "failed to read local version metadata JSON: failed to parse JSON file from disk: ", 0),
        0u);
}

TEST_F(VersionFiles, RefusedIdsTouchNothing) {
    // Runs the bad ids through both functions that build a path from an id, so that neither can
    // lose its check unnoticed.
    for (std::string id : {"", ".", "..", "../../x", "a/b", "a\\b"}) {
        auto local = run(read_local(dir.path(), id));
        ASSERT_FALSE(local) << id;
        EXPECT_EQ(local.error().kind, VersionMetadataError::Kind::InvalidVersionId) << id;
        EXPECT_EQ(local.error().message().rfind("invalid version id: unsafe path ", 0), 0u)
            << local.error().message();
        // The request names a link and a SHA-1, so a missing check on the id would lead to a real
        // request and a changed request count.
        auto fetched = run(read_or_download(client, {id, url("/v.json"), "ab"}, dir.path()));
        ASSERT_FALSE(fetched) << id;
        EXPECT_EQ(fetched.error().kind, VersionMetadataError::Kind::InvalidVersionId) << id;
    }
    // The refusal must come before any work: no request was sent, and not even an empty folder was
    // created.
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(VersionFiles, MatchingDocumentIsReusedWithoutNetwork) {
    vantor::test::write_text_file(document("1.0"), bytes);
    // The SHA-1 is that of the bytes just written and no route is set up, so an attempt to
    // download would fail the test.
    auto doc = read_or_download_doc(info(sha1_of(bytes)));
    ASSERT_TRUE(doc) << doc.error().message();
    EXPECT_EQ(doc->id, "1.0");
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(VersionFiles, MissingOrDifferentDocumentIsDownloadedAsIs) {
    server.route("GET", "/v/1.0.json", ScriptedResponse::json(200, bytes));
    // The first round starts without a file. The second puts a valid document in its place whose
    // SHA-1 differs, so being readable is not enough to be reused.
    for (bool present : {false, true}) {
        if (present) {
            vantor::test::write_text_file(document("1.0"),
                                          R"({"id":"1.0","libraries":[],"mainClass":"Old"})");
        }
        auto doc = read_or_download_doc(info(sha1_of(bytes)));
        ASSERT_TRUE(doc) << doc.error().message();
        EXPECT_EQ(doc->main_class, "Main");
        // The file must hold the received bytes. Writing the parsed record instead would drop the
        // "type" key and the spaces, and the SHA-1 would no longer match next time.
        EXPECT_EQ(vantor::test::read_text_file(document("1.0")), bytes);
    }
    // One request per round: the second round did not settle for the old file.
    EXPECT_EQ(server.request_count(), 2u);
}

TEST_F(VersionFiles, MatchingButBrokenDocumentIsAnErrorNotADownload) {
    // An empty array is valid JSON but no version document. Its SHA-1 is handed in as the expected
    // one, so the file counts as current.
    vantor::test::write_text_file(document("1.0"), "[]");
    auto doc = read_or_download_doc(info(sha1_of("[]")));
    ASSERT_FALSE(doc);
    // The failure is one of reading and not of downloading, which also exercises the Read case of
    // from_read_or_download.
    EXPECT_EQ(doc.error().kind, VersionMetadataError::Kind::ReadFileParsed);
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(VersionFiles, RefusedDownloadsAreNotStored) {
    server.route("GET", "/v/html.json", ScriptedResponse::text(200, "<html></html>"));
    server.route("GET", "/v/1.0.json", ScriptedResponse::json(200, bytes));
    struct Case {
        std::string path;
        std::string sha1;
        std::string message_start;
    };
    // Each case fails at another point: the right SHA-1 but no JSON, good JSON with another SHA-1,
    // and a path without a route. All three come back as DownloadFileParsed, so the messages tell
    // them apart.
    const Case cases[] = {
        {"/v/html.json", sha1_of("<html></html>"),
         "failed to parse downloaded version metadata JSON: failed to parse downloaded JSON: "},
        {"/v/1.0.json", sha1_of("other bytes"),
         "failed to parse downloaded version metadata JSON: downloaded JSON does not match its "
         "expected size or SHA-1: "},
        {"/v/gone.json", sha1_of(bytes),
         "failed to parse downloaded version metadata JSON: network request failed while fetching "
         "JSON file: HTTP status client error (404 Not Found)"},
    };
    // The second round starts with an old file whose content does not match, so a download is
    // tried. A failed one must leave that file untouched, and in the first round it must leave no
    // file at all.
    for (bool previous : {false, true}) {
        if (previous) {
            vantor::test::write_text_file(document("1.0"), "previous");
        }
        for (const auto& c : cases) {
            auto doc = read_or_download_doc(info(c.sha1, c.path));
            ASSERT_FALSE(doc) << c.path;
            EXPECT_EQ(doc.error().kind, VersionMetadataError::Kind::DownloadFileParsed);
            EXPECT_EQ(doc.error().message().rfind(c.message_start, 0), 0u) << doc.error().message();
            if (previous) {
                EXPECT_EQ(vantor::test::read_text_file(document("1.0")), "previous");
            } else {
                EXPECT_FALSE(fs::exists(document("1.0")));
            }
        }
    }
}

// ---- the files of a version ----

class VersionCheckTasks : public vantor::test::Loopback {
  protected:
    // Forty hexadecimal digits, the length of a SHA-1. The first two, "ab", reappear as the folder
    // of the object.
    const std::string hash = "ab0123456789abcdef0123456789abcdef012345";
    // Has to be declared after hash, because members are initialised in the order of their
    // declaration and this one is built from it.
    const std::string index = R"({"objects":{"icon":{"hash":")" + hash + R"(","size":9}}})";

    // Builds a document with one asset, a client and two libraries. The SHA-1 of the index is
    // computed from the text that the tests serve, so its download passes the check, and its link
    // leads to the scripted server.
    VersionMetadata full_document() {
        auto doc = parse(fmt::format(R"({{
            "id": "1.0",
            "assetIndex": {{"id": "5", "sha1": "{}", "url": "{}"}},
            "downloads": {{"client": {{"sha1": "cc", "size": 3, "url": "https://h/client.jar"}}}},
            "libraries": [
                {{"name": "g:first:1", "url": "https://repo/"}},
                {{"name": "g:mac-only:1", "rules": [{{"action": "allow", "os": {{"name": "osx"}}}}],
                  "downloads": {{"artifact": {{"sha1": "", "url": "https://h/m.jar", "size": 1}}}}}}
            ],
            "mainClass": "Main"
        }})",
                                     sha1_of(index), server.url("/index/5.json")));
        EXPECT_TRUE(doc) << doc.error().text();
        return *doc;
    }

    utils::paths::ResourcesUrlBase resources() { return {url("/objects/")}; }
};

TEST_F(VersionCheckTasks, AssetsThenClientThenEveryLibrary) {
    server.route("GET", "/index/5.json", ScriptedResponse::json(200, index));
    // The platform is linux while the second library is meant for osx, so the result shows whether
    // rules were applied.
    auto tasks = run(get_check_tasks(full_document(), client, dir.path(), resources(),
                                     OsArch{"linux", "x86_64"}));
    ASSERT_TRUE(tasks) << tasks.error().message();
    // One asset object, the client jar and two libraries make four tasks.
    ASSERT_EQ(tasks->size(), 4u);
    // The object's address is built from its hash: the first two digits as a folder, then the
    // whole hash. The task carries the size from the index but no SHA-1.
    EXPECT_EQ((*tasks)[0], (CheckTask{url("/objects/ab/" + hash), std::nullopt,
                                      dir.path() / "assets/objects/ab" / hash, 9}));
    // The address is parsed directly because url is used in this fixture with paths on the server.
    EXPECT_EQ((*tasks)[1], (CheckTask{*utils::url::parse("https://h/client.jar"), "cc",
                                      dir.path() / "versions/1.0/1.0.jar", 3}));
    EXPECT_EQ((*tasks)[2].path, dir.path() / "libraries/g/first/1/first-1.jar");
    // Rules are not evaluated here.
    EXPECT_EQ((*tasks)[3].path, dir.path() / "libraries/g/mac-only/1/mac-only-1.jar");
    // Listing the tasks has a side effect: the index itself is stored, byte for byte, since it had
    // to be read to list its objects.
    EXPECT_EQ(vantor::test::read_text_file(dir.path() / "assets/indexes/5.json"), index);
}

TEST_F(VersionCheckTasks, EmptyDocumentTouchesNothing) {
    // No asset index, no client and no libraries: without an index nothing has to be fetched, so
    // the call leaves the server and the directory alone.
    auto tasks =
        run(get_check_tasks(*parse(MINIMAL), client, dir.path(), resources(), std::nullopt));
    ASSERT_TRUE(tasks);
    EXPECT_TRUE(tasks->empty());
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(VersionCheckTasks, FailuresNameTheirStep) {
    server.route("GET", "/index/5.json", ScriptedResponse::json(200, index));
    VersionMetadata bad_library = full_document();
    // A library with a good name but no place to get it from. The index is still served, so the
    // asset step passes and the failure belongs to the library step.
    bad_library.libraries.push_back(Library{"g:no-source:1", {}, {}, {}, {}, {}, {}});
    auto library = run(get_check_tasks(bad_library, client, dir.path(), resources(), std::nullopt));
    ASSERT_FALSE(library);
    EXPECT_EQ(library.error().kind, VersionMetadataError::Kind::LibraryInVersion);
    // The source keeps the version id as a field of its own, so callers need not take it out of
    // the message.
    EXPECT_EQ(std::get<VersionMetadataError::InVersion>(library.error().source).version_id, "1.0");
    EXPECT_EQ(library.error().message(),
              "version '1.0': failed while processing library metadata: library 'g:no-source:1': "
              "missing download URL (no `url` base URL and no `downloads.artifact`)");

    VersionMetadata bad_index = full_document();
    bad_index.asset_index->url = url("/index/missing.json");
    // The first half of the test has already stored a good index under this name. Asking for
    // another SHA-1 makes that file count as different, which forces the request that then finds
    // no route.
    bad_index.asset_index->sha1 = std::string(40, '0');
    auto assets = run(get_check_tasks(bad_index, client, dir.path(), resources(), std::nullopt));
    ASSERT_FALSE(assets);
    EXPECT_EQ(assets.error().kind, VersionMetadataError::Kind::AssetsMetadata);
    EXPECT_EQ(assets.error().message().rfind(
                  "failed to gather assets metadata check tasks: failed to parse downloaded assets "
                  "metadata JSON: ",
                  0),
              0u);
}

// ---- rewriting the download entries ----

class ReplacedUrls : public vantor::test::Loopback {
  protected:
    // Ends in a slash like the usual form; the first test also tries the form without it.
    const utils::url::Url base = *utils::url::parse("https://files.example/pub/");
    const std::string jar = "jar bytes";

    std::expected<VersionMetadata, VersionMetadataError> replace(const VersionMetadata& doc) {
        return run(with_replaced_download_urls(doc, client, base, dir.path()));
    }
    // Takes the library entries as ready JSON, separated by commas, and puts them into an
    // otherwise minimal document.
    VersionMetadata with_libraries(std::string libraries) {
        auto doc =
            parse(fmt::format(R"({{"id":"1.0","mainClass":"M","libraries":[{}]}})", libraries));
        EXPECT_TRUE(doc) << doc.error().text();
        return *doc;
    }
    fs::path jar_path(std::string_view rel) const { return dir.path() / "libraries" / rel; }
};

TEST_F(ReplacedUrls, DocumentEntriesPointBelowTheBase) {
    // Puts the possible shapes of a document into one. The first library has its own url, sha1 and
    // size beside downloads, the second has only classifiers, and the third has no source at all.
    // The client's link is empty and must be replaced like any other.
    auto doc = parse(R"({
        "id": "1.0", "mainClass": "M", "minecraftArguments": "--demo", "javaVersion": {"majorVersion": 8},
        "assetIndex": {"id": "legacy", "sha1": "ai", "url": "https://up/legacy.json"},
        "downloads": {"client": {"sha1": "cc", "size": 3, "url": ""}},
        "libraries": [
            {"name": "g:a:1", "rules": [{"action": "allow"}], "natives": {"osx": "natives-osx"},
             "url": "https://repo/", "sha1": "s", "size": 1,
             "downloads": {"artifact": {"sha1": "aa", "size": 2, "url": "https://up/a.jar"},
                           "classifiers": {"natives-osx": {"sha1": "nn", "size": 4, "url": "https://up/x/a-natives.jar"}}}},
            {"name": "g:only-natives:1",
             "downloads": {"classifiers": {"n": {"sha1": "", "size": 5, "url": "https://up/n.jar"}}}},
            {"name": "g:nothing:1"}
        ]
    })");
    ASSERT_TRUE(doc) << doc.error().text();
    auto out = replace(*doc);
    ASSERT_TRUE(out) << out.error().message();

    EXPECT_EQ(out->downloads->client->url.as_str(),
              "https://files.example/pub/versions/1.0/1.0.jar");
    EXPECT_EQ(out->downloads->client->sha1, "cc");
    // The index's own id names its file, not the version's.
    EXPECT_EQ(out->asset_index->url.as_str(),
              "https://files.example/pub/assets/indexes/legacy.json");
    EXPECT_EQ(out->asset_index->sha1, "ai");
    EXPECT_EQ(out->minecraft_arguments, doc->minecraft_arguments);
    EXPECT_EQ(out->java_version, doc->java_version);
    ASSERT_EQ(out->libraries.size(), 3u);

    const Library& a = out->libraries[0];
    EXPECT_EQ(a.name, "g:a:1");
    // SHA-1 and size come from the downloads entry, not from the "s" and 1 beside the name. The
    // file is a-1.jar after the coordinate, although the old link ended in a.jar.
    EXPECT_EQ(a.downloads->artifact,
              download("aa", "https://files.example/pub/libraries/g/a/1/a-1.jar", 2));
    // A native jar keeps the file name of its old link and gains the classifier as a folder.
    EXPECT_EQ(
        a.downloads->classifiers->at("natives-osx"),
        download("nn", "https://files.example/pub/libraries/g/a/1/natives-osx/a-natives.jar", 4));
    EXPECT_EQ(a.rules, doc->libraries[0].rules);
    EXPECT_EQ(a.natives, doc->libraries[0].natives);
    // The old source must be gone. A reader of the new document is meant to find the jar through
    // downloads alone.
    EXPECT_FALSE(a.url);
    EXPECT_FALSE(a.sha1);
    EXPECT_FALSE(a.size);

    const Library& natives_only = out->libraries[1];
    EXPECT_FALSE(natives_only.downloads->artifact);
    // The classifier is called "n" and the file n.jar, hence the repeated n in the path.
    EXPECT_EQ(natives_only.downloads->classifiers->at("n").url.as_str(),
              "https://files.example/pub/libraries/g/only-natives/1/n/n.jar");

    // A library without a source is kept, with a downloads object that has nothing in it. This
    // turns the missing url, which would be an error when listing tasks, into an entry with
    // nothing to fetch.
    EXPECT_EQ(out->libraries[2], (Library{"g:nothing:1", LibraryDownloads{}, {}, {}, {}, {}, {}}));
    // Nothing needed the network or the disk.
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_TRUE(fs::is_empty(dir.path()));

    // A base written without its final "/" gives the same URLs.
    auto no_slash = run(with_replaced_download_urls(
        *doc, client, *utils::url::parse("https://files.example/pub"), dir.path()));
    ASSERT_TRUE(no_slash);
    // Comparing the whole documents covers all the rewritten links at once.
    EXPECT_EQ(*no_slash, *out);
}

TEST_F(ReplacedUrls, RepositoryLibrariesGetTheirFactsFromTheJar) {
    // Only this jar has a route. A needless request for one of the others would be answered with
    // an error and end the rewrite.
    server.route("GET", "/repo/g/fetched/1/fetched-1.jar", ScriptedResponse::text(200, jar));
    vantor::test::write_text_file(jar_path("g/present/1/present-1.jar"), jar);
    // The libraries cover the three amounts of knowledge: both facts, only the SHA-1, and none.
    // The given values are made up and match no file, so reading the jar where it is not needed
    // would change the result.
    auto doc = with_libraries(fmt::format(
        R"({{"name":"g:given:1","url":"{0}","sha1":"given-sha1","size":77}},
           {{"name":"g:present:1","url":"{0}","sha1":"kept-sha1"}},
           {{"name":"g:fetched:1","url":"{0}","rules":[{{"action":"allow","os":{{"name":"windows"}}}}]}})",
        server.url("/repo/")));
    auto out = replace(doc);
    ASSERT_TRUE(out) << out.error().message();
    // Both given: no disk, no network.
    EXPECT_EQ(
        out->libraries[0].downloads->artifact,
        download("given-sha1", "https://files.example/pub/libraries/g/given/1/given-1.jar", 77));
    EXPECT_FALSE(fs::exists(jar_path("g/given/1/given-1.jar")));
    // A given SHA-1 is kept; the size comes from the file.
    EXPECT_EQ(out->libraries[1].downloads->artifact->sha1, "kept-sha1");
    // The jar on disk holds nine bytes, and that length becomes the size, while "kept-sha1" stays
    // although it is not the hash of those bytes.
    EXPECT_EQ(out->libraries[1].downloads->artifact->size, jar.size());
    // Missing: fetched from the repository (whatever its rules), then measured and hashed.
    EXPECT_EQ(vantor::test::read_text_file(jar_path("g/fetched/1/fetched-1.jar")), jar);
    EXPECT_EQ(
        out->libraries[2].downloads->artifact,
        download(sha1_of(jar), "https://files.example/pub/libraries/g/fetched/1/fetched-1.jar",
                 jar.size()));
    EXPECT_EQ(out->libraries[2].rules, doc.libraries[2].rules);
    // The single request belongs to the jar that was missing.
    EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(ReplacedUrls, FirstFailureEndsTheRewrite) {
    // The first two jars have a route and the third has none, so the rewrite fails after part of
    // its work is done.
    server.route("GET", "/repo/g/one/1/one-1.jar", ScriptedResponse::text(200, jar));
    server.route("GET", "/repo/g/two/1/two-1.jar", ScriptedResponse::text(200, jar));
    auto doc = with_libraries(fmt::format(
        R"({{"name":"g:one:1","url":"{0}"}},{{"name":"g:two:1","url":"{0}"}},{{"name":"g:three:1","url":"{0}"}})",
        server.url("/repo/")));
    auto out = replace(doc);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, VersionMetadataError::Kind::DownloadLibrary);
    // The source names the link that failed, worked out from the repository base and the
    // coordinate, since the document itself does not contain it.
    EXPECT_EQ(std::get<VersionMetadataError::LibraryDownload>(out.error().source).url.as_str(),
              server.url("/repo/g/three/1/three-1.jar"));
    EXPECT_EQ(out.error().message().rfind("failed to download library " +
                                              server.url("/repo/g/three/1/three-1.jar") +
                                              " to hash it: network request failed while "
                                              "downloading file: HTTP status client error (404",
                                          0),
              0u)
        << out.error().message();
    // The jars fetched for the earlier libraries stay; the failed one leaves nothing.
    EXPECT_TRUE(fs::exists(jar_path("g/one/1/one-1.jar")));
    EXPECT_TRUE(fs::exists(jar_path("g/two/1/two-1.jar")));
    // The folder for the jar is created even though the request fails. What counts is that it is
    // empty, with no partial file left behind.
    ASSERT_TRUE(fs::exists(jar_path("g/three/1")));
    EXPECT_TRUE(fs::is_empty(jar_path("g/three/1")));
}

TEST_F(ReplacedUrls, JarThatBreaksItsPromiseIsNotKept) {
    server.route("GET", "/repo/g/a/1/a-1.jar", ScriptedResponse::text(200, jar));
    // The server sends the jar, but the library promises the SHA-1 of other bytes. The size is not
    // given, so the jar has to be fetched.
    auto doc = with_libraries(fmt::format(R"({{"name":"g:a:1","url":"{}","sha1":"{}"}})",
                                          server.url("/repo/"), sha1_of("other")));
    auto out = replace(doc);
    ASSERT_FALSE(out);
    // A broken promise is reported as a failed download of that library, not as a failure to hash
    // a file.
    EXPECT_EQ(out.error().kind, VersionMetadataError::Kind::DownloadLibrary);
    EXPECT_FALSE(fs::exists(jar_path("g/a/1/a-1.jar")));
}

TEST_F(ReplacedUrls, RefusedInputs) {
    struct Case {
        std::string json;
        std::string base;
        VersionMetadataError::Kind kind;
    };
    using K = VersionMetadataError::Kind;
    // One case for each check of the rewrite: the version id, the index id, the coordinate and the
    // base. In the first three the base is good, so the failure must come from the document; in
    // the last the document is good and the base cannot carry a path.
    const Case cases[] = {
        {R"({"id":"..","mainClass":"M","libraries":[],"downloads":{"client":{"sha1":"","size":1,"url":""}}})",
         "https://b/", K::InvalidVersionId},
        {R"({"id":"1","mainClass":"M","libraries":[],"assetIndex":{"id":"a/b","sha1":"","url":"https://u/"}})",
         "https://b/", K::AssetsMetadata},
        {R"({"id":"1","mainClass":"M","libraries":[{"name":"bad","downloads":{"artifact":{"sha1":"","size":1,"url":""}}}]})",
         "https://b/", K::Library},
        {R"({"id":"1","mainClass":"M","libraries":[{"name":"g:a:1","downloads":{"artifact":{"sha1":"","size":1,"url":""}}}]})",
         "mailto:someone", K::BaseUrl},
    };
    for (const auto& c : cases) {
        auto doc = parse(c.json);
        // The documents have to parse without an error. Ids and names are only judged once a path
        // or a link is built from them.
        ASSERT_TRUE(doc) << c.json;
        auto out =
            run(with_replaced_download_urls(*doc, client, *utils::url::parse(c.base), dir.path()));
        ASSERT_FALSE(out) << c.json;
        EXPECT_EQ(out.error().kind, c.kind) << c.json << ": " << out.error().message();
    }
}

}  // namespace
}  // namespace instance::version_metadata
