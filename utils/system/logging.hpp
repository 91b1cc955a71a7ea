#pragma once

// Log lines of every module:
//   "2024-03-02T05:07:09Z WARN launcher - message"
// (UTC time to the second, the level in capitals, the module's target, the
// message), written to standard output and appended to `launcher.log`.
//
// One global level applies to every target. Until `init` or `setup_logger`
// runs, records at info and above go to standard error in the same format,
// so nothing logged during start-up or by a test is lost.
//
//   const utils::logging::Logger log("utils::files");
//   log.warn("Failed to remove {}: {}", path, error);
//
// A record above the level costs one atomic load; its arguments are not
// formatted. Every function here is safe from any thread and never throws.

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace utils::logging {

enum class Level : std::uint8_t { Off, Error, Warn, Info, Debug, Trace };

// The environment variable that sets the level at start-up.
inline constexpr std::string_view LEVEL_VARIABLE = "VANTOR_LAUNCHER_LOG";

// "off", "error", "warn", "info", "debug" or "trace" in any ASCII letter
// case; anything else (module filters, blanks, other words) is no level.
std::optional<Level> parse_level(std::string_view text);

// The level the environment asks for: info when the variable is missing or
// holds anything `parse_level` does not accept.
Level level_from_environment();

struct LoggingError {
    enum class Kind {
        CreateDirectory,   // the log file's folder could not be created
        OpenFile,          // the log file could not be opened for appending
        AlreadyInstalled,  // the start-up logger was installed before
    };
    Kind kind;
    // CreateDirectory, OpenFile: the path and the system's message.
    std::variant<std::monostate, std::string> source;

    // "failed to create the log directory: {}", "failed to open the log
    // file: {}", "a global logger is already installed"
    std::string message() const;
    friend bool operator==(const LoggingError&, const LoggingError&) = default;
};

// Sends records at `level` and above to standard output and, when a file is
// given, appends them to it (its folder is created first). Replaces whatever
// an earlier call installed; the earlier file is closed.
std::expected<void, LoggingError> init(const std::optional<std::filesystem::path>& file,
                                       Level level);

// The start-up logger: `init` with the file and the level from the
// environment. Installs once per process; a second call fails.
std::expected<void, LoggingError> setup_logger(const std::filesystem::path& file);

Level level();
void set_level(Level level);

// One log line without its line feed.
std::string format_line(std::chrono::system_clock::time_point time, Level level,
                        std::string_view target, std::string_view message);

namespace detail {
bool enabled(Level level);
void write(Level level, std::string_view target, std::string_view message);
void write_unformattable(Level level, std::string_view target, const char* reason);
}  // namespace detail

// Logs under one target, such as "launcher_backend::install".
class Logger {
  public:
    explicit Logger(std::string target) : target_(std::move(target)) {}

    const std::string& target() const { return target_; }

    template <class... Args>
    void log(Level level, fmt::format_string<Args...> format, Args&&... args) const {
        if (!detail::enabled(level)) {
            return;
        }
        try {
            detail::write(level, target_, fmt::format(format, std::forward<Args>(args)...));
        } catch (const std::exception& e) {
            detail::write_unformattable(level, target_, e.what());
        }
    }

    template <class... Args>
    void error(fmt::format_string<Args...> format, Args&&... args) const {
        log(Level::Error, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void warn(fmt::format_string<Args...> format, Args&&... args) const {
        log(Level::Warn, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void info(fmt::format_string<Args...> format, Args&&... args) const {
        log(Level::Info, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void debug(fmt::format_string<Args...> format, Args&&... args) const {
        log(Level::Debug, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void trace(fmt::format_string<Args...> format, Args&&... args) const {
        log(Level::Trace, format, std::forward<Args>(args)...);
    }

  private:
    std::string target_;
};

// Hears every line logged in the process while it is registered, at every
// level whatever the global level is; the outputs are unaffected.
class LineListener {
  public:
    virtual ~LineListener() = default;
    // One log line without its line feed, on the thread that logged it.
    virtual void line(std::string_view text) = 0;
};

void add_listener(std::shared_ptr<LineListener> listener);
void remove_listener(const std::shared_ptr<LineListener>& listener);

}  // namespace utils::logging
