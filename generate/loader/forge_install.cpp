/*
 * Runs the Forge or NeoForge installer jar in a work folder and returns the version id it wrote
 * there. install_forge drives the steps under a folder lock: find or download a Java, download the
 * jar, seed a profiles file, run the jar, read the id back and leave a marker. The order matters,
 * because the id is read from the very file that was seeded before the run. A later call that
 * finds the marker goes straight to reading the id. Each step returns its own error type, which
 * install_forge wraps, so the final message carries the chain of causes.
 */
#include "generate/loader/forge_install.hpp"

#include <charconv>
#include <system_error>

#include "generate/loader/version_text.hpp"
#include "instance/java/proxy.hpp"
#include "utils/async/folder_lock.hpp"
#include "utils/async/progress.hpp"
#include "utils/error.hpp"
#include "utils/files/zip_reader.hpp"
#include "utils/net/url.hpp"
#include "utils/system/logging.hpp"
#include "utils/text/text.hpp"

using build_config::loader_endpoints::LoaderEndpoints;
using instance::version_metadata::VersionMetadata;
using utils::java::JavaInstallation;

using utils::runtime::Task;

namespace generate::loader::forge {

namespace {

namespace files = utils::files;

const utils::logging::Logger log{"generate::loader::forge"};

// Despite its name this file locks nothing: its presence marks a finished install. Exclusion
// between runs comes from folder_lock.
constexpr std::string_view LOCK_FILE = "forge.lock";
constexpr std::string_view PROFILES_FILE = "launcher_profiles.json";
// The file starts without profiles, so whatever read_profile_id finds after the run was added by
// the installer.
constexpr std::string_view EMPTY_PROFILES = R"({"profiles":{}})";
// Searched for in the installer's stderr; it is the only failure that leads to a second attempt.
constexpr std::string_view UNKNOWN_OPTION = "'installClient' is not a recognized option";
// Used both to detect a secret in build_command and to hide it in masked, so the two agree on what
// a password argument is. The leading dot lets it match the http and the https property alike.
constexpr std::string_view PASSWORD_PROPERTY = ".proxyPassword=";

InstallForgeError install_error(InstallForgeError::Kind kind, InstallForgeError::Source source) {
    return {kind, std::move(source)};
}

files::IoError io_error(std::error_code code, fs::path path) {
    return {code, std::move(path)};
}

// A path that cannot be examined counts as absent, so the caller goes on to create or install and
// meets the real error there.
bool exists_quietly(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec) && !ec;
}

// Whether the Java of this major version reads "@file" arguments (9 on).
bool reads_argument_files(std::string_view major) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(major.data(), major.data() + major.size(), value);
    // The whole text has to be a number: "17" gives true, "8" gives false, and "1.8" gives false
    // because parsing stops at the dot. Empty text fails as well, which leads to plain
    // command-line arguments.
    return ec == std::errc{} && end == major.data() + major.size() && value >= 9;
}

// One argument of a Java argument file: quoted, with backslashes, quotes
// and line breaks escaped the way the launcher of the JDK reads them.
std::string argument_file_line(std::string_view arg) {
    // Each argument gets a line of its own, so a\b is written as "a\\b" with its quotes. Without
    // the quotes a space would split the argument in two.
    std::string out = "\"";
    for (char c : arg) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out.push_back(c);
        }
    }
    out += "\"\n";
    return out;
}

// Keeps everything up to the equals sign and replaces the rest: -Dhttp.proxyPassword=abc becomes
// -Dhttp.proxyPassword=***. The mask has a fixed length, so it does not show how long the password
// is.
std::string masked(std::string_view arg) {
    auto at = arg.find(PASSWORD_PROPERTY);
    if (at == std::string_view::npos) {
        return std::string(arg);
    }
    return std::string(arg.substr(0, at + PASSWORD_PROPERTY.size())) + "***";
}

Task<bool> opens_as_zip(fs::path path) {
    // The file access blocks, so it runs through spawn_blocking and does not hold up other tasks.
    // The probe owns a copy of the path.
    auto probe = [path]() -> bool {
        auto file = utils::zip_reader::FileSource::open(path);
        if (file == nullptr) {
            return false;
        }
        // An archive without entries does not open: it holds no installer.
        auto zip = utils::zip_reader::Reader::open(*file);
        return zip && zip->count().has_value();
    };
    co_return co_await utils::runtime::spawn_blocking(std::move(probe));
}

// The command and the guard of its argument file travel together, because the file has to exist
// for as long as the process may read it.
struct BuiltCommand {
    utils::process::Command command;
    // The argument file holding the proxy properties, removed after the run.
    files::TempFileGuard argument_file;
};

Task<std::expected<BuiltCommand, RunForgeCommandError>> build_command(
    const fs::path& java, const fs::path& installer, const fs::path& work_dir,
    const std::string& major, const std::vector<std::string>& jvm_args, bool install_client) {
    using Kind = RunForgeCommandError::Kind;
    // All three paths are made absolute, since the process starts in work_dir and a relative path
    // would be resolved from there. to_abs_path_str requires them to exist, so the jar must
    // already be downloaded.
    auto program = to_abs_path_str(java);
    if (!program) {
        co_return std::unexpected(RunForgeCommandError{Kind::ToAbsPath, program.error()});
    }
    auto cwd = to_abs_path_str(work_dir);
    if (!cwd) {
        co_return std::unexpected(RunForgeCommandError{Kind::ToAbsPath, cwd.error()});
    }
    auto jar = to_abs_path_str(installer);
    if (!jar) {
        co_return std::unexpected(RunForgeCommandError{Kind::ToAbsPath, jar.error()});
    }
    BuiltCommand built;
    auto& command = built.command;
    command.program = *program;
    command.cwd = *cwd;
    // Both streams are captured: stderr decides whether run_forge_command tries again, and both
    // are logged after a failure.
    command.out = utils::process::Stdio::Capture;
    command.err = utils::process::Stdio::Capture;
    // A cancelled creation ends the installer and all it started before the
    // work folder is free for the next run.
    command.own_process_group = true;

    bool secret = std::ranges::any_of(jvm_args, [](const std::string& arg) {
        return arg.find(PASSWORD_PROPERTY) != std::string::npos;
    });
    // Both conditions are needed: without a password there is nothing to hide, and a Java before 9
    // would not expand an "@file" argument.
    if (secret && reads_argument_files(major)) {
        // A password on a command line is readable by every user of the
        // machine; an argument file of mode 0600 is not.
        std::string lines;
        for (const auto& arg : jvm_args) {
            lines += argument_file_line(arg);
        }
        fs::path file = files::temp_path_for(fs::path(*cwd) / "jvm-proxy.args");
        auto written = co_await files::write_file_atomic(
            file, lines, fs::perms::owner_read | fs::perms::owner_write);
        if (!written) {
            co_return std::unexpected(RunForgeCommandError{Kind::ArgumentFile, written.error()});
        }
        // The guard is set only after the write has succeeded and from then on belongs to the
        // built command, so the file goes away together with it.
        built.argument_file = files::TempFileGuard(file);
        // The launcher replaces this single argument with the lines of the file, so the order of
        // jvm_args is preserved.
        command.args.push_back("@" + file.string());
    } else {
        // Reached when no argument holds a password or when this Java does not read argument
        // files.
        command.args = jvm_args;
    }
    // JVM options have to come before -jar; whatever follows the jar is handed to the installer as
    // its own arguments.
    command.args.push_back("-jar");
    command.args.push_back(*jar);
    if (install_client) {
        command.args.push_back("--installClient");
        // The dot is the work folder, because cwd was set to it above.
        command.args.push_back(".");
    }
    co_return built;
}

// Takes the command by value so that the argument file's guard lives in this coroutine until the
// process has ended. A non-zero exit is not an error here; callers check the status, and Io means
// that the run itself failed.
Task<std::expected<utils::process::Finished, RunForgeCommandError>> run_once(BuiltCommand built) {
    auto finished = co_await utils::process::run(built.command);
    if (!finished) {
        co_return std::unexpected(
            RunForgeCommandError{RunForgeCommandError::Kind::Io, std::move(finished.error())});
    }
    co_return std::move(*finished);
}

// Steps of install_forge that touch the work folder directly, in the task.

std::expected<void, TrickForgeError> prepare_work_dir(const fs::path& work_dir,
                                                      const std::string& game_version) {
    // The installer is given the outline of a launcher folder: an empty directory for the game
    // version and a profiles file. Directories that already exist are no error.
    fs::path versions = work_dir / "versions" / game_version;
    std::error_code ec;
    fs::create_directories(versions, ec);
    if (ec) {
        return std::unexpected(TrickForgeError{TrickForgeError::Kind::Io, io_error(ec, versions)});
    }
    fs::path profiles = work_dir / PROFILES_FILE;
    // Opening with "w" empties a file left by an earlier unfinished run. Without that,
    // read_profile_id could pick up an old profile. The "e" keeps the descriptor from being
    // inherited by started programs.
    std::FILE* file = std::fopen(profiles.c_str(), "wbe");
    if (file == nullptr) {
        return std::unexpected(
            TrickForgeError{TrickForgeError::Kind::Io,
                            io_error(std::error_code(errno, std::generic_category()), profiles)});
    }
    bool written =
        std::fwrite(EMPTY_PROFILES.data(), 1, EMPTY_PROFILES.size(), file) == EMPTY_PROFILES.size();
    // Saved at once, because fclose may overwrite errno.
    int write_errno = errno;
    // The few bytes usually sit in the buffer until the close, so a full disk may show up only
    // here. The close error is taken only if the write had succeeded; otherwise the first cause is
    // kept.
    if (std::fclose(file) != 0 && written) {
        write_errno = errno;
        written = false;
    }
    if (!written) {
        return std::unexpected(TrickForgeError{
            TrickForgeError::Kind::Io,
            io_error(std::error_code(write_errno, std::generic_category()), profiles)});
    }
    return {};
}

// Runs after a fresh install and also when the install was skipped, so the profiles file must stay
// in the work folder.
std::expected<std::string, InstallForgeError> read_profile_id(const fs::path& work_dir) {
    using Kind = InstallForgeError::Kind;
    auto text = files::read_file_sync(work_dir / PROFILES_FILE);
    if (!text) {
        return std::unexpected(install_error(Kind::Io, std::move(text.error())));
    }
    auto profiles = utils::json::from_str<LauncherProfiles>(*text);
    if (!profiles) {
        return std::unexpected(install_error(Kind::Json, std::move(profiles.error())));
    }
    // The seeded file parses well but has no profiles; finding it still empty means that the
    // installer added none.
    if (profiles->profiles.empty()) {
        return std::unexpected(
            install_error(Kind::Forge, ForgeError{ForgeError::Kind::NoForgeProfiles, {}}));
    }
    // Takes the first profile in the container's order. Because the file was seeded empty, a
    // profile of the user's own launcher cannot be among them.
    std::string id = profiles->profiles.begin()->second.last_version_id;
    // The id is text read from a file, so it is checked before any caller gets it. The rejected
    // text goes into the error.
    if (!is_safe_version_text(id)) {
        return std::unexpected(install_error(Kind::InvalidVersionId, std::move(id)));
    }
    return id;
}

// The file stays empty, since only its existence is tested. An existing marker is left alone,
// which is the usual case when the installation was skipped.
std::expected<void, files::IoError> create_marker(const fs::path& work_dir) {
    fs::path marker = work_dir / LOCK_FILE;
    if (exists_quietly(marker)) {
        return {};
    }
    std::FILE* file = std::fopen(marker.c_str(), "wbe");
    if (file == nullptr) {
        return std::unexpected(io_error(std::error_code(errno, std::generic_category()), marker));
    }
    if (std::fclose(file) != 0) {
        return std::unexpected(io_error(std::error_code(errno, std::generic_category()), marker));
    }
    return {};
}

}  // namespace

// Name for log lines and messages, whereas debug_name gives the lower-case form used in installer
// file names.
std::string_view display_name(Loader loader) {
    return loader == Loader::Forge ? "Forge" : "Neoforge";
}

std::string_view debug_name(Loader loader) {
    return loader == Loader::Forge ? "forge" : "neoforge";
}

// The kind is tested first because NoForgeProfiles is created with an empty source; Versions may
// be read only for the other kind.
std::string ForgeError::message() const {
    if (kind == Kind::NoForgeProfiles) {
        return "no forge profiles found";
    }
    const auto& versions = utils::error::carried<Versions>(source);
    return fmt::format("Forge version {} not found for minecraft {}", versions.version,
                       versions.game_version);
}

// The cause is rendered whatever type the source holds, and the switch only adds the step that
// failed.
std::string DownloadForgeInstallerError::message() const {
    std::string cause = utils::error::cause_message(source);
    switch (kind) {
        case Kind::Network:
            return utils::error::with_cause("network request failed while downloading installer",
                                            cause);
        case Kind::Io:
            return utils::error::with_cause("file I/O failed while writing installer", cause);
        case Kind::NotZip:
            return utils::error::with_cause("downloaded installer is not a zip archive", cause);
    }
    return cause;
}

std::string TrickForgeError::message() const {
    return utils::error::with_cause("file I/O failed while preparing Forge work dir", io.message());
}

std::string ToAbsPathError::message() const {
    return utils::error::with_cause("failed to canonicalize path for Forge command", io.message());
}

// CommandFailed and RetryFailed carry the installer's stderr as their cause, so the message
// includes what the installer printed.
std::string RunForgeCommandError::message() const {
    std::string cause = utils::error::cause_message(source);
    switch (kind) {
        case Kind::ToAbsPath:
            return utils::error::with_cause("failed to resolve absolute path for Forge command",
                                            cause);
        case Kind::Io:
            return utils::error::with_cause("failed to execute Forge installer command", cause);
        case Kind::CommandFailed:
            return utils::error::with_cause("Forge installer command failed", cause);
        case Kind::RetryFailed:
            return utils::error::with_cause("Forge installer retry command failed", cause);
        case Kind::ArgumentFile:
            return utils::error::with_cause("failed to write JVM argument file for Forge installer",
                                            cause);
    }
    return cause;
}

// Outermost layer of the chain: the cause already contains the messages of the wrapped step, and
// only one sentence is put in front.
std::string InstallForgeError::message() const {
    std::string cause = utils::error::cause_message(source);
    switch (kind) {
        case Kind::Io:
            return utils::error::with_cause("file I/O failed while installing Forge", cause);
        case Kind::JavaDownload:
            return utils::error::with_cause("failed to download Java runtime for Forge installer",
                                            cause);
        case Kind::DownloadInstaller:
            return utils::error::with_cause("failed to download Forge installer", cause);
        case Kind::TrickForge:
            return utils::error::with_cause("failed to prepare Forge work directory layout", cause);
        case Kind::RunForgeCommand:
            return utils::error::with_cause("failed while running Forge installer command", cause);
        case Kind::Json:
            return utils::error::with_cause("failed to parse launcher profiles JSON", cause);
        case Kind::Forge:
            return utils::error::with_cause("failed to resolve Forge profile metadata", cause);
        case Kind::InvalidVersionId:
            // The cause is the rejected id itself; quoting makes blanks and control characters in
            // it visible.
            return utils::error::with_cause("invalid version id written by Forge installer",
                                            utils::json::quoted(cause));
    }
    return cause;
}

// Bundles the Java lookups as replaceable functions, so install_forge does not name the real ones.
// group_alive is not set here.
InstallerJava default_installer_java() {
    InstallerJava java;
    // These wrappers take the version first, while the functions they call expect it in another
    // position; keep the order in mind when changing either side.
    java.get_java = [](std::string version, fs::path data_dir) {
        return utils::java::get_java(std::move(data_dir), std::move(version));
    };
    java.download_java = [](std::string version, utils::http::Client client, fs::path data_dir) {
        return utils::java_download::download_java(std::move(client), std::move(version),
                                                   std::move(data_dir),
                                                   utils::progress::NoProgressBar{}, std::nullopt);
    };
    java.jvm_args = [] { return utils::java_proxy::jvm_args_from_env(); };
    return java;
}

// Forge with artifact 1.20.1-47.2.0 gives "forge-1.20.1-47.2.0-installer.jar". The name serves
// both as the last part of the download URL and as the local file name.
std::string installer_file_name(Loader loader, std::string_view artifact) {
    return fmt::format("{}-{}-installer.jar", debug_name(loader), artifact);
}

// Forge artifacts carry the game version in front, as in 1.20.1-47.2.0, whereas NeoForge artifacts
// are the loader version alone, as in 21.1.5. get_forge_version returns both without a game
// prefix.
std::string artifact_version(Loader loader, std::string_view game_version,
                             std::string_view loader_version) {
    if (loader == Loader::Forge) {
        return fmt::format("{}-{}", game_version, loader_version);
    }
    return std::string(loader_version);
}

// Also resolves symbolic links and fails for a path that does not exist. The error names the path
// as it was passed in.
std::expected<std::string, ToAbsPathError> to_abs_path_str(const fs::path& path) {
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    if (ec) {
        return std::unexpected(ToAbsPathError{ToAbsPathError::Kind::Io, io_error(ec, path)});
    }
    return utils::text::lossy_utf8(canonical.native());
}

// Meant for the log only, not for a shell. Each argument passes through masked, which matters when
// the proxy arguments stand on the command line and not in an argument file.
std::string describe_command(const utils::process::Command& command) {
    std::string out = utils::json::quoted(command.program.string());
    for (const auto& arg : command.args) {
        out += ' ';
        out += utils::json::quoted(masked(arg));
    }
    if (command.cwd) {
        out += " in ";
        out += utils::json::quoted(command.cwd->string());
    }
    return out;
}

// Called only after a failed run, hence the error level. A stream with nothing but white space is
// left out, and invalid UTF-8 is converted first so that the text can be logged.
void log_forge_installer_output(std::string_view label, std::string_view out,
                                std::string_view err) {
    std::string out_text = utils::text::lossy_utf8(out);
    std::string err_text = utils::text::lossy_utf8(err);
    if (!utils::text::trim_white_space(out_text).empty()) {
        log.error("{} stdout:\n{}", label, out_text);
    }
    if (!utils::text::trim_white_space(err_text).empty()) {
        log.error("{} stderr:\n{}", label, err_text);
    }
}

Task<std::expected<fs::path, DownloadForgeInstallerError>> download_forge_installer(
    utils::http::Client client, fs::path work_dir, std::string artifact, Loader loader,
    LoaderEndpoints endpoints) {
    using Kind = DownloadForgeInstallerError::Kind;
    std::string file_name = installer_file_name(loader, artifact);
    fs::path target = work_dir / file_name;
    const std::string& base = loader == Loader::Forge ? endpoints.forge_installer_base_url
                                                      : endpoints.neoforge_installer_base_url;
    // No slash is put between the base and the artifact, so the installer base URLs must end in
    // one, unlike the bases used for the catalogues. For NeoForge 21.1.5 the part after the base
    // is "21.1.5/neoforge-21.1.5-installer.jar".
    std::string address = fmt::format("{}{}/{}", base, utils::url::encode_component(artifact),
                                      utils::url::encode_component(file_name));
    auto url = utils::url::parse(address);
    if (!url) {
        // An address that does not parse never reaches the client, so an HTTP error is built by
        // hand to report it as Network like other request failures.
        utils::http::Error bad;
        bad.kind = utils::http::Error::Kind::Builder;
        bad.url = address;
        bad.causes.emplace_back(url.error().message());
        co_return std::unexpected(DownloadForgeInstallerError{Kind::Network, std::move(bad)});
    }
    // The body lands under a name of its own and replaces an earlier
    // installer only once it is whole and is a zip archive.
    fs::path staged = files::temp_path_for(target);
    // Covers the early returns below: a partial or unusable download does not stay behind in the
    // work folder.
    files::TempFileGuard guard(staged);
    auto fetched = co_await files::download_file(std::move(client), *url, staged);
    if (!fetched) {
        auto& e = fetched.error();
        // The kind has to be tested before std::get, which throws if the source holds another
        // type. Kinds other than Http and Io end up as NotZip with the whole error as cause.
        if (e.kind == files::DownloadFileError::Kind::Http) {
            co_return std::unexpected(DownloadForgeInstallerError{
                Kind::Network, std::get<utils::http::Error>(std::move(e.source))});
        }
        if (e.kind == files::DownloadFileError::Kind::Io) {
            co_return std::unexpected(DownloadForgeInstallerError{
                Kind::Io, std::get<files::IoError>(std::move(e.source))});
        }
        co_return std::unexpected(DownloadForgeInstallerError{Kind::NotZip, std::move(e)});
    }
    // A server may answer successfully with something else, such as an HTML page, so the content
    // is tested before it can replace an earlier jar.
    auto zip = co_await opens_as_zip(staged);
    if (!zip) {
        // Credentials and query are removed from the URL, since this text ends up in the error
        // message.
        co_return std::unexpected(
            DownloadForgeInstallerError{Kind::NotZip, url->without_userinfo_and_query()});
    }
    auto placed = co_await files::atomic_replace_file(staged, target);
    if (!placed) {
        co_return std::unexpected(DownloadForgeInstallerError{Kind::Io, std::move(placed.error())});
    }
    // The staged file now has its final name, so the guard is released.
    guard.take();
    co_return target;
}

// Makes at most two attempts, the first with --installClient and the second without it. The caller
// receives no output; a successful exit is the whole result.
Task<std::expected<void, RunForgeCommandError>> run_forge_command(
    fs::path java, fs::path installer, fs::path work_dir, std::string major,
    std::vector<std::string> jvm_args, std::function<bool(pid_t group)> group_alive) {
    using Kind = RunForgeCommandError::Kind;
    auto first = co_await build_command(java, installer, work_dir, major, jvm_args, true);
    if (!first) {
        co_return std::unexpected(std::move(first.error()));
    }
    // Copied and not moved, because a second attempt needs it again.
    first->command.group_alive = group_alive;
    log.info("Running forge installer: {}", describe_command(first->command));
    auto finished = co_await run_once(std::move(*first));
    if (!finished) {
        co_return std::unexpected(std::move(finished.error()));
    }
    if (finished->status.success()) {
        co_return std::expected<void, RunForgeCommandError>{};
    }
    std::string err = utils::text::lossy_utf8(finished->err);
    // Any other failure is final. An installer that rejects the option has stopped at its command
    // line, so starting it again with fewer arguments is worthwhile.
    if (err.find(UNKNOWN_OPTION) == std::string::npos) {
        log_forge_installer_output("Forge installer", finished->out, finished->err);
        co_return std::unexpected(RunForgeCommandError{Kind::CommandFailed, std::move(err)});
    }

    log.info("Retrying without '--installClient' argument.");
    // Built afresh, because the first command and the guard of its argument file were moved into
    // run_once. If there is a password, a new argument file is written.
    auto second = co_await build_command(java, installer, work_dir, major, jvm_args, false);
    if (!second) {
        co_return std::unexpected(std::move(second.error()));
    }
    second->command.group_alive = std::move(group_alive);
    auto retried = co_await run_once(std::move(*second));
    if (!retried) {
        co_return std::unexpected(std::move(retried.error()));
    }
    if (retried->status.success()) {
        co_return std::expected<void, RunForgeCommandError>{};
    }
    log_forge_installer_output("Forge installer retry", retried->out, retried->err);
    // A kind of its own tells the reader that the option had already been dropped when the
    // installer failed.
    co_return std::unexpected(
        RunForgeCommandError{Kind::RetryFailed, utils::text::lossy_utf8(retried->err)});
}

Task<std::expected<std::string, InstallForgeError>> install_forge(
    fs::path work_dir, std::string loader_version, utils::http::Client client, fs::path data_dir,
    const VersionMetadata& vanilla, Loader loader, LoaderEndpoints endpoints, InstallerJava java) {
    using Kind = InstallForgeError::Kind;
    // Copied before the first suspension: the caller's document may go away
    // if the caller is dropped.
    std::string game_version = vanilla.id;
    // Stays empty if the version document names no Java; the default of 8 is chosen below, and
    // only if an installation is needed.
    std::optional<std::uint64_t> java_major;
    if (vanilla.java_version) {
        java_major = vanilla.java_version->major_version;
    }

    std::error_code ec;
    // The folder has to exist before it is locked and before anything is downloaded into it.
    fs::create_directories(work_dir, ec);
    if (ec) {
        co_return std::unexpected(install_error(Kind::Io, io_error(ec, work_dir)));
    }
    // Held for the whole run: a second creation of this loader version
    // would otherwise reseed the folder under a running installer.
    auto permit = co_await utils::folder_lock::lock(work_dir);

    // Tested only under the lock, so a call that waited for another one sees the marker that call
    // left and does not install again. If a run stopped early there is no marker, and the steps
    // are repeated.
    if (exists_quietly(work_dir / LOCK_FILE)) {
        log.info("Forge {} already present, skipping installation", loader_version);
    } else {
        std::string version_text;
        if (java_major) {
            version_text = std::to_string(*java_major);
        } else {
            log.warn("Java version not found, using default (8)");
            version_text = "8";
        }
        log.info("Getting java {}", version_text);
        // Any failure of the lookup leads to a download; only a failed download ends the
        // installation.
        auto found = co_await java.get_java(version_text, data_dir);
        JavaInstallation installation;
        if (found) {
            installation = std::move(*found);
        } else {
            log.info("Java installation not found, downloading");
            auto downloaded = co_await java.download_java(version_text, client, data_dir);
            if (!downloaded) {
                co_return std::unexpected(
                    install_error(Kind::JavaDownload, std::move(downloaded.error())));
            }
            installation = std::move(*downloaded);
        }

        log.info("Downloading forge installer");
        std::string artifact = artifact_version(loader, game_version, loader_version);
        // The jar goes into the work folder itself, and the returned path is what the command
        // runs.
        auto installer =
            co_await download_forge_installer(client, work_dir, artifact, loader, endpoints);
        if (!installer) {
            co_return std::unexpected(
                install_error(Kind::DownloadInstaller, std::move(installer.error())));
        }

        // Comes directly before the run, so the installer starts from an empty profiles file.
        if (auto prepared = prepare_work_dir(work_dir, game_version); !prepared) {
            co_return std::unexpected(install_error(Kind::TrickForge, std::move(prepared.error())));
        }

        // An unset function would throw when called, so it is tested first and then means no extra
        // JVM arguments.
        std::vector<std::string> jvm_args =
            java.jvm_args ? java.jvm_args() : std::vector<std::string>{};
        // version_text is the major version of the Java in use, which decides whether an argument
        // file is possible.
        auto ran = co_await run_forge_command(installation.path, *installer, work_dir, version_text,
                                              std::move(jvm_args), java.group_alive);
        if (!ran) {
            co_return std::unexpected(install_error(Kind::RunForgeCommand, std::move(ran.error())));
        }
    }

    // Both paths meet here, so a skipped installation returns the same id that the first run read.
    auto id = read_profile_id(work_dir);
    if (!id) {
        co_return std::unexpected(std::move(id.error()));
    }
    // The marker comes last, after the id has been read and accepted. Written any earlier, it
    // would make later calls skip an installation that never produced a usable profile.
    if (auto marked = create_marker(work_dir); !marked) {
        co_return std::unexpected(install_error(Kind::Io, std::move(marked.error())));
    }
    co_return std::move(*id);
}

}  // namespace generate::loader::forge
