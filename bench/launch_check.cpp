// The check a player waits for on every Play: the install run before a
// launch of an installed local instance, its game files verified and its
// Java checked side by side, as the launch job runs it.
//
//   vantor-bench launch-check DATA_DIR INSTANCE
//
// DATA_DIR is a launcher data directory and INSTANCE the directory name of
// an installed instance below its "instances" folder (bench/
// make_launch_check.py makes one). The last line of output is one JSON
// object: the files and bytes the check covers (the shared game files and the
// instance's mods), the seconds it took, and, timed apart afterwards, the
// seconds of the Java probe alone.

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

#include "backend/events.hpp"
#include "backend/install/install.hpp"
#include "backend/state.hpp"
#include "bench/mode.hpp"
#include "instance/java/discovery.hpp"
#include "utils/async/runtime.hpp"
#include "utils/net/http.hpp"

namespace bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Tree {
    std::size_t files = 0;
    std::uintmax_t bytes = 0;
};

// The regular files the check covers, as `find -type f` counts them.
Tree covered_files(const fs::path& data_dir, const fs::path& mods) {
    Tree tree;
    for (const fs::path& root :
         {data_dir / "versions", data_dir / "libraries", data_dir / "assets" / "objects", mods}) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_regular_file(ec)) {
                ++tree.files;
                tree.bytes += it->file_size(ec);
            }
        }
    }
    return tree;
}

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int run_launch_check(std::span<char*> args) {
    if (args.size() != 2) {
        return 2;
    }
    const fs::path data_dir = fs::absolute(args[0]);
    const std::string dir_name = args[1];
    const instance::storage::LocalInstance record{
        instance::handle::InstanceHandle{"local:" + dir_name},
        instance::storage::InstanceState::Installed, std::nullopt, std::nullopt, dir_name};
    const auto dir = backend::state::instance_dir_fs(data_dir, dir_name);
    if (!fs::is_regular_file(dir.meta_path())) {
        return fail(fmt::format("no installed instance at {}", dir.instance_dir().string()));
    }
    const Tree tree = covered_files(data_dir, dir.minecraft_dir() / "mods");
    auto settings = backend::state::read_record_settings(data_dir, record);
    auto client = utils::http::Client::create();
    if (!client) {
        return fail(client.error().message());
    }

    utils::runtime::Runtime runtime;
    // The pool for blocking work lives as long as the program; start its
    // threads before the clock does.
    runtime.block_on(
        []() -> utils::runtime::Task<void> { co_await utils::runtime::spawn_blocking([] {}); }());
    // Nobody listens: progress and notices are dropped.
    auto events = backend::events::create_event_queue().first;
    auto frontend = bridge::handle::create_queues().frontend_sender;
    backend::tasks::InstanceTaskList task_list{record.handle, events};
    backend::install::InstallRequest request{record.handle,
                                             settings.optional_mod_sets,
                                             data_dir,
                                             *client,
                                             {record},
                                             {},
                                             frontend,
                                             events,
                                             settings.java_path,
                                             task_list,
                                             std::nullopt,
                                             true,
                                             false};
    const auto start = Clock::now();
    auto checked = runtime.block_on(backend::install::install_instance(std::move(request)));
    const double seconds = since(start);
    if (!checked) {
        return fail(checked.error().report());
    }

    const auto probe_start = Clock::now();
    runtime.block_on(utils::java::get_installation(checked->java.path.string()));
    const double probe_seconds = since(probe_start);
    fmt::print(
        "{{\"files\":{},\"bytes\":{},\"seconds\":{:.3f},\"java_probe_seconds\":{:.3f},"
        "\"java\":\"{}\"}}\n",
        tree.files, tree.bytes, seconds, probe_seconds, checked->java.version);
    return 0;
}

const bool registered = register_mode({"launch-check", "DATA_DIR INSTANCE", run_launch_check});

}  // namespace
}  // namespace bench
