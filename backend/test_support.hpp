#pragma once

// Test helpers of the backend: a stand-in for the user interface that drives
// the service through the two queues, and small writers of the files the
// backend reads.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "backend/service.hpp"
#include "backend/state.hpp"
#include "bridge/handle.hpp"
#include "testing/text_file.hpp"
#include "testing/wait.hpp"
#include "utils/async/runtime.hpp"

namespace vantor::test::service {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace to_frontend = bridge::message::to_frontend;
using Result = std::expected<void, ::backend::error::BackendError>;

inline constexpr auto WAIT = 20s;

// settings.json with these backends, English, both flags off.
inline void write_settings(const fs::path& data_dir, const std::vector<std::string>& urls,
                           std::string_view language = "en") {
    std::string list;
    for (const auto& url : urls) {
        list += (list.empty() ? "\"" : ",\"") + url + "\"";
    }
    vantor::test::write_text_file(
        data_dir / "settings.json",
        "{\"backend_urls\":[" + list + "],\"language\":\"" + std::string(language) + "\"}");
}

// One manifest entry, its metadata document at `url`.
inline std::string manifest_entry(std::string_view id, std::string_view sha1 = "abc",
                                  std::string_view auth_backend = "null",
                                  std::string_view java_version = "17") {
    return "{\"id\":\"" + std::string(id) +
           "\",\"display_name\":null,\"url\":\"http://127.0.0.1:1/meta.json\",\"sha1\":\"" +
           std::string(sha1) + "\",\"auth_backend\":" + std::string(auth_backend) +
           ",\"required_java_version\":\"" + std::string(java_version) + "\"}";
}

inline std::string manifest(const std::vector<std::string>& entries) {
    std::string list;
    for (const auto& e : entries) {
        list += (list.empty() ? "" : ",") + e;
    }
    return "{\"instances\":[" + list + "]}";
}

// A local instance directory with its descriptor.
inline void write_record(const fs::path& data_dir, std::string_view dir, std::string_view handle,
                         std::string_view state = "installed", std::string_view source = "null") {
    vantor::test::write_text_file(data_dir / "instances" / dir / "local_instance.json",
                                  "{\"handle\":\"" + std::string(handle) + "\",\"state\":\"" +
                                      std::string(state) + "\",\"source\":" + std::string(source) +
                                      ",\"last_synced_sha1\":null}");
}

struct Snapshot {
    std::vector<bridge::message::BackendStatus> backends;
    bridge::message::LauncherSettingsView settings;
    std::vector<bridge::message::AccountView> accounts;
    std::vector<bridge::message::InstanceView> instances;
};

inline utils::runtime::Task<void> run_service(fs::path dir,
                                              bridge::handle::BackendReceiver requests,
                                              bridge::handle::FrontendSender frontend,
                                              ::backend::service::ServiceOptions options,
                                              std::shared_ptr<std::promise<Result>> done) {
    auto result = co_await ::backend::service::run(std::move(dir), std::move(requests),
                                                   std::move(frontend), options);
    done->set_value(std::move(result));
}

// A backend state loaded from a data directory, with a runtime for its
// operations.
struct Loaded {
    utils::runtime::Runtime runtime{2};
    std::optional<::backend::state::BackendState> state;

    explicit Loaded(const fs::path& data_dir) {
        auto loaded = runtime.block_on(::backend::state::load(data_dir, runtime.executor()));
        if (!loaded) {
            throw std::runtime_error(loaded.error().report());
        }
        state.emplace(std::move(*loaded));
    }

    template <class T>
    T run(utils::runtime::Task<T> task) {
        return runtime.block_on(std::move(task));
    }
};

// Plays the user interface: sends requests and takes the backend's messages.
class Ui {
  public:
    explicit Ui(const fs::path& data_dir, ::backend::service::ServiceOptions options = {}) {
        auto queues = bridge::handle::create_queues();
        requests_.emplace(std::move(queues.backend_sender));
        messages_.emplace(std::move(queues.frontend_receiver));
        messages_->on_ready([this] {
            std::lock_guard lock(mutex_);
            ++wakes_;
            ready_.notify_all();
        });
        auto done = std::make_shared<std::promise<Result>>();
        result_ = done->get_future();
        utils::runtime::spawn(runtime_->executor(),
                              run_service(data_dir, std::move(queues.backend_receiver),
                                          std::move(queues.frontend_sender), options, done));
    }

    ~Ui() {
        messages_->on_ready({});
        requests_.reset();
        if (runtime_ && result_.valid()) {
            result_.wait_for(WAIT);
        }
    }

    void send(bridge::message::MessageToBackend request) { requests_->send(std::move(request)); }
    // The user interface goes away: the request queue closes.
    void close() { requests_.reset(); }

    // The process ends before the backend has seen the window close (it was
    // busy, or slow to be scheduled): the runtime goes with every task still
    // in it, the service loop included.
    void drop_runtime() {
        messages_->on_ready({});
        runtime_.reset();
    }

    // The next message; none when the queue closed or nothing came in time.
    std::optional<bridge::message::MessageToFrontend> next() {
        auto deadline = std::chrono::steady_clock::now() + WAIT;
        for (;;) {
            std::uint64_t seen = 0;
            {
                std::lock_guard lock(mutex_);
                seen = wakes_;
            }
            auto message = messages_->try_recv();
            if (message) {
                // The self-update check reports first, before the backend's
                // own messages; it is kept apart so the rest reads in order.
                if (!first_taken_) {
                    first_taken_ = true;
                    if (auto state = message->get_if<to_frontend::UpdateState>()) {
                        first_update_state_ = state->state;
                        continue;
                    }
                }
                return std::move(*message);
            }
            if (message.error().kind == utils::channel::TryRecvError::Kind::Closed) {
                return std::nullopt;
            }
            std::unique_lock lock(mutex_);
            if (!ready_.wait_until(lock, deadline, [&] { return wakes_ != seen; })) {
                return std::nullopt;
            }
        }
    }

    // The next message, which must be a T.
    template <class T>
    T take() {
        auto message = next();
        if (!message) {
            throw std::runtime_error("no message came");
        }
        if (const auto* value = message->get_if<T>()) {
            return *value;
        }
        throw std::runtime_error("another message came, tag " + std::to_string(message->tag()));
    }

    Snapshot snapshot() {
        Snapshot s;
        s.backends = *take<to_frontend::Backends>().backends;
        s.settings = take<to_frontend::LauncherSettings>().settings;
        s.accounts = *take<to_frontend::Accounts>().accounts;
        s.instances = *take<to_frontend::Instances>().instances;
        return s;
    }

    to_frontend::Notification notification() { return take<to_frontend::Notification>(); }

    // Everything sent so far has been handled: the answer to a request sent
    // now is the next message.
    void barrier() {
        send(bridge::message::request::ProceedFromUpdate{});
        take<to_frontend::UpdateState>();
    }

    // The start-up: the first snapshot, `notices` notifications, the
    // snapshot of the start-up refresh.
    Snapshot started(std::size_t notices = 0) {
        snapshot();
        for (std::size_t i = 0; i < notices; ++i) {
            notification();
        }
        return snapshot();
    }

    // The self-update state sent before everything else, once it came.
    const std::optional<bridge::message::UpdateState>& first_update_state() const {
        return first_update_state_;
    }

    // The service's result once it ended.
    std::optional<Result> result() {
        if (result_.wait_for(WAIT) != std::future_status::ready) {
            return std::nullopt;
        }
        return result_.get();
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::uint64_t wakes_ = 0;
    bool first_taken_ = false;
    std::optional<bridge::message::UpdateState> first_update_state_;
    std::optional<utils::runtime::Runtime> runtime_{std::in_place, 4};
    std::optional<bridge::handle::BackendSender> requests_;
    std::optional<bridge::handle::FrontendReceiver> messages_;
    std::future<Result> result_;
};

}  // namespace vantor::test::service
