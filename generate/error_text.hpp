#pragma once

// The message of the cause an error of the generator carries: a carried
// text is its own message, the JSON reader's error its positioned text,
// every other error its `message()`.

#include <string>
#include <variant>

#include "utils/text/json.hpp"

namespace generate::error_text {

struct CauseText {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(const std::string& text) const { return text; }
    std::string operator()(const utils::json::Error& e) const { return e.text(); }
    template <class E>
    std::string operator()(const E& e) const {
        return std::string(e.message());
    }
};

template <class... T>
std::string cause_of(const std::variant<T...>& source) {
    return std::visit(CauseText{}, source);
}

}  // namespace generate::error_text
