/*
 * Runs the backend as a single coroutine that owns the state and takes one thing at a time: a
 * request of the user interface, an event from a background job or a tick of the refresh timer.
 * `run` first checks the data format; data it cannot work with goes to `run_reduced`, which never
 * loads the state. Otherwise it loads the state, sends the first snapshot and enters its loop.
 * Each handler is awaited to its end before the next item is taken, so handlers can change the
 * state without meeting one another halfway. Jobs report back through the event queue, and the
 * loop ends on `Shutdown` or when the request channel closes.
 */
#include "backend/service.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <random>
#include <utility>
#include <variant>

#include "backend/catalog/catalog.hpp"
#include "backend/decimal.hpp"
#include "backend/events.hpp"
#include "backend/jobs/orchestration.hpp"
#include "backend/notify.hpp"
#include "backend/requests.hpp"
#include "backend/snapshot.hpp"
#include "backend/state.hpp"
#include "backend/texts.hpp"
#include "backend/update/update.hpp"
#include "i18n/generated.hpp"
#include "i18n/locale.hpp"
#include "instance/localized.hpp"
#include "utils/files/files.hpp"
#include "utils/system/logging.hpp"
#include "utils/text/text.hpp"
#include "utils/visit.hpp"

using bridge::handle::BackendReceiver;

using backend::error::BackendError;
using bridge::handle::FrontendSender;
using utils::runtime::Task;

namespace backend::service {

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using backend::events::BackendEvent;
using backend::events::EventReceiver;
using backend::events::EventSender;
using bridge::message::MessageToBackend;
using state::BackendState;
namespace event = backend::events;
namespace to_frontend = bridge::message::to_frontend;

const utils::logging::Logger log("launcher_backend");

// A late tick within this much of its deadline keeps the schedule.
constexpr auto TICK_SLACK = std::chrono::milliseconds(5);

// Newer data: only the update check runs, the user is told, and every
// request is dropped until the user interface goes away.
Task<std::expected<void, BackendError>> run_reduced(BackendReceiver requests,
                                                    FrontendSender frontend) {
    // The settings are not loaded in this mode, so the language comes from the system. It is set
    // before the notification text below is produced.
    i18n::generated::set_lang(i18n::locale::detect_system_language_code());
    if (auto client = utils::http::Client::create()) {
        // Without a client only the update check is left out; the notification and the loop below
        // still run.
        update::start(co_await asio::this_coro::executor, std::move(*client), frontend);
    } else {
        log.error("Failed to create the HTTP client: {}", client.error().message());
    }
    notify::error(frontend, texts::NEWER_DATA.str());
    // `recv` yields nothing once the channel is closed, and that is what ends this loop.
    while (auto request = co_await requests.recv()) {
        // The player can still leave the update screen.
        if (request->is<bridge::message::request::ProceedFromUpdate>()) {
            frontend.send(to_frontend::UpdateState{bridge::message::UpdateState::Skipped{}});
        }
    }
    co_return std::expected<void, BackendError>{};
}

// Hands the event to the handler for its type. Handlers that have nothing to await are coroutines
// too, because `std::visit` needs the same return type, `Task<void>`, from all of them.
Task<void> dispatch_event(BackendState& state, BackendEvent item, const FrontendSender& frontend,
                          const EventSender& events) {
    namespace orch = orchestration;
    // One handler per event, none for "anything else": an event without its
    // handler does not compile. Named first: the handlers' coroutines refer
    // to this set while they run, and GCC 12 destroys a braced temporary
    // inside a co_await expression twice.
    auto handlers = utils::visit::Overloaded{
        [&](event::FetchFinished& e) -> Task<void> {
            catalog::handle_fetch_finished(state, e.url, std::move(e.result), frontend);
            co_return;
        },
        [&](event::InstanceTasks& e) -> Task<void> {
            orch::handle_instance_tasks(state, e.handle, e.activity, std::move(e.tasks), frontend);
            co_return;
        },
        [&](event::InstallFinished& e) -> Task<void> {
            co_await orch::handle_install_finished(state, std::move(e.handle), e.activity,
                                                   std::move(e.result), e.from_launch, frontend,
                                                   events);
        },
        [&](event::LaunchStarted& e) -> Task<void> {
            co_await orch::handle_launch_started(state, std::move(e.handle), e.activity,
                                                 std::move(e.game), frontend);
        },
        [&](event::LaunchAccountUpdated& e) -> Task<void> {
            co_await orch::handle_launch_account_updated(state, std::move(e.account),
                                                         std::move(e.provider), frontend);
        },
        [&](event::LaunchFinished& e) -> Task<void> {
            co_await orch::handle_launch_finished(state, std::move(e.handle), e.activity,
                                                  std::move(e.outcome), frontend);
        },
        [&](event::AddAccountFinished& e) -> Task<void> {
            co_await orch::handle_add_account_finished(state, std::move(e.result), frontend);
        },
        [&](event::AddAccountCancelled&) -> Task<void> {
            orch::handle_add_account_cancelled(state, frontend);
            co_return;
        },
        [&](event::InstanceAuthMessage& e) -> Task<void> {
            orch::handle_instance_auth_message(state, std::move(e.handle), e.activity, frontend);
            co_return;
        },
        [&](event::JavaResolved& e) -> Task<void> {
            co_await orch::handle_java_resolved(state, std::move(e.handle), std::move(e.path),
                                                frontend, e.activity);
        },
    };
    // The handlers hold references into `item`. It is a by-value parameter and so lives in this
    // coroutine's frame, which keeps those references valid until the await below is over.
    auto handled = std::visit(handlers, item.value);
    co_await std::move(handled);
}

// Starts the fetches without waiting for them; their results come back later as `FetchFinished`
// events. The snapshot is sent once, after the loop, so it covers all the fetches just started.
// How often this runs is set by `refresh_period`, not by the name.
void hourly_refresh(BackendState& state, const FrontendSender& frontend,
                    const EventSender& events) {
    for (const auto& visible : state::visible_backend_urls(state)) {
        catalog::start_fetch(state, visible.url, events);
    }
    snapshot::emit_snapshot(state, frontend);
}

// The main loop computes these values as `(start + i) % 3`, so they have to run from 0 without
// gaps. Another source also means changing the 3s there and the range of `first_source`.
enum class Source { Timer, Request, Event };

}  // namespace

// Yields true when the data can be used, false when its format is newer or not a number, and an
// error when reading or writing fails. If `DATA_FORMAT` were 2, a missing file or "1" would be
// stamped "2", "2" would be left alone, and "3" or "abc" would give false.
Task<std::expected<bool, BackendError>> check_data_format(fs::path data_dir) {
    auto path = data_dir / DATA_FORMAT_FILE_NAME;
    std::uint32_t number = 0;
    auto text = co_await utils::files::read_file(path);
    if (text) {
        if (!utils::text::is_valid_utf8(*text)) {
            co_return std::unexpected(
                BackendError{BackendError::Kind::ReadDataFormat, path.string()});
        }
        // Trimming accepts the newline that the stamp below ends with. Text that does not parse is
        // treated like newer data, so the file is not overwritten.
        auto parsed = decimal::parse_unsigned<std::uint32_t>(utils::text::trim_white_space(*text));
        if (!parsed || *parsed > DATA_FORMAT) {
            co_return false;
        }
        // A missing file never gets here and keeps the 0 from above, which counts as the oldest
        // format.
        number = *parsed;
    } else if (!text.error().is_not_found()) {
        // Only a missing file may pass as format 0. Treating other read failures the same way
        // would stamp over a number that was never seen.
        co_return std::unexpected(
            BackendError{BackendError::Kind::ReadDataFormat, std::move(text.error())});
    }
    if (number < DATA_FORMAT) {
        // On a first start the directory may not exist yet, and the stamp needs it.
        if (auto created = co_await state::create_dir_all(data_dir); !created) {
            co_return std::unexpected(
                BackendError{BackendError::Kind::CreateDataDir, std::move(created.error())});
        }
        const auto stamp = fmt::format("{}\n", DATA_FORMAT);
        if (auto written = co_await utils::files::write_file_atomic(path, stamp); !written) {
            co_return std::unexpected(
                BackendError{BackendError::Kind::WriteDataFormat, std::move(written.error())});
        }
    }
    co_return true;
}

Task<std::expected<void, BackendError>> run(fs::path data_dir, BackendReceiver requests,
                                            FrontendSender frontend, ServiceOptions options) {
    // Comes before the format check, so it also happens for data that then leads to the reduced
    // mode.
    co_await state::remove_interrupted_writes(data_dir);
    auto current = co_await check_data_format(data_dir);
    if (!current) {
        co_return std::unexpected(std::move(current.error()));
    }
    if (!*current) {
        co_return co_await run_reduced(std::move(requests), std::move(frontend));
    }

    auto executor = co_await asio::this_coro::executor;
    auto jobs = state::job_executor(executor);
    auto loaded = co_await state::load(data_dir, std::move(jobs));
    if (!loaded) {
        co_return std::unexpected(std::move(loaded.error()));
    }
    // Held in an optional, like the timer and both ends of the event queue, so that it can be
    // destroyed at a chosen point during shutdown.
    std::optional<BackendState> state(std::move(*loaded));
    state->fetch_timeout = options.fetch_timeout;
    state->restart_launcher = options.restart_launcher;
    state->services = options.services;
    // Options that bring their own callback, as tests do, keep it. The default reads `error()`
    // without a check and so relies on `update::restart_launcher` returning only when the restart
    // failed.
    if (!state->restart_launcher) {
        state->restart_launcher = []() -> std::expected<void, BackendError> {
            auto restarted = update::restart_launcher();
            return std::unexpected(
                BackendError{BackendError::Kind::RestartLauncher, std::move(restarted.error())});
        };
    }
    log.info("Backend state loaded from {}", state->data_dir.string());

    auto [event_sender, event_receiver] = backend::events::create_event_queue();
    std::optional<EventSender> events(std::move(event_sender));
    std::optional<EventReceiver> event_queue(std::move(event_receiver));
    // Done before the first snapshot, so that the snapshot already reflects what this changes in
    // the state.
    co_await orchestration::take_back_games(*state, *events);

    update::start(state->executor, state->http, frontend);
    snapshot::emit_snapshot(*state, frontend);
    // The exchange leaves the list in the state empty, so the notices are sent once, after the
    // user interface has its first snapshot.
    for (auto& notice : std::exchange(state->startup_notices, {})) {
        frontend.send(to_frontend::Notification{std::move(notice.text), notice.level});
    }
    co_await catalog::refresh_all(*state, frontend, *events);

    // Counted from the end of the initial refresh, so the first tick comes a full period after it.
    // The steady clock keeps changes of the system time from moving it.
    auto deadline = std::chrono::steady_clock::now() + options.refresh_period;
    std::optional<asio::steady_timer> timer(std::in_place, executor);
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> first_source(0, 2);

    for (;;) {
        std::optional<Source> taken;
        std::optional<MessageToBackend> request;
        std::optional<BackendEvent> item;
        bool closed = false;
        // Each pass polls from a random source and takes at most one item; with `start` 2 the
        // order is event, timer, request. A fixed order would let a queue that never runs empty
        // starve the sources after it.
        int start = first_source(random);
        for (int i = 0; i < 3 && !taken && !closed; ++i) {
            switch (static_cast<Source>((start + i) % 3)) {
                case Source::Timer:
                    if (std::chrono::steady_clock::now() >= deadline) {
                        taken = Source::Timer;
                    }
                    break;
                case Source::Request:
                    if (auto next = requests.try_recv()) {
                        request.emplace(std::move(*next));
                        // An empty queue is no reason to stop, only a closed one is. If another
                        // source is taken first, the closing is noticed in a later pass.
                        taken = Source::Request;
                    } else if (next.error().kind == utils::channel::TryRecvError::Kind::Closed) {
                        closed = true;
                    }
                    break;
                case Source::Event:
                    if (auto next = event_queue->try_recv()) {
                        item.emplace(std::move(*next));
                        taken = Source::Event;
                    }
                    break;
            }
        }
        // A closed channel ends the service just as `Shutdown` does. Events still queued at this
        // point are not handled.
        if (closed || (request && request->is<bridge::message::request::Shutdown>())) {
            break;
        }
        if (!taken) {
            // If the deadline passed since the poll, the wait ends at once. The first of the three
            // waits to finish cancels the others, and the next pass finds out by polling which
            // source is ready.
            timer->expires_at(deadline);
            // Waiting takes nothing: the queues are read with try_recv above.
            co_await (requests.wait_ready() || event_queue->wait_ready() ||
                      timer->async_wait(asio::use_awaitable));
            continue;
        }
        switch (*taken) {
            case Source::Timer: {
                auto now = std::chrono::steady_clock::now();
                // With a period of one hour and a deadline of 12:00:00.000, a tick at 12:00:00.003
                // sets 13:00:00.000, so small delays do not add up. A tick at 12:10, after a long
                // handler or a sleeping computer, sets 13:10 instead of firing again soon to catch
                // up.
                deadline = now <= deadline + TICK_SLACK ? deadline + options.refresh_period
                                                        : now + options.refresh_period;
                hourly_refresh(*state, frontend, *events);
                break;
            }
            case Source::Request:
                // Events that arrive while a request is being handled stay in the queue until this
                // returns.
                co_await requests::handle_request(*state, std::move(*request), frontend, *events);
                break;
            case Source::Event:
                co_await dispatch_event(*state, std::move(*item), frontend, *events);
                break;
        }
    }

    // Sent on both ways out of the loop, before anything is torn down.
    frontend.send(to_frontend::QuitApp{});
    // Needs the state, so it has to come before the resets below.
    orchestration::leave_games_running(*state);
    // Destroys the parts in the reverse of the order they were created in. Leaving it to the end
    // of the coroutine would keep the state alive past the log line that reports the service as
    // stopped.
    timer.reset();
    event_queue.reset();
    events.reset();
    state.reset();
    log.info("Backend service stopped");
    co_return std::expected<void, BackendError>{};
}

}  // namespace backend::service
