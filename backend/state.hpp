#pragma once

// The backend's one record of everything it knows, owned by the service
// loop alone (so nothing in it is locked), and its start-up load.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "auth/storage.hpp"
#include "backend/error.hpp"
#include "backend/events.hpp"
#include "backend/settings/settings.hpp"
#include "bridge/handle.hpp"
#include "bridge/message.hpp"
#include "build_config/loader_endpoints.hpp"
#include "instance/loader.hpp"
#include "instance/manifest.hpp"
#include "instance/storage.hpp"
#include "instance/user_settings.hpp"
#include "instance/version_metadata.hpp"
#include "utils/async/cancel.hpp"
#include "utils/async/runtime.hpp"
#include "utils/files/files.hpp"
#include "utils/files/paths.hpp"
#include "utils/net/http.hpp"
#include "utils/net/url.hpp"
#include "utils/text/json.hpp"

namespace backend::state {

namespace fs = std::filesystem;

enum class ActivityKind { Installing, Launching, Running };

// The kill signal of a launch: a one-shot that fires when it is sent and when
// it is dropped, so a game whose activity went away is never left unwatched.
// Only the launcher quitting leaves a game running, through `leave_running`.
// Move-only; a moved-from sender fires nothing.
class KillSender {
  public:
    // A sender of no signal (installs): firing it does nothing.
    KillSender() = default;
    KillSender(utils::cancel::CancellationToken token, std::shared_ptr<std::atomic<bool>> left)
        : token_(std::make_unique<utils::cancel::CancellationToken>(std::move(token))),
          left_(std::move(left)) {}
    KillSender(KillSender&& other) noexcept = default;
    KillSender& operator=(KillSender&& other) noexcept {
        if (this != &other) {
            fire();
            token_ = std::move(other.token_);
            left_ = std::move(other.left_);
        }
        return *this;
    }
    KillSender(const KillSender&) = delete;
    KillSender& operator=(const KillSender&) = delete;
    ~KillSender() { fire(); }

    // Whether it can still fire.
    bool armed() const { return token_ != nullptr; }

    // Fires once; later calls do nothing.
    void fire() {
        if (auto token = std::move(token_)) {
            token->cancel();
        }
    }

    // Disarms it without firing and tells the job to leave its game running
    // when the job itself goes away. False when it was no longer armed.
    bool leave_running() {
        if (!token_) {
            return false;
        }
        if (left_) {
            left_->store(true);
        }
        token_.reset();
        return true;
    }

  private:
    std::unique_ptr<utils::cancel::CancellationToken> token_;
    std::shared_ptr<std::atomic<bool>> left_;
};

// Both ends of one kill signal: the launch job waits on `receiver` and kills
// its game on the way out unless `left_running` was set.
struct KillChannel {
    KillSender sender;
    utils::cancel::CancellationToken receiver;
    std::shared_ptr<const std::atomic<bool>> left_running;
};

inline KillChannel kill_channel() {
    utils::cancel::CancellationToken token;
    auto left = std::make_shared<std::atomic<bool>>(false);
    return KillChannel{KillSender(token, left), token, left};
}

// The progress lines of one instance's Java resolutions on request, by the
// id each resolution's reports carry.
using JavaTasks = std::map<backend::events::ActivityId,
                           bridge::message::SharedList<bridge::message::InstanceTaskView>>;

// What the window shows as an instance's tasks: its job's lines, then those
// of its Java resolutions, numbered on so that no id is used twice.
bridge::message::SharedList<bridge::message::InstanceTaskView> with_java_tasks(
    const bridge::message::SharedList<bridge::message::InstanceTaskView>& tasks,
    const JavaTasks* java);

// The one install, creation or launch job of an instance.
struct Activity {
    // New for every activity; the events of its job carry it.
    backend::events::ActivityId id = 0;
    ActivityKind kind = ActivityKind::Installing;
    bridge::message::SharedList<bridge::message::InstanceTaskView> tasks =
        bridge::message::share(std::vector<bridge::message::InstanceTaskView>{});
    // Aborts the job; dropping it leaves the job running.
    utils::runtime::JobHandle job;
    // Launches only: stops the running game.
    KillSender kill;
    // Running games only: the record on disk that says the game runs,
    // removed when its end is handled.
    std::optional<fs::path> game_record;
};

// What a local instance creation was started with, kept for a retry.
struct CreateLocalParams {
    // The directory name allocated at the start, not the name typed.
    std::string dir_name;
    // The game and loader versions exactly as requested (trimmed only when
    // the generator's input is made).
    std::string minecraft_version;
    std::optional<std::string> loader_version;
    instance::loader::LoaderKind loader = instance::loader::LoaderKind::Vanilla;
    bool operator==(const CreateLocalParams&) const = default;
};

// The tag of `FetchState`.
enum class FetchStatus : std::uint8_t {
    NotFetched = 0,
    Loading = 1,
    Loaded = 2,
    Offline = 3,
    Failed = 4
};

// What the backend knows of one backend URL.
struct BackendCatalogEntry {
    // The last manifest obtained; kept when a later fetch fails.
    std::shared_ptr<const instance::manifest::InstanceManifest> manifest;
    // The error text of the last failed fetch.
    std::optional<bridge::message::SharedText> error;
    FetchStatus status = FetchStatus::NotFetched;
};

// Keyed by the URL's text.
using Catalog = std::unordered_map<utils::url::Url, BackendCatalogEntry>;

struct Notice {
    bridge::message::NotificationLevel level = bridge::message::NotificationLevel::Warning;
    bridge::message::SharedText text;
};

// A backend URL the user sees, and why.
struct VisibleBackendUrl {
    utils::url::Url url;
    bool in_settings = false;
    bool used_by_instances = false;
    bool operator==(const VisibleBackendUrl&) const = default;
};

// The outside services that creation and the creation form's lists talk
// to; the public ones unless a test points them at its own server.
struct Services {
    // None: the upstream version manifest.
    std::optional<utils::url::Url> version_manifest_url;
    build_config::loader_endpoints::LoaderEndpoints loaders{};
    // None: the built-in authlib-injector library.
    std::optional<instance::version_metadata::Library> authlib_injector;
};

struct BackendState {
    BackendState(fs::path data_dir, utils::http::Client http, utils::runtime::Executor executor)
        : data_dir(std::move(data_dir)), http(std::move(http)), executor(std::move(executor)) {}

    fs::path data_dir;
    settings::Settings settings;
    instance::storage::InstanceStorage instances;
    auth::storage::AuthStorage auth_storage;
    Catalog catalog;
    utils::http::Client http;
    std::unordered_map<instance::handle::InstanceHandle, Activity> activities;
    std::unordered_map<instance::handle::InstanceHandle, bridge::message::SharedText>
        pending_local_creates;
    std::unordered_map<instance::handle::InstanceHandle, CreateLocalParams> create_local_params;
    std::unordered_map<instance::handle::InstanceHandle, bridge::message::SharedText>
        install_errors;
    std::unordered_map<instance::handle::InstanceHandle, bridge::message::SharedText> launch_errors;
    std::unordered_map<instance::handle::InstanceHandle, bool> launch_after_install;
    std::optional<utils::cancel::CancellationToken> add_account_cancel;
    std::optional<utils::runtime::JobHandle> add_account_task;
    std::vector<Notice> startup_notices;
    std::optional<instance::handle::InstanceHandle> launch_auth_instance;
    // Java resolutions on request that still run; no activity of theirs.
    std::unordered_map<instance::handle::InstanceHandle, JavaTasks> java_resolutions;
    // The job whose sign-in prompt `launch_auth_instance` names.
    backend::events::ActivityId launch_auth_activity = 0;
    // The id the next activity gets.
    backend::events::ActivityId next_activity_id = 1;

    Services services;

    // Where jobs run: the runtime under the loop's strand.
    utils::runtime::Executor executor;
    // How long one backend manifest fetch may take in all.
    std::chrono::milliseconds fetch_timeout = instance::manifest::MANIFEST_FETCH_TIMEOUT;
    // Manifest URLs (texts) whose fetch job is still running: a URL is not
    // fetched twice at once.
    std::unordered_set<std::string> fetches_in_flight;
    // Starts the launcher again once its data is deleted; returns only when
    // that failed. The service puts the real restart here.
    std::function<std::expected<void, error::BackendError>()> restart_launcher;
};

// The staging folder of the data directory, cleared at start-up.
inline constexpr std::string_view TMP_DIR_NAME = ".tmp";
// The name prefix of a staging folder moved aside at start-up for removal.
inline constexpr std::string_view MOVED_TMP_PREFIX = ".tmp.cleared.";

// Removes the temporary files that atomic writes interrupted by a crash or a
// kill left in the data directory's own folders: the data directory itself,
// the manifest cache, every instance folder, every version folder and the
// asset indexes (no deeper, and nothing but such files). Start-up runs it
// before anything reads those folders.
utils::runtime::Task<void> remove_interrupted_writes(const fs::path& data_dir);

// The executor under a strand: jobs started from the loop run there, not
// serialised with the loop.
utils::runtime::Executor job_executor(const utils::runtime::Executor& executor);

// Builds the state from the data directory: creates it, clears the staging
// folder `.tmp`, loads the settings, the cached manifests, the local
// instances and the account store, and creates the shared HTTP client.
// Damaged files are moved aside and noted in `startup_notices`. Fails only
// when the data directory cannot be created or the settings cannot be
// saved. Jobs the state starts later run on `executor`.
utils::runtime::Task<std::expected<BackendState, error::BackendError>> load(
    fs::path data_dir, utils::runtime::Executor executor);

// The configured URLs in their order, then the other URLs local instances
// come from.
std::vector<VisibleBackendUrl> visible_backend_urls(const BackendState& state);

// The record of the instance, creating a `pending_remote` record (its
// directory and descriptor) for a published instance that has none yet.
utils::runtime::Task<std::expected<instance::storage::LocalInstance, error::BackendError>>
ensure_instance_for_settings(BackendState& state, instance::handle::InstanceHandle handle);

// The record's user settings; the defaults when its file is missing or
// cannot be read or parsed (both logged). Reads on the calling thread.
instance::user_settings::InstanceUserSettings read_record_settings(
    const fs::path& data_dir, const instance::storage::LocalInstance& record);

// Why an instance's settings file gave the defaults: it could not be read,
// or not parsed.
struct RecordSettingsError {
    enum class Kind { Read, Parse };
    Kind kind;
    // The settings file.
    std::string path;
    std::variant<utils::files::IoError, utils::json::Error> source;

    // "Failed to read instance settings {path}: {cause}", "Failed to parse
    // instance settings {path}: {cause}".
    std::string message() const;
    bool operator==(const RecordSettingsError&) const = default;
};

// `read_record_settings` with the warning handed back instead of logged, for
// a caller that reads on another thread and logs in its own order.
struct RecordSettings {
    instance::user_settings::InstanceUserSettings settings;
    std::optional<RecordSettingsError> warning;
};
RecordSettings read_record_settings_unlogged(const fs::path& data_dir,
                                             const instance::storage::LocalInstance& record);

// `read_record_settings` of the instance; the defaults when it has no record.
instance::user_settings::InstanceUserSettings load_settings_for_id(const BackendState& state,
                                                                   std::string_view handle);

// The directory `instances/<dir_name>` of the data directory; touches no disk.
utils::paths::InstanceDirFS instance_dir_fs(const fs::path& data_dir, std::string_view dir_name);

// Creates the directory and its missing ancestors on the blocking pool.
utils::runtime::Task<std::expected<void, utils::files::IoError>> create_dir_all(fs::path dir);

std::optional<ActivityKind> activity_kind(const BackendState& state, std::string_view handle);

}  // namespace backend::state
