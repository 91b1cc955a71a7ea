/*
 * Keeps a list of local instances in step with the descriptor files in their directories below the
 * instances root. Loading lists the directories, parses the descriptors and rewrites those that
 * fail to load or repeat a handle. Adding and updating write to disk before touching the list,
 * while removal takes the record out first. Handles identify records for update and removal, and
 * directory names become paths through one checked function. Further functions read and write the
 * settings of an instance and choose names for new directories.
 */
#include "instance/storage.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "instance/instance_id.hpp"
#include "instance/localized.hpp"
#include "utils/error.hpp"
#include "utils/system/logging.hpp"
#include "utils/text/text.hpp"
#include "utils/text/transliterate.hpp"

using instance::handle::InstanceHandle;
using instance::user_settings::InstanceUserSettings;
using utils::files::IoError;
using utils::paths::InstanceDirFS;
using utils::runtime::Task;

namespace instance::storage {

namespace {

const utils::logging::Logger log("instance::storage");

using Kind = InstanceStorageError::Kind;

InstanceStorageError error_io(Kind kind, IoError io) {
    return {kind, std::move(io)};
}

// For failures whose text should name the path being worked on; message() puts that path between
// the kind's text and the cause.
InstanceStorageError error_at(Kind kind, IoError io, fs::path path) {
    return {kind, InstanceStorageError::AtPath{std::move(path), std::move(io)}};
}

InstanceStorageError serialize_error(utils::json::Error json) {
    return {Kind::SerializeDescriptor, std::move(json)};
}

InstanceStorageError missing_handle(const InstanceHandle& handle) {
    return {Kind::MissingInstanceHandle, handle.text};
}

InstanceStorageError invalid_name(utils::paths::UnsafePathError unsafe) {
    return {Kind::InvalidDirName, std::move(unsafe)};
}

// Pretty-printed, then replaced atomically. The text lives in this frame
// until the write has finished with it.
Task<std::expected<void, InstanceStorageError>> write_descriptor_text(
    fs::path path, std::expected<std::string, utils::json::Error> text) {
    // A serialization failure arrives as a value and is returned before any file is touched.
    if (!text) {
        co_return std::unexpected(serialize_error(std::move(text.error())));
    }
    // path is not moved into the call because the error below still needs it.
    auto written = co_await utils::files::write_file_atomic(path, *text);
    if (!written) {
        co_return std::unexpected(
            error_at(Kind::WriteDescriptor, std::move(written.error()), path));
    }
    co_return std::expected<void, InstanceStorageError>{};
}

// Creates and lists the instances root: the names of the directories below
// it that hold a descriptor. Entries are looked at through links; anything
// that is not a directory with a descriptor is skipped.
std::expected<std::vector<std::string>, InstanceStorageError> list_instance_dirs(
    const fs::path& data_dir) {
    std::vector<std::string> names;
    const fs::path root = instances_dir(data_dir);
    std::error_code ec;
    // An existing directory is no error here, so a first start gives an empty list, not a read
    // failure.
    fs::create_directories(root, ec);
    if (ec) {
        return std::unexpected(error_io(Kind::CreateInstancesDir, {ec, root}));
    }
    fs::directory_iterator it(root, ec);
    // A failure to open the directory or to step to the next entry ends the loop through ec and is
    // reported after it. Entries have their own entry_ec, so one that cannot be examined is
    // skipped without ending the listing.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code entry_ec;
        if (!fs::is_directory(fs::status(it->path(), entry_ec)) || entry_ec) {
            continue;
        }
        // Read lossily, a name that is not UTF-8 no longer leads to its
        // directory, so its descriptor is not found and it is skipped.
        std::string name = utils::text::lossy_utf8(it->path().filename().string());
        auto dir = instance_dir(data_dir, name);
        if (!dir) {
            continue;
        }
        (void)fs::status(dir->local_instance_descriptor_path(), entry_ec);
        // The error code gives the answer: it is also set when the descriptor does not exist, so a
        // plain directory is left out.
        if (!entry_ec) {
            names.push_back(std::move(name));
        }
    }
    if (ec) {
        return std::unexpected(error_io(Kind::ReadInstancesDir, {ec, root}));
    }
    return names;
}

void sort_by_dir_name(std::vector<LocalInstance>& records) {
    std::ranges::stable_sort(records, {}, &LocalInstance::dir_name);
}

}  // namespace

std::string InstanceStorageError::message() const {
    // Indexed by the numeric value of kind, so the order of these texts has to follow the
    // enumerators of Kind.
    static constexpr std::string_view TEXTS[] = {
        "failed to create instances directory",          "failed to read instances directory",
        "failed to serialize local instance descriptor", "failed to create instance directory",
        "failed to write local instance descriptor",     "local instance handle not found",
        "failed to delete instance directory",           "invalid instance directory name",
    };
    // A path's I/O error is told by the I/O error; the kind's text names the path.
    struct CauseText : utils::error::Cause {
        using Cause::operator();
        std::string operator()(const AtPath& at) const { return (*this)(at.io); }
    };
    std::string_view text = TEXTS[static_cast<std::size_t>(kind)];
    std::string cause = std::visit(CauseText{{false}}, source);
    if (const auto* at = std::get_if<AtPath>(&source)) {
        return utils::error::with_cause(fmt::format("{} {}", text, at->path.string()), cause);
    }
    return utils::error::with_cause(text, cause);
}

// False for the two kinds that come from a lookup in the list and from the name check, where no
// file operation or serialization has failed.
bool InstanceStorageError::has_source() const {
    return kind != Kind::MissingInstanceHandle && kind != Kind::InvalidDirName;
}

fs::path instances_dir(const fs::path& data_dir) {
    return data_dir / utils::paths::InstancesDir::root();
}

// The name is checked before it is joined to the root, so a name that check_name refuses gives
// InvalidDirName and no path at all.
std::expected<InstanceDirFS, InstanceStorageError> instance_dir(const fs::path& data_dir,
                                                                std::string_view dir_name) {
    const std::string root = utils::paths::InstancesDir::root();
    if (auto checked = utils::paths::check_name(dir_name); !checked) {
        return std::unexpected(invalid_name(std::move(checked.error())));
    }
    return utils::paths::InstanceDir::with_data_dir(
        utils::paths::InstancesDir::instance_dir(root, dir_name), data_dir);
}

// Directories are handled one after another in the order the file system lists them, which is not
// sorted. When several share a handle, the first one listed keeps it. Damaged descriptors are
// replaced and loading goes on, but a replacement that cannot be written ends the whole load with
// an error.
Task<std::expected<LoadedStorage, InstanceStorageError>> InstanceStorage::load(fs::path data_dir) {
    // The lambda may refer to data_dir because this coroutine's frame stays alive until the
    // awaited work is done.
    auto listing =
        co_await utils::runtime::spawn_blocking([&] { return list_instance_dirs(data_dir); });
    if (!listing) {
        co_return std::unexpected(std::move(listing.error()));
    }
    LoadedStorage loaded;
    std::unordered_map<std::string, std::string> loaded_from;  // handle text -> directory
    for (auto& name : *listing) {
        // The listing kept only names that instance_dir accepted, so the result is dereferenced
        // without a test.
        const fs::path descriptor = instance_dir(data_dir, name)->local_instance_descriptor_path();
        auto parsed = co_await utils::files::read_file_parsed<LocalInstance>(descriptor);
        if (!parsed) {
            log.warn("Failed to load instance descriptor {}: {}", descriptor.string(),
                     parsed.error().message());
            loaded.rewritten_dirs.push_back(name);
            // The backup has to come before write_descriptor, which replaces the file at this same
            // path.
            auto backup = co_await utils::files::backup_corrupt_file(descriptor);
            if (!backup) {
                log.warn("Failed to back up corrupt descriptor {}: {}", descriptor.string(),
                         backup.error().message());
            }
            // Only the directory name carries over from the damaged instance. It gets a new handle
            // and the Installed state, and the other fields keep their defaults.
            LocalInstance recovered;
            recovered.handle = InstanceHandle::recovered_new();
            recovered.state = InstanceState::Installed;
            recovered.dir_name = name;
            auto written = co_await write_descriptor(descriptor, recovered);
            if (!written) {
                co_return std::unexpected(std::move(written.error()));
            }
            parsed = std::move(recovered);
        } else {
            // The directory on disk decides the name, so an instance whose directory was renamed
            // is loaded under its present name.
            parsed->dir_name = name;
            // If directories "a" and "b" hold the same handle and "a" is listed first, "b" gets a
            // new one. Without this, lookups by handle would reach only one of the two. The new
            // handle is written back so that the next load finds it in the descriptor.
            if (auto seen = loaded_from.find(parsed->handle.text); seen != loaded_from.end()) {
                log.warn(
                    "Instance {} reuses handle {} already loaded from {}; assigning a new handle",
                    name, parsed->handle, seen->second);
                parsed->handle = InstanceHandle::recovered_new();
                auto written = co_await write_descriptor(descriptor, *parsed);
                if (!written) {
                    co_return std::unexpected(std::move(written.error()));
                }
                loaded.rewritten_dirs.push_back(name);
            }
        }
        // Runs after any replacement, so the map holds the handle the record ended up with, and
        // before the next line moves the record away.
        loaded_from.emplace(parsed->handle.text, name);
        loaded.store.records.push_back(std::move(*parsed));
    }
    sort_by_dir_name(loaded.store.records);
    co_return std::move(loaded);
}

// Touches only the disk. add and update change the list themselves once this has succeeded, so a
// failed write leaves the list as it was.
Task<std::expected<void, InstanceStorageError>> InstanceStorage::save_instance(
    fs::path data_dir, LocalInstance record) {
    auto dir = instance_dir(data_dir, record.dir_name);
    if (!dir) {
        co_return std::unexpected(std::move(dir.error()));
    }
    auto made = co_await dir->ensure_dir();
    if (!made) {
        co_return std::unexpected(error_at(Kind::CreateInstanceDir,
                                           IoError{made.error().code, made.error().path},
                                           dir->instance_dir()));
    }
    co_return co_await write_descriptor(dir->local_instance_descriptor_path(), std::move(record));
}

Task<std::expected<void, InstanceStorageError>> InstanceStorage::add(fs::path data_dir,
                                                                     LocalInstance record) {
    // record is passed as a copy because the list takes the original afterwards.
    auto saved = co_await save_instance(data_dir, record);
    if (!saved) {
        co_return saved;
    }
    records.push_back(std::move(record));
    sort_by_dir_name(records);
    co_return saved;
}

Task<std::expected<void, InstanceStorageError>> InstanceStorage::update(fs::path data_dir,
                                                                        LocalInstance record) {
    auto saved = co_await save_instance(data_dir, record);
    if (!saved) {
        co_return saved;
    }
    // Looked up after the await: the list may change while this task is suspended, and an iterator
    // taken earlier could then be invalid.
    auto it = std::ranges::find(records, record.handle, &LocalInstance::handle);
    if (it == records.end()) {
        co_return std::unexpected(missing_handle(record.handle));
    }
    *it = std::move(record);
    co_return saved;
}

// An unknown handle is not an error and gives an empty optional. Otherwise the record leaves the
// list before deletion starts, so no iterator is held across the await. If deletion fails, the
// error is returned and the record stays out of the list.
Task<std::expected<std::optional<LocalInstance>, InstanceStorageError>>
InstanceStorage::remove_from_disk(fs::path data_dir, InstanceHandle handle) {
    auto it = std::ranges::find(records, handle, &LocalInstance::handle);
    if (it == records.end()) {
        co_return std::nullopt;
    }
    // Moved out before the erase because its directory name is still needed to build the path, and
    // the caller gets the record back.
    LocalInstance removed = std::move(*it);
    records.erase(it);
    auto dir = instance_dir(data_dir, removed.dir_name);
    if (!dir) {
        co_return std::unexpected(std::move(dir.error()));
    }
    // Never follows a link: a linked directory loses the link only.
    auto gone = co_await utils::files::remove_file_or_dir(dir->instance_dir());
    if (!gone) {
        co_return std::unexpected(
            error_at(Kind::DeleteInstanceDir, std::move(gone.error()), dir->instance_dir()));
    }
    co_return std::move(removed);
}

// The pointer leads into the records vector, so it holds only until the list is next changed;
// adding, sorting or erasing can move the records. Null means that no record has the handle.
const LocalInstance* InstanceStorage::find(const InstanceHandle& handle) const {
    auto it = std::ranges::find(records, handle, &LocalInstance::handle);
    return it == records.end() ? nullptr : &*it;
}

const LocalInstance* InstanceStorage::find_dir(std::string_view dir_name) const {
    auto it = std::ranges::find(records, dir_name, &LocalInstance::dir_name);
    return it == records.end() ? nullptr : &*it;
}

// Not a coroutine itself: the record is turned into text before the task exists. record therefore
// has to live only until this call returns, while the task owns the path and the text.
Task<std::expected<void, InstanceStorageError>> write_descriptor(fs::path path,
                                                                 const LocalInstance& record) {
    return write_descriptor_text(std::move(path), utils::json::to_string_pretty(record));
}

Task<std::expected<InstanceUserSettings, IoError>> load_instance_settings(InstanceDirFS dir) {
    auto bytes = co_await utils::files::read_file(dir.settings_path());
    if (!bytes) {
        // Having no file is normal before the first save and gives default settings. Other read
        // errors are passed on, so the caller can tell unreadable settings from absent ones.
        if (bytes.error().is_not_found()) {
            co_return InstanceUserSettings{};
        }
        co_return std::unexpected(std::move(bytes.error()));
    }
    // A damaged file counts as no settings until the next save replaces it.
    co_return user_settings::parse_settings(*bytes).value_or(InstanceUserSettings{});
}

Task<std::expected<void, IoError>> save_instance_settings(InstanceDirFS dir,
                                                          InstanceUserSettings settings) {
    const fs::path path = dir.settings_path();
    auto text = user_settings::settings_text(settings);
    if (!text) {
        // IoError has to carry a file error code, so a failure to produce the text is reported as
        // invalid_argument with the path that was to be written.
        co_return std::unexpected(IoError{std::make_error_code(std::errc::invalid_argument), path});
    }
    co_return co_await utils::files::write_file_atomic(path, *text);
}

// Turns a display name into lower-case letters, digits and single dashes. "My  Pack_v1.2!" becomes
// "my-pack-v1-2": the two spaces give one dash, "_" and "." give one each, and "!" is dropped.
std::string allocate_local_dir_name(const std::unordered_set<std::string>& taken,
                                    std::string_view display_name) {
    const std::string ascii =
        utils::transliterate::to_ascii(utils::text::trim_white_space(display_name));
    std::string slug;
    bool after_dash = false;
    for (char c : ascii) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            slug += c;
            after_dash = false;
        } else if (c >= 'A' && c <= 'Z') {
            slug += static_cast<char>(c - 'A' + 'a');
            after_dash = false;
        } else if (c == ' ' || c == '-' || c == '.' || c == '_') {
            // No dash is added at the start or straight after another. Dropped characters do not
            // reset after_dash, so "a-!-b" gives "a-b".
            if (!slug.empty() && !after_dash) {
                slug += '-';
                after_dash = true;
            }
        }
    }
    // A separator at the end has left a dash behind: "pack..." is "pack-" at this point and
    // becomes "pack".
    while (slug.ends_with('-')) {
        slug.pop_back();
    }
    // Reached when no letter or digit was left, as with "!!!", so the name is never empty.
    if (slug.empty()) {
        slug = "instance";
    }
    return utils::instance_id::allocate_unique_name(taken, slug);
}

// Unlike a display name, an id from the manifest is not reshaped into a slug. An invalid id is
// refused, and a valid one loses only its surrounding white space before a free name is sought.
// Validation sees the id before trimming.
std::expected<std::string, utils::instance_id::InstanceIdError> allocate_remote_dir_name(
    const std::unordered_set<std::string>& taken, std::string_view id_in_manifest) {
    if (auto valid = utils::instance_id::validate_instance_id(id_in_manifest); !valid) {
        return std::unexpected(valid.error());
    }
    return utils::instance_id::allocate_unique_name(taken,
                                                    utils::text::trim_white_space(id_in_manifest));
}

}  // namespace instance::storage
