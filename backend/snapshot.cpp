/*
 * Turns the backend state into the messages the user interface displays. Emitting a snapshot sends
 * the backends and launcher settings first, then builds the account views once and uses them both
 * for their own message and for the instance views. Building instance views needs files as well as
 * state: the documents of all records are read in parallel into separate slots, then merged by the
 * calling thread alone. The view inputs mostly point into the state, so the state must stay
 * unchanged until the build returns.
 */
#include "backend/snapshot.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "i18n/locale.hpp"
#include "instance/user_settings.hpp"
#include "utils/async/runtime.hpp"
#include "utils/files/files.hpp"
#include "utils/system/logging.hpp"

using backend::state::BackendState;
using bridge::handle::FrontendSender;
using bridge::message::AccountView;
using bridge::message::InstanceView;
using bridge::message::SharedList;

namespace backend::snapshot {

namespace {

using bridge::message::BackendStatus;
using bridge::message::FetchState;
using bridge::message::LauncherSettingsView;
using bridge::message::share;
using instance::instance_metadata::InstanceMetadata;
using instance::storage::InstanceState;
using instance::storage::LocalInstance;
namespace fs = std::filesystem;

const utils::logging::Logger log("launcher_backend");
namespace to_frontend = bridge::message::to_frontend;

// Gives the resolved code, not the stored text: a stored "ru-RU" is reported as "ru". With nothing
// stored, the resolver is given no preference.
std::string language_code(const BackendState& state) {
    std::optional<std::string_view> stored;
    if (state.settings.language) {
        stored = *state.settings.language;
    }
    return std::string(i18n::locale::resolve_language_code(stored, std::nullopt));
}

FetchState fetch_state(const state::BackendCatalogEntry* entry) {
    // A backend without a catalog entry is reported like one that has not been fetched.
    if (entry == nullptr) {
        return FetchState::NotFetched{};
    }
    switch (entry->status) {
        case state::FetchStatus::NotFetched:
            return FetchState::NotFetched{};
        case state::FetchStatus::Loading:
            return FetchState::Loading{};
        case state::FetchStatus::Loaded:
            // Carries the number of instances in the manifest, or 0 if the entry has none.
            return FetchState::Loaded{entry->manifest ? entry->manifest->instances.size() : 0};
        case state::FetchStatus::Offline:
            return FetchState::Offline{};
        case state::FetchStatus::Failed:
            return FetchState::Failed{entry->error.value_or(share("unknown catalog error"))};
    }
    // Reached only by a status that matches no case above.
    return FetchState::NotFetched{};
}

std::optional<std::string> loader_of(const InstanceMetadata& m) {
    // A loader is looked for only when there are at least two versions, and the last one decides.
    // With "1.20.1" followed by "1.20.1-forge-47.2.0" the result is "Forge"; with "1.20.1" alone
    // there is none.
    if (m.versions.size() < 2) {
        return std::nullopt;
    }
    const auto& id = m.versions.back().id;
    if (id.starts_with("fabric-loader-")) {
        return "Fabric";
    }
    if (id.starts_with("neoforge-")) {
        return "NeoForge";
    }
    if (id.find("-forge-") != std::string::npos) {
        return "Forge";
    }
    return std::nullopt;
}

// Runs `work(i)` for every i below `count`, side by side on the calling
// thread and on helpers from the blocking pool, at most one thread per
// processor in all, and returns once every call has returned. The caller
// takes items itself, so a batch ends even while the pool is busy elsewhere.
// The first exception a call throws is rethrown here once the batch is done.
void run_side_by_side(std::size_t count, const std::function<void(std::size_t)>& work) {
    // Shared by the caller and its helpers through a `shared_ptr`, so a helper that starts late
    // still finds a live object. `work` points at the caller's function and is valid only until
    // the caller returns.
    struct Batch {
        const std::function<void(std::size_t)>* work = nullptr;
        std::size_t count = 0;
        // Hands each index to exactly one thread. Every thread overshoots once before it stops:
        // three items on two threads leave this at 5.
        std::atomic<std::size_t> next = 0;
        std::mutex mutex;
        std::condition_variable all_done;
        std::size_t done = 0;
        std::exception_ptr error;

        // Takes items until none is left. A helper that starts after the
        // batch ended finds none and never touches `work`.
        void take_items() {
            for (auto i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
                // A call that throws still has to count as done. Otherwise `done` would never
                // reach `count` and the caller would wait forever.
                std::exception_ptr failed;
                try {
                    (*work)(i);
                } catch (...) {
                    failed = std::current_exception();
                }
                // Guards both `error` and `done`, and makes the results of finished items visible
                // to the caller when it wakes.
                std::lock_guard lock(mutex);
                if (failed && !error) {
                    error = failed;
                }
                // Only the last item to finish gets here, and only the caller waits, so one
                // notification is enough.
                if (++done == count) {
                    all_done.notify_one();
                }
            }
        }
    };
    auto batch = std::make_shared<Batch>();
    batch->work = &work;
    batch->count = count;
    // `hardware_concurrency` may return 0, hence the lower bound of 1. Three items on eight
    // processors use three threads, the caller and two helpers; an empty batch starts none.
    const std::size_t threads =
        std::min<std::size_t>(count, std::max(1u, std::thread::hardware_concurrency()));
    // Counts from 1 because the caller is the first thread.
    for (std::size_t h = 1; h < threads; ++h) {
        utils::runtime::blocking_pool().post([batch] { batch->take_items(); });
    }
    batch->take_items();
    std::unique_lock lock(batch->mutex);
    // The caller may run out of items while helpers still work on theirs. The condition is tested
    // before sleeping, so a batch that is already complete returns at once.
    batch->all_done.wait(lock, [&] { return batch->done == count; });
    if (batch->error) {
        std::rethrow_exception(batch->error);
    }
}

// What one record's files give, read and parsed off the loop.
struct RecordDocuments {
    std::optional<instances::LocalMetadataView> metadata;
    state::RecordSettings settings;
};

RecordDocuments read_record_documents(const fs::path& data_dir, const LocalInstance& record) {
    RecordDocuments read;
    // Only installed records have their metadata read; settings are read for every record,
    // whatever its state.
    if (record.state == InstanceState::Installed) {
        auto dir = state::instance_dir_fs(data_dir, record.dir_name);
        // An unreadable or damaged document leaves the instance without a view.
        if (auto bytes = utils::files::read_file_sync(dir.meta_path())) {
            if (auto metadata = InstanceMetadata::deserialize(*bytes)) {
                read.metadata = metadata_view(*metadata);
            }
        }
    }
    // This runs on several threads at once, so a warning is handed back and logged later by
    // `read_documents`, in store order.
    read.settings = state::read_record_settings_unlogged(data_dir, record);
    return read;
}

// Every record's metadata and settings views, the files read side by side
// and the views keyed in store order, a later record with the same handle
// replacing an earlier one's.
void read_documents(const BackendState& state, instances::InstanceViewInputs& inputs) {
    const auto& records = state.instances.records;
    // Sized in advance so that each call writes only its own slot. That needs no lock, as long as
    // the vector is not resized while the batch runs.
    std::vector<RecordDocuments> read(records.size());
    run_side_by_side(records.size(), [&](std::size_t i) {
        read[i] = read_record_documents(state.data_dir, records[i]);
    });
    // Back on the calling thread alone, so the maps and the log need no locking.
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& handle = records[i].handle;
        // A record without readable metadata adds no entry, while its settings are still added
        // below.
        if (read[i].metadata) {
            inputs.metadata.insert_or_assign(handle, std::move(*read[i].metadata));
        }
        if (read[i].settings.warning) {
            log.warn("{}", read[i].settings.warning->message());
        }
        inputs.settings.insert_or_assign(handle,
                                         instances::settings_view(read[i].settings.settings));
    }
}

}  // namespace

instances::LocalMetadataView metadata_view(const InstanceMetadata& m) {
    instances::LocalMetadataView view;
    view.default_xmx_mb = instances::parse_xmx_mb(m.default_xmx);
    view.display_name = m.display_name;
    view.auth_backend = m.auth_backend;
    view.java_version = m.get_java_version();
    if (!m.versions.empty()) {
        // The first version is taken as the game and the last as the loader, so the order of
        // `versions` matters.
        view.game_version = m.versions.front().id;
    }
    view.loader = loader_of(m);
    view.optional_sets = m.mod_sync.optional_sets;
    return view;
}

SharedList<AccountView> account_views(const BackendState& state) {
    return share(instances::account_views(state.auth_storage));
}

SharedList<InstanceView> build_instance_views(const BackendState& state) {
    // The temporary list lives until the end of this full expression, so the reference passed on
    // stays valid for the whole call.
    return build_instance_views(state, *account_views(state));
}

SharedList<InstanceView> build_instance_views(const BackendState& state,
                                              const std::vector<AccountView>& accounts) {
    // Holds pointers to the state's containers and to `accounts`, not copies, so it must not
    // outlive this call.
    instances::InstanceViewInputs inputs;
    inputs.language = language_code(state);
    inputs.records = &state.instances.records;
    inputs.catalog = &state.catalog;
    inputs.activities = &state.activities;
    inputs.pending_local_creates = &state.pending_local_creates;
    inputs.install_errors = &state.install_errors;
    inputs.launch_errors = &state.launch_errors;
    inputs.launch_after_install = &state.launch_after_install;
    inputs.java_tasks = &state.java_resolutions;
    inputs.accounts = &accounts;
    // Fills the metadata and settings maps, so it has to run before the views are built from them.
    read_documents(state, inputs);
    return share(instances::build_instance_views(inputs));
}

void emit_snapshot(const BackendState& state, const FrontendSender& frontend) {
    std::vector<BackendStatus> backends;
    // The visible URLs decide what is listed, not the catalog: a URL with no catalog entry still
    // appears, and a catalog entry that is not visible is left out.
    for (const auto& visible : state::visible_backend_urls(state)) {
        auto it = state.catalog.find(visible.url);
        backends.push_back(BackendStatus{
            visible.url, fetch_state(it == state.catalog.end() ? nullptr : &it->second),
            visible.in_settings, visible.used_by_instances});
    }
    frontend.send(to_frontend::Backends{share(std::move(backends))});
    frontend.send(to_frontend::LauncherSettings{
        LauncherSettingsView{language_code(state), state.settings.hide_window_after_launch,
                             state.settings.hide_usernames_in_cards}});
    // Built once and shared, so the instance views are based on the same accounts that the
    // interface has just been sent.
    auto accounts = account_views(state);
    frontend.send(to_frontend::Accounts{accounts});
    frontend.send(to_frontend::Instances{build_instance_views(state, *accounts)});
}

}  // namespace backend::snapshot
