#pragma once

// An instance's mod synchronisation policy, as its metadata document carries
// it under "mod_sync".

#include <string>
#include <tuple>
#include <vector>

#include "instance/localized.hpp"
#include "utils/files.hpp"
#include "utils/json.hpp"

namespace instance::mod_sync {

enum class ModSyncMode {
    Delta,       // touch only what changed; the player's own jars stay
    Mirror,      // the mods folder matches the entries, verified by size and SHA-1
    MirrorFast,  // as Mirror, verified by size only
};

// A set of mods the player may switch on or off.
struct OptionalModSet {
    std::string id;  // the player's choice is stored under it
    localized::LocalizedString display_name;
    bool enabled_by_default = false;
    std::vector<std::string> mod_ids;
    bool operator==(const OptionalModSet&) const = default;
};

struct ModSyncSettings {
    ModSyncMode mode = ModSyncMode::Delta;
    std::vector<std::string> required;  // come back even in a delta pass
    std::vector<std::string> blocked;   // never installed, always removed
    std::vector<OptionalModSet> optional_sets;
    bool operator==(const ModSyncSettings&) const = default;
};

// The error of planning an instance's mods folder.
struct ModSyncError {
    enum class Kind {
        EnumerateMods,               // the mods folder could not be listed
        OptionalModMissingFilename,  // an optional mod's path has no file name
    };
    Kind kind;
    utils::files::GetFilesInDirError listing{};  // EnumerateMods
    std::string entry{};                         // OptionalModMissingFilename: the mod id

    // "failed to enumerate mod files: {}" / "optional mod entry has no jar
    // filename: {}"
    std::string message() const;
    bool has_source() const { return kind == Kind::EnumerateMods; }
    bool operator==(const ModSyncError&) const = default;
};

}  // namespace instance::mod_sync

template <>
struct utils::json::Enum<instance::mod_sync::ModSyncMode> {
    static constexpr std::string_view texts[] = {"delta", "mirror", "mirror_fast"};
};

template <>
struct utils::json::Record<instance::mod_sync::OptionalModSet> {
    using T = instance::mod_sync::OptionalModSet;
    static constexpr std::string_view name = "OptionalModSet";
    static constexpr auto fields =
        std::make_tuple(field("id", &T::id), field("display_name", &T::display_name),
                        field("enabled_by_default", &T::enabled_by_default).or_default(false),
                        field("mod_ids", &T::mod_ids));
};

template <>
struct utils::json::Record<instance::mod_sync::ModSyncSettings> {
    using T = instance::mod_sync::ModSyncSettings;
    static constexpr std::string_view name = "ModSyncSettings";
    static constexpr auto fields =
        std::make_tuple(field("mode", &T::mode), field("required", &T::required).or_default(),
                        field("blocked", &T::blocked).or_default(),
                        field("optional_sets", &T::optional_sets).or_default());
};
