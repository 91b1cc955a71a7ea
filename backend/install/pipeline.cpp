// The game-file pipeline of an install run, optional mod jars, native
// libraries and the completion markers of directory rules.

#include "backend/install/pipeline.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "backend/install/config.hpp"
#include "backend/jobs/texts.hpp"
#include "backend/notify.hpp"
#include "i18n/text.hpp"
#include "instance/instance_id.hpp"
#include "instance/mod_sync.hpp"
#include "instance/rules.hpp"
#include "utils/async/folder_lock.hpp"
#include "utils/error.hpp"
#include "utils/net/adaptive_download.hpp"
#include "utils/system/logging.hpp"
#include "utils/text/text.hpp"

using instance::install_params::InstallParams;
using instance::instance_metadata::InstanceMetadata;
using utils::runtime::Task;

namespace backend::install {

namespace {

namespace files = utils::files;
using i18n::text::Format;
using i18n::text::Text;
using instance::content::ContentRule;
using instance::content::DirectoryRule;
using instance::mod_sync::ModSyncWarning;
using utils::files::IoError;

const utils::logging::Logger log("launcher_backend::install");

inline constexpr Text PREPARING{"Preparing to install", "Подготовка к установке"};
inline constexpr Text EXTRACTING_NATIVES{"Extracting native libraries",
                                         "Распаковка нативных библиотек"};
inline constexpr Format<std::string, std::string> MOD_REMOVED{"Removed mod {} ({})",
                                                              "Удалён мод {} ({})"};
inline constexpr Format<std::string, std::string> MOD_RESTORED{"Restored mod {} ({})",
                                                               "Восстановлен мод {} ({})"};
inline constexpr Format<std::string, std::string> MOD_NOT_PLACED{
    "Optional mod {} was not placed: a folder is in its place ({})",
    "Дополнительный мод {} не установлен: на его месте папка ({})"};

// Put into the folder of a directory rule once its files are in place;
// mark_include_downloads_complete looks only at whether it exists.
constexpr std::string_view DOWNLOAD_COMPLETE_MARKER = ".download_complete";
// Holds the fingerprint of the jars a natives folder was filled from, which the next run compares
// with the jars on disk.
constexpr std::string_view NATIVES_MARKER = ".extracted";

// For log lines and messages only. The result may differ from the real path where bytes are not
// UTF-8, so file operations keep using the path itself.
std::string display(const fs::path& path) {
    return utils::text::lossy_utf8(path.native());
}

IoError io_error(std::error_code code, const fs::path& path) {
    return IoError{code, path};
}

// Reads errno, so it has to be called right after the failed system call, before anything else can
// overwrite it.
IoError last_error(const fs::path& path) {
    return io_error(std::error_code(errno, std::generic_category()), path);
}

// ---- the pipeline's steps ----

void report_warnings(const std::vector<ModSyncWarning>& warnings,
                     const bridge::handle::FrontendSender& frontend) {
    // Each warning goes out twice: to the log in fixed English and to the frontend in the user's
    // language.
    for (const auto& warning : warnings) {
        const std::string path = display(warning.path);
        switch (warning.kind) {
            case ModSyncWarning::Kind::Removed:
                log.warn("Removed mod {} at {}", warning.mod_id, path);
                notify::warning(frontend, MOD_REMOVED(warning.mod_id, path));
                break;
            case ModSyncWarning::Kind::Restored:
                log.warn("Restored mod {} to {}", warning.mod_id, path);
                notify::warning(frontend, MOD_RESTORED(warning.mod_id, path));
                break;
            case ModSyncWarning::Kind::NotPlaced:
                log.warn("Not placing optional mod {} at {}: a folder is in its place",
                         warning.mod_id, path);
                notify::warning(frontend, MOD_NOT_PLACED(warning.mod_id, path));
                break;
        }
    }
}

// Deletes one path after another and stops at the first failure. What was removed before that
// stays removed; there is no way back.
Task<std::expected<void, InstallError>> run_deletions(std::vector<files::DeleteTask> deletes) {
    for (auto& task : deletes) {
        auto removed = co_await files::remove_file_or_dir(std::move(task.path));
        if (!removed) {
            co_return std::unexpected(
                InstallError{InstallError::Kind::Delete, std::move(removed.error())});
        }
    }
    co_return std::expected<void, InstallError>{};
}

// Places the jars in order and stops at the first error. A source jar that does not exist is no
// error here, because link_optional_mod reports it as success.
Task<std::expected<void, InstallError>> enable_optional_mods(
    std::vector<instance::install_params::EnableOptionalModTask> tasks) {
    for (auto& task : tasks) {
        auto placed = co_await link_optional_mod(std::move(task.source), std::move(task.target));
        if (!placed) {
            co_return std::unexpected(
                InstallError{InstallError::Kind::OptionalMod, std::move(placed.error())});
        }
    }
    co_return std::expected<void, InstallError>{};
}

// The edits run one at a time in the planned order, so several edits to one file cannot overlap.
// The first failure ends the run and keeps the edits already made.
Task<std::expected<void, InstallError>> run_config_tasks(
    std::vector<files::ConfigOptionTask> tasks) {
    for (auto& task : tasks) {
        auto edited = co_await run_config_option_task(std::move(task));
        if (!edited) {
            co_return std::unexpected(
                InstallError{InstallError::Kind::Config, std::move(edited.error())});
        }
    }
    co_return std::expected<void, InstallError>{};
}

// ---- optional mods ----

enum class Placement { Placed, Skipped, LinkRefused };

// The outcome of a link attempt that did not fail outright. LinkRefused asks the caller to copy
// instead, and only then is link_error set; Skipped means there was no regular file to link from.
struct LinkAttempt {
    Placement placement = Placement::Placed;
    std::error_code link_error{};
};

// The hard link, made beside the target and renamed over it.
std::expected<LinkAttempt, IoError> link_sync(const fs::path& source, const fs::path& target) {
    struct stat source_stat {};
    // stat follows symbolic links, so a link to a jar is accepted as a source. A missing source or
    // one that is not a regular file is passed over without an error.
    if (::stat(source.c_str(), &source_stat) != 0 || !S_ISREG(source_stat.st_mode)) {
        return LinkAttempt{Placement::Skipped};
    }
    std::error_code ec;
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path(), ec);
        if (ec) {
            return std::unexpected(io_error(ec, target.parent_path()));
        }
    }
    struct stat target_stat {};
    // lstat looks at the entry itself, so a symbolic link at the target is not followed: even one
    // pointing to a folder is replaced like a file.
    if (::lstat(target.c_str(), &target_stat) == 0) {
        // Refused before anything is staged, since a file cannot be renamed over a folder.
        if (S_ISDIR(target_stat.st_mode)) {
            return std::unexpected(
                io_error(std::make_error_code(std::errc::is_a_directory), target));
        }
        // Besides saving work, this check is needed for the rename below: when both names already
        // belong to the same file, rename reports success, does nothing and would leave the staged
        // name behind.
        if (target_stat.st_dev == source_stat.st_dev && target_stat.st_ino == source_stat.st_ino) {
            return LinkAttempt{};  // already this very jar
        }
    } else if (errno != ENOENT) {
        // ENOENT just means the place is free. Any other error leaves unknown what is there, so
        // nothing is placed.
        return std::unexpected(last_error(target));
    }
    // Staged in the data directory's staging folder where that shares the
    // jar's file system, beside the target otherwise.
    auto link_at = [&](const fs::path& at) {
        // Returns 0 or the error number, so the caller can tell a file system boundary from other
        // refusals.
        return ::link(source.c_str(), at.c_str()) == 0 ? 0 : errno;
    };
    fs::path temp = files::temp_path_for(target);
    // Declared outside the branch so that the object lives until the function returns and still
    // exists when its path is renamed.
    std::optional<files::RecordedTempBeside> beside;
    int refused = link_at(temp);
    // A hard link cannot cross file systems. If the staging folder is on another one than the jar,
    // a second try is made right beside the target.
    if (refused == EXDEV) {
        temp = beside.emplace(target).path();
        refused = link_at(temp);
    }
    if (refused != 0) {
        // Whatever the reason, for example a file system without hard links, this is not returned
        // as an error, since a copy may still work.
        return LinkAttempt{Placement::LinkRefused,
                           std::error_code(refused, std::generic_category())};
    }
    // The rename replaces an old jar in one step, so the target name holds either the old file or
    // the new one and is never half written.
    if (::rename(temp.c_str(), target.c_str()) == 0) {
        return LinkAttempt{};
    }
    // Both the number and the full error are taken before the clean-up, because unlink may change
    // errno.
    const int error = errno;
    auto failed = last_error(target);
    ::unlink(temp.c_str());
    // Linked into the staging folder but not moved out of it: the target's
    // folder is on another file system than the jar, so no link can join them.
    if (error == EXDEV) {
        return LinkAttempt{Placement::LinkRefused, std::error_code(error, std::generic_category())};
    }
    return std::unexpected(std::move(failed));
}

// Removes a placed jar and can be repeated, as an absent target counts as success. A symbolic link
// is removed itself and what it points to is left alone.
std::expected<void, IoError> unlink_sync(const fs::path& target) {
    struct stat target_stat {};
    if (::lstat(target.c_str(), &target_stat) != 0) {
        return {};  // nothing there, or nothing that can be looked at
    }
    if (S_ISDIR(target_stat.st_mode)) {
        log.warn("Left directory {} in place: it is not an optional mod jar", display(target));
        return {};
    }
    // ENOENT here means the file vanished after the check above, which is the state that was
    // wanted.
    if (::unlink(target.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(last_error(target));
    }
    return {};
}

// ---- native libraries ----

// The fingerprint of the jars as they are on disk; none when one cannot be
// read (extraction then runs and reports what is wrong).
Task<std::optional<std::string>> current_fingerprint(std::vector<fs::path> jars) {
    // The file sizes are read on a blocking thread. The lambda may borrow the list because this
    // coroutine owns it and waits for the result.
    auto sizes = co_await utils::runtime::spawn_blocking(
        [&jars]() -> std::optional<std::vector<std::uint64_t>> {
            std::vector<std::uint64_t> out;
            for (const auto& jar : jars) {
                std::error_code ec;
                auto size = fs::file_size(jar, ec);
                // One unreadable jar voids the whole result. A fingerprint of the remaining jars
                // would describe a set that does not exist.
                if (ec) {
                    return std::nullopt;
                }
                out.push_back(size);
            }
            return out;
        });
    if (!sizes) {
        co_return std::nullopt;
    }
    const utils::progress::NoProgressBar quiet;
    auto digests = co_await files::hash_files(jars, quiet);
    if (!digests) {
        co_return std::nullopt;
    }
    std::vector<NativeJar> recorded;
    // Sizes and digests are joined by index, so both lists must be in the order of the jars.
    for (std::size_t i = 0; i < jars.size(); ++i) {
        recorded.push_back(NativeJar{jars[i], (*sizes)[i], (*digests)[i]});
    }
    co_return natives_fingerprint(std::move(recorded));
}

// A marker that cannot be read is treated like one that is missing, which leads to a new
// extraction and not to an error.
Task<std::optional<std::string>> read_marker(fs::path marker) {
    auto text = co_await files::read_file(std::move(marker));
    if (!text) {
        co_return std::nullopt;
    }
    co_return std::move(*text);
}

// Puts the filled staging folder in the natives folder's place. The old
// folder is moved into `.tmp` first and removed after; a crash in between
// leaves no marker, so the next run extracts again, and `.tmp` is cleared at
// start-up.
std::expected<void, IoError> swap_in_natives(const fs::path& staging, const fs::path& folder,
                                             const fs::path& old) {
    std::error_code ec;
    // On a first install the parent of the natives folder may not exist yet, and rename does not
    // create it.
    fs::create_directories(folder.parent_path(), ec);
    if (ec) {
        return std::unexpected(io_error(ec, folder.parent_path()));
    }
    // symlink_status does not follow links, so even a dangling link counts as something that has
    // to be moved away. If the look itself fails, the type is not not_found either, and the rename
    // below reports the problem.
    const bool had_old = fs::symlink_status(folder, ec).type() != fs::file_type::not_found;
    if (had_old) {
        // A folder cannot be renamed over one that still has files in it, so the old one has to
        // leave first.
        fs::rename(folder, old, ec);
        if (ec) {
            return std::unexpected(io_error(ec, folder));
        }
    }
    fs::rename(staging, folder, ec);
    if (ec) {
        // Putting the old folder back is an attempt only. Its result goes into a separate variable
        // so that the error returned is the one that stopped the swap.
        std::error_code back;
        if (had_old) {
            fs::rename(old, folder, back);
        }
        return std::unexpected(io_error(ec, folder));
    }
    return {};
}

// Extracts every jar and the marker into `staging`, then swaps it in.
Task<std::expected<void, InstallError>> fill_natives(const std::vector<fs::path>& jars,
                                                     const fs::path& staging,
                                                     const fs::path& folder, const fs::path& old,
                                                     const std::string& fingerprint,
                                                     tasks::TaskHandle& task) {
    for (const auto& jar : jars) {
        auto extracted = co_await files::extract_zip(jar, staging, true);
        if (!extracted) {
            co_return std::unexpected(
                InstallError{InstallError::Kind::Natives, std::move(extracted.error())});
        }
        // Progress counts whole jars, matching the length extract_natives sets.
        task.inc(1);
    }
    // Written after the last jar and while still in staging, so a folder that carries the marker
    // under its final name has every jar extracted.
    auto written =
        co_await files::write_file_atomic(staging / std::string(NATIVES_MARKER), fingerprint);
    if (!written) {
        co_return std::unexpected(
            InstallError{InstallError::Kind::Natives, std::move(written.error())});
    }
    // The lambda borrows the parameters, which are references themselves; they belong to
    // extract_natives, which waits for this coroutine.
    auto swapped = co_await utils::runtime::spawn_blocking(
        [&] { return swap_in_natives(staging, folder, old); });
    if (!swapped) {
        co_return std::unexpected(
            InstallError{InstallError::Kind::Natives, std::move(swapped.error())});
    }
    co_return std::expected<void, InstallError>{};
}

// Fills a fresh staging folder, swaps it in and cleans up. The jar list is only borrowed, so the
// caller has to keep it until the task ends, and it must hold the folder's lock, as nothing here
// stops two runs from swapping the same folder.
Task<std::expected<void, InstallError>> extract_natives(const std::vector<fs::path>& jars,
                                                        fs::path folder, fs::path tmp_dir,
                                                        std::string fingerprint,
                                                        tasks::InstanceTaskList task_list) {
    auto task = task_list.task(bridge::message::TaskKind::Natives, false, EXTRACTING_NATIVES.str());
    task.set_length(jars.size());
    // Extracted beside the data on the same file system, so the swap is a
    // rename; the old folder stays until every jar is in.
    const std::string name = "natives-" + folder.filename().string();
    // Staging and old folder get names of their own: for a folder "1.20.1" they are derived from
    // "natives-1.20.1" and "natives-1.20.1-old".
    const fs::path staging = files::temp_path_for(tmp_dir / name);
    const fs::path old = files::temp_path_for(tmp_dir / (name + "-old"));
    auto made = co_await utils::runtime::spawn_blocking([&staging]() -> std::error_code {
        std::error_code ec;
        fs::create_directories(staging, ec);
        return ec;
    });
    if (made) {
        co_return std::unexpected(
            InstallError{InstallError::Kind::Natives, io_error(made, staging)});
    }
    auto filled = co_await fill_natives(jars, staging, folder, old, fingerprint, task);
    // Whatever is left: the staging folder after a failure, the old folder
    // after the swap.
    co_await files::remove_file_or_dir(filled ? old : staging);
    // The result of the clean-up is not looked at; only the extraction decides between success and
    // failure.
    if (!filled) {
        co_return std::unexpected(std::move(filled.error()));
    }
    task.finish();
    co_return std::expected<void, InstallError>{};
}

// ---- completion markers ----

// A content rule's identity across installs: its path components ("." and
// empty ones left out) and its type.
std::string rule_identity(const ContentRule& rule) {
    // "./config//a" and "config/a" both give "config/a/", so a different spelling of the path does
    // not make a rule look new.
    std::string key;
    for (auto component : instance::install_params::path_components(rule.path)) {
        key += component;
        key += '/';
    }
    // The zero byte separates path and type, so the end of one cannot be read as the start of the
    // other. Two rules on the same path with different types stay distinct.
    key += '\0';
    key += rule.kind.type_text();
    return key;
}

// Whether the planning of this run applied the rule: not left unchanged at
// the version the previous install applied.
class RuleChanges {
  public:
    // Collects the versions applied last time. Rules without a version are not recorded, since
    // changed() answers yes for them in any case.
    explicit RuleChanges(const InstallParams& params) : force_(params.force) {
        for (const auto& rule : params.previous_content_rules) {
            if (rule.version) {
                auto [stored, fresh] = versions_.try_emplace(rule_identity(rule), *rule.version);
                if (!fresh) {
                    // If the same rule was listed more than once, the highest version counts: 3
                    // and 5 are kept as 5.
                    stored->second = std::max(stored->second, *rule.version);
                }
            }
        }
    }
    // With 5 stored, a rule at version 6 has changed, while 5 and 4 have not. A rule not known
    // from before counts as changed, as does every rule in a forced run.
    bool changed(const ContentRule& rule) const {
        if (!rule.version || force_) {
            return true;
        }
        auto stored = versions_.find(rule_identity(rule));
        return stored == versions_.end() || stored->second < *rule.version;
    }

  private:
    bool force_;
    std::unordered_map<std::string, std::uint32_t> versions_;
};

}  // namespace

// The heading shown for an error. Cases that need a certain type of source check for it and
// otherwise break out to the general text at the end, so a kind paired with another source still
// gives a message and does not throw.
std::string InstallError::message() const {
    switch (kind) {
        case Kind::LocalOnlyInstance:
            return "local-only instance cannot be updated from a backend";
        case Kind::NotInstalled:
            return "attempting to run an instance that is not installed";
        case Kind::ReadLocalMetadata:
            return "failed to read local instance metadata";
        case Kind::BackendNotFetched:
            return "backend has not been fetched";
        case Kind::CatalogUnavailable:
            return "backend catalog is not available";
        case Kind::NoLongerPublished:
            return "instance is no longer published by its backend";
        case Kind::InstanceNotFound:
            if (const auto* handle = std::get_if<instance::handle::InstanceHandle>(&source)) {
                return error::instance_not_found(*handle);
            }
            break;
        case Kind::InvalidInstanceId:
            if (const auto* invalid = std::get_if<error::InvalidInstanceId>(&source)) {
                return invalid->heading();
            }
            break;
        case Kind::OptionalModNoJarName:
            return utils::error::with_cause("optional mod entry has no jar filename",
                                            utils::error::lower_message(source));
        case Kind::OptionalModLinkOutside:
            if (const auto* mod = std::get_if<ModTarget>(&source)) {
                return fmt::format(
                    "refusing to place optional mod {} at {}: a link there leads out of the game "
                    "directory",
                    mod->mod_id, mod->target);
            }
            break;
        case Kind::Marker:
            return "io error";
        default:
            break;
    }
    // The other steps pass the lower error's message up as it stands.
    return utils::error::lower_message(source);
}

// The message with its cause added, for the kinds whose message leaves the cause out. The others
// return message() unchanged, because adding the lower error again would repeat it.
std::string InstallError::report() const {
    switch (kind) {
        case Kind::ReadLocalMetadata:
        case Kind::Marker:
            return utils::error::with_cause(message(), utils::error::lower_message(source));
        case Kind::InvalidInstanceId:
            if (const auto* invalid = std::get_if<error::InvalidInstanceId>(&source)) {
                return utils::error::with_cause(message(), invalid->reason.message());
            }
            break;
        default:
            break;
    }
    return message();
}

// Launch wins over force, so a forced launch is logged as "launch".
std::string_view mode_word(bool launch, bool force) {
    if (launch) {
        return "launch";
    }
    return force ? "force sync" : "sync";
}

// The file name is empty when the path ends in a slash, as in "/srv/one/", and the log then shows
// "unknown".
std::string instance_name(const utils::paths::InstanceDirFS& dir) {
    auto name = dir.instance_dir().filename();
    if (name.empty()) {
        return "unknown";
    }
    return display(name);
}

// ---------------------------------------------------------------------------
// The pipeline

Task<std::expected<void, InstallError>> install_game_files(
    utils::http::Client client, const InstanceMetadata& metadata, InstallParams params,
    tasks::InstanceTaskList task_list, bridge::handle::FrontendSender frontend) {
    // The steps below run strictly one after another and the first error ends the run. Nothing is
    // rolled back, so a later run starts from whatever the disk then holds. The metadata is
    // borrowed across all of them and has to outlive the task.
    const std::string mode(mode_word(params.launch, params.force));
    const std::string name = instance_name(params.instance_dir_fs);
    const fs::path data_dir = params.instance_dir_fs.data_dir;
    // Covers planning, deletions and the file check. An error in any of these returns before
    // finish(), which leaves the task open.
    auto prepare = task_list.task(bridge::message::TaskKind::Check, false, PREPARING.str());

    auto planned = co_await metadata.get_all_install_tasks(client, params);
    if (!planned) {
        co_return std::unexpected(
            InstallError{InstallError::Kind::Planning, std::move(planned.error())});
    }
    // These are references into the plan, and the steps below move its lists out one at a time.
    // The counts are therefore logged before the first move.
    auto& [plan, warnings] = *planned;
    if (!warnings.empty()) {
        log.info("{} for instance '{}': {} mod sync warning(s)", mode, name, warnings.size());
    }
    log.info("{} for instance '{}': {} check, {} delete, {} config, {} optional-mod task(s)", mode,
             name, plan.check_tasks.size(), plan.delete_tasks.size(),
             plan.config_option_tasks.size(), plan.enable_optional_mod_tasks.size());
    files::log_check_tasks(mode, name, plan.check_tasks);
    report_warnings(warnings, frontend);

    // Deletions come before the check, so a file that was removed but is still wanted is found
    // missing and downloaded again.
    auto deleted = co_await run_deletions(std::move(plan.delete_tasks));
    if (!deleted) {
        co_return std::unexpected(std::move(deleted.error()));
    }

    prepare.set_message(orchestration_texts::CHECKING_INSTALL_FILES.get());
    // Counted now because the next line moves the list away.
    const std::size_t checked = plan.check_tasks.size();
    auto downloads = co_await files::get_download_tasks(std::move(plan.check_tasks), prepare);
    if (!downloads) {
        co_return std::unexpected(
            InstallError{InstallError::Kind::Check, std::move(downloads.error())});
    }
    files::log_download_tasks(mode, name, checked, *downloads);
    prepare.finish();

    // The paths are noted before the download takes over the list. The natives step needs them
    // later to see whether one of its jars was fetched in this run.
    std::unordered_set<fs::path> downloaded;
    for (const auto& task : *downloads) {
        downloaded.insert(task.path);
    }
    if (!downloads->empty()) {
        // Progress is counted in bytes only if every file has a known size. With ten files and one
        // unknown size, the total would be too small.
        const bool sized = std::ranges::all_of(
            *downloads, [](const files::DownloadTask& task) { return task.size.has_value(); });
        auto task = task_list.task(bridge::message::TaskKind::Download, sized,
                                   orchestration_texts::DOWNLOADING_INSTALL_FILES.str());
        fs::path staging = data_dir / ".tmp";
        auto fetched = co_await utils::adaptive_download::download_files(std::move(*downloads),
                                                                         std::move(staging), task);
        if (!fetched) {
            co_return std::unexpected(
                InstallError{InstallError::Kind::Download, std::move(fetched.error())});
        }
        task.finish();
    }

    // Must follow the downloads: a source jar that is not there yet is skipped without an error,
    // so a mod fetched in this run would otherwise not be placed.
    auto enabled = co_await enable_optional_mods(std::move(plan.enable_optional_mod_tasks));
    if (!enabled) {
        co_return std::unexpected(std::move(enabled.error()));
    }
    // Also after the downloads, so that a file fetched in this run is edited and the edit is not
    // overwritten by it.
    auto edited = co_await run_config_tasks(std::move(plan.config_option_tasks));
    if (!edited) {
        co_return std::unexpected(std::move(edited.error()));
    }
    // Reached only when every step above succeeded, so a failed download or edit leaves no new
    // marker behind.
    auto marked = co_await mark_include_downloads_complete(metadata, params);
    if (!marked) {
        co_return std::unexpected(std::move(marked.error()));
    }
    // Copied out first because the call below moves params, and the order in which its arguments
    // are evaluated is not fixed.
    const bool force = params.force;
    co_return co_await extract_natives_if_needed(metadata, std::move(params), std::move(downloaded),
                                                 std::move(task_list), force);
}

// ---------------------------------------------------------------------------
// Optional mods

Task<std::expected<void, IoError>> link_optional_mod(fs::path source, fs::path target) {
    // The link work runs on a blocking thread and borrows both paths. They are this coroutine's
    // own parameters and are needed again for the copy.
    auto attempt =
        co_await utils::runtime::spawn_blocking([&] { return link_sync(source, target); });
    if (!attempt) {
        co_return std::unexpected(std::move(attempt.error()));
    }
    // Placed and Skipped both end here as success, so the caller does not learn that a source jar
    // was missing.
    if (attempt->placement != Placement::LinkRefused) {
        co_return std::expected<void, IoError>{};
    }
    // Logged as an error although the run goes on. The copy takes up space of its own, which a
    // link would not.
    log.error("Failed to hardlink optional mod from {} to {}; falling back to copy: {}",
              display(source), display(target), attempt->link_error.message());
    files::CopyTask copy{source, target};
    auto copied = co_await files::copy_file_if_different(std::move(copy));
    if (!copied) {
        const auto& error = copied.error();
        // Only the Io kind carries an error that can be passed on. The other kinds are reported as
        // an invalid argument on the source path, because this function can return nothing but an
        // IoError.
        if (error.kind == files::CopyFileError::Kind::Io) {
            co_return std::unexpected(std::get<IoError>(error.source));
        }
        co_return std::unexpected(
            io_error(std::make_error_code(std::errc::invalid_argument), source));
    }
    co_return std::expected<void, IoError>{};
}

// The counterpart of link_optional_mod. It removes only the name in the game folder, so the jar in
// the store stays and can be placed again.
Task<std::expected<void, IoError>> unlink_optional_mod(fs::path target) {
    co_return co_await utils::runtime::spawn_blocking([&] { return unlink_sync(target); });
}

// Switches one optional set on or off by placing or removing its jars. An unknown set id changes
// nothing and is a success. Entries are handled in metadata order, and an error stops there,
// leaving the earlier ones switched.
Task<std::expected<void, InstallError>> apply_optional_mod_set(utils::paths::InstanceDirFS dir,
                                                               const InstanceMetadata& metadata,
                                                               std::string set_id, bool enabled) {
    auto fail = [](InstallError::Source source) {
        return std::unexpected(InstallError{InstallError::Kind::OptionalMod, std::move(source)});
    };
    const auto& sets = metadata.mod_sync.optional_sets;
    auto set = std::ranges::find_if(sets, [&](const auto& s) { return s.id == set_id; });
    if (set == sets.end()) {
        co_return std::expected<void, InstallError>{};
    }
    const fs::path game_dir = dir.minecraft_dir();
    const fs::path store = dir.optional_mods_dir();
    instance::install_params::ParentLinkCheck links(game_dir);
    for (const auto& entry : metadata.mod_entries) {
        // An entry has to belong to the set and apply to the current system; the others are left
        // as they are, both when enabling and when disabling.
        if (std::ranges::find(set->mod_ids, entry.mod_id) == set->mod_ids.end() ||
            !entry.applies_to_current_os()) {
            continue;
        }
        // For "mods/foo.jar" the components are "mods" and "foo.jar". The last one names the jar
        // in the store, so a path with no components or one ending in ".." is refused.
        auto components = instance::install_params::path_components(entry.object.path);
        if (components.empty() || components.back() == "..") {
            co_return std::unexpected(
                InstallError{InstallError::Kind::OptionalModNoJarName, entry.mod_id});
        }
        auto source = utils::paths::join_name(store, components.back());
        if (!source) {
            co_return fail(std::move(source.error()));
        }
        // The store is flat while the game folder keeps the full path: with the example above,
        // "foo.jar" in the store belongs at "mods/foo.jar" in the game folder.
        auto target = instance::install_params::join_game_path(game_dir, entry.object.path);
        if (!target) {
            co_return fail(std::move(target.error()));
        }
        // Checked before disabling as well as enabling, since a link in the path could lead a
        // removal out of the game folder just as well as a placement.
        if (!links.allows(*target)) {
            co_return std::unexpected(
                InstallError{InstallError::Kind::OptionalModLinkOutside,
                             InstallError::ModTarget{entry.mod_id, display(*target)}});
        }
        std::expected<void, IoError> done;
        if (enabled) {
            done = co_await link_optional_mod(std::move(*source), std::move(*target));
        } else {
            done = co_await unlink_optional_mod(std::move(*target));
        }
        if (!done) {
            co_return fail(std::move(done.error()));
        }
    }
    co_return std::expected<void, InstallError>{};
}

// ---------------------------------------------------------------------------
// Native libraries

std::string natives_fingerprint(std::vector<NativeJar> jars) {
    // Sorted by path so that the order in which the metadata lists the libraries has no effect.
    // The list was taken by value, so the caller's order is unchanged.
    std::ranges::sort(jars, [](const NativeJar& a, const NativeJar& b) {
        return a.path.native() < b.path.native();
    });
    std::string out;
    for (const auto& jar : jars) {
        if (!out.empty()) {
            out += '\n';
        }
        // One line per jar with digest, size and path, and a line break only between lines. A
        // changed, moved, added or removed jar therefore changes the text.
        out += fmt::format("{} {} {}", jar.sha1, jar.size, jar.path.native());
    }
    return out;
}

// Lists where the native jars of this platform belong, without looking at the disk. Libraries that
// have none for the platform are left out, whereas a path that cannot be built is an error,
// because skipping it would leave natives missing unnoticed.
std::expected<std::vector<fs::path>, InstallError> native_jar_paths(
    const InstanceMetadata& metadata, const fs::path& data_dir) {
    namespace version_metadata = instance::version_metadata;
    const auto platform = instance::rules::build_os_arch();
    const std::string key = version_metadata::get_arch_os_name(platform.os, platform.arch);
    std::vector<fs::path> out;
    for (const auto& library : metadata.get_libraries_with_overrides()) {
        if (!library.natives || !library.downloads || !library.downloads->classifiers) {
            continue;
        }
        // Two lookups: the platform key gives a classifier name, and that name gives the download.
        // If the key leads to "natives-linux", the entry listed as "natives-linux" is used; if
        // either is missing, the library is skipped.
        auto classifier = library.natives->find(key);
        if (classifier == library.natives->end()) {
            continue;
        }
        auto download = library.downloads->classifiers->find(classifier->second);
        if (download == library.downloads->classifiers->end()) {
            continue;
        }
        auto rel = version_metadata::get_native_rel_path(library.name, classifier->second,
                                                         download->second);
        if (!rel) {
            return std::unexpected(
                InstallError{InstallError::Kind::Natives,
                             instance::instance_metadata::InstanceMetadataError::library(
                                 std::move(rel.error()))});
        }
        auto path = utils::paths::join_relative(data_dir, *rel);
        if (!path) {
            return std::unexpected(
                InstallError{InstallError::Kind::Natives, std::move(path.error())});
        }
        out.push_back(std::move(*path));
    }
    return out;
}

// Decides whether the natives folder has to be filled again and does so if needed. The cheap
// reasons are tested before the marker is read. The metadata is borrowed and has to outlive the
// task.
Task<std::expected<void, InstallError>> extract_natives_if_needed(
    const InstanceMetadata& metadata, InstallParams params, std::unordered_set<fs::path> downloaded,
    tasks::InstanceTaskList task_list, bool force) {
    const fs::path data_dir = params.instance_dir_fs.data_dir;
    auto jars = native_jar_paths(metadata, data_dir);
    if (!jars) {
        co_return std::unexpected(std::move(jars.error()));
    }
    // The folder is named after the first version, so the list must not be empty when front() is
    // called below.
    if (metadata.versions.empty()) {
        co_return std::unexpected(InstallError{
            InstallError::Kind::Natives,
            instance::instance_metadata::InstanceMetadataError::missing_version_metadata()});
    }
    auto folder = utils::paths::join_name(data_dir / "natives", metadata.versions.front().id);
    if (!folder) {
        co_return std::unexpected(
            InstallError{InstallError::Kind::Natives, std::move(folder.error())});
    }
    // One lock per natives folder, as instances of one game version share it;
    // held across the decision too, so a run that waited sees the marker the
    // other one wrote.
    auto permit = co_await utils::folder_lock::lock(*folder);
    auto fingerprint = co_await current_fingerprint(*jars);
    // Any one reason is enough: a forced run, jars that could not be fingerprinted, or a jar
    // downloaded in this run. The last one holds even if the marker would still match.
    bool needed = force || !fingerprint || std::ranges::any_of(*jars, [&](const fs::path& jar) {
                      return downloaded.contains(jar);
                  });
    if (!needed) {
        fs::path marker_path = *folder / std::string(NATIVES_MARKER);
        auto marker = co_await read_marker(std::move(marker_path));
        // The fingerprint is known to be present here, as a missing one has already set needed.
        needed = !marker || *marker != *fingerprint;
    }
    if (!needed) {
        log.debug("Skipping natives extraction for {}: up to date", display(*folder));
        co_return std::expected<void, InstallError>{};
    }
    std::string recorded = fingerprint.value_or("");
    // Awaited here and not handed back as a task, because the lock lives in this coroutine and has
    // to be held until the new folder is in place.
    co_return co_await extract_natives(*jars, std::move(*folder), data_dir / ".tmp",
                                       std::move(recorded), std::move(task_list));
}

// ---------------------------------------------------------------------------
// Completion markers

Task<std::expected<void, InstallError>> mark_include_downloads_complete(
    const InstanceMetadata& metadata, InstallParams params) {
    // A launch writes no markers; only a sync records a folder as complete.
    if (params.launch) {
        co_return std::expected<void, InstallError>{};
    }
    const fs::path game_dir = params.instance_dir_fs.minecraft_dir();
    // Built from the rules of the previous install, so a rule whose version has not risen gets no
    // new marker unless the run is forced.
    const RuleChanges changes(params);
    instance::install_params::ParentLinkCheck links(game_dir);
    for (const auto& rule : metadata.content_rules) {
        const auto* body = std::get_if<DirectoryRule>(&rule.kind);
        if (body == nullptr || !changes.changed(rule)) {
            continue;
        }
        auto folder = instance::install_params::join_game_path(game_dir, rule.path);
        // A path that cannot be joined or a link leading out of the game folder skips the rule
        // without an error, and nothing is written there.
        if (!folder || !links.allows_inside(*folder)) {
            continue;
        }
        const fs::path marker = *folder / std::string(DOWNLOAD_COMPLETE_MARKER);
        std::error_code ec;
        // The folder is not created for the marker's sake: if the rule left no folder, there is
        // nothing to call complete.
        if (!fs::is_directory(*folder, ec)) {
            continue;
        }
        if (!params.force && body->skip_if_dir_exists && fs::exists(marker, ec)) {
            continue;  // skipped by planning: already complete
        }
        // A marker that cannot be written fails the whole install step, and the markers of earlier
        // rules stay.
        auto written = co_await files::write_file_atomic(marker, "");
        if (!written) {
            co_return std::unexpected(
                InstallError{InstallError::Kind::Marker, std::move(written.error())});
        }
    }
    co_return std::expected<void, InstallError>{};
}

}  // namespace backend::install
