/*
 * Looks for a newer launcher on the release server and, for an install that can replace itself,
 * swaps the running .app bundle for the downloaded one and restarts. The start function picks the
 * way: skip, only notify a packaged install, or spawn run, which goes through newer_release,
 * download and apply_update and reports each stage to the frontend. Failures travel as
 * UpdateError, whose message() goes to the user and whose report() goes to the log. Environment
 * supplies the addresses, the limits and the functions that find, restart and end the process.
 * Ending the process runs no destructors, so temporary folders are removed explicitly before it.
 */
#include "backend/update/update.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "backend/notify.hpp"
#include "build_config/build_config.hpp"
#include "i18n/text.hpp"
#include "utils/error.hpp"
#include "utils/files/paths.hpp"
#include "utils/files/tar.hpp"
#include "utils/system/logging.hpp"
#include "utils/system/process.hpp"
#include "utils/text/semver.hpp"
#include "utils/text/text.hpp"

using bridge::handle::FrontendSender;
using utils::runtime::Task;

namespace backend::update {

namespace {

using bridge::message::UpdateState;

const utils::logging::Logger log("launcher_backend::update");

// The variable the launcher's development scripts set for the programs they
// run; such a run never replaces itself.
constexpr const char* DEV_VARIABLE = "VANTOR_LAUNCHER_DEV";

// Sent by notify_if_outdated as a warning. A packaged install gets no more than this, since its
// files belong to the package tool and not to apply_update.
inline constexpr i18n::text::Text FLATPAK_OUTDATED{
    "A new launcher version is available. Update it with \"flatpak update\".",
    "Доступна новая версия лаунчера. Обновите её командой \"flatpak update\"."};
inline constexpr i18n::text::Text NIX_OUTDATED{
    "A new launcher version is available. Update it through Nix.",
    "Доступна новая версия лаунчера. Обновите её через Nix."};

// Takes one of the UpdateState alternatives, such as UpdateState::Checking{}, and wraps it twice,
// first in UpdateState and then in the frontend's message, so callers need not spell out either
// layer.
template <class State>
void send(const FrontendSender& frontend, State state) {
    bridge::message::to_frontend::UpdateState message{UpdateState(std::move(state))};
    frontend.send(std::move(message));
}

// The variable's presence decides, not its value: VANTOR_LAUNCHER_DEV=0 counts as a development
// run too. A value that is not valid UTF-8 is treated as if the variable were unset.
bool is_dev_run() {
    const char* value = std::getenv(DEV_VARIABLE);
    return value != nullptr && utils::text::is_valid_utf8(value);
}

// Whether the path begins with the components /nix/store.
bool under_nix_store(const fs::path& path) {
    // Iterating a path yields whole components, the root "/" first. So /nix/store/abc/bin/launcher
    // matches, while /nix/storage/launcher fails at the third part and the relative nix/store
    // fails at the first.
    auto it = path.begin();
    for (const char* part : {"/", "nix", "store"}) {
        if (it == path.end() || *it != part) {
            return false;
        }
        ++it;
    }
    return true;
}

// Flatpak is tested before Nix, and the first sign found decides. An empty result means the
// launcher may try to replace itself.
std::optional<PackagedInstall> packaged_install(const Environment& environment) {
    if (std::getenv("FLATPAK_ID") != nullptr) {
        return PackagedInstall::Flatpak;
    }
    std::error_code ec;
    // A missing file gives the type not_found, but another failure gives a different type with ec
    // set. Both are tested, so a marker that cannot be examined does not count as Flatpak.
    if (fs::symlink_status("/.flatpak-info", ec).type() != fs::file_type::not_found && !ec) {
        return PackagedInstall::Flatpak;
    }
    // A failure to find the executable counts as not packaged here; apply_update asks again and
    // reports it then.
    if (auto exe = environment.executable(); exe && under_nix_store(*exe)) {
        return PackagedInstall::Nix;
    }
    return std::nullopt;
}

// The path as a quoted text with quotes, backslashes and control characters
// escaped.
std::string quoted(const fs::path& path) {
    std::string out = "\"";
    // The unsigned type matters: with a signed char the bytes of UTF-8 letters, 0x80 and up, would
    // be negative, fall below 0x20 and be escaped.
    for (unsigned char c : path.string()) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\u{{{:x}}}", c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Failures of the download and the swap that mean the launcher cannot
// replace itself where it lies.
bool is_read_only_place(const UpdateError& error) {
    // Errors without a system code, such as a failed request or a package over the size limit, end
    // here as false.
    auto io = error.io_code();
    if (!io) {
        return false;
    }
    const auto& code = *io;
    // The numbers below are errno values and mean that only in these two categories; the same
    // number in another category would be an unrelated error.
    if (code.category() != std::generic_category() && code.category() != std::system_category()) {
        return false;
    }
    // EXDEV comes from a rename between two file systems, as when the temporary folder and the
    // bundle lie on different ones.
    return code.value() == EPERM || code.value() == EACCES || code.value() == EXDEV;
}

// Errors that hold no HTTP failure, such as a failed write or rename, give a null pointer and so
// false.
bool is_network_unreachable(const UpdateError& error) {
    const auto* http = error.http_error();
    return http != nullptr && (http->is_connect() || http->status() == 523);
}

// The two flags tell the stage: run passes true and false for the check, true and true for the
// download, false and true for applying. The read-only test comes first and its state carries no
// text; otherwise the user gets the short message() and the flag for an unreachable network.
void send_failure(const FrontendSender& frontend, const UpdateError& error, bool check_or_download,
                  bool may_be_read_only) {
    if (may_be_read_only && is_read_only_place(error)) {
        send(frontend, UpdateState::ReadOnlyFilesystem{});
        return;
    }
    send(frontend, UpdateState::Failed{check_or_download && is_network_unreachable(error),
                                       bridge::message::share(error.message())});
}

// The link gives the path of the running file as it is at the moment of reading, so apply_update
// calls this before it moves the bundle.
std::expected<fs::path, UpdateError> running_executable() {
    std::error_code ec;
    auto path = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return std::unexpected(
            UpdateError{UpdateError::Kind::FindExecutable, utils::files::IoError{ec, {}}});
    }
    return path;
}

// The arguments this process was started with, the program path first.
std::vector<std::string> process_arguments() {
    // Each argument in this file ends in a zero byte: "launcher\0--flag\0" gives "launcher" and
    // "--flag". Two zero bytes in a row keep an empty argument in its place, and an unreadable
    // file gives an empty list.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < all.size()) {
        auto end = all.find('\0', start);
        // A last argument without its closing zero byte runs to the end of the data instead of
        // being lost.
        if (end == std::string::npos) {
            end = all.size();
        }
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

// Starts the given executable with this process's own arguments and standard streams. The caller
// passes the path, because after a swap the running file and the one to start differ.
std::expected<void, UpdateError> start_launcher_again(const fs::path& exe) {
    auto args = process_arguments();
    utils::process::Command command;
    command.program = exe;
    // The first entry is the old program path, which command.program replaces. Without the test,
    // begin() + 1 on an empty list would be undefined behaviour.
    if (!args.empty()) {
        command.args.assign(args.begin() + 1, args.end());
    }
    command.inherit_stdin = true;
    command.out = utils::process::Stdio::Inherit;
    command.err = utils::process::Stdio::Inherit;
    auto started = utils::process::spawn_detached(command);
    if (!started) {
        return std::unexpected(
            UpdateError{UpdateError::Kind::StartAgain, std::move(started.error())});
    }
    return {};
}

// Every log line is already flushed as it is written.
[[noreturn]] void end_process() {
    // Skips destructors, exit handlers and the flushing of C streams, so whatever must be cleaned
    // up has to be gone before this call.
    std::_Exit(0);
}

// A private folder inside `parent`, named after `stem` with a random end.
std::expected<fs::path, UpdateError> make_private_dir(const fs::path& parent, std::string stem) {
    // mkdtemp writes the random letters over the six X's in place, hence the mutable string;
    // afterwards pattern is the folder's real path. The folder is created with access for its
    // owner alone.
    std::string pattern = (parent / (stem + ".XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        // errno is copied first, before the work of building the error could change it.
        std::error_code ec(errno, std::generic_category());
        return std::unexpected(
            UpdateError{UpdateError::Kind::MakeFolder, utils::files::IoError{ec, pattern}});
    }
    return fs::path(pattern);
}

// Unpacks the downloaded package below `root`.
std::expected<void, UpdateError> unpack_package(const fs::path& archive, const fs::path& root) {
    auto unpacked = utils::tar::unpack_tar_gz(archive, root, "update package");
    if (!unpacked) {
        return std::unexpected(UpdateError{UpdateError::Kind::Unpack, std::move(unpacked.error())});
    }
    return {};
}

// Moves by renaming alone and never copies, so it fails across file systems. The error keeps both
// paths for message() to name.
std::expected<void, UpdateError> rename_path(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) {
        return std::unexpected(UpdateError{UpdateError::Kind::Rename,
                                           UpdateError::Renaming{ec, from.string(), to.string()}});
    }
    return {};
}

// Drops errors, as the cleanup has no one to report to; a path that is already gone is no error
// for remove_all anyway.
void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

// A private folder the update made: removed when it goes out of scope, or
// by `remove_now` before an end of the process that runs no destructor.
struct PrivateFolder {
    // An empty path means the folder is no longer owned and nothing will be removed; remove_now
    // and keep both end in that state.
    fs::path path;
    explicit PrivateFolder(fs::path folder) : path(std::move(folder)) {}
    // Copying is barred because two owners would both remove the folder, the first while the
    // second still needs it.
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    ~PrivateFolder() { remove_now(); }
    // May be called more than once: the path is cleared after the first removal, so the destructor
    // then finds nothing to do.
    void remove_now() {
        if (!path.empty()) {
            remove_quietly(path);
            path.clear();
        }
    }
    // The folder stays, for whatever is still inside.
    void keep() { path.clear(); }
};

}  // namespace

// Any kind but Flatpak reads as "Nix", so a new kind needs its own branch here and in
// notify_if_outdated.
std::string_view debug_text(PackagedInstall kind) {
    return kind == PackagedInstall::Flatpak ? "Flatpak" : "Nix";
}

// Each kind expects a certain type in source. Rename, PackageTooLarge and NotInBundle test for
// theirs, and on a mismatch they leave the switch and give an empty text.
std::string UpdateError::message() const {
    using utils::error::with_cause;
    switch (kind) {
        case Kind::Http:
        case Kind::FindExecutable:
        case Kind::StartAgain:
        case Kind::MakeFolder:
            return utils::error::lower_message(source);
        // The cause is left out of the user's text; report() adds it for the log.
        case Kind::Unpack:
            return "failed to unpack the update package";
        case Kind::Rename:
            if (const auto* renaming = std::get_if<Renaming>(&source)) {
                // For a refused move this reads like "Permission denied (renaming /a/Launcher.app
                // to /tmp/b/Launcher.app)".
                return fmt::format("{} (renaming {} to {})", renaming->code.message(),
                                   renaming->from, renaming->to);
            }
            break;
        case Kind::WritePackage:
            return with_cause("failed to write the update package",
                              utils::error::lower_message(source));
        case Kind::PackageTooLarge:
            if (const auto* limit = std::get_if<std::uint64_t>(&source)) {
                return fmt::format("The update package is larger than {} bytes", *limit);
            }
            break;
        case Kind::NoParentDir:
            return "No parent dir for executable";
        case Kind::NoContentsDir:
            return "No Contents dir";
        case Kind::NoBundleDir:
            return "No bundle dir";
        case Kind::BundleHasNoName:
            return "Bundle dir has no name";
        case Kind::NotInBundle:
            if (const auto* bundle = std::get_if<std::string>(&source)) {
                return with_cause("Not running inside a .app bundle", quoted(fs::path(*bundle)));
            }
            break;
        case Kind::NoUpdateApp:
            return "The update package holds no update.app with the launcher's executable";
        case Kind::NotExecutable:
            return "The launcher's executable in the update package is not executable";
    }
    return {};
}

// Extends message() with the causes of an HTTP failure, in their stored order, or with the detail
// of an unpack failure. For other errors the two texts are the same.
std::string UpdateError::report() const {
    std::string out = message();
    if (const auto* http = http_error()) {
        for (const auto& cause : http->causes) {
            out = utils::error::with_cause(out, cause);
        }
    } else if (const auto* unpacked = std::get_if<utils::tar::UnpackError>(&source)) {
        out = utils::error::with_cause(out, unpacked->message());
    }
    return out;
}

// The system code can sit in three kinds of source: a plain file error, an unpack error or a
// rename. is_read_only_place relies on this, so a new source type with a code must be added here
// to be recognised there.
std::optional<std::error_code> UpdateError::io_code() const {
    if (const auto* io = std::get_if<utils::files::IoError>(&source)) {
        return io->code;
    }
    if (const auto* unpacked = std::get_if<utils::tar::UnpackError>(&source)) {
        return unpacked->code();
    }
    if (const auto* renaming = std::get_if<Renaming>(&source)) {
        return renaming->code;
    }
    return std::nullopt;
}

// Fills in what depends on the build and the running process; the other fields keep the values a
// new Environment has. The three functions are fields, so a caller can replace them and run
// apply_update without ending the process.
Environment Environment::defaults() {
    Environment environment;
    environment.base_url = std::string(build_config::release_base_url());
    environment.version = std::string(build_config::VERSION);
    environment.executable = running_executable;
    std::error_code ec;
    environment.temp_dir = fs::temp_directory_path(ec);
    // The lookup fails, for instance, when TMPDIR names something that is not a directory.
    if (ec) {
        environment.temp_dir = "/tmp";
    }
    environment.start_again = start_launcher_again;
    environment.exit = end_process;
    return environment;
}

void start(const utils::runtime::Executor& executor, utils::http::Client client,
           FrontendSender frontend) {
    start(executor, std::move(client), std::move(frontend), Environment::defaults());
}

// The order of the tests matters: a development run or a build without a server makes no request
// at all, and a packaged install is caught before run could try to swap its files. Each way sends
// its first state before a task is spawned, so that state cannot come after the task's own
// messages.
void start(const utils::runtime::Executor& executor, utils::http::Client client,
           FrontendSender frontend, Environment environment) {
    if (is_dev_run()) {
        log.info("Development run: self-update is skipped");
        send(frontend, UpdateState::Skipped{});
        return;
    }
    if (environment.base_url.empty()) {
        log.info("This build has no release server: self-update is skipped");
        send(frontend, UpdateState::Skipped{});
        return;
    }
    // The state is Skipped even though a check follows, because its outcome reaches the user as a
    // notification and not as an update state.
    if (auto packaged = packaged_install(environment)) {
        log.info("Installed via {}, only checking for update notifications", debug_text(*packaged));
        send(frontend, UpdateState::Skipped{});
        utils::runtime::spawn(executor, notify_if_outdated(std::move(client), std::move(frontend),
                                                           *packaged, std::move(environment)));
        return;
    }
    send(frontend, UpdateState::Checking{});
    utils::runtime::spawn(executor,
                          run(std::move(client), std::move(frontend), std::move(environment)));
}

// Takes the client and the environment by reference, so both must outlive the task. run and
// notify_if_outdated ensure it by holding them as their own parameters while they wait.
Task<std::expected<Release, UpdateError>> fetch_release(const utils::http::Client& client,
                                                        std::optional<PackagedInstall> packaged,
                                                        const Environment& environment) {
    std::string base = environment.base_url;
    // With the slashes cut, a base written with or without a closing "/" gives the same address.
    // The empty test guards back() when the base is nothing but slashes.
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    const std::string platform_url = base + "/" + environment.platform;
    auto request = utils::http::Request::get(platform_url + "/version.txt");
    // These limits belong to the version request alone; download sends its own request without
    // them, as a package may take far longer than a line of text.
    request.limits.connect_timeout = std::optional(environment.check_connect_timeout);
    request.limits.timeout = std::optional(environment.check_timeout);
    auto answer = co_await utils::http::fetch_answer(client, std::move(request), true);
    if (!answer) {
        co_return std::unexpected(UpdateError{UpdateError::Kind::Http, std::move(answer.error())});
    }
    // An empty packaged compares unequal to Flatpak, so a plain install takes environment.package,
    // and so does a Nix one.
    const std::string package =
        packaged == PackagedInstall::Flatpak ? "launcher.flatpak" : environment.package;
    // The trim drops the newline that usually ends a text file: "1.4.0\n" becomes "1.4.0".
    co_return Release{std::string(utils::text::trim_white_space(answer->body)),
                      platform_url + "/" + package};
}

// Has three outcomes: an error when the check failed, an empty optional when there is nothing to
// install, and a release when it is newer than the running version.
Task<std::expected<std::optional<Release>, UpdateError>> newer_release(
    const utils::http::Client& client, std::optional<PackagedInstall> packaged,
    const Environment& environment) {
    auto release = co_await fetch_release(client, packaged, environment);
    if (!release) {
        co_return std::unexpected(std::move(release.error()));
    }
    std::string_view text = release->version;
    // "v1.5.0" and "1.5.0" are read alike. Only the view is shortened; release->version keeps its
    // prefix for the log line below.
    if (text.starts_with('v')) {
        text.remove_prefix(1);
    }
    auto published = utils::semver::parse(text);
    auto running = utils::semver::parse(environment.version);
    // A text that is no version is never newer: taking it as newer would
    // download and swap the launcher at every start.
    if (!published) {
        log.warn("The release server's version text is no semantic version, ignoring it: \"{}\"",
                 release->version);
        co_return std::nullopt;
    }
    // Strictly newer: an equal or older published version gives nothing, so the launcher is never
    // downgraded. Versions compare by number, so 1.10.0 is newer than 1.9.0. A running version
    // that does not parse gives no update either.
    const bool newer = running && *running < *published;
    co_return newer ? std::optional(std::move(*release)) : std::nullopt;
}

// The parameters are taken by value because the spawned task outlives the call to start. A failed
// check is only logged.
Task<void> notify_if_outdated(utils::http::Client client, FrontendSender frontend,
                              PackagedInstall packaged, Environment environment) {
    auto release = co_await newer_release(client, packaged, environment);
    if (!release) {
        log.warn("Failed to check for updates: {}", release.error().report());
        co_return;
    }
    // The test above was for an error; this one looks at the optional inside, which is empty when
    // the launcher is up to date.
    if (*release) {
        auto text = packaged == PackagedInstall::Flatpak ? FLATPAK_OUTDATED : NIX_OUTDATED;
        notify::warning(frontend, text.str());
    }
}

// Writes the package piece by piece into the folder. A failure can leave a partial file behind,
// which goes with the caller's private folder.
Task<std::expected<fs::path, UpdateError>> download(const utils::http::Client& client,
                                                    const Release& release,
                                                    const FrontendSender& frontend,
                                                    const fs::path& folder,
                                                    std::uint64_t max_bytes) {
    auto too_large = [max_bytes] {
        return UpdateError{UpdateError::Kind::PackageTooLarge, max_bytes};
    };
    auto sent = co_await client.get(release.url);
    if (!sent) {
        co_return std::unexpected(UpdateError{UpdateError::Kind::Http, std::move(sent.error())});
    }
    // Without this an error page would be saved as if it were the package and fail only when
    // unpacked.
    auto response = std::move(*sent).error_for_status();
    if (!response) {
        co_return std::unexpected(
            UpdateError{UpdateError::Kind::Http, std::move(response.error())});
    }
    // Zero stands for an unknown size and reaches the frontend as such, so a share of the total
    // must not be worked out before testing it.
    std::uint64_t total = 0;
    if (auto length = response->header("Content-Length")) {
        try {
            total = std::stoull(*length);
        } catch (...) {
            // A header that is no number, or one too large for the type, counts as unknown; the
            // count of received bytes still keeps the limit.
            total = 0;
        }
    }
    // Refuses an oversized package before a file is created; a size equal to the limit passes.
    if (total > max_bytes) {
        co_return std::unexpected(too_large());
    }
    const fs::path archive = folder / "package.tar.gz";
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    auto write_failed = [] {
        std::error_code ec(errno, std::generic_category());
        return UpdateError{UpdateError::Kind::WritePackage, utils::files::IoError{ec, {}}};
    };
    if (!out) {
        co_return std::unexpected(write_failed());
    }
    std::uint64_t received = 0;
    while (true) {
        auto piece = co_await response->next_chunk();
        if (!piece) {
            co_return std::unexpected(
                UpdateError{UpdateError::Kind::Http, std::move(piece.error())});
        }
        if (!*piece) {
            break;
        }
        // Counted before the write, so the file never grows past the limit even when the announced
        // size was missing or too low. With a limit of 100 and 60 received, a piece of 50 makes
        // 110 and is refused unwritten.
        received += (*piece)->size();
        if (received > max_bytes) {
            co_return std::unexpected(too_large());
        }
        out.write((*piece)->data(), static_cast<std::streamsize>((*piece)->size()));
        if (!out) {
            co_return std::unexpected(write_failed());
        }
        send(frontend, UpdateState::Downloading{received, total});
    }
    // The stream may still hold the last bytes, and a full disk can show only now. Left to the
    // destructor, that failure would be lost and a cut-off archive returned.
    if (!out.flush()) {
        co_return std::unexpected(write_failed());
    }
    co_return archive;
}

// Blocks while it unpacks and renames, so run calls it on a blocking thread. Everything up to the
// backup leaves the running bundle untouched; the package, though, is deleted once unpacked, so a
// second try needs a new download. With an environment whose exit ends the process, success does
// not return.
std::expected<void, UpdateError> apply_update(const fs::path& package,
                                              const Environment& environment) {
    auto exe = environment.executable();
    if (!exe) {
        return std::unexpected(exe.error());
    }
    // For /opt/Launcher.app/Contents/MacOS/launcher the three steps up give the MacOS folder, then
    // Contents, then /opt/Launcher.app as the bundle.
    const fs::path exe_dir = exe->parent_path();
    if (exe_dir.empty() || !exe->has_filename()) {
        return std::unexpected(UpdateError{UpdateError::Kind::NoParentDir, {}});
    }
    const fs::path contents = exe_dir.parent_path();
    // The parent of the root is the root itself, so the comparison stops the climb there:
    // /launcher fails here, and /bin/launcher fails at the next test.
    if (contents.empty() || contents == exe_dir) {
        return std::unexpected(UpdateError{UpdateError::Kind::NoContentsDir, {}});
    }
    const fs::path bundle = contents.parent_path();
    if (bundle.empty() || bundle == contents) {
        return std::unexpected(UpdateError{UpdateError::Kind::NoBundleDir, {}});
    }
    const std::string name = bundle.filename().string();
    if (name.empty() || name == "." || name == ".." || !utils::text::is_valid_utf8(name)) {
        return std::unexpected(UpdateError{UpdateError::Kind::BundleHasNoName, {}});
    }
    // Keeps the swap away from ordinary folders: for /opt/vantor/bin/launcher the bundle would
    // come out as /opt, and the whole of it would be moved aside.
    if (!name.ends_with(".app")) {
        return std::unexpected(UpdateError{UpdateError::Kind::NotInBundle, bundle.string()});
    }

    auto extract = make_private_dir(environment.temp_dir, "launcher_update_extract");
    if (!extract) {
        return std::unexpected(extract.error());
    }
    PrivateFolder extract_folder{*extract};
    if (auto unpacked = unpack_package(package, *extract); !unpacked) {
        return unpacked;
    }
    // A successful swap ends the process before the download's owner could
    // remove the package, so it goes now, and its private folder with it
    // (a folder that holds anything else stays).
    std::error_code ec;
    fs::remove(package, ec);
    fs::remove(package.parent_path(), ec);
    // The new bundle must hold this launcher's executable where the running
    // one has it, or the restart would start nothing.
    const fs::path update = *extract / "update.app";
    // Keeps the executable's place inside the bundle, for example
    // update.app/Contents/MacOS/launcher.
    const fs::path new_exe = update / exe->lexically_relative(bundle);
    // Looks at the entry itself without following links, so a symbolic link in the executable's
    // place is refused. A missing file gives a status that is not a regular file and is refused as
    // well.
    auto new_exe_status = fs::symlink_status(new_exe, ec);
    if (!fs::is_directory(fs::symlink_status(update, ec)) || !fs::is_regular_file(new_exe_status)) {
        return std::unexpected(UpdateError{UpdateError::Kind::NoUpdateApp, {}});
    }
    // Checked while the old bundle is still in place; otherwise the fault would show only at the
    // restart, after the swap.
    if ((new_exe_status.permissions() & fs::perms::owner_exec) == fs::perms::none) {
        return std::unexpected(UpdateError{UpdateError::Kind::NotExecutable, {}});
    }
    // Where the new executable will be once the bundle is swapped, worked out
    // now: afterwards the running process's own path follows the old file
    // into the backup folder.
    const fs::path restart_path = bundle / exe->lexically_relative(bundle);

    auto backup_dir = make_private_dir(environment.temp_dir, "launcher_update_backup");
    if (!backup_dir) {
        return std::unexpected(backup_dir.error());
    }
    PrivateFolder backup_folder{*backup_dir};
    const fs::path backup = *backup_dir / name;
    // Between this rename and the next one no launcher lies at the bundle's path. If this one
    // fails, nothing has moved and no restore is needed.
    if (auto moved = rename_path(bundle, backup); !moved) {
        return moved;
    }
    // From here on every failure puts the running bundle back; a new bundle
    // already in its place leaves with the backup folder (under a name no
    // bundle has, as every bundle's ends in ".app").
    auto restore = [&](UpdateError error) -> std::expected<void, UpdateError> {
        // The path is taken only when the new bundle was placed and the start failed. It has to be
        // cleared first, since a folder cannot be renamed onto one that is not empty.
        if (fs::exists(fs::symlink_status(bundle, ec))) {
            rename_path(bundle, *backup_dir / "new");
        }
        if (auto back = rename_path(backup, bundle); !back) {
            log.error("Failed to put the running launcher back after a failed update: {}",
                      back.error().report());
            // The backup folder now holds the only copy of the old launcher, and its destructor
            // would delete it.
            backup_folder.keep();
        }
        // The caller gets the failure that began the restore; a failed restore is only logged.
        return std::unexpected(std::move(error));
    };
    if (auto placed = rename_path(update, bundle); !placed) {
        return restore(placed.error());
    }
    // The end of this process skips every destructor: what the update made
    // goes before the new launcher starts, but for the old bundle, which
    // waits until the start has worked.
    extract_folder.remove_now();
    if (auto started = environment.start_again(restart_path); !started) {
        return restore(started.error());
    }
    // The new launcher has started, so the old bundle is no longer needed; after this there is
    // nothing left to restore.
    backup_folder.remove_now();
    environment.exit();
    // Reached only with an exit function that returns.
    return {};
}

// Each way out before the swap sends one closing state, UpToDate or a failure. After a successful
// swap nothing more is sent, as the process is ending.
Task<void> run(utils::http::Client client, FrontendSender frontend, Environment environment) {
    auto release = co_await newer_release(client, std::nullopt, environment);
    if (!release) {
        log.error("Failed to check for updates: {}", release.error().report());
        // The check writes no files, so a read-only place is ruled out here.
        send_failure(frontend, release.error(), true, false);
        co_return;
    }
    if (!*release) {
        send(frontend, UpdateState::UpToDate{});
        co_return;
    }
    auto folder = make_private_dir(environment.temp_dir, "launcher_update_download");
    if (!folder) {
        log.error("Failed to download update: {}", folder.error().report());
        send_failure(frontend, folder.error(), true, true);
        co_return;
    }
    // Removes the download on every return below; on success apply_update has already done so
    // before ending the process.
    PrivateFolder download_folder{*folder};
    auto package =
        co_await download(client, **release, frontend, *folder, environment.max_package_bytes);
    if (!package) {
        log.error("Failed to download update: {}", package.error().report());
        send_failure(frontend, package.error(), true, true);
        co_return;
    }
    send(frontend, UpdateState::Applying{});
    // The process may end inside apply_update, so Applying is sent first and this pause leaves the
    // frontend time to receive it.
    co_await utils::runtime::sleep_for(environment.apply_delay);
    // The lambda refers to locals of this task, which stay alive because the task waits for the
    // result.
    auto applied = co_await utils::runtime::spawn_blocking(
        [&package, &environment] { return apply_update(*package, environment); });
    if (!applied) {
        log.error("Failed to apply update: {}", applied.error().report());
        send_failure(frontend, applied.error(), false, true);
    }
}

// Restarts without an update: the same executable is started again and this process ends. If the
// start fails, the error is returned and the running launcher goes on.
std::expected<void, UpdateError> restart_launcher() {
    auto exe = running_executable();
    if (!exe) {
        return std::unexpected(exe.error());
    }
    if (auto started = start_launcher_again(*exe); !started) {
        return started;
    }
    end_process();
    return {};
}

}  // namespace backend::update
