/*
 * Builds the backend's state from the data directory at start-up and answers questions about it
 * afterwards. `load` works in a fixed order: it creates the directory, moves the staging folder
 * aside, reads settings, cached manifests, instance records and accounts, and then makes the HTTP
 * client and the state object. Damage it can live with is collected in one `notices` vector, which
 * becomes `startup_notices`, while other failures end the load with a `BackendError`. Of the
 * functions that work on the finished state, `ensure_instance_for_settings` alone changes it.
 * Blocking directory work is sent to `spawn_blocking`, and its lambdas may hold references because
 * the coroutine awaits them.
 */
#include "backend/state.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "backend/catalog/catalog.hpp"
#include "backend/texts.hpp"
#include "instance/instance_id.hpp"
#include "utils/error.hpp"
#include "utils/files/files.hpp"
#include "utils/system/logging.hpp"
#include "utils/system/process.hpp"

using bridge::message::NotificationLevel;
using instance::manifest::InstanceManifest;

using backend::error::BackendError;
using bridge::message::InstanceTaskView;
using bridge::message::SharedList;
using instance::handle::InstanceHandle;
using utils::runtime::Task;
using utils::url::Url;

namespace backend::state {

namespace {

// One logger serves the whole file, including the coroutines spawned in the background.
const utils::logging::Logger log("launcher_backend");

using instance::storage::InstanceState;
using instance::storage::LocalInstance;
using instance::storage::RemoteSource;

// A name in the data directory that no other run or call uses.
fs::path moved_tmp_path(const fs::path& data_dir) {
    // Shared by all calls in this process, so two calls within one clock tick still get different
    // names. The process id separates launchers running side by side, and the time separates a
    // later process that was given the same id.
    static std::atomic<std::uint64_t> counter = 0;
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
    // The process id must directly follow the prefix: `clear_tmp_dir` reads it back from that
    // position to tell whether the launcher that moved the folder still runs.
    return data_dir /
           fmt::format("{}{}.{}.{}", MOVED_TMP_PREFIX, ::getpid(), nanos, counter.fetch_add(1));
}

// Both paths are taken by value because the task is spawned and can outlive `clear_tmp_dir`. A
// coroutine keeps copies of value parameters, but not of what a reference points to.
Task<void> remove_in_background(fs::path moved, fs::path original) {
    // First what its records name beside targets on other file systems; the
    // records of writers still running move on to `original`, the new one.
    auto swept = co_await utils::files::remove_recorded_temps(moved, original);
    if (!swept.empty()) {
        log.info("Removed {} temporary file(s) left by interrupted writes", swept.size());
    }
    // Comes after the sweep because the records lie inside the folder deleted here. On failure the
    // folder keeps its prefixed name, so a later start finds it again.
    if (auto removed = co_await utils::files::remove_file_or_dir(moved); !removed) {
        log.warn("Failed to clear temp dir {}: {}", original.string(), removed.error().message());
    }
}

// Moves `.tmp` aside at once, so nothing staged after start-up is deleted
// under a running download, and removes the moved copy in the background.
Task<void> clear_tmp_dir(const fs::path& data_dir, const utils::runtime::Executor& executor) {
    auto tmp = data_dir / TMP_DIR_NAME;
    auto moved = moved_tmp_path(data_dir);
    // The captured references stay valid because both paths live in this coroutine's frame, which
    // waits for the work below.
    auto work = [&tmp, &moved]() -> std::error_code {
        std::error_code ec;
        // Both names lie in the data directory, so this is a plain rename, however much the folder
        // holds. The overload with `ec` reports failure without throwing.
        fs::rename(tmp, moved, ec);
        return ec;
    };
    auto ec = co_await utils::runtime::spawn_blocking(std::move(work));
    // From here on the temporaries of writes below the data directory are
    // made in `.tmp`, so the next start clears what an interrupted one left.
    utils::files::set_staging_dir(tmp);
    // A missing `.tmp`, as on a first start, matches neither branch and passes in silence. A
    // removal task is spawned only when the rename succeeded, since otherwise `moved` does not
    // exist.
    if (ec && ec != std::errc::no_such_file_or_directory) {
        log.warn("Failed to clear temp dir {}: {}", tmp.string(),
                 utils::files::IoError{ec, tmp}.message());
    } else if (!ec) {
        utils::runtime::spawn(executor, remove_in_background(moved, tmp));
    }
    // Folders moved aside by an earlier start whose removal was cut short.
    auto entries = co_await utils::files::list_dir_shallow(data_dir);
    // Failing to list the directory costs just the search for older leftovers; start-up goes on.
    if (!entries) {
        co_return;
    }
    for (auto& entry : *entries) {
        auto name = entry.path.filename().string();
        // `moved` is skipped because its removal was already spawned above, and a second task
        // would work on the same folder.
        if (entry.type != utils::files::FileType::Directory ||
            !name.starts_with(MOVED_TMP_PREFIX) || entry.path == moved) {
            continue;
        }
        // Parsing stops at the first dot, so `.tmp.cleared.2147483000.1.2` gives 2147483000. The
        // range is checked before the cast to `pid_t`: a larger number cannot be turned into a
        // process id faithfully, so it counts as not running and its folder is removed.
        unsigned long pid = std::strtoul(name.c_str() + MOVED_TMP_PREFIX.size(), nullptr, 10);
        // One of a launcher still running, this one among them, is being removed.
        const bool runs = pid <= static_cast<unsigned long>(INT32_MAX) &&
                          utils::process::is_running_process(static_cast<pid_t>(pid));
        if (!runs) {
            utils::runtime::spawn(executor, remove_in_background(entry.path, tmp));
        }
    }
}

// Gives each configured URL an entry, with a null manifest when the cache cannot be read. The
// status stays `NotFetched` even after a cache hit, because nothing was fetched.
Task<Catalog> load_cached_catalog(const fs::path& data_dir, const settings::Settings& settings) {
    Catalog catalog;
    for (const auto& url : settings.backend_urls) {
        BackendCatalogEntry entry;
        auto path = catalog::catalog_cache_path(data_dir, url.as_str());
        auto cached = co_await utils::files::read_file_parsed<InstanceManifest>(std::move(path));
        // User info and query can carry credentials, so the log lines get this shortened form.
        auto shown = url.without_userinfo_and_query();
        if (cached) {
            log.info("Loaded cached backend manifest from {}: {} published instances", shown,
                     cached->instances.size());
            // Moves the manifest out of `cached`, which is why the instance count is logged first.
            entry.manifest = std::make_shared<const InstanceManifest>(std::move(*cached));
        } else {
            log.warn("Failed to load cached backend manifest for {}: {}", shown,
                     cached.error().message());
        }
        // A URL configured twice ends up as one entry, the later read replacing the earlier.
        catalog.insert_or_assign(url, std::move(entry));
    }
    co_return catalog;
}

// Has no failure result: a store that cannot be loaded is replaced by an empty one, and the loss
// is told through `notices`.
Task<auth::storage::AuthStorage> load_accounts(const fs::path& data_dir,
                                               std::vector<Notice>& notices) {
    auto loaded = co_await auth::storage::AuthStorage::load(data_dir);
    if (loaded) {
        co_return std::move(*loaded);
    }
    log.warn("Failed to load saved accounts: {}", loaded.error().message());
    auth::storage::AuthStorage empty(data_dir);
    // The damaged file is set aside under another name, so a store saved later to the same path
    // does not overwrite it. If that fails, the empty store is used all the same.
    if (auto backup = co_await utils::files::backup_corrupt_file(empty.path()); !backup) {
        log.warn("Failed to back up corrupt auth storage: {}", backup.error().message());
    }
    notices.push_back(
        {NotificationLevel::Warning, bridge::message::share(texts::ACCOUNTS_LOST.str())});
    co_return empty;
}

}  // namespace

// `dir` is held in the coroutine frame while the blocking work refers to it. A directory that
// already exists is no error for `create_directories`, so repeated calls succeed.
Task<std::expected<void, utils::files::IoError>> create_dir_all(fs::path dir) {
    auto work = [&dir]() -> std::expected<void, utils::files::IoError> {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) {
            return std::unexpected(utils::files::IoError{ec, dir});
        }
        return {};
    };
    co_return co_await utils::runtime::spawn_blocking(std::move(work));
}

Task<void> remove_interrupted_writes(const fs::path& data_dir) {
    // Starts with three fixed folders; the loop below adds the direct subfolders of two parents,
    // but not the parents themselves.
    std::vector<fs::path> dirs = {data_dir, data_dir / catalog::CATALOG_CACHE_DIR,
                                  data_dir / "assets" / "indexes"};
    for (const auto& parent :
         {data_dir / utils::paths::InstancesDir::root(), data_dir / "versions"}) {
        auto entries = co_await utils::files::list_dir_shallow(parent);
        // A parent that cannot be listed, such as one not created yet, adds nothing and does not
        // stop the others.
        if (!entries) {
            continue;
        }
        for (auto& entry : *entries) {
            if (entry.type == utils::files::FileType::Directory) {
                dirs.push_back(std::move(entry.path));
            }
        }
    }
    auto removed = co_await utils::files::remove_interrupted_writes(std::move(dirs));
    if (!removed.empty()) {
        log.info("Removed {} temporary file(s) left by interrupted writes", removed.size());
    }
}

// `target` answers only for the exact type held, so a strand over the type-erased executor and one
// over the `io_context` executor are tried separately. Anything else is returned unchanged.
utils::runtime::Executor job_executor(const utils::runtime::Executor& executor) {
    namespace asio = boost::asio;
    if (const auto* strand = executor.target<asio::strand<utils::runtime::Executor>>()) {
        return strand->get_inner_executor();
    }
    if (const auto* strand = executor.target<asio::strand<asio::io_context::executor_type>>()) {
        return strand->get_inner_executor();
    }
    return executor;
}

Task<std::expected<BackendState, BackendError>> load(fs::path data_dir,
                                                     utils::runtime::Executor executor) {
    if (auto created = co_await create_dir_all(data_dir); !created) {
        co_return std::unexpected(BackendError{BackendError::Kind::CreateDataDir, created.error()});
    }
    // Must precede the loads below: it sets the staging folder for writes, and loading the
    // settings can already write a file.
    co_await clear_tmp_dir(data_dir, executor);

    std::vector<Notice> notices;
    auto loaded_settings = co_await settings::Settings::load(data_dir);
    if (!loaded_settings) {
        co_return std::unexpected(
            BackendError{BackendError::Kind::SaveSettings, std::move(loaded_settings.error())});
    }
    // Damaged settings do not end the load: they arrive here replaced, with `reset` set, and cost
    // a notice.
    if (loaded_settings->reset) {
        notices.push_back(
            {NotificationLevel::Warning, bridge::message::share(texts::SETTINGS_RESET.str())});
    }

    auto catalog = co_await load_cached_catalog(data_dir, loaded_settings->settings);

    // Stays empty when the storage cannot be loaded, so the launcher starts without instances
    // instead of failing.
    instance::storage::InstanceStorage instances;
    auto storage = co_await instance::storage::InstanceStorage::load(data_dir);
    if (!storage) {
        log.warn("Failed to load local instance storage: {}", storage.error().message());
        notices.push_back({NotificationLevel::Warning,
                           bridge::message::share(texts::INSTANCES_UNREADABLE.str())});
    } else {
        instances = std::move(storage->store);
        if (auto rewritten = storage->rewritten_dirs.size(); rewritten > 0) {
            notices.push_back({NotificationLevel::Warning,
                               bridge::message::share(texts::INSTANCES_RECOVERED(rewritten))});
        }
    }

    auto accounts = co_await load_accounts(data_dir, notices);

    auto http = utils::http::Client::create();
    if (!http) {
        co_return std::unexpected(
            BackendError{BackendError::Kind::CreateHttpClient, std::move(http.error())});
    }

    // `data_dir` is moved away here, so each step that reads it has to stay above this line.
    BackendState state(std::move(data_dir), std::move(*http), std::move(executor));
    state.settings = std::move(loaded_settings->settings);
    state.instances = std::move(instances);
    state.auth_storage = std::move(accounts);
    state.catalog = std::move(catalog);
    state.startup_notices = std::move(notices);
    co_return state;
}

std::vector<VisibleBackendUrl> visible_backend_urls(const BackendState& state) {
    // Keyed by the URL's text, so many instances from one backend count once.
    std::unordered_map<std::string, Url> used;
    for (const auto& record : state.instances.records) {
        if (record.source) {
            used.try_emplace(record.source->manifest_url.as_str(), record.source->manifest_url);
        }
    }
    std::vector<VisibleBackendUrl> out;
    std::unordered_set<std::string> listed;
    for (const auto& url : state.settings.backend_urls) {
        listed.insert(url.as_str());
        out.push_back({url, true, used.contains(url.as_str())});
    }
    for (const auto& [text, url] : used) {
        // `insert` reports whether the text is new, which drops URLs already listed from the
        // settings. The remaining ones follow the map's order, which is unspecified.
        if (listed.insert(text).second) {
            out.push_back({url, false, true});
        }
    }
    return out;
}

Task<std::expected<LocalInstance, BackendError>> ensure_instance_for_settings(
    BackendState& state, InstanceHandle handle) {
    if (const auto* record = state.instances.find(handle)) {
        // Returns a copy, so the caller holds no pointer into `records`.
        co_return *record;
    }
    for (const auto& [url, entry] : state.catalog) {
        if (!entry.manifest) {
            continue;
        }
        for (const auto& published : entry.manifest->instances) {
            // The handle is not taken apart; one is built from each URL and published id and
            // compared.
            if (InstanceHandle::remote(url.as_str(), published.id) != handle) {
                continue;
            }
            // Names of all records count, local ones too: with `pack` taken, a published `pack`
            // gets `pack-2`.
            std::unordered_set<std::string> taken;
            for (const auto& record : state.instances.records) {
                taken.insert(record.dir_name);
            }
            auto dir_name = instance::storage::allocate_remote_dir_name(taken, published.id);
            if (!dir_name) {
                co_return std::unexpected(BackendError{
                    BackendError::Kind::InvalidInstanceId,
                    error::InvalidInstanceId{published.id, url.without_userinfo_and_query(),
                                             dir_name.error()}});
            }
            LocalInstance record{handle, InstanceState::PendingRemote,
                                 RemoteSource{url, published.id}, std::nullopt,
                                 std::move(*dir_name)};
            // Both loops are left right after this wait, so a catalog changed in the meantime
            // cannot upset their iterators.
            auto added = co_await state.instances.add(state.data_dir, record);
            if (!added) {
                co_return std::unexpected(
                    BackendError{BackendError::Kind::InstanceStorage, std::move(added.error())});
            }
            co_return record;
        }
    }
    co_return std::unexpected(BackendError{BackendError::Kind::InstanceNotFound, handle});
}

std::string RecordSettingsError::message() const {
    const std::string_view step = kind == Kind::Read ? "read" : "parse";
    return utils::error::with_cause(fmt::format("Failed to {} instance settings {}", step, path),
                                    utils::error::cause_message(source));
}

RecordSettings read_record_settings_unlogged(const fs::path& data_dir,
                                             const LocalInstance& record) {
    auto path = instance_dir_fs(data_dir, record.dir_name).settings_path();
    auto bytes = utils::files::read_file_sync(path);
    if (!bytes) {
        // A missing file is the ordinary case of an instance without settings of its own, so it
        // gives defaults without a warning.
        if (bytes.error().is_not_found()) {
            return {};
        }
        return {{},
                RecordSettingsError{RecordSettingsError::Kind::Read, path.string(),
                                    std::move(bytes.error())}};
    }
    auto parsed = instance::user_settings::parse_settings(*bytes);
    if (!parsed) {
        return {{},
                RecordSettingsError{RecordSettingsError::Kind::Parse, path.string(),
                                    std::move(parsed.error())}};
    }
    return {std::move(*parsed), std::nullopt};
}

instance::user_settings::InstanceUserSettings read_record_settings(const fs::path& data_dir,
                                                                   const LocalInstance& record) {
    auto read = read_record_settings_unlogged(data_dir, record);
    if (read.warning) {
        log.warn("{}", read.warning->message());
    }
    return std::move(read.settings);
}

instance::user_settings::InstanceUserSettings load_settings_for_id(const BackendState& state,
                                                                   std::string_view handle) {
    const auto* record = state.instances.find(InstanceHandle{std::string(handle)});
    if (record == nullptr) {
        return {};
    }
    return read_record_settings(state.data_dir, *record);
}

utils::paths::InstanceDirFS instance_dir_fs(const fs::path& data_dir, std::string_view dir_name) {
    return utils::paths::InstanceDir::with_data_dir(
        utils::paths::InstancesDir::instance_dir(utils::paths::InstancesDir::root(), dir_name),
        data_dir);
}

SharedList<InstanceTaskView> with_java_tasks(const SharedList<InstanceTaskView>& tasks,
                                             const JavaTasks* java) {
    // With nothing to add, the shared list itself is returned and no line is copied.
    if (java == nullptr || java->empty()) {
        return tasks;
    }
    auto merged = *tasks;
    // Numbering continues from the count of the job's lines: two lines followed by Java lists of
    // one and two lines give the added ones ids 2, 3 and 4. `line` is a copy, so the shared
    // original keeps its id.
    auto next = merged.size();
    for (const auto& [id, lines] : *java) {
        for (auto line : *lines) {
            line.id = next++;
            merged.push_back(std::move(line));
        }
    }
    return bridge::message::share(std::move(merged));
}

std::optional<ActivityKind> activity_kind(const BackendState& state, std::string_view handle) {
    auto it = state.activities.find(InstanceHandle{std::string(handle)});
    if (it == state.activities.end()) {
        return std::nullopt;
    }
    return it->second.kind;
}

}  // namespace backend::state
