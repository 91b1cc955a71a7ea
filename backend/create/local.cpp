/*
 * Creates a new local instance in a background job, from a name, a Minecraft version and a loader.
 * start_create_local checks the input and picks a free directory name, while retry_create_local
 * takes the stored parameters of an earlier attempt; both go through begin_creation, which records
 * the attempt in the BackendState and spawns the job. The job works on its own request, not on the
 * state, and reports its outcome as an InstallFinished event. Within it, the directory and the
 * metadata come first, then the files and Java are handled side by side, and the first error found
 * becomes the text of the event.
 */
#include "backend/create/local.hpp"

#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <expected>
#include <filesystem>
#include <system_error>
#include <utility>
#include <variant>

#include "backend/install/java.hpp"
#include "backend/install/pipeline.hpp"
#include "backend/jobs/orchestration.hpp"
#include "backend/jobs/tasks.hpp"
#include "backend/jobs/texts.hpp"
#include "backend/notify.hpp"
#include "backend/texts.hpp"
#include "generate/instance.hpp"
#include "instance/authlib.hpp"
#include "instance/localized.hpp"
#include "instance/storage.hpp"
#include "utils/error.hpp"
#include "utils/files/files.hpp"
#include "utils/files/paths.hpp"
#include "utils/net/adaptive_download.hpp"
#include "utils/net/http.hpp"
#include "utils/system/logging.hpp"

using backend::events::EventSender;
using bridge::handle::FrontendSender;
using bridge::message::SharedText;
using instance::handle::InstanceHandle;

using backend::events::InstallOutput;
using backend::state::BackendState;
using instance::loader::LoaderKind;
using utils::runtime::Task;

namespace backend::local {

namespace {

const utils::logging::Logger log("launcher_backend::local");

namespace otexts = orchestration_texts;
using bridge::message::TaskKind;
using instance::instance_metadata::InstanceMetadata;
using state::CreateLocalParams;

constexpr std::string_view REASON = "local create";

namespace fs = std::filesystem;

// Everything one creation job needs.
struct CreateLocalRequest {
    // The members are held by value, because the job runs on after begin_creation has returned.
    instance::handle::InstanceHandle handle;
    // Names the folder and also serves as the id in the generated spec and as the dir_name of the
    // finished record.
    std::string dir_name;
    // As requested; trimmed when the generator's input is made.
    std::string minecraft_version;
    instance::loader::LoaderKind loader = instance::loader::LoaderKind::Vanilla;
    // May be missing or blank; spec_for treats both as no version.
    std::optional<std::string> loader_version;
    fs::path data_dir;
    utils::http::Client http;
    bridge::handle::FrontendSender frontend;
    backend::events::EventSender events;
    tasks::InstanceTaskList tasks;
    // Where the generator finds the version manifest and loader services.
    utils::url::Url manifest_url;
    build_config::loader_endpoints::LoaderEndpoints loaders{};
    instance::version_metadata::Library authlib_injector =
        instance::authlib::default_authlib_injector_library();
};

// Why a creation failed: the step and its lower error.
struct CreateLocalError {
    enum class Kind {
        CreateDir,     // the instance directory could not be made
        Generate,      // the metadata could not be generated
        Check,         // the generated files could not be checked
        Download,      // ... or downloaded
        Copy,          // ... or copied
        SaveMetadata,  // "meta.json" could not be written
        Install,       // the game files could not be installed
        Java,          // no Java could be provided
    };
    using Source =
        std::variant<utils::paths::EnsureDirError, generate::instance::GenerateError,
                     utils::files::GetDownloadTasksError,
                     utils::adaptive_download::AdaptiveDownloadError, utils::files::CopyFilesError,
                     instance::instance_metadata::InstanceMetadataError, install::InstallError,
                     install::ResolveJavaError>;

    // Tells which step failed; message() builds its text from the source alone.
    Kind kind;
    Source source;

    // The lower error's message; the install's with its causes after ": ".
    std::string message() const {
        if (const auto* install = std::get_if<install::InstallError>(&source)) {
            return install->report();
        }
        return utils::error::cause_message(source);
    }
};

// What the generator builds a created instance from.
generate::instance::InstanceSpec spec_for(const CreateLocalRequest& request) {
    generate::instance::InstanceSpec spec;
    spec.id = request.dir_name;
    spec.minecraft_version = std::string(utils::text::trim_white_space(request.minecraft_version));
    // A blank version counts as none: " 1.2 " becomes "1.2", while "  " trims to nothing and
    // leaves the spec's field at its default.
    if (request.loader_version) {
        auto trimmed = utils::text::trim_white_space(*request.loader_version);
        if (!trimmed.empty()) {
            spec.loader_version = std::string(trimmed);
        }
    }
    spec.resource_sync = instance::content::ResourceSyncMode::OnUpdate;
    spec.loader = request.loader;
    return spec;
}

using Kind = CreateLocalError::Kind;

// Checks, downloads and copies the generated files, writes "meta.json" and
// installs the game files it names.
Task<std::expected<void, CreateLocalError>> file_branch(
    const CreateLocalRequest& request, const utils::paths::InstanceDirFS& dir,
    const generate::instance::GeneratedInstance& generated) {
    // The parameters are references to objects in the frame of create, which stays alive while it
    // awaits this coroutine. The steps run strictly in order, and the first failure returns at
    // once, so the later steps are not started.
    auto check = request.tasks.task(TaskKind::Check, false, otexts::CHECKING_INSTALL_FILES.str());
    log.info("local create for instance '{}': {} check task(s)", request.dir_name,
             generated.check_tasks.size());
    utils::files::log_check_tasks(REASON, request.dir_name, generated.check_tasks);
    auto downloads = co_await utils::files::get_download_tasks(generated.check_tasks, check);
    if (!downloads) {
        co_return std::unexpected(CreateLocalError{Kind::Check, std::move(downloads.error())});
    }
    // Must come before the download step, which moves the list away.
    utils::files::log_download_tasks(REASON, request.dir_name, generated.check_tasks.size(),
                                     *downloads);
    check.finish();

    // With nothing to fetch, no download task is made, so none shows up in the task list.
    if (!downloads->empty()) {
        // True only if every size is known: with sizes 10, 20 and none it is false. The list
        // cannot be empty here, a case in which all_of would give true.
        const bool sized = std::ranges::all_of(
            *downloads,
            [](const utils::files::DownloadTask& task) { return task.size.has_value(); });
        auto download =
            request.tasks.task(TaskKind::Download, sized, otexts::DOWNLOADING_INSTALL_FILES.str());
        // Named first: GCC 12 destroys a defaulted argument inside co_await twice.
        auto downloading = utils::adaptive_download::download_files(
            std::move(*downloads), request.data_dir / state::TMP_DIR_NAME, download);
        auto fetched = co_await std::move(downloading);
        if (!fetched) {
            co_return std::unexpected(CreateLocalError{Kind::Download, std::move(fetched.error())});
        }
        download.finish();
    }

    if (!generated.copy_tasks.empty()) {
        utils::files::log_copy_tasks(REASON, request.dir_name, generated.copy_tasks);
        auto copy = request.tasks.task(TaskKind::Copy, false, otexts::COPYING_FILES.str());
        // The length counts copy tasks, not bytes: three tasks give a length of 3.
        copy.set_length(generated.copy_tasks.size());
        auto copied = co_await utils::files::copy_files_if_different(generated.copy_tasks, copy);
        if (!copied) {
            co_return std::unexpected(CreateLocalError{Kind::Copy, std::move(copied.error())});
        }
        copy.finish();
    }

    // Reached only after checking, downloading and copying have succeeded, so a failure in one of
    // them skips this write.
    if (auto saved = co_await generated.metadata.save(dir); !saved) {
        co_return std::unexpected(CreateLocalError{Kind::SaveMetadata, std::move(saved.error())});
    }
    // Only the directory is set; the other parameters keep their defaults. The installation is
    // given the metadata in memory, not the file just saved.
    instance::install_params::InstallParams params{.instance_dir_fs = dir};
    auto installed = co_await install::install_game_files(
        request.http, generated.metadata, std::move(params), request.tasks, request.frontend);
    if (!installed) {
        co_return std::unexpected(CreateLocalError{Kind::Install, std::move(installed.error())});
    }
    co_return std::expected<void, CreateLocalError>{};
}

// Wraps resolve_java so that its error becomes a CreateLocalError like those of the file branch.
// It needs just the generated metadata and none of the files, which is why it can run beside that
// branch.
Task<std::expected<utils::java::JavaInstallation, CreateLocalError>> java_step(
    const CreateLocalRequest& request, const InstanceMetadata& metadata) {
    auto java = co_await install::resolve_java(request.http, metadata, request.data_dir,
                                               request.tasks, std::nullopt);
    if (!java) {
        co_return std::unexpected(CreateLocalError{Kind::Java, std::move(java.error())});
    }
    co_return std::move(*java);
}

// Takes the request by value, so the coroutine's frame owns it and the references handed to both
// branches stay valid. Nothing here removes the directory after a failure, so a retry, which uses
// the same name, can find it with files already in it.
Task<std::expected<InstallOutput, CreateLocalError>> create(CreateLocalRequest request) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto dir = state::instance_dir_fs(request.data_dir, request.dir_name);
    if (auto made = co_await dir.ensure_dir(); !made) {
        co_return std::unexpected(CreateLocalError{Kind::CreateDir, std::move(made.error())});
    }
    auto generating =
        request.tasks.task(TaskKind::Generate, false, otexts::GENERATING_METADATA.str());
    generate::instance::InstanceGenerator generator{
        .spec = spec_for(request),
        .publish = std::nullopt,
        .client = request.http,
        .manifest_url = request.manifest_url,
        .endpoints = request.loaders,
        .authlib_injector = request.authlib_injector,
    };
    // Called on the generator as an rvalue, so the generator counts as used up afterwards. The
    // metadata must exist before the branches start, because both read it.
    auto generated = co_await std::move(generator).generate(dir, request.data_dir, std::nullopt);
    if (!generated) {
        co_return std::unexpected(CreateLocalError{Kind::Generate, std::move(generated.error())});
    }
    generating.finish();
    log.info("Starting local create for instance '{}' (handle {})", request.dir_name,
             request.handle);

    // Both run to their ends: a failure of one does not stop the other.
    auto files = file_branch(request, dir, *generated);
    // Calling the two coroutines does not run them yet; they start together at the co_await below.
    auto java = java_step(request, generated->metadata);
    // The operator cancels the other side only when one throws. A failed step is an ordinary value
    // inside an expected, so to the operator it is a normal end.
    auto [files_done, java_done] = co_await (std::move(files) && std::move(java));
    // If both branches failed, only the error of the files is reported and that of Java is
    // dropped.
    if (!files_done) {
        co_return std::unexpected(std::move(files_done.error()));
    }
    if (!java_done) {
        co_return std::unexpected(std::move(java_done.error()));
    }
    // Runs only when both branches succeeded, so a Java found beside a failed file branch is not
    // recorded here. It has to stay ahead of the co_return, which moves the installation out.
    install::persist_java_installation(request.handle, *java_done, request.events);
    instance::storage::LocalInstance record{request.handle,
                                            instance::storage::InstanceState::Installed,
                                            std::nullopt, std::nullopt, request.dir_name};
    co_return InstallOutput{std::move(record), std::move(*java_done)};
}

// Turns the outcome of create into one event: the InstallOutput on success, the error's message as
// shared text on failure. The activity id goes along because a retry runs under the same handle
// but with a new id.
Task<void> creation_job(CreateLocalRequest request, backend::events::ActivityId activity) {
    // Handle and sender are copied first, since the request is moved into create and both are
    // needed afterwards.
    auto handle = request.handle;
    auto events = request.events;
    auto created = co_await create(std::move(request));
    std::variant<InstallOutput, SharedText> result =
        created ? std::variant<InstallOutput, SharedText>(std::move(*created))
                : std::variant<InstallOutput, SharedText>(
                      bridge::message::share(created.error().message()));
    events.send(
        backend::events::InstallFinished{std::move(handle), std::move(result), false, activity});
}

// Records the creation and starts its job under the handle.
void begin_creation(BackendState& state, const InstanceHandle& handle,
                    const CreateLocalParams& params, const FrontendSender& frontend,
                    const EventSender& events) {
    // Drops the error of an earlier attempt. The assignments below overwrite instead of inserting,
    // because on a retry the handle can already have entries.
    state.install_errors.erase(handle);
    state.launch_after_install.insert_or_assign(handle, true);
    // From here on taken_dir_names reports the name, before the folder exists, so a second
    // creation started in the meantime cannot pick the same one.
    state.pending_local_creates.insert_or_assign(handle, bridge::message::share(params.dir_name));
    state.create_local_params.insert_or_assign(handle, params);

    // Made before the task list and the job, since both carry it, as does the stored activity.
    auto id = orchestration::new_activity_id(state);
    tasks::InstanceTaskList task_list(handle, events, id);
    CreateLocalRequest request{
        .handle = handle,
        .dir_name = params.dir_name,
        .minecraft_version = params.minecraft_version,
        .loader = params.loader,
        .loader_version = params.loader_version,
        .data_dir = state.data_dir,
        .http = state.http,
        .frontend = frontend,
        .events = events,
        .tasks = task_list,
        .manifest_url = state.services.version_manifest_url.value_or(
            generate::instance::VANILLA_MANIFEST_URL()),
        .loaders = state.services.loaders,
        .authlib_injector = state.services.authlib_injector.value_or(
            instance::authlib::default_authlib_injector_library()),
    };
    // The job may start on another thread before the activity below is stored. It does not depend
    // on that entry, as it holds only its request and the id.
    auto job = utils::runtime::spawn(state.executor, creation_job(std::move(request), id));
    state::Activity activity;
    activity.id = id;
    activity.kind = state::ActivityKind::Installing;
    activity.tasks = task_list.snapshot();
    activity.job = std::move(job);
    // Replaces an entry already stored under the handle, so callers must make sure that no job is
    // running for it. A new handle has none, and retry_create_local checks.
    state.activities.insert_or_assign(handle, std::move(activity));
}

}  // namespace

// Gathers the directory names that a new instance must avoid from five sources: known instances,
// ids published by the backends, pending creations, stored create parameters and the entries on
// disk. The sources may overlap; the set keeps each name once.
std::unordered_set<std::string> taken_dir_names(const BackendState& state) {
    std::unordered_set<std::string> taken;
    for (const auto& record : state.instances.records) {
        taken.insert(record.dir_name);
    }
    for (const auto& [url, entry] : state.catalog) {
        // A backend without a loaded manifest adds no names.
        if (entry.manifest) {
            for (const auto& published : entry.manifest->instances) {
                taken.insert(published.id);
            }
        }
    }
    for (const auto& [handle, dir_name] : state.pending_local_creates) {
        taken.insert(*dir_name);
    }
    // The parameters are kept for a retry, which will use the same folder, so their names stay
    // reserved with them.
    for (const auto& [handle, params] : state.create_local_params) {
        taken.insert(params.dir_name);
    }
    // A folder nobody lists (left behind, or made by hand) is not reused.
    std::error_code ec;
    // With the error_code overloads, trouble reading the folder does not throw. If "instances"
    // does not exist, the loop is skipped; an error midway ends it with the names found so far.
    // Plain files count too, because the kind of entry is not checked.
    for (fs::directory_iterator it(state.data_dir / "instances", ec), end; !ec && it != end;
         it.increment(ec)) {
        taken.insert(it->path().filename().string());
    }
    return taken;
}

void start_create_local(BackendState& state, const std::string& name,
                        const std::string& minecraft_version, LoaderKind loader,
                        std::optional<std::string> loader_version, const FrontendSender& frontend,
                        const EventSender& events) {
    // Both input checks come before begin_creation, so a rejected request leaves the state
    // unchanged and shows only an error.
    auto trimmed = utils::text::trim_white_space(name);
    if (trimmed.empty()) {
        notify::error(frontend, otexts::EMPTY_INSTANCE_NAME.str());
        return;
    }
    auto dir_name =
        instance::storage::allocate_local_dir_name(taken_dir_names(state), std::string(trimmed));
    // Forge and NeoForge need an explicit version; the other loaders pass without one. A version
    // of only white space counts as missing, in line with spec_for, which would drop it.
    const bool needs_version = loader == LoaderKind::Forge || loader == LoaderKind::NeoForge;
    if (needs_version &&
        (!loader_version || utils::text::trim_white_space(*loader_version).empty())) {
        notify::error(frontend, otexts::LOADER_VERSION_REQUIRED.str());
        return;
    }
    // The handle is made once here and kept for retries, which use it to look up the stored
    // parameters.
    auto handle = InstanceHandle::local_new();
    // Positional, so the order must match the fields of the struct. The version check above has to
    // come first, because loader_version is moved away here.
    CreateLocalParams params{std::move(dir_name), minecraft_version, std::move(loader_version),
                             loader};
    begin_creation(state, handle, params, frontend, events);
}

void retry_create_local(BackendState& state, const InstanceHandle& handle,
                        const FrontendSender& frontend, const EventSender& events) {
    // Comes first because begin_creation would overwrite the stored activity, and with it the
    // handle of the running job.
    if (state.activities.contains(handle)) {
        orchestration::notify_busy(state, handle, frontend);
        return;
    }
    auto it = state.create_local_params.find(handle);
    if (it == state.create_local_params.end()) {
        notify::error(frontend, texts::INSTALL_FAILED("no stored create parameters for retry"));
        return;
    }
    // A copy, because begin_creation assigns to this same map entry; a reference would make its
    // argument and its target one object.
    auto params = it->second;
    begin_creation(state, handle, params, frontend, events);
}

}  // namespace backend::local
