/*
 * Fetches the two manifests over HTTP and keeps the instance manifest in a JSON file on disk. Both
 * fetches build a GET request and pass through one template, which parses the body into the wanted
 * type. Loading and saving leave the disk work to the file helpers. Whatever fails, the caller
 * gets one error type: the kind names the step, and the source keeps the underlying error.
 */
#include "instance/manifest.hpp"

#include <fmt/format.h>

#include "utils/error.hpp"

using utils::runtime::Task;

namespace instance::manifest {

namespace {

using Kind = ManifestError::Kind;

// Client and request are taken by value, so the coroutine frame owns them for as long as the await
// is suspended.
template <class T>
Task<std::expected<T, ManifestError>> fetch_manifest(utils::http::Client client,
                                                     utils::http::Request request) {
    auto manifest = co_await utils::http::fetch_json<T>(std::move(client), std::move(request));
    if (!manifest) {
        co_return std::unexpected(ManifestError{Kind::Http, std::move(manifest.error())});
    }
    co_return std::move(*manifest);
}

// Rows stand in the order of ManifestError::Kind. They hold only strings, so position alone ties a
// row to its kind.
constexpr std::array<utils::error::KindText, 3> KINDS = {{
    {"Http", "network request failed while fetching manifest"},
    {"WriteFileJson", "failed to write manifest JSON file"},
    {"ReadFileJson", "failed to read manifest JSON file"},
}};

// Awaits the write of the cache file and words its failure as the manifest's.
Task<std::expected<void, ManifestError>> finish_save(
    Task<std::expected<void, utils::files::WriteFileJsonError>> write) {
    auto written = co_await std::move(write);
    if (!written) {
        co_return std::unexpected(ManifestError{Kind::WriteFileJson, std::move(written.error())});
    }
    co_return std::expected<void, ManifestError>{};
}

}  // namespace

std::string ManifestError::message() const {
    return utils::error::kind_message(KINDS, kind, true, source);
}

std::string ManifestError::debug() const {
    return utils::error::kind_debug(KINDS, kind, true, source);
}

Task<std::expected<InstanceManifest, ManifestError>> InstanceManifest::fetch(
    utils::http::Client client, utils::url::Url url, std::chrono::milliseconds overall_timeout) {
    auto request = utils::http::Request::get(url);
    // Set on this request only, so the client's other requests keep their limits; the version
    // manifest's fetch sets none.
    request.limits.timeout = overall_timeout;
    co_return co_await fetch_manifest<InstanceManifest>(std::move(client), std::move(request));
}

Task<std::expected<InstanceManifest, ManifestError>> InstanceManifest::load_from_file(
    std::filesystem::path path) {
    auto manifest = co_await utils::files::read_file_parsed<InstanceManifest>(std::move(path));
    if (!manifest) {
        co_return std::unexpected(ManifestError{Kind::ReadFileJson, std::move(manifest.error())});
    }
    co_return std::move(*manifest);
}

Task<std::expected<void, ManifestError>> InstanceManifest::save_to_file(
    std::filesystem::path path) const {
    // Serialised now, so the manifest need not outlive the call.
    return finish_save(utils::files::write_file_json(std::move(path), *this));
}

Task<std::expected<VanillaVersionManifest, ManifestError>> VanillaVersionManifest::fetch(
    utils::http::Client client, utils::url::Url url) {
    auto request = utils::http::Request::get(url);
    co_return co_await fetch_manifest<VanillaVersionManifest>(std::move(client),
                                                              std::move(request));
}

}  // namespace instance::manifest
