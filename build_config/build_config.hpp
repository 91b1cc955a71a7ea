#pragma once

#include <string_view>

// Values fixed when the program is built.
namespace build_config {

inline constexpr std::string_view DISPLAY_NAME = "Vantor Launcher";
inline constexpr std::string_view VERSION = "0.1.0";

// The root of the game's official asset object server: asset objects are
// fetched below it unless an instance's metadata names another base.
inline constexpr std::string_view RESOURCES_URL_BASE = "https://resources.download.minecraft.net/";

// Platform names that libraries, natives and mods are matched against.
#if defined(__APPLE__) && defined(__x86_64__)
inline constexpr std::string_view OS_NAME = "osx";
inline constexpr std::string_view ARCH_NAME = "x86_64";
// Platform names of Java packages.
inline constexpr std::string_view JAVA_OS_NAME = "macos";
inline constexpr std::string_view JAVA_ARCH_NAME = "x64";
#elif defined(__linux__) && defined(__x86_64__)
inline constexpr std::string_view OS_NAME = "linux";
inline constexpr std::string_view ARCH_NAME = "x86_64";
inline constexpr std::string_view JAVA_OS_NAME = "linux";
inline constexpr std::string_view JAVA_ARCH_NAME = "x64";
#else
#error "unsupported build target"
#endif

}  // namespace build_config
