/*
 * Exercises the instance store from pure name building up to real files. The name tests, the JSON
 * cases and the error texts need no disk; the fixture tests write descriptors into a temporary
 * data directory, run the store's tasks to completion with block_on, and then compare three views:
 * the returned records, the files left behind and, for repairs, the captured log. A second fixture
 * builds on the first for the settings file. Many store tests call load after a change, because
 * agreement between the list in memory and the directory on disk is what they check.
 */
#include "instance/storage.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "instance/json_cases_test_support.hpp"
#include "testing/temp_dir.hpp"
#include "testing/text_file.hpp"
#include "utils/async/runtime.hpp"
#include "utils/system/logging.hpp"
#include "utils/system/logging_test_support.hpp"

using instance::handle::InstanceHandle;
using instance::user_settings::InstanceUserSettings;
using utils::files::IoError;
using utils::paths::InstanceDirFS;

namespace instance::storage {
namespace {

// The taken names are kept as a vector so that the table stays easy to write; the loop turns them
// into the set that the function wants.
struct DirNameCase {
    std::string display_name;
    std::vector<std::string> taken;
    std::string expected;
};

// Slugs are built by dropping and joining in one result: in "a-!-b" the "!" vanishes and the two
// dashes around it become one, giving "a-b", while "a!b" has no separator at all and gives "ab".
TEST(AllocateLocalDirName, DerivesAsciiSlugs) {
    // The last rows fix how a suffix is chosen. It is appended to the whole slug, so "pack 2" with
    // "pack-2" taken gives "pack-2-2" and not "pack-3". The lowest free number from 2 wins, so a
    // gap is filled: with "my-pack" and "my-pack-3" taken the result is "my-pack-2". The
    // comparison is case-sensitive, so "My-Pack" does not block "my-pack", and the fallback
    // "instance" is made unique like any other name.
    const DirNameCase cases[] = {
        {"  My Pack \t", {}, "my-pack"},
        {"Мой сервер", {}, "moi-server"},
        {"中文", {}, "zhong-wen"},
        {"Ключ", {}, "kliuch"},
        {"a..b", {}, "a-b"},
        {"--x--", {}, "x"},
        {"Foo_Bar.baz", {}, "foo-bar-baz"},
        {"A - B", {}, "a-b"},
        {"a!-b", {}, "a-b"},
        {"a-!-b", {}, "a-b"},
        {"a!b", {}, "ab"},
        {"!!!", {}, "instance"},
        {"", {}, "instance"},
        {" \u3000\t", {}, "instance"},
        {"😀🦄", {}, "instance"},
        {"Straße №5 €", {}, "strasse-5-eur"},
        {"Объём–2", {}, "obiom-2"},
        {"a\u00A0b", {}, "a-b"},
        {"Я ъ", {}, "ia"},
        {"../../etc", {}, "etc"},
        {"a/b\\c", {}, "abc"},
        {"My Pack", {"my-pack"}, "my-pack-2"},
        {"My Pack", {"my-pack", "my-pack-2"}, "my-pack-3"},
        {"My Pack", {"my-pack", "my-pack-3"}, "my-pack-2"},
        {"pack 2", {"pack-2"}, "pack-2-2"},
        {"my-pack", {"My-Pack"}, "my-pack"},
        {"!!!", {"instance"}, "instance-2"},
    };
    for (const auto& c : cases) {
        const std::unordered_set<std::string> taken(c.taken.begin(), c.taken.end());
        // The input is printed on failure, since several rows share the same expected slug.
        EXPECT_EQ(allocate_local_dir_name(taken, c.display_name), c.expected) << c.display_name;
    }
}

TEST(AllocateLocalDirName, ResultsAreSafeSingleNames) {
    // Whatever the user types, the name is one component of a-z, 0-9 and
    // single inner dashes.
    for (const char* name : {"..", ".", "/", "\\", "a\0b", "-.-_- ", "x\xFF\xFEy", "\x01\x7F"}) {
        const std::string got = allocate_local_dir_name({}, name);
        // Must stop the test on failure: front() and back() below are undefined on an empty
        // string.
        ASSERT_FALSE(got.empty());
        EXPECT_NE(got.front(), '-');
        EXPECT_NE(got.back(), '-');
        // Holds here because nothing is taken; it checks that neighbouring separators such as
        // those in "-.-_- " were merged.
        EXPECT_EQ(got.find("--"), std::string::npos) << got;
        EXPECT_EQ(got.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-"), std::string::npos)
            << got;
    }
}

// Unlike a display name, an id is not rewritten to fit: "Pack" and "pa ck" are refused, and blanks
// are removed at the ends alone, a no-break space included.
TEST(AllocateRemoteDirName, UsesTheTrimmedIdMadeUnique) {
    using utils::instance_id::InstanceIdError;
    struct RemoteCase {
        std::string id;
        std::vector<std::string> taken;
        std::expected<std::string, InstanceIdError> expected;
    };
    // The suffix goes after the full id even if that already ends in a number: with "my_pack-2"
    // and "my_pack-2-2" taken, the next name tried is "my_pack-2-3". Blank ids are Empty rather
    // than InvalidChars, which shows that trimming comes before the check.
    const RemoteCase cases[] = {
        {"pack", {}, "pack"},
        {"  pack\t\u00A0", {}, "pack"},
        {" pack ", {"pack"}, "pack-2"},
        {"my_pack-2", {"my_pack-2", "my_pack-2-2"}, "my_pack-2-3"},
        {"", {}, std::unexpected(InstanceIdError{InstanceIdError::Kind::Empty})},
        {"   ", {}, std::unexpected(InstanceIdError{InstanceIdError::Kind::Empty})},
        {"Pack", {}, std::unexpected(InstanceIdError{InstanceIdError::Kind::InvalidChars})},
        {"../pack", {}, std::unexpected(InstanceIdError{InstanceIdError::Kind::InvalidChars})},
        {"pa ck", {}, std::unexpected(InstanceIdError{InstanceIdError::Kind::InvalidChars})},
        {std::string(65, 'a'),
         {},
         std::unexpected(InstanceIdError{InstanceIdError::Kind::TooLong})},
    };
    for (const auto& c : cases) {
        const std::unordered_set<std::string> taken(c.taken.begin(), c.taken.end());
        auto got = allocate_remote_dir_name(taken, c.id);
        // Comparing the two expected objects covers the name and the error kind at once, and also
        // fails when one side holds a value and the other an error.
        EXPECT_EQ(got, c.expected) << c.id;
        if (got) {
            // Always a directory the store can open.
            EXPECT_TRUE(instance_dir("/data", *got)) << *got;
        }
    }
}

TEST(InstancesDir, IsTheInstancesFolderOfTheDataDirectory) {
    EXPECT_EQ(instances_dir("/data"), std::filesystem::path("/data/instances"));
}

}  // namespace
}  // namespace instance::storage

namespace instance::storage {
namespace {

namespace fs = std::filesystem;

using vantor::test::read_text_file;
using vantor::test::write_text_file;

// Keeps the order of the records, so comparing the result with a list checks the sorting as well
// as the contents.
std::vector<std::string> dir_names(const InstanceStorage& store) {
    std::vector<std::string> names;
    for (const auto& r : store.records) {
        names.push_back(r.dir_name);
    }
    return names;
}

// Builds the smallest useful record: state stays Installed, and source and last_synced_sha1 stay
// empty. The handle text is stored as given, so a test can pick any text it wants to search for
// later.
LocalInstance record(std::string dir_name, std::string handle) {
    LocalInstance r;
    r.handle = InstanceHandle{std::move(handle)};
    r.dir_name = std::move(dir_name);
    return r;
}

// GoogleTest builds a new fixture object for each test, so no test sees the directories or records
// of another.
class StoreTest : public ::testing::Test {
  protected:
    fs::path instances() const { return dir.path() / "instances"; }
    fs::path descriptor(std::string_view name) const {
        return instances() / name / "local_instance.json";
    }
    // Tests call this without making the instance directory first; they depend on write_text_file
    // to create the missing parents.
    void write_descriptor_text(std::string_view name, std::string_view text) const {
        write_text_file(descriptor(name), text);
    }
    // Uses EXPECT because the fatal ASSERT macros need a function returning void. After a failed
    // load the test carries on with an empty store, so a later size check may fail too; the
    // message recorded here is the one to read first.
    LoadedStorage load() {
        auto loaded = rt.block_on(InstanceStorage::load(dir.path()));
        EXPECT_TRUE(loaded) << loaded.error().message();
        return loaded ? std::move(*loaded) : LoadedStorage{};
    }
    // The files of an instance directory other than its descriptor.
    std::vector<std::string> backups(std::string_view name) const {
        // Starts empty and is filled in directory order, which is unspecified, so compare it as a
        // list just where one entry at most is expected. The iterator throws when the instance
        // directory does not exist.
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(instances() / name)) {
            const auto file = e.path().filename().string();
            if (file != "local_instance.json") {
                out.push_back(file);
            }
        }
        return out;
    }

    // Declared before the runtime on purpose of order: members are destroyed in reverse, so the
    // runtime goes first and the directory outlives it.
    vantor::test::TemporaryDir dir;
    utils::runtime::Runtime rt{2};
};

// The first load finds no instances directory and has to create it; the second one then covers the
// case of a directory that exists but is empty.
TEST_F(StoreTest, MissingOrEmptyInstancesDirectoryLoadsEmpty) {
    auto loaded = load();
    EXPECT_TRUE(loaded.store.records.empty());
    EXPECT_TRUE(loaded.rewritten_dirs.empty());
    EXPECT_TRUE(fs::is_directory(instances()));
    loaded = load();
    EXPECT_TRUE(loaded.store.records.empty());
}

// A skipped entry must not count as damaged. If it did, the directory without a descriptor would
// be given a new one and appear in rewritten_dirs.
TEST_F(StoreTest, SkipsEntriesThatAreNoInstances) {
    write_text_file(instances() / "stray-file", "x");
    fs::create_directories(instances() / "no-descriptor" / "minecraft");
    write_descriptor_text("real", R"({"handle":"local:1"})");
    auto loaded = load();
    EXPECT_EQ(dir_names(loaded.store), std::vector<std::string>{"real"});
    EXPECT_TRUE(loaded.rewritten_dirs.empty());
}

TEST_F(StoreTest, ReadsDescriptorsWithTheirDefaults) {
    write_descriptor_text("only-handle", R"({"handle":"local:1","comment":"kept aside"})");
    write_descriptor_text(
        "remote", R"({"last_synced_sha1":"abc","state":"pending_remote",)"
                  R"("source":{"id_in_manifest":"pack","manifest_url":"HTTPS://H/m.json","x":1},)"
                  R"("handle":"remote:https://h/m.json#pack"})");
    auto loaded = load();
    // Fatal, because the two records are reached by index below; "only-handle" sorts before
    // "remote".
    ASSERT_EQ(loaded.store.records.size(), 2u);
    const auto& only = loaded.store.records[0];
    EXPECT_EQ(only.dir_name, "only-handle");
    EXPECT_EQ(only.handle.text, "local:1");
    EXPECT_EQ(only.state, InstanceState::Installed);
    EXPECT_EQ(only.source, std::nullopt);
    EXPECT_EQ(only.last_synced_sha1, std::nullopt);
    const auto& remote = loaded.store.records[1];
    EXPECT_EQ(remote.state, InstanceState::PendingRemote);
    ASSERT_TRUE(remote.source);
    EXPECT_EQ(remote.source->manifest_url.as_str(), "https://h/m.json");
    EXPECT_EQ(remote.source->id_in_manifest, "pack");
    EXPECT_EQ(remote.last_synced_sha1, "abc");
    EXPECT_TRUE(loaded.rewritten_dirs.empty());
}

// Each sample breaks the descriptor in another way: a missing handle, cut-off JSON, an incomplete
// source, a relative URL, a state in the wrong letter case and a repeated key. One bad field costs
// the whole descriptor: "no-id" has a valid handle, yet it too ends up with a recovered one.
TEST_F(StoreTest, RepairsDescriptorsThatDoNotRead) {
    const std::pair<std::string, std::string> damaged[] = {
        {"empty-object", "{}"},
        {"not-json", "{\"handle\":"},
        {"no-id", R"({"handle":"local:1","source":{"manifest_url":"https://h/m"}})"},
        {"bad-url",
         R"({"handle":"local:2","source":{"manifest_url":"m.json","id_in_manifest":"x"}})"},
        {"bad-state", R"({"handle":"local:3","state":"Installed"})"},
        {"duplicate-key", R"({"handle":"local:4","handle":"local:4"})"},
    };
    for (const auto& [name, text] : damaged) {
        write_descriptor_text(name, text);
    }
    // A descriptor that cannot even be read as a file.
    fs::create_directories(descriptor("unreadable"));

    // Has to exist before the load, as the messages checked below are logged while the descriptors
    // are repaired.
    vantor::test::LogCapture logs;
    auto loaded = load();
    // Six damaged texts plus the directory standing where a descriptor should be make seven
    // records, so a repair neither drops an instance nor stops the load.
    ASSERT_EQ(loaded.store.records.size(), std::size(damaged) + 1);
    EXPECT_EQ(loaded.rewritten_dirs.size(), std::size(damaged) + 1);
    for (const auto& r : loaded.store.records) {
        SCOPED_TRACE(r.dir_name);
        EXPECT_TRUE(r.handle.text.starts_with("recovered:"));
        EXPECT_EQ(r.state, InstanceState::Installed);
        EXPECT_EQ(r.source, std::nullopt);
        EXPECT_EQ(r.last_synced_sha1, std::nullopt);
        // Compares the file on disk with the handle held in memory. Were the two to differ, the
        // instance would change its identity at the next load.
        EXPECT_EQ(read_text_file(descriptor(r.dir_name)),
                  "{\n  \"handle\": \"" + r.handle.text +
                      "\",\n  \"state\": \"installed\",\n  \"source\": null,\n"
                      "  \"last_synced_sha1\": null\n}");
        // The damaged file is kept aside, not lost.
        auto kept = backups(r.dir_name);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_TRUE(kept[0].starts_with("local_instance.json.corrupt-"));
        EXPECT_NE(kept[0].find_first_of("0123456789"), std::string::npos);
    }
    // The backup holds the original text unchanged, so it was moved or copied before the new
    // descriptor took its place.
    EXPECT_EQ(read_text_file(instances() / "empty-object" / backups("empty-object")[0]), "{}");
    EXPECT_TRUE(logs.contains("Failed to load instance descriptor"));
    // This text comes from the "{}" sample; the one after it comes from "unreadable", where
    // reading fails before there is anything to parse.
    EXPECT_TRUE(logs.contains("failed to parse JSON file from disk: missing field `handle`"));
    EXPECT_TRUE(logs.contains("failed to read JSON file from disk: "));

    // Once repaired, the next load reads the new descriptors as they are.
    auto again = load();
    EXPECT_TRUE(again.rewritten_dirs.empty());
    // Whole records are compared, so this also proves that the recovered handles stay the same and
    // are not drawn anew at each load.
    EXPECT_EQ(again.store.records, loaded.store.records);
}

// The directories "a" and "b" hold the same descriptor, as after copying an instance folder. The
// test does not assume which of them keeps the handle; it takes that from rewritten_dirs and works
// out the rest.
TEST_F(StoreTest, GivesARepeatedHandleANewOne) {
    const std::string text =
        R"({"handle":"remote:https://h/m#x","state":"pending_remote","source":{"manifest_url":"https://h/m","id_in_manifest":"x"},"last_synced_sha1":"abc"})";
    write_descriptor_text("a", text);
    write_descriptor_text("b", text);
    write_descriptor_text("c", R"({"handle":"local:c"})");
    vantor::test::LogCapture logs;
    auto loaded = load();
    ASSERT_EQ(loaded.store.records.size(), 3u);
    ASSERT_EQ(loaded.rewritten_dirs.size(), 1u);
    const std::string& rekeyed = loaded.rewritten_dirs[0];
    const std::string kept = rekeyed == "a" ? "b" : "a";
    // Records are sorted by directory, so "a" is at 0 and "b" at 1 whichever was rekeyed. If
    // rewritten_dirs names "b", kept is "a", first is records[0] and second is records[1].
    const auto& first = loaded.store.records[kept == "a" ? 0 : 1];
    const auto& second = loaded.store.records[kept == "a" ? 1 : 0];
    EXPECT_EQ(first.handle.text, "remote:https://h/m#x");
    EXPECT_TRUE(second.handle.text.starts_with("recovered:"));
    // Only the handle changes; the rest of the descriptor stays.
    EXPECT_EQ(second.state, InstanceState::PendingRemote);
    EXPECT_EQ(second.source, first.source);
    EXPECT_EQ(second.last_synced_sha1, "abc");
    // The descriptor was readable and is merely rewritten, so nothing is moved aside as it would
    // be for a damaged one.
    EXPECT_TRUE(backups(rekeyed).empty());
    // Reads the file again to show that the new handle reached the disk and not just the list.
    auto reread = utils::json::from_str<LocalInstance>(read_text_file(descriptor(rekeyed)));
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->handle, second.handle);
    EXPECT_TRUE(logs.contains("Instance " + rekeyed +
                              " reuses handle remote:https://h/m#x already loaded from " + kept +
                              "; assigning a new handle"));
}

// Plain byte comparison, with no locale and no number sense: capitals come before small letters,
// "inst10" before "inst2" because "1" is less than "2", and "pack" before "pack-2" because a
// prefix sorts first.
TEST_F(StoreTest, ListsRecordsInByteOrderOfTheirDirectories) {
    for (const char* name : {"b", "C", "a", "inst2", "inst10", "pack-2", "pack", "Zeta", "alpha"}) {
        write_descriptor_text(name, std::string(R"({"handle":"local:)") + name + "\"}");
    }
    auto loaded = load();
    EXPECT_EQ(dir_names(loaded.store),
              (std::vector<std::string>{"C", "Zeta", "a", "alpha", "b", "inst10", "inst2", "pack",
                                        "pack-2"}));
}

TEST_F(StoreTest, NamesThatAreNotUtf8CannotBeReachedAndAreSkipped) {
    // Read lossily, the name no longer leads to the directory, so nothing of
    // it is read, rewritten or backed up.
    write_descriptor_text("bad\xFFname", R"({"handle":"local:x"})");
    auto loaded = load();
    EXPECT_TRUE(loaded.store.records.empty());
    EXPECT_TRUE(loaded.rewritten_dirs.empty());
    EXPECT_EQ(backups("bad\xFFname"), std::vector<std::string>{});
    // A repair that used the lossy name would have created this directory beside the real one.
    EXPECT_FALSE(fs::exists(instances() / "bad\uFFFDname"));
}

// The expected text has no directory name in it, yet the loaded record equals the saved one: load
// fills dir_name from the directory it found.
TEST_F(StoreTest, SavedDescriptorIsPrettyAndReadsBack) {
    LocalInstance r = record("pack", "remote:https://h/m.json#pack");
    r.state = InstanceState::PendingRemote;
    r.source = RemoteSource{*utils::url::parse("https://h/m.json"), "pack"};
    r.last_synced_sha1 = "0123abcd";
    auto saved = rt.block_on(InstanceStorage::save_instance(dir.path(), r));
    ASSERT_TRUE(saved) << saved.error().message();
    // Keys follow the order of the fields in the Record description, so reordering those fields
    // changes the files written and breaks this comparison.
    EXPECT_EQ(read_text_file(descriptor("pack")),
              "{\n"
              "  \"handle\": \"remote:https://h/m.json#pack\",\n"
              "  \"state\": \"pending_remote\",\n"
              "  \"source\": {\n"
              "    \"manifest_url\": \"https://h/m.json\",\n"
              "    \"id_in_manifest\": \"pack\"\n"
              "  },\n"
              "  \"last_synced_sha1\": \"0123abcd\"\n"
              "}");
    auto loaded = load();
    ASSERT_EQ(loaded.store.records.size(), 1u);
    EXPECT_EQ(loaded.store.records[0], r);
}

// Adding m, b, x gives b, m, x, so each record is inserted at its sorted place and not appended.
// The list itself does not refuse a directory name it already holds.
TEST_F(StoreTest, AddKeepsTheListSortedAndStable) {
    InstanceStorage store;
    for (auto [name, handle] : {std::pair{"m", "local:m"}, {"b", "local:b"}, {"x", "local:x"}}) {
        auto added = rt.block_on(store.add(dir.path(), record(name, handle)));
        ASSERT_TRUE(added) << added.error().message();
    }
    EXPECT_EQ(dir_names(store), (std::vector<std::string>{"b", "m", "x"}));
    EXPECT_TRUE(fs::exists(descriptor("m")));
    // An equal name sorts after the record already there.
    ASSERT_TRUE(rt.block_on(store.add(dir.path(), record("m", "local:m2"))));
    ASSERT_EQ(store.records.size(), 4u);
    EXPECT_EQ(store.records[1].handle.text, "local:m");
    EXPECT_EQ(store.records[2].handle.text, "local:m2");
}

// A plain file blocks the path. The disk work comes before the change to the list, so a failure
// there leaves the store as it was.
TEST_F(StoreTest, AddThatCannotCreateTheDirectoryChangesNothing) {
    write_text_file(instances() / "taken", "a file, not a directory");
    InstanceStorage store;
    auto added = rt.block_on(store.add(dir.path(), record("taken", "local:t")));
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().kind, InstanceStorageError::Kind::CreateInstanceDir);
    EXPECT_TRUE(added.error().message().starts_with("failed to create instance directory " +
                                                    (instances() / "taken").string() + ": "));
    EXPECT_TRUE(store.records.empty());
}

TEST_F(StoreTest, AddRefusesNamesThatAreNotOnePlainDirectory) {
    InstanceStorage store;
    for (const char* name : {"", ".", "..", "../escape", "a/b", "a\\b"}) {
        auto added = rt.block_on(store.add(dir.path(), record(name, "local:x")));
        ASSERT_FALSE(added) << name;
        EXPECT_EQ(added.error().kind, InstanceStorageError::Kind::InvalidDirName) << name;
    }
    EXPECT_TRUE(store.records.empty());
    // Where "../escape" would lead if it were joined to the instances directory unchecked.
    EXPECT_FALSE(fs::exists(dir.path() / "escape"));
    // Where "" and "." would put the descriptor: directly into the instances root, belonging to no
    // instance.
    EXPECT_FALSE(fs::exists(instances() / "local_instance.json"));
}

// The record to replace is found by its handle. "b" stays at index 1, and the whole record is
// exchanged, not just the field that changed.
TEST_F(StoreTest, UpdateReplacesInPlaceOrReportsAMissingHandle) {
    InstanceStorage store;
    ASSERT_TRUE(rt.block_on(store.add(dir.path(), record("a", "local:a"))));
    ASSERT_TRUE(rt.block_on(store.add(dir.path(), record("b", "local:b"))));
    LocalInstance changed = record("b", "local:b");
    changed.last_synced_sha1 = "ff";
    ASSERT_TRUE(rt.block_on(store.update(dir.path(), changed)));
    EXPECT_EQ(store.records[1], changed);

    auto missing = rt.block_on(store.update(dir.path(), record("c", "local:c")));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "local instance handle not found: local:c");
    EXPECT_FALSE(missing.error().has_source());
    // An unknown handle is not added as a new record; that is the job of add.
    EXPECT_EQ(store.records.size(), 2u);
    // The descriptor was written all the same.
    EXPECT_TRUE(fs::exists(descriptor("c")));
}

TEST_F(StoreTest, RemoveDeletesTheDirectoryOfTheHandle) {
    InstanceStorage store;
    ASSERT_TRUE(rt.block_on(store.add(dir.path(), record("a", "local:a"))));
    ASSERT_TRUE(rt.block_on(store.add(dir.path(), record("b", "local:b"))));
    ASSERT_TRUE(rt.block_on(store.add(dir.path(), record("c", "local:c"))));
    // Puts a file several levels deep, so that the removal has to work on a directory tree and not
    // just on an instance with a lone descriptor.
    write_text_file(instances() / "b" / "minecraft" / "saves" / "w" / "level.dat", "x");

    // The result has two layers: the expected tells whether the operation failed, the optional
    // inside it whether a record was found. An unknown handle is a success holding nullopt.
    auto unknown = rt.block_on(store.remove_from_disk(dir.path(), InstanceHandle{"local:zz"}));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(*unknown, std::nullopt);
    EXPECT_EQ(store.records.size(), 3u);

    auto removed = rt.block_on(store.remove_from_disk(dir.path(), InstanceHandle{"local:b"}));
    ASSERT_TRUE(removed);
    ASSERT_TRUE(*removed);
    EXPECT_EQ((*removed)->dir_name, "b");
    EXPECT_FALSE(fs::exists(instances() / "b"));
    EXPECT_EQ(dir_names(store), (std::vector<std::string>{"a", "c"}));

    // Deletes the directory behind the store's back; the record must still be returned and leave
    // the list, or it could not be got rid of.
    fs::remove_all(instances() / "c");
    auto gone = rt.block_on(store.remove_from_disk(dir.path(), InstanceHandle{"local:c"}));
    ASSERT_TRUE(gone);
    ASSERT_TRUE(*gone);
    EXPECT_EQ(dir_names(store), std::vector<std::string>{"a"});
}

// Loading does go through the link, so the instance is listed like any other; removal must take
// away the link and leave the target's files alone.
TEST_F(StoreTest, RemoveNeverFollowsALinkedDirectory) {
    const fs::path elsewhere = dir.path() / "elsewhere";
    write_text_file(elsewhere / "local_instance.json", R"({"handle":"local:linked"})");
    write_text_file(elsewhere / "precious.txt", "keep me");
    fs::create_directories(instances());
    fs::create_directory_symlink(elsewhere, instances() / "linked");
    auto loaded = load();
    ASSERT_EQ(dir_names(loaded.store), std::vector<std::string>{"linked"});
    auto removed =
        rt.block_on(loaded.store.remove_from_disk(dir.path(), InstanceHandle{"local:linked"}));
    ASSERT_TRUE(removed);
    // symlink_status looks at the link itself. A plain exists on the path would follow it and
    // could not tell a removed link from one whose target is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(instances() / "linked")));
    EXPECT_EQ(read_text_file(elsewhere / "precious.txt"), "keep me");
}

// Builds paths under /data without anything having to exist there; a good name yields all the
// locations of one instance.
TEST(InstanceDir, AcceptsOnlyOnePlainName) {
    auto dir = instance_dir("/data", "my-pack");
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir->rel_dir, "instances/my-pack");
    EXPECT_EQ(dir->instance_dir(), fs::path("/data/instances/my-pack"));
    EXPECT_EQ(dir->local_instance_descriptor_path(),
              fs::path("/data/instances/my-pack/local_instance.json"));
    EXPECT_EQ(dir->settings_path(), fs::path("/data/instances/my-pack/settings.json"));
    EXPECT_EQ(dir->meta_path(), fs::path("/data/instances/my-pack/meta.json"));
    EXPECT_EQ(dir->minecraft_dir(), fs::path("/data/instances/my-pack/minecraft"));
    using namespace std::string_literals;
    // The s suffix makes std::string objects with their full length, so "a\0b" keeps its NUL and
    // three characters; as a plain literal it would be cut to "a" and accepted.
    for (const std::string& bad : {""s, "."s, ".."s, "a/b"s, "/abs"s, "a\\b"s, "a\0b"s}) {
        auto refused = instance_dir("/data", bad);
        ASSERT_FALSE(refused) << bad;
        EXPECT_TRUE(
            refused.error().message().starts_with("invalid instance directory name: unsafe path "))
            << refused.error().message();
    }
}

// Each pair gives an input and either the JSON it is written back as or the error it causes. The
// handle is the one field without a default, so its absence is an error. A state may also be
// written as an object with a null value, and an array is read by position, which is why [1] is
// refused as a handle that is not a string.
TEST(LocalInstanceJson, ReportsItsRecordsByName) {
    vantor::test::json::check_cases<LocalInstance>({
        {R"({"handle":"local:1"})",
         R"({"handle":"local:1","state":"installed","source":null,"last_synced_sha1":null})"},
        {R"({"handle":"local:1","state":{"pending_remote":null},"dir_name":"ignored"})",
         R"({"handle":"local:1","state":"pending_remote","source":null,"last_synced_sha1":null})"},
        {R"({"handle":"local:1","state":"Installed"})",
         "error: unknown variant `Installed`, expected `pending_remote` or `installed`"},
        {R"({"handle":"local:1","state":1})",
         "error: invalid type: integer `1`, expected variant identifier"},
        {R"({"handle":"local:1","source":5})",
         "error: invalid type: integer `5`, expected struct RemoteSource"},
        {R"({"handle":"local:1","source":{"manifest_url":"https://h/m"}})",
         "error: missing field `id_in_manifest`"},
        {R"([1])", "error: invalid type: integer `1`, expected a string"},
        {R"("x")", R"(error: invalid type: string "x", expected struct LocalInstance)"},
        {R"({"state":"installed"})", "error: missing field `handle`"},
        {R"({"handle":"local:1"} x)", "error: trailing characters"},
    });
}

TEST(InstanceStorageError, MessagesAndSources) {
    using Kind = InstanceStorageError::Kind;
    const IoError io{std::make_error_code(std::errc::permission_denied), {}};
    // Taken from the error itself, since the system's wording for a denied permission differs
    // between platforms.
    const std::string cause = io.message();
    struct MessageCase {
        InstanceStorageError error;
        std::string message;
        bool has_source;
    };
    // Pairs a kind with the variant alternative that belongs to it. The type does not enforce this
    // pairing, so a new kind needs its case here; otherwise it falls to the default and gets a
    // bare IoError, as CreateInstancesDir and ReadInstancesDir do.
    auto with = [&](Kind kind) -> InstanceStorageError {
        switch (kind) {
            case Kind::SerializeDescriptor:
                return {kind, utils::json::Error{"bad", std::nullopt}};
            case Kind::CreateInstanceDir:
            case Kind::WriteDescriptor:
            case Kind::DeleteInstanceDir:
                return {kind, InstanceStorageError::AtPath{"/d/x", io}};
            case Kind::MissingInstanceHandle:
                return {kind, InstanceHandle{"local:h"}.text};
            case Kind::InvalidDirName:
                return {kind, utils::paths::UnsafePathError{
                                  utils::paths::UnsafePathError::Kind::ParentComponent, ".."}};
            default:
                return {kind, io};
        }
    };
    // The last flag is false where the message holds all there is to tell: the missing handle and
    // the refused name.
    const MessageCase cases[] = {
        {with(Kind::CreateInstancesDir), "failed to create instances directory: " + cause, true},
        {with(Kind::ReadInstancesDir), "failed to read instances directory: " + cause, true},
        {with(Kind::SerializeDescriptor), "failed to serialize local instance descriptor: bad",
         true},
        {with(Kind::CreateInstanceDir), "failed to create instance directory /d/x: " + cause, true},
        {with(Kind::WriteDescriptor), "failed to write local instance descriptor /d/x: " + cause,
         true},
        {with(Kind::MissingInstanceHandle), "local instance handle not found: local:h", false},
        {with(Kind::DeleteInstanceDir), "failed to delete instance directory /d/x: " + cause, true},
        {with(Kind::InvalidDirName),
         "invalid instance directory name: " +
             std::get<utils::paths::UnsafePathError>(with(Kind::InvalidDirName).source).message(),
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_EQ(c.error.has_source(), c.has_source) << c.message;
    }
}

// Settings live in the same instance directory as the descriptor, so this reuses the temporary
// directory, the runtime and the listing helper.
class SettingsFileTest : public StoreTest {
  protected:
    // Only computes paths and creates nothing; dereferencing is fine because "pack" is a plain
    // name that instance_dir accepts.
    InstanceDirFS pack() const { return *instance_dir(dir.path(), "pack"); }
    InstanceUserSettings load_settings() {
        auto loaded = rt.block_on(load_instance_settings(pack()));
        EXPECT_TRUE(loaded) << loaded.error().message();
        return loaded.value_or(InstanceUserSettings{});
    }
};

// The first check runs before any file is written and covers the missing one. In the samples after
// it a single bad value, such as a negative xmx_mb, is enough to give the defaults for the whole
// file.
TEST_F(SettingsFileTest, MissingOrDamagedFilesGiveTheDefaults) {
    EXPECT_EQ(load_settings(), InstanceUserSettings{});
    for (std::string damaged :
         {"not json", R"({"jvm_gc_opts":"parallel"})", R"({"xmx_mb":-1})",
          R"({"selected_account":["0f8fad5b-d9cb-469f-a165-70867728950e","a","b"]})", "{}"}) {
        write_text_file(pack().settings_path(), damaged);
        EXPECT_EQ(load_settings(), InstanceUserSettings{}) << damaged;
        // Left as it is until the next save.
        EXPECT_EQ(read_text_file(pack().settings_path()), damaged);
    }
}

// The old key "jvm_flags" is still read, into jvm_opts, and a save writes the new key alone. Files
// therefore move to the new name when they are next saved, not when they are loaded.
TEST_F(SettingsFileTest, SaveCreatesTheDirectoryAndRenamesTheOldKey) {
    write_text_file(pack().settings_path(), R"({"jvm_flags":"-Xss4m","xmx_mb":4096})");
    auto settings = load_settings();
    EXPECT_EQ(settings.jvm_opts, "-Xss4m");
    EXPECT_EQ(settings.xmx_mb, 4096u);
    // Removes the whole directory, so the save below must create it again, and the text read
    // afterwards cannot be left over from the old file.
    fs::remove_all(pack().instance_dir());

    ASSERT_TRUE(rt.block_on(save_instance_settings(pack(), settings)));
    const std::string text = read_text_file(pack().settings_path());
    EXPECT_NE(text.find("\"jvm_opts\": \"-Xss4m\""), std::string::npos);
    EXPECT_EQ(text.find("jvm_flags"), std::string::npos);
    EXPECT_EQ(load_settings(), settings);
    // No temporary file is left beside it.
    EXPECT_EQ(backups("pack"), std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsFileTest, AnUnreadableFileIsAnError) {
    // A directory in the place of the file exists but cannot be read as one. This is neither of
    // the two cases that give the defaults, so the caller must get the error.
    fs::create_directories(pack().settings_path());
    auto loaded = rt.block_on(load_instance_settings(pack()));
    ASSERT_FALSE(loaded);
    EXPECT_FALSE(loaded.error().is_not_found());
}

}  // namespace
}  // namespace instance::storage
