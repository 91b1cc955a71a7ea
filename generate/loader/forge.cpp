// Forge and NeoForge generation: resolve the version, run the installer in
// its work folder, read the document it generated and plan the copies of
// the libraries it generated.

#include "generate/loader/forge.hpp"

#include "generate/loader/version_text.hpp"
#include "instance/install_params.hpp"
#include "utils/error.hpp"
#include "utils/system/logging.hpp"

using build_config::loader_endpoints::LoaderEndpoints;
using instance::version_metadata::VersionMetadata;

using utils::runtime::Task;

namespace generate::loader::forge {

namespace {

const utils::logging::Logger log{"generate::loader::forge"};

// Formats texts as a quoted list for the debug log, such as ["a.jar", "b.jar"]; an empty input
// gives [].
std::string list_notation(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            out += ", ";
        }
        out += utils::json::quoted(items[i]);
    }
    return out + "]";
}

}  // namespace

// StripPrefix and InvalidVersion carry plain text, the other kinds an error whose own message
// becomes the cause.
std::string ForgeGenerateError::message() const {
    std::string cause = utils::error::cause_message(source);
    switch (kind) {
        case Kind::GetForgeVersion:
            return utils::error::with_cause("failed to resolve Forge/Neoforge version", cause);
        case Kind::InstallForge:
            return utils::error::with_cause("failed to install Forge/Neoforge", cause);
        case Kind::VersionMetadata:
            return utils::error::with_cause("failed to read generated version metadata", cause);
        case Kind::GetFilesInDir:
            return utils::error::with_cause("failed to enumerate generated Forge libraries", cause);
        case Kind::StripPrefix:
            return utils::error::with_cause(
                "generated library path is outside installer libraries directory", cause);
        case Kind::InvalidVersion:
            return utils::error::with_cause("invalid Forge/Neoforge version text",
                                            utils::json::quoted(cause));
    }
    return cause;
}

// Both parts are appended as path components, and an absolute right-hand path would replace the
// data directory, so the version text must be checked before this is called, as generate does.
fs::path ForgeGenerator::work_dir_of(const fs::path& data_dir, Loader loader,
                                     std::string_view full_version) {
    return data_dir / ("." + std::string(debug_name(loader))) / std::string(full_version);
}

Task<std::expected<ForgeGenerated, ForgeGenerateError>> ForgeGenerator::generate(
    fs::path data_dir, utils::http::Client client, utils::paths::InstanceDirFS dir) const {
    using Kind = ForgeGenerateError::Kind;
    // Copies of what the rest reads: the generator may be a temporary of
    // the caller's co_await.
    const VersionMetadata& game = vanilla;
    const Loader kind = loader;
    std::optional<std::string> requested = loader_version;
    LoaderEndpoints where = endpoints;
    InstallerJava installer_java = java;
    std::string_view name = display_name(kind);

    log.info("Generating {} {}, minecraft version {}", name, requested.value_or("<auto>"), game.id);
    auto resolved = co_await get_forge_version(client, kind, game.id, requested, where);
    if (!resolved) {
        co_return std::unexpected(
            ForgeGenerateError{Kind::GetForgeVersion, std::move(resolved.error())});
    }
    log.info("Using {} version {}", name, *resolved);
    // Checked after resolving because the loader version may come from a remote catalogue, and
    // before the texts are joined into the work folder path.
    for (const std::string& text : {game.id, *resolved}) {
        if (!is_safe_version_text(text)) {
            co_return std::unexpected(ForgeGenerateError{Kind::InvalidVersion, text});
        }
    }

    fs::path work_dir = work_dir_of(data_dir, kind, get_full_version(game.id, *resolved));
    // On success this yields the id under which the document is read back from the work folder, so
    // the install must finish before the read and the listing below.
    auto id = co_await install_forge(work_dir, *resolved, client, data_dir, game, kind, where,
                                     std::move(installer_java));
    if (!id) {
        co_return std::unexpected(ForgeGenerateError{Kind::InstallForge, std::move(id.error())});
    }

    log.info("Reading forge version metadata");
    auto version = co_await instance::version_metadata::read_local(work_dir, *id);
    if (!version) {
        co_return std::unexpected(
            ForgeGenerateError{Kind::VersionMetadata, std::move(version.error())});
    }

    fs::path libraries = work_dir / "libraries";
    auto listed = co_await utils::files::get_files_in_dir(libraries);
    if (!listed) {
        co_return std::unexpected(
            ForgeGenerateError{Kind::GetFilesInDir, std::move(listed.error())});
    }
    std::vector<fs::path> relative;
    for (const auto& path : *listed) {
        // Files that are not jars are skipped without an error and stay out of the copy plan.
        if (!::instance::install_params::is_jar_name(path.filename().string())) {
            continue;
        }
        // The path below the libraries folder is kept because the copy must land at the same place
        // in the shared folder; a single jar outside it ends the whole generation.
        auto rel = utils::paths::rest_within(path, libraries);
        if (!rel) {
            co_return std::unexpected(ForgeGenerateError{Kind::StripPrefix, path.string()});
        }
        relative.push_back(std::move(*rel));
    }
    log.info("Found {} extra {} libs", relative.size(), name);
    std::vector<std::string> shown;
    shown.reserve(relative.size());
    for (const auto& rel : relative) {
        shown.push_back(rel.generic_string());
    }
    log.debug("Extra {} libs: {}", name, list_notation(shown));

    ForgeGenerated out;
    // The destination root comes from the instance directory object, while the work folder was
    // built from the data_dir argument; the two are not compared here.
    fs::path shared_libraries = dir.data_dir / utils::paths::LibrariesDir::root();
    for (const auto& rel : relative) {
        // Only plans the copy: work_dir/libraries/a/b.jar, for example, is to go to a/b.jar in the
        // shared libraries folder. The work folder must still exist when the tasks are run.
        out.copy_tasks.push_back({libraries / rel, shared_libraries / rel});
    }
    log.info("{} {} for {} generated", name, *resolved, game.id);
    out.version = std::move(*version);
    // The copy tasks hold their own full paths, so moving the work folder path out leaves them
    // intact.
    out.work_dir = std::move(work_dir);
    co_return out;
}

}  // namespace generate::loader::forge
