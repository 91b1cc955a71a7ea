#include "utils/error.hpp"

#include "utils/text/json.hpp"

namespace utils::error {

std::string with_cause(std::string_view text, std::string_view cause) {
    std::string out(text);
    out += ": ";
    out += cause;
    return out;
}

std::string quoted(std::string_view text) {
    return json::quoted(text);
}

}  // namespace utils::error
