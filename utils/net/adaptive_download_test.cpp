/*
 * Exercises the tuning of the limit, the sorting of failures into retried and fatal ones, the
 * error texts, and whole batches against a loopback HTTP server. The tuning tests feed made-up
 * times counted from T0 to the control and the window, so they need no sleeping. The batch tests
 * script the server's answers first, since a route must exist before it is requested, then run a
 * batch to its end and compare the result with the files on disk, the server's request log and the
 * recorded progress calls. Aborted batches are instead spawned on the runtime and polled from the
 * test's thread until they have ended.
 */
#include "utils/net/adaptive_download.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "testing/http_server.hpp"
#include "utils/files/detail.hpp"
#include "utils/files/test_support.hpp"
#include "utils/net/adaptive_download_detail.hpp"
#include "utils/net/http_test_support.hpp"
#include "utils/system/logging_test_support.hpp"

using utils::files::DownloadTask;
using utils::runtime::Task;

namespace utils::adaptive_download {
namespace {

using namespace std::chrono_literals;
using detail::Clock;
using detail::ConcurrencyControl;
using detail::DownloadRecord;
using detail::SlidingWindow;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using vantor::test::HttpServer;
using vantor::test::ScriptedResponse;
using vantor::test::files::FilesTest;
using vantor::test::files::names_in;
using vantor::test::files::RecordingTracker;

// ---------------------------------------------------------------------------
// Tuning, on a clock of the test's own

const Clock::time_point T0 = Clock::time_point{} + 1000h;

// A limit of 4 holds through four results; the fifth ends the round. By then the window has a
// success rate of 1.0, above 0.9, and a mean of 30 ms, below 2000, so the limit becomes 5.
TEST(ConcurrencyControl, FiveQuickSuccessesRaiseTheLimitByOneAtTheFifth) {
    ConcurrencyControl control;
    for (int i = 1; i <= 4; ++i) {
        ASSERT_TRUE(control.on_finished(true, 30, T0 + i * 10ms));
        EXPECT_EQ(control.limit(), 4u) << i;
    }
    ASSERT_TRUE(control.on_finished(true, 30, T0 + 50ms));
    EXPECT_EQ(control.limit(), 5u);
}

// Going from 4 to 50 takes 46 raises, or 230 successes at five per round. The remaining 770
// successes press against the cap, which must not move.
TEST(ConcurrencyControl, NeverAboveTheMaximumAndAFailingRoundTakesAQuarter) {
    ConcurrencyControl control;
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(control.on_finished(true, 1, T0 + i * 1ms));
        ASSERT_LE(control.limit(), MAX_CONCURRENCY);
    }
    EXPECT_EQ(control.limit(), 50u);
    // The 1000 calls above are 200 full rounds, so a new round starts here: four successes, then
    // the failure that completes it.
    for (int i = 0; i < 4; ++i) {
        control.on_finished(true, 1, T0 + 1000ms);
    }
    // The window is still healthy here, with 1004 successes out of 1005, so it is the failure of
    // the completing attempt that lowers the limit. Three quarters of 50 is 37.5, rounded down to
    // 37.
    ASSERT_TRUE(control.on_finished(false, 0, T0 + 1000ms));
    EXPECT_EQ(control.limit(), 37u);
}

// The counterpart of a failing round: the failure comes first and a success completes the round,
// so nothing is taken away, yet the unhealthy window also forbids a raise.
TEST(ConcurrencyControl, AWindowWithOneFailureInFiveHoldsTheLimit) {
    ConcurrencyControl control;
    control.on_finished(false, 0, T0);
    for (int i = 1; i <= 4; ++i) {
        control.on_finished(true, 10, T0 + i * 1ms);  // the fourth completes the round
    }
    // The window holds 4 successes out of 5 (0.8): not above 0.9.
    EXPECT_EQ(control.limit(), 4u);
}

TEST(ConcurrencyControl, SlowSuccessesDoNotRaiseTheLimit) {
    ConcurrencyControl control;
    for (int i = 1; i <= 5; ++i) {
        control.on_finished(true, 2000, T0 + i * 1ms);  // a mean of exactly 2000 is not below it
    }
    EXPECT_EQ(control.limit(), 4u);
    // These start at T0 + 3.001 s, when the slow results are at least 2.996 s old and so past the
    // two-second window. Were they still counted, the mean would be 1999.5 ms; the lone 1999 ms
    // mean shows the bound just as closely from below.
    for (int i = 1; i <= 5; ++i) {
        control.on_finished(true, 1999, T0 + 3s + i * 1ms);  // the slow ones have left the window
    }
    EXPECT_EQ(control.limit(), 5u);
}

// Each failing round keeps three quarters of the limit, rounded down: 4, 3, 2, 1 after 15
// attempts. The rounds ending at attempts 20 and 25 then fail at the minimum, and the second of
// them reaches MAX_TIMEOUTS_AT_MIN and ends the batch.
TEST(ConcurrencyControl, FailuresForeverEndTheBatchAtTheTwentyFifthAttempt) {
    vantor::test::LogCapture capture;
    ConcurrencyControl control;
    std::vector<std::size_t> limits;
    int attempts = 0;
    while (control.on_finished(false, 0, T0 + attempts * 1ms)) {
        ++attempts;
        limits.push_back(control.limit());
        // Stops the loop if the control should go on returning true.
        ASSERT_LT(attempts, 100);
    }
    // The call that returned false left the loop before being counted, so it is added here. For
    // the same reason `limits` holds 24 entries, and index i is the limit after attempt i + 1.
    ++attempts;
    EXPECT_EQ(attempts, 25);
    // 4 until the 5th, 3 until the 10th, 2 until the 15th, then 1.
    EXPECT_EQ(limits[3], 4u);
    EXPECT_EQ(limits[4], 3u);
    EXPECT_EQ(limits[9], 2u);
    EXPECT_EQ(limits[14], 1u);
    EXPECT_EQ(limits[23], 1u);
    auto lines = vantor::test::files::untimed_lines(capture);
    EXPECT_THAT(lines, ::testing::Contains("WARN utils::adaptive_download - Timeouts at min "
                                           "concurrency: 1"));
    EXPECT_THAT(lines, ::testing::Contains("DEBUG utils::adaptive_download - New concurrency: 1"));
}

TEST(SlidingWindow, DropsRecordsStrictlyOlderThanTheWindow) {
    SlidingWindow window;
    window.record(DownloadRecord{T0, 0, false}, T0);
    EXPECT_FALSE(window.healthy());  // the record just added is always held
    window.record(DownloadRecord{T0 + 2s, 10, true}, T0 + 2s);
    EXPECT_EQ(window.count(), 2u);  // exactly two seconds old: stays
    // One nanosecond further on, the failure from T0 has an age of 2 s + 1 ns and is dropped. Its
    // departure leaves two successes out of two, which makes the window healthy.
    window.record(DownloadRecord{T0 + 2s + 1ns, 10, true}, T0 + 2s + 1ns);
    EXPECT_EQ(window.count(), 2u);  // now older: gone
    EXPECT_EQ(window.success_count(), 2u);
    EXPECT_TRUE(window.healthy());
    // A record from after the reading stays.
    window.record(DownloadRecord{T0 + 10s, 10, true}, T0 + 3s);
    // At T0 + 3s the two earlier successes are about one second old, so they stay beside the
    // record dated T0 + 10s.
    EXPECT_EQ(window.count(), 3u);
    // An empty window has no rate or mean to compute and counts as healthy by rule.
    EXPECT_TRUE(SlidingWindow{}.healthy());
}

// ---------------------------------------------------------------------------
// Which failures are repeated

using vantor::test::http_error;

// Transience depends on the kind first and, for a failed body, also on the causes beneath it. The
// table therefore pairs cases that differ in just one of these.
TEST(IsTransient, ByKindOfFailure) {
    using Kind = DownloadFileError::Kind;
    using HK = http::Error::Kind;
    // Leaves the subject empty, as the verdict has to come from the kind and the source.
    auto http = [](http::Error e) { return DownloadFileError{.kind = Kind::Http, .source = e}; };
    auto mismatch = [](files::ContentMismatch::Kind k) {
        return DownloadFileError{.kind = Kind::Mismatch,
                                 .source = files::ContentMismatch{.kind = k}};
    };
    struct Case {
        std::string name;
        DownloadFileError error;
        bool transient;
    };
    // Some rows guard against matching text too eagerly. A 404 whose URL contains "connection
    // reset" and a refused scheme with that cause both stay fatal, because the words count for
    // nothing there. Among the Body rows the causes do decide: "connection reset" is found even as
    // the second cause, while "Failed writing" is fatal.
    std::vector<Case> cases = {
        {"chunk time-out", {.kind = Kind::ChunkTimeout}, true},
        {"io", {.kind = Kind::Io}, false},
        {"missing temp", {.kind = Kind::MissingTempFile}, false},
        {"outside root", {.kind = Kind::OutsideRoot}, false},
        {"directory at target", {.kind = Kind::TargetNotFile}, false},
        {"short body", mismatch(files::ContentMismatch::Kind::Short), true},
        {"long body", mismatch(files::ContentMismatch::Kind::Long), false},
        {"wrong digest", mismatch(files::ContentMismatch::Kind::Sha1), false},
        {"connect",
         http(http_error(HK::Connect, std::nullopt, {"Connection refused (os error 111)"})), true},
        {"timeout", http(http_error(HK::Timeout)), true},
        {"523", http(http_error(HK::Status, 523)), true},
        {"503", http(http_error(HK::Status, 503)), false},
        {"404", http(http_error(HK::Status, 404)), false},
        {"status in a URL that says reset",
         http(http_error(HK::Status, 404, {}, "http://127.0.0.1:1/connection reset")), false},
        {"send failure",
         http(http_error(HK::Request, std::nullopt, {"Failure when receiving data"})), true},
        {"reset mid-body", http(http_error(HK::Body, std::nullopt, {"x", "connection reset"})),
         true},
        {"closed early",
         http(http_error(HK::Body, std::nullopt, {"connection closed before message completed"})),
         true},
        {"other body failure", http(http_error(HK::Body, std::nullopt, {"Failed writing"})), false},
        {"file scheme", http(http_error(HK::Scheme, std::nullopt, {"connection reset"})), false},
        {"redirect loop", http(http_error(HK::Redirect)), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_transient(c.error), c.transient) << c.name;
    }
}

// Callers and logs see these texts, so they are compared in full, including the nesting of the
// attempt's message inside the batch's.
TEST(AdaptiveDownloadError, Messages) {
    DownloadFileError timeout{.kind = DownloadFileError::Kind::ChunkTimeout,
                              .subject = "http://127.0.0.1:1/a"};
    EXPECT_EQ(timeout.message(),
              "timed out while waiting for download chunk from http://127.0.0.1:1/a: deadline "
              "has elapsed");
    EXPECT_EQ((AdaptiveDownloadError{.kind = AdaptiveDownloadError::Kind::ConnectionTimeout,
                                     .source = timeout})
                  .message(),
              "connection timed out after retries; latest error: " + timeout.message());
    EXPECT_EQ(
        (AdaptiveDownloadError{.kind = AdaptiveDownloadError::Kind::ConnectionTimeoutWithoutSource})
            .message(),
        "connection timed out after retries");
    EXPECT_EQ(
        (DownloadFileError{.kind = DownloadFileError::Kind::MissingTempFile, .subject = "/t/x"})
            .message(),
        "temporary file /t/x does not exist after download");
    // The system's text for the error code ends the message, and the path comes from the IoError
    // itself.
    EXPECT_EQ(
        (AdaptiveDownloadError{
             .kind = AdaptiveDownloadError::Kind::TmpDir,
             .source = files::IoError{std::make_error_code(std::errc::not_a_directory), "/d/.tmp"}})
            .message(),
        "failed to create temp dir /d/.tmp: Not a directory");
}

// ---------------------------------------------------------------------------
// Batches against the loopback server

class BatchTest : public FilesTest {
  protected:
    // The parent of the staging folder, and so the root that a batch uses when none is given.
    // Targets built below it are accepted by default.
    fs::path root() const { return dir() / "data"; }
    fs::path staging() const { return root() / ".tmp"; }

    // A task for `path` below the root, served at `route` with this body.
    DownloadTask serve(const std::string& route, const std::string& rel, const std::string& body,
                       bool with_size = true, bool with_sha1 = true) {
        // Registers the route before the task is built; `task` alone is for tests that script the
        // route themselves.
        server.route("GET", route, ScriptedResponse::text(200, body));
        return task(route, rel, body, with_size, with_sha1);
    }

    // Builds the task without touching the server's routes. `body` is what the task expects, which
    // may differ from what the route sends; that is how the mismatch cases are made.
    DownloadTask task(const std::string& route, const std::string& rel, const std::string& body,
                      bool with_size = true, bool with_sha1 = true) const {
        DownloadTask t;
        // Dereferenced unchecked, so `route` has to give a valid URL.
        t.url = *url::parse(server.url(route));
        t.path = root() / rel;
        if (with_size) {
            // Leaving the size out of a single task switches the whole batch from counting bytes
            // to counting files.
            t.size = body.size();
        }
        if (with_sha1) {
            t.sha1 = files::detail::sha1_hex(body);
        }
        return t;
    }

    // Runs a batch to its end and returns its result. It calls the detail function because only
    // that one takes `stats`, and passes no root so that the default applies. The tracker arrives
    // by value, so tests that read calls() afterwards rely on copies sharing one record.
    std::expected<void, AdaptiveDownloadError> download(std::vector<DownloadTask> tasks,
                                                        RecordingTracker tracker = {},
                                                        detail::BatchStats* stats = nullptr) {
        return run(
            detail::download_files(std::move(tasks), staging(), std::nullopt, tracker, stats));
    }

    // The staging folder holds no temporary file.
    void expect_no_temporary_files() { EXPECT_THAT(names_in(staging()), IsEmpty()); }

    // Each test gets a fixture of its own, so request counts and peaks start from zero.
    HttpServer server{8};
};

// The staging folder must not even be created, and the tracker gets no length of zero.
TEST_F(BatchTest, EmptyListDoesNothingAtAll) {
    RecordingTracker tracker;
    ASSERT_TRUE(download({}, tracker));
    EXPECT_FALSE(fs::exists(staging()));
    EXPECT_THAT(tracker.calls(), IsEmpty());
}

TEST_F(BatchTest, ByteModeCountsExactlyTheBytesOfEveryFile) {
    std::vector<DownloadTask> tasks;
    std::uint64_t total = 0;
    for (int i = 0; i < 30; ++i) {
        // Sizes run from 1000 to 146000 bytes in steps of 5000, so a file counted twice or left
        // out changes the sum. Together they make 2205000 bytes.
        std::string body = vantor::test::pattern_bytes(i, 1000 + 5000 * i);
        total += body.size();
        tasks.push_back(
            serve(fmt::format("/f{}", i), fmt::format("sub{}/f{}.bin", i % 3, i), body));
    }
    // This is the target of task 0, so its download has to replace an existing file while the
    // others create theirs.
    write(root() / "sub0" / "f0.bin", "an old regular file is replaced");
    RecordingTracker tracker;
    auto result = download(tasks, tracker);
    ASSERT_TRUE(result) << result.error().message();
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(read(tasks[i].path), vantor::test::pattern_bytes(i, 1000 + 5000 * i));
    }
    auto calls = tracker.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), fmt::format("set_length({})", total));
    // Signed, because dec() calls are allowed and a running sum could dip below zero. What must
    // match is the net count, not the number of steps.
    std::int64_t counted = 0;
    for (std::size_t i = 1; i < calls.size(); ++i) {
        std::uint64_t n = 0;
        if (std::sscanf(calls[i].c_str(), "inc(%lu)", &n) == 1) {
            counted += static_cast<std::int64_t>(n);
        } else if (std::sscanf(calls[i].c_str(), "dec(%lu)", &n) == 1) {
            counted -= static_cast<std::int64_t>(n);
        } else {
            ADD_FAILURE() << "unexpected call " << calls[i];  // never finish nor set_message
        }
    }
    EXPECT_EQ(counted, static_cast<std::int64_t>(total));
    expect_no_temporary_files();
}

// Guards against progress that jumps from nothing to the full size once the file is complete.
TEST_F(BatchTest, ALargeFileReportsItsBytesWhileItComes) {
    const std::uint64_t size = 40ull * 1024 * 1024 + 1;
    const std::string body = vantor::test::files::serve_generated(server, "/big", size);
    auto t = task("/big", "big.bin", body);
    RecordingTracker tracker;
    auto result = download({t}, tracker);
    ASSERT_TRUE(result) << result.error().message();
    // Compared inside EXPECT_TRUE so that a failure does not print two bodies of 40 MiB.
    EXPECT_TRUE(read(t.path) == body) << "the stored body differs";
    auto calls = tracker.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), fmt::format("set_length({})", size));
    std::uint64_t counted = 0;
    std::size_t steps = 0;
    for (std::size_t i = 1; i < calls.size(); ++i) {
        std::uint64_t n = 0;
        // Unlike the batch of many files above, this accepts no dec(): one download that succeeds
        // at once has nothing to take back.
        ASSERT_EQ(std::sscanf(calls[i].c_str(), "inc(%lu)", &n), 1) << calls[i];
        // No step is more than a few megabytes: progress moves while the file comes.
        EXPECT_LE(n, 10u * 1024 * 1024);
        counted += n;
        ++steps;
    }
    EXPECT_EQ(counted, size);
    // Follows from the bound on a step: four steps of 10 MiB cover 40 MiB at most, and the one
    // extra byte forces a fifth.
    EXPECT_GE(steps, 5u);
    expect_no_temporary_files();
}

// One task without a size is enough, though the other two have theirs: the length is 3 files, and
// each finished file counts 1.
TEST_F(BatchTest, FileModeCountsFilesWhenASizeIsMissing) {
    std::vector<DownloadTask> tasks = {
        serve("/a", "a", "alpha"),
        serve("/b", "b", "beta", /*with_size=*/false, /*with_sha1=*/false),
        serve("/c", "c", "gamma"),
    };
    RecordingTracker tracker;
    ASSERT_TRUE(download(tasks, tracker));
    EXPECT_THAT(tracker.calls(), ElementsAre("set_length(3)", "inc(1)", "inc(1)", "inc(1)"));
    EXPECT_EQ(read(root() / "b"), "beta");
}

TEST_F(BatchTest, TheLimitGrowsWhileDownloadsSucceedAndNeverPassesTheMaximum) {
    // The delay keeps requests open long enough to overlap, so that the server's peak says
    // something about the limit.
    server.route("GET", "/slow", [](const auto&) {
        auto r = ScriptedResponse::text(200, "x");
        r.delay_before_headers = 20ms;
        return r;
    });
    std::vector<DownloadTask> tasks;
    // 300 successes make 60 rounds. With a raise in every round the limit would be 64, so the
    // batch is long enough to meet the cap of 50.
    for (int i = 0; i < 300; ++i) {
        tasks.push_back(task("/slow", fmt::format("f{}", i), "x"));
    }
    detail::BatchStats stats;
    ASSERT_TRUE(download(tasks, {}, &stats));
    // Equal to the number of tasks, so no attempt was repeated.
    EXPECT_EQ(stats.attempts, 300u);
    EXPECT_GT(stats.max_concurrency, INITIAL_CONCURRENCY);
    EXPECT_LE(stats.max_concurrency, MAX_CONCURRENCY);
    // Checks the limit from the other side: requests the server really saw open at once, not the
    // figure the downloader reports.
    EXPECT_LE(server.peak_requests(), MAX_CONCURRENCY);
    expect_no_temporary_files();
}

// Every way a list or a server can go wrong ends in its error, leaves no
// temporary file and writes nothing outside the root.
TEST_F(BatchTest, HostileListsAndBrokenServersEndInTheirErrors) {
    using Kind = DownloadFileError::Kind;
    // Its 200000 bytes are the size every task below expects, which is why that number appears in
    // the expected messages.
    const std::string body = vantor::test::pattern_bytes(0, 200000);
    server.route("GET", "/ok", ScriptedResponse::text(200, body));
    server.route("GET", "/404", ScriptedResponse::text(404, "no"));
    server.route("GET", "/500", ScriptedResponse::text(500, "no"));
    // A complete response whose body is merely too small, so it is the comparison with the task's
    // size that fails, not the connection. `/long` does the same in the other direction with
    // 400000 bytes.
    server.route("GET", "/short", ScriptedResponse::text(200, body.substr(0, 1000)));
    server.route("GET", "/long", ScriptedResponse::text(200, body + body));
    server.route("GET", "/reset", [&](const auto&) {
        auto r = ScriptedResponse::text(200, body);
        r.drop_after_bytes = 5000;
        r.reset = true;
        return r;
    });
    // A sibling of the root. The dot-dot target climbs out of `x` and then out of the root to end
    // up here, and the check after each case shows that nothing was written.
    const fs::path outside = dir() / "outside";

    // `kind` is the batch's error and `source` the kind of the attempt's error inside it. The same
    // Mismatch can be fatal (Download) or, when the body is short, end in ConnectionTimeout after
    // the retries.
    struct Case {
        std::string name;
        DownloadTask task;
        AdaptiveDownloadError::Kind kind;
        Kind source;
        std::string message_part;
    };
    // This and `from` take the task by value, so each case changes one property of its own copy
    // and `ok` stays valid.
    auto at = [&](DownloadTask t, fs::path path) {
        t.path = std::move(path);
        return t;
    };
    auto from = [&](DownloadTask t, std::string_view u) {
        t.url = *url::parse(u);
        return t;
    };
    // Its target is the file that each case fills with "old", so a bad body renamed into place
    // would be noticed.
    const auto ok = task("/ok", "target.bin", body);
    const auto download_kind = AdaptiveDownloadError::Kind::Download;
    std::vector<Case> cases = {
        {"dot-dot target", at(ok, root() / "x" / ".." / ".." / "outside" / "f"), download_kind,
         Kind::OutsideRoot, "is not a path inside"},
        {"absolute target outside", at(ok, outside / "f"), download_kind, Kind::OutsideRoot,
         "refusing to download to " + (outside / "f").string()},
        {"the root itself", at(ok, root()), download_kind, Kind::OutsideRoot, ""},
        {"directory at target", at(ok, root() / "tree"), download_kind, Kind::TargetNotFile,
         "it is not a regular file"},
        {"file URL", from(ok, "file:///etc/passwd"), download_kind, Kind::Http,
         "URL scheme is not allowed"},
        {"404", from(ok, server.url("/404")), download_kind, Kind::Http, "404 Not Found"},
        {"500", from(ok, server.url("/500")), download_kind, Kind::Http,
         "500 Internal Server Error"},
        {"wrong digest",
         [&] {
             auto t = ok;
             t.sha1 = std::string(40, '0');
             return t;
         }(),
         download_kind, Kind::Mismatch, "expected SHA-1 0000"},
        {"long body", from(ok, server.url("/long")), download_kind, Kind::Mismatch,
         "longer than the expected 200000 bytes"},
        {"short body every time", from(ok, server.url("/short")),
         AdaptiveDownloadError::Kind::ConnectionTimeout, Kind::Mismatch,
         "the body ended after 1000 of 200000 bytes"},
        {"reset every time", from(ok, server.url("/reset")),
         AdaptiveDownloadError::Kind::ConnectionTimeout, Kind::Http,
         "network request failed while downloading"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from the same tree, without the staging folder or leftovers of the
        // previous case.
        fs::remove_all(root());
        // Puts a directory with content at `tree`, the target of one case; its file must survive
        // the refusal.
        write(root() / "tree" / "inside", "kept");
        write(root() / "target.bin", "old");
        auto result = download({c.task});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, c.kind) << result.error().debug();
        // The accessor gives a null pointer when the source is something else, so this has to stop
        // the test before the next line dereferences it.
        ASSERT_TRUE(result.error().download_error());
        EXPECT_EQ(result.error().download_error()->kind, c.source) << result.error().debug();
        EXPECT_THAT(result.error().message(), HasSubstr(c.message_part));
        EXPECT_FALSE(fs::exists(outside));
        EXPECT_EQ(read(root() / "tree" / "inside"), "kept");
        EXPECT_EQ(read(root() / "target.bin"), "old");
        // A subset rather than an exact list: a batch may be refused with or without its staging
        // folder having been made.
        EXPECT_THAT(names_in(root()), ::testing::IsSubsetOf({".tmp", "target.bin", "tree"}));
        expect_no_temporary_files();
    }
}

TEST_F(BatchTest, TransientFailuresAreRetriedUntilTheBodyArrivesWhole) {
    const std::string body = vantor::test::pattern_bytes(7, 100000);
    auto good = ScriptedResponse::text(200, body);
    // The broken answers are copies of the good one, so each differs only in where the connection
    // breaks: after 3000 bytes with a reset, or after 10 with a plain close.
    auto reset = good;
    reset.drop_after_bytes = 3000;
    reset.reset = true;
    auto closed = good;
    closed.drop_after_bytes = 10;
    // One byte short of the 100000 expected, and otherwise an ordinary response; only the size
    // check can notice.
    auto short_body = ScriptedResponse::text(200, body.substr(0, 99999));
    server.route_sequence(
        "GET", "/flaky",
        {ScriptedResponse::text(523, "origin unreachable"), reset, closed, short_body, good});
    RecordingTracker tracker;
    auto result = download({task("/flaky", "f.bin", body)}, tracker);
    ASSERT_TRUE(result) << result.error().message();
    // Four failures and the success. The fifth attempt completes a tuning round, but as a success,
    // so the round is not a failing one and the batch goes on.
    EXPECT_EQ(server.request_count(), 5u);
    EXPECT_EQ(read(root() / "f.bin"), body);
    expect_no_temporary_files();
}

TEST_F(BatchTest, TasksStartFromTheEndAndARetryGoesBeforeEveryWaitingTask) {
    // Tasks a..f: f, e, d and c start first; c, d and e are slow, so the
    // slot of f, whose first answer is a quick 523, is the only one to come
    // free early, and its retry takes it before b and a.
    for (std::string name : {"a", "b"}) {
        server.route("GET", "/" + name, ScriptedResponse::text(200, name));
    }
    for (std::string name : {"c", "d", "e"}) {
        auto slow = ScriptedResponse::text(200, name);
        // Holds three of the four initial slots. The fast slot finishes f, its retry, b and a,
        // which is four attempts, so the fifth result that could change the limit comes from a
        // slow task.
        slow.delay_before_headers = 500ms;
        server.route("GET", "/" + name, slow);
    }
    server.route_sequence("GET", "/f",
                          {ScriptedResponse::text(523, "again"), ScriptedResponse::text(200, "f")});
    std::vector<DownloadTask> tasks;
    for (std::string name : {"a", "b", "c", "d", "e", "f"}) {
        tasks.push_back(task("/" + name, name, name));
    }
    ASSERT_TRUE(download(tasks));
    std::vector<std::string> order;
    for (const auto& request : server.requests()) {
        order.push_back(request.path);
    }
    ASSERT_EQ(order.size(), 7u);
    EXPECT_THAT(order, ::testing::UnorderedElementsAre("/a", "/b", "/c", "/d", "/e", "/f", "/f"));
    // The server records requests as they arrive, so the first four may
    // interleave under load; what is fixed is that the retry of f comes
    // before b, and b before a.
    auto at = [&](const std::string& path, int nth) {
        int seen = 0;
        for (std::size_t i = 0; i < order.size(); ++i) {
            // `seen` advances only on a matching path, because && skips the increment otherwise.
            // So nth counts from 0, and at("/f", 1) is the position of the retry.
            if (order[i] == path && seen++ == nth) {
                return i;
            }
        }
        // Past the end when there is no such request; the check of all seven paths above rules
        // that out.
        return order.size();
    };
    EXPECT_LT(at("/f", 1), at("/b", 0));
    EXPECT_LT(at("/b", 0), at("/a", 0));
}

// The same 25 as in the test of the control alone. A single task has just one download in flight,
// yet the limit still has to fall from 4 to 1, since rounds count finished attempts and not slots
// in use.
TEST_F(BatchTest, ATaskThatAlwaysFailsTransientlyIsAttemptedExactlyTwentyFiveTimes) {
    server.route("GET", "/down", ScriptedResponse::text(523, "origin unreachable"));
    auto result = download({task("/down", "f", "x")});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, AdaptiveDownloadError::Kind::ConnectionTimeout);
    // The latest attempt's error must come through whole, down to the URL. 523 has no standard
    // reason phrase, hence the placeholder in the text.
    EXPECT_THAT(result.error().message(),
                EndsWith("523 <unknown status code>) for url (" + server.url("/down") + ")"));
    EXPECT_EQ(server.request_count(), 25u);
    expect_no_temporary_files();
}

// Each route is silent once, and that attempt lasts the full CHUNK_TIMEOUT of 4 s. Both tasks fit
// within the initial limit, so the two waits overlap.
TEST_F(BatchTest, SilenceBeforeOrAfterTheHeadersIsAChunkTimeoutAndRetried) {
    const std::string body = "payload";
    auto good = ScriptedResponse::text(200, body);
    auto silent = good;
    silent.stall_before_headers = true;
    auto stalled = good;
    stalled.stall_after_headers = true;
    server.route_sequence("GET", "/before", {silent, good});
    server.route_sequence("GET", "/after", {stalled, good});
    // Has to exist before the batch starts, as the time-outs show only in the log once the retries
    // have succeeded.
    vantor::test::LogCapture capture;
    auto result = download({task("/before", "a", body), task("/after", "b", body)});
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(read(root() / "a"), body);
    EXPECT_EQ(read(root() / "b"), body);
    int timeouts = 0;
    for (const auto& line : capture.lines()) {
        // && binds tighter than +=, so a line adds 1 only if it holds both texts.
        timeouts += line.find("Transient error downloading") != std::string::npos &&
                    line.find("ChunkTimeout") != std::string::npos;
    }
    EXPECT_EQ(timeouts, 2);
    expect_no_temporary_files();
}

TEST_F(BatchTest, AFatalFailureEndsTheBatchAndAbandonsTheDownloadsInFlight) {
    auto stalled = ScriptedResponse::text(200, vantor::test::pattern_bytes(0, 100000));
    stalled.stall_after_headers = true;
    server.route("GET", "/stalled", stalled);
    server.route("GET", "/gone", [](const auto&) {
        auto r = ScriptedResponse::text(404, "gone");
        r.delay_before_headers = 50ms;  // after the stalled ones have started
        return r;
    });
    // Tasks start from the end of the list, so this one starts last; with four tasks and a limit
    // of 4 it need not wait for a stalled one.
    std::vector<DownloadTask> tasks = {task("/gone", "gone", "x")};
    for (int i = 0; i < 3; ++i) {
        tasks.push_back(task("/stalled", fmt::format("s{}", i), "x"));
    }
    auto result = download(tasks);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, AdaptiveDownloadError::Kind::Download);
    EXPECT_THAT(result.error().message(), HasSubstr("404 Not Found"));
    // Holds as soon as the batch has returned: the stalled downloads are stopped and cleaned up
    // before the error is handed over.
    expect_no_temporary_files();
    EXPECT_FALSE(fs::exists(root() / "s0"));
}

// Gives the tests a job to abort. The arguments are taken by value because the coroutine runs on
// after the call that made it, and the flag is shared so that both sides can hold it.
Task<void> download_then_flag(fs::path staging, std::vector<DownloadTask> tasks,
                              std::shared_ptr<std::atomic<bool>> ended) {
    auto result =
        co_await download_files(std::move(tasks), std::move(staging), progress::NoProgressBar{});
    static_cast<void>(result);
    *ended = true;  // not reached when aborted
}

TEST_F(BatchTest, AnAbortedBatchRemovesItsTemporaryFilesBeforeItEnds) {
    auto stalled = ScriptedResponse::text(200, vantor::test::pattern_bytes(0, 100000));
    stalled.chunks = {vantor::test::pattern_bytes(0, 1000),
                      vantor::test::pattern_bytes(1000, 1000)};
    // Far longer than CHUNK_TIMEOUT, so no body can be completed while the test is looking. The
    // first 1000 bytes have been sent by then, which puts the abort in the middle of a transfer.
    stalled.pause_between_chunks = 60s;
    server.route("GET", "/stalled", stalled);
    std::vector<DownloadTask> tasks;
    for (int i = 0; i < 3; ++i) {
        // No size and no SHA-1, so the streamed bytes cannot fail a check before the abort.
        tasks.push_back(task("/stalled", fmt::format("s{}", i), "x", false, false));
    }
    auto ended = std::make_shared<std::atomic<bool>>(false);
    auto job = runtime::spawn(runtime().executor(), download_then_flag(staging(), tasks, ended));
    // Wait until every download has its temporary file.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (names_in(staging()).size() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    // Three tasks fit under the initial limit of 4, so all their files exist at the same time.
    // Without this check the empty folder at the end could mean that nothing had ever been staged.
    ASSERT_EQ(names_in(staging()).size(), 3u);
    job.abort();
    // Aborting is a request, and the cleanup runs on the runtime's side; only a finished job
    // promises that the files are gone. The deadline is shared with the wait above.
    while (!job.is_finished() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(job.is_finished());
    // Shows that the job was cut off inside the download and did not simply run to its end.
    EXPECT_FALSE(ended->load());
    expect_no_temporary_files();
}

TEST_F(BatchTest, TemporaryNamesCarryTheProcessIdAndANewNumberPerAttempt) {
    auto body = vantor::test::pattern_bytes(0, 1000);
    auto stalled = ScriptedResponse::text(200, body);
    stalled.chunks = {body.substr(0, 10), body.substr(10)};
    stalled.pause_between_chunks = 60s;
    server.route("GET", "/stalled", stalled);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    // Starts a batch, returns the temporary names seen while its download is stalled, and aborts
    // it.
    auto names = [&] {
        std::vector<DownloadTask> tasks = {task("/stalled", "s", body, false, false)};
        auto job =
            runtime::spawn(runtime().executor(), download_then_flag(staging(), tasks, ended));
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (names_in(staging()).empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        // Read before the abort, which removes the file.
        auto seen = names_in(staging());
        job.abort();
        // The next call must not begin while this file is still there, or it would take the old
        // name for its own.
        while (!job.is_finished() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        return seen;
    };
    auto first = names();
    auto second = names();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    const std::string prefix = fmt::format("dl-{}-", ::getpid());
    ASSERT_THAT(first[0], StartsWith(prefix));
    ASSERT_THAT(second[0], StartsWith(prefix));
    // Compared as numbers, since as text "10" would sort before "9". The second batch must go on
    // from the first one's number, so the counter belongs to the process and not to the batch.
    EXPECT_GT(std::stoull(second[0].substr(prefix.size())),
              std::stoull(first[0].substr(prefix.size())));
}

TEST_F(BatchTest, TheRootIsTheStagingFoldersParentUnlessGiven) {
    auto t = serve("/a", "a", "alpha");
    // For a path ending in a slash, parent_path() only strips the slash and would yield the
    // staging folder itself. The target `a` would then lie outside the root, so success shows that
    // the slash is handled.
    ASSERT_TRUE(
        run(download_files({t}, fs::path(staging().string() + "/"), progress::NoProgressBar{})));
    EXPECT_EQ(read(root() / "a"), "alpha");

    // With the instance's directory as the root, a library beside it is refused.
    auto library = task("/a", "libraries/x.jar", "alpha");
    // The target is inside the default root but not inside the one given here, so an explicit root
    // replaces the default and does not widen it.
    auto refused = run(download_files({library}, staging(), progress::NoProgressBar{},
                                      root() / "instances" / "pack"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().download_error()->kind, DownloadFileError::Kind::OutsideRoot);
    // Still the one request of the first batch: the refusal comes before anything is fetched.
    EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(BatchTest, AStagingFolderThatCannotBeMadeFailsBeforeAnythingElse) {
    // A regular file now occupies the staging path, so the folder cannot be created.
    write(staging(), "a file in the way");
    RecordingTracker tracker;
    auto result = download({task("/x", "x", "x")}, tracker);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, AdaptiveDownloadError::Kind::TmpDir);
    EXPECT_THAT(result.error().message(),
                StartsWith("failed to create temp dir " + staging().string() + ": "));
    // The folder is made before the length is announced and before the first request, so a failure
    // here leaves no trace in either.
    EXPECT_THAT(tracker.calls(), IsEmpty());
    EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace utils::adaptive_download
