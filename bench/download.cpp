// The download check and the downloader over a task list.
//
//   vantor-bench check TASKS ROOT
//   vantor-bench download TASKS ROOT
//
// TASKS is a JSON array of {"url", "path", "size", "sha1"} with paths
// relative to ROOT. The last line of output is one JSON object with the
// figures of the run.

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bench/mode.hpp"
#include "utils/async/progress.hpp"
#include "utils/async/runtime.hpp"
#include "utils/error.hpp"
#include "utils/files/files.hpp"
#include "utils/files/paths.hpp"
#include "utils/net/adaptive_download.hpp"
#include "utils/net/adaptive_download_detail.hpp"
#include "utils/net/url.hpp"
#include "utils/text/json.hpp"

namespace bench {

struct BenchTask {
    utils::url::Url url;
    std::string path;
    std::optional<std::uint64_t> size;
    std::optional<std::string> sha1;
};

}  // namespace bench

template <>
struct utils::json::Record<bench::BenchTask> {
    using T = bench::BenchTask;
    static constexpr std::string_view name = "BenchTask";
    static constexpr auto fields = std::tuple{field("url", &T::url), field("path", &T::path),
                                              field("size", &T::size), field("sha1", &T::sha1)};
};

namespace bench {
namespace {

namespace fs = std::filesystem;
using utils::runtime::Task;
using Clock = std::chrono::steady_clock;

struct Loaded {
    std::vector<utils::files::CheckTask> checks;
    std::uint64_t bytes = 0;
};

// Why the task list could not be loaded: the file, or a path in it.
struct LoadError {
    enum class Kind { Read, Path };
    Kind kind;
    std::variant<utils::files::ReadFileParsedError, utils::paths::UnsafePathError> source;

    std::string message() const { return utils::error::cause_message(source); }
    bool operator==(const LoadError&) const = default;
};

Task<std::expected<Loaded, LoadError>> load(fs::path tasks_file, fs::path root) {
    auto tasks = co_await utils::files::read_file_parsed<std::vector<BenchTask>>(tasks_file);
    if (!tasks) {
        co_return std::unexpected(LoadError{LoadError::Kind::Read, std::move(tasks.error())});
    }
    Loaded loaded;
    for (auto& task : *tasks) {
        // The list comes from outside: its paths stay below the root.
        auto path = utils::paths::join_relative(root, task.path);
        if (!path) {
            co_return std::unexpected(LoadError{LoadError::Kind::Path, std::move(path.error())});
        }
        loaded.bytes += task.size.value_or(0);
        loaded.checks.push_back(utils::files::CheckTask{std::move(task.url), std::move(task.sha1),
                                                        std::move(*path), task.size});
    }
    co_return loaded;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The check alone, or the check followed by the downloader.
Task<int> run(bool download, fs::path tasks_file, fs::path root) {
    auto loaded = co_await load(tasks_file, root);
    if (!loaded) {
        co_return fail(loaded.error().message());
    }
    const auto files = loaded->checks.size();
    utils::progress::NoProgressBar tracker;
    const auto start = Clock::now();
    auto downloads = co_await utils::files::get_download_tasks(std::move(loaded->checks), tracker);
    if (!downloads) {
        co_return fail(downloads.error().message());
    }
    if (!download) {
        const double seconds = seconds_since(start);
        fmt::print("{{\"files\":{},\"bytes\":{},\"seconds\":{:.3f},\"to_download\":{}}}\n", files,
                   loaded->bytes, seconds, downloads->size());
        co_return 0;
    }
    utils::adaptive_download::detail::BatchStats stats;
    auto result = co_await utils::adaptive_download::detail::download_files(
        std::move(*downloads), root / ".tmp", root, tracker, &stats);
    const double seconds = seconds_since(start);
    if (!result) {
        co_return fail(result.error().message());
    }
    fmt::print("{{\"files\":{},\"bytes\":{},\"seconds\":{:.3f},\"max_concurrency\":{}}}\n", files,
               loaded->bytes, seconds, stats.max_concurrency);
    co_return 0;
}

int run_mode(bool download, std::span<char*> args) {
    if (args.size() != 2) {
        return 2;
    }
    utils::runtime::Runtime runtime;
    return runtime.block_on(run(download, args[0], std::filesystem::absolute(args[1])));
}

const bool check_registered = register_mode(
    {"check", "TASKS ROOT", [](std::span<char*> args) { return run_mode(false, args); }});
const bool download_registered = register_mode(
    {"download", "TASKS ROOT", [](std::span<char*> args) { return run_mode(true, args); }});

}  // namespace
}  // namespace bench
