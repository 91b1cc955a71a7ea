// Which account an install or launch signs in with, and the sign-in that
// adds an account.

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <memory>
#include <utility>

#include "auth/flow.hpp"
#include "auth/player_texts.hpp"
#include "backend/jobs/auth_prompt.hpp"
#include "backend/jobs/orchestration.hpp"
#include "backend/jobs/texts.hpp"
#include "backend/notify.hpp"
#include "backend/snapshot.hpp"
#include "backend/texts.hpp"
#include "utils/system/logging.hpp"

using backend::events::EventSender;
using backend::state::ActivityKind;
using bridge::message::LaunchOutcome;
using bridge::message::SharedText;

using auth::providers::AuthProviderConfig;
using auth::storage::AccountKey;
using auth::user_info::AccountData;
using backend::state::BackendState;
using bridge::handle::FrontendSender;
using instance::handle::InstanceHandle;
using utils::runtime::Task;

namespace backend::orchestration {

namespace {

const utils::logging::Logger log("launcher_backend");

namespace event = backend::events;
namespace to_frontend = bridge::message::to_frontend;
namespace otexts = orchestration_texts;
using bridge::message::NotificationLevel;
using launch::LaunchError;

// Runs one sign-in and reports it as a single event. Cancellation has its own event, while success
// and failure share AddAccountFinished, which carries either the new account or the error text.
// The parameters are taken by value because the job goes on after start_add_account has returned.
Task<void> add_account_job(AuthProviderConfig provider, utils::http::Client http,
                           std::shared_ptr<auth_prompt::AuthPromptReporter> reporter,
                           utils::cancel::CancellationToken cancel, EventSender events) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto flow = auth::flow::perform_auth(provider, std::move(http), reporter);
    // The || runs both and ends with whichever completes first, cancelling the other. Index 0
    // therefore holds the result of the sign-in, and index 1 means that the token was cancelled.
    auto ended = co_await (std::move(flow) || cancel.cancelled());
    if (ended.index() == 1) {
        events.send(event::AddAccountCancelled{});
        co_return;
    }
    auto& result = std::get<0>(ended);
    if (result) {
        // The provider is moved away only here, after the flow that was started with it has ended.
        events.send(
            event::AddAccountFinished{event::NewAccount{std::move(provider), std::move(*result)}});
    } else {
        events.send(event::AddAccountFinished{bridge::message::share(result.error().message())});
    }
}

}  // namespace

// Pairs the stored accounts with their provider configurations. The order of the storage is kept,
// and it matters: with no account chosen, resolve_instance_account takes the first one that fits.
std::vector<LaunchCandidate> launch_accounts(const BackendState& state) {
    std::vector<LaunchCandidate> candidates;
    for (const auto& entry : state.auth_storage.accounts()) {
        const auto* provider = state.auth_storage.get_provider(entry.provider_id);
        // An account whose provider is no longer known cannot be signed in, so it is left out and
        // the rest stay usable.
        if (provider == nullptr) {
            continue;
        }
        candidates.push_back(
            LaunchCandidate{entry.key(), *provider,
                            AccountData{entry.access_token, entry.refresh_token, entry.user_info}});
    }
    return candidates;
}

// Picks the account in this order: the one asked for, the instance's override, the selected
// account, then the first that fits. Say the list is A with provider P and B with provider Q, and
// the instance requires Q. With nothing chosen B is returned; with A selected the result is
// IncompatibleAccount, not B; with A as the override A is returned, as the provider is not
// checked.
std::expected<ResolvedAccount, LaunchError> resolve_instance_account(
    const BackendState& state, const InstanceHandle& handle, std::optional<AccountKey> account) {
    auto settings = state::load_settings_for_id(state, handle.text);
    auto candidates = launch_accounts(state);
    if (candidates.empty()) {
        auto offline = launch::offline_account("Player");
        candidates.push_back(LaunchCandidate{std::move(offline.key), std::move(offline.provider),
                                             std::move(offline.account)});
    }
    // An override or selected account that is no longer among the candidates is passed over in
    // silence. An account asked for by the caller skips this test and ends in AccountNotFound
    // below.
    auto has = [&candidates](const AccountKey& key) {
        for (const auto& c : candidates) {
            if (c.key == key) {
                return true;
            }
        }
        return false;
    };

    std::optional<AccountKey> chosen;
    bool check_provider = true;
    if (account) {
        chosen = std::move(account);
    } else if (settings.account_override && has(*settings.account_override)) {
        chosen = settings.account_override;
        check_provider = false;
    } else if (settings.selected_account && has(*settings.selected_account)) {
        chosen = settings.selected_account;
    }
    std::optional<AuthProviderConfig> required;
    // Finding the required provider builds the views of the instances, so it is done only when the
    // answer is used. An empty result means that any provider will do.
    if (check_provider) {
        required = required_provider_for_instance(state, handle);
    }

    if (chosen) {
        const LaunchCandidate* found = nullptr;
        for (const auto& c : candidates) {
            if (c.key == *chosen) {
                found = &c;
                break;
            }
        }
        if (found == nullptr) {
            return std::unexpected(LaunchError{LaunchError::Kind::AccountNotFound, *chosen});
        }
        // A chosen account that does not fit is an error; another account is not put in its place.
        if (required && !(found->provider == *required)) {
            return std::unexpected(LaunchError{LaunchError::Kind::IncompatibleAccount,
                                               LaunchError::Incompatible{*chosen, *required}});
        }
        return ResolvedAccount{found->provider, found->account};
    }
    for (const auto& c : candidates) {
        if (!required || c.provider == *required) {
            return ResolvedAccount{c.provider, c.account};
        }
    }
    // The candidates are never empty here, and without a required provider the loop returns the
    // first one. Reaching this line therefore means that required has a value.
    return std::unexpected(LaunchError{LaunchError::Kind::NoCompatibleAccount, *required});
}

// Prefers the hint already worked out for the instance's view, so the warning agrees with what the
// view says, and falls back to the text of the error when there is no view or no hint.
void notify_account_unresolved(const BackendState& state, const InstanceHandle& handle,
                               const LaunchError& error, const FrontendSender& frontend) {
    auto views = snapshot::build_instance_views(state);
    for (const auto& view : *views) {
        if (view.handle == handle && view.account_hint) {
            notify::warning(frontend, **view.account_hint);
            return;
        }
    }
    notify::warning(frontend, error.message());
}

// The result is empty both when the instance requires no provider and when it has no view, so
// callers cannot tell the two apart.
std::optional<AuthProviderConfig> required_provider_for_instance(const BackendState& state,
                                                                 const InstanceHandle& handle) {
    auto views = snapshot::build_instance_views(state);
    for (const auto& view : *views) {
        if (view.handle == handle) {
            return view.required_provider;
        }
    }
    return std::nullopt;
}

std::optional<AuthProviderConfig> account_provider(const BackendState& state,
                                                   const AccountKey& key) {
    // Named: a range over `*temporary` would outlive the list.
    auto views = snapshot::account_views(state);
    for (const auto& view : *views) {
        if (view.key == key) {
            return view.provider;
        }
    }
    return std::nullopt;
}

void start_add_account(BackendState& state, const AuthProviderConfig& provider,
                       const FrontendSender& frontend, const EventSender& events) {
    // An offline account has no sign-in to run, so the user only gets a notice and no task is
    // started.
    if (provider.kind() == AuthProviderConfig::Kind::Offline) {
        notify::send(frontend, NotificationLevel::Info, otexts::OFFLINE_NICKNAME_IN_DETAILS.str());
        return;
    }
    // One sign-in at a time: the task stays set until the finished or cancelled event is handled,
    // even after cancel_auth has given the signal.
    if (state.add_account_task) {
        log.warn("Ignoring add account request: authentication already in progress");
        return;
    }
    utils::cancel::CancellationToken cancel;
    // The state and the job hold copies of one token: cancel_auth cancels through the state's
    // copy, and the job waits on its own.
    state.add_account_cancel = cancel;
    auto reporter = std::make_shared<auth_prompt::AuthPromptReporter>(frontend);
    state.add_account_task = utils::runtime::spawn(
        state.executor, add_account_job(provider, state.http, std::move(reporter), cancel, events));
}

// Cancels an add-account sign-in if there is one, and otherwise the launch that is asking for a
// sign-in. The first case only gives the signal: the job answers with AddAccountCancelled, whose
// handling clears the task and the prompt.
void cancel_auth(BackendState& state, const FrontendSender& frontend) {
    if (auto cancel = std::exchange(state.add_account_cancel, std::nullopt)) {
        cancel->cancel();
        return;
    }
    // The instance and the activity number are taken together, so a repeated cancel finds no
    // launch to act on.
    auto handle = std::exchange(state.launch_auth_instance, std::nullopt);
    auto prompted = std::exchange(state.launch_auth_activity, 0);
    if (!handle) {
        return;
    }
    // Sent before the checks below, so the prompt goes away even if the job that asked for it has
    // already ended.
    frontend.send(to_frontend::AuthPromptCleared{});
    auto text = bridge::message::share(otexts::AUTH_CANCELLED.str());
    auto it = state.activities.find(*handle);
    // Only the job that asked: a later job of the instance is not cancelled.
    if (it == state.activities.end() || it->second.id != prompted ||
        it->second.kind == ActivityKind::Running) {
        return;
    }
    // An aborted job reports no end of its own, so the error, the exit message and the snapshot
    // are all produced here.
    auto activity = end_activity(state, it, frontend);
    activity.job.abort();
    if (activity.kind == ActivityKind::Installing) {
        state.install_errors.insert_or_assign(*handle, text);
        // The install will not finish, so nothing is launched after it.
        state.launch_after_install.erase(*handle);
    } else {
        state.launch_errors.insert_or_assign(*handle, text);
        frontend.send(to_frontend::InstanceExited{*handle, LaunchOutcome::Failed{text}});
    }
    snapshot::emit_snapshot(state, frontend);
}

Task<void> handle_add_account_finished(BackendState& state,
                                       std::variant<backend::events::NewAccount, SharedText> result,
                                       FrontendSender frontend) {
    // Done before the result is looked at, so a failed sign-in makes room for the next one just as
    // a successful one does.
    clear_add_account_task(state);
    frontend.send(to_frontend::AuthPromptCleared{});
    if (auto* error = std::get_if<SharedText>(&result)) {
        log.error("Authentication failed: {}", **error);
        notify::error(frontend, texts::AUTHENTICATION_FAILED(auth::player_texts::shown(**error)));
    } else {
        auto& added = std::get<backend::events::NewAccount>(result);
        // Copied first, because the account is moved into the storage before the name is logged.
        auto username = added.account.user_info.username;
        auto stored =
            co_await state.auth_storage.insert_account(added.provider, std::move(added.account));
        if (stored) {
            log.info("Added account {}", username);
        } else {
            log.error("Failed to save authenticated account: {}", stored.error().message());
            notify::error(frontend, texts::SAVE_ACCOUNT_FAILED(stored.error().message()));
        }
    }
    snapshot::emit_snapshot(state, frontend);
}

void handle_add_account_cancelled(BackendState& state, const FrontendSender& frontend) {
    clear_add_account_task(state);
    frontend.send(to_frontend::AuthPromptCleared{});
}

void clear_add_account_task(BackendState& state) {
    // The job ends by itself; its handle is dropped, not aborted.
    state.add_account_task.reset();
    // A token left here would make a later cancel_auth stop at its first branch and never reach a
    // launch that is waiting for a sign-in.
    state.add_account_cancel.reset();
}

}  // namespace backend::orchestration
