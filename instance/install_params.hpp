#pragma once

// The plan of one install, sync or pre-launch check, and what planning reads
// besides the instance metadata.
//
// Planning fills a `TaskSet` per stage (game files, assets, mods, content
// rules) and joins them in stage order; the game-file pipeline carries the
// joined set out. Every path in a set is absolute. Paths that come from a
// document are made absolute below the game directory only through
// `join_game_path`, and before the set is handed on, `ParentLinkCheck`
// refuses any target whose existing parent folder is a symbolic link that
// leads out of the game directory.

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "instance/content.hpp"
#include "utils/files/files.hpp"
#include "utils/files/paths.hpp"

namespace instance::install_params {

namespace fs = std::filesystem;

// One optional mod jar to put in place from the instance's store.
struct EnableOptionalModTask {
    fs::path source;  // the jar in the instance's "optional_mods" folder
    fs::path target;  // where it must appear below the game directory
    bool operator==(const EnableOptionalModTask&) const = default;
};

// What one run verifies and fetches, edits, removes and places. Each list
// keeps the order planning appended to it; the same path may stand in more
// than one list.
struct TaskSet {
    std::vector<utils::files::CheckTask> check_tasks;
    std::vector<utils::files::ConfigOptionTask> config_option_tasks;
    std::vector<utils::files::DeleteTask> delete_tasks;
    std::vector<EnableOptionalModTask> enable_optional_mod_tasks;

    // Moves every task of `other` to the end of the same list here, in order;
    // nothing is compared, so duplicates stay.
    void add_assign(TaskSet other);
    TaskSet& operator+=(TaskSet other) {
        add_assign(std::move(other));
        return *this;
    }
    bool empty() const;
    bool operator==(const TaskSet&) const = default;
};

// The inputs of planning besides the instance metadata; planning only reads them.
struct InstallParams {
    utils::paths::InstanceDirFS instance_dir_fs;
    // The mod entries and content rules of the metadata installed before this
    // run; empty when there was none.
    std::vector<content::ModEntry> previous_mod_entries{};
    std::vector<content::ContentRule> previous_content_rules{};
    // Optional set id to enabled, as `resolve_optional_set_enabled` gives it.
    std::map<std::string, bool> optional_sets_enabled{};
    // The check made before a launch, rather than an install or sync.
    bool launch = false;
    // A full resynchronisation the user asked for.
    bool force = false;
    bool operator==(const InstallParams&) const = default;
};

// The entries of `entries` that apply on the build's operating system, in
// order, without copying until the caller collects them.
inline auto current_os_entries(const std::vector<content::ModEntry>& entries) {
    return entries | std::views::filter([](const content::ModEntry& entry) {
               return entry.applies_to_current_os();
           });
}

// ---- paths from documents ----

// The components of a "/"-separated relative path, "." and empty ones left
// out ("config/./a.json" and "config//a.json" are "config/a.json").
std::vector<std::string_view> path_components(std::string_view relative);

// `game_dir` joined with a relative path from a document. "." and empty
// components are dropped; what is left goes through the refusing join, so an
// absolute path, a root name, "..", a backslash, a NUL or nothing at all is
// refused with the reason.
std::expected<fs::path, utils::paths::UnsafePathError> join_game_path(const fs::path& game_dir,
                                                                      std::string_view relative);

// Whether a file name names a jar: its extension, after a last "." that is
// not the first character, is exactly "jar".
bool is_jar_name(std::string_view name);

// Refuses targets below the game directory that a symbolic link would take
// out of it: a folder on the way from the game directory to the target that
// exists, is a link, and resolves outside the game directory. Folders that do
// not exist yet are created by the launcher itself and are fine. Paths that
// are not below the game directory (shared files of the data directory) are
// not its concern. Each folder is looked at once.
class ParentLinkCheck {
  public:
    explicit ParentLinkCheck(fs::path game_dir);
    // Whether a file may be written or removed at `target`.
    bool allows(const fs::path& target);
    // Whether `folder` and the folders above it stay inside.
    bool allows_inside(const fs::path& folder);

  private:
    bool folder_allowed(const fs::path& folder);

    fs::path game_dir_;
    std::optional<fs::path> resolved_game_dir_;
    std::unordered_map<fs::path, bool> folders_;
};

// The first target of `set` that `ParentLinkCheck` refuses: check, edit and
// delete paths and optional-mod targets.
std::optional<fs::path> first_link_escape(const TaskSet& set, const fs::path& game_dir);

}  // namespace instance::install_params
