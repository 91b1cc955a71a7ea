#include "instance/arguments.hpp"

#include <gtest/gtest.h>

namespace instance::arguments {
namespace {

using Texts = std::vector<std::string_view>;

std::vector<VariableArgument> read_list(std::string_view json) {
    auto list = utils::json::from_str<std::vector<VariableArgument>>(json);
    EXPECT_TRUE(list) << list.error().text();
    return list ? *list : std::vector<VariableArgument>{};
}

Texts values_on(const std::vector<VariableArgument>& list, std::string_view os,
                std::string_view arch) {
    Texts out;
    for (const auto& argument : list) {
        auto values = get_matching_values(argument, os, arch);
        out.insert(out.end(), values.begin(), values.end());
    }
    return out;
}

TEST(Arguments, EntriesFilteredByPlatform) {
    auto list = read_list(R"([
        "--username", "${auth_player_name}",
        {"rules":[{"action":"allow","os":{"name":"osx"}}],"value":["-XstartOnFirstThread"]},
        {"rules":[{"action":"allow","os":{"name":"windows"}}],"value":"-Dos.name=Windows 10"},
        {"rules":[{"action":"allow","os":{"arch":"x86"}}],"value":"-Xss1M"},
        {"rules":[{"action":"allow","features":{"has_custom_resolution":true}}],
         "value":["--width","${resolution_width}","--height","${resolution_height}"]},
        {"rules":[{"action":"allow","features":{"is_demo_user":true}}],"value":"--demo"},
        {"rules":[],"value":"never"},
        {"rules":[{"action":"allow"}],"value":[]}
    ])");
    struct Case {
        const char* os;
        const char* arch;
        Texts expected;
    };
    const Case cases[] = {
        {"osx",
         "x86_64",
         {"--username", "${auth_player_name}", "-XstartOnFirstThread", "--width",
          "${resolution_width}", "--height", "${resolution_height}"}},
        {"windows",
         "x86",
         {"--username", "${auth_player_name}", "-Dos.name=Windows 10", "-Xss1M", "--width",
          "${resolution_width}", "--height", "${resolution_height}"}},
        {"linux",
         "x86_64",
         {"--username", "${auth_player_name}", "--width", "${resolution_width}", "--height",
          "${resolution_height}"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(values_on(list, c.os, c.arch), c.expected) << c.os << " " << c.arch;
    }
}

TEST(Arguments, ValuesPointIntoTheEntry) {
    VariableArgument argument = ComplexArgument{std::vector<std::string>{"a", "b"},
                                                {rules::Rule{"allow", std::nullopt, std::nullopt}}};
    auto values = get_matching_values(argument, "osx", "x86_64");
    const auto& list =
        std::get<std::vector<std::string>>(std::get<ComplexArgument>(argument).value);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].data(), list[0].data());
    EXPECT_EQ(values[1].data(), list[1].data());
}

TEST(Arguments, EntriesThatMatchNoForm) {
    const char* bad[] = {
        "[42]",
        "[true]",
        "[null]",
        R"([{"value":"x"}])",
        R"([{"rules":[]}])",
        R"([{"rules":[],"value":1}])",
        R"([{"rules":[],"value":["a",2]}])",
        R"([{"rules":[{"os":{}}],"value":"x"}])",
        R"([{"rules":[],"rules":[],"value":"x"}])",
        R"([["x"]])",
    };
    for (const char* json : bad) {
        auto list = utils::json::from_str<std::vector<VariableArgument>>(json);
        ASSERT_FALSE(list) << json;
        EXPECT_EQ(list.error().message,
                  "data did not match any variant of untagged enum VariableArgument")
            << json;
    }
}

TEST(Arguments, PositionalComplexEntryReadsValueThenRules) {
    auto list = read_list(R"([["-x",[{"action":"allow"}]]])");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], VariableArgument(ComplexArgument{
                           std::string("-x"), {rules::Rule{"allow", std::nullopt, std::nullopt}}}));
}

TEST(Arguments, MissingListReadsEmptyAndIsWrittenBack) {
    // A Forge installer of 1.13 to 1.16.5 writes "game" alone.
    auto game_only = utils::json::from_str<Arguments>(R"({"game":["--launchTarget","fmlclient"]})");
    ASSERT_TRUE(game_only) << game_only.error().text();
    EXPECT_EQ(*game_only,
              (Arguments{{std::string("--launchTarget"), std::string("fmlclient")}, {}}));
    EXPECT_EQ(*utils::json::to_string(*game_only),
              R"({"game":["--launchTarget","fmlclient"],"jvm":[]})");
    auto jvm_only = utils::json::from_str<Arguments>(R"({"jvm":["-x"]})");
    ASSERT_TRUE(jvm_only);
    EXPECT_EQ(*jvm_only, (Arguments{{}, {std::string("-x")}}));
    auto neither = utils::json::from_str<Arguments>(R"({"other":1})");
    ASSERT_TRUE(neither);
    EXPECT_EQ(*neither, Arguments{});
    EXPECT_EQ(*utils::json::to_string(*neither), R"({"game":[],"jvm":[]})");
    auto short_positional = utils::json::from_str<Arguments>(R"([["a"]])");
    ASSERT_TRUE(short_positional);
    EXPECT_EQ(*short_positional, (Arguments{{std::string("a")}, {}}));
}

TEST(Arguments, ObjectRefusesDuplicatesAndOtherKinds) {
    auto twice = utils::json::from_str<Arguments>(R"({"game":[],"jvm":[],"game":[]})");
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().message, "duplicate field `game`");
    auto positional = utils::json::from_str<Arguments>(R"([["a"],["b"]])");
    ASSERT_TRUE(positional);
    EXPECT_EQ(*positional, (Arguments{{std::string("a")}, {std::string("b")}}));
    auto wrong = utils::json::from_str<Arguments>(R"("a")");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message, "invalid type: string \"a\", expected struct Arguments");
}

TEST(Arguments, WritesValueBeforeRulesAndReadsBack) {
    Arguments args{{std::string("--demo"),
                    ComplexArgument{std::vector<std::string>{},
                                    {rules::Rule{"allow", std::nullopt, std::nullopt}}}},
                   {}};
    auto text = utils::json::to_string(args);
    ASSERT_TRUE(text);
    EXPECT_EQ(
        *text,
        R"({"game":["--demo",{"value":[],"rules":[{"action":"allow","os":null,"features":null}]}],"jvm":[]})");
    auto back = utils::json::from_str<Arguments>(*text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, args);
}

TEST(LegacyArguments, BuiltInJvmListPerPlatform) {
    const auto& jvm = legacy_jvm_args();
    ASSERT_EQ(jvm.size(), 7u);
    Texts common = {"-Djava.library.path=${natives_directory}",
                    "-Dminecraft.launcher.brand=${launcher_name}",
                    "-Dminecraft.launcher.version=${launcher_version}", "-cp", "${classpath}"};
    EXPECT_EQ(values_on(jvm, "osx", "x86_64"), common);
    Texts windows = {
        "-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe.heapdump",
        "-Dos.name=Windows 10", "-Dos.version=10.0"};
    windows.insert(windows.end(), common.begin(), common.end());
    EXPECT_EQ(values_on(jvm, "windows", "x86_64"), windows);
    EXPECT_EQ(&legacy_jvm_args(), &jvm);
}

TEST(LegacyArguments, SplitAtUnicodeWhiteSpaceWithoutQuoting) {
    struct Case {
        std::string line;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {"--a b  --c d", {"--a", "b", "--c", "d"}},
        {"", {}},
        {" \t\n ", {}},
        {"  lead trail  ", {"lead", "trail"}},
        {"a\tb\nc\u00A0d\u3000e\u2028f", {"a", "b", "c", "d", "e", "f"}},
        {"\"two words\" x\\ y", {"\"two", "words\"", "x\\", "y"}},
        {"caf\u00e9 \u00e9t\u00e9", {"caf\u00e9", "\u00e9t\u00e9"}},
        // Bytes that are no valid character never split: a stray continuation
        // byte 0x85 or 0xA0, an overlong space.
        {"a\x85"
         "b \xA0"
         "c\xC0\xA0"
         "d",
         {"a\x85"
          "b",
          "\xA0"
          "c\xC0\xA0"
          "d"}},
    };
    for (const auto& c : cases) {
        Arguments args = legacy_arguments(c.line);
        std::vector<VariableArgument> expected(c.pieces.begin(), c.pieces.end());
        EXPECT_EQ(args.game, expected) << c.line;
        EXPECT_EQ(args.jvm, legacy_jvm_args());
    }
}

}  // namespace
}  // namespace instance::arguments
