/*
 * Tests the line format, level parsing, init and setup_logger, concurrent output, and capture
 * through listeners. The logger's state is shared by the whole process, so tests that install a
 * file end with init(std::nullopt, Level::Info), which releases the sink, closes its file and
 * restores the Info level for the next test. What was written is read back and compared with
 * captured standard output, fixed endings or the LINE pattern. Costly counts formatting calls to
 * show that suppressed records are not formatted.
 */
#include "utils/system/logging.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>

#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "testing/text_file.hpp"
#include "utils/system/logging_test_support.hpp"

namespace utils::logging {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Applied with regex_match, so a line has to fit from its first character to its last. OFF is
// absent because enabled rejects that level.
const std::regex LINE(
    R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z (ERROR|WARN|INFO|DEBUG|TRACE) \S+ - .*)");

TEST(LogLine, FormatIsUtcSecondsLevelTargetMessage) {
    // The 999 milliseconds tell truncation from rounding, which would give second 10 instead of
    // 09.
    auto time =
        sys_days{year{2024} / March / 2} + hours{5} + minutes{7} + seconds{9} + milliseconds{999};
    EXPECT_EQ(format_line(time, Level::Warn, "launcher", "x"),
              "2024-03-02T05:07:09Z WARN launcher - x");
    struct Case {
        Level level;
        const char* name;
    };
    for (auto [level, name] : {Case{Level::Error, "ERROR"}, Case{Level::Info, "INFO"},
                               Case{Level::Debug, "DEBUG"}, Case{Level::Trace, "TRACE"}}) {
        // The last second of a year: a shift by a time zone or by one second would change the date
        // as well.
        EXPECT_EQ(format_line(
                      sys_days{year{1999} / December / 31} + hours{23} + minutes{59} + seconds{59},
                      level, "utils::files", "m"),
                  fmt::format("1999-12-31T23:59:59Z {} utils::files - m", name));
    }
}

TEST(LogLevel, ParsesTheSixWordsInAnyCaseAndNothingElse) {
    struct Case {
        const char* text;
        std::optional<Level> level;
    };
    const Case cases[] = {
        {"off", Level::Off},
        {"OFF", Level::Off},
        {"error", Level::Error},
        {"Error", Level::Error},
        {"WARN", Level::Warn},
        {"Info", Level::Info},
        {"debug", Level::Debug},
        {"TrAcE", Level::Trace},
        {"", std::nullopt},
        {"warning", std::nullopt},
        {" info", std::nullopt},
        {"info ", std::nullopt},
        {"info,utils=debug", std::nullopt},
        {"utils=debug", std::nullopt},
        {"\xc4\xb0NFO", std::nullopt},  // a dotted capital I is no ASCII letter
        {"\xff", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_level(c.text), c.level) << '"' << c.text << '"';
    }
}

TEST(LogLevel, EnvironmentDefaultsToInfo) {
    const std::string variable(LEVEL_VARIABLE);
    struct Case {
        const char* value;  // null: unset
        Level level;
    };
    vantor::test::ScopedEnv env;
    for (auto [value, level] :
         {Case{nullptr, Level::Info}, Case{"WARN", Level::Warn}, Case{"off", Level::Off},
          Case{"", Level::Info}, Case{"loud", Level::Info}}) {
        if (value) {
            env.set(variable, value);
        } else {
            env.unset(variable);
        }
        EXPECT_EQ(level_from_environment(), level) << (value ? value : "(unset)");
    }
}

TEST(LogOutput, FileIsAppendedAcrossInitsAndGetsOnlyRecordsWithinTheLevel) {
    vantor::test::TemporaryDir dir;
    auto file = dir.path() / "logs" / "launcher.log";
    const Logger log("launcher");
    ASSERT_TRUE(init(file, Level::Warn));
    log.info("not written");
    log.warn("first run {}", 1);
    // Opens the same file again. Append mode must keep the first run's line, and the lower
    // threshold now lets info through while debug stays out.
    ASSERT_TRUE(init(file, Level::Info));
    log.debug("not written");
    log.info("second run");
    // Replacing the sink closes the file before it is read back.
    init(std::nullopt, Level::Info);

    auto lines = vantor::test::split_lines(vantor::test::read_text_file(file));
    // Four records were logged, and one in each run lay above its level, which leaves two.
    ASSERT_EQ(lines.size(), 2u) << vantor::test::read_text_file(file);
    EXPECT_TRUE(std::regex_match(lines[0], LINE)) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" WARN launcher - first run 1")) << lines[0];
    EXPECT_TRUE(lines[1].ends_with(" INFO launcher - second run")) << lines[1];
    EXPECT_TRUE(vantor::test::read_text_file(file).ends_with("\n"));
}

TEST(LogOutput, StandardOutputGetsTheSameLinesAsTheFile) {
    vantor::test::TemporaryDir dir;
    auto file = dir.path() / "launcher.log";
    // Both records fall between the start and the end of the capture, and the sink flushes each
    // one, so none is still buffered when the text is fetched.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(init(file, Level::Trace));
    Logger("launcher_backend::install").error("broken {}", "pipe");
    Logger("utils::files").trace("walked");
    init(std::nullopt, Level::Info);
    auto printed = testing::internal::GetCapturedStdout();
    // The texts can be compared byte for byte, timestamps included, because the sink formats a
    // record once and writes the same buffer to both streams.
    EXPECT_EQ(printed, vantor::test::read_text_file(file));
    EXPECT_EQ(vantor::test::split_lines(printed).size(), 2u);
}

TEST(LogOutput, ConcurrentRecordsArriveAsWholeLines) {
    vantor::test::TemporaryDir dir;
    auto file = dir.path() / "launcher.log";
    testing::internal::CaptureStdout();
    ASSERT_TRUE(init(file, Level::Info));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value, since the loop changes it while the threads are already running.
        threads.emplace_back([t] {
            const Logger log("utils::adaptive_download");
            for (int i = 0; i < 200; ++i) {
                log.info("thread {} downloaded file number {} of a long list", t, i);
            }
        });
    }
    for (auto& thread : threads) {
        // Every writer must be finished before init swaps the sink; otherwise late records would
        // miss the file.
        thread.join();
    }
    init(std::nullopt, Level::Info);
    auto printed = testing::internal::GetCapturedStdout();
    auto lines = vantor::test::split_lines(vantor::test::read_text_file(file));
    // 4 threads with 200 records each.
    EXPECT_EQ(lines.size(), 800u);
    for (const auto& line : lines) {
        ASSERT_TRUE(std::regex_match(line, LINE)) << line;
    }
    // Holds only if one lock covers both writes of a record; with a lock per stream, two threads
    // could land in a different order in each.
    EXPECT_EQ(printed, vantor::test::read_text_file(file))
        << "the two outputs disagree on the order";
}

TEST(LogOutput, LevelOffWritesNothingButStillCreatesTheFile) {
    vantor::test::TemporaryDir dir;
    auto file = dir.path() / "logs" / "launcher.log";
    // init opens the file whatever the level is, so it exists although no record passes the
    // filter.
    ASSERT_TRUE(init(file, Level::Off));
    Logger("launcher").error("nothing at all");
    init(std::nullopt, Level::Info);
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(vantor::test::read_text_file(file), "");
}

TEST(LogOutput, UnusableFileIsAnErrorAndKeepsTheCurrentOutputs) {
    vantor::test::TemporaryDir dir;
    // Two obstacles: no folder can be created at plain, which is a regular file, and folder is a
    // directory, which fopen cannot open for appending.
    std::ofstream(dir.path() / "plain") << "x";
    fs::create_directory(dir.path() / "folder");
    struct Case {
        fs::path file;
        LoggingError::Kind kind;
        const char* message_start;
    };
    const Case cases[] = {
        {dir.path() / "plain" / "launcher.log", LoggingError::Kind::CreateDirectory,
         "failed to create the log directory: "},
        {dir.path() / "folder", LoggingError::Kind::OpenFile, "failed to open the log file: "},
    };
    auto kept = dir.path() / "kept.log";
    // Installed first, so that the failing calls have a working output to leave alone.
    ASSERT_TRUE(init(kept, Level::Info));
    for (const auto& c : cases) {
        auto result = init(c.file, Level::Info);
        ASSERT_FALSE(result) << c.file;
        EXPECT_EQ(result.error().kind, c.kind) << c.file;
        // Only the start is fixed; the rest holds the temporary path and the system's own wording.
        EXPECT_TRUE(result.error().message().starts_with(c.message_start))
            << result.error().message();
    }
    // Reaches kept.log because the failed calls returned before changing Core.
    Logger("launcher").info("still here");
    init(std::nullopt, Level::Info);
    EXPECT_TRUE(vantor::test::read_text_file(kept).ends_with("INFO launcher - still here\n"));
}

TEST(LogOutput, StartUpLoggerReadsTheEnvironmentAndInstallsOnce) {
    vantor::test::TemporaryDir dir;
    vantor::test::ScopedEnv env;
    // Debug differs from the Info default, so the level check below shows that the variable was
    // really read.
    env.set(std::string(LEVEL_VARIABLE), "Debug");
    auto file = dir.path() / "logs" / "launcher.log";
    // This success sets the installed flag for the rest of the process. Another test calling
    // setup_logger in the same process would get AlreadyInstalled.
    ASSERT_TRUE(setup_logger(file));
    EXPECT_EQ(level(), Level::Debug);
    Logger("launcher").debug("started");
    auto again = setup_logger(file);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, LoggingError::Kind::AlreadyInstalled);
    EXPECT_EQ(again.error().message(), "a global logger is already installed");
    init(std::nullopt, Level::Info);
    EXPECT_TRUE(vantor::test::read_text_file(file).ends_with("DEBUG launcher - started\n"));
}

// Counts how often it is formatted.
struct Costly {
    // A pointer, so that copies of Costly count in the same integer and the const format function
    // can still increase it.
    int* formatted;
};

}  // namespace
}  // namespace utils::logging

// The specialisation cannot be declared inside utils::logging and must come before the first use
// of Costly in a format call, so the namespaces are closed above and reopened below. Parsing of
// the format specification is inherited from the string_view formatter.
template <>
struct fmt::formatter<utils::logging::Costly> : fmt::formatter<std::string_view> {
    auto format(const utils::logging::Costly& c, format_context& ctx) const {
        ++*c.formatted;
        return fmt::formatter<std::string_view>::format("costly", ctx);
    }
};

namespace utils::logging {
namespace {

TEST(Logger, RecordsAboveTheLevelAreNotFormatted) {
    init(std::nullopt, Level::Info);
    int formatted = 0;
    const Logger log("utils::files");
    log.debug("{}", Costly{&formatted});
    log.trace("{}", Costly{&formatted});
    EXPECT_EQ(formatted, 0);
    // With filter at 0, even Error (1) is too verbose.
    set_level(Level::Off);
    log.error("{}", Costly{&formatted});
    EXPECT_EQ(formatted, 0);
    // Undoes the Off level, which would otherwise silence the tests that follow.
    set_level(Level::Info);
}

TEST(LogCapture, SeesEveryLevelFromEveryThreadWhileItLives) {
    // At level Error the outputs drop the trace and info records below, so only the listener can
    // account for their being seen.
    init(std::nullopt, Level::Error);
    const Logger log("auth::microsoft");
    std::vector<std::string> lines;
    {
        // The block ends the capture's life and so unregisters its listener; the lines are copied
        // out before that.
        vantor::test::LogCapture capture;
        log.trace("refresh token {}", "r-123");
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // log can be captured by reference because the threads are joined before it goes out
            // of scope.
            threads.emplace_back([&log, t] {
                for (int i = 0; i < 100; ++i) {
                    log.info("thread {} line {}", t, i);
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        EXPECT_TRUE(capture.contains("r-123"));
        EXPECT_FALSE(capture.contains("s-456"));
        lines = capture.lines();
    }
    // One trace record plus 4 threads with 100 records each. The trace line comes first, as it was
    // logged before the threads started.
    ASSERT_EQ(lines.size(), 401u);
    EXPECT_TRUE(lines[0].ends_with(" TRACE auth::microsoft - refresh token r-123")) << lines[0];
    for (const auto& line : lines) {
        EXPECT_TRUE(std::regex_match(line, LINE)) << line;
    }
    // A new capture starts empty, so it holds only the record logged next and none of the 401
    // before it.
    vantor::test::LogCapture later;
    log.info("after");
    EXPECT_EQ(later.lines().size(), 1u);
    init(std::nullopt, Level::Info);
}

}  // namespace
}  // namespace utils::logging
