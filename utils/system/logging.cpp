/*
 * Turns log records into UTC text lines and hands them to a console stream, an optional file and
 * registered listeners. One process-wide Core holds the sink, level and listeners under a mutex,
 * plus an atomic filter derived from the last two that loggers test before they format anything.
 * write copies the shared pointers it needs under that mutex and does the output after releasing
 * it, so init can swap the sink while other threads are logging. A change to the level or the
 * listeners must be followed by refilter in the same locked section.
 */
#include "utils/system/logging.hpp"

#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "utils/error.hpp"

namespace utils::logging {

namespace {

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::Error:
            return spdlog::level::err;
        case Level::Warn:
            return spdlog::level::warn;
        case Level::Info:
            return spdlog::level::info;
        case Level::Debug:
            return spdlog::level::debug;
        case Level::Trace:
            return spdlog::level::trace;
        case Level::Off:
            break;
    }
    return spdlog::level::off;
}

// critical has no counterpart in Level and folds into Error. A level that went through to_spdlog
// comes back unchanged: Warn becomes warn and then Warn again.
Level from_spdlog(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
            return Level::Trace;
        case spdlog::level::debug:
            return Level::Debug;
        case spdlog::level::info:
            return Level::Info;
        case spdlog::level::warn:
            return Level::Warn;
        case spdlog::level::err:
        case spdlog::level::critical:
            return Level::Error;
        default:
            return Level::Off;
    }
}

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error:
            return "ERROR";
        case Level::Warn:
            return "WARN";
        case Level::Info:
            return "INFO";
        case Level::Debug:
            return "DEBUG";
        case Level::Trace:
            return "TRACE";
        case Level::Off:
            break;
    }
    return "OFF";
}

// Copies nothing, so the result is valid only as long as the text it was made from.
std::string_view view(spdlog::string_view_t text) {
    return {text.data(), text.size()};
}

// Holds no state, so clone can simply build a new one. It adds the line feed that format_line
// leaves out, while listeners get the bare line.
class LineFormatter final : public spdlog::formatter {
  public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        auto line =
            format_line(msg.time, from_spdlog(msg.level), view(msg.logger_name), view(msg.payload));
        dest.append(line.data(), line.data() + line.size());
        dest.push_back('\n');
    }

    std::unique_ptr<spdlog::formatter> clone() const override {
        return std::make_unique<LineFormatter>();
    }
};

// Formats each record once and writes it to the console stream and the log
// file under one lock, so both receive whole lines in the same order.
class OutputSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    // Takes ownership of file, which the destructor closes; console is only borrowed and stays
    // open. A null file means console output alone.
    OutputSink(std::FILE* console, std::FILE* file)
        : base_sink(std::make_unique<LineFormatter>()), console_(console), file_(file) {}
    ~OutputSink() override {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }
    OutputSink(const OutputSink&) = delete;
    OutputSink& operator=(const OutputSink&) = delete;

  protected:
    // base_sink::log holds the sink's mutex while it calls this, which keeps the two writes of one
    // record together.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        for (std::FILE* out : {console_, file_}) {
            if (out != nullptr) {
                std::fwrite(line.data(), 1, line.size(), out);
                // Flushed after each record, so a finished line does not wait in the stdio buffer
                // and is not lost if the process dies.
                std::fflush(out);
            }
        }
    }

    // Nothing is left to flush, because sink_it_ flushes after each write.
    void flush_() override {}

  private:
    std::FILE* console_;
    std::FILE* file_;
};

// The logger's shared state. mutex guards the fields declared after it; filter is written with the
// lock held but read without it.
struct Core {
    // The most verbose level anyone listens to; checked without the lock.
    std::atomic<std::uint8_t> filter = static_cast<std::uint8_t>(Level::Info);

    std::mutex mutex;
    Level level = Level::Info;
    std::shared_ptr<spdlog::sinks::sink> output = std::make_shared<OutputSink>(stderr, nullptr);
    std::vector<std::shared_ptr<LineListener>> listeners;
    // Belongs to setup_logger alone. init ignores it and may therefore be called repeatedly.
    bool installed = false;

    // Called with the lock held.
    void refilter() {
        // Listeners hear every level, so a single one opens the filter fully: with level Error (1)
        // and one listener, filter becomes Trace (5). write compares with level again to keep the
        // extra records out of the sink.
        auto most = listeners.empty() ? level : Level::Trace;
        // Relaxed order is enough because filter publishes no other data; write reads the level
        // and the listeners under the mutex.
        filter.store(static_cast<std::uint8_t>(most), std::memory_order_relaxed);
    }
};

Core& core() {
    // Never destroyed: modules may log from static destructors.
    static Core* instance = new Core;
    return *instance;
}

}  // namespace

std::optional<Level> parse_level(std::string_view text) {
    static constexpr std::pair<std::string_view, Level> names[] = {
        {"off", Level::Off},   {"error", Level::Error}, {"warn", Level::Warn},
        {"info", Level::Info}, {"debug", Level::Debug}, {"trace", Level::Trace},
    };
    // Independent of the locale: 'W' becomes 'w', and bytes outside A to Z, including those of
    // multi-byte characters, pass through unchanged.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (const auto& [name, level] : names) {
        // Only text is lowered, since the names already are lower case. The lengths must agree
        // too, so "warning" does not match "warn".
        if (std::ranges::equal(text, name, {}, lower)) {
            return level;
        }
    }
    return std::nullopt;
}

Level level_from_environment() {
    // getenv needs a terminated string, which a string_view does not promise, hence the temporary
    // std::string.
    const char* value = std::getenv(std::string(LEVEL_VARIABLE).c_str());
    if (value == nullptr) {
        return Level::Info;
    }
    return parse_level(value).value_or(Level::Info);
}

namespace {

// The entries follow the names and order of LoggingError::Kind; a new kind needs an entry here and
// a larger array size.
constexpr std::array<error::KindText, 3> KINDS = {{
    {"CreateDirectory", "failed to create the log directory"},
    {"OpenFile", "failed to open the log file"},
    {"AlreadyInstalled", "a global logger is already installed"},
}};

}  // namespace

std::string LoggingError::message() const {
    const auto& text = error::of(KINDS, kind).text;
    if (kind == Kind::AlreadyInstalled) {
        return std::string(text);
    }
    return error::with_cause(text, error::cause_message(source));
}

// Both error returns come before Core is touched, so a failed call leaves the current output and
// level in force.
std::expected<void, LoggingError> init(const std::optional<std::filesystem::path>& file,
                                       Level level) {
    std::FILE* opened = nullptr;
    if (file) {
        auto parent = file->parent_path();
        // A bare name such as "launcher.log" has an empty parent path, and then there is no folder
        // to create.
        if (!parent.empty()) {
            std::error_code ec;
            std::filesystem::create_directories(parent, ec);
            // The error code decides, not the return value, because create_directories also
            // returns false when the folder already exists.
            if (ec) {
                return std::unexpected(
                    LoggingError{LoggingError::Kind::CreateDirectory,
                                 error::with_cause(parent.string(), ec.message())});
            }
        }
        opened = std::fopen(file->c_str(), "ab");
        if (opened == nullptr) {
            // errno is read straight after fopen, before another call can overwrite it.
            auto reason = std::error_code(errno, std::generic_category()).message();
            return std::unexpected(LoggingError{LoggingError::Kind::OpenFile,
                                                error::with_cause(file->string(), reason)});
        }
    }
    // From here on the sink owns opened and closes it when its last shared pointer goes.
    auto output = std::make_shared<OutputSink>(stdout, opened);
    auto& c = core();
    std::lock_guard lock(c.mutex);
    // The previous output closes its file once no write holds it any more.
    c.output = std::move(output);
    c.level = level;
    c.refilter();
    return {};
}

// Claims installed before calling init, so of two threads arriving together only one goes on and
// the other gets AlreadyInstalled. A failed init gives the claim back, and a later call can try
// again.
std::expected<void, LoggingError> setup_logger(const std::filesystem::path& file) {
    auto& c = core();
    {
        // The lock must end with this block: init takes the same non-recursive mutex and would
        // deadlock if it were still held.
        std::lock_guard lock(c.mutex);
        if (c.installed) {
            return std::unexpected(LoggingError{LoggingError::Kind::AlreadyInstalled, {}});
        }
        c.installed = true;
    }
    auto result = init(file, level_from_environment());
    if (!result) {
        std::lock_guard lock(c.mutex);
        c.installed = false;
    }
    return result;
}

Level level() {
    auto& c = core();
    std::lock_guard lock(c.mutex);
    return c.level;
}

void set_level(Level level) {
    auto& c = core();
    std::lock_guard lock(c.mutex);
    c.level = level;
    c.refilter();
}

std::string format_line(std::chrono::system_clock::time_point time, Level level,
                        std::string_view target, std::string_view message) {
    using namespace std::chrono;
    // floor drops the fraction towards the earlier second, also for times before 1970, so
    // 05:07:09.999 is shown as 05:07:09.
    auto seconds = floor<std::chrono::seconds>(time);
    auto day = floor<days>(seconds);
    year_month_day date{day};
    // The difference is the time since midnight: 18429 seconds split into 5 hours, 7 minutes and 9
    // seconds.
    hh_mm_ss clock{seconds - day};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z {} {} - {}", int(date.year()),
                       unsigned(date.month()), unsigned(date.day()), clock.hours().count(),
                       clock.minutes().count(), clock.seconds().count(), level_name(level), target,
                       message);
}

namespace detail {

// A larger number is more verbose: with filter at Info (3), Warn (2) passes and Debug (4) does
// not. Off is 0 and would pass every comparison, so it is excluded first.
bool enabled(Level level) {
    return level != Level::Off &&
           static_cast<std::uint8_t>(level) <= core().filter.load(std::memory_order_relaxed);
}

void write(Level level, std::string_view target, std::string_view message) {
    try {
        // msg only refers to target and message, which must stay alive until the output is done.
        // Its constructor takes the current time, so the sink and the listeners show the same
        // timestamp.
        spdlog::details::log_msg msg(
            spdlog::source_loc{}, spdlog::string_view_t(target.data(), target.size()),
            to_spdlog(level), spdlog::string_view_t(message.data(), message.size()));
        std::shared_ptr<spdlog::sinks::sink> output;
        std::vector<std::shared_ptr<LineListener>> listeners;
        {
            auto& c = core();
            // Held only while copying. Listeners run without it and may themselves log or call
            // add_listener and remove_listener. The copies keep a replaced sink or a removed
            // listener alive until this record is done, so a listener can still get a line just
            // after its removal.
            std::lock_guard lock(c.mutex);
            // Needed although enabled has passed, because a listener may be the only reason it
            // did.
            if (level != Level::Off && level <= c.level) {
                output = c.output;
            }
            listeners = c.listeners;
        }
        if (output) {
            output->log(msg);
        }
        if (!listeners.empty()) {
            auto line = format_line(msg.time, level, target, message);
            for (const auto& listener : listeners) {
                listener->line(line);
            }
        }
    } catch (...) {
        // Logging never takes the caller down; a line that cannot be
        // written (no memory) is lost.
    }
}

void write_unformattable(Level level, std::string_view target, const char* reason) {
    try {
        // Building this string can throw before write's own handler is entered, hence the outer
        // try.
        write(level, target, std::string("log message could not be formatted: ") + reason);
    } catch (...) {
    }
}

}  // namespace detail

void add_listener(std::shared_ptr<LineListener> listener) {
    auto& c = core();
    std::lock_guard lock(c.mutex);
    // Duplicates are kept: a listener added twice hears each line twice.
    c.listeners.push_back(std::move(listener));
    c.refilter();
}

void remove_listener(const std::shared_ptr<LineListener>& listener) {
    auto& c = core();
    std::lock_guard lock(c.mutex);
    // Removes every entry holding this pointer and does nothing if there is none. Once the list is
    // empty, refilter brings the filter back to level.
    std::erase(c.listeners, listener);
    c.refilter();
}

}  // namespace utils::logging
