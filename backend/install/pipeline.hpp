#pragma once

// Bringing one instance's files on disk into the state its metadata
// describes: the plan of the run carried out in a fixed order (deletions,
// the file check, downloads, optional mods, configuration edits, completion
// markers of directory rules, native libraries), and the placing and
// removing of optional mod jars that switching an optional set also uses.
//
// Everything here runs inside the caller's task and reports progress on the
// instance's task list.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "backend/error.hpp"
#include "backend/install/config.hpp"
#include "backend/install/java.hpp"
#include "backend/jobs/tasks.hpp"
#include "backend/launch/launch.hpp"
#include "bridge/handle.hpp"
#include "instance/install_params.hpp"
#include "instance/instance_metadata.hpp"
#include "utils/async/runtime.hpp"
#include "utils/files/files.hpp"
#include "utils/files/paths.hpp"
#include "utils/net/adaptive_download.hpp"
#include "utils/net/http.hpp"

namespace backend::install {

namespace fs = std::filesystem;

// The failure of an install run or of one of its steps: the failed step's
// message, and where the step keeps them apart, the causes below it.
struct InstallError {
    enum class Kind {
        // The run
        LocalOnlyInstance,   // a local-only instance asked to update from a backend
        NotInstalled,        // a launch check of an instance that was never installed
        ReadLocalMetadata,   // the local-only instance's "meta.json"
        BackendNotFetched,   // the record's backend is not in the catalog
        CatalogUnavailable,  // ... or has no manifest
        NoLongerPublished,   // the manifest does not list the record's id
        InstanceNotFound,    // neither a record nor a manifest knows the handle
        InvalidInstanceId,   // a published id cannot name a directory
        CreateDir,           // the instance directory cannot be made
        Auth,                // the sign-in failed for other than network reasons
        Metadata,            // the metadata document could not be had
        Java,                // no Java could be provided
        SaveMetadata,        // "meta.json" could not be written
        // The game-file pipeline
        Planning,                // the plan could not be made
        Delete,                  // a planned deletion failed
        Check,                   // local files could not be read or hashed
        Download,                // the downloader gave up
        OptionalMod,             // an optional mod jar could not be placed or removed
        OptionalModNoJarName,    // an optional mod entry's path names no jar (its mod id)
        OptionalModLinkOutside,  // a link at an optional mod's place leads out of the game
        Config,                  // a configuration file could not be edited
        Marker,                  // a completion marker could not be written
        Natives,                 // native libraries could not be extracted
    };
    // An optional mod and the place it was to go.
    struct ModTarget {
        std::string mod_id;
        std::string target;
        bool operator==(const ModTarget&) const = default;
    };
    // What the kind carries: nothing, a mod id, a mod's place, the handle,
    // the invalid id, or the lower error.
    using Source =
        std::variant<std::monostate, std::string, ModTarget, instance::handle::InstanceHandle,
                     error::InvalidInstanceId, utils::paths::EnsureDirError, launch::LaunchError,
                     instance::instance_metadata::InstanceMetadataError, ResolveJavaError,
                     utils::files::IoError, utils::files::GetDownloadTasksError,
                     utils::adaptive_download::AdaptiveDownloadError, ConfigTaskError,
                     utils::files::ExtractZipError, utils::paths::UnsafePathError>;

    Kind kind;
    Source source{};

    // The failed step's message without its causes.
    std::string message() const;
    // The message followed by each cause after ": ": what the user is shown.
    std::string report() const;
    bool operator==(const InstallError&) const = default;
};

// "launch" for the check before a launch, otherwise "force sync" when
// forced, otherwise "sync": how log lines name the run.
std::string_view mode_word(bool launch, bool force);

// The instance directory's last component as text (bytes that are not
// UTF-8 replaced), "unknown" when it has none.
std::string instance_name(const utils::paths::InstanceDirFS& dir);

// Plans the run (`InstanceMetadata::get_all_install_tasks`), tells the log
// and the user of the mod notices, and carries the plan out. Every failure
// ends the run at once with the failed step's message; nothing done before is
// undone. `metadata` must outlive the task.
utils::runtime::Task<std::expected<void, InstallError>> install_game_files(
    utils::http::Client client, const instance::instance_metadata::InstanceMetadata& metadata,
    instance::install_params::InstallParams params, tasks::InstanceTaskList task_list,
    bridge::handle::FrontendSender frontend);

// ---- optional mods ----

// Puts one optional mod jar from the instance's store at `target`: a hard
// link, or a copy where the file system refuses one (logged). A source that
// is missing or not a regular file is skipped silently. The jar takes the
// target's place in one rename, so a file or link there is replaced and
// never left missing; a directory standing at the target is never removed
// (an error instead).
utils::runtime::Task<std::expected<void, utils::files::IoError>> link_optional_mod(fs::path source,
                                                                                   fs::path target);

// Removes the optional mod jar (a file or a link) at `target`; nothing there,
// or an existence check that fails, is no error. A directory standing there
// is left alone: it is no jar the launcher placed.
utils::runtime::Task<std::expected<void, utils::files::IoError>> unlink_optional_mod(
    fs::path target);

// Switches one optional set of an installed instance on (its jars linked into
// the game directory) or off (removed there), entry by entry in document
// order, skipping entries for other operating systems. An id the metadata
// does not declare changes nothing. Stops at the first failure; an entry
// whose path names no jar file fails with "optional mod entry has no jar
// filename: {}" (the mod id), and one that would leave the game directory
// fails before anything is done for it. `metadata` must outlive the task.
utils::runtime::Task<std::expected<void, InstallError>> apply_optional_mod_set(
    utils::paths::InstanceDirFS dir, const instance::instance_metadata::InstanceMetadata& metadata,
    std::string set_id, bool enabled);

// ---- native libraries ----

// One native jar as the natives fingerprint records it.
struct NativeJar {
    fs::path path;
    std::uint64_t size = 0;
    std::string sha1;
    bool operator==(const NativeJar&) const = default;
};

// The content of the natives folder's ".extracted" marker: one line per jar,
// "<sha1> <size> <path>", sorted by the path's bytes, joined by line feeds
// with none at the end; empty without jars. A jar changed in place gives
// another fingerprint.
std::string natives_fingerprint(std::vector<NativeJar> jars);

// The native jars of the instance's libraries on this platform, in class
// path order, below the data directory.
std::expected<std::vector<fs::path>, InstallError> native_jar_paths(
    const instance::instance_metadata::InstanceMetadata& metadata, const fs::path& data_dir);

// Extracts the native jars into natives/<first version id> of the data
// directory when forced, when one of them is in `downloaded`, or when the
// folder's marker does not match their fingerprint; otherwise does nothing
// and shows no task. The marker is written last, atomically, so a folder
// that was emptied but not refilled is extracted again next time. Two runs
// sharing the folder extract one after the other.
utils::runtime::Task<std::expected<void, InstallError>> extract_natives_if_needed(
    const instance::instance_metadata::InstanceMetadata& metadata,
    instance::install_params::InstallParams params, std::unordered_set<fs::path> downloaded,
    tasks::InstanceTaskList task_list, bool force);

// ---- completion markers ----

// Writes an empty ".download_complete" (atomically) into the folder of each
// directory rule that this run planned in full: never in the check before a
// launch, never for a rule left unchanged since the previous install or
// skipped because its folder is already complete. Called once the rule's
// files are all in place; folders that do not exist, are no directories or
// lie behind a link out of the game directory get none.
utils::runtime::Task<std::expected<void, InstallError>> mark_include_downloads_complete(
    const instance::instance_metadata::InstanceMetadata& metadata,
    instance::install_params::InstallParams params);

}  // namespace backend::install
