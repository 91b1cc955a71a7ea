// GCC 12 pairs the inlined allocation of a coroutine frame (aligned_alloc)
// with Asio's frame deallocation, which frees it correctly, and warns of a
// mismatch that is not there. Set before the includes: the warning is also
// reported inside the coroutine templates they declare.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "instance/manifest.hpp"

#include <fmt/format.h>

#include "auth/http_json.hpp"

namespace instance::manifest {

namespace {

using Kind = ManifestError::Kind;

template <class T>
Task<std::expected<T, ManifestError>> fetch_manifest(utils::http::Client client,
                                                     utils::http::Request request) {
    auto manifest = co_await auth::http_json::fetch<T>(std::move(client), std::move(request));
    if (!manifest) {
        co_return std::unexpected(ManifestError{Kind::Http, std::move(manifest.error())});
    }
    co_return std::move(*manifest);
}

std::string_view kind_name(Kind kind) {
    switch (kind) {
        case Kind::Http:
            return "Http";
        case Kind::WriteFileJson:
            return "WriteFileJson";
        case Kind::ReadFileJson:
            return "ReadFileJson";
    }
    return "ManifestError";
}

std::string_view fixed_text(Kind kind) {
    switch (kind) {
        case Kind::Http:
            return "network request failed while fetching manifest";
        case Kind::WriteFileJson:
            return "failed to write manifest JSON file";
        case Kind::ReadFileJson:
            return "failed to read manifest JSON file";
    }
    return "manifest error";
}

Task<std::expected<void, ManifestError>> write_cache(
    std::filesystem::path path, std::expected<std::string, utils::json::Error> text) {
    if (!text) {
        co_return std::unexpected(
            ManifestError{Kind::WriteFileJson,
                          utils::files::WriteFileJsonError::from_json(std::move(text.error()))});
    }
    auto written = co_await utils::files::write_file_atomic(std::move(path), *text);
    if (!written) {
        co_return std::unexpected(
            ManifestError{Kind::WriteFileJson,
                          utils::files::WriteFileJsonError::from_io(std::move(written.error()))});
    }
    co_return std::expected<void, ManifestError>{};
}

}  // namespace

std::string ManifestError::message() const {
    return fmt::format("{}: {}", fixed_text(kind),
                       std::visit([](const auto& e) { return e.message(); }, source));
}

std::string ManifestError::debug() const {
    return fmt::format("{}({})", kind_name(kind),
                       std::visit([](const auto& e) { return e.debug(); }, source));
}

Task<std::expected<InstanceManifest, ManifestError>> InstanceManifest::fetch(
    utils::http::Client client, utils::url::Url url, std::chrono::milliseconds overall_timeout) {
    auto request = utils::http::Request::get(url);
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
    return write_cache(std::move(path), utils::json::to_string(*this));
}

Task<std::expected<VanillaVersionManifest, ManifestError>> VanillaVersionManifest::fetch(
    utils::http::Client client, utils::url::Url url) {
    auto request = utils::http::Request::get(url);
    co_return co_await fetch_manifest<VanillaVersionManifest>(std::move(client),
                                                              std::move(request));
}

}  // namespace instance::manifest
