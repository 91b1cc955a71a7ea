#pragma once

// The launcher's URL type. Parsing, serialising and joining follow the web URL
// standard (the way browsers read URLs), because the serialised text is used
// as a key: for equality, hashing, instance handles and cache file names. Two
// spellings of one address ("HTTP://Example.COM" and "http://example.com/")
// must give one text.
//
// Boost.URL does the RFC 3986 pieces (IPv6 literals, component encoding); the
// state machine on top is ours, since Boost.URL refuses texts that browsers
// and the launcher's documents accept (spaces, backslashes, "%2e" segments).
//
// Non-ASCII host names are refused with "invalid international domain name":
// the launcher only talks to ASCII hosts, and no IDNA table is shipped.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/text/json.hpp"

namespace utils::url {

// Error of parsing or joining. Each kind has one fixed message.
struct ParseError {
    enum class Kind {
        RelativeUrlWithoutBase,
        RelativeUrlWithCannotBeABaseBase,
        EmptyHost,
        InvalidPort,
        InvalidIpv4Address,
        InvalidIpv6Address,
        InvalidDomainCharacter,
        InvalidInternationalDomainName,
    };

    Kind kind;

    std::string message() const;
    friend bool operator==(const ParseError&, const ParseError&) = default;
};

class Url;

// Parses an absolute URL.
std::expected<Url, ParseError> parse(std::string_view text);

// Resolves `reference` against `base` as a browser resolves a link: a
// relative path replaces the base's last segment unless the base's path ends
// in "/"; an absolute URL ignores the base.
std::expected<Url, ParseError> join(const Url& base, std::string_view reference);

// An absolute URL, always held in its serialised form.
class Url {
  public:
    // "about:blank": a valid absolute URL that no fetch accepts, so that
    // records holding a Url can be default-constructed.
    Url();

    // The serialisation: what equality, hashing and every stored text use.
    const std::string& as_str() const { return text_; }

    // Scheme without ":", lower case.
    std::string_view scheme() const { return slice(0, at_.scheme_end); }
    // Percent-encoded user name and password ("" when absent).
    std::string_view username() const { return slice(at_.username_begin, at_.username_end); }
    std::string_view password() const { return slice(at_.password_begin, at_.password_end); }
    // Serialised host: a lower-case domain, a dotted IPv4 address or an IPv6
    // address in brackets. None for URLs without an authority (mailto:, data:).
    std::optional<std::string_view> host() const;
    // The port given in the text; none when absent or the scheme's default.
    std::optional<std::uint16_t> port() const { return at_.port; }
    // The port given or the scheme's default (80, 443...).
    std::optional<std::uint16_t> port_or_default() const;
    // Serialised path: "/a/b" for hierarchical URLs, the opaque text of
    // "mailto:x" or "data:..." otherwise.
    std::string path() const;
    std::optional<std::string_view> query() const;
    std::optional<std::string_view> fragment() const;
    // "mailto:", "data:" and the like: a path that is not a list of segments.
    bool has_opaque_path() const { return at_.opaque_path; }
    // http or https.
    bool is_http() const { return scheme() == "http" || scheme() == "https"; }

    // Replaces the path; characters outside the path set are percent-encoded,
    // "?" and "#" included, and dot segments resolved. Query and fragment stay.
    void set_path(std::string_view path);
    // Replaces the query (none removes it, "?" included); "#" is encoded.
    void set_query(std::optional<std::string_view> query);
    void set_fragment(std::optional<std::string_view> fragment);
    // Appends form-encoded pairs to the query ("?k=v" or "&k=v").
    void append_query_pairs(std::span<const std::pair<std::string, std::string>> pairs);

    // For log lines and error messages: the URL with user name, password and
    // query removed; the fragment goes too (tokens travel there as well).
    std::string without_userinfo_and_query() const;
    // The URL with user name and password removed.
    std::string without_userinfo() const;

    friend bool operator==(const Url& a, const Url& b) { return a.text_ == b.text_; }

  private:
    friend struct Parser;
    friend struct FastParser;
    // Where each component lies in `text_`. A URL is read far more often
    // than it is taken apart, so only the text is owned.
    struct Layout {
        std::size_t scheme_end = 0;      // ":" follows
        std::size_t username_begin = 0;  // after "//"; the host's start without userinfo
        std::size_t username_end = 0;
        std::size_t password_begin = 0;  // == password_end when there is none
        std::size_t password_end = 0;
        std::size_t host_begin = 0;
        std::size_t host_end = 0;
        std::size_t authority_end = 0;  // where "/." or the path begins
        std::size_t path_begin = 0;
        std::size_t path_end = 0;
        std::size_t query_begin = 0;     // after "?"; npos when none
        std::size_t fragment_begin = 0;  // after "#"; npos when none
        std::optional<std::uint16_t> port;
        bool has_host = false;
        bool opaque_path = false;
    };
    Url(std::string text, const Layout& layout) : text_(std::move(text)), at_(layout) {}
    void reparse_from(const std::string& text);
    std::string_view slice(std::size_t begin, std::size_t end) const {
        return std::string_view(text_).substr(begin, end - begin);
    }

    std::string text_;
    Layout at_;
};

// Percent-encodes everything but the unreserved characters A-Z a-z 0-9 - . _ ~
// (upper-case hexadecimal): safe for a path segment or a query value.
std::string encode_component(std::string_view text);

// Decodes %XX escapes; malformed escapes stay as they are.
std::string percent_decode(std::string_view text);

// application/x-www-form-urlencoded: A-Z a-z 0-9 * - . _ kept, space as "+",
// every other byte %XX.
std::string form_encode(std::string_view text);

// "k1=v1&k2=v2" with keys and values form-encoded: a query string or the body
// of a form POST.
std::string form_urlencoded(std::span<const std::pair<std::string, std::string>> pairs);

}  // namespace utils::url

namespace utils::url {

// Reads a JSON string as a URL. A string that does not parse fails at the
// reader's position with the text `describe` makes of the string and the
// parser's error.
std::expected<Url, json::Error> read_json_string(json::Reader& r,
                                                 std::string (*describe)(std::string_view text,
                                                                         const ParseError& error));

}  // namespace utils::url

// In JSON a URL is a string holding its serialisation; a string that does not
// parse fails with the parser's message as what was expected.
template <>
struct utils::json::Codec<utils::url::Url> {
    static std::expected<utils::url::Url, Error> read(Reader& r);
    static Value write(const utils::url::Url& url) { return url.as_str(); }
};

template <>
struct std::hash<utils::url::Url> {
    std::size_t operator()(const utils::url::Url& url) const noexcept {
        return std::hash<std::string>{}(url.as_str());
    }
};
