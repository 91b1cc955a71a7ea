#include "utils/system/opener.hpp"

#include <array>
#include <optional>

#include "utils/error.hpp"
#include "utils/net/url.hpp"
#include "utils/system/process.hpp"

namespace utils::opener {

namespace {

constexpr std::array<error::KindText, 3> KINDS = {{
    {"NotWebUrl", "refusing to open a URL that is not http or https"},
    {"NotAbsolute", "refusing to open a relative path"},
    {"Spawn", "failed to start the system opener"},
}};

}  // namespace

// The text handed on: the parsed address's serialisation, so no control
// character or stray blank reaches the program.
std::expected<std::string, OpenError> web_url_text(std::string_view url) {
    auto parsed = url::parse(url);
    if (!parsed || !parsed->is_http()) {
        return std::unexpected(OpenError{OpenError::Kind::NotWebUrl, {}});
    }
    return parsed->as_str();
}

std::expected<std::string, OpenError> path_text(const std::filesystem::path& path) {
    if (!path.is_absolute()) {
        return std::unexpected(OpenError{OpenError::Kind::NotAbsolute, {}});
    }
    return path.string();
}

std::string OpenError::message() const {
    const auto& text = error::of(KINDS, kind).text;
    if (kind != Kind::Spawn) {
        return std::string(text);
    }
    return error::with_cause(text, error::cause_message(source));
}

bool is_web_url(std::string_view url) {
    return web_url_text(url).has_value();
}

SystemOpener::SystemOpener(std::string program) : program_(std::move(program)) {}

std::string SystemOpener::default_program() {
#if defined(__APPLE__)
    return "open";
#else
    return "xdg-open";
#endif
}

std::expected<void, OpenError> SystemOpener::open_url(std::string_view url) {
    auto text = web_url_text(url);
    return text ? spawn(*text) : std::unexpected(text.error());
}

std::expected<void, OpenError> SystemOpener::open_path(const std::filesystem::path& path) {
    auto text = path_text(path);
    return text ? spawn(*text) : std::unexpected(text.error());
}

std::expected<void, OpenError> SystemOpener::spawn(const std::string& argument) {
    // A bare name is looked up in PATH's absolute folders only, never in the
    // current directory.
    auto program = program_.find('/') == std::string::npos
                       ? process::find_in_path(program_)
                       : std::optional(std::filesystem::path(program_));
    if (!program) {
        return std::unexpected(OpenError{OpenError::Kind::Spawn, program_ + " was not found"});
    }
    process::Command command;
    command.program = *program;
    command.args = {argument};
    // Some openers stay until the browser they started exits: the child is
    // reaped in the background whenever it ends.
    auto started = process::spawn_detached(command);
    if (!started) {
        return std::unexpected(OpenError{OpenError::Kind::Spawn, started.error().cause});
    }
    return {};
}

std::shared_ptr<Opener> system_opener() {
    static const std::shared_ptr<Opener> opener = std::make_shared<SystemOpener>();
    return opener;
}

}  // namespace utils::opener
