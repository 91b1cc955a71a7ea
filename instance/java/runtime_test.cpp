#include "instance/java/runtime.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "instance/json_cases_test_support.hpp"

namespace instance::java_runtime {
namespace {

using utils::json::from_str;

TEST(JavaRuntimeJson, ReadsAndWritesEveryField) {
    auto read = from_str<std::vector<JavaRuntime>>(
        R"([{"url":"HTTPS://Cdn.Example/zulu17.tar.gz","archive_type":"tar.gz","arch":"x64",)"
        R"("os":"linux","version":"17","name":"zulu17.tar.gz","size":5},)"
        R"(["zulu8.zip","8","macos","x64","zip","https://cdn.example/zulu8.zip"]])");
    ASSERT_TRUE(read) << read.error().text();
    ASSERT_EQ(read->size(), 2u);
    EXPECT_EQ((*read)[0].os, "linux");
    EXPECT_EQ((*read)[1].version, "8");
    EXPECT_EQ(utils::json::to_string(*read),
              R"([{"name":"zulu17.tar.gz","version":"17","os":"linux","arch":"x64",)"
              R"("archive_type":"tar.gz","url":"https://cdn.example/zulu17.tar.gz"},)"
              R"({"name":"zulu8.zip","version":"8","os":"macos","arch":"x64",)"
              R"("archive_type":"zip","url":"https://cdn.example/zulu8.zip"}])");
}

TEST(JavaRuntimeJson, RefusesIncompleteEntries) {
    const std::string rest =
        R"("version":"17","os":"macos","archive_type":"zip","url":"https://h/j.zip")";
    vantor::test::json::check_cases<JavaRuntime>({
        {R"({"name":"j",)" + rest + "}", "error: missing field `arch`"},
        {R"({"name":"j","arch":"x64","version":"17","os":"macos","url":"https://h/j.zip"})",
         "error: missing field `archive_type`"},
        {R"({"arch":"x64","os":"macos","url":"https://h/j.zip"})", "error: missing field `name`"},
        {R"({"name":"j","name":"j","arch":"x64",)" + rest + "}", "error: duplicate field `name`"},
        {R"({"name":"j","arch":"x64","version":"17","os":"macos","archive_type":"zip","url":"j.zip"})",
         R"(error: relative URL without a base: "j.zip")"},
        {R"({"name":"j","arch":64,)" + rest + "}",
         "error: invalid type: integer `64`, expected a string"},
        {R"(["j","17","macos","x64","zip"])",
         "error: invalid length 5, expected struct JavaRuntime with 6 elements"},
        {R"("zulu")", R"(error: invalid type: string "zulu", expected struct JavaRuntime)"},
    });
}

}  // namespace
}  // namespace instance::java_runtime
