#include "instance/assets.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "utils/error.hpp"

namespace instance::assets {

namespace fs = std::filesystem;

namespace {

using Kind = AssetsMetadataError::Kind;

constexpr std::array<utils::error::KindText, 8> KINDS = {{
    {"Http", "network request failed while fetching assets metadata"},
    {"DownloadCheckIo", "failed to determine whether asset index needs download"},
    {"DownloadFileParsed", "failed to parse downloaded assets metadata JSON"},
    {"ReadFileParsed", "failed to read local assets metadata JSON"},
    {"ParseUrl", "failed to build asset object URL"},
    {"WriteFileJson", "failed to write assets metadata JSON file"},
    {"InvalidIndexId", "invalid asset index id"},
    {"InvalidObjectHash", "invalid asset object hash"},
}};

// A refused hash is carried as text; it is shown quoted with what it should be.
struct CauseText : utils::error::Cause {
    using Cause::operator();
    std::string operator()(const std::string& hash) const {
        return fmt::format("{} (expected 40 lower-case hexadecimal digits)",
                           utils::json::quoted(hash));
    }
};

bool is_object_hash(std::string_view hash) {
    return hash.size() == 40 && std::all_of(hash.begin(), hash.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The failed step of reading or downloading the index, as the index's error.
AssetsMetadataError from_read_or_download(utils::files::ReadOrDownloadParsedError e) {
    using Step = utils::files::ReadOrDownloadParsedError::Kind;
    switch (e.kind) {
        case Step::Check:
            return {Kind::DownloadCheckIo,
                    std::get<utils::files::GetDownloadTasksError>(std::move(e.source))};
        case Step::Read:
            return {Kind::ReadFileParsed,
                    std::get<utils::files::ReadFileParsedError>(std::move(e.source))};
        case Step::Download:
            break;
    }
    return {Kind::DownloadFileParsed,
            std::get<utils::files::DownloadFileParsedError>(std::move(e.source))};
}

}  // namespace

std::string AssetsMetadataError::message() const {
    return utils::error::kind_message(KINDS, kind, true, source, CauseText{{false}});
}

std::string AssetsMetadataError::debug() const {
    return utils::error::kind_debug(KINDS, kind, true, source, CauseText{{true}});
}

std::expected<fs::path, AssetsMetadataError> get_asset_index_path(const fs::path& base,
                                                                  std::string_view id) {
    // The id itself must be a name; "<id>.json" then is one too.
    if (auto checked = utils::paths::check_name(id); !checked) {
        return std::unexpected(
            AssetsMetadataError{Kind::InvalidIndexId, std::move(checked.error())});
    }
    return utils::paths::Rel::attach(base, utils::paths::AssetsDir::asset_index_path("assets", id));
}

std::expected<utils::files::CheckTask, AssetsMetadataError> get_check_task(const AssetIndex& index,
                                                                           const fs::path& base) {
    auto path = get_asset_index_path(base, index.id);
    if (!path) {
        return std::unexpected(std::move(path.error()));
    }
    return utils::files::CheckTask{index.url, index.sha1, std::move(*path), std::nullopt};
}

utils::runtime::Task<std::expected<AssetsMetadata, AssetsMetadataError>> read_or_download(
    AssetIndex index, fs::path base, utils::http::Client client) {
    auto check = get_check_task(index, base);
    if (!check) {
        co_return std::unexpected(std::move(check.error()));
    }
    auto read = co_await utils::files::read_or_download_parsed<AssetsMetadata>(std::move(client),
                                                                               std::move(*check));
    if (!read) {
        co_return std::unexpected(from_read_or_download(std::move(read.error())));
    }
    co_return std::move(*read);
}

std::expected<std::vector<utils::files::CheckTask>, AssetsMetadataError> get_check_tasks(
    const AssetsMetadata& index, const fs::path& base,
    const utils::paths::ResourcesUrlBase& resources_url_base, bool force) {
    std::vector<utils::files::CheckTask> tasks;
    tasks.reserve(index.objects.size());
    for (const auto& [name, object] : index.objects) {
        if (!is_object_hash(object.hash)) {
            return std::unexpected(AssetsMetadataError{Kind::InvalidObjectHash, object.hash});
        }
        // A 40-digit hash always makes a key.
        auto key = utils::paths::asset_object_key(object.hash);
        if (!key) {
            return std::unexpected(AssetsMetadataError{Kind::InvalidObjectHash, object.hash});
        }
        auto url = resources_url_base.object_url(*key);
        if (!url) {
            return std::unexpected(AssetsMetadataError{Kind::ParseUrl, url.error()});
        }
        std::optional<std::string> sha1;
        if (force) {
            sha1 = object.hash;
        }
        tasks.push_back(utils::files::CheckTask{
            std::move(*url), std::move(sha1),
            utils::paths::Rel::attach(base, utils::paths::Rel::join("assets/objects", *key)),
            object.size});
    }
    return tasks;
}

}  // namespace instance::assets
