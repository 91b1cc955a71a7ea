#pragma once

// Local instance creation: a new instance generated from a game version and
// a loader, installed, given its Java and listed from the first snapshot on;
// a failed creation is kept for a retry until it is cancelled.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>

#include "backend/events.hpp"
#include "backend/install/java.hpp"
#include "backend/install/pipeline.hpp"
#include "backend/jobs/tasks.hpp"
#include "backend/state.hpp"
#include "bridge/handle.hpp"
#include "bridge/message.hpp"
#include "generate/instance.hpp"
#include "instance/authlib.hpp"
#include "instance/loader.hpp"
#include "utils/async/runtime.hpp"
#include "utils/files/files.hpp"
#include "utils/files/paths.hpp"
#include "utils/net/adaptive_download.hpp"
#include "utils/net/http.hpp"

namespace backend::local {

namespace fs = std::filesystem;

// Everything one creation job needs.
struct CreateLocalRequest {
    instance::handle::InstanceHandle handle;
    std::string dir_name;
    // As requested; trimmed when the generator's input is made.
    std::string minecraft_version;
    instance::loader::LoaderKind loader = instance::loader::LoaderKind::Vanilla;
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

// Validates the request, records the creation and starts its job, or refuses
// with a notification and changes nothing.
void start_create_local(state::BackendState& state, const std::string& name,
                        const std::string& minecraft_version, instance::loader::LoaderKind loader,
                        std::optional<std::string> loader_version,
                        const bridge::handle::FrontendSender& frontend,
                        const backend::events::EventSender& events);

// Starts a failed creation again from its stored parameters, under the same
// handle and directory.
void retry_create_local(state::BackendState& state, const instance::handle::InstanceHandle& handle,
                        const bridge::handle::FrontendSender& frontend,
                        const backend::events::EventSender& events);

// The directory names a new local instance must not take: those of the
// records, of the instances cached backend manifests publish, of every
// pending or failed creation, and every folder already in `instances`.
std::unordered_set<std::string> taken_dir_names(const state::BackendState& state);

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

    Kind kind;
    Source source;

    // The lower error's message; the install's with its causes after ": ".
    std::string message() const;
    bool operator==(const CreateLocalError&) const = default;
};

// The creation itself: directory, metadata, files and Java.
utils::runtime::Task<std::expected<backend::events::InstallOutput, CreateLocalError>>
create_local_instance(CreateLocalRequest request);

}  // namespace backend::local
