#include "instance/java/runtime.hpp"

#include <fmt/format.h>

namespace instance::java_runtime {

std::expected<utils::url::Url, utils::json::Error> ArchiveUrl::read(utils::json::Reader& r) {
    return utils::url::read_json_string(
        r, [](std::string_view text, const utils::url::ParseError& error) {
            return fmt::format("{}: {}", error.message(), utils::json::quoted(text));
        });
}

}  // namespace instance::java_runtime
