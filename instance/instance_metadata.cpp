#include "instance/instance_metadata.hpp"

#include <array>

namespace instance::instance_metadata {

namespace {

struct KindText {
    std::string_view name;
    std::string_view message;
};

constexpr std::array<KindText, 20> KIND_TEXTS = {{
    {"MissingAssetIndex", "Missing asset index"},
    {"MissingClientDownload", "Missing client download"},
    {"MissingVersionMetadata", "Missing version metadata"},
    {"ReadFileIo", "io error: "},
    {"Json", "failed to parse instance metadata JSON: "},
    {"DownloadFileParsed", "failed to download instance metadata JSON: "},
    {"FetchFileParsed", "failed to fetch instance metadata JSON: "},
    {"VersionMetadata", "failed while processing version metadata: "},
    {"Library", "failed while processing version library metadata: "},
    {"AssetsMetadata", "failed while processing asset metadata: "},
    {"DownloadFile", "failed to download asset index file: "},
    {"ReadFileParsed", "failed to read local JSON file: "},
    {"ParseUrl", "failed to build asset object URL: "},
    {"HashStruct", "failed to hash instance metadata for manifest: "},
    {"WriteFileJson", "failed to write instance metadata JSON file: "},
    {"Manifest", "failed while building manifest metadata: "},
    {"MissingObject", "missing object in include entry: "},
    {"PathMismatch", "include entry and object paths do not match: "},
    {"ModSync", "mod sync failed: "},
    {"GetDownloadTasks", "failed while checking local files for download: "},
}};

struct SourceText {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(const std::string& path) const { return path; }
    std::string operator()(const utils::json::Error& e) const { return e.text(); }
    std::string operator()(const utils::url::ParseError& e) const {
        return std::string(e.message());
    }
    template <class E>
    std::string operator()(const E& e) const {
        return e.message();
    }
};

}  // namespace

std::string InstanceMetadataError::message() const {
    return std::string(KIND_TEXTS[static_cast<std::size_t>(kind)].message) +
           std::visit(SourceText{}, source);
}

std::string InstanceMetadataError::debug() const {
    std::string out(KIND_TEXTS[static_cast<std::size_t>(kind)].name);
    if (const auto* path = std::get_if<std::string>(&source)) {
        out += "(" + utils::json::quoted(*path) + ")";
    } else if (!std::holds_alternative<std::monostate>(source)) {
        out += "(" + std::visit(SourceText{}, source) + ")";
    }
    return out;
}

bool InstanceMetadataError::has_source() const {
    return !std::holds_alternative<std::monostate>(source) &&
           !std::holds_alternative<std::string>(source);
}

namespace {

Task<std::expected<void, InstanceMetadataError>> write_meta(
    std::expected<std::string, utils::json::Error> bytes, InstanceDirFS dir) {
    if (!bytes) {
        co_return std::unexpected(InstanceMetadataError::write_file_json(
            {file_io::WriteFileJsonError::Kind::Json, {}, std::move(bytes.error())}));
    }
    auto written = co_await utils::runtime::spawn_blocking(
        [&] { return file_io::write_file_atomic(dir.meta_path(), *bytes); });
    if (!written) {
        co_return std::unexpected(InstanceMetadataError::write_file_json(
            {file_io::WriteFileJsonError::Kind::Io, std::move(written.error())}));
    }
    co_return std::expected<void, InstanceMetadataError>{};
}

}  // namespace

Library default_authlib_injector_library() {
    return nullptr;
}

utils::url::Url default_resources_url_base() {
    return *utils::url::parse("https://resources.download.minecraft.net/");
}

std::expected<InstanceMetadata, utils::json::Error> InstanceMetadata::deserialize(
    std::string_view bytes) {
    return utils::json::from_str<InstanceMetadata>(bytes);
}

std::expected<std::string, utils::json::Error> InstanceMetadata::serialize() const {
    return utils::json::to_string(*this);
}

Task<std::expected<InstanceMetadata, InstanceMetadataError>> InstanceMetadata::read_local(
    InstanceDirFS dir) {
    co_return co_await utils::runtime::spawn_blocking(
        [&]() -> std::expected<InstanceMetadata, InstanceMetadataError> {
            auto read = file_io::read_file_parsed<InstanceMetadata>(dir.meta_path());
            if (!read) {
                return std::unexpected(
                    InstanceMetadataError::read_file_parsed(std::move(read.error())));
            }
            return std::move(*read);
        });
}

Task<std::expected<void, InstanceMetadataError>> InstanceMetadata::save(InstanceDirFS dir) const {
    return write_meta(serialize(), std::move(dir));
}

}  // namespace instance::instance_metadata
