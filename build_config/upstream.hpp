#pragma once

#include <string_view>

// Where the game's own services live. Every operation that fetches takes its
// URL as an argument; these are the values the program passes by default.
namespace build_config::upstream {

// The list of every game version with the location of its version document.
inline constexpr std::string_view VANILLA_MANIFEST_URL =
    "https://piston-meta.mojang.com/mc/game/version_manifest_v2.json";

// The asset object store, addressed by "<first two hash digits>/<hash>".
inline constexpr std::string_view RESOURCES_URL_BASE = "https://resources.download.minecraft.net/";

// The Maven repository of the game's own libraries.
inline constexpr std::string_view LIBRARIES_URL_BASE = "https://libraries.minecraft.net/";

}  // namespace build_config::upstream
