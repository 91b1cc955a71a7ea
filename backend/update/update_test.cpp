#include "backend/update/update.hpp"

#include <fcntl.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <thread>

#include "testing/archives.hpp"
#include "testing/http_server.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "testing/text_file.hpp"
#include "testing/wait.hpp"
#include "utils/files/test_support.hpp"
#include "utils/system/logging.hpp"
#include "utils/system/logging_test_support.hpp"
#include "utils/text/semver.hpp"
#include "utils/text/text.hpp"

using utils::runtime::Task;

namespace backend::update {
namespace {

using namespace std::chrono_literals;
using bridge::message::MessageToFrontend;
using bridge::message::UpdateState;
using vantor::test::HttpServer;
using vantor::test::read_text_file;
using vantor::test::ScriptedResponse;
using vantor::test::TemporaryDir;
using vantor::test::write_text_file;
using vantor::test::files::names_in;
namespace archives = vantor::test::archives;

// The user interface's side: every message the job sent, in order.
struct Received {
    std::vector<MessageToFrontend> messages;

    // Names the states in order and folds a run of Downloading into one entry, since the number of
    // progress reports depends on how the network splits the package. Downloading, Downloading,
    // Applying gives two names; any other repeated state stays visible twice.
    std::vector<std::string> states() const {
        // Indexed by the state variant's alternative, so the names must stand in the same order as
        // the alternatives; a new or moved alternative has to be matched here.
        static const char* names[] = {"Checking", "Downloading", "Skipped",           "UpToDate",
                                      "Applying", "Failed",      "ReadOnlyFilesystem"};
        std::vector<std::string> out;
        for (const auto& m : messages) {
            if (auto s = m.get_if<bridge::message::to_frontend::UpdateState>()) {
                auto name = names[s->state.value.index()];
                if (out.empty() || out.back() != name || out.back() != std::string("Downloading")) {
                    out.push_back(name);
                }
            }
        }
        return out;
    }
    // Points into `messages`, so the result holds only while this object lives and its list is
    // unchanged. Null when no state was sent.
    const UpdateState* last_state() const {
        for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
            if (auto s = it->get_if<bridge::message::to_frontend::UpdateState>()) {
                return &s->state;
            }
        }
        return nullptr;
    }
    std::vector<std::string> notifications() const {
        std::vector<std::string> out;
        for (const auto& m : messages) {
            if (auto n = m.get_if<bridge::message::to_frontend::Notification>()) {
                out.push_back(*n->text);
            }
        }
        return out;
    }
};

// Names a file as /proc/self/exe names the running executable: where the
// file itself is at the moment, so once the bundle has moved away it names
// the moved file, not the path it was first found at.
class RunningExecutable {
  public:
    // O_PATH takes a reference to the file without opening its contents, so no read permission on
    // it is needed. The descriptor stays with the file itself through any rename of the folders
    // above it.
    explicit RunningExecutable(const fs::path& path)
        : fd_(::open(path.c_str(), O_PATH | O_CLOEXEC)) {
        EXPECT_GE(fd_, 0) << path;
    }
    // A copy would close the same descriptor a second time, perhaps after the number was given to
    // another file.
    RunningExecutable(const RunningExecutable&) = delete;
    RunningExecutable& operator=(const RunningExecutable&) = delete;
    ~RunningExecutable() { ::close(fd_); }

    // Asked afresh at each call: the link's text follows the file, so the answer changes once the
    // bundle is moved.
    fs::path path() const { return fs::read_symlink("/proc/self/fd/" + std::to_string(fd_)); }

  private:
    int fd_;
};

// A bundle laid out as the launcher runs from it, the server that publishes
// releases, and the recorded restart.
class UpdateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Either variable, if set on the machine that runs the tests, would turn a normal install
        // into a developer or Flatpak run.
        env_.unset("VANTOR_LAUNCHER_DEV").unset("FLATPAK_ID");
        bundle_ = dir_.path() / "apps" / "Vantor.app";
        exe_ = bundle_ / "Contents" / "MacOS" / "vantor-launcher";
        write_text_file(exe_, "old launcher");
        write_text_file(bundle_ / "Contents" / "Info.plist", "old info");
        // A sibling of `apps` in the same temporary folder, so that a bundle can be renamed into
        // it; across file systems that rename fails.
        fs::create_directories(dir_.path() / "tmp");
    }

    // The callbacks hold `this`, so the result must not outlive the fixture. `exe_` is opened
    // here, not when the job asks for it: the environment follows the file that stood at that path
    // at the time of this call.
    Environment environment(std::string version = "0.1.0") {
        Environment e;
        e.base_url = server_.url("/launcher");
        e.version = std::move(version);
        // Shared, because std::function needs a callable it can copy and RunningExecutable cannot
        // be copied; the copies share one descriptor.
        e.executable = [running = std::make_shared<RunningExecutable>(exe_)]()
            -> std::expected<fs::path, UpdateError> { return running->path(); };
        e.temp_dir = dir_.path() / "tmp";
        e.start_again = [this](const fs::path& program) -> std::expected<void, UpdateError> {
            ++started_;
            restarted_from_ = program;
            // Listed before the result is decided, so a failing start records the folder too.
            temp_at_start_ = names_in(dir_.path() / "tmp");
            // Read when the restart happens, so a test may set the flag after it has made the
            // environment.
            if (fail_restart_) {
                return std::unexpected(
                    UpdateError{UpdateError::Kind::StartAgain, std::string("cannot start")});
            }
            return {};
        };
        // The real end skips every destructor: what is left now stays.
        e.exit = [this] {
            ++exited_;
            temp_at_exit_ = names_in(dir_.path() / "tmp");
        };
        e.apply_delay = 1ms;
        e.check_connect_timeout = 2s;
        e.check_timeout = 2s;
        return e;
    }

    // Without a package only the version route is set, and the package route is left as it is;
    // tests with a special answer set that route themselves.
    void publish(std::string version_text, std::optional<std::string> package = std::nullopt) {
        server_.route("GET", "/launcher/linux/version.txt",
                      ScriptedResponse::text(200, std::move(version_text)));
        if (package) {
            server_.route("GET", "/launcher/linux/launcher_linux.tar.gz",
                          ScriptedResponse::text(200, *package, "application/gzip"));
        }
    }

    // A package whose update.app holds a new launcher.
    std::string package(std::vector<archives::TarEntry> entries = {}) {
        // An empty list stands for the default package, so an archive without entries cannot be
        // asked for here.
        if (entries.empty()) {
            entries = {
                {"update.app/", "", archives::TarEntry::Type::Directory, 0755},
                {"update.app/Contents/MacOS/vantor-launcher", "new launcher",
                 archives::TarEntry::Type::File, 0755},
                {"update.app/Contents/Info.plist", "new info"},
            };
        }
        // The count gives each archive a name of its own. It lies beside `tmp`, not in it, so it
        // does not show in the checks that `tmp` is empty.
        auto path = dir_.path() / ("package" + std::to_string(++packages_) + ".tar.gz");
        archives::write_tar_gz(path, entries);
        return read_text_file(path);
    }

    Received run_job(Environment e) {
        auto [sender, receiver] = utils::channel::unbounded<MessageToFrontend>();
        auto client = utils::http::Client::create(vantor::test::quick_client_options(2s));
        EXPECT_TRUE(client);
        utils::runtime::Runtime runtime(2);
        runtime.block_on(run(*client, sender, std::move(e)));
        return drain(receiver);
    }

    // Takes what is queued now and stops at the first empty answer. It does not wait, so a job
    // that still runs may send more afterwards.
    static Received drain(utils::channel::Receiver<MessageToFrontend>& receiver) {
        Received received;
        while (auto m = receiver.try_recv()) {
            received.messages.push_back(std::move(*m));
        }
        return received;
    }

    vantor::test::ScopedEnv env_;
    TemporaryDir dir_;
    HttpServer server_;
    fs::path bundle_;
    fs::path exe_;
    int started_ = 0;
    fs::path restarted_from_;
    std::vector<std::string> temp_at_start_;
    int exited_ = 0;
    std::vector<std::string> temp_at_exit_;
    bool fail_restart_ = false;
    int packages_ = 0;
};

// Each row gives the states and the exact number of requests. A developer variable counts even
// when empty, but not when its value is no valid text. Packaged installs report Skipped and still
// make one request, for their warning. "/nix/storefoo" begins with the same letters as
// "/nix/store" but is another folder, so it is a normal install.
TEST_F(UpdateTest, TheCaseIsChosenBeforeAnyRequest) {
    struct Case {
        const char* name;
        std::function<void(vantor::test::ScopedEnv&, Environment&)> set;
        std::vector<std::string> states;
        std::size_t requests;
    };
    // Equal to the running version, so a normal install stops at UpToDate after one request and
    // never asks for a package.
    publish("0.1.0");
    std::vector<Case> cases = {
        {"developer run, empty value",
         [](auto& env, auto&) { env.set("VANTOR_LAUNCHER_DEV", ""); },
         {"Skipped"},
         0},
        {"no release server", [](auto&, auto& e) { e.base_url.clear(); }, {"Skipped"}, 0},
        {"normal install", [](auto&, auto&) {}, {"Checking", "UpToDate"}, 1},
        {"developer value that is no text",
         [](auto& env, auto&) { env.set("VANTOR_LAUNCHER_DEV", "\xff\xfe"); },
         {"Checking", "UpToDate"},
         1},
        {"Flatpak, empty id", [](auto& env, auto&) { env.set("FLATPAK_ID", ""); }, {"Skipped"}, 1},
        {"Nix store",
         [](auto&, auto& e) {
             e.executable = []() -> std::expected<fs::path, UpdateError> {
                 return fs::path("/nix/store/abc-launcher/bin/vantor-launcher");
             };
         },
         {"Skipped"},
         1},
        {"not the Nix store",
         [](auto&, auto& e) {
             e.executable = []() -> std::expected<fs::path, UpdateError> {
                 return fs::path("/nix/storefoo/bin/vantor-launcher");
             };
         },
         {"Checking", "UpToDate"},
         1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One per case: a variable set for one row must not be there for the next.
        vantor::test::ScopedEnv env;
        auto e = environment();
        c.set(env, e);
        // The server counts over the whole test, so each case compares with the count at its own
        // beginning.
        auto before = server_.request_count();
        auto [sender, receiver] = utils::channel::unbounded<MessageToFrontend>();
        {
            auto client = utils::http::Client::create(vantor::test::quick_client_options(2s));
            utils::runtime::Runtime runtime(2);
            // `start` detaches the job and returns, so block_on ends while the job may still be
            // running; the runtime has to stay alive for the waiting below. The lambda's captures
            // stay valid because the closure lives until the whole block_on expression ends.
            runtime.block_on([&]() -> Task<void> {
                start(co_await boost::asio::this_coro::executor, *client, sender, e);
                co_return;
            }());
            Received received;
            EXPECT_TRUE(vantor::test::wait_until([&] {
                while (auto m = receiver.try_recv()) {
                    received.messages.push_back(std::move(*m));
                }
                // Both are awaited because they come in no fixed order: a packaged install's
                // Skipped can be here before its request is made. The count is compared with >= so
                // that a surplus request fails the exact check below instead of running into the
                // time limit.
                return received.states() == c.states &&
                       server_.request_count() >= before + c.requests;
            }));
            // Nothing more comes.
            std::this_thread::sleep_for(50ms);
            // The wait stops at the first match, so a surplus state could only come after it. The
            // pause followed by this second drain gives it the chance to show.
            while (auto m = receiver.try_recv()) {
                received.messages.push_back(std::move(*m));
            }
            EXPECT_EQ(received.states(), c.states);
        }
        EXPECT_EQ(server_.request_count() - before, c.requests);
    }
}

// The job itself sends no state, as Skipped is sent when the case is chosen; the notification is
// all it may send. The same version as the running one gives none.
TEST_F(UpdateTest, APackagedInstallOnlyWarnsAboutANewerRelease) {
    env_.set("FLATPAK_ID", "org.example.Launcher");
    for (auto [published, warnings] : {std::pair{"0.2.0", 1}, {"0.1.0", 0}}) {
        publish(published);
        auto [sender, receiver] = utils::channel::unbounded<MessageToFrontend>();
        auto client = utils::http::Client::create(vantor::test::quick_client_options(2s));
        utils::runtime::Runtime runtime(2);
        runtime.block_on(
            notify_if_outdated(*client, sender, PackagedInstall::Flatpak, environment()));
        auto received = drain(receiver);
        EXPECT_TRUE(received.states().empty());
        ASSERT_EQ(received.notifications().size(), static_cast<std::size_t>(warnings)) << published;
        if (warnings) {
            EXPECT_EQ(received.notifications()[0],
                      "A new launcher version is available. Update it with \"flatpak update\".");
        }
    }
    // An unreachable server is only a log line.
    auto e = environment();
    // Nothing is expected to listen on port 1 of the loopback address, so the connection is
    // refused without a wait.
    e.base_url = "http://127.0.0.1:1/launcher";
    auto [sender, receiver] = utils::channel::unbounded<MessageToFrontend>();
    auto client = utils::http::Client::create(vantor::test::quick_client_options(2s));
    utils::runtime::Runtime runtime(2);
    runtime.block_on(notify_if_outdated(*client, sender, PackagedInstall::Nix, e));
    EXPECT_TRUE(drain(receiver).messages.empty());
}

// White space around the text and one lower-case "v" are accepted, a capital "V" is not.
// "0.1.0-beta" comes before "0.1.0" and so is older, while "0.1.0+1" counts as newer, so build
// metadata takes part in the comparison.
TEST_F(UpdateTest, PublishedVersionsAreComparedWithTheRunningOne) {
    struct Case {
        const char* text;
        bool newer;
    };
    const Case cases[] = {
        {"0.2.0", true},   {"v0.2.0", true},  {" 0.2.0\n", true},    {"0.1.0", false},
        {"v0.1.0", false}, {"0.0.9", false},  {"0.1.0-beta", false}, {"0.1.0+1", true},
        {"", false},       {"latest", false}, {"0.1", false},        {"V0.2.0", false},
    };
    auto client = utils::http::Client::create(vantor::test::quick_client_options(2s));
    utils::runtime::Runtime runtime(2);
    for (const auto& c : cases) {
        publish(c.text);
        // A new capture for each text, so an earlier text's warning cannot satisfy this one's
        // check.
        vantor::test::LogCapture logs;
        auto release = runtime.block_on(newer_release(*client, std::nullopt, environment()));
        // A text that is no version is still a successful check with an empty result, not an
        // error.
        ASSERT_TRUE(release) << release.error().report();
        EXPECT_EQ(release->has_value(), c.newer) << '"' << c.text << '"';
        // A text that is no version is named in a warning.
        auto trimmed = std::string(utils::text::trim_white_space(c.text));
        // Works out apart from the job whether a warning is due: "v0.1.0" loses its "v" and
        // parses, "V0.2.0" keeps its letter and does not. The comparison below goes both ways, so
        // a valid version must not be warned about.
        bool versionless = !utils::semver::parse(
            std::string_view(trimmed).substr(trimmed.starts_with('v') ? 1 : 0));
        EXPECT_EQ(logs.contains(fmt::format("WARN launcher_backend::update - The release server's "
                                            "version text is no semantic version, ignoring it: "
                                            "\"{}\"",
                                            trimmed)),
                  versionless)
            << '"' << c.text << '"';
        if (*release) {
            // The version keeps its "v" and loses only the white space around it: "v0.2.0" stays
            // as it is, " 0.2.0\n" becomes "0.2.0".
            EXPECT_EQ((*release)->version, utils::text::trim_white_space(c.text));
            EXPECT_EQ((*release)->url, server_.url("/launcher/linux/launcher_linux.tar.gz"));
        }
    }
    // The version text is the same for all kinds of install; only the file name in the URL depends
    // on the kind.
    publish("0.2.0");
    auto flatpak =
        runtime.block_on(newer_release(*client, PackagedInstall::Flatpak, environment()));
    ASSERT_TRUE(flatpak && *flatpak);
    EXPECT_EQ((*flatpak)->url, server_.url("/launcher/linux/launcher.flatpak"));
}

// A refused connection counts as unreachable, and so does status 523 although an answer came. A
// 404 and a server that accepts the connection but stays silent do not.
TEST_F(UpdateTest, CheckFailuresTellUnreachableServersApart) {
    struct Case {
        const char* name;
        std::function<void(Environment&)> set;
        bool unreachable;
    };
    server_.route("GET", "/missing/linux/version.txt", ScriptedResponse::text(404, "no"));
    server_.route("GET", "/origin-down/linux/version.txt", ScriptedResponse::text(523, "down"));
    auto slow = ScriptedResponse::text(200, "0.2.0");
    // The connection succeeds and then nothing arrives, so it is the whole check's limit that ends
    // the request, not the one for connecting.
    slow.stall_before_headers = true;
    server_.route("GET", "/slow/linux/version.txt", slow);
    std::vector<Case> cases = {
        {"404", [this](auto& e) { e.base_url = server_.url("/missing"); }, false},
        {"523", [this](auto& e) { e.base_url = server_.url("/origin-down"); }, true},
        {"refused", [](auto& e) { e.base_url = "http://127.0.0.1:1"; }, true},
        {"silent server",
         [this](auto& e) {
             e.base_url = server_.url("/slow");
             e.check_timeout = 300ms;
         },
         false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = environment();
        c.set(e);
        auto received = run_job(e);
        ASSERT_NE(received.last_state(), nullptr);
        auto failed = received.last_state()->get_if<UpdateState::Failed>();
        ASSERT_NE(failed, nullptr);
        EXPECT_EQ(failed->network_unreachable, c.unreachable);
        EXPECT_FALSE(failed->message->empty());
    }
}

TEST_F(UpdateTest, ANewerReleaseReplacesTheBundleAndRestarts) {
    // No entry is made for the folders, so unpacking has to create them. The notes lie beside
    // update.app and must disappear with the extraction folder, which the empty temp folder at the
    // exit shows.
    publish("v0.2.0\n", package({
                            {"update.app/Contents/MacOS/vantor-launcher", "new launcher",
                             archives::TarEntry::Type::File, 0755},
                            {"update.app/Contents/Info.plist", "new info"},
                            {"notes/README.txt", "unpacked, never used"},
                        }));
    auto received = run_job(environment());
    // `Checking` comes from `start`, before the job.
    EXPECT_EQ(received.states(), (std::vector<std::string>{"Downloading", "Applying"}));
    // Read through the bundle's usual path, where the new bundle must now stand.
    EXPECT_EQ(read_text_file(exe_), "new launcher");
    EXPECT_EQ(read_text_file(bundle_ / "Contents" / "Info.plist"), "new info");
    EXPECT_EQ(fs::status(exe_).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_EQ(started_, 1);
    // The running executable's name follows the old file into the backup
    // folder, so the new one's path must be known before the swap.
    EXPECT_EQ(restarted_from_, exe_) << "the new bundle's executable starts";
    EXPECT_EQ(exited_, 1);
    // The real end of the process runs no destructor, so the update cleans
    // up on its way: when the new launcher starts, only the old bundle's
    // folder is left (it is put back should the start fail); when this
    // process ends, nothing.
    ASSERT_EQ(temp_at_start_.size(), 1u) << fmt::format("{}", fmt::join(temp_at_start_, ", "));
    EXPECT_TRUE(temp_at_start_[0].starts_with("launcher_update_backup.")) << temp_at_start_[0];
    EXPECT_TRUE(temp_at_exit_.empty()) << fmt::format("{}", fmt::join(temp_at_exit_, ", "));
}

TEST_F(UpdateTest, DownloadProgressCountsBytesAndAnUnknownTotalIsZero) {
    auto bytes = package();
    server_.route("GET", "/launcher/linux/version.txt", ScriptedResponse::text(200, "0.2.0"));
    ScriptedResponse chunked = ScriptedResponse::text(200, "");
    // Two halves with a pause between them, so the client cannot receive the package as one piece.
    // It may split them further, hence the check for at least two reports.
    chunked.chunks = {bytes.substr(0, bytes.size() / 2), bytes.substr(bytes.size() / 2)};
    chunked.chunked_encoding = true;
    chunked.pause_between_chunks = 20ms;
    server_.route("GET", "/launcher/linux/launcher_linux.tar.gz", chunked);
    auto received = run_job(environment());
    std::uint64_t last = 0;
    int pieces = 0;
    for (const auto& m : received.messages) {
        auto s = m.get_if<bridge::message::to_frontend::UpdateState>();
        // One test for two cases: a message that is no state at all, and a state other than
        // Downloading, both give null.
        if (auto d = s ? s->state.get_if<UpdateState::Downloading>() : nullptr) {
            EXPECT_EQ(d->total, 0u);
            // Strictly more than before, starting from 0: every report must follow at least one
            // new byte.
            EXPECT_GT(d->downloaded, last);
            last = d->downloaded;
            ++pieces;
        }
    }
    EXPECT_GE(pieces, 2);
    // The count is a running sum and the last piece is reported too, so the final report equals
    // the package's size.
    EXPECT_EQ(last, bytes.size());
    EXPECT_EQ(started_, 1);
}

// Without a Content-Length the bound is counted while the package streams:
// the download stops once the count passes it, and nothing is kept.
TEST_F(UpdateTest, APackageWithoutALengthIsRefusedOnceItStreamsPastTheBound) {
    // 262144 bytes, against an answer of 64 times that, 16 MiB. Neither a chunked answer nor one
    // ended by closing the connection announces a length, so only counting can stop the download.
    constexpr std::uint64_t bound = 256 * 1024;
    for (bool chunked : {true, false}) {
        SCOPED_TRACE(chunked ? "chunked" : "ended by closing the connection");
        started_ = 0;
        ScriptedResponse endless = ScriptedResponse::text(200, "", "application/gzip");
        endless.generated_size = 64 * bound;
        endless.chunked_encoding = chunked;
        endless.close_delimited = !chunked;
        publish("0.2.0");
        server_.route("GET", "/launcher/linux/launcher_linux.tar.gz", endless);
        auto e = environment();
        e.max_package_bytes = bound;
        auto received = run_job(e);
        // Downloading must show before Failed: the limit is hit midway through the stream, not
        // before the first piece.
        EXPECT_EQ(received.states(), (std::vector<std::string>{"Downloading", "Failed"}));
        auto failed = received.last_state()->get_if<UpdateState::Failed>();
        ASSERT_NE(failed, nullptr);
        EXPECT_EQ(*failed->message, "The update package is larger than 262144 bytes");
        EXPECT_FALSE(failed->network_unreachable);
        for (const auto& m : received.messages) {
            auto s = m.get_if<bridge::message::to_frontend::UpdateState>();
            if (auto d = s ? s->state.get_if<UpdateState::Downloading>() : nullptr) {
                EXPECT_EQ(d->total, 0u);
                // The piece that takes the count past the limit is refused before it is reported.
                EXPECT_LE(d->downloaded, bound);
            }
        }
        EXPECT_EQ(started_, 0);
        EXPECT_EQ(read_text_file(exe_), "old launcher");
        EXPECT_TRUE(fs::is_empty(dir_.path() / "tmp"));
    }
}

// The rows fail at different stages: while downloading, while unpacking, on inspecting the
// unpacked bundle, and after the swap when the new launcher does not start. The last has to move
// the old bundle back; after each of them the same files must be in place and the temp folder
// empty.
TEST_F(UpdateTest, AFailedSwapLeavesTheRunningBundleInPlace) {
    struct Case {
        const char* name;
        // Called when its case runs, not when the table is built. `set` may be null, which keeps
        // the fixture's environment.
        std::function<std::string()> package;
        std::function<void(Environment&)> set;
        std::string message_start;
        bool restarted;
    };
    std::vector<Case> cases = {
        {"not a tar.gz", [] { return std::string("this is no archive"); }, nullptr,
         "failed to unpack the update package", false},
        {"no update.app",
         [this] {
             return package({{"other.app/Contents/MacOS/vantor-launcher", "x"}});
         },
         nullptr, "The update package holds no update.app", false},
        {"update.app without this launcher",
         [this] {
             // An update.app alone is not enough: it must hold an executable with the launcher's
             // name, or the package counts as having none.
             return package({{"update.app/Contents/MacOS/other", "x"}});
         },
         nullptr, "The update package holds no update.app", false},
        {"entries outside the folder",
         [this] {
             return package({{"../escaped", "x"},
                             {"update.app/Contents/MacOS/vantor-launcher", "new launcher"}});
         },
         nullptr, "failed to unpack the update package", false},
        {"the new executable lacks its execute bit",
         [this] {
             // Mode 0644 is carried by the archive into the unpacked file, so the missing execute
             // bit is found there.
             return package({{"update.app/Contents/MacOS/vantor-launcher", "new launcher",
                              archives::TarEntry::Type::File, 0644}});
         },
         nullptr, "The launcher's executable in the update package is not executable", false},
        {"a package above the size bound", [this] { return package(); },
         [](Environment& e) { e.max_package_bytes = 16; },
         "The update package is larger than 16 bytes", false},
        {"the restart fails", [this] { return package(); }, [this](auto&) { fail_restart_ = true; },
         "cannot start", true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        started_ = exited_ = 0;
        // Cleared before `set` runs, since the last row's `set` turns it on again.
        fail_restart_ = false;
        publish("0.2.0", c.package());
        // Opens `exe_` anew for each case, which works because the case before has left the old
        // bundle at its path.
        auto e = environment();
        if (c.set) {
            c.set(e);
        }
        auto received = run_job(e);
        auto failed = received.last_state()->get_if<UpdateState::Failed>();
        ASSERT_NE(failed, nullptr);
        EXPECT_TRUE(failed->message->starts_with(c.message_start)) << *failed->message;
        // The server did answer in all of these, so none may be shown as a network problem.
        EXPECT_FALSE(failed->network_unreachable);
        EXPECT_EQ(read_text_file(exe_), "old launcher");
        EXPECT_EQ(read_text_file(bundle_ / "Contents" / "Info.plist"), "old info");
        EXPECT_EQ(started_, c.restarted ? 1 : 0);
        // A failed start must not end the running launcher, which still has to show the failure.
        EXPECT_EQ(exited_, 0);
        EXPECT_FALSE(fs::exists(dir_.path() / "escaped"));
        EXPECT_FALSE(fs::exists(dir_.path() / "tmp" / ".." / "escaped"));
        // Covers the download, the extraction and the backup folder. It would also catch
        // "../escaped" unpacked from an extraction folder directly in `tmp`, as that path leads to
        // `tmp/escaped`.
        EXPECT_TRUE(fs::is_empty(dir_.path() / "tmp"));
    }
}

// The launcher's own restart after a swap, on a copied executable: the new
// release starts, not the old file moved away into the backup folder.
TEST_F(UpdateTest, TheRealRestartStartsTheNewBundlesExecutable) {
    // Each script writes its own word and its argument count to a ".part" file and then renames
    // it, so the marker is complete as soon as it exists.
    const fs::path marker = dir_.path() / "started";
    auto script = [&](std::string_view who) {
        return fmt::format("#!/bin/sh\necho {} \"$#\" > '{}.part'\nmv '{}.part' '{}'\n", who,
                           marker.string(), marker.string(), marker.string());
    };
    write_text_file(exe_, script("old"));
    // The old script must be runnable too: if the wrong file were started, the marker would say
    // "old" and not merely fail to appear.
    fs::permissions(exe_, fs::perms::owner_all);
    publish("0.2.0", package({{"update.app/Contents/MacOS/vantor-launcher", script("new"),
                               archives::TarEntry::Type::File, 0755}}));
    auto e = environment();
    e.start_again = Environment::defaults().start_again;
    run_job(e);
    EXPECT_EQ(exited_, 1);
    // The new process is not waited for by the restart, so its marker may appear after the job has
    // returned.
    ASSERT_TRUE(vantor::test::wait_until([&] { return fs::exists(marker); }));
    EXPECT_TRUE(read_text_file(marker).starts_with("new ")) << read_text_file(marker);
}

// The bundle is taken to be the third folder above the executable: bin, then vantor, then opt.
// Since "opt" does not end in ".app", the message names it and nothing is moved.
TEST_F(UpdateTest, ALauncherOutsideABundleTouchesNoFile) {
    publish("0.2.0", package());
    auto e = environment();
    auto bare = dir_.path() / "opt" / "vantor" / "bin" / "vantor-launcher";
    write_text_file(bare, "bare");
    // A fixed path in place of the fixture's descriptor.
    e.executable = [bare]() -> std::expected<fs::path, UpdateError> { return bare; };
    auto received = run_job(e);
    auto failed = received.last_state()->get_if<UpdateState::Failed>();
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(*failed->message,
              "Not running inside a .app bundle: \"" + (dir_.path() / "opt").string() + "\"");
    EXPECT_EQ(read_text_file(bare), "bare");
    EXPECT_TRUE(fs::is_empty(dir_.path() / "tmp"));
}

TEST_F(UpdateTest, ABundleOnAnotherVolumeCannotBeReplaced) {
    // Moving the bundle to another file system is a rename across volumes,
    // which the system refuses.
    auto other = vantor::test::temporary_dir_elsewhere(bundle_.parent_path(), "vantor-update");
    if (!other) {
        GTEST_SKIP() << "no second file system";
    }
    publish("0.2.0", package());
    auto e = environment();
    // The old bundle is moved into a backup folder in here, so this rename has to cross file
    // systems.
    e.temp_dir = other->path();
    auto received = run_job(e);
    ASSERT_NE(received.last_state(), nullptr);
    // This failure has a state of its own and is not reported as Failed.
    EXPECT_TRUE(received.last_state()->is<UpdateState::ReadOnlyFilesystem>());
    EXPECT_EQ(read_text_file(exe_), "old launcher");
    EXPECT_EQ(started_, 0);
}

// The restart really starts this executable again with the same arguments.
// The test binary plays both processes: the first restarts, the second
// records what it was given.
TEST(RestartLauncher, StartsTheExecutableAgainWithTheSameArguments) {
    // The variable tells the roles apart and passes to each process started from here. Without it
    // this is the test proper, which forks; with it, the marker file decides between the first and
    // the second run.
    const char* dir = std::getenv("VANTOR_TEST_RESTART_DIR");
    if (dir != nullptr) {
        fs::path marker = fs::path(dir) / "restarted";
        if (!fs::exists(marker)) {
            // Must be written before the restart: without it the second process would take itself
            // for the first and restart again without end.
            write_text_file(marker, "");
            auto restarted = restart_launcher();
            // Only reached when the restart failed.
            write_text_file(fs::path(dir) / "error", restarted.error().report());
            // Status 3 reaches the waiting test and fails its check for 0. _Exit leaves at once,
            // so no further test code runs in this process.
            std::_Exit(3);
        }
        // The kernel gives the arguments as one block with a zero byte after each, which is the
        // form compared at the end.
        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Whole or not at all: the first process's test waits for the name.
        write_text_file(fs::path(dir) / "args.part", all);
        fs::rename(fs::path(dir) / "args.part", fs::path(dir) / "args");
        std::_Exit(0);
    }

    TemporaryDir work;
    // Resolved before the fork: the child needs the real path, both to execute and as its first
    // argument.
    auto self = fs::read_symlink("/proc/self/exe");
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::setenv("VANTOR_TEST_RESTART_DIR", work.path().c_str(), 1);
        ::execl(self.c_str(), self.c_str(), "--gtest_filter=RestartLauncher.*", "an argument",
                static_cast<char*>(nullptr));
        // Reached only when execl failed. The child must not return into the test, where it would
        // go on as a second copy of the whole run.
        std::_Exit(127);
    }
    // Waits for the first process only; its status 0 means that the restart worked. The process it
    // started is not a child of this one and cannot be waited for, so the test looks for its file
    // instead.
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(vantor::test::wait_until([&] { return fs::exists(work.path() / "args"); }));
    auto args = read_text_file(work.path() / "args");
    // The zero bytes are added as single characters, since a text literal would end at the first
    // of them. The argument with a space shows that arguments are passed on whole, neither split
    // nor joined.
    EXPECT_EQ(args, self.string() + '\0' + "--gtest_filter=RestartLauncher.*" + '\0' +
                        "an argument" + '\0');
}

}  // namespace
}  // namespace backend::update
