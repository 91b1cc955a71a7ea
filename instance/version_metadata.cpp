/*
 * Turns the libraries of a version document into file paths, URLs and check tasks, and words the
 * errors met on the way. A library name is split into its coordinate, and get_rel_path builds from
 * it the one relative path on which the local path, the repository URL and the folder of the
 * native jars are all based. get_check_tasks combines these for one library and stops at the first
 * failure. The error types pair a kind with a source, and their message() and debug() rely on the
 * two matching. The code here only computes values; it reads and downloads nothing itself.
 */
#include "instance/version_metadata.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "utils/error.hpp"

using instance::arguments::Arguments;
using instance::rules::OsArch;

namespace instance::version_metadata {

namespace {

using Kind = LibraryError::Kind;

// For the kinds that need no more than the library's name; the source stays std::monostate.
LibraryError library_error(Kind kind, std::string_view library) {
    return LibraryError{kind, std::string(library), {}};
}

LibraryError invalid_path(std::string_view library, std::string path) {
    return LibraryError{Kind::InvalidLibraryPath, std::string(library), std::move(path)};
}

// Indexed by the numeric value of LibraryError::Kind in debug(), so the order must stay that of
// the enum. A kind inserted in only one of the two places shifts the names after it.
constexpr std::array<std::string_view, 6> LIBRARY_KINDS = {
    "InvalidLibraryName", "MissingLibraryUrl", "InvalidNativeUrl", "InvalidLibraryPath", "Url",
    "PathsLibrary",
};

// The pieces are views into the name given to split_name and are valid only as long as that text
// lives.
struct Coordinate {
    std::string_view group;
    std::string_view artifact;
    std::string_view version;
    std::string_view classifier;
};

// Splits at each ":" and accepts three or four pieces. Pieces may come back empty: "g:a:1:" has an
// empty fourth one and so counts as a name without classifier, while an empty group, artifact or
// version is left to the path check in get_rel_path.
std::optional<Coordinate> split_name(std::string_view name) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // Stops once a fifth piece is found, which is enough to know that the name is too long;
    // "a:b:c:d:e:f" is refused without splitting the rest.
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
    // Cuts the version at the first "@jar", so "1.0@jar" becomes "1.0". Only the version piece is
    // looked at; a classifier keeps its text.
    if (auto at = c.version.find("@jar"); at != std::string_view::npos) {
        c.version = c.version.substr(0, at);
    }
    return c;
}

}  // namespace

// ---- download entries ----

std::expected<utils::url::Url, utils::json::Error> DownloadUrl::read(utils::json::Reader& r) {
    // Viewed, not copied: the URL keeps its own text.
    auto text = r.read_string_view("a string");
    if (!text) {
        return std::unexpected(std::move(text.error()));
    }
    // A Url can't be empty, so "" is swapped for the placeholder, which has a scheme and therefore
    // parses. write() turns it back, and the document's "" survives a round trip.
    auto url = utils::url::parse(text->empty() ? EMPTY_URL_PLACEHOLDER : *text);
    if (!url) {
        return std::unexpected(r.error(std::string(url.error().message())));
    }
    return std::move(*url);
}

utils::json::Value DownloadUrl::write(const utils::url::Url& url) {
    // Recognises the placeholder by its exact text, so it must be a URL that the parser gives back
    // unchanged.
    return url.as_str() == EMPTY_URL_PLACEHOLDER ? std::string() : url.as_str();
}

utils::files::CheckTask get_check_task(const Download& download, fs::path target) {
    std::optional<std::string> sha1;
    // The document's "" for an unknown digest becomes an absent one here, because CheckTask
    // expresses that with an empty optional.
    if (!download.sha1.empty()) {
        sha1 = download.sha1;
    }
    return utils::files::CheckTask{download.url, std::move(sha1), std::move(target), download.size};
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
            return fmt::format("library '{}': invalid library path '{}'", library,
                               utils::error::cause_message(source));
        case Kind::Url:
            return fmt::format("library '{}': failed to construct download URL: {}", library,
                               utils::error::cause_message(source));
        case Kind::PathsLibrary:
            return fmt::format("library '{}': failed to construct library path: {}", library,
                               utils::error::cause_message(source));
    }
    // Every kind returns above, so this is reached only with a value outside the enum. Leaving out
    // a default case lets the compiler warn when a new kind has no text.
    return {};
}

std::string LibraryError::debug() const {
    std::string out =
        fmt::format("{} {{ library: {}", LIBRARY_KINDS[static_cast<std::size_t>(kind)],
                    utils::json::quoted(library));
    // For this kind the source holds the refused path itself, not a lower error, hence the
    // separate label.
    if (kind == Kind::InvalidLibraryPath) {
        out += fmt::format(", path: {}", utils::error::cause_debug(source));
    }
    // These two kinds can also be built without a lower error; the field is then left out instead
    // of being printed empty.
    if ((kind == Kind::Url || kind == Kind::PathsLibrary) &&
        !std::holds_alternative<std::monostate>(source)) {
        out += fmt::format(", source: {}", utils::error::cause_debug(source));
    }
    return out + " }";
}

// Works on text alone. "org.example:core:1.2:linux" gives
// "org/example/core/1.2/core-1.2-linux.jar", and without the classifier the file is
// "core-1.2.jar".
std::expected<std::string, LibraryError> get_rel_path(std::string_view name) {
    auto c = split_name(name);
    if (!c) {
        return std::unexpected(library_error(Kind::InvalidLibraryName, name));
    }
    std::string group(c->group);
    // Done before the path check, so no folder made from the group can contain a dot; a group of
    // ".." turns into separators, not into a parent folder.
    std::replace(group.begin(), group.end(), '.', '/');
    std::string suffix = c->classifier.empty() ? "" : fmt::format("-{}", c->classifier);
    std::string rel = fmt::format("{}/{}/{}/{}-{}{}.jar", group, c->artifact, c->version,
                                  c->artifact, c->version, suffix);
    // Only the group's dots make folders: a "/" elsewhere would too.
    bool single = c->artifact.find('/') == std::string_view::npos &&
                  c->version.find('/') == std::string_view::npos &&
                  c->classifier.find('/') == std::string_view::npos;
    // The slash test is needed beside check_relative, because a slash inside a piece can still
    // give a well-formed path: "g:x/y:1" would become "g/x/y/1/x/y-1.jar". The path is built
    // before it is checked so that the error can show it.
    if (!single || !utils::paths::check_relative(rel)) {
        return std::unexpected(invalid_path(name, std::move(rel)));
    }
    return rel;
}

std::expected<fs::path, LibraryError> get_path(std::string_view name, const fs::path& data_dir) {
    auto rel = get_rel_path(name);
    if (!rel) {
        return std::unexpected(std::move(rel.error()));
    }
    auto path = utils::paths::join_relative(data_dir / utils::paths::LibrariesDir::root(), *rel);
    if (!path) {
        return std::unexpected(invalid_path(name, std::move(*rel)));
    }
    return std::move(*path);
}

// Looks only at `url`, not at `downloads`; get_check_tasks calls it just for libraries without
// `downloads`. A missing base is reported before the name is examined.
std::expected<utils::url::Url, LibraryError> get_inferred_url(const Library& library) {
    if (!library.url) {
        return std::unexpected(library_error(Kind::MissingLibraryUrl, library.name));
    }
    auto rel = get_rel_path(library.name);
    if (!rel) {
        return std::unexpected(std::move(rel.error()));
    }
    // Resolution replaces whatever follows the last "/" of the base path. A base path of "/maven/"
    // keeps its folder, while "/maven" is resolved to "/g/a/1/a-1.jar".
    auto url = utils::url::join(*library.url, *rel);
    if (!url) {
        return std::unexpected(LibraryError{Kind::Url, library.name, url.error()});
    }
    return std::move(*url);
}

// The architecture is compared exactly. "linux" with "arm64" gives "linux-arm64"; any other
// spelling or architecture, such as "x86_64", gives plain "linux".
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
    // Keeps the version folder and drops the jar name: "g/a/1/a-1.jar" becomes "g/a/1". A path
    // from get_rel_path contains a "/" in every case, so rfind finds one.
    std::string version_dir = rel->substr(0, rel->rfind('/'));
    std::string url_path = download.url.path();
    // Without a "/" in the path, rfind returns npos and npos + 1 wraps to 0, so the whole path is
    // taken. The placeholder for an empty URL has an empty path, hence an empty file name, and is
    // refused below.
    std::string file_name = url_path.substr(url_path.rfind('/') + 1);
    std::string out = utils::paths::Rel::join(
        utils::paths::Rel::join(
            utils::paths::Rel::join(utils::paths::LibrariesDir::root(), version_dir), classifier),
        file_name);
    // The classifier is a folder and the file keeps the server's name: both
    // must stay single names, and a URL without a file name names no file.
    if (!utils::paths::check_name(classifier) || !utils::paths::check_name(file_name)) {
        return std::unexpected(invalid_path(name, std::move(out)));
    }
    return out;
}

std::expected<std::vector<utils::files::CheckTask>, LibraryError> get_check_tasks(
    const Library& library, const fs::path& data_dir, const std::optional<OsArch>& platform) {
    std::vector<utils::files::CheckTask> tasks;
    // Three cases for the main jar: without `downloads` it comes from the Maven repository, with
    // an artifact entry from that entry, and with `downloads` but no artifact there is no main jar
    // and only natives may follow.
    if (!library.downloads) {
        auto url = get_inferred_url(library);
        if (!url) {
            return std::unexpected(std::move(url.error()));
        }
        auto path = get_path(library.name, data_dir);
        if (!path) {
            return std::unexpected(std::move(path.error()));
        }
        // Digest and size come from the library itself here and may both be absent, unlike those
        // of a download entry, whose size is always set.
        tasks.push_back(
            utils::files::CheckTask{std::move(*url), library.sha1, std::move(*path), library.size});
    } else if (library.downloads->artifact) {
        // The place on disk follows from the library's name in this case too; only URL, digest and
        // size are taken from the entry.
        auto path = get_path(library.name, data_dir);
        if (!path) {
            return std::unexpected(std::move(path.error()));
        }
        tasks.push_back(get_check_task(*library.downloads->artifact, std::move(*path)));
    }

    // A native jar needs both maps: `natives` names the classifier for a platform, and
    // `classifiers` holds its download. If either is missing, the main jar is all there is.
    if (!library.natives || !library.downloads || !library.downloads->classifiers ||
        library.downloads->classifiers->empty()) {
        return tasks;
    }
    const auto& classifiers = *library.downloads->classifiers;
    // Appends the task for one classifier to `tasks`. It hands its failure back as a value,
    // because a return inside the lambda doesn't leave get_check_tasks; each caller has to pass
    // the error on.
    auto add_native = [&](const std::string& classifier) -> std::expected<void, LibraryError> {
        auto download = classifiers.find(classifier);
        // A classifier named in `natives` but without a download is skipped, not treated as an
        // error.
        if (download == classifiers.end()) {
            return {};
        }
        auto rel = get_native_rel_path(library.name, classifier, download->second);
        if (!rel) {
            return std::unexpected(std::move(rel.error()));
        }
        // `rel` already begins with the libraries folder, so it is joined to the data directory
        // itself; get_path, by contrast, has to add that folder.
        auto path = utils::paths::join_relative(data_dir, *rel);
        if (!path) {
            return std::unexpected(invalid_path(library.name, std::move(*rel)));
        }
        tasks.push_back(get_check_task(download->second, std::move(*path)));
        return {};
    };
    if (platform) {
        // One exact lookup without a fallback: on "linux" with "arm64" only the key "linux-arm64"
        // counts, and a map that has just "linux" adds no native jar.
        auto classifier = library.natives->find(get_arch_os_name(platform->os, platform->arch));
        if (classifier != library.natives->end()) {
            if (auto added = add_native(classifier->second); !added) {
                return std::unexpected(std::move(added.error()));
            }
        }
    } else {
        // Each key adds its own task, so two platforms that share a classifier yield the same file
        // twice.
        for (const auto& [key, classifier] : *library.natives) {
            if (auto added = add_native(classifier); !added) {
                return std::unexpected(std::move(added.error()));
            }
        }
    }
    return tasks;
}

// ---- version documents ----

std::expected<VersionMetadata, utils::json::Error> parse(std::string_view bytes) {
    return utils::json::from_str<VersionMetadata>(bytes);
}

namespace {

using VKind = VersionMetadataError::Kind;

// Lists the kinds in the order of the enum; keep both in step. The text is used by message(), the
// name by the default branch of debug().
constexpr std::array<utils::error::KindText, 14> KINDS = {{
    {"LibraryInVersion", "failed while processing library metadata"},
    {"Library", "failed while processing version library metadata"},
    {"ReadFileParsed", "failed to read local version metadata JSON"},
    {"Http", "network request failed while fetching version metadata"},
    {"DownloadCheckIo", "failed to check local version metadata state"},
    {"DownloadFileParsed", "failed to parse downloaded version metadata JSON"},
    {"HashStruct", "failed to hash version metadata for manifest"},
    {"MissingMinecraftArguments", "missing minecraft arguments for legacy version metadata"},
    {"WriteFileJson", "failed to write version metadata JSON file"},
    {"DownloadLibrary", "failed to download library"},
    {"HashFileIo", "failed to hash local library file"},
    {"AssetsMetadata", "failed to gather assets metadata check tasks"},
    {"InvalidVersionId", "invalid version id"},
    {"BaseUrl", "failed to build a download URL below the base URL"},
}};

// A library's failure in a document, a download or a file is told by its
// lower error; the kind's text names what it concerns.
struct CauseText : utils::error::Cause {
    using Cause::operator();
    // These overloads unwrap the types that carry extra context and pass the inner error to the
    // inherited operators. The using declaration above is needed for that: without it, the
    // overloads declared here would hide the inherited ones.
    std::string operator()(const VersionMetadataError::InVersion& in) const {
        return (*this)(in.library);
    }
    std::string operator()(const VersionMetadataError::LibraryDownload& download) const {
        return (*this)(download.error);
    }
    std::string operator()(const VersionMetadataError::LibraryFile& file) const {
        return (*this)(file.io);
    }
};

}  // namespace

std::string VersionMetadataError::message() const {
    using utils::error::carried;
    using utils::error::with_cause;
    // The inner braces initialise the Cause base: false selects the message form, and debug()
    // passes true. The cause is computed for every kind, before it is known whether the text uses
    // it.
    std::string cause = std::visit(CauseText{{false}}, source);
    std::string_view text = utils::error::of(KINDS, kind).text;
    switch (kind) {
        case VKind::LibraryInVersion:
            // carried<InVersion> relies on the source holding that type. wrap() doesn't check the
            // pairing, so whoever creates the error must give each kind its matching source; the
            // same goes for LibraryDownload and LibraryFile below.
            return fmt::format("version '{}': {}", carried<InVersion>(source).version_id,
                               with_cause(text, cause));
        case VKind::MissingMinecraftArguments:
            return std::string(text);
        case VKind::DownloadLibrary:
            // The URL stands in the middle of the sentence, so the kind's text is extended before
            // the cause is added. User name and password are left out of it, here and in debug().
            return with_cause(fmt::format("{} {} to hash it", text,
                                          carried<LibraryDownload>(source).url.without_userinfo()),
                              cause);
        case VKind::HashFileIo:
            return with_cause(
                fmt::format("{} {}", text, carried<LibraryFile>(source).path.string()), cause);
        default:
            return with_cause(text, cause);
    }
}

std::string VersionMetadataError::debug() const {
    using utils::error::carried;
    std::string cause = std::visit(CauseText{{true}}, source);
    switch (kind) {
        case VKind::LibraryInVersion:
            return fmt::format("LibraryInVersion {{ version_id: {}, source: {} }}",
                               utils::json::quoted(carried<InVersion>(source).version_id), cause);
        case VKind::MissingMinecraftArguments:
            return "MissingMinecraftArguments";
        case VKind::DownloadLibrary:
            return fmt::format(
                "DownloadLibrary {{ url: {}, source: {} }}",
                utils::json::quoted(carried<LibraryDownload>(source).url.without_userinfo()),
                cause);
        case VKind::HashFileIo:
            return fmt::format("HashFileIo {{ path: {}, source: {} }}",
                               utils::json::quoted(carried<LibraryFile>(source).path.string()),
                               cause);
        default:
            // Kinds whose source has no context of its own share one form, the name followed by
            // the cause in parentheses, such as "Http(...)".
            return fmt::format("{}({})", utils::error::of(KINDS, kind).name, cause);
    }
}

std::expected<Arguments, VersionMetadataError> get_arguments(const VersionMetadata& version) {
    // Presence decides, not content: an "arguments" entry with empty lists still wins over a
    // "minecraftArguments" line. The caller gets a copy and may change it without touching the
    // document.
    if (version.arguments) {
        return *version.arguments;
    }
    // Only an absent line is an error; an empty one is passed on to legacy_arguments.
    if (!version.minecraft_arguments) {
        return std::unexpected(VersionMetadataError::missing_minecraft_arguments());
    }
    return arguments::legacy_arguments(*version.minecraft_arguments);
}

}  // namespace instance::version_metadata
