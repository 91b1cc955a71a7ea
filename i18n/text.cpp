#include "i18n/text.hpp"

#include <atomic>

namespace i18n::text {

namespace {
// One byte; no ordering with anything else is needed.
std::atomic<Lang> LANG{Lang::English};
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

}  // namespace i18n::text
