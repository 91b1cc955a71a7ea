// The Forge and NeoForge catalogues and the resolution of a loader version.

#include <algorithm>
#include <numeric>
#include <pugixml.hpp>

#include "generate/loader/forge.hpp"
#include "generate/loader/version_fragment.hpp"
#include "utils/error.hpp"
#include "utils/system/logging.hpp"

using build_config::loader_endpoints::LoaderEndpoints;

using utils::runtime::Task;

namespace generate::loader::forge {

namespace {

// Shared by the resolution code below; the fetch and parse functions log nothing themselves and
// only return errors.
const utils::logging::Logger log{"generate::loader::forge"};

// Each path starts with a slash and is appended unchanged to a base URL from LoaderEndpoints, so
// those bases must not end in a slash.
constexpr std::string_view PROMOTIONS_PATH = "/net/minecraftforge/forge/promotions_slim.json";
constexpr std::string_view FORGE_METADATA_PATH = "/net/minecraftforge/forge/maven-metadata.json";
constexpr std::string_view NEOFORGE_METADATA_PATH =
    "/releases/net/neoforged/neoforge/maven-metadata.xml";

// Phrases the MissingElement case of XmlError, with the element name between backquotes.
std::string missing_field(std::string_view name) {
    return fmt::format("missing field `{}`", name);
}

// Element text without the white space around it.
std::string element_text(const pugi::xml_node& node) {
    std::string_view text = node.text().get();
    auto first = text.find_first_not_of(" \t\r\n");
    // Empty or all-blank text has no character to keep. Returning here also keeps npos out of the
    // length arithmetic below.
    if (first == std::string_view::npos) {
        return {};
    }
    auto last = text.find_last_not_of(" \t\r\n");
    // Both positions are inclusive, hence the + 1: for a line break, a space, "21.1.5" and a
    // space, first is 2 and last is 7, which gives a length of 6.
    return std::string(text.substr(first, last - first + 1));
}

// The version may also be a label such as "recommended" or "neoforge:latest", used when the lookup
// ended before any concrete version was known.
ForgeError not_found(std::string version, std::string game_version) {
    return {ForgeError::Kind::ForgeVersionNotFound,
            ForgeError::Versions{std::move(version), std::move(game_version)}};
}

GetForgeVersionError resolution_error(ForgeError e) {
    return {GetForgeVersionError::Kind::Forge, std::move(e)};
}

// The error line and error of a version the catalogue does not list.
GetForgeVersionError version_not_found(Loader loader, const std::optional<std::string>& requested,
                                       const std::string& game_version) {
    // With no request the text is "default", not the candidate that was looked up, so the log line
    // shows that the caller left the choice open.
    std::string text = requested.value_or("default");
    log.error("{} version {} not found for minecraft {}", display_name(loader), text, game_version);
    return resolution_error(not_found(std::move(text), game_version));
}

}  // namespace

std::string ForgePromotionsError::message() const {
    return utils::error::with_cause(
        "network request failed while fetching Forge promotions metadata", http.message());
}

std::string ForgeMavenMetadataError::message() const {
    return utils::error::with_cause("network request failed while fetching Forge maven metadata",
                                    http.message());
}

// The kind decides which alternative the source holds: the element name for MissingElement, a
// Position otherwise. A new kind needs its own branch here before the Position is read.
std::string XmlError::message() const {
    if (kind == Kind::MissingElement) {
        return missing_field(utils::error::carried<std::string>(source));
    }
    const auto& position = utils::error::carried<Position>(source);
    return fmt::format("{} at offset {}", position.description, position.offset);
}

// Both kinds take their cause text from the same source; the kind only selects the sentence in
// front of it.
std::string NeoforgeMavenMetadataError::message() const {
    if (kind == Kind::Xml) {
        return utils::error::with_cause("failed to parse Neoforge maven metadata XML",
                                        utils::error::cause_message(source));
    }
    return utils::error::with_cause("network request failed while fetching Neoforge maven metadata",
                                    utils::error::cause_message(source));
}

// The cause is rendered once, before the switch, because each case needs it and only the leading
// sentence differs.
std::string GetForgeVersionError::message() const {
    std::string cause = utils::error::cause_message(source);
    switch (kind) {
        case Kind::ForgePromotions:
            return utils::error::with_cause("failed to fetch Forge promotions metadata", cause);
        case Kind::ForgeMavenMetadata:
            return utils::error::with_cause("failed to fetch Forge maven metadata", cause);
        case Kind::NeoforgeMavenMetadata:
            return utils::error::with_cause("failed to fetch Neoforge maven metadata", cause);
        case Kind::Forge:
            return utils::error::with_cause("failed to resolve loader version", cause);
    }
    // Reached only for a value outside the listed kinds. Leaving out a default label lets the
    // compiler warn when a new kind has no case.
    return cause;
}

// ---- readers ----

std::expected<ForgePromotions, utils::json::Error> parse_forge_promotions(std::string_view bytes) {
    return utils::json::from_str<ForgePromotions>(bytes);
}

std::expected<ForgeMavenMetadata, utils::json::Error> parse_forge_maven_metadata(
    std::string_view bytes) {
    return utils::json::from_str<ForgeMavenMetadata>(bytes);
}

// Checks go from the outside in: syntax, then "versioning", then "versions", then at least one
// "version". The first one that fails determines the error, so the message names the outermost
// element that is absent.
std::expected<NeoforgeMavenMetadata, XmlError> parse_neoforge_maven_metadata(
    std::string_view bytes) {
    pugi::xml_document document;
    // The default options expand no entity beyond the five predefined ones
    // and never fetch anything.
    pugi::xml_parse_result parsed = document.load_buffer(bytes.data(), bytes.size());
    // The parse result converts to false on failure; its description and byte offset are kept so
    // that the message can point into the document.
    if (!parsed) {
        return std::unexpected(XmlError{XmlError::Kind::Syntax,
                                        XmlError::Position{parsed.description(), parsed.offset}});
    }
    // The root element is taken whatever its name is. A child that is not found comes back as an
    // empty node, which tests false.
    pugi::xml_node versioning = document.document_element().child("versioning");
    if (!versioning) {
        return std::unexpected(XmlError{XmlError::Kind::MissingElement, "versioning"});
    }
    pugi::xml_node versions = versioning.child("versions");
    if (!versions) {
        return std::unexpected(XmlError{XmlError::Kind::MissingElement, "versions"});
    }
    NeoforgeMavenMetadata metadata;
    // Document order is kept, because get_matching_versions uses it to break ties between versions
    // that compare equal.
    for (pugi::xml_node version : versions.children("version")) {
        metadata.versioning.versions.version.push_back(element_text(version));
    }
    // An empty list counts as an error, so metadata from a successful parse has at least one
    // entry.
    if (metadata.versioning.versions.version.empty()) {
        return std::unexpected(XmlError{XmlError::Kind::MissingElement, "version"});
    }
    return metadata;
}

// ---- fetches ----

Task<std::expected<ForgePromotions, ForgePromotionsError>> ForgePromotions::fetch(
    utils::http::Client client, LoaderEndpoints endpoints) {
    auto request =
        utils::http::Request::get(endpoints.forge_files_url + std::string(PROMOTIONS_PATH));
    auto promotions =
        co_await utils::http::fetch_json<ForgePromotions>(std::move(client), std::move(request));
    // Whatever fetch_json reports, the error is moved whole into the one kind used here, and its
    // text becomes the cause in message().
    if (!promotions) {
        co_return std::unexpected(
            ForgePromotionsError{ForgePromotionsError::Kind::Http, std::move(promotions.error())});
    }
    co_return std::move(*promotions);
}

Task<std::expected<ForgeMavenMetadata, ForgeMavenMetadataError>> ForgeMavenMetadata::fetch(
    utils::http::Client client, LoaderEndpoints endpoints) {
    auto request =
        utils::http::Request::get(endpoints.forge_files_url + std::string(FORGE_METADATA_PATH));
    auto metadata =
        co_await utils::http::fetch_json<ForgeMavenMetadata>(std::move(client), std::move(request));
    if (!metadata) {
        co_return std::unexpected(ForgeMavenMetadataError{ForgeMavenMetadataError::Kind::Http,
                                                          std::move(metadata.error())});
    }
    co_return std::move(*metadata);
}

Task<std::expected<NeoforgeMavenMetadata, NeoforgeMavenMetadataError>> NeoforgeMavenMetadata::fetch(
    utils::http::Client client, LoaderEndpoints endpoints) {
    using Kind = NeoforgeMavenMetadataError::Kind;
    auto request = utils::http::Request::get(endpoints.neoforge_maven_url +
                                             std::string(NEOFORGE_METADATA_PATH));
    // XML has no counterpart to fetch_json here, so the raw answer is fetched first and parsed in
    // a second step. That is why this error type separates Network from Xml.
    auto answer = co_await utils::http::fetch_answer(std::move(client), std::move(request), true);
    if (!answer) {
        co_return std::unexpected(
            NeoforgeMavenMetadataError{Kind::Network, std::move(answer.error())});
    }
    // The parsed metadata owns copies of the version strings, so it does not depend on the
    // answer's body after this function returns.
    auto metadata = parse_neoforge_maven_metadata(answer->body);
    if (!metadata) {
        co_return std::unexpected(
            NeoforgeMavenMetadataError{Kind::Xml, std::move(metadata.error())});
    }
    co_return std::move(*metadata);
}

// ---- queries ----

std::optional<std::string> ForgePromotions::get_latest_version(
    std::string_view game_version) const {
    // Only the exact key is looked up, for example "1.20.1-recommended" for game version 1.20.1. A
    // game version without such an entry gives nullopt, even if it has promotions under other
    // suffixes.
    auto found = promos.find(fmt::format("{}-recommended", game_version));
    if (found == promos.end()) {
        return std::nullopt;
    }
    return found->second;
}

// Takes the loader version without its game prefix. The map is keyed by game version, but its
// entries are full names, so 1.20.1 and 47.2.0 are looked up as "1.20.1-47.2.0" in the list under
// "1.20.1".
bool ForgeMavenMetadata::has_version(std::string_view game_version,
                                     std::string_view forge_version) const {
    auto found = versions.find(std::string(game_version));
    if (found == versions.end()) {
        // An unknown game version is an ordinary "no", not an error.
        return false;
    }
    std::string full = get_full_version(game_version, forge_version);
    return std::ranges::find(found->second, full) != found->second.end();
}

std::vector<std::string> ForgeMavenMetadata::get_matching_versions(
    std::string_view game_version) const {
    std::vector<std::string> out;
    auto found = versions.find(std::string(game_version));
    if (found == versions.end()) {
        return out;
    }
    // The dash belongs to the prefix, so "1.20-" does not match an entry such as "1.20.1-47.2.0".
    std::string prefix = std::string(game_version) + "-";
    // Walks the list backwards, so the entry listed last comes out first. No sorting takes place:
    // the result is only as well ordered as the metadata. The game prefix is cut off, which gives
    // the short form that has_version accepts.
    for (auto entry = found->second.rbegin(); entry != found->second.rend(); ++entry) {
        if (entry->starts_with(prefix)) {
            out.push_back(entry->substr(prefix.size()));
        }
    }
    return out;
}

// Compares the whole text and takes no game version into account, so a listed version made for
// another game version is also found.
bool NeoforgeMavenMetadata::has_version(std::string_view version) const {
    return std::ranges::find(versioning.versions.version, version) !=
           versioning.versions.version.end();
}

std::vector<std::string> NeoforgeMavenMetadata::get_matching_versions(
    std::string_view game_version) const {
    // NeoForge numbers its versions after the game version without its
    // leading "1.": game 1.21.1 has 21.1.x, game 1.21 has 21.0.x.
    auto prefix = VersionFragment::string_to_parts(game_version);
    // This snapshot has no numeric game version to derive a prefix from. With 0 put in front, it
    // matches versions whose first two fragments are 0 and this name.
    if (prefix.front() == VersionFragment::of_text("25w14craftmine")) {
        prefix.insert(prefix.begin(), VersionFragment::of_number(0));
    } else {
        // The padding has to come before the leading 1 is removed, since the size is that of the
        // full game version. 1.21 has two parts and becomes 1.21.0, then 21.0; 1.21.1 has three
        // and becomes 21.1. In the opposite order 1.21.1 would shrink to two parts and be padded
        // to 21.1.0, which would miss 21.1.5.
        if (prefix.size() <= 2) {
            prefix.push_back(VersionFragment::of_number(0));
        }
        // A game version that does not start with 1 keeps its first part: 26.1 is padded to 26.1.0
        // and stays that way.
        if (prefix.front() == VersionFragment::of_number(1)) {
            prefix.erase(prefix.begin());
        }
    }

    // Holds the split form so that sorting does not parse again. The text pointer refers to the
    // metadata's own list, which must stay unchanged while kept is in use.
    struct Kept {
        std::vector<VersionFragment> parts;
        std::size_t position;
        const std::string* text;
    };
    std::vector<Kept> kept;
    for (const auto& version : versioning.versions.version) {
        auto parts = VersionFragment::string_to_parts(version);
        if (starts_with_parts(parts, prefix)) {
            // The size before the insertion is the position of this entry among the kept ones,
            // which the sort needs as a tie-breaker.
            kept.push_back({std::move(parts), kept.size(), &version});
        }
    }
    // The sort is not stable, so the position settles equal versions and makes the order definite.
    // Since the result is read backwards, the later listed of two equal versions comes out first.
    std::ranges::sort(kept, [](const Kept& a, const Kept& b) {
        auto by_parts = compare_parts(a.parts, b.parts);
        return by_parts != 0 ? by_parts < 0 : a.position < b.position;
    });
    std::vector<std::string> out;
    out.reserve(kept.size());
    // Highest version first; get_latest_matching_version depends on this when it takes the front.
    for (auto entry = kept.rbegin(); entry != kept.rend(); ++entry) {
        out.push_back(*entry->text);
    }
    return out;
}

std::optional<std::string> NeoforgeMavenMetadata::get_latest_matching_version(
    std::string_view game_version) const {
    auto matching = get_matching_versions(game_version);
    if (matching.empty()) {
        return std::nullopt;
    }
    // Highest by compare_parts among the matches. Nothing here sets pre-releases apart, so a beta
    // is returned if it sorts highest.
    return std::move(matching.front());
}

std::string get_full_version(std::string_view game_version, std::string_view loader_version) {
    return fmt::format("{}-{}", game_version, loader_version);
}

// ---- resolution ----

Task<std::expected<std::string, GetForgeVersionError>> get_forge_version(
    utils::http::Client client, Loader loader, std::string game_version,
    std::optional<std::string> requested, LoaderEndpoints endpoints) {
    using Kind = GetForgeVersionError::Kind;
    // Promotions are fetched even when a version was requested, so a failure there ends the
    // resolution before the metadata is read. Client and endpoints are copied because a second
    // fetch follows.
    if (loader == Loader::Forge) {
        auto promotions = co_await ForgePromotions::fetch(client, endpoints);
        if (!promotions) {
            co_return std::unexpected(
                GetForgeVersionError{Kind::ForgePromotions, std::move(promotions.error())});
        }
        std::string candidate;
        if (requested) {
            candidate = *requested;
        } else {
            log.info("Version not set, using \"recommended\"");
            auto recommended = promotions->get_latest_version(game_version);
            if (!recommended) {
                // "recommended" takes the place of the version that could not be determined.
                // Unlike version_not_found, this path writes no error line.
                co_return std::unexpected(resolution_error(not_found("recommended", game_version)));
            }
            candidate = std::move(*recommended);
        }
        auto metadata = co_await ForgeMavenMetadata::fetch(client, endpoints);
        if (!metadata) {
            co_return std::unexpected(
                GetForgeVersionError{Kind::ForgeMavenMetadata, std::move(metadata.error())});
        }
        // The returned text has no game prefix; artifact_version puts it in front again when the
        // installer is named.
        if (metadata->has_version(game_version, candidate)) {
            co_return candidate;
        }
        // Old Forge versions repeat the game version at their end.
        std::string longer = fmt::format("{}-{}", candidate, game_version);
        // For game 1.7.10 and candidate 10.13.4.1614 this looks for "1.7.10-10.13.4.1614-1.7.10".
        // The longer form is returned, since the installer's name has to contain the suffix as
        // well.
        if (metadata->has_version(game_version, longer)) {
            co_return longer;
        }
        co_return std::unexpected(version_not_found(loader, requested, game_version));
    }

    auto metadata = co_await NeoforgeMavenMetadata::fetch(client, endpoints);
    if (!metadata) {
        co_return std::unexpected(
            GetForgeVersionError{Kind::NeoforgeMavenMetadata, std::move(metadata.error())});
    }
    std::string candidate;
    if (requested) {
        candidate = *requested;
    } else {
        log.info("Version not set, using latest");
        auto latest = metadata->get_latest_matching_version(game_version);
        if (!latest) {
            co_return std::unexpected(resolution_error(not_found("neoforge:latest", game_version)));
        }
        candidate = std::move(*latest);
    }
    // A candidate chosen above comes from this same list and passes; the check matters for a
    // requested version.
    if (metadata->has_version(candidate)) {
        co_return candidate;
    }
    co_return std::unexpected(version_not_found(loader, requested, game_version));
}

}  // namespace generate::loader::forge
