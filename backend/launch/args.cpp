// The game's Java command line.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <system_error>
#include <unordered_set>

#include "backend/decimal.hpp"
#include "backend/launch/launch.hpp"
#include "backend/views/instances.hpp"
#include "build_config/build_config.hpp"
#include "instance/rules.hpp"
#include "utils/text/text.hpp"

using instance::instance_metadata::InstanceMetadata;
using instance::instance_metadata::InstanceMetadataError;
using instance::user_settings::JvmGcOpts;
using utils::runtime::Task;

namespace backend::launch {

namespace {

using instance::arguments::VariableArgument;

// Serves both as the key in the variable table and as the name that marks an argument as secret.
// Using one constant for both keeps the masking in step with the substitution.
constexpr std::string_view ACCESS_TOKEN = "auth_access_token";
constexpr std::string_view MASK = "***";

// Below this the game's JVM does not get far enough to show a window.
constexpr std::uint64_t MIN_HEAP_MB = 128;
// Used when neither the user nor the instance gives a usable heap size.
constexpr std::uint64_t DEFAULT_HEAP_MB = 4096;
// The starting heap, lowered to the maximum when that is smaller.
constexpr std::uint64_t INITIAL_HEAP_MB = 512;

// The unlock flag has to stand before the experimental G1 options it enables, or the JVM refuses
// to start.
constexpr std::array<std::string_view, 9> G1_FLAGS = {
    "-XX:+UnlockExperimentalVMOptions", "-XX:+UseG1GC",
    "-XX:G1NewSizePercent=20",          "-XX:G1ReservePercent=20",
    "-XX:MaxGCPauseMillis=50",          "-XX:G1HeapRegionSize=32M",
    "-XX:+DisableExplicitGC",           "-XX:+AlwaysPreTouch",
    "-XX:+ParallelRefProcEnabled"};
constexpr std::array<std::string_view, 3> ZGC_21_FLAGS = {"-XX:+UseZGC", "-XX:+ZGenerational",
                                                          "-XX:+UseStringDeduplication"};
constexpr std::array<std::string_view, 2> ZGC_FLAGS = {"-XX:+UseZGC",
                                                       "-XX:+UseStringDeduplication"};

// The collector flags of a preset, limited to what the Java can start with:
// "-XX:+ZGenerational" exists only in Java 21, ZGC is experimental before
// Java 15 and missing before Java 11.
std::vector<std::string> gc_flags(JvmGcOpts preset, std::uint32_t java, std::uint64_t heap_mb) {
    auto of = [](auto flags) { return std::vector<std::string>(flags.begin(), flags.end()); };
    auto zgc = [&]() -> std::vector<std::string> {
        if (java == 21) {
            return of(ZGC_21_FLAGS);
        }
        if (java >= 15) {
            return of(ZGC_FLAGS);
        }
        // Here ZGC still has to be unlocked, and the unlocking flag must come before the one it
        // unlocks, hence the insertion at the front.
        if (java >= 11) {
            auto flags = of(ZGC_FLAGS);
            flags.insert(flags.begin(), "-XX:+UnlockExperimentalVMOptions");
            return flags;
        }
        // With no flags the JVM picks its own collector, so asking for ZGC on Java 8 still starts
        // the game.
        return {};
    };
    switch (preset) {
        case JvmGcOpts::Default:
            // ZGC is the default only with both a new Java and a large heap: Java 21 with 8192 MiB
            // gets it, while Java 21 with 8191 MiB or Java 17 with 16384 MiB gets G1.
            if (java < 21 || heap_mb < 8192) {
                return of(G1_FLAGS);
            }
            return zgc();
        case JvmGcOpts::Zgc:
            return zgc();
        case JvmGcOpts::G1gc:
            return of(G1_FLAGS);
        case JvmGcOpts::None:
            return {};
    }
    return {};
}

// Walks the text character by character and cuts at Unicode white space, so runs of blanks give no
// empty pieces. Quotes have no meaning here: -Db="x y" becomes the two pieces -Db="x and y". Bytes
// that do not decode to a character are kept in the current piece.
std::vector<std::string> split_white_space(std::string_view text) {
    std::vector<std::string> pieces;
    std::string piece;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t start = at;
        auto c = utils::text::next_utf8_char(text, at);
        if (c && utils::text::is_white_space(*c)) {
            if (!piece.empty()) {
                pieces.push_back(std::move(piece));
                // A moved-from string has no guaranteed content, so it is emptied before the next
                // piece is collected.
                piece.clear();
            }
        } else {
            piece.append(text.substr(start, at - start));
        }
    }
    if (!piece.empty()) {
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

// Gives the 32 hex digits without dashes, the form passed to the game as auth_uuid.
std::string uuid_hex(const utils::uuid::Uuid& uuid) {
    std::string text = utils::uuid::to_string(uuid);
    std::erase(text, '-');
    return text;
}

// Wraps a refused path name twice, as a version metadata error inside an instance metadata error,
// so it reads like other metadata failures.
LaunchError version_id_error(utils::paths::UnsafePathError error) {
    using instance::version_metadata::VersionMetadataError;
    return LaunchError::metadata(InstanceMetadataError::version_metadata(VersionMetadataError::wrap(
        VersionMetadataError::Kind::InvalidVersionId, std::move(error))));
}

// <data_dir>/versions/<id>/<id>.jar, the id checked as a plain name.
std::expected<fs::path, LaunchError> client_jar(const fs::path& data_dir, const std::string& id) {
    auto folder = utils::paths::join_name(data_dir / "versions", id);
    if (!folder) {
        return std::unexpected(version_id_error(std::move(folder.error())));
    }
    // The file name is checked as well as the folder, because it is joined from the same id with a
    // suffix added.
    auto jar = utils::paths::join_name(*folder, id + ".jar");
    if (!jar) {
        return std::unexpected(version_id_error(std::move(jar.error())));
    }
    return std::move(*jar);
}

// Collects library paths in the order the metadata gives them, then adds the client jar of the
// last version. Order matters, since Java takes a class from the first entry that has it. The
// first library name that cannot be turned into a path, or the first file that is absent, ends the
// work with an error.
std::expected<std::vector<std::string>, LaunchError> classpath_entries(const LaunchInput& input) {
    const auto& metadata = input.metadata;
    std::vector<fs::path> paths;
    for (const auto& library : metadata.get_libraries_with_overrides()) {
        // A library with no downloads section at all stays on the classpath; one is left out only
        // if it has the section but no artifact in it.
        if (library.downloads && !library.downloads->artifact) {
            continue;  // natives only
        }
        auto path = instance::version_metadata::get_path(library.name, input.data_dir);
        if (!path) {
            return std::unexpected(
                LaunchError::metadata(InstanceMetadataError::library(std::move(path.error()))));
        }
        paths.push_back(std::move(*path));
    }
    // Must come before back() is called, which is undefined on an empty list. Callers may use the
    // first and last version once this function has succeeded.
    if (metadata.versions.empty()) {
        return std::unexpected(
            LaunchError::metadata(InstanceMetadataError::missing_version_metadata()));
    }
    auto jar = client_jar(input.data_dir, metadata.versions.back().id);
    if (!jar) {
        return std::unexpected(std::move(jar.error()));
    }
    paths.push_back(std::move(*jar));

    // Every occurrence is checked, the first one kept.
    std::vector<std::string> entries;
    std::unordered_set<std::string> taken;
    for (const auto& path : paths) {
        std::error_code ec;
        // Only the error code matters: a path that cannot be looked up, a missing file among them,
        // sets it.
        static_cast<void>(fs::status(path, ec));
        if (ec) {
            return std::unexpected(LaunchError::missing_classpath_entry(path_string(path)));
        }
        auto text = path_string(path);
        // insert reports whether the text was new, so a repeated library is dropped without
        // disturbing the order of the rest.
        if (taken.insert(text).second) {
            entries.push_back(std::move(text));
        }
    }
    return entries;
}

// The user's own value wins over the instance default, even when it is 0; the lower limit is
// checked by the caller. A default that is absent or does not parse, such as "lots", gives 4096.
std::uint64_t heap_mb(const LaunchInput& input) {
    if (input.xmx_mb) {
        return *input.xmx_mb;
    }
    return instances::parse_xmx_mb(input.metadata.default_xmx).value_or(DEFAULT_HEAP_MB);
}

// The "-javaagent:" argument of providers that need authlib-injector.
std::expected<std::optional<std::string>, LaunchError> agent_argument(const LaunchInput& input) {
    // Three results are possible: an error, no argument needed, or the argument itself. Offline
    // play needs no agent whatever the provider is.
    if (!input.online) {
        return std::nullopt;
    }
    auto injector_url = auth::providers::get_injector_url(input.provider);
    if (!injector_url) {
        return std::nullopt;
    }
    auto path = input.metadata.authlib_injector_path(input.data_dir, input.provider);
    if (!path) {
        return std::unexpected(LaunchError::metadata(std::move(path.error())));
    }
    // The lookup itself succeeded, but the library names no artifact, so there is no jar to point
    // at.
    if (!*path) {
        return std::unexpected(
            LaunchError::missing_authlib_injector("authlib-injector library has no artifact path"));
    }
    std::error_code ec;
    static_cast<void>(fs::status(**path, ec));
    if (ec) {
        return std::unexpected(LaunchError::missing_authlib_injector(path_string(**path)));
    }
    return fmt::format("-javaagent:{}={}", path_string(**path), *injector_url);
}

// Moves positions counted within one list to where they land once that list is appended behind
// "by" other arguments.
void shift(std::vector<std::size_t>& positions, std::size_t by) {
    for (auto& p : positions) {
        p += by;
    }
}

// The game fetches its chat-signing keys only for "msa", so Microsoft
// players need it to chat on servers that enforce secure profiles.
std::string user_type(const LaunchInput& input) {
    if (!input.online) {
        return "offline";
    }
    return input.provider.kind() == auth::providers::AuthProviderConfig::Kind::Microsoft ? "msa"
                                                                                         : "mojang";
}

}  // namespace

// Bytes that are not valid UTF-8 become the replacement character, so the result can differ from
// the real file name. Use it for arguments and messages, and keep the path itself for file access.
std::string path_string(const fs::path& path) {
    return utils::text::lossy_utf8(path.native());
}

// Reads the leading digits and ignores what follows: "17.0.2" gives 17 and "22-ea" gives 22. Text
// that does not start with a digit, or a number too large for 32 bits, gives no value.
std::optional<std::uint32_t> java_major_version(std::string_view version) {
    auto number = [](std::string_view text) -> std::optional<std::uint32_t> {
        std::uint32_t value = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc{} || end == text.data()) {
            return std::nullopt;
        }
        return value;
    };
    // "1.8.0_392" names Java 8 in the numbering used up to Java 8.
    if (version.starts_with("1.")) {
        // Skips the "1." so that "1.8.0_392" is read from "8.0_392" and gives 8.
        return number(version.substr(2));
    }
    return number(version);
}

// Drops arguments whose rules do not match this system, then fills in the placeholders of the
// rest. Each value is read once from left to right and inserted text is not scanned again, so a
// user name spelled like a placeholder stays as typed. If "secret" is given, it receives the
// indexes, within the returned list, of arguments that contain the access token.
std::vector<std::string> process_args(std::span<const VariableArgument> args,
                                      const LaunchVariables& variables,
                                      std::vector<std::size_t>* secret) {
    auto [os, arch] = instance::rules::build_os_arch();
    std::vector<std::string> out;
    for (const auto& arg : args) {
        for (std::string_view value : instance::arguments::get_matching_values(arg, os, arch)) {
            std::string result;
            bool has_secret = false;
            std::size_t at = 0;
            while (at < value.size()) {
                auto open = value.find("${", at);
                if (open == std::string_view::npos) {
                    break;
                }
                result.append(value.substr(at, open - at));
                auto close = value.find('}', open + 2);
                // Stays null both for an unknown name and for a missing closing brace, so the two
                // are handled alike below.
                const std::string* replacement = nullptr;
                std::string_view name;
                if (close != std::string_view::npos) {
                    name = value.substr(open + 2, close - open - 2);
                    for (const auto& [variable, text] : variables) {
                        if (variable == name) {
                            replacement = &text;
                            break;
                        }
                    }
                }
                if (replacement == nullptr) {
                    // Not a launch variable: kept, and scanning goes on inside it.
                    result.append("${");
                    // Steps over just the two opening characters, so a placeholder nested inside
                    // is still found: with version_name set to 1.20, "${x${version_name}}" becomes
                    // "${x1.20}".
                    at = open + 2;
                    continue;
                }
                result.append(*replacement);
                // Once set, the mark stays for the whole argument, even if other placeholders
                // follow the token.
                has_secret = has_secret || name == ACCESS_TOKEN;
                at = close + 1;
            }
            result.append(value.substr(std::min(at, value.size())));
            if (has_secret && secret != nullptr) {
                // Recorded before the argument is added, so the current size is the index it is
                // about to get.
                secret->push_back(out.size());
            }
            out.push_back(std::move(result));
        }
    }
    return out;
}

// Checks the inputs and puts the command line together; the first failure is returned and no
// partial result leaves the function. JVM arguments come in this order: agent, collector flags,
// heap sizes, language and encoding, the user's options, then the list from the metadata.
std::expected<LaunchArguments, LaunchError> build_launch_arguments(const LaunchInput& input) {
    const auto& metadata = input.metadata;
    auto classpath = classpath_entries(input);
    if (!classpath) {
        return std::unexpected(std::move(classpath.error()));
    }
    // The first version is the game itself, the last one the top of the chain, such as a mod
    // loader. Natives and assets follow the first; the version name, client jar and main class
    // follow the last. The classpath step has already ruled out an empty list.
    const auto& first = metadata.versions.front();
    const auto& last = metadata.versions.back();
    auto natives = utils::paths::join_name(input.data_dir / "natives", first.id);
    if (!natives) {
        return std::unexpected(version_id_error(std::move(natives.error())));
    }
    if (!first.asset_index) {
        return std::unexpected(LaunchError::metadata(InstanceMetadataError::missing_asset_index()));
    }

    // The values known to process_args. A name missing here is not an error: its placeholder
    // reaches the game unchanged.
    const LaunchVariables variables = {
        {"natives_directory", path_string(*natives)},
        {"launcher_name", std::string(build_config::DISPLAY_NAME)},
        {"launcher_version", fmt::format("v{}", build_config::VERSION)},
        {"classpath", fmt::format("{}", fmt::join(*classpath, ":"))},
        {"classpath_separator", ":"},
        {"library_directory", path_string(input.data_dir / "libraries")},
        {"auth_player_name", input.account.user_info.username},
        {"version_name", last.id},
        {"game_directory", path_string(input.game_dir)},
        {"assets_root", path_string(input.data_dir / "assets")},
        {"assets_index_name", first.asset_index->id},
        {"auth_uuid", uuid_hex(input.account.user_info.uuid)},
        {ACCESS_TOKEN, input.account.access_token},
        {"clientid", ""},
        {"auth_xuid", ""},
        {"user_type", user_type(input)},
        {"version_type", "release"},
        {"resolution_width", "925"},
        {"resolution_height", "530"},
        {"user_properties", "{}"},
    };

    // The Java that was really chosen decides; the version the metadata asks for comes next, and
    // Java 8 if that is absent or not a number.
    std::uint32_t java = input.java_major.value_or(
        decimal::parse_unsigned<std::uint32_t>(metadata.get_java_version()).value_or(8));
    std::uint64_t heap = heap_mb(input);
    // Checked here rather than where the size is picked, so the user's value and the instance
    // default meet the same limit.
    if (heap < MIN_HEAP_MB) {
        return std::unexpected(LaunchError{LaunchError::Kind::HeapTooSmall, heap});
    }

    LaunchArguments out;
    out.jvm_args = gc_flags(input.jvm_gc_opts, java, heap);
    // The JVM does not start when the initial heap exceeds the maximum, so a 256 MiB maximum gives
    // -Xms256M instead of -Xms512M.
    out.jvm_args.push_back(fmt::format("-Xms{}M", std::min(INITIAL_HEAP_MB, heap)));
    out.jvm_args.push_back(fmt::format("-Xmx{}M", heap));
    out.jvm_args.emplace_back("-Duser.language=en");
    out.jvm_args.emplace_back("-Dfile.encoding=UTF-8");
    if (input.jvm_opts) {
        // The user's options come after the launcher's heap flags, and for a repeated heap flag
        // the JVM takes the last one.
        for (auto& option : split_white_space(*input.jvm_opts)) {
            out.jvm_args.push_back(std::move(option));
        }
    }
    auto agent = agent_argument(input);
    if (!agent) {
        return std::unexpected(std::move(agent.error()));
    }
    if (*agent) {
        // Has to happen before the secret positions are shifted below: inserting at the front
        // later would move each argument by one and leave the marks on the wrong ones.
        out.jvm_args.insert(out.jvm_args.begin(), std::move(**agent));
    }

    auto arguments = metadata.get_arguments();
    if (!arguments) {
        return std::unexpected(LaunchError::metadata(std::move(arguments.error())));
    }
    std::vector<std::size_t> jvm_secret;
    auto jvm = process_args(arguments->jvm, variables, &jvm_secret);
    // The positions count from the start of the metadata's list, so the number of arguments
    // already collected is added. With 4 in front, position 2 becomes 6. This must run before the
    // lists are joined, while the size is still that of the front part.
    shift(jvm_secret, out.jvm_args.size());
    out.secret_jvm_args = std::move(jvm_secret);
    out.jvm_args.insert(out.jvm_args.end(), std::make_move_iterator(jvm.begin()),
                        std::make_move_iterator(jvm.end()));
    // Needs no shift, as the game list holds nothing else.
    out.game_args = process_args(arguments->game, variables, &out.secret_game_args);
    out.main_class = last.main_class;
    return out;
}

// Takes the directory by value, so the coroutine owns it while it is suspended. A failed read
// comes back as a launch error of kind InstanceMetadata.
Task<std::expected<InstanceMetadata, LaunchError>> read_metadata(utils::paths::InstanceDirFS dir) {
    auto metadata = co_await InstanceMetadata::read_local(std::move(dir));
    if (!metadata) {
        co_return std::unexpected(LaunchError::metadata(std::move(metadata.error())));
    }
    co_return std::move(*metadata);
}

// Hands the path back as given, without looking at the disk.
std::expected<fs::path, LaunchError> game_directory_for_launch(const fs::path& game_dir) {
    return game_dir;
}

// Builds the printable form of the command line: JVM arguments, main class, game arguments, with
// the same count and order as the real ones. A masked argument is replaced whole, so
// "-Dsession=<token>" shows as "***" too.
std::vector<std::string> masked_arguments(const LaunchArguments& arguments) {
    std::vector<std::string> out;
    auto add = [&](const std::vector<std::string>& args, const std::vector<std::size_t>& secret) {
        for (std::size_t i = 0; i < args.size(); ++i) {
            // Two rules hide a value: its position was marked during substitution, or it follows
            // "--accessToken". The second catches a token written out in the arguments without a
            // placeholder.
            bool hidden = std::find(secret.begin(), secret.end(), i) != secret.end() ||
                          (i > 0 && args[i - 1] == "--accessToken");
            out.emplace_back(hidden ? std::string(MASK) : args[i]);
        }
    };
    add(arguments.jvm_args, arguments.secret_jvm_args);
    out.push_back(arguments.main_class);
    add(arguments.game_args, arguments.secret_game_args);
    return out;
}

}  // namespace backend::launch
