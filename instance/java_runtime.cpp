#include "instance/java_runtime.hpp"

#include <fmt/format.h>

namespace instance::java_runtime {

std::expected<utils::url::Url, utils::json::Error> ArchiveUrl::read(utils::json::Reader& r) {
    auto text = r.read_string("a string");
    if (!text) {
        return std::unexpected(std::move(text.error()));
    }
    auto url = utils::url::parse(*text);
    if (!url) {
        return std::unexpected(
            r.error(fmt::format("{}: {}", url.error().message(), utils::json::quoted(*text))));
    }
    return std::move(*url);
}

}  // namespace instance::java_runtime
