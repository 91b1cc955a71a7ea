#pragma once

// Platform conditions of library and argument entries in version documents.
// Names are compared as exact texts; there is no OS version condition and no
// pattern matching, and the launcher's feature set is fixed.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "utils/text/json.hpp"

namespace instance::rules {

// The platform the program was built for (build_config::OS_NAME and
// ARCH_NAME); tests build other pairs to see other platforms.
struct OsArch {
    std::string os;
    std::string arch;
    bool operator==(const OsArch&) const = default;
};

// The pair fixed for this build.
OsArch build_os_arch();

struct Os {
    // An OS name ("osx") or an OS name, "-" and an architecture ("osx-arm64").
    std::optional<std::string> name;
    std::optional<std::string> arch;
    bool operator==(const Os&) const = default;
};

struct Rule {
    // Exactly "allow" allows; every other text forbids.
    std::string action;
    std::optional<Os> os;
    std::optional<std::map<std::string, bool>> features;
    bool operator==(const Rule&) const = default;
};

// Whether the entry a rule list guards applies on the platform: at least one
// matching rule allows and no matching rule forbids. An empty list applies
// nowhere.
bool rules_apply(std::span<const Rule> rules, std::string_view os, std::string_view arch);

}  // namespace instance::rules

template <>
struct utils::json::Record<instance::rules::Os> {
    static constexpr std::string_view name = "Os";
    static constexpr auto fields = std::tuple{field("name", &instance::rules::Os::name),
                                              field("arch", &instance::rules::Os::arch)};
};

template <>
struct utils::json::Record<instance::rules::Rule> {
    static constexpr std::string_view name = "Rule";
    static constexpr auto fields = std::tuple{field("action", &instance::rules::Rule::action),
                                              field("os", &instance::rules::Rule::os),
                                              field("features", &instance::rules::Rule::features)};
};
