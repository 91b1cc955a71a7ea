#pragma once

// The built-in JSON documents, compiled into the program byte for byte from
// the files beside this header.

#include <string>
#include <string_view>

#include "utils/text/json.hpp"

namespace instance::data {

// The LWJGL groups and one replacement set of LWJGL libraries per version.
std::string_view library_overrides();
// Per-library corrections and additions.
std::string_view library_patches();
// Game version id to the LWJGL version it uses.
std::string_view lwjgl_version_matches();
// The library entry of the authlib-injector agent.
std::string_view authlib_injector();

// Logs the message, writes it to standard error and stops the program: a
// built-in document that does not parse is a defect of the build, which
// nothing at run time can work around.
[[noreturn]] void stop_on_defect(const std::string& message);

// The document parsed as T, or the program stopped with `what` and the
// parser's error.
template <class T>
T parse_builtin(std::string_view bytes, std::string_view what) {
    auto parsed = utils::json::from_str<T>(bytes);
    if (!parsed) {
        stop_on_defect(std::string(what) + ": " + parsed.error().text());
    }
    return std::move(*parsed);
}

}  // namespace instance::data
