#pragma once

// Applies the backend's messages to the view models, one message at a time,
// in the order they arrive.

#include <functional>
#include <string>
#include <string_view>

#include "bridge/message.hpp"
#include "frontend/entity.hpp"

namespace frontend::processor {

// What the processor asks of the application.
struct App {
    std::function<void()> quit;
};

struct Processor {
    // Never fails; each message changes at most one model in one update.
    static void process(entity::DataEntities& entities, bridge::message::MessageToFrontend message,
                        const App& app);
};

// The text a backend notification is shown with: its first line, trimmed,
// with the middle parts of "A: B: C" chains dropped, at most 180 characters.
std::string shorten_notification(std::string_view text);

}  // namespace frontend::processor
