#pragma once

// Asset indexes: the document that maps every asset name of a game version
// to the hash and size of its file, and the hash-addressed object store
// under assets/objects that all versions share.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "utils/json.hpp"
#include "utils/url.hpp"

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
