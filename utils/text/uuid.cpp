/*
 * Makes UUIDs and converts them to and from text and JSON. Generation either draws random bits or
 * hashes a name space and a name with MD5, and both end the process when their source fails, so
 * callers get no error to handle. The text forms all narrow down to one digit parser, which fills
 * the 16 bytes in order. The two JSON readers share one helper and differ just in the parser they
 * hand to it.
 */
#include "utils/text/uuid.hpp"

#include <openssl/evp.h>

#include <array>
#include <boost/uuid/random_generator.hpp>
#include <cstdlib>
#include <exception>

#include "utils/system/logging.hpp"

namespace utils::uuid {

namespace {

const logging::Logger log("utils::uuid");

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// 32 hexadecimal digits, with hyphens at the four group boundaries when
// `hyphenated`.
std::optional<Uuid> parse_digits(std::string_view text, bool hyphenated) {
    // The exact length keeps the writes below in bounds: 36 characters less 4 hyphens, or 32 bare
    // ones, give 32 digits for 16 bytes.
    if (text.size() != (hyphenated ? 36u : 32u)) {
        return std::nullopt;
    }
    Uuid out{};
    std::size_t digit = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
            if (text[i] != '-') {
                return std::nullopt;
            }
            continue;
        }
        int v = hex_value(text[i]);
        if (v < 0) {
            return std::nullopt;
        }
        // `digit` counts hexadecimal digits without hyphens, so it, not `i`, selects the byte. For
        // "e9" the first digit stores 0xE0 and the second adds 9, giving 0xE9.
        auto& byte = out.data[digit / 2];
        byte = static_cast<std::uint8_t>(digit % 2 == 0 ? v << 4 : byte | v);
        ++digit;
    }
    return out;
}

// Being noreturn lets new_v4 end in its catch block without a return value.
[[noreturn]] void no_random_source(const char* what) {
    log.error("The operating system's random source failed: {}", what);
    std::abort();
}

}  // namespace

Uuid new_v4() {
    try {
        // Seeded from the operating system's random source on every call.
        boost::uuids::random_generator generator;
        return generator();
    } catch (const std::exception& e) {
        no_random_source(e.what());
    }
}

Uuid new_v3(const Uuid& name_space, std::string_view name) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // The name space must be hashed before the name, as the order changes the digest. The chain
    // stops at the first failing step.
    bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1 &&
              EVP_DigestUpdate(ctx, name_space.data, sizeof(name_space.data)) == 1 &&
              EVP_DigestUpdate(ctx, name.data(), name.size()) == 1 &&
              EVP_DigestFinal_ex(ctx, digest.data(), &length) == 1 && length >= 16;
    // Runs on success and failure alike; OpenSSL accepts a null context here.
    EVP_MD_CTX_free(ctx);
    if (!ok) {
        // MD5 is part of OpenSSL's default provider; without it the library
        // itself is broken.
        log.error("MD5 is not available from OpenSSL");
        std::abort();
    }
    Uuid out{};
    for (std::size_t i = 0; i < 16; ++i) {
        out.data[i] = digest[i];
    }
    // The high half of byte 6 becomes the version, so 0xA1 turns into 0x31.
    out.data[6] = static_cast<std::uint8_t>((out.data[6] & 0x0F) | 0x30);
    // The top two bits of byte 8 become binary 10, so 0xCE turns into 0x8E.
    out.data[8] = static_cast<std::uint8_t>((out.data[8] & 0x3F) | 0x80);
    return out;
}

std::optional<Uuid> parse(std::string_view text) {
    // Any length other than 36 is treated as the bare form, which then accepts 32 alone.
    return parse_digits(text, text.size() == 36);
}

std::optional<Uuid> parse_any(std::string_view text) {
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
        return parse_digits(text.substr(1, 36), true);
    }
    constexpr std::string_view urn = "urn:uuid:";
    if (text.starts_with(urn)) {
        return parse_digits(text.substr(urn.size()), true);
    }
    return parse(text);
}

std::string to_string(const Uuid& uuid) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        // These are byte indexes; they put hyphens at text positions 8, 13, 18 and 23, where
        // parse_digits expects them.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out += '-';
        }
        out += digits[uuid.data[i] >> 4];
        out += digits[uuid.data[i] & 0x0F];
    }
    return out;
}

}  // namespace utils::uuid

namespace utils::uuid {

namespace {

std::expected<Uuid, json::Error> read_text(json::Reader& r,
                                           std::optional<Uuid> (*parse_text)(std::string_view)) {
    auto text = r.read_string("a UUID string");
    if (!text) {
        return std::unexpected(std::move(text.error()));
    }
    auto uuid = parse_text(*text);
    if (!uuid) {
        return std::unexpected(
            r.error(json::invalid_value(json::describe_string(*text), "a UUID string")));
    }
    return *uuid;
}

}  // namespace

std::expected<Uuid, json::Error> AnyFormCodec::read(json::Reader& r) {
    return read_text(r, &parse_any);
}

}  // namespace utils::uuid

std::expected<utils::uuid::Uuid, utils::json::Error> utils::json::Codec<utils::uuid::Uuid>::read(
    Reader& r) {
    return utils::uuid::read_text(r, &utils::uuid::parse);
}
