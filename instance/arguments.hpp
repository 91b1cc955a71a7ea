#pragma once

// Argument templates of version documents: the game and JVM lists of newer
// documents, and the single game argument line of older ones. Placeholders
// such as "${classpath}" are carried as plain text; the launch substitutes
// them.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "instance/rules.hpp"
#include "utils/text/json.hpp"

namespace instance::arguments {

// One text (Single) or a list of texts (List).
struct ArgumentValue : std::variant<std::string, std::vector<std::string>> {
    using variant::variant;
};

// Texts that apply only where `rules` apply; an empty list applies nowhere.
struct ComplexArgument {
    ArgumentValue value;
    std::vector<rules::Rule> rules;
    bool operator==(const ComplexArgument&) const = default;
};

// A plain text that always applies (Plain), or texts guarded by rules
// (Complex).
struct VariableArgument : std::variant<std::string, ComplexArgument> {
    using variant::variant;
};

struct Arguments {
    std::vector<VariableArgument> game;
    std::vector<VariableArgument> jvm;
    bool operator==(const Arguments&) const = default;
};

// The texts of one entry that apply on the platform, in order. They point
// into the entry.
std::vector<std::string_view> get_matching_values(const VariableArgument& argument,
                                                  std::string_view os, std::string_view arch);

// The JVM arguments that stand in for the missing JVM list of documents in
// the older form. Built once, shared read-only.
const std::vector<VariableArgument>& legacy_jvm_args();

// The older form as lists: the line split at runs of Unicode white space
// (no quoting: quotes and backslashes are ordinary characters), one plain
// game entry per piece, and a copy of the legacy JVM list.
Arguments legacy_arguments(std::string_view minecraft_arguments);

}  // namespace instance::arguments

template <>
struct utils::json::Untagged<instance::arguments::ArgumentValue> {
    static constexpr std::string_view name = "ArgumentValue";
};

template <>
struct utils::json::Record<instance::arguments::ComplexArgument> {
    static constexpr std::string_view name = "ComplexArgument";
    static constexpr auto fields =
        std::tuple{field("value", &instance::arguments::ComplexArgument::value),
                   field("rules", &instance::arguments::ComplexArgument::rules)};
};

template <>
struct utils::json::Untagged<instance::arguments::VariableArgument> {
    static constexpr std::string_view name = "VariableArgument";
};

template <>
struct utils::json::Record<instance::arguments::Arguments> {
    static constexpr std::string_view name = "Arguments";
    // A Forge installer of 1.13 to 1.16.5 writes "game" alone: its JVM list
    // comes from the game's own document earlier in the chain.
    static constexpr auto fields =
        std::tuple{field("game", &instance::arguments::Arguments::game).or_default(),
                   field("jvm", &instance::arguments::Arguments::jvm).or_default()};
};
