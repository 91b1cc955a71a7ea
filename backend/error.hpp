#pragma once

// The backend's error: what failed at start-up, in a settings file or an
// instance record, with the chain of causes below it.

#include <string>
#include <type_traits>
#include <variant>

#include "backend/settings/settings.hpp"
#include "backend/update/update.hpp"
#include "instance/handle.hpp"
#include "instance/instance_id.hpp"
#include "instance/storage.hpp"
#include "utils/error.hpp"
#include "utils/files/files.hpp"
#include "utils/net/http.hpp"

namespace backend::error {

// The message of what a kind carries where it is a text or a lower error,
// rendered as `utils::error::cause_message` does; empty for a payload only the
// kind's own message can tell (a handle, a size, an id).
template <class... T>
std::string lower_message(const std::variant<T...>& source) {
    return std::visit(
        [](const auto& carried) -> std::string {
            using C = std::decay_t<decltype(carried)>;
            if constexpr (std::is_same_v<C, std::monostate> || std::is_same_v<C, std::string> ||
                          utils::error::HasPositionedText<C> || requires { carried.message(); }) {
                return utils::error::Cause{}(carried);
            } else {
                return {};
            }
        },
        source);
}

// A published entry whose id cannot name a directory, with the catalog that
// publishes it as messages show it.
struct InvalidInstanceId {
    std::string id;
    std::string catalog;
    utils::instance_id::InstanceIdError reason;
    bool operator==(const InvalidInstanceId&) const = default;
};

struct BackendError {
    enum class Kind {
        CreateDataDir,       // the data directory could not be created
        ReadDataFormat,      // `data_format` could not be read, or is no UTF-8 text (its path)
        WriteDataFormat,     // `data_format` could not be written
        SaveSettings,        // the launcher settings could not be saved
        CreateHttpClient,    // the shared HTTP client could not be made
        InvalidInstanceId,   // a published entry's id cannot name a directory
        InstanceStorage,     // the local instance store failed
        InstanceNotFound,    // neither a record nor a fetched entry has the handle
        InstanceSettings,    // an instance's settings file could not be read or written
        DeleteLauncherData,  // an entry of the data directory could not be removed
        RestartLauncher,     // the launcher could not be started again
        SaveCatalogCache,    // a fetched manifest could not be written to the cache
    };

    // What the kind carries: a path, a file-system error, the lower error,
    // the invalid id or the handle.
    using Source =
        std::variant<std::string, utils::files::IoError, settings::SettingsError,
                     utils::http::Error, InvalidInstanceId, instance::storage::InstanceStorageError,
                     instance::handle::InstanceHandle, update::UpdateError,
                     utils::files::WriteFileJsonError>;

    Kind kind;
    Source source;

    // The outermost message, the one a notification shows.
    std::string message() const;
    // The message followed by each cause after ": ", for log lines.
    std::string report() const;

    friend bool operator==(const BackendError&, const BackendError&) = default;
};

}  // namespace backend::error
