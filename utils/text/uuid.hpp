#pragma once

// UUIDs: random ones (version 4) for ids the launcher hands out, name-based
// ones (version 3) for offline players, and their text forms.

#include <boost/uuid/uuid.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "utils/text/json.hpp"

namespace utils::uuid {

using Uuid = boost::uuids::uuid;

// The DNS name space of RFC 4122, 6ba7b810-9dad-11d1-80b4-00c04fd430c8.
inline constexpr Uuid NAMESPACE_DNS = {{0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1, 0x80, 0xb4,
                                        0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8}};

// 122 random bits from the operating system. Without a working random
// source nothing the launcher hands out could be trusted to be unique, so a
// failure there ends the process after logging it.
Uuid new_v4();

// RFC 4122 version 3: MD5 over the name space's 16 bytes and the name's
// bytes as given, with the version and variant bits set.
Uuid new_v3(const Uuid& name_space, std::string_view name);

// The hyphenated 8-4-4-4-12 form or 32 bare hexadecimal digits, either
// letter case.
std::optional<Uuid> parse(std::string_view text);

// Also the hyphenated form in braces and "urn:uuid:" followed by it.
std::optional<Uuid> parse_any(std::string_view text);

// 36 characters, lower case, hyphenated.
std::string to_string(const Uuid& uuid);

}  // namespace utils::uuid

// In JSON a UUID is a string read with `parse` and written hyphenated in
// lower case.
template <>
struct utils::json::Codec<utils::uuid::Uuid> {
    static std::expected<utils::uuid::Uuid, Error> read(Reader& r);
    static Value write(const utils::uuid::Uuid& uuid) { return utils::uuid::to_string(uuid); }
};

namespace utils::uuid {

// For a record field that also accepts the braced and URN forms:
// `field("id", &T::id).with<AnyFormCodec>()`.
struct AnyFormCodec {
    static std::expected<Uuid, json::Error> read(json::Reader& r);
    static json::Value write(const Uuid& uuid) { return to_string(uuid); }
};

}  // namespace utils::uuid
