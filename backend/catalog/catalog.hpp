#pragma once

// Backend manifests: fetching one as a job of its own, classifying its
// failure as offline or failed, applying the result to the catalog, and the
// cache file that keeps the last good manifest of each backend across runs.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "backend/error.hpp"
#include "backend/events.hpp"
#include "backend/state.hpp"
#include "bridge/handle.hpp"
#include "bridge/message.hpp"
#include "instance/manifest.hpp"
#include "utils/async/runtime.hpp"
#include "utils/net/http.hpp"
#include "utils/net/url.hpp"

namespace backend::catalog {

namespace fs = std::filesystem;

using FetchResult = std::variant<std::shared_ptr<const instance::manifest::InstanceManifest>,
                                 backend::events::FetchFailed>;

// The folder of cached manifests in the data directory.
inline constexpr std::string_view CATALOG_CACHE_DIR = "catalog_cache";

// The failure a fetch job reports when it ends without a result (an
// exception or an abort).
inline constexpr std::string_view FETCH_ENDED_EARLY = "the manifest fetch ended unexpectedly";

// `catalog_cache/<SHA-1 of the URL's text>.json` in the data directory.
fs::path catalog_cache_path(const fs::path& data_dir, std::string_view url_text);

// GETs the manifest. A failure without text means the backend could not be
// reached or did not answer within `timeout`.
utils::runtime::Task<FetchResult> fetch_backend_catalog(
    utils::http::Client client, utils::url::Url url,
    std::chrono::milliseconds timeout = instance::manifest::MANIFEST_FETCH_TIMEOUT);

// Writes the cache file (compact JSON, atomic replacement).
utils::runtime::Task<std::expected<void, error::BackendError>> save_cached_manifest(
    fs::path data_dir, utils::url::Url url,
    std::shared_ptr<const instance::manifest::InstanceManifest> manifest);

// The fetch job of `url`: awaits `fetch` and sends its FetchFinished. The
// event goes out on every exit, a failure when the fetch throws or the job is
// aborted, so the URL never stays in flight.
utils::runtime::Task<void> fetch_job(utils::runtime::Task<FetchResult> fetch, utils::url::Url url,
                                     backend::events::EventSender events);

// Marks the backend as loading and starts its fetch job, unless one is
// already running for the URL. Sends nothing.
void start_fetch(state::BackendState& state, const utils::url::Url& url,
                 const backend::events::EventSender& events);

// Applies a fetch result, starts the cache write after a success, and sends
// a snapshot.
void handle_fetch_finished(state::BackendState& state, const utils::url::Url& url,
                           FetchResult result, const bridge::handle::FrontendSender& frontend);

// Reloads the local instances, starts a fetch of every visible backend and
// sends a snapshot.
utils::runtime::Task<void> refresh_all(state::BackendState& state,
                                       const bridge::handle::FrontendSender& frontend,
                                       const backend::events::EventSender& events);

}  // namespace backend::catalog
