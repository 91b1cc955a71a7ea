// One backend snapshot of the instance views over a data directory, with its
// parts timed apart.
//
//   vantor-bench snapshot DATA_DIR
//
// The state is loaded once as at start-up; then one whole snapshot (all four
// messages, sent from a task on the runtime as the service loop sends it)
// runs ROUNDS times (VANTOR_BENCH_ROUNDS, 5 by default), and so do its parts
// on the same files, one after another on one thread: reading every
// meta.json and settings.json, reading the metadata documents from bytes
// already in memory, and simdjson's DOM parse of those bytes. Medians are
// reported; the last line is one JSON object, `snapshot_ms` first.

#include "backend/snapshot.hpp"

#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "backend/state.hpp"
#include "bench/document_figures.hpp"
#include "bench/mode.hpp"
#include "bridge/handle.hpp"
#include "instance/instance_metadata.hpp"
#include "instance/user_settings.hpp"
#include "utils/async/runtime.hpp"

namespace bench {
namespace {

using documents::Document;

int rounds() {
    const char* text = std::getenv("VANTOR_BENCH_ROUNDS");
    const int n = text ? std::atoi(text) : 5;
    return n > 0 ? n : 5;
}

// Processor time of the whole process so far, in milliseconds.
double cpu_ms() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct SnapshotTimes {
    std::vector<double> wall_ms;
    std::vector<double> cpu_ms;
};

// Each of `rounds` snapshots sent from a task on the runtime, the messages
// taken off the queue between rounds: its time, and the processor time the
// process spent meanwhile (all threads).
utils::runtime::Task<SnapshotTimes> time_snapshots(const backend::state::BackendState& state,
                                                   int rounds) {
    auto queues = bridge::handle::create_queues();
    SnapshotTimes times;
    for (int i = 0; i < rounds; ++i) {
        const double cpu_start = cpu_ms();
        const auto start = documents::Clock::now();
        backend::snapshot::emit_snapshot(state, queues.frontend_sender);
        times.wall_ms.push_back(
            std::chrono::duration<double, std::milli>(documents::Clock::now() - start).count());
        times.cpu_ms.push_back(cpu_ms() - cpu_start);
        while (queues.frontend_receiver.try_recv()) {
        }
    }
    co_return times;
}

int measure(utils::runtime::Runtime& runtime, const backend::state::BackendState& state) {
    // The files a snapshot reads.
    std::vector<Document> metas;
    std::vector<Document> settings;
    for (const auto& record : state.instances.records) {
        auto dir = backend::state::instance_dir_fs(state.data_dir, record.dir_name);
        if (record.state == instance::storage::InstanceState::Installed) {
            if (auto bytes = utils::files::read_file_sync(dir.meta_path())) {
                simdjson::padded_string padded(*bytes);
                metas.push_back(Document{dir.meta_path(), std::move(*bytes), std::move(padded)});
            }
        }
        if (auto bytes = utils::files::read_file_sync(dir.settings_path())) {
            simdjson::padded_string padded(*bytes);
            settings.push_back(Document{dir.settings_path(), std::move(*bytes), std::move(padded)});
        }
    }
    std::size_t with_metadata = 0;
    const auto views = backend::snapshot::build_instance_views(state);
    for (const auto& view : *views) {
        with_metadata += view.game_version.has_value();
    }
    if (with_metadata != metas.size()) {
        return fail(fmt::format("{} of {} metadata documents did not read",
                                metas.size() - with_metadata, metas.size()));
    }

    const int n = rounds();
    auto times = runtime.block_on(time_snapshots(state, n));
    std::sort(times.wall_ms.begin(), times.wall_ms.end());
    std::sort(times.cpu_ms.begin(), times.cpu_ms.end());
    const double snapshot_ms = times.wall_ms[times.wall_ms.size() / 2];
    const double best_ms = times.wall_ms.front();
    const double snapshot_cpu_ms = times.cpu_ms[times.cpu_ms.size() / 2];
    const double files_ms = documents::median_ms(n, [&] {
        for (const auto* list : {&metas, &settings}) {
            for (const auto& d : *list) {
                (void)utils::files::read_file_sync(d.path);
            }
        }
    });
    const double metadata_ms = documents::median_ms(n, [&] {
        for (const auto& d : metas) {
            (void)instance::instance_metadata::InstanceMetadata::deserialize(d.bytes);
        }
    });
    const double settings_ms = documents::median_ms(n, [&] {
        for (const auto& d : settings) {
            (void)instance::user_settings::parse_settings(d.bytes);
        }
    });
    simdjson::dom::parser parser;
    if (!documents::simdjson_parse_all(parser, metas) ||
        !documents::simdjson_parse_all(parser, settings)) {
        return fail("simdjson does not parse every document");
    }
    const double simdjson_ms = documents::median_ms(n, [&] {
        documents::simdjson_parse_all(parser, metas);
        documents::simdjson_parse_all(parser, settings);
    });
    const double simdjson_meta_ms =
        documents::median_ms(n, [&] { documents::simdjson_parse_all(parser, metas); });
    const auto meta_bytes = documents::total_bytes(metas);
    const auto bytes = meta_bytes + documents::total_bytes(settings);

    fmt::print("{} instances, {} metadata documents, {} bytes\n", state.instances.records.size(),
               metas.size(), bytes);
    fmt::print(
        "snapshot {:.2f} ms (best {:.2f}, processor time {:.2f}); reading the files {:.2f} ms; "
        "metadata reads {:.2f} ms "
        "({:.0f} MB/s); settings reads {:.2f} ms; simdjson {:.2f} ms ({:.2f} ms of it "
        "meta.json); snapshot = {:.1f} x simdjson, {:.1f} x simdjson of meta.json\n",
        snapshot_ms, best_ms, snapshot_cpu_ms, files_ms, metadata_ms,
        documents::mb_per_s(meta_bytes, metadata_ms), settings_ms, simdjson_ms, simdjson_meta_ms,
        snapshot_ms / simdjson_ms, snapshot_ms / simdjson_meta_ms);
    fmt::print(
        "{{\"snapshot_ms\":{:.3f},\"snapshot_best_ms\":{:.3f},\"snapshot_cpu_ms\":{:.3f},"
        "\"instances\":{},"
        "\"metadata_documents\":{},\"bytes\":{},"
        "\"files_ms\":{:.3f},\"metadata_ms\":{:.3f},\"metadata_mb_s\":{:.1f},\"settings_ms\":{:.3f}"
        ","
        "\"simdjson_ms\":{:.3f},\"snapshot_vs_simdjson\":{:.2f},\"simdjson_meta_ms\":{:.3f},"
        "\"snapshot_vs_simdjson_meta\":{:.2f}}}\n",
        snapshot_ms, best_ms, snapshot_cpu_ms, state.instances.records.size(), metas.size(), bytes,
        files_ms, metadata_ms, documents::mb_per_s(meta_bytes, metadata_ms), settings_ms,
        simdjson_ms, snapshot_ms / simdjson_ms, simdjson_meta_ms, snapshot_ms / simdjson_meta_ms);
    return 0;
}

int run(std::span<char*> args) {
    if (args.size() != 1) {
        return 2;
    }
    utils::runtime::Runtime runtime;
    auto loaded = runtime.block_on(
        backend::state::load(std::filesystem::absolute(args[0]), runtime.executor()));
    if (!loaded) {
        return fail(loaded.error().message());
    }
    return measure(runtime, *loaded);
}

const bool registered = register_mode({"snapshot", "DATA_DIR", run});

}  // namespace
}  // namespace bench
