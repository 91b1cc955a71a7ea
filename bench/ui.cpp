// The window under load: 300 instances over 5 backends, 10 of them
// installing with a task update 30 times a second each.
//
//   vantor-bench ui [ROUNDS]
//
// Prints one line per round and, last, one JSON object with the medians:
// "first_view_ms" (start to the first painted main view), "bare_ms" (a
// bare window of 300 labels, made and painted the same way), their ratio,
// "page_render_ms" (rebuilding the whole page for a new snapshot),
// "task_update_us" (one progress message applied and painted) and that cost
// as a fraction of the page render.

#include <fmt/format.h>

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/mode.hpp"
#include "frontend/harness_test_support.hpp"
#include "frontend/view.hpp"

namespace bench {
namespace {

namespace msg = bridge::message;
namespace fe = msg::to_frontend;
using S = msg::InstanceLiveStatus;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Load {
    std::vector<msg::BackendStatus> backends;
    std::vector<msg::InstanceView> instances;
};

// `generation` changes every handle, so a snapshot replaces every card.
Load make_load(int generation) {
    Load load;
    for (int b = 0; b < 5; ++b) {
        load.backends.push_back(vantor::test::backend(fmt::format("https://b{}.example/m.json", b),
                                                      msg::FetchState::Loaded{60}));
    }
    for (int i = 0; i < 300; ++i) {
        auto url = fmt::format("https://b{}.example/m.json", i % 5);
        auto handle = fmt::format("remote:{}#g{}-{}", url, generation, i);
        msg::InstanceLiveStatus status = S::Installed{};
        if (i % 30 == 0) {
            status = S::Installing{
                msg::share(std::vector{vantor::test::task("Libraries", 3, 40),
                                       vantor::test::task("Assets", 1 << 20, 8 << 20, true)})};
        } else if (i % 7 == 0) {
            status = S::Available{};
        }
        auto v =
            vantor::test::instance(handle, fmt::format("Instance {}", i), std::move(status), url);
        v.game_version = msg::share(std::string("1.20.1"));
        v.loader = msg::share(std::string("Fabric"));
        v.effective_account_name = msg::share(std::string("Steve"));
        load.instances.push_back(std::move(v));
    }
    return load;
}

// What the backend has sent by the time the window opens.
void send_load(vantor::test::BackendDouble& backend, const Load& load) {
    backend.send(fe::UpdateState{msg::UpdateState{msg::UpdateState::UpToDate{}}});
    backend.send(vantor::test::backends_message(load.backends));
    backend.send(vantor::test::instances_message(load.instances));
}

double bare_window() {
    auto start = Clock::now();
    QWidget window;
    auto* grid = new QGridLayout(&window);
    for (int i = 0; i < 300; ++i) {
        grid->addWidget(new QLabel(QString("Instance %1").arg(i)), i / 6, i % 6);
    }
    window.resize(1280, 820);
    window.show();
    QApplication::processEvents();
    window.repaint();
    return ms_since(start);
}

double first_view(const Load& load) {
    vantor::test::BackendDouble backend;
    send_load(backend, load);
    auto start = Clock::now();
    auto entities = frontend::entity::create_entities("/tmp", backend.backend_sender,
                                                      frontend::timers::qt_timers(), nullptr);
    frontend::MessagePump pump(entities, std::move(backend.frontend_receiver), {});
    frontend::MainWindow window(entities);
    window.resize(1280, 820);
    window.show();
    auto t0 = Clock::now();
    pump.drain();
    auto t1 = Clock::now();
    frontend::view::render_dirty_views();
    auto t2 = Clock::now();
    QApplication::processEvents();
    auto t3 = Clock::now();
    window.repaint();
    if (std::getenv("VANTOR_BENCH_DETAIL") != nullptr) {
        auto ms = [](auto a, auto b) {
            return std::chrono::duration<double, std::milli>(b - a).count();
        };
        fmt::print("  window {:.1f}, drain {:.1f}, render {:.1f}, events {:.1f}, paint {:.1f} ms\n",
                   ms(start, t0), ms(t0, t1), ms(t1, t2), ms(t2, t3), ms_since(t3));
    }
    return ms_since(start);
}

struct Updates {
    double page_render_ms;
    double task_update_us;
};

Updates updates() {
    vantor::test::UiHarness h(true, {1280, 820});
    h.send(vantor::test::backends_message(make_load(0).backends));
    h.send(vantor::test::instances_message(make_load(0).instances));
    // The whole page for a snapshot whose every instance is new.
    std::vector<double> renders;
    for (int g = 1; g <= 3; ++g) {
        auto load = make_load(g);
        auto message = vantor::test::instances_message(load.instances);
        auto start = Clock::now();
        frontend::processor::Processor::process(h.entities, std::move(message), {});
        frontend::view::render_dirty_views();
        QApplication::processEvents();
        h.window->repaint();
        renders.push_back(ms_since(start));
    }
    // One second of progress: 10 installing instances at 30 Hz each.
    auto load = make_load(3);
    std::vector<std::string> busy;
    for (const auto& v : load.instances) {
        if (v.status.is<S::Installing>()) {
            busy.push_back(v.handle.as_str());
        }
    }
    auto start = Clock::now();
    int count = 0;
    for (int tick = 0; tick < 30; ++tick) {
        for (const auto& handle : busy) {
            auto tasks = msg::share(
                std::vector{vantor::test::task("Libraries", tick, 40),
                            vantor::test::task("Assets", static_cast<std::uint64_t>(tick) << 18,
                                               8 << 20, true)});
            frontend::processor::Processor::process(h.entities, fe::InstanceTasks{{handle}, tasks},
                                                    {});
            frontend::view::render_dirty_views();
            QApplication::processEvents();
            ++count;
        }
    }
    h.window->repaint();
    double per_update_us = ms_since(start) * 1000.0 / count;
    return {median(renders), per_update_us};
}

int run(std::span<char*> args) {
    int rounds = args.empty() ? 3 : std::atoi(args[0]);
    if (rounds <= 0) {
        return fail("ROUNDS must be a positive number");
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    vantor::test::ui_application();
    // Fonts, styles and the first window's set-up cost once per process:
    // pay them before either side is timed.
    bare_window();
    auto warm = make_load(0);
    first_view(warm);

    std::vector<double> bare, view, page, task;
    for (int r = 0; r < rounds; ++r) {
        auto load = make_load(r);
        bare.push_back(bare_window());
        view.push_back(first_view(load));
        auto u = updates();
        page.push_back(u.page_render_ms);
        task.push_back(u.task_update_us);
        fmt::print(
            "round {}: bare {:.1f} ms, first view {:.1f} ms, page render {:.1f} ms, task update "
            "{:.1f} us\n",
            r + 1, bare.back(), view.back(), page.back(), task.back());
    }
    double b = median(bare), v = median(view), p = median(page), t = median(task);
    fmt::print(
        "{{\"first_view_ms\":{:.1f},\"bare_ms\":{:.1f},\"first_view_ratio\":{:.2f},"
        "\"page_render_ms\":{:.2f},\"task_update_us\":{:.1f},\"task_update_fraction\":{:.4f}}}\n",
        v, b, v / b, p, t, t / (p * 1000.0));
    return 0;
}

const bool registered = register_mode({"ui", "[ROUNDS]", run});

}  // namespace
}  // namespace bench
