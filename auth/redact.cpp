#include "auth/redact.hpp"

namespace auth::redact {

std::string without_string_values(std::string_view text) {
    constexpr std::string_view marker = "string \"";
    std::string out;
    out.reserve(text.size());
    for (;;) {
        auto at = text.find(marker);
        if (at == std::string_view::npos) {
            out.append(text);
            return out;
        }
        out.append(text.substr(0, at));
        out += "a string";
        // Skip to the closing quote; the reader escapes quotes and
        // backslashes inside.
        std::size_t i = at + marker.size();
        while (i < text.size() && text[i] != '"') {
            i += text[i] == '\\' ? 2 : 1;
        }
        text.remove_prefix(std::min(i + 1, text.size()));
    }
}

}  // namespace auth::redact
