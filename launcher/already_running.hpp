#pragma once

// What a start that finds its data directory held by another launcher shows
// the player before it exits.

#include <QMessageBox>
#include <filesystem>
#include <memory>

#include "i18n/text.hpp"

namespace launcher::already_running {

inline constexpr i18n::text::Format<std::string> MESSAGE{
    "Vantor Launcher is already running with this data directory:\n{}",
    "Vantor Launcher уже запущен с этой папкой данных:\n{}"};
inline constexpr i18n::text::Text HINT{
    "Switch to its window, or quit it before starting the launcher again.",
    "Перейдите в его окно или закройте его, прежде чем запускать лаунчер снова."};

// The message window, not yet shown, in the current language. The path is
// shown as plain text.
std::unique_ptr<QMessageBox> make_box(const std::filesystem::path& data_dir);

// Sets the interface language from the data directory's settings (read
// only), opens the application and shows the message window until the player
// closes it or, once `frontend::quit_signals` are installed, a quit signal
// comes.
void tell(const std::filesystem::path& data_dir, int& argc, char** argv);

}  // namespace launcher::already_running
