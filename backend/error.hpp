#pragma once

// The backend's error: what failed at start-up, in a settings file or an
// instance record, with the chain of causes below it.

#include <string>
#include <vector>

namespace backend::error {

struct BackendError {
    enum class Kind {
        CreateDataDir,       // the data directory could not be created
        ReadDataFormat,      // `data_format` could not be read
        WriteDataFormat,     // `data_format` could not be written
        SaveSettings,        // the launcher settings could not be saved
        CreateHttpClient,    // the shared HTTP client could not be made
        InvalidInstanceId,   // a published entry's id cannot name a directory
        InstanceStorage,     // the local instance store failed
        InstanceNotFound,    // neither a record nor a fetched entry has the handle
        InstanceSettings,    // an instance's settings file could not be read or written
        DeleteLauncherData,  // an entry of the data directory could not be removed
        RestartLauncher,     // the launcher could not be started again
        Unavailable,         // the operation is not part of this build yet
    };

    Kind kind = Kind::Unavailable;
    // The outermost message, the one a notification shows.
    std::string text;
    // What it was caused by, outermost first.
    std::vector<std::string> causes;

    const std::string& message() const { return text; }
    // The message followed by each cause after ": ", for log lines.
    std::string report() const;

    friend bool operator==(const BackendError&, const BackendError&) = default;
};

}  // namespace backend::error
