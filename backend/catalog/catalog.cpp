/*
 * Fetches backend manifests in spawned jobs and brings the results into BackendState. start_fetch
 * marks an entry as loading and spawns fetch_job, which reports through a FetchFinished event;
 * handle_fetch_finished then updates the entry, starts the cache write and emits a snapshot. The
 * set fetches_in_flight allows one fetch per URL at a time and is cleared only when the result is
 * handled, so each job has to report an end, even after an exception.
 */
#include "backend/catalog/catalog.hpp"

#include <utility>

#include "backend/notify.hpp"
#include "backend/snapshot.hpp"
#include "backend/texts.hpp"
#include "utils/files/detail.hpp"
#include "utils/files/files.hpp"
#include "utils/system/logging.hpp"

using bridge::handle::FrontendSender;
using instance::manifest::InstanceManifest;

using backend::events::EventSender;
using backend::events::FetchFailed;
using backend::state::BackendState;
using utils::runtime::Task;
using utils::url::Url;

namespace backend::catalog {

namespace {

const utils::logging::Logger log("launcher_backend");
const utils::logging::Logger fetch_log("launcher_backend::catalog");

using bridge::message::share;
using state::FetchStatus;

// The client's texts name the URL with its query, where a token may travel.
std::string masked(std::string text, const Url& url) {
    auto full = url.without_userinfo();
    auto shown = url.without_userinfo_and_query();
    // Equal forms mean there is no query to hide.
    if (full == shown) {
        return text;
    }
    // The search resumes behind the inserted text, so a replacement is not scanned again: with a
    // match at 5 and a `shown` of 20 characters it goes on at 25.
    for (auto at = text.find(full); at != std::string::npos;
         at = text.find(full, at + shown.size())) {
        text.replace(at, full.size(), shown);
    }
    return text;
}

// Sends the fetch's one FetchFinished: the result, or a failure when the job
// ends without one.
class FetchFinisher {
  public:
    FetchFinisher(const Url& url, const EventSender& events) : url_(url), events_(events) {}
    FetchFinisher(const FetchFinisher&) = delete;
    FetchFinisher& operator=(const FetchFinisher&) = delete;
    ~FetchFinisher() {
        // Reached unsent when the awaited fetch throws or the job is destroyed while suspended.
        // Without this event the URL would stay in fetches_in_flight and block later fetches.
        if (!sent_) {
            try {
                finish(FetchFailed{share(std::string(FETCH_ENDED_EARLY))});
            } catch (...) {
                // Nothing more can be told from a destructor.
            }
        }
    }

    void finish(FetchResult result) {
        // Set before sending, so that a send that throws is not repeated by the destructor.
        sent_ = true;
        events_.send(backend::events::FetchFinished{url_, std::move(result)});
    }

  private:
    // References only: both objects must outlive the finisher. In fetch_job they are parameters,
    // which are destroyed after the locals.
    const Url& url_;
    const EventSender& events_;
    bool sent_ = false;
};

Task<void> cache_write_job(fs::path data_dir, Url url,
                           std::shared_ptr<const InstanceManifest> manifest) {
    auto saved = co_await save_cached_manifest(std::move(data_dir), url, std::move(manifest));
    // A failed write is only logged, as the manifest is already in the catalog.
    if (!saved) {
        log.warn("Failed to save cached backend manifest for {}: {}",
                 url.without_userinfo_and_query(), saved.error().message());
    }
}

}  // namespace

Task<void> fetch_job(Task<FetchResult> fetch, Url url, EventSender events) {
    // Must exist before the await, or an exception from the fetch would go unreported.
    FetchFinisher finisher(url, events);
    auto result = co_await std::move(fetch);
    finisher.finish(std::move(result));
}

fs::path catalog_cache_path(const fs::path& data_dir, std::string_view url_text) {
    // Hashing turns a URL of any length, with characters a file name may not hold, into 40 hex
    // digits; the same text leads to the same file.
    return data_dir / CATALOG_CACHE_DIR /
           (utils::files::detail::sha1_hex(url_text) + std::string(".json"));
}

Task<FetchResult> fetch_backend_catalog(utils::http::Client client, Url url,
                                        std::chrono::milliseconds timeout) {
    auto shown = url.without_userinfo_and_query();
    fetch_log.info("Fetching backend manifest from {}", shown);
    auto fetched = co_await InstanceManifest::fetch(std::move(client), url, timeout);
    if (fetched) {
        fetch_log.info("Fetched backend manifest from {}: {} published instances", shown,
                       fetched->instances.size());
        co_return std::make_shared<const InstanceManifest>(std::move(*fetched));
    }
    const auto& error = fetched.error();
    auto details = masked(error.debug(), url);
    const auto* http = error.http_error();
    // Timeouts and failed connections return a FetchFailed without text, which
    // handle_fetch_finished shows as Offline. Other errors carry their masked message and end as
    // Failed.
    if (error.kind == instance::manifest::ManifestError::Kind::Http && http != nullptr &&
        (http->is_timeout() || http->is_connect())) {
        fetch_log.warn("Backend manifest at {} is offline or timed out: {}", shown, details);
        co_return FetchFailed{};
    }
    auto text = masked(error.message(), url);
    fetch_log.error("Failed to fetch backend manifest at {}: {}; details: {}", shown, text,
                    details);
    co_return FetchFailed{share(std::move(text))};
}

Task<std::expected<void, error::BackendError>> save_cached_manifest(
    fs::path data_dir, Url url, std::shared_ptr<const InstanceManifest> manifest) {
    auto path = catalog_cache_path(data_dir, url.as_str());
    // The file write creates `catalog_cache` with its missing ancestors.
    auto written = co_await utils::files::write_file_json(std::move(path), *manifest);
    if (!written) {
        co_return std::unexpected(error::BackendError{error::BackendError::Kind::SaveCatalogCache,
                                                      std::move(written.error())});
    }
    co_return std::expected<void, error::BackendError>{};
}

void start_fetch(BackendState& state, const Url& url, const EventSender& events) {
    // An existing entry is kept, so a manifest loaded earlier remains in place while the new fetch
    // runs.
    auto [it, inserted] = state.catalog.try_emplace(url);
    it->second.status = FetchStatus::Loading;
    // insert() reports false when this URL is already being fetched.
    if (!state.fetches_in_flight.insert(url.as_str()).second) {
        // Its result will be applied when it arrives.
        return;
    }
    utils::runtime::spawn(
        state.executor,
        fetch_job(fetch_backend_catalog(state.http, url, state.fetch_timeout), url, events));
}

void handle_fetch_finished(BackendState& state, const Url& url, FetchResult result,
                           const FrontendSender& frontend) {
    // Done first for success and failure alike, so that the next start_fetch can spawn a job
    // again.
    state.fetches_in_flight.erase(url.as_str());
    // Creates the entry if the catalog no longer has one for this URL.
    auto& entry = state.catalog[url];
    if (auto* failed = std::get_if<FetchFailed>(&result)) {
        // Neither failure branch touches entry.manifest, so an older manifest outlasts a failed
        // refresh.
        if (failed->error) {
            entry.status = FetchStatus::Failed;
            entry.error = std::move(failed->error);
        } else {
            entry.status = FetchStatus::Offline;
            entry.error.reset();
        }
    } else {
        auto manifest = std::get<std::shared_ptr<const InstanceManifest>>(std::move(result));
        entry.manifest = manifest;
        entry.status = FetchStatus::Loaded;
        entry.error.reset();
        // The job shares the manifest with the entry instead of copying its contents.
        utils::runtime::spawn(state.executor, cache_write_job(state.data_dir, url, manifest));
    }
    snapshot::emit_snapshot(state, frontend);
}

// Holds references across the await, so state, frontend and events must live until the task is
// done.
Task<void> refresh_all(BackendState& state, const FrontendSender& frontend,
                       const EventSender& events) {
    auto loaded = co_await instance::storage::InstanceStorage::load(state.data_dir);
    // On failure the instances already in memory stay as they are, and the fetches below still
    // start.
    if (!loaded) {
        log.warn("Failed to reload local instance storage: {}", loaded.error().message());
        notify::warning(frontend, texts::INSTANCES_UNREADABLE.str());
    } else {
        state.instances = std::move(loaded->store);
        if (auto rewritten = loaded->rewritten_dirs.size(); rewritten > 0) {
            notify::warning(frontend, texts::INSTANCES_RECOVERED(rewritten));
        }
    }
    for (const auto& visible : state::visible_backend_urls(state)) {
        start_fetch(state, visible.url, events);
    }
    // Sent after the loop, so the snapshot already has the entries marked as Loading.
    snapshot::emit_snapshot(state, frontend);
}

}  // namespace backend::catalog
