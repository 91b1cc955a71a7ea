/*
 * Finds a known refusal at the end of an error text and gives it back alone in the interface
 * language. Matching uses the English wordings, the fixed ones first and then the one with a code.
 */
#include "auth/player_texts.hpp"

#include <charconv>
#include <optional>

using i18n::text::Text;

namespace auth::player_texts {

namespace {

// Whether `tail` is the whole text or the last link of its chain.
bool ends_in(std::string_view text, std::string_view tail) {
    if (!text.ends_with(tail)) {
        return false;
    }
    auto before = text.substr(0, text.size() - tail.size());
    // "a: b" ends in "b" as a link, "ab" does not.
    return before.empty() || before.ends_with(": ");
}

// The XErr code of a text that ends in XBOX_REFUSED.
std::optional<std::int64_t> refused_code(std::string_view text) {
    const fmt::string_view format = XBOX_REFUSED.en;
    const std::string_view wording(format.data(), format.size());
    // Splits the wording around "{}", two characters long, so the match follows any rewording.
    const auto hole = wording.find("{}");
    const auto lead = wording.substr(0, hole);
    const auto end = wording.substr(hole + 2);
    const auto at = text.rfind(lead);
    if (at == std::string_view::npos || !text.ends_with(end) ||
        !ends_in(text.substr(0, at + lead.size()), lead)) {
        return std::nullopt;
    }
    const auto from = at + lead.size();
    // Keeps the subtraction below from wrapping when the lead and the end overlap in a short text.
    if (text.size() < from + end.size()) {
        return std::nullopt;
    }
    const auto digits = text.substr(from, text.size() - end.size() - from);
    std::int64_t code = 0;
    const auto* last = digits.data() + digits.size();
    auto [stop, failed] = std::from_chars(digits.data(), last, code);
    // The number must fill the whole gap: "-5" passes, while "12a", an empty gap or a value beyond
    // 64 bits does not.
    if (digits.empty() || failed != std::errc() || stop != last) {
        return std::nullopt;
    }
    return code;
}

}  // namespace

std::string shown(std::string_view error_text) {
    for (const Text* refusal : {&NO_GAME_PROFILE, &XBOX_ADD_TO_FAMILY, &XBOX_NO_ACCOUNT,
                                &XBOX_REGION_UNAVAILABLE, &XBOX_ADULT_VERIFICATION, &XBOX_BANNED}) {
        if (ends_in(error_text, refusal->en)) {
            return refusal->str();
        }
    }
    if (auto code = refused_code(error_text)) {
        return XBOX_REFUSED(*code);
    }
    return std::string(error_text);
}

}  // namespace auth::player_texts
