#pragma once

// The handling of each request of the user interface: passed to the
// orchestration, or handled here (backend URLs, deleting an instance,
// offline accounts, removing an account, the launcher settings, deleting
// the launcher's data, the answer to the update screen).

#include <expected>
#include <filesystem>

#include "backend/error.hpp"
#include "backend/events.hpp"
#include "backend/state.hpp"
#include "bridge/handle.hpp"
#include "bridge/message.hpp"

namespace backend::requests {

// Handles one request other than `Shutdown` to its end, file work included.
utils::runtime::Task<void> handle_request(state::BackendState& state,
                                          bridge::message::MessageToBackend request,
                                          const bridge::handle::FrontendSender& frontend,
                                          const backend::events::EventSender& events);

// Removes what the launcher itself keeps in the data directory (settings,
// accounts, instances, game files, caches, Java runtimes, staging folders
// and backups of damaged files), except `logs`; other entries are left
// alone and symbolic links are removed, never followed.
utils::runtime::Task<std::expected<void, error::BackendError>> delete_launcher_data(
    std::filesystem::path data_dir);

// Whether the launcher creates an entry of this name in the data directory.
bool is_launcher_entry(std::string_view name);

}  // namespace backend::requests
