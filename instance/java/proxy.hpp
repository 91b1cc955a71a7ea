#pragma once

// The user's proxy environment as Java system properties, for the Java
// programs the launcher runs itself (the loader installers). The environment
// is read at each call; nothing is kept and nothing fails: an unusable
// variable is logged and then no proxy property is given at all.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "utils/net/url.hpp"

namespace utils::java_proxy {

// One proxy read from a variable.
struct ProxyEndpoint {
    std::string host;  // as the URL holds it; an IPv6 address in brackets
    std::uint16_t port = 0;
    std::optional<std::string> username;  // percent-escapes kept; none when empty
    std::optional<std::string> password;  // none when the URL has none
    bool socks = false;                   // "socks5" or "socks5h"
    bool operator==(const ProxyEndpoint&) const = default;
};

// The proxies after ALL_PROXY has filled the gaps.
struct ProxyConfig {
    std::optional<ProxyEndpoint> http;
    std::optional<ProxyEndpoint> https;
    std::optional<std::string> no_proxy;
    bool operator==(const ProxyConfig&) const = default;
};

// A variable that cannot be used: its trimmed text, with any password in it
// masked, and why.
struct ProxyParseError {
    enum class Kind {
        Url,                // not a URL: the parser's error
        MissingHost,        //
        MissingPort,        // none given, and the scheme has no default
        UnsupportedScheme,  // the scheme
    };
    Kind kind;
    std::string text;
    std::variant<std::monostate, url::ParseError, std::string> source;

    // "invalid proxy URL \"{text}\": {reason}"
    std::string message() const;
    bool operator==(const ProxyParseError&) const = default;
};

// What stands for a password in texts that are shown or logged.
inline constexpr std::string_view PASSWORD_MASK = "***";

// An upper-case variable name, then its lower-case twin.
using VariablePair = std::pair<std::string_view, std::string_view>;

inline constexpr VariablePair HTTP_PROXY_VARS{"HTTP_PROXY", "http_proxy"};
inline constexpr VariablePair HTTPS_PROXY_VARS{"HTTPS_PROXY", "https_proxy"};
inline constexpr VariablePair ALL_PROXY_VARS{"ALL_PROXY", "all_proxy"};
inline constexpr VariablePair NO_PROXY_VARS{"NO_PROXY", "no_proxy"};

// The "-D" arguments of the proxy environment, in a fixed order; empty when
// no proxy applies or a proxy variable cannot be used (that is logged). The
// list may hold a proxy password: it goes on a command line only, and a
// logged command line goes through `mask_proxy_passwords` first.
std::vector<std::string> jvm_args_from_env();

// The upper-case variable when it is set to valid UTF-8 (even blank), else
// the lower-case one; trimmed, and none when nothing is left.
std::optional<std::string> read_env_any(VariablePair names);

// The proxy a variable pair names: a URL, or host and port without a scheme
// (taken as http). None when the variables are unset or blank.
std::expected<std::optional<ProxyEndpoint>, ProxyParseError> read_proxy_endpoint(
    VariablePair names);

// Appends "-D{scheme}.proxyUser=..." when the endpoint has a user name and
// "-D{scheme}.proxyPassword=..." when it has a password.
void push_proxy_auth_jvm_args(std::vector<std::string>& args, std::string_view scheme,
                              const ProxyEndpoint& endpoint);

// The NO_PROXY list as Java's "http.nonProxyHosts": pieces trimmed, empty
// ones dropped, a leading "." made a "*." wildcard, joined with "|".
std::string no_proxy_to_java_hosts(std::string_view no_proxy);

// A copy of a command line with the value of every proxy password argument
// replaced by `PASSWORD_MASK`, for log lines.
std::vector<std::string> mask_proxy_passwords(std::vector<std::string> args);

}  // namespace utils::java_proxy
