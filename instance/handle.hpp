#pragma once

// The stable key of an instance: the backend keeps an instance's descriptor,
// activity, tasks and view under it, and the user interface names the
// instance by it in every request.

#include <fmt/format.h>

#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "utils/text/json.hpp"

namespace instance::handle {

// One of three texts: "remote:" + manifest URL + "#" + encoded id, "local:"
// + UUID, or "recovered:" + UUID. Once made, a handle is an opaque key:
// compared as a whole text, byte for byte, and never taken apart.
struct InstanceHandle {
    std::string text;

    // "remote:", the manifest URL's text with every trailing "/" removed,
    // "#", and the id with each byte other than A-Z a-z 0-9 - . _ ~ written
    // as "%" and two upper-case hexadecimal digits. Equal inputs give equal
    // handles, so the handle of a manifest entry can be made again at will.
    static InstanceHandle remote(std::string_view manifest_url, std::string_view id_in_manifest);
    // "local:" and a fresh random version-4 UUID: a locally created instance.
    static InstanceHandle local_new();
    // "recovered:" and a fresh random version-4 UUID: an instance whose
    // descriptor had to be rebuilt.
    static InstanceHandle recovered_new();

    // The display form is the text itself.
    const std::string& as_str() const { return text; }
    // `InstanceHandle("...")`, the text quoted with its escapes.
    std::string debug() const;
    // The same with the quoted text on a line of its own, indented by four.
    std::string debug_multiline() const;

    bool operator==(const InstanceHandle&) const = default;
    std::strong_ordering operator<=>(const InstanceHandle&) const = default;
};

}  // namespace instance::handle

template <>
struct std::hash<instance::handle::InstanceHandle> {
    std::size_t operator()(const instance::handle::InstanceHandle& h) const noexcept {
        return std::hash<std::string>{}(h.text);
    }
};

template <>
struct fmt::formatter<instance::handle::InstanceHandle> : fmt::formatter<std::string_view> {
    template <class Context>
    auto format(const instance::handle::InstanceHandle& h, Context& ctx) const {
        return fmt::formatter<std::string_view>::format(h.text, ctx);
    }
};

// In JSON a handle is a string.
template <>
struct utils::json::Codec<instance::handle::InstanceHandle> {
    static std::expected<instance::handle::InstanceHandle, Error> read(Reader& r) {
        auto text = r.read_string("a string");
        if (!text) {
            return std::unexpected(std::move(text.error()));
        }
        return instance::handle::InstanceHandle{std::move(*text)};
    }
    static Value write(const instance::handle::InstanceHandle& h) { return h.text; }
};
