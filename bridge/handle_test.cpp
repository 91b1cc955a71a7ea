/*
 * Exercises the two queues and the message types that go through them. The queue tests build both
 * queues with create_queues, let go of one end and check what the other sees. The message tests
 * pin tag numbers and the log text of a prompt context.
 */
#include "bridge/handle.hpp"

#include <gtest/gtest.h>

#include "utils/async/runtime.hpp"

namespace bridge::handle {
namespace {

using message::MessageToBackend;
using message::MessageToFrontend;
namespace request = message::request;
namespace to_frontend = message::to_frontend;

TEST(Queues, RequestsSentBeforeTheBackendRunsAreKeptInOrder) {
    auto queues = create_queues();
    {
        // The user interface sends, then lets go of its only end.
        BackendSender ui = std::move(queues.backend_sender);
        ui.send(request::RefreshAll{});
        ui.send(request::Install{instance::handle::InstanceHandle{"local:x"}, true, false});
    }

    utils::runtime::Runtime rt(1);
    // The receiver comes in as a parameter, not a capture, so the coroutine frame owns it for as
    // long as the task runs.
    auto received =
        rt.block_on([](BackendReceiver rx) -> utils::runtime::Task<std::vector<std::size_t>> {
            std::vector<std::size_t> tags;
            // recv yields nothing once the queue is empty and its last sender is gone; were `ui`
            // still alive here, the loop would wait forever.
            while (auto m = co_await rx.recv()) {
                tags.push_back(m->tag());
            }
            co_return tags;
        }(std::move(queues.backend_receiver)));
    EXPECT_EQ(received, (std::vector<std::size_t>{0, 1}));
}

TEST(Queues, MessagesToAGoneUserInterfaceAreDropped) {
    auto queues = create_queues();
    { auto gone = std::move(queues.frontend_receiver); }
    queues.frontend_sender.send(to_frontend::QuitApp{});  // returns at once, nothing happens
    SUCCEED();
}

// An alternative added ahead of a pinned one shifts its number and fails here, for instance 19
// becoming 20.
TEST(Messages, TagsFollowTheProtocolOrder) {
    EXPECT_EQ(MessageToBackend(request::Shutdown{}).tag(), 29u);
    EXPECT_EQ(MessageToBackend(request::SetInstanceUseNativeGlfw{}).tag(), 19u);
    EXPECT_EQ(MessageToFrontend(to_frontend::QuitApp{}).tag(), 13u);
    EXPECT_EQ(MessageToFrontend(to_frontend::Notification{}).tag(), 7u);
    EXPECT_EQ(message::UpdateState(message::UpdateState::ReadOnlyFilesystem{}).tag(), 6u);
    EXPECT_EQ(message::InstanceLiveStatus(message::InstanceLiveStatus::Orphaned{}).tag(), 8u);
}

TEST(Messages, PromptContextDiagnosticNamesTheVariantAndHandle) {
    EXPECT_EQ(
        fmt::format("{}", message::AuthPromptContext(message::AuthPromptContext::AddAccount{})),
        "AddAccount");
    EXPECT_EQ(fmt::format("{}", message::AuthPromptContext(message::AuthPromptContext::Instance{
                                    instance::handle::InstanceHandle{"local:a"}})),
              "Instance { handle: InstanceHandle(\"local:a\") }");
}

}  // namespace
}  // namespace bridge::handle
