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
// program is built. A count takes the form its number calls for:
//
//   inline constexpr i18n::text::Plural MODS{"{} mod", "{} mods",
//                                             "{} мод", "{} мода", "{} модов"};
//   MODS(1);   // "1 mod", "1 мод"; MODS(22): "22 mods", "22 мода"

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

// The Russian form of a count, by its last two digits: 1, 21, 31, 101...
// (but not 11) are One; 2-4, 22-24... (but not 12-14) are Few; the rest,
// 0 and 5-20 among them, are Many.
enum class RussianForm : std::uint8_t { One, Few, Many };
RussianForm russian_form(std::uint64_t n);

// A count with its noun: English "1 instance" and "{} instances" otherwise,
// Russian in the form `russian_form` picks.
struct Plural {
    fmt::format_string<std::uint64_t> en_one;
    fmt::format_string<std::uint64_t> en_other;
    fmt::format_string<std::uint64_t> ru_one;
    fmt::format_string<std::uint64_t> ru_few;
    fmt::format_string<std::uint64_t> ru_many;

    std::string operator()(std::uint64_t n) const;
};

}  // namespace i18n::text
