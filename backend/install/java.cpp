/*
 * Provides the Java runtime one instance needs and sends the path of the chosen one to the service
 * loop as an event. resolve_java takes the cheapest answer that works: the stored path, then a
 * search, and only then a download, for which an archive listed in the metadata goes before the
 * package service. One task handle runs through all of it, so the user sees a single entry whose
 * message changes with the step. The task is finished on success and also before the closing
 * search, while a failed download leaves it open.
 */
#include "backend/install/java.hpp"

#include <fmt/format.h>

#include "i18n/text.hpp"
#include "utils/error.hpp"
#include "utils/system/logging.hpp"
#include "utils/text/text.hpp"

using utils::java::JavaInstallation;
using utils::runtime::Task;

namespace backend::install {

namespace {

using i18n::text::Format;
using i18n::text::Text;
using utils::java_download::JavaDownloadError;

const utils::logging::Logger log("launcher_backend::install");

inline constexpr Text CHECKING_JAVA{"Checking Java", "Проверка Java"};
inline constexpr Text JAVA_ALREADY_INSTALLED{"Java is already installed", "Java уже установлена"};
inline constexpr Format<std::string> INSTALLING_JAVA{"Installing Java {}", "Установка Java {}"};
inline constexpr Text UNPACKING_JAVA{"Unpacking Java", "Распаковка Java"};

// The stored path, when it still names a Java of the version.
Task<std::optional<JavaInstallation>> stored_java(std::string stored, std::string version) {
    // Both steps have to succeed: a path that passes the check but yields no installation details
    // falls through to the warning as well.
    if (co_await utils::java::check_java(stored, version)) {
        if (auto installation = co_await utils::java::get_installation(stored)) {
            co_return installation;
        }
    }
    log.warn("Stored Java path {} is invalid for Java {}; searching for a replacement", stored,
             version);
    co_return std::nullopt;
}

Task<std::expected<JavaInstallation, JavaDownloadError>> download(
    utils::http::Client client, const instance::instance_metadata::InstanceMetadata& metadata,
    std::string version, fs::path data_dir, tasks::TaskHandle task) {
    auto [os, arch] = utils::java_download::current_platform();
    auto unpack_message = UNPACKING_JAVA.str();
    for (const auto& runtime : metadata.java_runtimes) {
        // The match is by exact text, so an entry for "99.0" does not serve a request for "99".
        // The first match is final: its failure is returned and the package service is not asked.
        if (runtime.version == version && runtime.os == os && runtime.arch == arch) {
            co_return co_await utils::java_download::download_java_from_runtime(
                std::move(client), runtime, std::move(version), std::move(data_dir),
                std::move(task), std::move(unpack_message));
        }
    }
    std::optional<std::string> message = std::move(unpack_message);
    co_return co_await utils::java_download::download_java(std::move(client), std::move(version),
                                                           std::move(data_dir), std::move(task),
                                                           std::move(message));
}

}  // namespace

std::string ResolveJavaError::message() const {
    if (kind == Kind::StillMissing) {
        return fmt::format("Java {} is still missing after download",
                           utils::error::cause_message(source));
    }
    return utils::error::cause_message(source);
}

Task<std::expected<JavaInstallation, ResolveJavaError>> resolve_java(
    utils::http::Client client, const instance::instance_metadata::InstanceMetadata& metadata,
    fs::path data_dir, tasks::InstanceTaskList task_list, std::optional<std::string> stored_path) {
    auto version = metadata.get_java_version();
    auto task = task_list.task(bridge::message::TaskKind::Java, true, CHECKING_JAVA.str());
    // An empty stored path counts as none, so it goes straight to the search without a warning.
    if (stored_path && !stored_path->empty()) {
        if (auto stored = co_await stored_java(*stored_path, version)) {
            task.set_message(JAVA_ALREADY_INSTALLED.get());
            task.finish();
            co_return std::move(*stored);
        }
    }
    if (auto found = co_await utils::java::get_java(data_dir, version)) {
        task.set_message(JAVA_ALREADY_INSTALLED.get());
        task.finish();
        co_return std::move(*found);
    }
    task.set_message(INSTALLING_JAVA(version));
    // Version, data folder and task handle are passed as copies because all three are used again
    // below; only the client is given away.
    auto installed = co_await download(std::move(client), metadata, version, data_dir, task);
    if (!installed) {
        co_return std::unexpected(
            ResolveJavaError{ResolveJavaError::Kind::Download, std::move(installed.error())});
    }
    // Finished before the search, so a StillMissing error comes with a task that already shows as
    // done.
    task.finish();
    // The search decides, so the result is what the next resolution finds.
    if (auto found = co_await utils::java::get_java(data_dir, version)) {
        co_return std::move(*found);
    }
    // The version becomes the error's source, from which message() builds its text; for "99" that
    // is "Java 99 is still missing after download".
    co_return std::unexpected(ResolveJavaError{ResolveJavaError::Kind::StillMissing, version});
}

void persist_java_installation(instance::handle::InstanceHandle handle, const fs::path& path,
                               const backend::events::EventSender& events,
                               backend::events::ActivityId activity) {
    // The path is turned into text here because the event carries shared text and a path's raw
    // bytes need not be UTF-8.
    auto text = utils::text::lossy_utf8(path.native());
    events.send(backend::events::JavaResolved{std::move(handle),
                                              bridge::message::share(std::move(text)), activity});
}

void persist_java_installation(instance::handle::InstanceHandle handle,
                               const JavaInstallation& installation,
                               const backend::events::EventSender& events,
                               backend::events::ActivityId activity) {
    persist_java_installation(std::move(handle), installation.path, events, activity);
}

}  // namespace backend::install
