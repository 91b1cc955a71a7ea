#pragma once

// The Java runtime of one instance: the stored path when it still fits, else
// an installed Java found by search, else a runtime downloaded from an
// archive the instance's metadata offers for this platform or from the Java
// package service, reported on one task "Checking Java" of the instance's
// list. Runs inside its caller's task and starts none of its own.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "backend/events.hpp"
#include "backend/jobs/tasks.hpp"
#include "bridge/handle.hpp"
#include "bridge/message.hpp"
#include "instance/instance_metadata.hpp"
#include "instance/java/discovery.hpp"
#include "instance/java/download.hpp"
#include "utils/async/runtime.hpp"
#include "utils/net/http.hpp"

namespace backend::install {

namespace fs = std::filesystem;

// Why no Java could be provided.
struct ResolveJavaError {
    enum class Kind {
        Download,      // the download, unpacking or validation failed
        StillMissing,  // installed, yet the search did not find it
    };
    Kind kind = Kind::Download;
    // Download: the download's error; StillMissing: the Java version.
    std::variant<utils::java_download::JavaDownloadError, std::string> source;

    // The failed step's message: the download error's, or "Java {} is still
    // missing after download".
    std::string message() const;
    bool operator==(const ResolveJavaError&) const = default;
};

// The Java the instance needs (`InstanceMetadata::get_java_version`), in
// this order: the stored path when it passes `check_java` (a failing one is
// logged and passed over); `get_java`; the first `java_runtimes` entry of
// exactly that version and this platform; the package service. After a
// download the task is finished and the search runs again, so the result
// is what later searches will find. On a failure the task stays unfinished.
// `metadata` must outlive the returned task.
utils::runtime::Task<std::expected<utils::java::JavaInstallation, ResolveJavaError>> resolve_java(
    utils::http::Client client, const instance::instance_metadata::InstanceMetadata& metadata,
    fs::path data_dir, tasks::InstanceTaskList task_list, std::optional<std::string> stored_path);

// Tells the service loop the instance's Java path, so it is stored as the
// instance's `java_path`; bytes of the path that are not UTF-8 become U+FFFD.
// A closed queue drops the event.
// `activity` names a resolution on request; 0 for the Java of an install.
void persist_java_installation(instance::handle::InstanceHandle handle, const fs::path& path,
                               const backend::events::EventSender& events,
                               backend::events::ActivityId activity = 0);
void persist_java_installation(instance::handle::InstanceHandle handle,
                               const utils::java::JavaInstallation& installation,
                               const backend::events::EventSender& events,
                               backend::events::ActivityId activity = 0);

}  // namespace backend::install
