#include "instance/storage.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace instance::storage {
namespace {

struct DirNameCase {
    std::string display_name;
    std::vector<std::string> taken;
    std::string expected;
};

TEST(AllocateLocalDirName, DerivesAsciiSlugs) {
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
        EXPECT_EQ(allocate_local_dir_name(taken, c.display_name), c.expected) << c.display_name;
    }
}

TEST(AllocateLocalDirName, ResultsAreSafeSingleNames) {
    // Whatever the user types, the name is one component of a-z, 0-9 and
    // single inner dashes.
    for (const char* name : {"..", ".", "/", "\\", "a\0b", "-.-_- ", "x\xFF\xFEy", "\x01\x7F"}) {
        const std::string got = allocate_local_dir_name({}, name);
        ASSERT_FALSE(got.empty());
        EXPECT_NE(got.front(), '-');
        EXPECT_NE(got.back(), '-');
        EXPECT_EQ(got.find("--"), std::string::npos) << got;
        EXPECT_EQ(got.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-"), std::string::npos)
            << got;
    }
}

TEST(InstancesDir, IsTheInstancesFolderOfTheDataDirectory) {
    EXPECT_EQ(instances_dir("/data"), std::filesystem::path("/data/instances"));
}

}  // namespace
}  // namespace instance::storage
