#pragma once

// The interface language and the texts shown in it.
//
// Every text the user sees exists in English and Russian side by side; the
// wording picked is the one the process-wide language selects at the moment
// the text is built, and a built text keeps its language. Declare a module's
// texts once, beside the code that shows them:
//
//   inline constexpr i18n::text::Text INSTALL_RUNNING{
//       "Install is already running", "Установка уже запущена"};
//   inline constexpr i18n::text::Format<std::string> LAUNCH_FAILED{
//       "Launch failed: {}", "Не удалось запустить: {}"};
//
//   notify(INSTALL_RUNNING.str());
//   notify(LAUNCH_FAILED(error.message()));
//
// Both wordings of a Format are checked against its argument types when the
// program is built.

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace i18n::text {

enum class Lang : std::uint8_t { English = 0, Russian = 1 };

// The process-wide language, English from process start. Read and written
// from every thread without a lock: a reader may briefly see the previous
// language, and builds its text in that one.
Lang lang();
void set_lang(Lang lang);

// A text without placeholders.
struct Text {
    std::string_view en;
    std::string_view ru;

    // The wording of the current language.
    std::string_view get() const;
    std::string str() const { return std::string(get()); }

    friend bool operator==(const Text&, const Text&) = default;
};

// A text with placeholders filled by `fmt`.
template <class... Args>
struct Format {
    fmt::format_string<Args...> en;
    fmt::format_string<Args...> ru;

    std::string operator()(const Args&... args) const {
        fmt::string_view format = lang() == Lang::Russian ? ru : en;
        // Both wordings were checked against Args when they were declared.
        return fmt::vformat(format, fmt::make_format_args(args...));
    }
};

}  // namespace i18n::text
