/*
 * Loads and saves an instance's metadata document and answers queries over its chain of version
 * documents. Loading uses the stored file while its hash still matches and the network otherwise;
 * it writes nothing, which is left to the save. Failures of the lower layers are wrapped in one
 * error type, whose kind selects a fixed text from a table. The queries leave the document
 * unchanged: libraries are gathered from the last version to the first, arguments from the first
 * to the last, and the Java version comes from the first alone.
 */
#include "instance/instance_metadata.hpp"

#include <array>
#include <unordered_map>

#include "instance/overrides.hpp"
#include "utils/error.hpp"

using utils::paths::InstanceDirFS;

using auth::providers::AuthProviderConfig;
using instance::version_metadata::Library;
using utils::runtime::Task;

namespace instance::instance_metadata {

namespace {

// Holds the enumerators of Kind by name and in their order. A kind added there needs its row here
// and a larger array size, so keep the two in step.
constexpr std::array<utils::error::KindText, 22> KIND_TEXTS = {{
    {"MissingAssetIndex", "Missing asset index"},
    {"MissingClientDownload", "Missing client download"},
    {"MissingVersionMetadata", "Missing version metadata"},
    {"ReadFileIo", "io error"},
    {"Json", "failed to parse instance metadata JSON"},
    {"DownloadFileParsed", "failed to download instance metadata JSON"},
    {"FetchFileParsed", "failed to fetch instance metadata JSON"},
    {"VersionMetadata", "failed while processing version metadata"},
    {"Library", "failed while processing version library metadata"},
    {"AssetsMetadata", "failed while processing asset metadata"},
    {"DownloadFile", "failed to download asset index file"},
    {"ReadFileParsed", "failed to read local JSON file"},
    {"ParseUrl", "failed to build asset object URL"},
    {"HashStruct", "failed to hash instance metadata for manifest"},
    {"WriteFileJson", "failed to write instance metadata JSON file"},
    {"Manifest", "failed while building manifest metadata"},
    {"MissingObject", "missing object in include entry"},
    {"PathMismatch", "include entry and object paths do not match"},
    {"ModSync", "mod sync failed"},
    {"GetDownloadTasks", "failed while checking local files for download"},
    {"UnsafePath", "refused a path of the instance metadata"},
    {"LinkOutsideGameDir",
     "refused a path below a symbolic link that leads outside the game directory"},
}};

}  // namespace

std::string InstanceMetadataError::message() const {
    return utils::error::kind_message(KIND_TEXTS, kind, utils::error::carries_something(source),
                                      source);
}

std::string InstanceMetadataError::debug() const {
    return utils::error::kind_debug(KIND_TEXTS, kind, utils::error::carries_something(source),
                                    source);
}

bool InstanceMetadataError::has_source() const {
    // A string payload is a path and not a lower error, so a MissingObject that carries
    // "mods/a.jar" has no source even though its message shows the path.
    return !std::holds_alternative<std::monostate>(source) &&
           !std::holds_alternative<std::string>(source);
}

namespace {

// Awaits the write of "meta.json" and words its failure as the document's.
Task<std::expected<void, InstanceMetadataError>> finish_save(
    Task<std::expected<void, utils::files::WriteFileJsonError>> write) {
    // The write task is a by-value parameter and so lives in this coroutine's frame, which lets
    // save return before the write has finished.
    auto written = co_await std::move(write);
    if (!written) {
        co_return std::unexpected(
            InstanceMetadataError::write_file_json(std::move(written.error())));
    }
    co_return std::expected<void, InstanceMetadataError>{};
}

}  // namespace

std::expected<InstanceMetadata, utils::json::Error> InstanceMetadata::deserialize(
    std::string_view bytes) {
    return utils::json::from_str<InstanceMetadata>(bytes);
}

std::expected<std::string, utils::json::Error> InstanceMetadata::serialize() const {
    return utils::json::to_string(*this);
}

Task<std::expected<InstanceMetadata, InstanceMetadataError>> InstanceMetadata::read_local(
    InstanceDirFS dir) {
    auto read = co_await utils::files::read_file_parsed<InstanceMetadata>(dir.meta_path());
    if (!read) {
        co_return std::unexpected(InstanceMetadataError::read_file_parsed(std::move(read.error())));
    }
    co_return std::move(*read);
}

Task<std::expected<void, InstanceMetadataError>> InstanceMetadata::save(InstanceDirFS dir) const {
    // Serialised here, before the task starts: the document need not outlive it.
    return finish_save(utils::files::write_file_json(dir.meta_path(), *this));
}

Task<std::expected<InstanceMetadata, InstanceMetadataError>> InstanceMetadata::read_or_fetch(
    utils::http::Client client, utils::url::Url metadata_url, std::string sha1, InstanceDirFS dir) {
    // Named values rather than temporaries inside the awaits: GCC 12 destroys
    // some temporaries of a co_await expression twice.
    utils::files::CheckTask check{metadata_url, sha1, dir.meta_path(), std::nullopt};
    // The check was built from copies of the URL and the hash, because both are needed again for
    // the fetch below.
    auto download = co_await utils::files::get_download_task(std::move(check));
    if (!download) {
        co_return std::unexpected(InstanceMetadataError::get_download_tasks(
            utils::files::GetDownloadTasksError::from_io(std::move(download.error()))));
    }
    // No task means that the stored file already has the wanted hash. If reading it then fails,
    // that error is returned; there is no second attempt over the network.
    if (!*download) {
        auto stored = co_await read_local(dir);
        co_return stored;
    }
    utils::files::ExpectedContent expected{std::nullopt, std::move(sha1)};
    auto fetched = co_await utils::files::fetch_file_parsed<InstanceMetadata>(
        std::move(client), std::move(metadata_url), std::move(expected));
    if (!fetched) {
        co_return std::unexpected(
            InstanceMetadataError::fetch_file_parsed(std::move(fetched.error())));
    }
    co_return std::move(*fetched);
}

LibraryKey library_key(std::string_view name) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t colon = name.find(':', start);
        // For the last part colon is npos, and substr cuts the oversized count at the end of the
        // name. An empty name therefore gives one empty part.
        parts.push_back(name.substr(start, colon - start));
        if (colon == std::string_view::npos) {
            break;
        }
        start = colon + 1;
    }
    if (parts.size() == 1) {
        return {std::string(name), {}};
    }
    // Padding makes parts[2] exist for "g:a" too, which gets key "g:a" and an empty version.
    // "g:a:1.0" becomes four parts and gives key "g:a:" with version "1.0", while "g:a:1.0:x"
    // gives "g:a:x", so an artifact and its classified variant are versioned apart.
    if (parts.size() != 4) {
        parts.emplace_back();
    }
    LibraryKey out;
    out.version = std::string(parts[2]);
    parts.erase(parts.begin() + 2);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            out.key += ':';
        }
        out.key += parts[i];
    }
    return out;
}

std::vector<Library> InstanceMetadata::get_libraries_with_overrides(
    const rules::OsArch& platform) const {
    std::vector<Library> out;
    // Shared by the whole chain, so a loader's version of an artifact wins
    // over the game's.
    std::unordered_map<std::string, std::string> version_of;
    for (auto v = versions.rbegin(); v != versions.rend(); ++v) {
        // Either way this is a separate list, so moving entries out of it below leaves the
        // document intact. The flag keeps the overrides from being applied a second time.
        std::vector<Library> libraries =
            overrides_applied ? v->libraries : overrides::with_overrides(v->libraries, v->id);
        for (auto& library : libraries) {
            // Tested before the key is recorded; otherwise an entry for another platform could
            // claim the version and shut out one that applies here.
            if (library.rules && !rules::rules_apply(*library.rules, platform.os, platform.arch)) {
                continue;
            }
            auto [key, version] = library_key(library.name);
            auto [known, fresh] = version_of.try_emplace(std::move(key), version);
            // If the last document lists "g:a:2.0" and the first "g:a:1.0", the key "g:a:" is held
            // by 2.0 and 1.0 is dropped. A further "g:a:2.0" entry passes, since its version is
            // equal.
            if (!fresh && known->second != version) {
                continue;
            }
            out.push_back(std::move(library));
        }
    }
    return out;
}

std::vector<Library> InstanceMetadata::get_libraries_with_overrides() const {
    return get_libraries_with_overrides(rules::build_os_arch());
}

std::expected<arguments::Arguments, InstanceMetadataError> InstanceMetadata::get_arguments() const {
    // front() is undefined on an empty vector, so this has to come first.
    if (versions.empty()) {
        return std::unexpected(InstanceMetadataError::missing_version_metadata());
    }
    auto result = version_metadata::get_arguments(versions.front());
    if (!result) {
        return std::unexpected(InstanceMetadataError::version_metadata(std::move(result.error())));
    }
    for (std::size_t i = 1; i < versions.size(); ++i) {
        const auto& version = versions[i];
        // A document with both forms counts as the newer one, and a document with neither adds
        // nothing.
        if (version.arguments) {
            result->game.insert(result->game.end(), version.arguments->game.begin(),
                                version.arguments->game.end());
            result->jvm.insert(result->jvm.end(), version.arguments->jvm.begin(),
                               version.arguments->jvm.end());
        } else if (version.minecraft_arguments) {
            auto own = version_metadata::get_arguments(version);
            if (!own) {
                return std::unexpected(
                    InstanceMetadataError::version_metadata(std::move(own.error())));
            }
            // For a chain of A, B with lists, C in the legacy form and D with lists, the result is
            // C's arguments followed by D's; those of A and B are gone.
            result = std::move(own);
        }
    }
    return std::move(*result);
}

std::string InstanceMetadata::get_java_version() const {
    // Later documents are not consulted, even when the first one names no Java version.
    if (!versions.empty() && versions.front().java_version) {
        return std::to_string(versions.front().java_version->major_version);
    }
    return "8";
}

std::expected<std::optional<fs::path>, InstanceMetadataError>
InstanceMetadata::authlib_injector_path(const fs::path& data_dir,
                                        const AuthProviderConfig& provider) const {
    // Comes before the path is built, so a malformed library name is no error for a provider that
    // needs no agent.
    if (!auth::providers::get_injector_url(provider)) {
        return std::nullopt;
    }
    // Only a downloads section without an artifact ends here. An entry with no such section goes
    // on and gets its path from its name.
    if (authlib_injector.downloads && !authlib_injector.downloads->artifact) {
        return std::nullopt;
    }
    auto path = version_metadata::get_path(authlib_injector.name, data_dir);
    if (!path) {
        return std::unexpected(InstanceMetadataError::library(std::move(path.error())));
    }
    return std::optional<fs::path>(std::move(*path));
}

}  // namespace instance::instance_metadata
