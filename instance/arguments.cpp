/*
 * Turns argument templates into the plain texts that apply on a platform, and brings the single
 * argument line of older documents into the same list form. The legacy JVM list is made of plain
 * and rule-guarded entries, so get_matching_values handles it like the lists of newer documents.
 */
#include "instance/arguments.hpp"

#include "utils/text/text.hpp"

namespace instance::arguments {

namespace {

ComplexArgument windows_only(ArgumentValue value) {
    rules::Rule rule{"allow", rules::Os{"windows", std::nullopt}, std::nullopt};
    return ComplexArgument{std::move(value), {std::move(rule)}};
}

}  // namespace

std::vector<std::string_view> get_matching_values(const VariableArgument& argument,
                                                  std::string_view os, std::string_view arch) {
    if (const auto* plain = std::get_if<std::string>(&argument)) {
        return {*plain};
    }
    const auto& complex = std::get<ComplexArgument>(argument);
    // The rules guard the value as a whole: a list is given complete or not at all.
    if (!rules::rules_apply(complex.rules, os, arch)) {
        return {};
    }
    if (const auto* single = std::get_if<std::string>(&complex.value)) {
        return {*single};
    }
    const auto& list = std::get<std::vector<std::string>>(complex.value);
    return {list.begin(), list.end()};
}

const std::vector<VariableArgument>& legacy_jvm_args() {
    // Order matters: "-cp" takes the text after it as the class path, so these two stay adjacent.
    // Where the Windows entries apply the list yields eight texts, otherwise five.
    static const std::vector<VariableArgument> args = {
        windows_only(std::string("-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw."
                                 "exe_minecraft.exe.heapdump")),
        windows_only(std::vector<std::string>{"-Dos.name=Windows 10", "-Dos.version=10.0"}),
        std::string("-Djava.library.path=${natives_directory}"),
        std::string("-Dminecraft.launcher.brand=${launcher_name}"),
        std::string("-Dminecraft.launcher.version=${launcher_version}"),
        std::string("-cp"),
        std::string("${classpath}"),
    };
    return args;
}

Arguments legacy_arguments(std::string_view minecraft_arguments) {
    Arguments out;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < minecraft_arguments.size()) {
        // The call below moves i past the character, so its start is kept to end the piece before
        // the white space.
        std::size_t at = i;
        // A byte that starts no valid character is never white space.
        auto c = utils::text::next_utf8_char(minecraft_arguments, i);
        if (c && utils::text::is_white_space(*c)) {
            // False for leading white space and for the second of two spaces in a row, so no empty
            // piece is added.
            if (at > start) {
                out.game.emplace_back(std::string(minecraft_arguments.substr(start, at - start)));
            }
            start = i;
        }
    }
    // The last piece has no white space after it, so the loop leaves it to be added here.
    if (minecraft_arguments.size() > start) {
        out.game.emplace_back(std::string(minecraft_arguments.substr(start)));
    }
    out.jvm = legacy_jvm_args();
    return out;
}

}  // namespace instance::arguments
