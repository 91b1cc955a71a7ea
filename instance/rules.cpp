/*
 * Decides whether a list of rules lets an entry apply on a platform. Rules are tested in turn
 * against the given OS, architecture and the fixed feature set; one that matches either forbids at
 * once or records a permission that a later rule can still overturn.
 */
#include "instance/rules.hpp"

#include "build_config/build_config.hpp"

namespace instance::rules {

namespace {

// The only feature the launcher has: it passes a window size to the game.
bool launcher_feature(std::string_view name) {
    return name == "has_custom_resolution";
}

bool os_matches(const Os& condition, std::string_view os, std::string_view arch) {
    if (condition.arch && *condition.arch != arch) {
        return false;
    }
    if (condition.name) {
        // With the length fixed, prefix, dash and suffix cover the whole name without overlap:
        // "osx" and "x86_64" need 3 + 1 + 6 = 10 characters.
        const std::string& name = *condition.name;
        // "osx" or "osx-x86_64": the OS alone or joined to the architecture.
        bool joined = name.size() == os.size() + 1 + arch.size() && name.starts_with(os) &&
                      name[os.size()] == '-' && name.ends_with(arch);
        if (name != os && !joined) {
            return false;
        }
    }
    return true;
}

bool rule_matches(const Rule& rule, std::string_view os, std::string_view arch) {
    if (rule.os && !os_matches(*rule.os, os, arch)) {
        return false;
    }
    if (rule.features) {
        for (const auto& [feature, expected] : *rule.features) {
            // A feature the launcher lacks counts as false, so a rule expecting false for it
            // matches.
            if (expected != launcher_feature(feature)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

OsArch build_os_arch() {
    return {std::string(build_config::OS_NAME), std::string(build_config::ARCH_NAME)};
}

bool rules_apply(std::span<const Rule> rules, std::string_view os, std::string_view arch) {
    bool allowed = false;
    for (const auto& rule : rules) {
        // A rule that does not match leaves no trace, not even when it forbids.
        if (!rule_matches(rule, os, arch)) {
            continue;
        }
        if (rule.action != "allow") {
            return false;
        }
        allowed = true;
    }
    return allowed;
}

}  // namespace instance::rules
