/*
 * Checks which addresses and paths an opener accepts and what text reaches the opener program. The
 * first test uses an opener that only records, so it covers the checks without starting anything.
 * The others go through the system opener, once with a shell script that writes down its arguments
 * and once with a program path that does not exist.
 */
#include "utils/system/opener.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "testing/temp_dir.hpp"
#include "testing/text_file.hpp"
#include "testing/wait.hpp"
#include "utils/system/opener_test_support.hpp"

namespace utils::opener {
namespace {

TEST(Opener, OnlyWebUrlsAndAbsolutePaths) {
    const std::string_view refused[] = {
        "file:///etc/passwd",
        "javascript:alert(1)",
        "mailto:a@b.c",
        "/usr/bin/xterm",
        "-e",
        "calc.exe",
        "",
        "vantor://x",
        "ftp://example.com/",
    };
    vantor::test::RecordingOpener opener;
    for (auto url : refused) {
        auto r = opener.open_url(url);
        ASSERT_FALSE(r) << url;
        EXPECT_EQ(r.error().kind, OpenError::Kind::NotWebUrl);
        EXPECT_FALSE(is_web_url(url)) << url;
    }
    EXPECT_EQ(opener.open_path("relative/dir").error().kind, OpenError::Kind::NotAbsolute);
    EXPECT_TRUE(opener.open_url("https://example.com/a?b=c"));
    EXPECT_TRUE(opener.open_url("HTTP://Example.com"));
    EXPECT_TRUE(opener.open_path("/tmp/x"));
    EXPECT_EQ(opener.opened(), (std::vector<std::string>{"https://example.com/a?b=c",
                                                         "http://example.com/", "/tmp/x"}));

    opener.fail_with_spawn_error(true);
    auto failed = opener.open_url("https://example.com/");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, OpenError::Kind::Spawn);
    // A failed start leaves no entry, so the count stays at the three accepted above.
    EXPECT_EQ(opener.opened().size(), 3u);
}

TEST(SystemOpener, PassesTheUrlAsOneArgumentWithoutAShell) {
    vantor::test::TemporaryDir dir;
    auto out = dir.path() / "args";
    auto done = dir.path() / "done";
    auto script = dir.path() / "fake-opener";
    {
        // The inner scope closes the stream before the script is started: its text is flushed by
        // then, and Linux refuses to execute a file still open for writing.
        std::ofstream s(script);
        s << "#!/bin/sh\n"
          << "printf '%s\\n' \"$#\" \"$1\" > '" << out.string() << "'\n"
          << ": > '" << done.string() << "'\n";
    }
    ::chmod(script.c_str(), 0700);

    // Shell metacharacters stay literal text inside the one argument.
    const std::string url = "https://example.com/a?x=1&y=$(touch%20pwned);z=`id`|w";
    SystemOpener opener(script.string());
    ASSERT_TRUE(opener.open_url(url));
    // The fake opener writes `done` last.
    ASSERT_TRUE(vantor::test::wait_until([&] { return std::filesystem::exists(done); }));
    // "$#" is printed first, so an address split at "&" or ";" would show up as a wrong count or a
    // shortened second line.
    EXPECT_EQ(vantor::test::read_text_file(out), "1\n" + url + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "pwned"));
    EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST(SystemOpener, MissingProgramIsASpawnError) {
    SystemOpener opener("/nonexistent/vantor-opener");
    auto r = opener.open_url("https://example.com/");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, OpenError::Kind::Spawn);
    // Only the prefix is compared, as the rest is the operating system's text.
    EXPECT_TRUE(r.error().message().starts_with("failed to start the system opener: "));
    // Refused addresses never start anything.
    EXPECT_EQ(opener.open_url("file:///").error().kind, OpenError::Kind::NotWebUrl);
}

}  // namespace
}  // namespace utils::opener
