#pragma once

// The local instance store: one directory per instance under "instances",
// each with its descriptor "local_instance.json" and its user settings
// "settings.json", and the names new instance directories get.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <unordered_set>
#include <variant>
#include <vector>

#include "instance/handle.hpp"
#include "instance/instance_id.hpp"
#include "instance/user_settings.hpp"
#include "utils/async/runtime.hpp"
#include "utils/files/files.hpp"
#include "utils/files/paths.hpp"
#include "utils/net/url.hpp"
#include "utils/text/json.hpp"

namespace instance::storage {

namespace fs = std::filesystem;

enum class InstanceState {
    PendingRemote,  // a backend instance with a directory but no install yet
    Installed,
};

// Where an instance from a backend comes from.
struct RemoteSource {
    utils::url::Url manifest_url;
    std::string id_in_manifest;
    bool operator==(const RemoteSource&) const = default;
};

// One local instance: its descriptor and the name of its directory.
struct LocalInstance {
    handle::InstanceHandle handle;
    InstanceState state = InstanceState::Installed;
    std::optional<RemoteSource> source;
    // The manifest's metadata SHA-1 at the last install from the backend.
    std::optional<std::string> last_synced_sha1;
    // Never written to the descriptor: it is the directory it was found in.
    std::string dir_name;
    bool operator==(const LocalInstance&) const = default;
};

struct InstanceStorageError {
    enum class Kind {
        CreateInstancesDir,
        ReadInstancesDir,
        SerializeDescriptor,
        CreateInstanceDir,
        WriteDescriptor,
        MissingInstanceHandle,
        DeleteInstanceDir,
        // A directory name that is not one plain component below "instances".
        InvalidDirName,
    };

    // CreateInstanceDir, WriteDescriptor, DeleteInstanceDir: the directory or
    // file the message names and the I/O error there.
    struct AtPath {
        fs::path path;
        utils::files::IoError io;
        bool operator==(const AtPath&) const = default;
    };
    // CreateInstancesDir, ReadInstancesDir: the I/O error; SerializeDescriptor:
    // the JSON writer's; MissingInstanceHandle: the handle's text;
    // InvalidDirName: why the name was refused.
    using Source = std::variant<utils::files::IoError, utils::json::Error, AtPath, std::string,
                                utils::paths::UnsafePathError>;

    Kind kind;
    Source source;

    std::string message() const;
    // Whether the kind wraps a lower error (all but MissingInstanceHandle
    // and InvalidDirName).
    bool has_source() const;
    bool operator==(const InstanceStorageError&) const = default;
};

// What a load found: the store, and the directories whose descriptor it
// rewrote (damaged, or holding a handle another directory already had), in
// the order it rewrote them.
struct LoadedStorage;

// The local instances of one data directory, sorted by directory name in
// byte order (stably). The store holds no path: each operation that touches
// the disk is given the data directory.
struct InstanceStorage {
    std::vector<LocalInstance> records;

    // Reads every instance directory's descriptor. A descriptor that cannot
    // be read or parsed is moved aside to ".corrupt-<seconds>" and replaced
    // by one with a new recovered handle, state installed and nothing else;
    // a handle that an earlier directory already has is replaced by a new
    // recovered handle. Directories without a descriptor are skipped.
    static utils::runtime::Task<std::expected<LoadedStorage, InstanceStorageError>> load(
        fs::path data_dir);

    // Writes the record's directory and descriptor, then adds it to the list.
    utils::runtime::Task<std::expected<void, InstanceStorageError>> add(fs::path data_dir,
                                                                        LocalInstance record);
    // Writes the record's descriptor and puts it in place of the record with
    // the same handle; MissingInstanceHandle (after writing) when none has it.
    utils::runtime::Task<std::expected<void, InstanceStorageError>> update(fs::path data_dir,
                                                                           LocalInstance record);
    // Takes the record with `handle` out of the list and removes its
    // directory (a symbolic link is removed, never followed). None when no
    // record has the handle; a directory already gone counts as removed.
    utils::runtime::Task<std::expected<std::optional<LocalInstance>, InstanceStorageError>>
    remove_from_disk(fs::path data_dir, handle::InstanceHandle handle);

    // Creates the record's directory and writes its descriptor; the list is
    // not touched.
    static utils::runtime::Task<std::expected<void, InstanceStorageError>> save_instance(
        fs::path data_dir, LocalInstance record);

    const LocalInstance* find(const handle::InstanceHandle& handle) const;
    // The record whose directory under `instances` is `dir_name`.
    const LocalInstance* find_dir(std::string_view dir_name) const;
};

struct LoadedStorage {
    InstanceStorage store;
    std::vector<std::string> rewritten_dirs;
};

// The instances root of a data directory: `data_dir`/instances.
fs::path instances_dir(const fs::path& data_dir);

// The instance directory called `dir_name`, which must be one plain name
// (as utils::paths::join_name takes it): not empty, not "." or "..", without
// "/", "\" or NUL.
std::expected<utils::paths::InstanceDirFS, InstanceStorageError> instance_dir(
    const fs::path& data_dir, std::string_view dir_name);

// Writes the descriptor of `record` to `path` (pretty-printed JSON, atomic
// replace); creates no directory but the file's parent. The record is
// serialised at the call, so it need not outlive the task.
utils::runtime::Task<std::expected<void, InstanceStorageError>> write_descriptor(
    fs::path path, const LocalInstance& record);

// The instance's settings; the defaults for a missing file and, silently,
// for one that does not parse. Other read failures are returned.
utils::runtime::Task<std::expected<user_settings::InstanceUserSettings, utils::files::IoError>>
load_instance_settings(utils::paths::InstanceDirFS dir);
// Writes the instance's settings (pretty-printed JSON, atomic replace),
// creating the directory when needed.
utils::runtime::Task<std::expected<void, utils::files::IoError>> save_instance_settings(
    utils::paths::InstanceDirFS dir, user_settings::InstanceUserSettings settings);

// The directory name for a new local instance called `display_name`: the
// name trimmed, transliterated to ASCII, lower-cased, each run of blanks,
// "-", "." and "_" turned into one "-" (none at either end), every other
// character dropped; "instance" when nothing is left. Made unique against
// `taken` (exactly, case-sensitively) by "-2", "-3", ... Touches no disk.
std::string allocate_local_dir_name(const std::unordered_set<std::string>& taken,
                                    std::string_view display_name);

// The directory name for a backend instance: its id in the manifest with
// white space trimmed (the id check accepts an id only after trimming it, and
// no directory name carries white space), made unique against `taken` as
// above. An id the check refuses gives its error.
std::expected<std::string, utils::instance_id::InstanceIdError> allocate_remote_dir_name(
    const std::unordered_set<std::string>& taken, std::string_view id_in_manifest);

}  // namespace instance::storage

template <>
struct utils::json::Enum<instance::storage::InstanceState> {
    static constexpr std::string_view texts[] = {"pending_remote", "installed"};
};

template <>
struct utils::json::Record<instance::storage::RemoteSource> {
    using T = instance::storage::RemoteSource;
    static constexpr std::string_view name = "RemoteSource";
    static constexpr auto fields = std::make_tuple(field("manifest_url", &T::manifest_url),
                                                   field("id_in_manifest", &T::id_in_manifest));
};

// The descriptor "local_instance.json"; the directory name is not part of it.
template <>
struct utils::json::Record<instance::storage::LocalInstance> {
    using T = instance::storage::LocalInstance;
    static constexpr std::string_view name = "LocalInstance";
    static constexpr auto fields = std::make_tuple(
        field("handle", &T::handle),
        field("state", &T::state).or_default(instance::storage::InstanceState::Installed),
        field("source", &T::source).or_default(),
        field("last_synced_sha1", &T::last_synced_sha1).or_default());
};
