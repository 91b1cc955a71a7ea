// The generator's steps: the game version from the upstream manifest, the
// loader's version document, the built-in overrides, the publishing
// mirrors, the content rules and mods, and the authlib-injector library.

#include "generate/instance.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "build_config/upstream.hpp"
#include "instance/assets.hpp"
#include "instance/authlib.hpp"
#include "instance/mod_id.hpp"
#include "instance/overrides.hpp"
#include "utils/error.hpp"
#include "utils/system/logging.hpp"

using instance::instance_metadata::InstanceMetadata;
using instance::rules::OsArch;
using utils::paths::InstanceDirFS;

using instance::content::ContentRule;
using instance::content::ModEntry;
using instance::loader::LoaderKind;
using instance::version_metadata::Library;
using instance::version_metadata::VersionMetadata;
using utils::runtime::Task;

namespace generate::instance {

namespace {

namespace version_metadata = ::instance::version_metadata;
namespace manifest = ::instance::manifest;
namespace forge = loader::forge;
namespace fabric = loader::fabric;
using Kind = GenerateError::Kind;

const utils::logging::Logger log{"generate::instance"};

// The cause is put in place rather than moved through a variant temporary,
// which GCC 12 reports as possibly uninitialised.
template <class E>
GenerateError wrapped(Kind kind, E&& cause) {
    GenerateError out{kind};
    // E is deduced as a reference when an lvalue is passed, so decay is needed to name the plain
    // alternative of the variant. A type that is not among the alternatives does not compile.
    out.source.emplace<std::decay_t<E>>(std::forward<E>(cause));
    return out;
}

// The text of each kind, in the enumeration's order.
constexpr std::string_view KIND_TEXTS[] = {
    "failed to fetch vanilla version manifest: {}",
    "failed while reading/downloading version metadata: {}",
    "requested minecraft version does not exist in vanilla manifest",
    "failed while generating Fabric metadata: {}",
    "failed while generating Forge metadata: {}",
    "failed while parsing extra forge libraries: {}",
    "failed while collecting include objects: {}",
    "failed while building authlib-injector check tasks: {}",
    "objects must be unset in include rules",
    "blocked mod id appears in mod pack: {}",
    "optional/required override not present in mod pack: {}",
    "mod id appears in more than one mod sync policy: {}",
    "duplicate optional mod set id: {}",
    "failed to extract mod id from {}: {}",
    "failed to extract mod id from {}: missing file name",
    "invalid mod glob '{0}': error parsing glob '{0}': {1}",
    "unknown OS '{}', expected one of windows, osx, linux",
    "mod jar matches globs with different OS lists: {}",
    "mod id appears in more than one jar for the same OS: {}",
};

// What add_loader hands on. The game's document comes first and the loader's, if there is one,
// second; copy_tasks and extra_forge_libs are filled only for Forge and NeoForge.
struct Versions {
    std::vector<VersionMetadata> documents;
    std::vector<utils::files::CopyTask> copy_tasks;
    std::vector<Library> extra_forge_libs;
};

// Meant for the two Forge kinds only: whatever is not NeoForge becomes Forge. add_loader calls it
// from just those two cases.
forge::Loader forge_loader_of(LoaderKind kind) {
    return kind == LoaderKind::NeoForge ? forge::Loader::Neoforge : forge::Loader::Forge;
}

// Steps 4 of a generation: the loader's document after the game's.
Task<std::expected<Versions, GenerateError>> add_loader(const InstanceGenerator& g,
                                                        VersionMetadata game,
                                                        const InstanceDirFS& dir,
                                                        const fs::path& data_dir) {
    Versions out;
    out.documents.push_back(std::move(game));
    const InstanceSpec& spec = g.spec;
    switch (spec.loader) {
        case LoaderKind::Forge:
        case LoaderKind::NeoForge: {
            // `game` has been moved from, so the document is read from the vector. The next
            // push_back waits until generate() has finished, so front() stays in place while it
            // runs.
            forge::ForgeGenerator generator{spec.loader_version, out.documents.front(),
                                            forge_loader_of(spec.loader), g.endpoints, g.java};
            auto generated = co_await generator.generate(data_dir, g.client, dir);
            if (!generated) {
                co_return std::unexpected(wrapped(Kind::Forge, std::move(generated.error())));
            }
            out.documents.push_back(std::move(generated->version));
            out.copy_tasks = std::move(generated->copy_tasks);
            if (g.publish) {
                // Gathered after the loader's document has been added, so the set holds the
                // library names of both documents.
                std::unordered_set<std::string> known;
                for (const auto& document : out.documents) {
                    for (const auto& library : document.libraries) {
                        known.insert(library.name);
                    }
                }
                std::vector<fs::path> candidates;
                candidates.reserve(out.copy_tasks.size());
                // The paths are copied, not moved, because the copy tasks themselves still go to
                // the caller.
                for (const auto& task : out.copy_tasks) {
                    candidates.push_back(task.source);
                }
                auto extra =
                    co_await get_extra_forge_libs(std::move(candidates), generated->work_dir,
                                                  g.publish->base_url, std::move(known));
                if (!extra) {
                    co_return std::unexpected(
                        wrapped(Kind::ExtraForgeLibs, std::move(extra.error())));
                }
                out.extra_forge_libs = std::move(*extra);
            }
            break;
        }
        case LoaderKind::Fabric: {
            // Fabric adds nothing but its profile; copy tasks and extra libraries stay empty.
            auto generator = fabric::FabricGenerator::create(spec.minecraft_version,
                                                             spec.loader_version, g.endpoints);
            auto profile = co_await generator.generate(g.client);
            if (!profile) {
                co_return std::unexpected(wrapped(Kind::Fabric, std::move(profile.error())));
            }
            out.documents.push_back(std::move(*profile));
            break;
        }
        case LoaderKind::Vanilla:
            // A loader version has no use without a loader. It is reported but does not stop the
            // generation, and the game's document stays the only one.
            if (spec.loader_version) {
                log.warn("Ignoring loader version for vanilla version");
            }
            break;
    }
    co_return out;
}

// Both lists follow the order of the documents. A document without an asset index adds no path, so
// there can be fewer paths than documents.
struct Mirrors {
    std::vector<utils::files::CheckTask> check_tasks;
    std::vector<fs::path> asset_index_paths;
};

// Step 6: every game file of every document, for mirroring.
Task<std::expected<Mirrors, GenerateError>> mirror_files(
    const std::vector<VersionMetadata>& documents, const utils::http::Client& client,
    const InstanceDirFS& dir, const std::optional<OsArch>& platform) {
    Mirrors out;
    for (const auto& document : documents) {
        // Built anew in each round, because the call below consumes it.
        utils::paths::ResourcesUrlBase base;
        auto tasks = co_await version_metadata::get_check_tasks(document, client, dir.data_dir,
                                                                std::move(base), platform);
        if (!tasks) {
            co_return std::unexpected(wrapped(Kind::VersionMetadata, std::move(tasks.error())));
        }
        // Appended as they come: a file that two documents share is not merged here.
        out.check_tasks.insert(out.check_tasks.end(), std::make_move_iterator(tasks->begin()),
                               std::make_move_iterator(tasks->end()));
        if (document.asset_index) {
            auto path =
                ::instance::assets::get_asset_index_path(dir.data_dir, document.asset_index->id);
            // The path error gets two layers, AssetsMetadata inside VersionMetadata, so that this
            // kind carries a VersionMetadataError here as it does for the tasks above.
            if (!path) {
                co_return std::unexpected(
                    wrapped(Kind::VersionMetadata,
                            version_metadata::VersionMetadataError::wrap(
                                version_metadata::VersionMetadataError::Kind::AssetsMetadata,
                                std::move(path.error()))));
            }
            out.asset_index_paths.push_back(std::move(*path));
        }
    }
    co_return out;
}

// A jar's or a glob's error is told by that error; the kind's text names the
// jar or the glob.
struct CauseText : utils::error::Cause {
    using Cause::operator();
    // Sends the inner error through the same visitor, where the overloads of Cause take it. They
    // are visible only through the using declaration; without it the overloads declared here would
    // hide them.
    std::string operator()(const GenerateError::ModIdJar& jar) const { return (*this)(jar.error); }
    std::string operator()(const GenerateError::ModGlob& glob) const { return (*this)(glob.error); }
};

}  // namespace

std::string GenerateError::message() const {
    using utils::error::carried;
    // The value of the kind is the index into the table, so a kind that is added or moved in the
    // enumeration needs the same change in KIND_TEXTS.
    std::string_view text = KIND_TEXTS[static_cast<std::size_t>(kind)];
    std::string cause = std::visit(CauseText{}, source);
    switch (kind) {
        // These texts have no placeholder and are returned as they stand.
        case Kind::VanillaVersionNotFound:
        case Kind::IncludeObjectsSet:
            return std::string(text);
        case Kind::ModIdExtract:
            // fmt::runtime is needed because the format string is picked at run time and cannot be
            // checked by the compiler. The order of the arguments must follow the text: the jar
            // first, then the cause.
            return fmt::format(fmt::runtime(text), carried<ModIdJar>(source).jar, cause);
        case Kind::InvalidModGlob:
            // The text uses {0} twice and {1} once, so the glob appears in two places and its
            // error at the end.
            return fmt::format(fmt::runtime(text), carried<ModGlob>(source).glob, cause);
        default:
            return fmt::format(fmt::runtime(text), cause);
    }
}

// The path is taken by value and moved on, so the lambda captures nothing and holds no reference
// to the caller's path.
ModIdReader default_mod_id_reader() {
    return [](fs::path jar) { return utils::mod_id::extract_mod_id(std::move(jar)); };
}

// Parsed on the first call and kept for the life of the process. The language makes the
// initialisation of a local static thread-safe, so concurrent first callers get the same finished
// object.
const utils::url::Url& VANILLA_MANIFEST_URL() {
    static const utils::url::Url url = [] {
        auto parsed = utils::url::parse(build_config::upstream::VANILLA_MANIFEST_URL);
        if (!parsed) {
            // A constant of the program: a failure is a defect of the build.
            std::abort();
        }
        return *parsed;
    }();
    return url;
}

// Passing nullopt leaves the search for mods to mod_step. An empty list would mean something else:
// a pack that is given and has no mods.
Task<std::expected<GeneratedInstance, GenerateError>> InstanceGenerator::generate(
    InstanceDirFS dir, fs::path data_dir, std::optional<OsArch> platform) && {
    return std::move(*this).generate_with_mod_entries(std::move(dir), std::move(data_dir),
                                                      std::move(platform), std::nullopt);
}

namespace {

Task<std::expected<GeneratedInstance, GenerateError>> run_generation(
    InstanceGenerator g, InstanceDirFS dir, fs::path data_dir, std::optional<OsArch> platform,
    std::optional<std::vector<ModEntry>> given_mods);

}  // namespace

// Not a coroutine itself. A member coroutine would keep only a pointer to the generator, which
// could be destroyed while the task is suspended; run_generation takes it by value instead. The
// call uses up the generator, hence the && qualifier.
Task<std::expected<GeneratedInstance, GenerateError>> InstanceGenerator::generate_with_mod_entries(
    InstanceDirFS dir, fs::path data_dir, std::optional<OsArch> platform,
    std::optional<std::vector<ModEntry>> mod_entries) && {
    // The generator moves into the generation's own frame.
    return run_generation(std::move(*this), std::move(dir), std::move(data_dir),
                          std::move(platform), std::move(mod_entries));
}

namespace {

Task<std::expected<std::vector<ContentRule>, GenerateError>> content_step(
    const InstanceGenerator& g, const InstanceDirFS& dir,
    std::vector<utils::files::CopyTask>& copy_tasks);

Task<std::expected<std::vector<ModEntry>, GenerateError>> mod_step(
    const InstanceGenerator& g, const InstanceDirFS& dir,
    std::optional<std::vector<ModEntry>> given_mods,
    std::vector<utils::files::CopyTask>& copy_tasks);

// Runs the steps in an order they depend on: the loader needs the game's document, overrides come
// before anything reads the libraries for mirroring, and mirror tasks are collected before the
// URLs are replaced. Each failed step returns at once, so the caller gets either a complete
// instance or an error. Files are not copied here; the copy and check tasks are returned with the
// metadata.
Task<std::expected<GeneratedInstance, GenerateError>> run_generation(
    InstanceGenerator g, InstanceDirFS dir, fs::path data_dir, std::optional<OsArch> platform,
    std::optional<std::vector<ModEntry>> given_mods) {
    // Refers into g, which this coroutine's frame owns, so it stays valid across each co_await
    // below.
    const InstanceSpec& spec = g.spec;

    log.info("Fetching version manifest");
    auto vanilla_manifest =
        co_await manifest::VanillaVersionManifest::fetch(g.client, g.manifest_url);
    if (!vanilla_manifest) {
        co_return std::unexpected(wrapped(Kind::Manifest, std::move(vanilla_manifest.error())));
    }
    // Points into vanilla_manifest, which lives in this frame and is not changed after the search.
    const manifest::VanillaManifestEntry* entry = nullptr;
    for (const auto& candidate : vanilla_manifest->versions) {
        // The id must be equal in full, so "1.20" does not find "1.20.1". The first match ends the
        // search.
        if (candidate.id == spec.minecraft_version) {
            entry = &candidate;
            break;
        }
    }
    if (entry == nullptr) {
        co_return std::unexpected(GenerateError{Kind::VanillaVersionNotFound});
    }
    // The entry is const, so its fields are copied; the info can then be moved into the call while
    // the manifest stays intact.
    manifest::VersionMetadataInfo info{entry->id, entry->url, entry->sha1};
    auto game = co_await version_metadata::read_or_download(g.client, std::move(info), data_dir);
    if (!game) {
        co_return std::unexpected(wrapped(Kind::VersionMetadata, std::move(game.error())));
    }

    auto versions = co_await add_loader(g, std::move(*game), dir, data_dir);
    if (!versions) {
        co_return std::unexpected(std::move(versions.error()));
    }
    // Done before mirror_files, so that the check tasks are built from the overridden libraries.
    // overrides_applied, set at the end, records that this loop has run on each document.
    for (auto& document : versions->documents) {
        document.libraries = ::instance::overrides::with_overrides(document.libraries, document.id);
    }

    GeneratedInstance out;
    out.copy_tasks = std::move(versions->copy_tasks);
    // Publishing alone does not mirror the game files; the replacement of URLs must be asked for
    // as well. A true value also means that g.publish is set, which the blocks below rely on when
    // they dereference it.
    bool mirror = g.publish && g.publish->replace_download_urls;
    if (mirror) {
        // Has to run before the URLs are replaced further down. Otherwise the check tasks would be
        // built from documents already rewritten to the base URL, not from the upstream ones.
        auto mirrors = co_await mirror_files(versions->documents, g.client, dir, platform);
        if (!mirrors) {
            co_return std::unexpected(std::move(mirrors.error()));
        }
        out.check_tasks = std::move(mirrors->check_tasks);
        out.asset_index_paths = std::move(mirrors->asset_index_paths);
    }

    // The list goes in by reference and already holds the loader's copy tasks, so it must be moved
    // into `out` before this call.
    auto rules = co_await content_step(g, dir, out.copy_tasks);
    if (!rules) {
        co_return std::unexpected(std::move(rules.error()));
    }

    if (mirror) {
        for (auto& document : versions->documents) {
            log.info("Replacing download URLs in {} metadata", document.id);
            // The document is moved out and its replacement put back in the same place, which
            // keeps the order of the list. On failure the whole generation ends, so the moved-from
            // document is not read again.
            auto replaced = co_await version_metadata::with_replaced_download_urls(
                std::move(document), g.client, g.publish->base_url, dir.data_dir);
            if (!replaced) {
                co_return std::unexpected(
                    wrapped(Kind::VersionMetadata, std::move(replaced.error())));
            }
            document = std::move(*replaced);
        }
    }

    // Stays at its default value when nothing is mirrored.
    utils::paths::ResourcesUrlBase resources;
    if (mirror) {
        auto objects = utils::paths::Rel::to_url("assets/objects", g.publish->base_url);
        if (!objects) {
            co_return std::unexpected(wrapped(
                Kind::VersionMetadata,
                version_metadata::VersionMetadataError::wrap(
                    version_metadata::VersionMetadataError::Kind::BaseUrl, objects.error())));
        }
        // The slash matters when a relative URL is resolved, because the part after the last slash
        // is replaced: "ab" against "assets/objects" gives "assets/ab", but against
        // "assets/objects/" it gives "assets/objects/ab".
        resources.url = utils::paths::ensure_trailing_slash(*objects);
    }

    auto mods = co_await mod_step(g, dir, std::move(given_mods), out.copy_tasks);
    if (!mods) {
        co_return std::unexpected(std::move(mods.error()));
    }

    // These check tasks are added whether or not mirroring is on, and go behind those of
    // mirror_files. The library itself ends up in the metadata.
    Library authlib = g.authlib_injector;
    auto authlib_tasks = version_metadata::get_check_tasks(authlib, dir.data_dir, platform);
    if (!authlib_tasks) {
        co_return std::unexpected(wrapped(Kind::AuthlibLibrary, std::move(authlib_tasks.error())));
    }
    out.check_tasks.insert(out.check_tasks.end(), std::make_move_iterator(authlib_tasks->begin()),
                           std::make_move_iterator(authlib_tasks->end()));

    // A reference into `out`, so filling it fills the result. The values from spec are copied,
    // while the results of the steps are moved; rules, mods, resources and versions must not be
    // read after this block.
    InstanceMetadata& metadata = out.metadata;
    metadata.id = spec.id;
    metadata.display_name = spec.display_name;
    metadata.auth_backend = spec.auth_backend;
    metadata.content_rules = std::move(*rules);
    metadata.mod_entries = std::move(*mods);
    metadata.mod_sync = spec.mod_sync;
    metadata.resource_sync = spec.resource_sync;
    metadata.resources_url_base = std::move(resources);
    metadata.extra_forge_libs = std::move(versions->extra_forge_libs);
    metadata.authlib_injector = std::move(authlib);
    // None of the steps above produces Java runtimes, so the field is left empty.
    metadata.java_runtimes = {};
    metadata.default_xmx = spec.default_xmx;
    metadata.versions = std::move(versions->documents);
    metadata.overrides_applied = true;
    co_return out;
}

// Having nothing to publish is not an error: both early returns give an empty list. The first
// check also guards the use of g.publish->base_url at the end. copy_tasks belongs to
// run_generation, which awaits this step, so the reference outlives it.
Task<std::expected<std::vector<ContentRule>, GenerateError>> content_step(
    const InstanceGenerator& g, const InstanceDirFS& dir,
    std::vector<utils::files::CopyTask>& copy_tasks) {
    if (!g.publish) {
        co_return std::vector<ContentRule>{};
    }
    if (!g.spec.source_root) {
        log.warn("Ignoring content rules, source_root is not set");
        co_return std::vector<ContentRule>{};
    }
    co_return co_await process_content_rules(g.spec.content_rules, *g.spec.source_root,
                                             g.publish->base_url, dir, copy_tasks);
}

// The entries come from the given list, from a scan of source_root when publishing, or from
// neither, which leaves the list empty. A given list wins even if source_root is set.
Task<std::expected<std::vector<ModEntry>, GenerateError>> mod_step(
    const InstanceGenerator& g, const InstanceDirFS& dir,
    std::optional<std::vector<ModEntry>> given_mods,
    std::vector<utils::files::CopyTask>& copy_tasks) {
    std::vector<ModEntry> entries;
    if (given_mods) {
        // A given list can come in any order and with repeated ids, so it is sorted and checked
        // here. No copy tasks are added for it.
        entries = std::move(*given_mods);
        sort_mod_entries(entries);
        if (auto unique = validate_duplicate_mod_ids(entries); !unique) {
            co_return std::unexpected(std::move(unique.error()));
        }
    } else if (g.publish && g.spec.source_root) {
        auto collected =
            co_await collect_mod_entries(*g.spec.source_root, g.publish->base_url, dir.rel_dir,
                                         g.spec.mod_sync, g.spec.mod_os_globs, g.read_mod_id);
        if (!collected) {
            co_return std::unexpected(std::move(collected.error()));
        }
        entries = std::move(*collected);
        // The same relative path is used under both roots, so a jar at "mods/a.jar" in source_root
        // goes to "mods/a.jar" in the game directory.
        fs::path game_dir = dir.minecraft_dir();
        for (const auto& entry : entries) {
            copy_tasks.push_back({source_path(*g.spec.source_root, entry.object.path),
                                  source_path(game_dir, entry.object.path)});
        }
    }
    // Runs for all the sources, an empty list included, so the sync policies are checked against
    // the final set of mods.
    if (auto checked = check_mod_sync(entries, g.spec.mod_sync); !checked) {
        co_return std::unexpected(std::move(checked.error()));
    }
    co_return entries;
}

}  // namespace

}  // namespace generate::instance
