#pragma once

// The four ends of the two queues between the user interface and the
// backend. Sending never blocks and never fails; a message sent to a side
// that is gone is dropped.

#include <utility>

#include "bridge/message.hpp"
#include "utils/async/channel.hpp"

namespace bridge::handle {

// The user interface's end for requests; every clone is one more producer.
using BackendSender = utils::channel::Sender<message::MessageToBackend>;
// The backend's one receiving end for requests, owned by the service loop.
using BackendReceiver = utils::channel::Receiver<message::MessageToBackend>;
// The backend's end for messages to the user interface; clones go to jobs.
using FrontendSender = utils::channel::Sender<message::MessageToFrontend>;
// The user interface's one receiving end.
using FrontendReceiver = utils::channel::Receiver<message::MessageToFrontend>;

struct Queues {
    BackendSender backend_sender;
    BackendReceiver backend_receiver;
    FrontendSender frontend_sender;
    FrontendReceiver frontend_receiver;
};

// Both queues, the request queue first.
inline Queues create_queues() {
    auto [backend_sender, backend_receiver] =
        utils::channel::unbounded<message::MessageToBackend>();
    auto [frontend_sender, frontend_receiver] =
        utils::channel::unbounded<message::MessageToFrontend>();
    return Queues{std::move(backend_sender), std::move(backend_receiver),
                  std::move(frontend_sender), std::move(frontend_receiver)};
}

}  // namespace bridge::handle
