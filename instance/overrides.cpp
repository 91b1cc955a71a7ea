/*
 * Rewrites a list of libraries in two passes: patches matched by whole name, then, for a version
 * id that maps to an LWJGL version, removal of the LWJGL groups and an append of the replacement
 * sets. The overloads without documents forward to the ones that take them, so built-in and
 * supplied data go through the same steps. Parsed built-in documents sit in function-local
 * statics, which builtin_documents ties together by reference. Inputs are only read, and each pass
 * returns a new vector.
 */
#include "instance/overrides.hpp"

#include "instance/data/documents.hpp"
#include "utils/system/logging.hpp"

using instance::version_metadata::Library;

namespace instance::overrides {

namespace {

const utils::logging::Logger log("instance::overrides");

// "org.lwjgl:lwjgl:3.3.3" gives "org.lwjgl". Without a colon find returns npos and the whole name
// is the group. The result views the caller's characters, so it must not outlive them.
std::string_view group_of(std::string_view name) {
    return name.substr(0, name.find(':'));
}

// A present field replaces the old one whole, without merging: downloads that hold only
// classifiers also drop the library's artifact.
void apply_patch(Library& library, const LibraryPatch& patch) {
    if (patch.downloads) {
        library.downloads = patch.downloads;
    }
    if (patch.natives) {
        library.natives = patch.natives;
    }
    if (patch.rules) {
        library.rules = patch.rules;
    }
}

}  // namespace

std::expected<std::unordered_set<std::string>, utils::json::Error> TextSet::read(
    utils::json::Reader& r) {
    auto list = utils::json::Codec<std::vector<std::string>>::read(r);
    if (!list) {
        return std::unexpected(std::move(list.error()));
    }
    return std::unordered_set<std::string>(std::make_move_iterator(list->begin()),
                                           std::make_move_iterator(list->end()));
}

// The array follows the set's iteration order, which is unspecified, so the order of a text that
// was read is not kept.
utils::json::Value TextSet::write(const std::unordered_set<std::string>& set) {
    utils::json::Value out = utils::json::Value::array();
    for (const auto& text : set) {
        out.push_back(text);
    }
    return out;
}

const LibraryOverrides& library_overrides() {
    // Initialization of a local static runs once even when threads race to it; later calls return
    // the same object, so references to it stay valid.
    static const LibraryOverrides value = data::parse_builtin<LibraryOverrides>(
        data::library_overrides(), "Failed to parse library overrides");
    return value;
}

const std::vector<LibraryPatches>& library_patches() {
    static const std::vector<LibraryPatches> value =
        data::parse_builtin<std::vector<LibraryPatches>>(data::library_patches(),
                                                         "Failed to parse library patches");
    return value;
}

const std::unordered_map<std::string, std::string>& lwjgl_version_matches() {
    static const std::unordered_map<std::string, std::string> value =
        data::parse_builtin<std::unordered_map<std::string, std::string>>(
            data::lwjgl_version_matches(), "Failed to parse lwjgl version matches");
    return value;
}

const OverrideDocuments& builtin_documents() {
    // Building this calls all three getters, so the first call parses whichever documents are not
    // parsed yet.
    static const OverrideDocuments documents{library_overrides(), library_patches(),
                                             lwjgl_version_matches()};
    return documents;
}

std::vector<Library> with_mojang_patches(std::span<const Library> libraries) {
    return with_mojang_patches(libraries, library_patches());
}

std::vector<Library> with_mojang_patches(std::span<const Library> libraries,
                                         std::span<const LibraryPatches> patches) {
    std::vector<Library> out;
    out.reserve(libraries.size());
    for (const auto& library : libraries) {
        Library copy = library;
        for (const auto& patch : patches) {
            if (!patch.match.contains(library.name)) {
                continue;
            }
            if (patch.override) {
                log.debug("Modifying library: {}", library.name);
                apply_patch(copy, *patch.override);
            }
            if (patch.additional_libraries) {
                log.debug("Adding additional libraries for {}", library.name);
                // Additions go out at once while the copy waits for the end of the patch loop, so
                // those of several matching entries all precede it, in entry order.
                out.insert(out.end(), patch.additional_libraries->begin(),
                           patch.additional_libraries->end());
            }
        }
        out.push_back(std::move(copy));
    }
    log.debug("Processed {} libraries with mojang overrides", out.size());
    return out;
}

std::vector<Library> with_overrides(std::span<const Library> libraries,
                                    std::string_view version_id) {
    return with_overrides(libraries, version_id, builtin_documents());
}

std::vector<Library> with_overrides(std::span<const Library> libraries, std::string_view version_id,
                                    const OverrideDocuments& documents) {
    auto found = documents.lwjgl_versions.find(std::string(version_id));
    if (found == documents.lwjgl_versions.end()) {
        log.debug("No main lwjgl version found");
        return with_mojang_patches(libraries, documents.patches);
    }
    const std::string& lwjgl = found->second;
    log.debug("Found main lwjgl version: {}", lwjgl);
    std::vector<Library> out;
    // Patching comes first so that an added library of an LWJGL group is filtered out as well.
    for (auto& library : with_mojang_patches(libraries, documents.patches)) {
        if (!documents.overrides.lwjgl_group_ids.contains(std::string(group_of(library.name)))) {
            out.push_back(std::move(library));
        }
    }
    for (const auto& set : documents.overrides.overrides) {
        // The loop does not stop at a match: several sets may share a version, and with none the
        // LWJGL libraries are gone without a substitute.
        if (set.version == lwjgl) {
            log.debug("Adding override libraries for version {}", lwjgl);
            out.insert(out.end(), set.libraries.begin(), set.libraries.end());
        }
    }
    log.debug("Processed {} libraries with overrides", out.size());
    return out;
}

}  // namespace instance::overrides
