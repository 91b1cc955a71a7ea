// The loader version lists of the creation form: Fabric's JSON list,
// Forge's promotions and version map, NeoForge's Maven metadata XML. Any
// text reads as a list or an error, and a list answers every question the
// form asks of it, for any game version. The first byte picks the reader;
// a game version may follow the document after a NUL.
// Seeds: generate/loader/catalog_test.cpp
// Seed choices: 4

#include "fuzz/fuzz.hpp"
#include "generate/loader/fabric.hpp"
#include "generate/loader/forge.hpp"

namespace {

namespace fabric = generate::loader::fabric;
namespace forge = generate::loader::forge;

constexpr std::string_view DEFAULT_GAME = "1.20.1";

void fabric_versions(std::string_view input, std::string_view) {
    if (auto list = fabric::parse_fabric_versions(input)) {
        auto versions = list->get_versions();
        auto latest = list->get_latest_version();
        vantor::fuzz::check(latest.has_value() == !versions.empty(),
                            "a latest Fabric version without versions, or none with some");
    }
}

void forge_promotions(std::string_view input, std::string_view game) {
    if (auto promotions = forge::parse_forge_promotions(input)) {
        static_cast<void>(promotions->get_latest_version(game));
    }
}

void forge_versions(std::string_view input, std::string_view game) {
    if (auto metadata = forge::parse_forge_maven_metadata(input)) {
        for (const auto& version : metadata->get_matching_versions(game)) {
            static_cast<void>(metadata->has_version(game, version));
        }
    }
}

void neoforge_versions(std::string_view input, std::string_view game) {
    if (auto metadata = forge::parse_neoforge_maven_metadata(input)) {
        auto matching = metadata->get_matching_versions(game);
        auto latest = metadata->get_latest_matching_version(game);
        if (latest) {
            vantor::fuzz::check(metadata->has_version(*latest),
                                "the latest NeoForge version is not listed", *latest);
        }
        static_cast<void>(matching);
    }
}

using Read = void (*)(std::string_view, std::string_view);
constexpr Read READERS[] = {&fabric_versions, &forge_promotions, &forge_versions,
                            &neoforge_versions};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0) {
        auto [document, game] = vantor::fuzz::split(vantor::fuzz::text(data + 1, size - 1));
        READERS[data[0] % std::size(READERS)](document, game.empty() ? DEFAULT_GAME : game);
    }
    return 0;
}
