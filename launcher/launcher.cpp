#include "launcher/launcher.hpp"

#include <exception>
#include <optional>

#include "build_config/build_config.hpp"
#include "frontend/frontend.hpp"
#include "frontend/quit_signals.hpp"
#include "launcher/data_dir.hpp"
#include "utils/logging.hpp"
#include "utils/runtime.hpp"

namespace launcher {

namespace {
const utils::logging::Logger log("launcher");
}

std::string LaunchError::message() const {
    switch (kind) {
        case Kind::Logging:
            return "failed to set up logging: " + cause;
        case Kind::Runtime:
            return "failed to build the asynchronous runtime: " + cause;
    }
    return "failed to start";
}

std::expected<void, LaunchError> main(int& argc, char** argv) {
    // Nothing logs before the logger is installed.
    auto data_dir = data_dir::resolve(data_dir::read_environment());
    if (auto logging = utils::logging::setup_logger(data_dir / "logs" / "launcher.log"); !logging) {
        return std::unexpected(LaunchError{LaunchError::Kind::Logging, logging.error().message()});
    }

    if (auto quit = frontend::quit_signals::install(); !quit) {
        // The launcher still works; a stop signal then ends it at once.
        log.warn("{}", quit.error().message());
    }
    log.info("Starting {} {} with the data directory {}", build_config::DISPLAY_NAME,
             build_config::VERSION, data_dir.string());

    std::optional<utils::runtime::Runtime> runtime;
    try {
        runtime.emplace();
    } catch (const std::exception& e) {
        return std::unexpected(LaunchError{LaunchError::Kind::Runtime, e.what()});
    }

    // ---- Queues and backend service (to come with bridge/ and backend::run) ----
    // Create the queue to the backend first, then the queue to the user
    // interface, so requests sent before the backend runs are kept in order.
    // Start the backend service as a detached task on `runtime` (nobody awaits
    // it) with a copy of `data_dir`, the backend's receiving end and the user
    // interface's sending end; when it ends with an error, the task logs
    // "Launcher backend stopped with an error: {}" (the error with its causes)
    // at error level under this file's target, and the user interface keeps
    // running without a backend. Hand the other two ends to frontend::start.

    frontend::start(data_dir, argc, argv);

    log.info("User interface closed; shutting down");
    // Tasks still running are dropped with the runtime.
    runtime.reset();
    return {};
}

}  // namespace launcher
