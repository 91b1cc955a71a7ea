/*
 * Pins down the rules that the models, views and timers keep towards their users. For models these
 * are the order of delivery, what a dropped handle or subscription still does, and which nested
 * updates are allowed. For views it is that marking dirty only queues a render, which the Qt event
 * loop or a direct `render_dirty_views` call then performs. The timers run on a clock the test
 * advances itself, so no test waits for real time.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <string>
#include <vector>

#include "frontend/harness_test_support.hpp"
#include "frontend/model.hpp"
#include "frontend/timers.hpp"
#include "frontend/timers_test_support.hpp"
#include "frontend/view.hpp"

namespace frontend {
namespace {

using model::Model;

struct Changed {
    int value;
};
struct Other {};

TEST(Model, EventsArriveAfterTheUpdateInSubscriptionOrderThenObservers) {
    auto counter = Model<int>::create(0);
    std::vector<std::string> log;
    // True only while the update's closure runs, so a subscriber that sees it set was called too
    // early.
    bool inside = false;
    auto a = counter.subscribe<Changed>([&](const Changed& c) {
        EXPECT_FALSE(inside);
        EXPECT_EQ(counter.read(), 2) << "a subscriber reads the new value";
        log.push_back("a" + std::to_string(c.value));
    });
    auto b = counter.subscribe<Changed>(
        [&](const Changed& c) { log.push_back("b" + std::to_string(c.value)); });
    auto other = counter.subscribe<Other>([&](const Other&) { log.push_back("other"); });
    auto observer = counter.observe([&] { log.push_back("notified"); });

    // Both events are held until the closure returns. That is why the subscriber handling
    // `Changed{1}` already reads 2, and why the log keeps the order of publishing, with every
    // subscriber served before the next event.
    counter.update([&](int& v, Model<int>::Context& cx) {
        inside = true;
        v = 1;
        cx.publish(Changed{1});
        v = 2;
        cx.publish(Other{});
        cx.publish(Changed{2});
        cx.notify();
        inside = false;
    });
    EXPECT_EQ(log, (std::vector<std::string>{"a1", "b1", "other", "a2", "b2", "notified"}));

    log.clear();
    counter.update([](int& v, Model<int>::Context& cx) {
        v = 2;
        cx.publish(Changed{3});
    });
    EXPECT_EQ(log, (std::vector<std::string>{"a3", "b3"})) << "no notify, no observer call";
}

TEST(Model, DroppedSubscriptionsHearNothingEvenWhenDroppedDuringDelivery) {
    auto m = Model<int>::create(0);
    std::vector<int> heard;
    model::Subscription second;
    auto first = m.subscribe<Changed>([&](const Changed&) {
        heard.push_back(1);
        // The second subscription is next in line for this very event, and dropping it here must
        // still keep it from being called.
        second.reset();
    });
    second = m.subscribe<Changed>([&](const Changed&) { heard.push_back(2); });
    m.update([](int&, Model<int>::Context& cx) { cx.publish(Changed{0}); });
    EXPECT_EQ(heard, std::vector<int>{1});
    first.reset();
    m.update([](int&, Model<int>::Context& cx) { cx.publish(Changed{0}); });
    EXPECT_EQ(heard, std::vector<int>{1});
}

TEST(Model, SubscribersMayUpdateTheModelAgainButNotInsideAnUpdate) {
    auto m = Model<int>::create(0);
    // Each delivery below 3 updates the model once more: event 1 raises the value to 2 and
    // publishes 2, event 2 raises it to 3 and publishes 3, and event 3 ends the chain.
    auto sub = m.subscribe<Changed>([&](const Changed& c) {
        if (c.value < 3) {
            m.update([&](int& v, Model<int>::Context& cx) {
                ++v;
                cx.publish(Changed{c.value + 1});
            });
        }
    });
    m.update([](int& v, Model<int>::Context& cx) {
        v = 1;
        cx.publish(Changed{1});
    });
    EXPECT_EQ(m.read(), 3);
    // The inner call comes while the outer closure still holds the value, unlike the nested
    // updates above, which start during delivery.
    EXPECT_THROW(
        m.update([&](int&, Model<int>::Context&) { m.update([](int&, Model<int>::Context&) {}); }),
        std::logic_error);
    // The failed update left the model usable.
    EXPECT_EQ(m.update([](int& v, Model<int>::Context&) { return v * 2; }), 6);
}

TEST(Model, WeakHandlesAndSubscriptionsOutliveTheModel) {
    model::Subscription sub;
    model::WeakModel<int> weak;
    {
        // The only strong handle lives in this block, so the model ends with it while `sub` and
        // `weak` stay.
        auto m = Model<int>::create(5);
        sub = m.subscribe<Changed>([](const Changed&) {});
        weak = m.downgrade();
        ASSERT_TRUE(weak.upgrade());
        EXPECT_EQ(weak.upgrade()->read(), 5);
    }
    EXPECT_FALSE(weak.upgrade());
    sub.reset();  // nothing to unsubscribe from; must not crash
}

// Counts its renders and runs `during`, if set, inside each one, which lets a test act in the
// middle of a render.
struct CountingView final : view::View {
    int renders = 0;
    std::function<void()> during;
    void render() override {
        ++renders;
        if (during) {
            during();
        }
    }
};

TEST(View, ADirtyViewRendersOnceInTheNextTurnOfTheEventLoop) {
    vantor::test::ui_application();
    auto m = Model<int>::create(0);
    CountingView v;
    v.observe(m);
    for (int i = 0; i < 3; ++i) {
        m.update([](int& x, Model<int>::Context& cx) {
            ++x;
            cx.notify();
        });
    }
    EXPECT_EQ(v.renders, 0) << "nothing renders inside the handler";
    QApplication::processEvents();
    EXPECT_EQ(v.renders, 1);
    // A second turn renders nothing, as the first one cleared the dirty mark.
    QApplication::processEvents();
    EXPECT_EQ(v.renders, 1);

    // A view dropped while dirty is never rendered.
    auto doomed = std::make_unique<CountingView>();
    doomed->mark_dirty();
    doomed.reset();
    QApplication::processEvents();

    // A view that marks another dirty while rendering: both settle.
    CountingView second;
    v.during = [&] { second.mark_dirty(); };
    v.mark_dirty();
    // Called directly, without a turn of the event loop. `second` becomes dirty only while `v`
    // renders, yet this one call renders it too.
    view::render_dirty_views();
    EXPECT_EQ(v.renders, 2);
    EXPECT_EQ(second.renders, 1);
}

TEST(ManualTimers, FireInDueOrderAndNotAfterTheirHandleGoes) {
    vantor::test::ManualTimers clock;
    std::vector<int> fired;
    auto a = clock.start(std::chrono::seconds(8), [&] { fired.push_back(8); });
    auto b = clock.start(std::chrono::seconds(5), [&] { fired.push_back(5); });
    auto c = clock.start(std::chrono::seconds(6), [&] { fired.push_back(6); });
    c.reset();
    // At 7 s only the 5 s timer has fired: the one due at 6 s lost its handle and the one due at 8
    // s is still waiting. One more second reaches it exactly.
    clock.advance(std::chrono::seconds(7));
    EXPECT_EQ(fired, std::vector<int>{5});
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(fired, (std::vector<int>{5, 8}));
    EXPECT_EQ(clock.pending(), 0U);
}

}  // namespace
}  // namespace frontend
