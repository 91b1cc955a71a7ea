// The libraries a Forge or NeoForge installer generated, as library entries
// with download URLs under the publishing base URL.

#include <fmt/format.h>

#include "generate/instance.hpp"
#include "generate/loader/forge.hpp"
#include "instance/install_params.hpp"
#include "utils/error.hpp"
#include "utils/files/paths.hpp"
#include "utils/system/logging.hpp"
#include "utils/text/text.hpp"

using instance::version_metadata::Library;
using utils::runtime::Task;

namespace generate::instance {

namespace {

namespace files = utils::files;
namespace version_metadata = ::instance::version_metadata;
using LibsKind = ExtraForgeLibsError::Kind;

// Turns the jars found under the work folder's libraries directory into library entries with a
// name, hash, size and download URL. Each candidate is parsed first, which skips it, refuses it or
// derives its name from its folders; names covered elsewhere are then dropped, and the remaining
// jars are hashed in one call. Skips are logged at debug level, while the first error ends the run
// without a partial list. The result keeps the order of the candidates.
const utils::logging::Logger log{"generate::instance"};

std::unexpected<ExtraForgeLibsError> layout_error(LibsKind kind, std::string text) {
    return std::unexpected(ExtraForgeLibsError{kind, std::move(text)});
}

// Empty pieces are kept, so "a//b" gives three and an empty text gives one. The pieces are copies
// and stay valid when the caller later moves the text away.
std::vector<std::string> split_slashes(std::string_view rel) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = rel.find('/', start);
        out.emplace_back(rel.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) {
            return out;
        }
        start = end + 1;
    }
}

// Known names must match in full, version and classifier included, while the two installertools
// prefixes match any version. The closing colon keeps longer artifact names from matching.
bool covered_elsewhere(const std::string& name, const std::unordered_set<std::string>& known) {
    return known.contains(name) ||
           name.starts_with("net.neoforged.installertools:installertools:") ||
           name.starts_with("net.minecraftforge:installertools:");
}

}  // namespace

std::string ExtraForgeLibsError::message() const {
    switch (kind) {
        case LibsKind::BadLibraryName:
            return utils::error::with_cause("bad library name", text);
        case LibsKind::OutsideLibrariesDir:
            return utils::error::with_cause("extra forge library path is outside libraries dir",
                                            text);
        case LibsKind::InvalidLayout:
            return utils::error::with_cause("invalid forge library layout under libraries dir",
                                            text);
        case LibsKind::MissingFileName:
            return utils::error::with_cause("missing file name for path", text);
    }
    return text;
}

std::string GetExtraForgeLibsError::message() const {
    std::string cause = utils::error::cause_message(source);
    switch (kind) {
        case Kind::Io:
            return utils::error::with_cause("failed to read extra forge library metadata", cause);
        case Kind::ExtraForgeLibs:
            return utils::error::with_cause("failed to parse extra forge library paths", cause);
        case Kind::HashFiles:
            return utils::error::with_cause("failed to hash extra forge libraries", cause);
        case Kind::Url:
            return utils::error::with_cause("failed to build extra forge library URL", cause);
    }
    return cause;
}

// Has three outcomes: an empty optional for something that is not a jar file, an error for a jar
// in the wrong place or with the wrong name, and otherwise the parsed library. The skip is decided
// first, so a stray file outside the folder is no error.
std::expected<std::optional<ParsedExtraLib>, ExtraForgeLibsError> parse_extra_forge_lib(
    const fs::path& candidate, const fs::path& libraries_dir) {
    std::error_code ec;
    // The error_code form does not throw; a candidate that is missing or cannot be examined is
    // skipped like a non-jar.
    auto status = fs::status(candidate, ec);
    if (ec || !fs::is_regular_file(status) ||
        !::instance::install_params::is_jar_name(candidate.filename().native())) {
        log.debug("Skipping non-jar file: {}", candidate.string());
        return std::nullopt;
    }
    auto rest = utils::paths::rest_within(candidate, libraries_dir);
    if (!rest) {
        return layout_error(LibsKind::OutsideLibrariesDir, candidate.string());
    }
    std::string rel = utils::text::lossy_utf8(rest->native());
    // Makes the later split and the URL see one kind of separator.
    std::ranges::replace(rel, '\\', '/');
    auto components = split_slashes(rel);
    std::size_t n = components.size();
    if (n < 4) {
        // Three pieces are a version folder and a jar below an artifact
        // folder, with no group above it.
        return layout_error(LibsKind::InvalidLayout, candidate.string());
    }
    const std::string& version = components[n - 2];
    const std::string& artifact = components[n - 3];
    std::string group;
    // Written as i + 3 < n to leave out the last three pieces without an unsigned subtraction. For
    // "org/ow2/asm/asm/9.5/asm-9.5.jar" n is 6, and pieces 0 to 2 give "org.ow2.asm".
    for (std::size_t i = 0; i + 3 < n; ++i) {
        if (i > 0) {
            group += '.';
        }
        group += components[i];
    }
    std::string stem = candidate.stem().native();
    if (stem.empty() || !utils::text::is_valid_utf8(stem)) {
        return layout_error(LibsKind::MissingFileName, candidate.string());
    }
    // The folders dictate how the file name must begin: artifact "forge" and version
    // "1.20.1-47.2.0" require "forge-1.20.1-47.2.0".
    std::string prefix = fmt::format("{}-{}", artifact, version);
    if (!stem.starts_with(prefix)) {
        return layout_error(LibsKind::BadLibraryName, stem);
    }
    // Keeps the leading dash, which turns into the colon before the classifier:
    // "-natives-linux-x64" becomes ":natives:linux:x64". That is why the format below has no colon
    // there, and a jar without a classifier adds nothing.
    std::string classifier = stem.substr(prefix.size());
    std::ranges::replace(classifier, '-', ':');
    return ParsedExtraLib{candidate, std::move(rel),
                          fmt::format("{}:{}:{}{}", group, artifact, version, classifier)};
}

// The parameters are taken by value so that they live in the coroutine frame across the wait for
// the hashes.
Task<std::expected<std::vector<Library>, GetExtraForgeLibsError>> get_extra_forge_libs(
    std::vector<fs::path> candidates, fs::path work_dir, utils::url::Url base_url,
    std::unordered_set<std::string> known_names) {
    using Kind = GetExtraForgeLibsError::Kind;
    fs::path libraries_dir = work_dir / "libraries";
    std::vector<ParsedExtraLib> kept;
    kept.reserve(candidates.size());
    for (const auto& candidate : candidates) {
        auto parsed = parse_extra_forge_lib(candidate, libraries_dir);
        if (!parsed) {
            co_return std::unexpected(GetExtraForgeLibsError{Kind::ExtraForgeLibs, parsed.error()});
        }
        if (!*parsed) {
            continue;
        }
        if (covered_elsewhere((*parsed)->name, known_names)) {
            log.debug("Skipping extra forge lib already covered elsewhere: {}", (*parsed)->name);
            continue;
        }
        kept.push_back(std::move(**parsed));
    }
    std::vector<Library> out;
    if (kept.empty()) {
        co_return out;
    }
    // Copies the paths because the list is given away to the hashing call, while the loop below
    // still needs each path for the size.
    std::vector<fs::path> paths;
    paths.reserve(kept.size());
    for (const auto& lib : kept) {
        paths.push_back(lib.path);
    }
    auto hashes = co_await files::hash_files(std::move(paths), utils::progress::NoProgressBar{});
    if (!hashes) {
        co_return std::unexpected(
            GetExtraForgeLibsError{Kind::HashFiles, std::move(hashes.error())});
    }
    // Pairs hash i with library i, so the hashes must come back in the order of the paths passed
    // in, and kept must not change in between.
    for (std::size_t i = 0; i < kept.size(); ++i) {
        std::error_code ec;
        auto size = fs::file_size(kept[i].path, ec);
        if (ec) {
            co_return std::unexpected(
                GetExtraForgeLibsError{Kind::Io, files::IoError{ec, kept[i].path}});
        }
        auto url = utils::paths::Rel::to_url("libraries/" + kept[i].rel, base_url);
        if (!url) {
            co_return std::unexpected(GetExtraForgeLibsError{Kind::Url, url.error()});
        }
        Library library;
        // The name can be moved out here because path and rel have already been used and nothing
        // reads this element again.
        library.name = std::move(kept[i].name);
        version_metadata::LibraryDownloads downloads;
        downloads.artifact = version_metadata::Download{std::move((*hashes)[i]), std::move(*url),
                                                        static_cast<std::uint64_t>(size)};
        library.downloads = std::move(downloads);
        out.push_back(std::move(library));
    }
    co_return out;
}

}  // namespace generate::instance
