#pragma once

// Corrections of version documents' library lists from documents built into
// the program: per-library patches (rules, downloads, added builds for other
// platforms), and the swap of a game version's LWJGL libraries for a
// complete set that has natives for every platform.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "instance/version_metadata.hpp"
#include "utils/text/json.hpp"

namespace instance::overrides {

// A JSON array of texts read as a set; repeated texts collapse.
struct TextSet {
    static std::expected<std::unordered_set<std::string>, utils::json::Error> read(
        utils::json::Reader& r);
    static utils::json::Value write(const std::unordered_set<std::string>& set);
};

// The libraries that stand for LWJGL when `version` is chosen.
struct Replacement {
    std::string version;
    std::vector<version_metadata::Library> libraries;
    bool operator==(const Replacement&) const = default;
};

struct LibraryOverrides {
    // A library whose group is one of these belongs to LWJGL.
    std::unordered_set<std::string> lwjgl_group_ids;
    std::vector<Replacement> overrides;
    bool operator==(const LibraryOverrides&) const = default;
};

// Fields that replace those of a matching library; absent ones stay.
struct LibraryPatch {
    std::optional<version_metadata::LibraryDownloads> downloads;
    std::optional<std::map<std::string, std::string>> natives;
    std::optional<std::vector<instance::rules::Rule>> rules;
    bool operator==(const LibraryPatch&) const = default;
};

// One entry of the patch list.
struct LibraryPatches {
    // Whole library names, compared exactly.
    std::unordered_set<std::string> match;
    std::optional<LibraryPatch> override;
    // Inserted before a matching library.
    std::optional<std::vector<version_metadata::Library>> additional_libraries;
    bool operator==(const LibraryPatches&) const = default;
};

// The built-in documents, parsed on first use and shared read-only. A
// document that does not parse is a defect of the build: the program stops
// with a message naming it.
const LibraryOverrides& library_overrides();
const std::vector<LibraryPatches>& library_patches();
const std::unordered_map<std::string, std::string>& lwjgl_version_matches();

// The three documents the operations read; the built-in ones unless a
// caller supplies its own.
struct OverrideDocuments {
    const LibraryOverrides& overrides;
    const std::vector<LibraryPatches>& patches;
    const std::unordered_map<std::string, std::string>& lwjgl_versions;
};

const OverrideDocuments& builtin_documents();

// The library list with the patch list applied: each library after the
// additions of every entry that matches it, with the entries' overrides
// applied in order. Added libraries are not patched themselves.
std::vector<version_metadata::Library> with_mojang_patches(
    std::span<const version_metadata::Library> libraries);
std::vector<version_metadata::Library> with_mojang_patches(
    std::span<const version_metadata::Library> libraries, std::span<const LibraryPatches> patches);

// The patched list; for a game version the LWJGL map knows, without its
// LWJGL libraries and followed by the replacement set of its LWJGL version.
// Applying it twice is not the same as once.
std::vector<version_metadata::Library> with_overrides(
    std::span<const version_metadata::Library> libraries, std::string_view version_id);
std::vector<version_metadata::Library> with_overrides(
    std::span<const version_metadata::Library> libraries, std::string_view version_id,
    const OverrideDocuments& documents);

}  // namespace instance::overrides

template <>
struct utils::json::Record<instance::overrides::Replacement> {
    using R = instance::overrides::Replacement;
    static constexpr std::string_view name = "Replacement";
    static constexpr auto fields =
        std::tuple{field("version", &R::version), field("libraries", &R::libraries)};
};

template <>
struct utils::json::Record<instance::overrides::LibraryOverrides> {
    using O = instance::overrides::LibraryOverrides;
    static constexpr std::string_view name = "LibraryOverrides";
    static constexpr auto fields = std::tuple{
        field("lwjgl_group_ids", &O::lwjgl_group_ids).with<instance::overrides::TextSet>(),
        field("overrides", &O::overrides)};
};

template <>
struct utils::json::Record<instance::overrides::LibraryPatch> {
    using P = instance::overrides::LibraryPatch;
    static constexpr std::string_view name = "LibraryPatch";
    static constexpr auto fields =
        std::tuple{field("downloads", &P::downloads), field("natives", &P::natives),
                   field("rules", &P::rules)};
};

template <>
struct utils::json::Record<instance::overrides::LibraryPatches> {
    using P = instance::overrides::LibraryPatches;
    static constexpr std::string_view name = "LibraryPatches";
    static constexpr auto fields = std::tuple{
        field("match", &P::match).with<instance::overrides::TextSet>(),
        field("override", &P::override), field("additionalLibraries", &P::additional_libraries)};
};
