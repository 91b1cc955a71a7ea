#include "instance/arguments.hpp"

#include <cstdint>

#include "utils/text.hpp"

namespace instance::arguments {

namespace {

// Decodes the character at `i` and advances past it. Texts come from the
// JSON reader, which accepts only UTF-8; a stray byte still counts as one
// character that is not white space.
char32_t next_char(std::string_view text, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    std::uint8_t lead = byte(i);
    std::size_t length = lead < 0x80    ? 1
                         : lead >= 0xF0 ? 4
                         : lead >= 0xE0 ? 3
                         : lead >= 0xC0 ? 2
                                        : 1;
    if (i + length > text.size()) {
        length = 1;
    }
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    i += length;
    return c;
}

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
        std::size_t at = i;
        if (utils::text::is_white_space(next_char(minecraft_arguments, i))) {
            if (at > start) {
                out.game.emplace_back(std::string(minecraft_arguments.substr(start, at - start)));
            }
            start = i;
        }
    }
    if (minecraft_arguments.size() > start) {
        out.game.emplace_back(std::string(minecraft_arguments.substr(start)));
    }
    out.jvm = legacy_jvm_args();
    return out;
}

}  // namespace instance::arguments
