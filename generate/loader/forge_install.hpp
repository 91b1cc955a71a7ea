#pragma once

// The Forge and NeoForge installers: run once per loader version in a work
// folder of its own below the data directory, they leave the loader's
// version document and its libraries there. A finished run leaves the
// marker "forge.lock", and a later run for the same folder only reads the
// generated version's id again.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "build_config/loader_endpoints.hpp"
#include "instance/java/discovery.hpp"
#include "instance/java/download.hpp"
#include "instance/version_metadata.hpp"
#include "utils/async/runtime.hpp"
#include "utils/files/files.hpp"
#include "utils/net/http.hpp"
#include "utils/system/process.hpp"
#include "utils/text/json.hpp"

namespace generate::loader::forge {

namespace fs = std::filesystem;

enum class Loader { Forge, Neoforge };

// "Forge" / "Neoforge", for log lines.
std::string_view display_name(Loader loader);
// "forge" / "neoforge", for folder and file names.
std::string_view debug_name(Loader loader);

struct ForgeError {
    enum class Kind { ForgeVersionNotFound, NoForgeProfiles };
    // ForgeVersionNotFound: the loader version text and the game version.
    struct Versions {
        std::string version;
        std::string game_version;
        bool operator==(const Versions&) const = default;
    };
    Kind kind;
    std::variant<std::monostate, Versions> source;

    // "Forge version {} not found for minecraft {}" / "no forge profiles found"
    std::string message() const;
    bool operator==(const ForgeError&) const = default;
};

struct DownloadForgeInstallerError {
    enum class Kind {
        Network,  // sending, an error status or the body
        Io,       // writing the file
        NotZip,   // the body is no zip archive, so no installer
    };
    Kind kind;
    // NotZip: the download's own complaint, or the address of a body that
    // does not open as a zip archive.
    std::variant<utils::http::Error, utils::files::IoError, utils::files::DownloadFileError,
                 std::string>
        source;

    // "network request failed while downloading installer: {}" /
    // "file I/O failed while writing installer: {}" /
    // "downloaded installer is not a zip archive: {}"
    std::string message() const;
    bool operator==(const DownloadForgeInstallerError&) const = default;
};

struct TrickForgeError {
    enum class Kind { Io };
    Kind kind = Kind::Io;
    utils::files::IoError io;

    // "file I/O failed while preparing Forge work dir: {}"
    std::string message() const;
    bool operator==(const TrickForgeError&) const = default;
};

struct ToAbsPathError {
    enum class Kind { Io };
    Kind kind = Kind::Io;
    utils::files::IoError io;

    // "failed to canonicalize path for Forge command: {}"
    std::string message() const;
    bool operator==(const ToAbsPathError&) const = default;
};

struct RunForgeCommandError {
    enum class Kind {
        ToAbsPath,
        Io,  // the process could not be started
        CommandFailed,
        RetryFailed,
        ArgumentFile,  // the JVM argument file could not be written
    };
    Kind kind;
    std::variant<std::string, ToAbsPathError, utils::process::SpawnError, utils::files::IoError>
        source;

    // "failed to resolve absolute path for Forge command: {}" /
    // "failed to execute Forge installer command: {}" /
    // "Forge installer command failed: {}" /
    // "Forge installer retry command failed: {}" /
    // "failed to write JVM argument file for Forge installer: {}"
    std::string message() const;
    bool operator==(const RunForgeCommandError&) const = default;
};

struct InstallForgeError {
    enum class Kind {
        Io,
        JavaDownload,
        DownloadInstaller,
        TrickForge,
        RunForgeCommand,
        Json,
        Forge,
        // A generated version id that cannot name a folder.
        InvalidVersionId,
    };
    // InvalidVersionId carries the id.
    using Source =
        std::variant<std::string, utils::files::IoError, utils::java_download::JavaDownloadError,
                     DownloadForgeInstallerError, TrickForgeError, RunForgeCommandError,
                     utils::json::Error, ForgeError>;
    Kind kind;
    Source source;

    // "file I/O failed while installing Forge: {}" /
    // "failed to download Java runtime for Forge installer: {}" /
    // "failed to download Forge installer: {}" /
    // "failed to prepare Forge work directory layout: {}" /
    // "failed while running Forge installer command: {}" /
    // "failed to parse launcher profiles JSON: {}" /
    // "failed to resolve Forge profile metadata: {}" /
    // "invalid version id written by Forge installer: {}"
    std::string message() const;
    bool operator==(const InstallForgeError&) const = default;
};

// How the installer gets its Java, passed in so tests can hand over the
// machine's Java; and, for tests too, how a cancelled run tells whether the
// installer's process group still has a member.
struct InstallerJava {
    // An installed, working Java of the major version ("8", "17"), or none.
    std::function<utils::runtime::Task<std::optional<utils::java::JavaInstallation>>(
        std::string version, fs::path data_dir)>
        get_java;
    // Downloads and installs that version.
    std::function<utils::runtime::Task<
        std::expected<utils::java::JavaInstallation, utils::java_download::JavaDownloadError>>(
        std::string version, utils::http::Client client, fs::path data_dir)>
        download_java;
    // The JVM's proxy system properties from the environment.
    std::function<std::vector<std::string>()> jvm_args;
    // Whether a member of the installer's group still runs; the system's
    // answer when unset.
    std::function<bool(pid_t group)> group_alive;
};

// The program's own: the installed Java of that version, else the Java
// package service's runtime, and the proxy properties of the environment.
InstallerJava default_installer_java();

// What `launcher_profiles.json` holds after an installer run.
struct ProfileInfo {
    std::string last_version_id;
    bool operator==(const ProfileInfo&) const = default;
};

struct LauncherProfiles {
    utils::json::OrderedMap<ProfileInfo> profiles;
    bool operator==(const LauncherProfiles&) const = default;
};

// The installer's file name: "<debug name>-<artifact version>-installer.jar".
std::string installer_file_name(Loader loader, std::string_view artifact_version);
// Forge publishes "<game>-<loader>", NeoForge the loader version alone.
std::string artifact_version(Loader loader, std::string_view game_version,
                             std::string_view loader_version);

// Runs the installer of `loader_version` in `work_dir` unless the marker
// says it already ran there, and gives the id of the version document it
// generated. One run at a time per work folder in this process.
utils::runtime::Task<std::expected<std::string, InstallForgeError>> install_forge(
    fs::path work_dir, std::string loader_version, utils::http::Client client, fs::path data_dir,
    const instance::version_metadata::VersionMetadata& vanilla, Loader loader,
    build_config::loader_endpoints::LoaderEndpoints endpoints, InstallerJava java);

// The steps of a run, exposed for their own tests.

// GET <installer base><artifact version>/<file name> into the work folder;
// the jar replaces an earlier one only once it is whole and opens as a zip.
utils::runtime::Task<std::expected<fs::path, DownloadForgeInstallerError>> download_forge_installer(
    utils::http::Client client, fs::path work_dir, std::string artifact_version, Loader loader,
    build_config::loader_endpoints::LoaderEndpoints endpoints);

// The canonical absolute path as text (invalid UTF-8 replaced).
std::expected<std::string, ToAbsPathError> to_abs_path_str(const fs::path& path);

// Runs `java -jar <installer> --installClient .` in the work folder, once
// more without the last two arguments when the installer does not know
// the option. `major` is the Java major version: from 9 on the proxy
// properties travel in an argument file readable only by the user. The
// installer leads a process group; a cancelled run ends with the group,
// which `group_alive` (see `InstallerJava`) tells.
utils::runtime::Task<std::expected<void, RunForgeCommandError>> run_forge_command(
    fs::path java, fs::path installer, fs::path work_dir, std::string major,
    std::vector<std::string> jvm_args, std::function<bool(pid_t group)> group_alive = {});

// Error-level lines of a failed run's non-blank output streams.
void log_forge_installer_output(std::string_view label, std::string_view out, std::string_view err);

// The command line as logged: the value after ".proxyPassword=" hidden.
std::string describe_command(const utils::process::Command& command);

}  // namespace generate::loader::forge

template <>
struct utils::json::Record<generate::loader::forge::ProfileInfo> {
    using T = generate::loader::forge::ProfileInfo;
    static constexpr std::string_view name = "ProfileInfo";
    static constexpr auto fields = std::tuple{field("lastVersionId", &T::last_version_id)};
};

template <>
struct utils::json::Record<generate::loader::forge::LauncherProfiles> {
    using T = generate::loader::forge::LauncherProfiles;
    static constexpr std::string_view name = "LauncherProfiles";
    static constexpr auto fields = std::tuple{field("profiles", &T::profiles)};
};
