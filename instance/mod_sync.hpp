#pragma once

// An instance's mod synchronisation policy, as its metadata document carries
// it under "mod_sync", and the planning of the instance's mods folder by it:
// the scan of the jars in the folder (by the mod id each jar carries) and the
// planner that turns the entries, the policy and the previous install into
// checks, deletions, optional-mod placements and notices for the user.

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "instance/content.hpp"
#include "instance/install_params.hpp"
#include "instance/localized.hpp"
#include "utils/async/runtime.hpp"
#include "utils/files/files.hpp"
#include "utils/files/paths.hpp"
#include "utils/text/json.hpp"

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
        OptionalModMissingFilename,  // an optional mod's path names no jar file
        UnsafePath,                  // a mod entry's path would leave the game directory
        OptionalModsShareAFile,      // two optional mods would be kept as one store file
    };
    // UnsafePath: the entry's mod id and why its path was refused.
    struct UnsafeEntry {
        std::string mod_id;
        utils::paths::UnsafePathError unsafe;
        bool operator==(const UnsafeEntry&) const = default;
    };
    // One entry by its mod id and its path as the document gives it.
    struct NamedEntry {
        std::string mod_id;
        std::string path;
        bool operator==(const NamedEntry&) const = default;
    };
    // OptionalModsShareAFile: the two entries, in document order, and the
    // file name they share.
    struct SharedFile {
        NamedEntry first;
        NamedEntry second;
        std::string file_name;
        bool operator==(const SharedFile&) const = default;
    };
    Kind kind;
    // EnumerateMods: the listing's error; OptionalModMissingFilename: the
    // entry's mod id.
    std::variant<utils::files::GetFilesInDirError, std::string, UnsafeEntry, SharedFile> source;

    // "failed to enumerate mod files: {}" / "optional mod entry has no jar
    // filename: {}" / "refused the path of mod entry {}: {}" / "optional mod
    // entries {} ({:?}) and {} ({:?}) would both be kept as {:?} in the
    // optional mods folder"
    std::string message() const;
    std::string debug() const;
    bool operator==(const ModSyncError&) const = default;
};

// Each set's state for this run, by set id: the player's stored choice for
// it, else its "enabled_by_default"; a later set with the same id replaces an
// earlier one. Choices for ids that name no set are left out.
std::map<std::string, bool> resolve_optional_set_enabled(
    const std::vector<OptionalModSet>& sets, const std::map<std::string, bool>& choices);

// ---- the mods folder ----

// What the mods folder holds: the jars by the mod id they carry (paths of one
// id in folder order), and everything else (folders, links, other files).
// Jars without a readable id are in neither.
struct LocalMods {
    std::map<std::string, std::vector<std::filesystem::path>> local_jars;
    std::vector<std::filesystem::path> other_paths;
    bool operator==(const LocalMods&) const = default;
};

// Lists `folder` (a missing folder, or one that is no directory, is empty;
// entries that are links are never followed) and reads the mod id of every
// regular "*.jar" file in it, as many at once as `scan_concurrency` allows.
// Jars that give no id are logged and left out; only a failed listing is an
// error.
utils::runtime::Task<std::expected<LocalMods, ModSyncError>> scan_mods_dir(
    std::filesystem::path folder);

// Jar reads in flight during a scan: the processors the system reports as
// online, or 4 when it reports none or cannot tell (a negative count).
std::size_t scan_concurrency(long online_processors);

// ---- the planner ----

// A notice for the user about their own changes to the mods folder.
struct ModSyncWarning {
    enum class Kind {
        Removed,    // the plan deletes a jar the launcher did not place
        Restored,   // the plan puts back a jar the user had removed
        NotPlaced,  // an enabled optional mod is left out: a folder is at its target
    };
    Kind kind;
    std::string mod_id;
    std::filesystem::path path;  // the jar deleted, the target put back, or the folder
    bool operator==(const ModSyncWarning&) const = default;
};

struct ModSyncPlan {
    install_params::TaskSet task_set;  // check, delete and optional-mod tasks only
    std::vector<ModSyncWarning> warnings;
    bool operator==(const ModSyncPlan&) const = default;
};

// One planning run over the mods folder. Borrows the entries, the settings
// and the parameters, which must outlive it.
class ModSyncPlanner {
  public:
    using ModEntry = content::ModEntry;
    using InstallParams = install_params::InstallParams;

    // A planner over what a scan found; `entries` are already filtered for
    // the operating system.
    ModSyncPlanner(const std::vector<ModEntry>& entries, const ModSyncSettings& sync_settings,
                   const InstallParams& params, LocalMods local);

    // Scans the instance's "minecraft/mods" folder first.
    static utils::runtime::Task<std::expected<ModSyncPlanner, ModSyncError>> create(
        const std::vector<ModEntry>& entries, const ModSyncSettings& sync_settings,
        const InstallParams& params);

    // Runs the pass the mode and the flags choose: a full pass for "mirror"
    // and "mirror_fast" and for forced runs, a delta pass for "delta", and
    // none for "delta" during an unforced launch check.
    std::expected<ModSyncPlan, ModSyncError> build() &&;

  private:
    enum class Pass { Full, Delta };

    // What each entry resolves to before a pass starts.
    struct Resolved {
        std::filesystem::path target;
        std::filesystem::path store;  // optional entries only
    };

    ModSyncPlan finish() &&;
    std::expected<void, ModSyncError> resolve_entries();
    void full_pass();
    void delta_pass();
    void plan_optional_entry(std::size_t index, Pass pass);

    bool is_blocked(const std::string& id) const { return blocked_ids_.contains(id); }
    bool is_optional(const std::string& id) const;
    bool is_local(const std::string& id) const { return local_.local_jars.contains(id); }
    const ModEntry* previous(const std::string& id) const;
    bool optional_set_enabled(const std::string& id) const;
    // Whether deleting a jar of `id` tells the user: only for jars the
    // launcher did not place itself, and never in a forced run.
    bool removal_warns(const std::string& id) const;

    void push_check(const ModEntry& entry, const std::filesystem::path& path);
    void push_delete(const std::filesystem::path& path);
    void delete_paths(const std::string& id, const std::vector<std::filesystem::path>& paths,
                      bool warn);
    void delete_local_mod(const std::string& id, bool warn);
    void replace_local_mod(const ModEntry& entry, const std::filesystem::path& target);
    void warn_added(const std::string& id, const std::filesystem::path& target);

    const std::vector<ModEntry>& entries_;
    const ModSyncSettings& sync_settings_;
    const InstallParams& params_;
    LocalMods local_;
    std::unordered_map<std::string, const ModEntry*> previous_by_id_;
    std::unordered_set<std::string> required_ids_;
    std::unordered_set<std::string> blocked_ids_;
    std::unordered_map<std::string, const OptionalModSet*> optional_set_of_;
    std::vector<Resolved> resolved_;
    install_params::TaskSet task_set_;
    std::unordered_set<std::filesystem::path> queued_deletes_;
    std::vector<std::string> enable_ids_;  // the mod id of each enable task
    std::vector<ModSyncWarning> warnings_;
};

// Plans the mods folder for `entries` (the metadata's, in document order;
// those for other operating systems are left out here).
utils::runtime::Task<std::expected<ModSyncPlan, ModSyncError>> build_mod_sync_plan(
    const std::vector<content::ModEntry>& entries, const ModSyncSettings& sync_settings,
    const install_params::InstallParams& params);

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
