/*
 * Turns the proxy settings of the environment into "-D" options for a JVM. jvm_args_from_env reads
 * an endpoint each for HTTP, HTTPS and the catch-all, lets the catch-all fill the gaps and hands
 * the result to args_for, which chooses between SOCKS and per-scheme options. One invalid variable
 * drops the whole set with a warning. User information is masked before it enters an error, and
 * mask_proxy_passwords hides passwords in a finished argument list.
 */
#include "instance/java/proxy.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "utils/error.hpp"
#include "utils/net/url.hpp"
#include "utils/system/logging.hpp"
#include "utils/text/text.hpp"

namespace utils::java_proxy {

namespace {

const logging::Logger log("utils::java_proxy");

// A value that is not valid UTF-8 counts as unset.
std::optional<std::string> read_env(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || !text::is_valid_utf8(value)) {
        return std::nullopt;
    }
    return std::string(value);
}

// The text with its user information masked: everything before the last
// "@" after the scheme. A password may hold "/", "?" or "#", so none of them
// is taken for the end of the authority; an "@" further on only masks more.
std::string mask_password(std::string_view text) {
    auto scheme_end = text.find("://");
    auto start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    auto at = text.rfind('@');
    if (at == std::string_view::npos || at < start) {
        return std::string(text);
    }
    return fmt::format("{}{}{}", text.substr(0, start), PASSWORD_MASK, text.substr(at));
}

// SOCKS schemes have no entry, so a SOCKS proxy without a port ends as MissingPort.
std::optional<std::uint16_t> known_default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") {
        return 80;
    }
    if (scheme == "https" || scheme == "wss") {
        return 443;
    }
    if (scheme == "ftp") {
        return 21;
    }
    return std::nullopt;
}

void push_host_and_port(std::vector<std::string>& args, std::string_view scheme,
                        const ProxyEndpoint& endpoint) {
    args.push_back(fmt::format("-D{}.proxyHost={}", scheme, endpoint.host));
    args.push_back(fmt::format("-D{}.proxyPort={}", scheme, endpoint.port));
}

std::vector<std::string> args_for(const ProxyConfig& config) {
    std::vector<std::string> args;
    if (!config.http && !config.https) {
        return args;
    }
    // A missing endpoint does not object. At least one is set after the return above, so the
    // dereferences below are valid.
    bool all_socks = (!config.http || config.http->socks) && (!config.https || config.https->socks);
    if (all_socks) {
        const auto& endpoint = config.http ? *config.http : *config.https;
        args.push_back(fmt::format("-DsocksProxyHost={}", endpoint.host));
        args.push_back(fmt::format("-DsocksProxyPort={}", endpoint.port));
    } else {
        // A side that is not set borrows the other one, so a single proxy serves both schemes.
        const auto& http = config.http ? *config.http : *config.https;
        const auto& https = config.https ? *config.https : http;
        push_host_and_port(args, "http", http);
        push_host_and_port(args, "https", https);
        push_proxy_auth_jvm_args(args, "http", http);
        // One proxy for both needs its credentials once.
        bool same = https.host == http.host && https.port == http.port &&
                    https.username == http.username && https.password == http.password;
        if (!same) {
            push_proxy_auth_jvm_args(args, "https", https);
        }
    }
    if (config.no_proxy) {
        if (auto hosts = no_proxy_to_java_hosts(*config.no_proxy); !hosts.empty()) {
            args.push_back(fmt::format("-Dhttp.nonProxyHosts={}", hosts));
        }
    }
    return args;
}

}  // namespace

std::string ProxyParseError::message() const {
    std::string reason;
    switch (kind) {
        case Kind::Url:
            reason = error::cause_message(source);
            break;
        case Kind::MissingHost:
            reason = "missing host";
            break;
        case Kind::MissingPort:
            reason = "missing port";
            break;
        case Kind::UnsupportedScheme:
            reason = error::with_cause("unsupported proxy scheme", error::cause_message(source));
            break;
    }
    return error::with_cause(fmt::format("invalid proxy URL {:?}", text), reason);
}

// The second name is tried only when the first is unset or unreadable. A first variable that is
// set but blank ends the search and means no proxy.
std::optional<std::string> read_env_any(VariablePair names) {
    auto value = read_env(names.first);
    if (!value) {
        value = read_env(names.second);
    }
    if (!value) {
        return std::nullopt;
    }
    auto trimmed = text::trim_white_space(*value);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return std::string(trimmed);
}

// An empty optional means that nothing is configured, which is not an error.
std::expected<std::optional<ProxyEndpoint>, ProxyParseError> read_proxy_endpoint(
    VariablePair names) {
    auto value = read_env_any(names);
    if (!value) {
        return std::nullopt;
    }
    // Masks the value before it goes into the error, because the message is logged later.
    auto refuse = [&value](ProxyParseError::Kind kind, auto... cause) {
        return std::unexpected(ProxyParseError{kind, mask_password(*value), cause...});
    };
    // A bare "host:3128" would otherwise have "host" taken for its scheme.
    auto text = value->find("://") != std::string::npos ? *value : "http://" + *value;
    auto parsed = url::parse(text);
    if (!parsed) {
        return refuse(ProxyParseError::Kind::Url, parsed.error());
    }
    auto host = parsed->host();
    if (!host || host->empty()) {
        return refuse(ProxyParseError::Kind::MissingHost);
    }
    auto port = parsed->port();
    if (!port) {
        port = known_default_port(parsed->scheme());
    }
    if (!port) {
        return refuse(ProxyParseError::Kind::MissingPort);
    }
    auto scheme = parsed->scheme();
    bool socks = scheme == "socks5" || scheme == "socks5h";
    if (scheme != "http" && scheme != "https" && !socks) {
        return refuse(ProxyParseError::Kind::UnsupportedScheme, std::string(scheme));
    }
    ProxyEndpoint endpoint{std::string(*host), *port, std::nullopt, std::nullopt, socks};
    // Empty parts stay unset, so no blank user or password option is produced.
    if (!parsed->username().empty()) {
        endpoint.username = std::string(parsed->username());
    }
    if (!parsed->password().empty()) {
        endpoint.password = std::string(parsed->password());
    }
    return endpoint;
}

void push_proxy_auth_jvm_args(std::vector<std::string>& args, std::string_view scheme,
                              const ProxyEndpoint& endpoint) {
    if (endpoint.username) {
        args.push_back(fmt::format("-D{}.proxyUser={}", scheme, *endpoint.username));
    }
    if (endpoint.password) {
        args.push_back(fmt::format("-D{}.proxyPassword={}", scheme, *endpoint.password));
    }
}

// ".corp.example, localhost,," becomes "*.corp.example|localhost": a leading dot turns into a
// wildcard and blank pieces are dropped.
std::string no_proxy_to_java_hosts(std::string_view no_proxy) {
    std::string hosts;
    std::size_t start = 0;
    // After the last piece start is size + 1, which ends the loop; at start equal to size the
    // piece is just empty.
    while (start <= no_proxy.size()) {
        auto end = std::min(no_proxy.find(',', start), no_proxy.size());
        auto piece = text::trim_white_space(no_proxy.substr(start, end - start));
        start = end + 1;
        if (piece.empty()) {
            continue;
        }
        if (!hosts.empty()) {
            hosts += '|';
        }
        if (piece.front() == '.') {
            hosts += '*';
        }
        hosts += piece;
    }
    return hosts;
}

std::vector<std::string> jvm_args_from_env() {
    ProxyConfig config;
    std::optional<ProxyEndpoint> all;
    for (auto [names, slot] :
         {std::pair{HTTP_PROXY_VARS, &config.http}, std::pair{HTTPS_PROXY_VARS, &config.https},
          std::pair{ALL_PROXY_VARS, &all}}) {
        auto endpoint = read_proxy_endpoint(names);
        if (!endpoint) {
            log.warn("Ignoring invalid HTTP proxy environment variables: {}",
                     endpoint.error().message());
            return {};
        }
        *slot = std::move(*endpoint);
    }
    config.no_proxy = read_env_any(NO_PROXY_VARS);
    // Done after the loop, so a specific variable wins over the catch-all.
    if (!config.http) {
        config.http = all;
    }
    if (!config.https) {
        config.https = all;
    }
    return args_for(config);
}

std::vector<std::string> mask_proxy_passwords(std::vector<std::string> args) {
    for (auto& arg : args) {
        // The first "=" ends the key, so a password that contains "=" is still replaced whole.
        auto key_end = arg.find('=');
        if (arg.starts_with("-D") && key_end != std::string::npos &&
            std::string_view(arg).substr(0, key_end).ends_with(".proxyPassword")) {
            arg = fmt::format("{}={}", std::string_view(arg).substr(0, key_end), PASSWORD_MASK);
        }
    }
    return args;
}

}  // namespace utils::java_proxy
