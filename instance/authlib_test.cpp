#include "instance/authlib.hpp"

#include <gtest/gtest.h>

namespace instance::authlib {
namespace {

TEST(DefaultAuthlibInjector, BuiltInEntry) {
    auto library = default_authlib_injector_library();
    EXPECT_EQ(library.name, "moe.yushi:authlibinjector:1.2.8");
    ASSERT_TRUE(library.downloads);
    ASSERT_TRUE(library.downloads->artifact);
    const auto& artifact = *library.downloads->artifact;
    EXPECT_EQ(artifact.size, 349681u);
    EXPECT_EQ(artifact.sha1, "0e0e66d8a4f91a26f33b9c09f5cdffce4a11f0b8");
    EXPECT_EQ(artifact.url.as_str(),
              "https://github.com/yushijinhun/authlib-injector/releases/download/v1.2.8/"
              "authlib-injector-1.2.8.jar");
    EXPECT_FALSE(library.downloads->classifiers);
    EXPECT_FALSE(library.rules);
    EXPECT_FALSE(library.url);
    EXPECT_FALSE(library.sha1);
    EXPECT_FALSE(library.size);
    EXPECT_FALSE(library.natives);

    // The jar's place follows the coordinate, not the server's file name.
    auto path = version_metadata::get_path(library.name, "/data");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, "/data/libraries/moe/yushi/authlibinjector/1.2.8/authlibinjector-1.2.8.jar");
}

TEST(DefaultAuthlibInjector, EachCallIsAnIndependentCopy) {
    auto first = default_authlib_injector_library();
    first.name = "changed";
    first.downloads->artifact->size = 1;
    auto second = default_authlib_injector_library();
    EXPECT_EQ(second.name, "moe.yushi:authlibinjector:1.2.8");
    EXPECT_EQ(second.downloads->artifact->size, 349681u);
}

TEST(DefaultAuthlibInjector, OneCheckTask) {
    auto tasks = version_metadata::get_check_tasks(default_authlib_injector_library(), "/data",
                                                   std::nullopt);
    ASSERT_TRUE(tasks);
    ASSERT_EQ(tasks->size(), 1u);
    const auto& task = tasks->front();
    EXPECT_EQ(task.url.host(), "github.com");
    EXPECT_EQ(task.path,
              "/data/libraries/moe/yushi/authlibinjector/1.2.8/authlibinjector-1.2.8.jar");
    EXPECT_EQ(task.size, 349681u);
    EXPECT_EQ(task.sha1, "0e0e66d8a4f91a26f33b9c09f5cdffce4a11f0b8");
}

}  // namespace
}  // namespace instance::authlib
