#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "utils/files/files.hpp"
#include "utils/files/test_support.hpp"
#include "utils/system/logging_test_support.hpp"

namespace utils::files {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using vantor::test::files::FilesTest;
using vantor::test::files::RecordingTracker;

constexpr std::string_view EMPTY_SHA1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";

std::string sha1_of(std::string_view bytes) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return fmt::format("{:02x}", fmt::join(digest, ""));
}

std::string upper(std::string s) {
    for (auto& c : s) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

url::Url url_of(std::string_view text) {
    return url::parse(text).value();
}

class CheckTest : public FilesTest {
  protected:
    CheckTask task(std::string_view name, std::optional<std::uint64_t> size,
                   std::optional<std::string> sha1,
                   std::string_view url = "https://example.com/f") {
        return CheckTask{url_of(url), std::move(sha1), dir() / name, size};
    }
};

TEST_F(CheckTest, DecisionForEachStateOfTheFile) {
    const std::string content = "library bytes";
    const std::string right = sha1_of(content);
    write(dir() / "present", content);
    fs::create_directories(dir() / "a-dir");
    fs::create_symlink(dir() / "present", dir() / "link");
    fs::create_symlink(dir() / "nowhere", dir() / "broken-link");

    struct Case {
        const char* what;
        CheckTask task;
        bool download;
    };
    std::vector<Case> cases = {
        {"missing", task("missing", 5, right), true},
        {"directory in the way", task("a-dir", std::nullopt, right), true},
        {"wrong size", task("present", content.size() + 1, right), true},
        {"right size, no digest, any bytes", task("present", content.size(), std::nullopt), false},
        {"no size, no digest", task("present", std::nullopt, std::nullopt), false},
        {"empty digest", task("present", content.size(), ""), true},
        {"right digest", task("present", content.size(), right), false},
        {"right digest without size", task("present", std::nullopt, right), false},
        {"right digest in upper case", task("present", content.size(), upper(right)), true},
        {"wrong digest", task("present", std::nullopt, sha1_of("other")), true},
        {"link to a right file", task("link", content.size(), right), false},
        {"broken link", task("broken-link", std::nullopt, std::nullopt), true},
    };
    for (const auto& c : cases) {
        auto one = run(get_download_task(c.task));
        ASSERT_TRUE(one) << c.what << ": " << one.error().message();
        ASSERT_EQ(one->has_value(), c.download) << c.what;
        if (c.download) {
            EXPECT_EQ(**one, (DownloadTask{c.task.url, c.task.path, c.task.size, c.task.sha1}))
                << c.what;
        }
        // The list check decides the same, alone ...
        auto listed = run(get_download_tasks(std::vector{c.task}, progress::NoProgressBar{}));
        ASSERT_TRUE(listed) << c.what;
        EXPECT_EQ(listed->size(), c.download ? 1u : 0u) << c.what;
    }
}

TEST_F(CheckTest, ProgressCountsOnlyTheFilesThatAreHashed) {
    write(dir() / "a", "aaa");
    write(dir() / "b", "bbb");
    write(dir() / "c", "ccc");
    std::vector<CheckTask> tasks = {
        task("a", 3, sha1_of("aaa")),           // hashed, in order
        task("b", 99, sha1_of("bbb")),          // wrong size: not read
        task("missing", std::nullopt, "x"),     // missing: not read
        task("c", std::nullopt, sha1_of("?")),  // hashed, damaged
        task("c", std::nullopt, std::nullopt),  // same path: no second hash
    };
    RecordingTracker tracker;
    auto downloads = run(get_download_tasks(tasks, tracker));
    ASSERT_TRUE(downloads);
    EXPECT_THAT(tracker.calls(), ElementsAre("set_length(2)", "inc(1)", "inc(1)", "finish()"));
    std::vector<fs::path> paths;
    for (const auto& d : *downloads) {
        paths.push_back(d.path);
    }
    EXPECT_THAT(paths, ElementsAre(dir() / "b", dir() / "missing", dir() / "c"));
}

TEST_F(CheckTest, TrackerCallsWithoutAnythingToHash) {
    RecordingTracker none;
    auto empty = run(get_download_tasks({}, none));
    ASSERT_TRUE(empty);
    EXPECT_THAT(*empty, IsEmpty());
    EXPECT_THAT(none.calls(), IsEmpty());

    RecordingTracker unhashed;
    auto missing = run(
        get_download_tasks({task("m1", 1, std::nullopt), task("m2", std::nullopt, "x")}, unhashed));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->size(), 2u);
    EXPECT_THAT(unhashed.calls(), ElementsAre("set_length(0)", "finish()"));
}

TEST_F(CheckTest, TwoTasksForOnePathGiveOneDownloadFromTheLaterSource) {
    write(dir() / "shared", "v1");
    struct Case {
        const char* what;
        CheckTask first;
        CheckTask second;
    };
    std::vector<Case> cases = {
        {"both need a download", task("shared", 10, std::nullopt, "https://one.example/f"),
         task("shared", 20, std::nullopt, "https://two.example/f")},
        {"matches the first digest only",
         task("shared", std::nullopt, sha1_of("v1"), "https://one.example/f"),
         task("shared", std::nullopt, sha1_of("v2"), "https://two.example/f")},
    };
    for (const auto& c : cases) {
        RecordingTracker tracker;
        auto downloads = run(get_download_tasks({c.first, c.second}, tracker));
        ASSERT_TRUE(downloads) << c.what;
        ASSERT_EQ(downloads->size(), 1u) << c.what;
        EXPECT_EQ(downloads->front(),
                  (DownloadTask{c.second.url, c.second.path, c.second.size, c.second.sha1}))
            << c.what;
        auto calls = tracker.calls();
        EXPECT_EQ(calls.front(), c.first.sha1 ? "set_length(1)" : "set_length(0)") << c.what;
    }
}

TEST_F(CheckTest, FailuresStopTheCheckWithTheirCause) {
    write(dir() / "file", "x");
    // A status query that fails for another reason than a missing file.
    auto status = run(get_download_tasks({task("file/child", std::nullopt, std::nullopt)},
                                         progress::NoProgressBar{}));
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().kind, GetDownloadTasksError::Kind::Io);
    EXPECT_THAT(
        status.error().message(),
        StartsWith("failed while reading local files for download checks: Not a directory"));
    EXPECT_FALSE(run(get_download_task(task("file/child", std::nullopt, std::nullopt))));

#ifdef __linux__
    // A regular file that passes the size check but cannot be read.
    CheckTask unreadable{url_of("https://example.com/mem"), std::string(40, '0'), "/proc/self/mem",
                         std::nullopt};
    RecordingTracker tracker;
    auto hashing = run(get_download_tasks({unreadable}, tracker));
    ASSERT_FALSE(hashing);
    EXPECT_EQ(hashing.error().kind, GetDownloadTasksError::Kind::HashFiles);
    EXPECT_THAT(hashing.error().message(),
                StartsWith("failed while hashing local files for download checks: failed while "
                           "hashing files: Input/output error"));
    EXPECT_THAT(tracker.calls(), ElementsAre("set_length(1)", "finish()"));
    auto single = run(get_download_task(unreadable));
    ASSERT_FALSE(single);
    EXPECT_EQ(single.error().code, std::errc::io_error);
#endif
}

// ---------------------------------------------------------------------------
// Hashing

TEST_F(FilesTest, HashFileOfKnownContents) {
    std::string big(1'000'003, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>(i * 31 % 251);
    }
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::vector<Case> cases = {
        {"empty", ""}, {"one", "a"}, {"chunk", std::string(65536, 'c')}, {"big", big}};
    for (const auto& c : cases) {
        write(dir() / c.name, c.bytes);
        auto digest = run(hash_file(dir() / c.name));
        ASSERT_TRUE(digest) << c.name;
        EXPECT_EQ(*digest, sha1_of(c.bytes)) << c.name;
    }
    EXPECT_EQ(sha1_of(""), EMPTY_SHA1);
    EXPECT_TRUE(run(hash_file(dir() / "missing")).error().is_not_found());
}

TEST_F(FilesTest, HashFilesKeepsInputOrderAndStopsAtAFailure) {
    std::vector<fs::path> paths;
    std::vector<std::string> expected;
    for (int i = 0; i < 64; ++i) {
        // Sizes that finish out of order: large files first.
        std::string bytes((64 - i) * 4000, static_cast<char>('a' + i % 26));
        write(dir() / std::to_string(i), bytes);
        paths.push_back(dir() / std::to_string(i));
        expected.push_back(sha1_of(bytes));
    }
    RecordingTracker tracker;
    auto digests = run(hash_files(paths, tracker));
    ASSERT_TRUE(digests);
    EXPECT_EQ(*digests, expected);
    auto calls = tracker.calls();
    EXPECT_EQ(calls.size(), 66u);
    EXPECT_EQ(calls.front(), "set_length(64)");
    EXPECT_EQ(calls.back(), "finish()");

    paths.insert(paths.begin() + 10, dir());  // a directory cannot be read as a file
    RecordingTracker failing;
    auto failed = run(hash_files(paths, failing));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(),
              fmt::format("failed while hashing files: Is a directory ({})", dir().string()));
    EXPECT_EQ(failing.calls().back(), "finish()");
}

// Hashes `path`; `ended` is set however that ends, an abort included.
runtime::Task<void> hash_then_flag(fs::path path, RecordingTracker tracker,
                                   std::shared_ptr<std::atomic<bool>> ended) {
    std::vector<fs::path> paths;
    paths.push_back(std::move(path));  // GCC 12 cannot build an initializer list in a coroutine
    try {
        co_await hash_files(std::move(paths), tracker);
    } catch (...) {
        *ended = true;
        throw;
    }
    *ended = true;
}

// An aborted job stops waiting for a file read that hangs (here a FIFO with
// nothing written) and nothing reports to its tracker afterwards.
TEST_F(FilesTest, AbortedHashingEndsWhileAReadStillHangs) {
    fs::path fifo = dir() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    RecordingTracker tracker;
    auto ended = std::make_shared<std::atomic<bool>>(false);
    auto job = runtime::spawn(runtime().executor(), hash_then_flag(fifo, tracker, ended));
    // Opening the writing end waits until the hashing worker has opened the
    // reading end; its read then blocks until the writer closes.
    int writer = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);

    job.abort();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!job.is_finished() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(job.is_finished());
    EXPECT_TRUE(ended->load());
    EXPECT_THAT(tracker.calls(), ElementsAre("set_length(1)"));

    // The abandoned read ends; the runtime waits for that worker when it goes.
    ::close(writer);
}

// ---------------------------------------------------------------------------
// Log lines

TEST(CheckLog, LinesNameReasonInstanceIndexUrlAndPathWithoutSecrets) {
    std::vector<CheckTask> checks = {
        {url_of("https://user:secret@example.com/a.jar?token=t"), std::nullopt, "/d/a.jar", 1},
        {url_of("https://example.com/b.jar"), std::nullopt, "/d/b.jar", std::nullopt},
    };
    std::vector<DownloadTask> downloads = {{url_of("https://user:secret@example.com/b.jar?token=t"),
                                            "/d/b.jar", std::nullopt, std::nullopt}};
    vantor::test::LogCapture log;
    log_check_tasks("install", "Pack", checks);
    log_download_tasks("install", "Pack", checks.size(), downloads);
    EXPECT_THAT(vantor::test::files::untimed_lines(log),
                ElementsAre("DEBUG utils::files - install for instance 'Pack' "
                            "check[0]: https://example.com/a.jar -> /d/a.jar",
                            "DEBUG utils::files - install for instance 'Pack' "
                            "check[1]: https://example.com/b.jar -> /d/b.jar",
                            "INFO utils::files - install for instance 'Pack': "
                            "checked 2 file(s), 1 need download",
                            "DEBUG utils::files - install for instance 'Pack' "
                            "download[0]: https://example.com/b.jar -> /d/b.jar"));
    EXPECT_FALSE(log.contains("secret"));
    EXPECT_FALSE(log.contains("token"));
}

}  // namespace
}  // namespace utils::files
