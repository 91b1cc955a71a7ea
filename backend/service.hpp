#pragma once

// The backend service: one long-lived task that alone owns the backend
// state. It checks the data format, loads the state, sends the first
// snapshot and the start-up notices, refreshes, and then serves three
// sources with no fixed priority (the refresh timer, its jobs' events and
// the user interface's requests) until `Shutdown` or the user interface
// goes away.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>

#include "backend/error.hpp"
#include "backend/state.hpp"
#include "bridge/handle.hpp"
#include "instance/manifest.hpp"
#include "utils/async/runtime.hpp"

namespace backend::service {

namespace fs = std::filesystem;

// The file in the data directory that names the layout of its data.
inline constexpr std::string_view DATA_FORMAT_FILE_NAME = "data_format";
// The number the launcher writes to `data_format`.
inline constexpr std::uint32_t DATA_FORMAT = 1;

struct ServiceOptions {
    // Every visible backend is fetched again this long after the last
    // scheduled refresh.
    std::chrono::milliseconds refresh_period = std::chrono::hours(1);
    // How long one backend manifest fetch may take in all.
    std::chrono::milliseconds fetch_timeout = instance::manifest::MANIFEST_FETCH_TIMEOUT;
    // Starts the launcher again after its data was deleted; the real restart
    // when unset.
    std::function<std::expected<void, error::BackendError>()> restart_launcher;
    // The version manifest and loader services of local creation.
    state::Services services;
};

// The data-format gate: true for data this launcher understands (a missing
// file or 0 is stamped "1"), false for data from a newer launcher (a higher
// number or a text that is not one). Fails only on input/output errors.
utils::runtime::Task<std::expected<bool, error::BackendError>> check_data_format(fs::path data_dir);

// The service task. Fails only when the data-format gate or the state load
// fails, before anything is sent to the user interface. No default for the
// options: GCC 12 destroys a defaulted argument inside co_await twice.
utils::runtime::Task<std::expected<void, error::BackendError>> run(
    fs::path data_dir, bridge::handle::BackendReceiver requests,
    bridge::handle::FrontendSender frontend, ServiceOptions options);

}  // namespace backend::service
