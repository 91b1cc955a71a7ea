#pragma once

// What the user chose for one instance, kept in the instance's
// "settings.json": accounts, memory, JVM options, garbage collector, Java
// executable, the native GLFW switch and optional mod set choices.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "auth/storage.hpp"
#include "utils/text/json.hpp"
#include "utils/text/uuid.hpp"

namespace instance::user_settings {

// The garbage-collector preset of the launch command line.
enum class JvmGcOpts { Default, Zgc, G1gc, None };

struct InstanceUserSettings {
    std::optional<auth::storage::AccountKey> selected_account;
    // Used without checking that its provider is the one the instance needs.
    std::optional<auth::storage::AccountKey> account_override;
    std::optional<std::uint64_t> xmx_mb;
    std::optional<std::string> jvm_opts;  // as typed; also read under "jvm_flags"
    JvmGcOpts jvm_gc_opts = JvmGcOpts::Default;
    std::optional<std::string> java_path;
    std::optional<bool> use_native_glfw;
    // Only the user's explicit choices; a set missing here follows its default.
    std::map<std::string, bool> optional_mod_sets;
    bool operator==(const InstanceUserSettings&) const = default;
};

// Reads the text of a "settings.json": every key optional, unknown keys
// ignored, a repeated key (or "jvm_opts" beside "jvm_flags") refused.
std::expected<InstanceUserSettings, utils::json::Error> parse_settings(std::string_view text);

// The written form: pretty-printed, all eight keys in order, absent values
// as null, never "jvm_flags".
std::expected<std::string, utils::json::Error> settings_text(const InstanceUserSettings& settings);

}  // namespace instance::user_settings

template <>
struct utils::json::Enum<instance::user_settings::JvmGcOpts> {
    static constexpr std::string_view texts[] = {"default", "zgc", "g1gc", "none"};
};

template <>
struct utils::json::Record<instance::user_settings::InstanceUserSettings> {
    using T = instance::user_settings::InstanceUserSettings;
    static constexpr std::string_view name = "InstanceUserSettings";
    static constexpr auto fields =
        std::make_tuple(field("selected_account", &T::selected_account).or_default(),
                        field("account_override", &T::account_override).or_default(),
                        field("xmx_mb", &T::xmx_mb).or_default(),
                        field("jvm_opts", &T::jvm_opts).alias("jvm_flags").or_default(),
                        field("jvm_gc_opts", &T::jvm_gc_opts).or_default(),
                        field("java_path", &T::java_path).or_default(),
                        field("use_native_glfw", &T::use_native_glfw).or_default(),
                        field("optional_mod_sets", &T::optional_mod_sets).or_default());
};
