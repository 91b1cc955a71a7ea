#pragma once

// Asset indexes: the document that maps every asset name of a game version
// to the hash and size of its file, and the hash-addressed object store
// under assets/objects that all versions share.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "utils/async/runtime.hpp"
#include "utils/files/files.hpp"
#include "utils/files/paths.hpp"
#include "utils/net/http.hpp"
#include "utils/net/url.hpp"
#include "utils/text/json.hpp"

namespace instance::assets {

// A version document's reference to its asset index. The id names the local
// file assets/indexes/<id>.json; the index is verified by SHA-1 alone.
struct AssetIndex {
    std::string id;
    std::string sha1;
    utils::url::Url url;
    bool operator==(const AssetIndex&) const = default;
};

// One asset file, stored as assets/objects/<first two hash digits>/<hash>.
struct ObjectData {
    std::string hash;
    std::optional<std::uint64_t> size;
    bool operator==(const ObjectData&) const = default;
};

// An asset index document. Only read: a stored index is the exact bytes that
// were downloaded.
struct AssetsMetadata {
    std::unordered_map<std::string, ObjectData> objects;
    bool operator==(const AssetsMetadata&) const = default;
};

struct AssetsMetadataError {
    enum class Kind {
        Http,
        DownloadCheckIo,
        DownloadFileParsed,
        ReadFileParsed,
        ParseUrl,
        WriteFileJson,
        // An index id or object hash from a document that names no file of
        // its folder.
        InvalidIndexId,
        InvalidObjectHash,
    };
    using Source =
        std::variant<utils::url::ParseError, utils::paths::UnsafePathError, utils::http::Error,
                     utils::files::GetDownloadTasksError, utils::files::DownloadFileParsedError,
                     utils::files::ReadFileParsedError, utils::files::WriteFileJsonError,
                     std::string>;

    Kind kind;
    Source source;  // InvalidObjectHash: the hash as given

    std::string message() const;
    std::string debug() const;
    bool operator==(const AssetsMetadataError&) const = default;
};

// <base>/assets/indexes/<id>.json; an id that is not a plain file name is
// refused.
std::expected<std::filesystem::path, AssetsMetadataError> get_asset_index_path(
    const std::filesystem::path& base, std::string_view id);

// The index file's check: its URL and SHA-1, no size.
std::expected<utils::files::CheckTask, AssetsMetadataError> get_check_task(
    const AssetIndex& index, const std::filesystem::path& base);

// The index of `index`: the local file when its SHA-1 matches, otherwise
// downloaded and stored there. Downloaded bytes must match the SHA-1 and
// parse before they replace the file; a body that does not is never stored.
utils::runtime::Task<std::expected<AssetsMetadata, AssetsMetadataError>> read_or_download(
    AssetIndex index, std::filesystem::path base, utils::http::Client client);

// One check per object, in the map's order: <base>/assets/objects/<xx>/<hash>
// from the resources base joined with "<xx>/<hash>" (a link's resolution, so
// a base without a final "/" loses its last segment). The SHA-1 is checked
// only with `force`; otherwise a present file passes on its size. Every hash
// must be 40 lower-case hexadecimal digits.
std::expected<std::vector<utils::files::CheckTask>, AssetsMetadataError> get_check_tasks(
    const AssetsMetadata& index, const std::filesystem::path& base,
    const utils::paths::ResourcesUrlBase& resources_url_base, bool force);

}  // namespace instance::assets

template <>
struct utils::json::Record<instance::assets::AssetIndex> {
    static constexpr std::string_view name = "AssetIndex";
    static constexpr auto fields = std::tuple{field("id", &instance::assets::AssetIndex::id),
                                              field("sha1", &instance::assets::AssetIndex::sha1),
                                              field("url", &instance::assets::AssetIndex::url)};
};

template <>
struct utils::json::Record<instance::assets::ObjectData> {
    static constexpr std::string_view name = "ObjectData";
    static constexpr auto fields = std::tuple{field("hash", &instance::assets::ObjectData::hash),
                                              field("size", &instance::assets::ObjectData::size)};
};

template <>
struct utils::json::Record<instance::assets::AssetsMetadata> {
    static constexpr std::string_view name = "AssetsMetadata";
    static constexpr auto fields =
        std::tuple{field("objects", &instance::assets::AssetsMetadata::objects)};
};
