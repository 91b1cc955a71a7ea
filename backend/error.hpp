#pragma once

// The backend's error: what failed at start-up, in a settings file or an
// instance record, with the chain of causes below it.

#include <string>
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

// A published entry whose id cannot name a directory, with the catalog that
// publishes it as messages show it.
struct InvalidInstanceId {
    std::string id;
    std::string catalog;
    utils::instance_id::InstanceIdError reason;

    // "invalid instance id '{}' in catalog {}", without the reason.
    std::string heading() const;
    bool operator==(const InvalidInstanceId&) const = default;
};

// "instance {} was not found in local storage or fetched catalogs".
std::string instance_not_found(const instance::handle::InstanceHandle& handle);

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
