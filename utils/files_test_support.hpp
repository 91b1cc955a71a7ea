#pragma once

// Helpers shared by the files module's tests.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testing/temp_dir.hpp"
#include "testing/text_file.hpp"
#include "utils/files.hpp"
#include "utils/logging.hpp"
#include "utils/progress.hpp"
#include "utils/runtime.hpp"

namespace utils::files {

inline void PrintTo(const DownloadTask& task, std::ostream* out) {
    *out << fmt::format("DownloadTask{{{}, {}, {}, {}}}", task.url.as_str(), task.path.string(),
                        task.size ? std::to_string(*task.size) : "none",
                        task.sha1.value_or("none"));
}

}  // namespace utils::files

namespace utils::files::test {

namespace fs = std::filesystem;

// The names in `dir`, sorted; none when it does not exist.
inline std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        out.push_back(it->path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A tracker that records its calls as text ("set_length(3)", "inc(1)",
// "finish()"). Copies share one record, so a copy handed over to an
// operation still reports to the test.
class RecordingTracker final : public progress::ProgressTracker {
  public:
    void set_length(std::uint64_t total) const override {
        add(fmt::format("set_length({})", total));
    }
    void inc(std::uint64_t delta) const override { add(fmt::format("inc({})", delta)); }
    void dec(std::uint64_t delta) const override { add(fmt::format("dec({})", delta)); }
    void set_message(std::string_view text) const override {
        add(fmt::format("set_message({})", text));
    }
    void finish() const override { add("finish()"); }

    std::vector<std::string> calls() const {
        std::lock_guard lock(state_->mutex);
        return state_->calls;
    }

  private:
    struct State {
        std::mutex mutex;
        std::vector<std::string> calls;
    };
    void add(std::string call) const {
        std::lock_guard lock(state_->mutex);
        state_->calls.push_back(std::move(call));
    }
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The captured log lines without their time stamps: "DEBUG utils::files - ...".
inline std::vector<std::string> untimed_lines(const logging::LogCapture& capture) {
    std::vector<std::string> out;
    for (const auto& line : capture.lines()) {
        auto blank = line.find(' ');
        out.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
    }
    return out;
}

// A fresh directory per test, removed with its contents afterwards.
class FilesTest : public ::testing::Test {
  protected:
    const fs::path& dir() const { return dir_.path(); }

    static void write(const fs::path& path, std::string_view bytes) {
        vantor::test::write_text_file(path, bytes);
    }
    static std::string read(const fs::path& path) { return vantor::test::read_text_file(path); }

    static unsigned mode_of(const fs::path& path) {
        return static_cast<unsigned>(fs::status(path).permissions()) & 07777;
    }

    runtime::Runtime& runtime() { return rt_; }

    template <class T>
    T run(runtime::Task<T> task) {
        return rt_.block_on(std::move(task));
    }

  private:
    vantor::test::TemporaryDir dir_{"vantor-files"};
    runtime::Runtime rt_{4};
};

}  // namespace utils::files::test
