#pragma once

#include <string>
#include <string_view>

// The mod loaders' own services: their version catalogues, the Fabric
// profiles and the Forge and NeoForge installers. Each service address is a
// scheme, a host and an optional path prefix without a trailing slash; the
// request paths are appended to it. The installer bases are Maven folders
// and end with "/".
namespace build_config::loader_endpoints {

// Fabric loader lists and profiles: "/v2/versions/loader/..." below it.
inline constexpr std::string_view FABRIC_META_URL = "https://meta.fabricmc.net";
// Forge promotions and Maven metadata: "/net/minecraftforge/forge/..." below it.
inline constexpr std::string_view FORGE_FILES_URL = "https://files.minecraftforge.net";
// NeoForge Maven metadata: "/releases/net/neoforged/neoforge/..." below it.
inline constexpr std::string_view NEOFORGE_MAVEN_URL = "https://maven.neoforged.net";

// Where the installers of published versions live.
inline constexpr std::string_view FORGE_INSTALLER_BASE_URL =
    "https://maven.minecraftforge.net/net/minecraftforge/forge/";
inline constexpr std::string_view NEOFORGE_INSTALLER_BASE_URL =
    "https://maven.neoforged.net/releases/net/neoforged/neoforge/";

// The addresses one generation uses: the public services unless a caller
// (a test with its loopback server) points somewhere else.
struct LoaderEndpoints {
    std::string fabric_meta_url{FABRIC_META_URL};
    std::string forge_files_url{FORGE_FILES_URL};
    std::string neoforge_maven_url{NEOFORGE_MAVEN_URL};
    std::string forge_installer_base_url{FORGE_INSTALLER_BASE_URL};
    std::string neoforge_installer_base_url{NEOFORGE_INSTALLER_BASE_URL};
    bool operator==(const LoaderEndpoints&) const = default;
};

}  // namespace build_config::loader_endpoints
