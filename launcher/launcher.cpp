#include "launcher/launcher.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <optional>

#include "backend/service.hpp"
#include "bridge/handle.hpp"
#include "build_config/build_config.hpp"
#include "frontend/frontend.hpp"
#include "frontend/quit_signals.hpp"
#include "launcher/already_running.hpp"
#include "launcher/data_dir.hpp"
#include "launcher/data_dir_lock.hpp"
#include "utils/async/runtime.hpp"
#include "utils/error.hpp"
#include "utils/files/paths.hpp"
#include "utils/system/logging.hpp"

namespace launcher {

namespace {
const utils::logging::Logger log("launcher");

// The one task the launcher starts on the runtime; nobody awaits it.
utils::runtime::Task<void> backend_task(std::filesystem::path data_dir,
                                        bridge::handle::BackendReceiver requests,
                                        bridge::handle::FrontendSender frontend) {
    // Named: a braced or defaulted argument inside co_await is destroyed twice by GCC 12.
    const backend::service::ServiceOptions options;
    auto result = co_await backend::service::run(std::move(data_dir), std::move(requests),
                                                 std::move(frontend), options);
    if (!result) {
        // The user interface keeps running without a backend.
        log.error("Launcher backend stopped with an error: {}", result.error().report());
    }
}

}  // namespace

std::string LaunchError::message() const {
    switch (kind) {
        case Kind::Lock:
            return cause;
        case Kind::AlreadyRunning:
            return fmt::format("{} is already running with the data directory {}",
                               build_config::DISPLAY_NAME, cause);
        case Kind::Logging:
            return utils::error::with_cause("failed to set up logging", cause);
        case Kind::Runtime:
            return utils::error::with_cause("failed to build the asynchronous runtime", cause);
    }
    return "failed to start";
}

std::expected<void, LaunchError> main(int& argc, char** argv) {
    // Nothing logs before the logger is installed.
    auto data_dir = data_dir::resolve(data_dir::read_environment());
    // Before anything is written there, the log included.
    auto lock = data_dir_lock::take(data_dir);
    if (!lock) {
        return std::unexpected(LaunchError{LaunchError::Kind::Lock, lock.error().message()});
    }
    if (!*lock) {
        return std::unexpected(LaunchError{LaunchError::Kind::AlreadyRunning, data_dir.string()});
    }
    if (auto logging =
            utils::logging::setup_logger(data_dir / utils::paths::LogsDir::root() / "launcher.log");
        !logging) {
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

    // The queue to the backend first, so requests sent before the backend
    // runs are kept in order.
    auto queues = bridge::handle::create_queues();
    utils::runtime::spawn(runtime->executor(),
                          backend_task(data_dir, std::move(queues.backend_receiver),
                                       std::move(queues.frontend_sender)));

    frontend::start(data_dir, std::move(queues.backend_sender), std::move(queues.frontend_receiver),
                    argc, argv);

    log.info("User interface closed; shutting down");
    // Tasks still running are dropped with the runtime.
    runtime.reset();
    return {};
}

int run(int& argc, char** argv) {
    auto result = main(argc, argv);
    if (result) {
        return 0;
    }
    const bool held = result.error().kind == LaunchError::Kind::AlreadyRunning;
    if (held) {
        // Before the line, so that a stop signal from then on closes the
        // window, even one that comes before the window is up.
        if (auto quit = frontend::quit_signals::install(); !quit) {
            fmt::print(stderr, "{}\n", quit.error().message());
        }
    }
    fmt::print(stderr, "Error: {}\n", result.error().message());
    std::fflush(stderr);
    if (held) {
        // The cause names the data directory.
        already_running::tell(result.error().cause, argc, argv);
    }
    return 1;
}

}  // namespace launcher
