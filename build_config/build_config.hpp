#pragma once

#include <string>
#include <string_view>

// Values fixed when the program is built.
namespace build_config {

inline constexpr std::string_view DISPLAY_NAME = "Vantor Launcher";
inline constexpr std::string_view VERSION = "0.1.0";

// The name of a launcher's data folder from its display name: ASCII letters
// lower-cased, every run of other characters one "-", none at either end;
// "launcher" when nothing is left.
constexpr std::string normalize_launcher_name(std::string_view display_name) {
    std::string out;
    bool dash = false;
    for (char c : display_name) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            if (dash && !out.empty()) {
                out.push_back('-');
            }
            dash = false;
            out.push_back(c);
        } else {
            dash = true;
        }
    }
    if (out.empty()) {
        out = "launcher";
    }
    return out;
}

// The data folder's name, `normalize_launcher_name(DISPLAY_NAME)`.
inline constexpr std::string_view DATA_FOLDER_NAME = "vantor-launcher";
// Clang 16 cannot evaluate libstdc++ 12's std::string in a constant
// expression; the GCC builds keep the check.
#if !defined(__clang__)
static_assert(normalize_launcher_name(DISPLAY_NAME) == DATA_FOLDER_NAME);
#endif

// The backend manifest URL a fresh installation starts with: HTTPS, the path
// "/data/instance_manifest.json", the host chosen when the program is built
// (the CMake setting VANTOR_DEFAULT_BACKEND_HOST); empty when the build has
// none, and a fresh installation then starts with no backend.
std::string_view default_backend_manifest_url();

// The release server of self-update (the CMake setting
// VANTOR_RELEASE_BASE_URL); empty when the build has none.
std::string_view release_base_url();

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
