/*
 * Holds the process-wide language and picks wordings by it at the moment a text is asked for.
 * Counts go through russian_form when the language is Russian; otherwise only the number 1 takes
 * the singular.
 */
#include "i18n/text.hpp"

#include <atomic>

namespace i18n::text {

namespace {
// One byte; no ordering with anything else is needed.
std::atomic<Lang> LANG{Lang::English};
// A platform where this atomic would need a lock fails to build, which keeps the header's promise
// of access without one.
static_assert(std::atomic<Lang>::is_always_lock_free);
}  // namespace

Lang lang() {
    return LANG.load(std::memory_order_relaxed);
}

void set_lang(Lang lang) {
    LANG.store(lang, std::memory_order_relaxed);
}

std::string_view Text::get() const {
    return lang() == Lang::Russian ? ru : en;
}

RussianForm russian_form(std::uint64_t n) {
    // The teens are tested first, or 12 would be Few by its last digit: 112 leaves 12 and is Many,
    // while 122 leaves 22 and is Few.
    const auto last_two = n % 100;
    if (last_two >= 11 && last_two <= 14) {
        return RussianForm::Many;
    }
    switch (n % 10) {
        case 1:
            return RussianForm::One;
        case 2:
        case 3:
        case 4:
            return RussianForm::Few;
        default:
            return RussianForm::Many;
    }
}

std::string Plural::operator()(std::uint64_t n) const {
    fmt::string_view format = en_other;
    if (lang() == Lang::Russian) {
        switch (russian_form(n)) {
            case RussianForm::One:
                format = ru_one;
                break;
            case RussianForm::Few:
                format = ru_few;
                break;
            case RussianForm::Many:
                format = ru_many;
                break;
        }
    } else if (n == 1) {
        format = en_one;
    }
    // Every wording was checked against the count when it was declared.
    return fmt::vformat(format, fmt::make_format_args(n));
}

}  // namespace i18n::text
