/*
 * Works out what must be checked, deleted and put in place to bring an instance's mods folder in
 * line with its mod list; it returns tasks and warnings and changes no file itself.
 * build_mod_sync_plan keeps the entries for the current system, has the planner scan the folder,
 * and then consumes the planner in build. Paths are resolved for all entries before a pass runs,
 * so a bad path fails the plan as a whole. Either the full or the delta pass then fills the shared
 * task set, the record of queued deletes and the warnings, and finish makes the last cut using
 * that record.
 */
#include "instance/mod_sync.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <system_error>

#include "instance/mod_id.hpp"
#include "utils/async/limit.hpp"
#include "utils/error.hpp"
#include "utils/system/logging.hpp"

namespace instance::mod_sync {

namespace fs = std::filesystem;
using content::ModEntry;
using install_params::InstallParams;
using utils::runtime::Task;

namespace {

const utils::logging::Logger LOG("instance::mod_sync");

// One worker of the scan: reads the mod id of the next jar not yet taken
// until none is left. Each jar is its own blocking call, so a cancelled scan
// stops between jars instead of reading the whole folder first. The lists
// outlive every worker.
Task<bool> read_mod_ids(const std::vector<fs::path>* jars,
                        std::vector<utils::mod_id::ModIdResult>* outcomes,
                        std::atomic<std::size_t>* next) {
    // fetch_add hands each index to exactly one worker, so the workers write to different slots of
    // outcomes and need no lock. A worker's last claim lies past the end, which leaves the counter
    // above jars.size() when the scan is over.
    for (std::size_t i; (i = next->fetch_add(1)) < jars->size();) {
        // Named before the await: GCC 12 destroys a lambda temporary of a
        // co_await expression twice.
        auto work = [jar = &(*jars)[i]] { return utils::mod_id::extract_mod_id_sync(*jar); };
        (*outcomes)[i] = co_await utils::runtime::spawn_blocking(std::move(work));
    }
    co_return true;
}

}  // namespace

// Each kind fixes the type stored in source, and carried must be asked for that same type. The
// pairs are set where the errors are made, in scan_mods_dir and resolve_entries, so a change there
// has to be matched here and in debug.
std::string ModSyncError::message() const {
    using utils::error::carried;
    switch (kind) {
        case Kind::EnumerateMods:
            return utils::error::with_cause(
                "failed to enumerate mod files",
                carried<utils::files::GetFilesInDirError>(source).message());
        case Kind::OptionalModMissingFilename:
            return utils::error::with_cause("optional mod entry has no jar filename",
                                            carried<std::string>(source));
        case Kind::OptionalModsShareAFile: {
            const auto& shared = carried<SharedFile>(source);
            return fmt::format(
                "optional mod entries {} ({:?}) and {} ({:?}) would both be kept as {:?} in the "
                "optional mods folder",
                shared.first.mod_id, shared.first.path, shared.second.mod_id, shared.second.path,
                shared.file_name);
        }
        // UnsafePath leaves the switch and is handled below it. Any new kind without a case of its
        // own would also end up there and be read as an UnsafeEntry.
        case Kind::UnsafePath:
            break;
    }
    const auto& entry = carried<UnsafeEntry>(source);
    return fmt::format("refused the path of mod entry {}: {}", entry.mod_id,
                       entry.unsafe.message());
}

std::string ModSyncError::debug() const {
    using utils::error::carried;
    switch (kind) {
        case Kind::EnumerateMods:
            return "EnumerateMods(" + carried<utils::files::GetFilesInDirError>(source).debug() +
                   ")";
        case Kind::OptionalModMissingFilename:
            return fmt::format("OptionalModMissingFilename({:?})", carried<std::string>(source));
        case Kind::OptionalModsShareAFile: {
            const auto& shared = carried<SharedFile>(source);
            return fmt::format("OptionalModsShareAFile({:?}, {:?}, {:?}, {:?}, {:?})",
                               shared.first.mod_id, shared.first.path, shared.second.mod_id,
                               shared.second.path, shared.file_name);
        }
        case Kind::UnsafePath:
            break;
    }
    const auto& entry = carried<UnsafeEntry>(source);
    return fmt::format("UnsafePath({:?}, {})", entry.mod_id, entry.unsafe.message());
}

// The user's choice beats the default of the set. With sets a (on by default) and b (off) and the
// choices a=false, z=true, the result is a=false, b=false: z names no set and is dropped. If two
// sets share an id, the later one decides.
std::map<std::string, bool> resolve_optional_set_enabled(
    const std::vector<OptionalModSet>& sets, const std::map<std::string, bool>& choices) {
    std::map<std::string, bool> out;
    for (const auto& set : sets) {
        auto choice = choices.find(set.id);
        out.insert_or_assign(set.id,
                             choice != choices.end() ? choice->second : set.enabled_by_default);
    }
    return out;
}

// ---------------------------------------------------------------------------
// The scan

std::size_t scan_concurrency(long online_processors) {
    // sysconf returns -1 when it cannot tell the number of processors; 4 is used for that and for
    // 0.
    return online_processors > 0 ? static_cast<std::size_t>(online_processors) : 4;
}

// Sorts the folder's content into jars grouped by mod id and other paths. The folder is taken by
// value, since a coroutine holding a reference could outlive the caller's path while suspended.
Task<std::expected<LocalMods, ModSyncError>> scan_mods_dir(fs::path folder) {
    LocalMods out;
    // The listing itself gives nothing for a missing folder or one that is
    // no directory; links in it are listed as links and never followed.
    auto listed = co_await utils::files::list_dir_shallow(folder);
    if (!listed) {
        co_return std::unexpected(
            ModSyncError{ModSyncError::Kind::EnumerateMods,
                         utils::files::GetFilesInDirError{.io = std::move(listed.error())}});
    }
    std::vector<fs::path> jars;
    for (auto& entry : *listed) {
        // Folders, links and files without a jar name all go to other_paths, even a link that is
        // named like a jar. Only a forced sync deletes from that list.
        if (entry.type == utils::files::FileType::Regular &&
            install_params::is_jar_name(entry.path.filename().string())) {
            jars.push_back(std::move(entry.path));
        } else {
            out.other_paths.push_back(std::move(entry.path));
        }
    }

    // A few workers on the pool for blocking work each take the next jar
    // until none is left: as many reads in flight as there are workers.
    const std::size_t workers =
        std::min(scan_concurrency(::sysconf(_SC_NPROCESSORS_ONLN)), jars.size());
    // Sized before the workers start, because they write by index and the vector must not move its
    // elements under them.
    std::vector<utils::mod_id::ModIdResult> outcomes(jars.size());
    std::atomic<std::size_t> next{0};
    // The lambda is no coroutine itself: it passes the addresses on to read_mod_ids, which keeps
    // them in its own frame. The lists they point to are locals here and stay alive because
    // run_all is awaited before they go.
    auto worker = [&jars, &outcomes, &next] { return read_mod_ids(&jars, &outcomes, &next); };
    std::vector<decltype(worker)> pool(workers, worker);
    utils::limit::Limiter limiter(workers);
    co_await utils::limit::run_all(std::move(pool), limiter);

    // Applied in folder order, so the paths of one id keep that order.
    for (std::size_t i = 0; i < jars.size(); ++i) {
        auto& outcome = outcomes[i];
        // A jar that cannot be read or has no id is only logged. It enters neither local_jars nor
        // other_paths, so no pass will queue it for deletion, not even a forced one.
        if (!outcome) {
            LOG.warn("Failed to read mod id from {}: {}", jars[i].string(),
                     outcome.error().message());
        } else if (!*outcome) {
            LOG.warn("Skipping {}, failed to extract mod id", jars[i].string());
        } else {
            // The first dereference opens the result, the second the optional id in it. The id is
            // moved out, which is fine as each outcome is looked at once.
            out.local_jars[std::move(**outcome)].push_back(jars[i]);
        }
    }
    // Duplicates are reported but all kept under the id, so a later delete of that mod removes
    // every copy.
    for (const auto& [id, paths] : out.local_jars) {
        if (paths.size() < 2) {
            continue;
        }
        std::string listed_paths;
        for (const auto& path : paths) {
            listed_paths += (listed_paths.empty() ? "" : ", ") + path.string();
        }
        LOG.warn("Duplicate mod id locally: {} at paths: {}", id, listed_paths);
    }
    co_return out;
}

// ---------------------------------------------------------------------------
// The planner

ModSyncPlanner::ModSyncPlanner(const std::vector<ModEntry>& entries,
                               const ModSyncSettings& sync_settings, const InstallParams& params,
                               LocalMods local)
    : entries_(entries), sync_settings_(sync_settings), params_(params), local_(std::move(local)) {
    // Pointers are kept, not copies, so the entries behind them must outlive the planner. If an id
    // appears twice, the later entry replaces the earlier.
    for (const auto& entry : install_params::current_os_entries(params.previous_mod_entries)) {
        previous_by_id_.insert_or_assign(entry.mod_id, &entry);
    }
    required_ids_.insert(sync_settings.required.begin(), sync_settings.required.end());
    blocked_ids_.insert(sync_settings.blocked.begin(), sync_settings.blocked.end());
    for (const auto& set : sync_settings.optional_sets) {
        for (const auto& id : set.mod_ids) {
            // Here the first set that lists an id keeps it, as try_emplace leaves an existing key
            // alone. The pointers go into sync_settings, which must therefore outlive the planner.
            optional_set_of_.try_emplace(id, &set);
        }
    }
}

// The arguments are references held across a suspension, so the caller has to keep them alive
// until the task is done. The folder is scanned here, before the planner exists, because a
// constructor cannot await.
Task<std::expected<ModSyncPlanner, ModSyncError>> ModSyncPlanner::create(
    const std::vector<ModEntry>& entries, const ModSyncSettings& sync_settings,
    const InstallParams& params) {
    const fs::path game = params.instance_dir_fs.minecraft_dir();
    fs::path mods = game / "mods";
    // A mods folder that is a link out of the game directory is not read;
    // nothing may be written or removed through it either.
    if (!install_params::ParentLinkCheck(game).allows_inside(mods)) {
        // With no local mods known, the passes can queue no deletes, since every delete path comes
        // from the scan.
        co_return ModSyncPlanner(entries, sync_settings, params, LocalMods{});
    }
    auto local = co_await scan_mods_dir(std::move(mods));
    if (!local) {
        co_return std::unexpected(std::move(local.error()));
    }
    co_return ModSyncPlanner(entries, sync_settings, params, std::move(*local));
}

// Blocking wins over membership in a set. The passes rely on this: a blocked id is never treated
// as optional, even if its set is switched on.
bool ModSyncPlanner::is_optional(const std::string& id) const {
    return !is_blocked(id) && optional_set_of_.contains(id);
}

// Null means that the last install had no entry of this id for the current system, so a local jar
// with that id was not put there by it.
const ModEntry* ModSyncPlanner::previous(const std::string& id) const {
    auto found = previous_by_id_.find(id);
    return found == previous_by_id_.end() ? nullptr : found->second;
}

// The user's choice for the set counts before its default, and an id in no set is off. Blocking is
// not looked at here, so callers test is_optional first.
bool ModSyncPlanner::optional_set_enabled(const std::string& id) const {
    auto set = optional_set_of_.find(id);
    if (set == optional_set_of_.end()) {
        return false;
    }
    auto choice = params_.optional_sets_enabled.find(set->second->id);
    return choice != params_.optional_sets_enabled.end() ? choice->second
                                                         : set->second->enabled_by_default;
}

// A jar that the previous install listed is removed quietly; one it did not list may be the user's
// own, so its removal is reported. A forced sync reports none.
bool ModSyncPlanner::removal_warns(const std::string& id) const {
    return !params_.force && previous(id) == nullptr;
}

// In MirrorFast mode the task carries no hash, only the address, path and size; the other modes
// pass the expected SHA-1 along.
void ModSyncPlanner::push_check(const ModEntry& entry, const fs::path& path) {
    std::optional<std::string> sha1;
    if (sync_settings_.mode != ModSyncMode::MirrorFast) {
        sha1 = entry.object.sha1;
    }
    task_set_.check_tasks.push_back(
        utils::files::CheckTask{entry.object.url, std::move(sha1), path, entry.object.size});
}

void ModSyncPlanner::push_delete(const fs::path& path) {
    // The set keeps a path from being queued twice when several steps reach it, and finish asks it
    // whether a folder is due to be removed.
    if (queued_deletes_.insert(path).second) {
        task_set_.delete_tasks.push_back(utils::files::DeleteTask{path});
    }
}

void ModSyncPlanner::delete_paths(const std::string& id, const std::vector<fs::path>& paths,
                                  bool warn) {
    for (const auto& path : paths) {
        // A path already queued has been reported where it was queued, so a
        // blocked jar met by two steps is reported once.
        bool fresh = !queued_deletes_.contains(path);
        // This comes after fresh is read, because push_delete records the path and the test would
        // then always be false.
        push_delete(path);
        if (warn && fresh) {
            warnings_.push_back({ModSyncWarning::Kind::Removed, id, path});
        }
    }
}

// Queues every local copy of the mod; an id with no local jar is simply passed over.
void ModSyncPlanner::delete_local_mod(const std::string& id, bool warn) {
    auto found = local_.local_jars.find(id);
    if (found != local_.local_jars.end()) {
        delete_paths(id, found->second, warn);
    }
}

// Suppose a-1.jar is present and the target is a-2.jar: the old file is queued for deletion and
// the new one for a check. A local file already at the target is left out of the deletes, or the
// plan would both remove and fetch the same path.
void ModSyncPlanner::replace_local_mod(const ModEntry& entry, const fs::path& target) {
    auto found = local_.local_jars.find(entry.mod_id);
    if (found != local_.local_jars.end()) {
        for (const auto& path : found->second) {
            if (path != target) {
                push_delete(path);
            }
        }
    }
    push_check(entry, target);
}

void ModSyncPlanner::warn_added(const std::string& id, const fs::path& target) {
    warnings_.push_back({ModSyncWarning::Kind::Restored, id, target});
}

// Fills resolved_ so that slot i belongs to entries_[i]; the passes index both with the same
// number, so no entry may be skipped. Blocked entries are resolved as well, which means that an
// unsafe path in one of them also fails the plan.
std::expected<void, ModSyncError> ModSyncPlanner::resolve_entries() {
    const fs::path game_dir = params_.instance_dir_fs.minecraft_dir();
    const fs::path store_dir = params_.instance_dir_fs.optional_mods_dir();
    resolved_.reserve(entries_.size());
    // The first optional entry kept in each store file: one of two entries
    // of the same name in different folders would overwrite the other there.
    std::unordered_map<fs::path, std::size_t> stored;
    for (const auto& entry : entries_) {
        Resolved out;
        const std::string& path = entry.object.path;
        if (is_optional(entry.mod_id)) {
            // The store keeps the file under its name: any plain name, as
            // older mods ship as ".zip" or ".JAR".
            auto components = install_params::path_components(path);
            // The last component names the file in the store: "mods/a.jar" is kept as "a.jar". A
            // path without components, or one ending in "..", gives no such name.
            if (components.empty() || components.back() == "..") {
                return std::unexpected(
                    ModSyncError{ModSyncError::Kind::OptionalModMissingFilename, entry.mod_id});
            }
            auto store = utils::paths::join_name(store_dir, components.back());
            if (!store) {
                return std::unexpected(ModSyncError{
                    ModSyncError::Kind::UnsafePath,
                    ModSyncError::UnsafeEntry{entry.mod_id, std::move(store.error())}});
            }
            out.store = std::move(*store);
        }
        auto target = install_params::join_game_path(game_dir, path);
        if (!target) {
            return std::unexpected(
                ModSyncError{ModSyncError::Kind::UnsafePath,
                             ModSyncError::UnsafeEntry{entry.mod_id, std::move(target.error())}});
        }
        out.target = std::move(*target);
        // An empty store marks an entry that is not optional and so cannot clash in the store.
        if (!out.store.empty()) {
            // resolved_.size() is this entry's own index, as its slot is pushed only afterwards.
            // Thus "mods/a/x.jar" and "mods/b/x.jar" clash over x.jar and are refused, while two
            // entries with the same target pass.
            auto [first, fresh] = stored.try_emplace(out.store, resolved_.size());
            if (!fresh && resolved_[first->second].target != out.target) {
                const ModEntry& earlier = entries_[first->second];
                return std::unexpected(
                    ModSyncError{ModSyncError::Kind::OptionalModsShareAFile,
                                 ModSyncError::SharedFile{{earlier.mod_id, earlier.object.path},
                                                          {entry.mod_id, path},
                                                          out.store.filename().string()}});
            }
        }
        resolved_.push_back(std::move(out));
    }
    return {};
}

// An optional mod is kept in the store whether its set is on or off, and enabling it is a separate
// task from store to target. In the delta pass the store file is checked only if the entry is new
// or its hash has changed.
void ModSyncPlanner::plan_optional_entry(std::size_t index, Pass pass) {
    const ModEntry& entry = entries_[index];
    const Resolved& resolved = resolved_[index];
    const ModEntry* before = previous(entry.mod_id);
    if (pass == Pass::Full || before == nullptr || before->object.sha1 != entry.object.sha1) {
        push_check(entry, resolved.store);
    }
    if (optional_set_enabled(entry.mod_id)) {
        task_set_.enable_optional_mod_tasks.push_back({resolved.store, resolved.target});
        // Kept in step with enable_optional_mod_tasks, one id for each task, because finish looks
        // up the id by the task's index.
        enable_ids_.push_back(entry.mod_id);
    } else if (pass == Pass::Delta) {
        // Only the delta pass deletes here. In the full pass the target of a disabled mod is
        // missing from the expected paths, and the sweep at its end removes the jar.
        delete_local_mod(entry.mod_id, removal_warns(entry.mod_id));
    }
}

// Checks every wanted file again and then sweeps away each local jar that is not at an expected
// path. Blocked and disabled mods need no delete of their own: they are left out of the expected
// paths, and the sweep does the rest.
void ModSyncPlanner::full_pass() {
    std::unordered_set<fs::path> expected_paths;
    std::unordered_set<std::string> expected_ids;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const ModEntry& entry = entries_[i];
        const std::string& id = entry.mod_id;
        if (is_blocked(id)) {
            continue;
        }
        if (is_optional(id)) {
            if (optional_set_enabled(id)) {
                expected_paths.insert(resolved_[i].target);
                expected_ids.insert(id);
            }
            plan_optional_entry(i, Pass::Full);
            continue;
        }
        expected_paths.insert(resolved_[i].target);
        expected_ids.insert(id);
        // A mod that was installed before but is now gone from the folder was removed by hand, so
        // putting it back is reported. A new mod is added without a word.
        if (!params_.force && previous(id) != nullptr && !is_local(id)) {
            warn_added(id, resolved_[i].target);
        }
        push_check(entry, resolved_[i].target);
    }
    for (const auto& [id, paths] : local_.local_jars) {
        // The id decides about the warning and the path about the deletion. If a-2.jar is expected
        // and a-1.jar of the same mod is found, the old file goes quietly, since the mod itself
        // stays.
        bool warn = !expected_ids.contains(id) && removal_warns(id);
        for (const auto& path : paths) {
            if (!expected_paths.contains(path)) {
                delete_paths(id, {path}, warn);
            }
        }
    }
    if (params_.force) {
        // Everything else in the folder goes only under force: subfolders, links and files that
        // are no jars.
        for (const auto& path : local_.other_paths) {
            push_delete(path);
        }
    }
}

// Acts only on the differences between the previous entries and the current ones, and so respects
// what the user did to the folder in between. First come the current entries, then those dropped
// from the list, then local jars that the first two steps did not reach.
void ModSyncPlanner::delta_pass() {
    std::unordered_set<std::string> current_ids;
    for (const auto& entry : entries_) {
        current_ids.insert(entry.mod_id);
    }
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const ModEntry& entry = entries_[i];
        const std::string& id = entry.mod_id;
        const fs::path& target = resolved_[i].target;
        if (is_blocked(id)) {
            delete_local_mod(id, removal_warns(id));
            continue;
        }
        if (is_optional(id)) {
            plan_optional_entry(i, Pass::Delta);
            continue;
        }
        const ModEntry* before = previous(id);
        // An entry that is new since the last install is fetched whether required or not.
        if (before == nullptr) {
            push_check(entry, target);
            continue;
        }
        const bool same_sha1 = before->object.sha1 == entry.object.sha1;
        const bool local = is_local(id);
        const bool required = required_ids_.contains(id);
        // With a changed hash a local jar is replaced, and a missing one comes back only if
        // required. With the same hash only a required, missing jar is restored. So a mod that is
        // not required and was deleted by the user stays away even when the list has a newer
        // version.
        if (!same_sha1 && local) {
            replace_local_mod(entry, target);
        } else if (!same_sha1 && required) {
            // No local jar exists in this branch, so the call queues just the check.
            replace_local_mod(entry, target);
            warn_added(id, target);
        } else if (same_sha1 && !local && required) {
            warn_added(id, target);
            push_check(entry, target);
        }
        // Otherwise the mod is unchanged, or the user's removal stands.
    }
    // Mods that left the list since the last install are removed without a warning, as the install
    // had put them there.
    for (const auto& [id, entry] : previous_by_id_) {
        if (!current_ids.contains(id)) {
            delete_local_mod(id, false);
        }
    }
    // Catches jars whose id has no current entry but is blocked or belongs to an optional set.
    // Jars met in an earlier step come up again here, but push_delete drops the repeats and
    // delete_paths does not warn twice.
    for (const auto& [id, paths] : local_.local_jars) {
        if (is_blocked(id) || (optional_set_of_.contains(id) && !current_ids.contains(id))) {
            delete_local_mod(id, removal_warns(id));
        }
    }
}

// Callable only on an rvalue, because finish moves the tasks and warnings out and leaves the
// planner spent. Any mode but Delta takes the full pass, and force does so in every mode.
std::expected<ModSyncPlan, ModSyncError> ModSyncPlanner::build() && {
    const bool full = params_.force || sync_settings_.mode != ModSyncMode::Delta;
    // At launch a delta sync plans nothing. It returns before the paths are resolved, so a bad
    // path in the list cannot stop a launch here.
    if (!full && params_.launch) {
        return std::move(*this).finish();
    }
    if (auto resolved = resolve_entries(); !resolved) {
        return std::unexpected(std::move(resolved.error()));
    }
    if (full) {
        full_pass();
    } else {
        delta_pass();
    }
    return std::move(*this).finish();
}

ModSyncPlan ModSyncPlanner::finish() && {
    // An optional mod is never put where a folder stands, unless the plan
    // removes that folder first.
    auto& enables = task_set_.enable_optional_mod_tasks;
    // Shifts the kept tasks to the front in place: of three tasks with the second refused, the
    // third moves to slot 1 and kept ends at 2. The ids are not shifted, so they must be read with
    // i and not with kept.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < enables.size(); ++i) {
        std::error_code ec;
        // symlink_status does not follow links, so a link to a folder does not count as a folder.
        // If the target is missing or cannot be examined, the task stays in the plan.
        if (fs::is_directory(fs::symlink_status(enables[i].target, ec)) &&
            !queued_deletes_.contains(enables[i].target)) {
            warnings_.push_back(
                {ModSyncWarning::Kind::NotPlaced, enable_ids_[i], enables[i].target});
            continue;
        }
        enables[kept++] = std::move(enables[i]);
    }
    enables.resize(kept);
    return ModSyncPlan{std::move(task_set_), std::move(warnings_)};
}

Task<std::expected<ModSyncPlan, ModSyncError>> build_mod_sync_plan(
    const std::vector<ModEntry>& entries, const ModSyncSettings& sync_settings,
    const InstallParams& params) {
    // The filtered entries are copied into this coroutine's frame and declared before the planner,
    // so they outlive it while it works on them.
    std::vector<ModEntry> current;
    for (const auto& entry : install_params::current_os_entries(entries)) {
        current.push_back(entry);
    }
    auto planner = co_await ModSyncPlanner::create(current, sync_settings, params);
    if (!planner) {
        co_return std::unexpected(std::move(planner.error()));
    }
    co_return std::move(*planner).build();
}

}  // namespace instance::mod_sync
