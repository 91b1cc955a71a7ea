#pragma once

// The system opener: hands a web address to the default browser, or a
// folder or file the launcher made to the desktop's file handler.
//
// The address or path goes to the opener program (xdg-open on Linux, open
// on macOS) as one argument of its argument vector; no shell ever sees it.
// Only http and https addresses are passed on, so a document cannot make the
// launcher open a local program, a file: URL or a custom scheme.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace utils::opener {

struct OpenError {
    enum class Kind {
        NotWebUrl,    // not an http or https address
        NotAbsolute,  // a path that is not absolute
        Spawn,        // the opener program could not be started
    };
    Kind kind;
    std::variant<std::monostate, std::string> source;  // Spawn: the operating system's message

    // "refusing to open a URL that is not http or https",
    // "refusing to open a relative path", "failed to start the system opener: {}"
    std::string message() const;
    bool operator==(const OpenError&) const = default;
};

class Opener {
  public:
    virtual ~Opener() = default;
    // Asks the desktop to show `url`; returns once the opener program has
    // been started, without waiting for it.
    virtual std::expected<void, OpenError> open_url(std::string_view url) = 0;
    // Asks the desktop to show a folder or file.
    virtual std::expected<void, OpenError> open_path(const std::filesystem::path& path) = 0;
};

// Whether `url` is an absolute http or https address.
bool is_web_url(std::string_view url);

// What an opener hands on for `url`: the parsed address's serialisation, so
// no control character or stray blank reaches the program; NotWebUrl unless
// it is an absolute http or https address.
std::expected<std::string, OpenError> web_url_text(std::string_view url);
// What an opener hands on for `path`; NotAbsolute unless it is absolute.
std::expected<std::string, OpenError> path_text(const std::filesystem::path& path);

// The opener of this desktop. `program` replaces xdg-open or open (tests).
class SystemOpener final : public Opener {
  public:
    explicit SystemOpener(std::string program = default_program());
    std::expected<void, OpenError> open_url(std::string_view url) override;
    std::expected<void, OpenError> open_path(const std::filesystem::path& path) override;

    static std::string default_program();

  private:
    std::expected<void, OpenError> spawn(const std::string& argument);
    std::string program_;
};

// A shared system opener.
std::shared_ptr<Opener> system_opener();

}  // namespace utils::opener
