#include "instance/version_metadata.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace instance::version_metadata {

namespace {

using Kind = LibraryError::Kind;

LibraryError library_error(Kind kind, std::string_view library) {
    return LibraryError{kind, std::string(library), {}, {}};
}

LibraryError invalid_path(std::string_view library, std::string path) {
    return LibraryError{Kind::InvalidLibraryPath, std::string(library), std::move(path), {}};
}

std::string_view kind_name(Kind kind) {
    switch (kind) {
        case Kind::InvalidLibraryName:
            return "InvalidLibraryName";
        case Kind::MissingLibraryUrl:
            return "MissingLibraryUrl";
        case Kind::InvalidNativeUrl:
            return "InvalidNativeUrl";
        case Kind::InvalidLibraryPath:
            return "InvalidLibraryPath";
        case Kind::Url:
            return "Url";
        case Kind::PathsLibrary:
            return "PathsLibrary";
    }
    return "LibraryError";
}

// A component of a path below the libraries directory: a plain name that
// cannot climb out of or escape its folder.
bool is_plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool is_plain_relative(std::string_view relative) {
    std::size_t start = 0;
    while (true) {
        std::size_t end = relative.find('/', start);
        if (!is_plain_name(
                relative.substr(start, end == std::string_view::npos ? end : end - start))) {
            return false;
        }
        if (end == std::string_view::npos) {
            return true;
        }
        start = end + 1;
    }
}

struct Coordinate {
    std::string_view group;
    std::string_view artifact;
    std::string_view version;
    std::string_view classifier;
};

std::optional<Coordinate> split_name(std::string_view name) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (pieces.size() <= 4) {
        std::size_t end = name.find(':', start);
        pieces.push_back(name.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    if (pieces.size() < 3 || pieces.size() > 4) {
        return std::nullopt;
    }
    Coordinate c{pieces[0], pieces[1], pieces[2], pieces.size() == 4 ? pieces[3] : ""};
    if (auto at = c.version.find("@jar"); at != std::string_view::npos) {
        c.version = c.version.substr(0, at);
    }
    return c;
}

}  // namespace

// ---- download entries ----

std::expected<utils::url::Url, utils::json::Error> DownloadUrl::read(utils::json::Reader& r) {
    auto text = r.read_string("a string");
    if (!text) {
        return std::unexpected(std::move(text.error()));
    }
    auto url = utils::url::parse(text->empty() ? EMPTY_URL_PLACEHOLDER : *text);
    if (!url) {
        return std::unexpected(r.error(std::string(url.error().message())));
    }
    return std::move(*url);
}

utils::json::Value DownloadUrl::write(const utils::url::Url& url) {
    return url.as_str() == EMPTY_URL_PLACEHOLDER ? std::string() : url.as_str();
}

// ---- libraries ----

std::string LibraryError::message() const {
    switch (kind) {
        case Kind::InvalidLibraryName:
            return fmt::format(
                "library '{}': invalid library name (expected "
                "group:artifact:version[:classifier], got {})",
                library, utils::json::quoted(library));
        case Kind::MissingLibraryUrl:
            return fmt::format(
                "library '{}': missing download URL (no `url` base URL and no "
                "`downloads.artifact`)",
                library);
        case Kind::InvalidNativeUrl:
            return fmt::format("library '{}': invalid native URL in classifier download", library);
        case Kind::InvalidLibraryPath:
            return fmt::format("library '{}': invalid library path '{}'", library, path);
        case Kind::Url:
            return fmt::format("library '{}': failed to construct download URL: {}", library,
                               url_error ? url_error->message() : std::string_view());
        case Kind::PathsLibrary:
            return fmt::format("library '{}': failed to construct library path: {}", library, path);
    }
    return {};
}

std::string LibraryError::debug() const {
    std::string out =
        fmt::format("{} {{ library: {}", kind_name(kind), utils::json::quoted(library));
    if (kind == Kind::InvalidLibraryPath) {
        out += fmt::format(", path: {}", utils::json::quoted(path));
    }
    if (kind == Kind::Url && url_error) {
        out += fmt::format(", source: {}", url_error->message());
    }
    return out + " }";
}

std::expected<std::string, LibraryError> get_rel_path(std::string_view name) {
    auto c = split_name(name);
    if (!c) {
        return std::unexpected(library_error(Kind::InvalidLibraryName, name));
    }
    std::string group(c->group);
    std::replace(group.begin(), group.end(), '.', '/');
    std::string suffix = c->classifier.empty() ? "" : fmt::format("-{}", c->classifier);
    std::string rel = fmt::format("{}/{}/{}/{}-{}{}.jar", group, c->artifact, c->version,
                                  c->artifact, c->version, suffix);
    // Only the group's dots make folders: a "/" elsewhere would too.
    bool single = c->artifact.find('/') == std::string_view::npos &&
                  c->version.find('/') == std::string_view::npos &&
                  c->classifier.find('/') == std::string_view::npos;
    if (!single || !is_plain_relative(rel)) {
        return std::unexpected(invalid_path(name, std::move(rel)));
    }
    return rel;
}

std::expected<fs::path, LibraryError> get_path(std::string_view name, const fs::path& data_dir) {
    auto rel = get_rel_path(name);
    if (!rel) {
        return std::unexpected(std::move(rel.error()));
    }
    fs::path out = data_dir / "libraries";
    for (std::size_t start = 0;;) {
        std::size_t end = rel->find('/', start);
        out /= rel->substr(start, end == std::string::npos ? end : end - start);
        if (end == std::string::npos) {
            return out;
        }
        start = end + 1;
    }
}

std::expected<utils::url::Url, LibraryError> get_inferred_url(const Library& library) {
    if (!library.url) {
        return std::unexpected(library_error(Kind::MissingLibraryUrl, library.name));
    }
    auto rel = get_rel_path(library.name);
    if (!rel) {
        return std::unexpected(std::move(rel.error()));
    }
    auto url = utils::url::join(*library.url, *rel);
    if (!url) {
        return std::unexpected(LibraryError{Kind::Url, library.name, {}, url.error()});
    }
    return std::move(*url);
}

std::string get_arch_os_name(std::string_view os, std::string_view arch) {
    if (arch == "arm64") {
        return fmt::format("{}-arm64", os);
    }
    if (arch == "arm32") {
        return fmt::format("{}-arm32", os);
    }
    return std::string(os);
}

std::expected<std::string, LibraryError> get_native_rel_path(std::string_view name,
                                                             std::string_view classifier,
                                                             const Download& download) {
    auto rel = get_rel_path(name);
    if (!rel) {
        return std::unexpected(std::move(rel.error()));
    }
    std::string version_dir = rel->substr(0, rel->rfind('/'));
    std::string url_path = download.url.path();
    std::string file_name = url_path.substr(url_path.rfind('/') + 1);
    std::string out = fmt::format("libraries/{}/{}/{}", version_dir, classifier, file_name);
    // The classifier is a folder and the file keeps the server's name: both
    // must stay single names, and a URL without a file name names no file.
    if (!is_plain_name(classifier) || !is_plain_name(file_name)) {
        return std::unexpected(invalid_path(name, std::move(out)));
    }
    return out;
}

// ---- version documents ----

std::expected<VersionMetadata, utils::json::Error> parse(std::string_view bytes) {
    return utils::json::from_str<VersionMetadata>(bytes);
}

namespace {

using VKind = VersionMetadataError::Kind;

std::string_view kind_name(VKind kind) {
    switch (kind) {
        case VKind::LibraryInVersion:
            return "LibraryInVersion";
        case VKind::Library:
            return "Library";
        case VKind::ReadFileParsed:
            return "ReadFileParsed";
        case VKind::Http:
            return "Http";
        case VKind::DownloadCheckIo:
            return "DownloadCheckIo";
        case VKind::DownloadFileParsed:
            return "DownloadFileParsed";
        case VKind::HashStruct:
            return "HashStruct";
        case VKind::MissingMinecraftArguments:
            return "MissingMinecraftArguments";
        case VKind::WriteFileJson:
            return "WriteFileJson";
        case VKind::DownloadLibrary:
            return "DownloadLibrary";
        case VKind::HashFileIo:
            return "HashFileIo";
        case VKind::AssetsMetadata:
            return "AssetsMetadata";
    }
    return "VersionMetadataError";
}

std::string_view fixed_text(VKind kind) {
    switch (kind) {
        case VKind::LibraryInVersion:
            return "failed while processing library metadata";
        case VKind::Library:
            return "failed while processing version library metadata";
        case VKind::ReadFileParsed:
            return "failed to read local version metadata JSON";
        case VKind::Http:
            return "network request failed while fetching version metadata";
        case VKind::DownloadCheckIo:
            return "failed to check local version metadata state";
        case VKind::DownloadFileParsed:
            return "failed to parse downloaded version metadata JSON";
        case VKind::HashStruct:
            return "failed to hash version metadata for manifest";
        case VKind::MissingMinecraftArguments:
            return "missing minecraft arguments for legacy version metadata";
        case VKind::WriteFileJson:
            return "failed to write version metadata JSON file";
        case VKind::DownloadLibrary:
            return "failed to download library";
        case VKind::HashFileIo:
            return "failed to hash local library file";
        case VKind::AssetsMetadata:
            return "failed to gather assets metadata check tasks";
    }
    return "version metadata error";
}

struct SourceText {
    bool debug;
    std::string operator()(std::monostate) const { return {}; }
    template <class E>
    std::string operator()(const E& e) const {
        return debug ? e.debug() : e.message();
    }
};

}  // namespace

std::string VersionMetadataError::message() const {
    std::string cause = std::visit(SourceText{false}, source);
    switch (kind) {
        case VKind::LibraryInVersion:
            return fmt::format("version '{}': {}: {}", version_id, fixed_text(kind), cause);
        case VKind::MissingMinecraftArguments:
            return std::string(fixed_text(kind));
        case VKind::DownloadLibrary:
            return fmt::format("{} {} to hash it: {}", fixed_text(kind), url.without_userinfo(),
                               cause);
        case VKind::HashFileIo:
            return fmt::format("{} {}: {}", fixed_text(kind), path.string(), cause);
        default:
            return fmt::format("{}: {}", fixed_text(kind), cause);
    }
}

std::string VersionMetadataError::debug() const {
    std::string cause = std::visit(SourceText{true}, source);
    switch (kind) {
        case VKind::LibraryInVersion:
            return fmt::format("LibraryInVersion {{ version_id: {}, source: {} }}",
                               utils::json::quoted(version_id), cause);
        case VKind::MissingMinecraftArguments:
            return "MissingMinecraftArguments";
        case VKind::DownloadLibrary:
            return fmt::format("DownloadLibrary {{ url: {}, source: {} }}",
                               utils::json::quoted(url.without_userinfo()), cause);
        case VKind::HashFileIo:
            return fmt::format("HashFileIo {{ path: {}, source: {} }}",
                               utils::json::quoted(path.string()), cause);
        default:
            return fmt::format("{}({})", kind_name(kind), cause);
    }
}

std::expected<Arguments, VersionMetadataError> get_arguments(const VersionMetadata& version) {
    if (version.arguments) {
        return *version.arguments;
    }
    if (!version.minecraft_arguments) {
        return std::unexpected(VersionMetadataError::missing_minecraft_arguments());
    }
    return arguments::legacy_arguments(*version.minecraft_arguments);
}

}  // namespace instance::version_metadata
