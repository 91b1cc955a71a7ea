/*
 * Turns a backend error into text, in a short form for notifications and a long one for logs.
 * message() words a few kinds itself and leaves the rest to the lower error; report() builds on it
 * and adds causes that message() leaves out.
 */
#include "backend/error.hpp"

#include <fmt/format.h>

#include "utils/error.hpp"

namespace backend::error {

std::string InvalidInstanceId::heading() const {
    return fmt::format("invalid instance id '{}' in catalog {}", id, catalog);
}

std::string instance_not_found(const instance::handle::InstanceHandle& handle) {
    return fmt::format("instance {} was not found in local storage or fetched catalogs",
                       handle.as_str());
}

std::string BackendError::message() const {
    switch (kind) {
        case Kind::ReadDataFormat:
            // Only a path means invalid UTF-8; a read failure carries another source and falls
            // through to the lower message.
            if (const auto* path = std::get_if<std::string>(&source)) {
                return fmt::format("stream did not contain valid UTF-8 ({})", *path);
            }
            break;
        case Kind::InvalidInstanceId:
            if (const auto* invalid = std::get_if<InvalidInstanceId>(&source)) {
                return utils::error::with_cause(invalid->heading(), invalid->reason.message());
            }
            break;
        case Kind::InstanceNotFound:
            if (const auto* handle = std::get_if<instance::handle::InstanceHandle>(&source)) {
                return instance_not_found(*handle);
            }
            break;
        case Kind::DeleteLauncherData:
            if (const auto* io = std::get_if<utils::files::IoError>(&source)) {
                // The file-system cause is left out here; report() appends it.
                return fmt::format("failed to delete {}", io->path.string());
            }
            break;
        default:
            break;
    }
    // The other kinds pass the lower error's message up as it stands.
    return utils::error::lower_message(source);
}

std::string BackendError::report() const {
    if (kind == Kind::DeleteLauncherData) {
        if (const auto* io = std::get_if<utils::files::IoError>(&source)) {
            return utils::error::with_cause(message(), io->message());
        }
    }
    // Chosen by the source, not the kind: an update error writes its own chain of causes.
    if (const auto* update = std::get_if<update::UpdateError>(&source)) {
        return update->report();
    }
    return message();
}

}  // namespace backend::error
