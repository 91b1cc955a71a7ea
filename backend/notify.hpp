/*
 * Sends notifications to the user interface: the warning and error helpers fix the level and hand
 * over to the general sender, which takes ownership of the text and wraps it for sharing before it
 * goes to the frontend.
 */
#pragma once

// Sending a notification to the user interface.

#include <string>

#include "bridge/handle.hpp"

namespace backend::notify {

inline void send(const bridge::handle::FrontendSender& frontend,
                 bridge::message::NotificationLevel level, std::string text) {
    frontend.send(
        bridge::message::to_frontend::Notification{bridge::message::share(std::move(text)), level});
}

inline void warning(const bridge::handle::FrontendSender& frontend, std::string text) {
    send(frontend, bridge::message::NotificationLevel::Warning, std::move(text));
}

inline void error(const bridge::handle::FrontendSender& frontend, std::string text) {
    send(frontend, bridge::message::NotificationLevel::Error, std::move(text));
}

}  // namespace backend::notify
