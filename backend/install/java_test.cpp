/*
 * Runs resolve_java against a local HTTP server, a temporary data folder and fake Java programs,
 * and checks the result, the requests made and the labels shown to the user. The fixture points
 * the package service at the server and PATH at an empty folder, so a Java comes only from what a
 * test sets up. Task events collect in a queue that task_history drains, which means each call
 * reports only what happened since the one before. The last test leaves resolution aside and
 * checks the event that carries the resolved path.
 */
#include "backend/install/java.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_config/java_endpoints.hpp"
#include "i18n/text.hpp"
#include "testing/archives.hpp"
#include "testing/fake_java.hpp"
#include "testing/http_server.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "testing/text_file.hpp"
#include "utils/system/logging.hpp"
#include "utils/system/logging_test_support.hpp"

using utils::java::JavaInstallation;

namespace backend::install {
namespace {

using namespace std::chrono_literals;
using bridge::message::InstanceTaskView;
using instance::handle::InstanceHandle;
using instance::instance_metadata::InstanceMetadata;
using instance::java_runtime::JavaRuntime;
using vantor::test::HttpServer;
using vantor::test::ScriptedResponse;
using vantor::test::archives::TarEntry;

// No machine has this Java, so only what a test installs can be found.
constexpr std::string_view VERSION = "99";

// Packs a fake Java under a top folder, with the version output it is to report in a file beside
// the program. The same program bytes can so stand for any version, and the finished archive is
// returned as bytes for the server.
std::string archive_bytes(const std::filesystem::path& dir, const std::string& top,
                          const std::string& reported) {
    auto path = dir / (top + ".tar.gz");
    vantor::test::archives::write_tar_gz(
        path, {{top + "/bin/java", vantor::test::fake_java_bytes(), TarEntry::Type::File, 0755},
               {top + "/bin/java.stderr", vantor::test::java_version_output(reported)}});
    return vantor::test::read_text_file(path);
}

class ResolveJavaTest : public ::testing::Test {
  protected:
    ResolveJavaTest() {
        auto base = server.url("/");
        // PACKAGES starts with a slash, so the base must not end with one; otherwise the requested
        // path would have two and miss the route.
        base.pop_back();
        build_config::java_endpoints::set_azul_api_url(base);
        // By default the service offers nothing, so a test that wants a download has to list an
        // archive or replace this route.
        server.route("GET", PACKAGES, ScriptedResponse::json(200, "[]"));
        metadata.versions.emplace_back();
        metadata.versions.front().java_version = instance::version_metadata::JavaVersion{99};
        // Nothing on PATH either.
        std::filesystem::create_directories(dir.path() / "empty");
        env.set("PATH", (dir.path() / "empty").string());
    }
    // The service address and the language are process-wide, so they are put back for the tests
    // that follow.
    ~ResolveJavaTest() override {
        build_config::java_endpoints::set_azul_api_url(std::nullopt);
        i18n::text::set_lang(i18n::text::Lang::English);
    }

    // An entry that fits by default; a test changes the version or architecture to make it miss.
    // The system is fixed to linux and the architecture defaults to x64, so a match needs the
    // tests to run on such a machine.
    JavaRuntime listed(std::string name, std::string version = std::string(VERSION),
                       std::string arch = "x64") {
        return JavaRuntime{
            name + ".tar.gz", std::move(version),
            "linux",          std::move(arch),
            "tar.gz",         utils::url::parse(server.url("/" + name + ".tar.gz")).value()};
    }
    // The name is the top folder in the archive as well as the file name in the URL, the same one
    // listed() builds.
    void serve_archive(const std::string& name, const std::string& reported = "99.0.1") {
        server.route("GET", "/" + name + ".tar.gz",
                     ScriptedResponse::text(200, archive_bytes(dir.path(), name, reported)));
    }
    std::expected<JavaInstallation, ResolveJavaError> resolve(
        std::optional<std::string> stored = std::nullopt) {
        // Blocks until the task is done, so the metadata member passed by reference outlives it.
        return runtime.block_on(resolve_java(client, metadata, data, task_list, std::move(stored)));
    }
    // The labels the newest Java task showed, in order, and whether it ended
    // finished.
    std::pair<std::vector<std::string>, bool> task_history() {
        std::vector<std::string> labels;
        bool finished = false;
        for (auto& event : events.second.drain()) {
            const auto* tasks = event.get_if<backend::events::InstanceTasks>();
            if (tasks == nullptr || tasks->tasks->empty()) {
                continue;
            }
            // The list keeps the tasks of earlier resolutions in the same test, so the last entry
            // is the one of the newest run.
            const InstanceTaskView& task = tasks->tasks->back();
            EXPECT_EQ(task.kind, bridge::message::TaskKind::Java);
            EXPECT_TRUE(task.counts_bytes);
            // Several events can carry the same label, for example while progress is counted, so
            // repeats in a row are folded into one.
            if (labels.empty() || labels.back() != *task.label) {
                labels.push_back(*task.label);
            }
            // Overwritten by every event, so the state of the last one remains.
            finished = task.finished;
        }
        return {labels, finished};
    }
    std::size_t requests_to(std::string_view path) const {
        std::size_t n = 0;
        for (const auto& r : server.requests()) {
            n += r.path == path;
        }
        return n;
    }

    inline static const std::string PACKAGES = "/metadata/v1/zulu/packages/";
    // Members are initialised in the order they are declared: the folder has to come before the
    // data path built from it, and the event queue before the task list that takes its sender.
    vantor::test::TemporaryDir dir{"vantor-resolve"};
    std::filesystem::path data = dir.path() / "data";
    vantor::test::ScopedEnv env;
    HttpServer server;
    utils::http::Client client =
        utils::http::Client::create(vantor::test::quick_client_options(2s)).value();
    std::pair<backend::events::EventSender, backend::events::EventReceiver> events =
        backend::events::create_event_queue();
    tasks::InstanceTaskList task_list{InstanceHandle{"local:one"}, events.first};
    InstanceMetadata metadata;
    utils::runtime::Runtime runtime{4};
};

// The fake Java lies outside the data folder and PATH, so only the stored path can lead to it.
TEST_F(ResolveJavaTest, AStoredPathThatStillFitsIsUsedWithoutASearch) {
    auto stored = vantor::test::write_fake_java(dir.path() / "custom",
                                                vantor::test::java_version_output("99.0.4"));
    vantor::test::LogCapture log;
    auto found = resolve(stored.string());
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(found->path, stored);
    EXPECT_EQ(found->version, "99.0.4");
    EXPECT_EQ(task_history(), (std::pair<std::vector<std::string>, bool>{
                                  {"Checking Java", "Java is already installed"}, true}));
    EXPECT_FALSE(log.contains("is invalid"));
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(ResolveJavaTest, AnInstalledRuntimeIsFoundWhenTheStoredPathFails) {
    auto managed = vantor::test::write_fake_java(data / "java" / "99",
                                                 vantor::test::java_version_output("99.0.2"));
    // No path, an empty path and a path to nothing all have to end at the managed runtime.
    for (std::optional<std::string> stored :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>((dir.path() / "missing" / "java").string())}) {
        vantor::test::LogCapture log;
        auto found = resolve(stored);
        ASSERT_TRUE(found) << found.error().message();
        EXPECT_EQ(found->path, managed);
        EXPECT_EQ(task_history().first.back(), "Java is already installed");
        // Only a stored path that fails is worth a warning.
        std::size_t warnings = 0;
        for (const auto& line : log.lines()) {
            warnings += line.find("WARN launcher_backend::install - Stored Java path " +
                                  stored.value_or("") +
                                  " is invalid for Java 99; searching for a replacement") !=
                        std::string::npos;
        }
        // Exactly one warning for the missing file, none for the absent or empty path.
        EXPECT_EQ(warnings, stored && !stored->empty() ? 1u : 0u) << stored.value_or("<none>");
    }
}

// Two entries that must be passed over come before the fitting one: the first differs in
// architecture, the second only in the version text, "99.0" against "99".
TEST_F(ResolveJavaTest, AnArchiveTheMetadataListsIsInstalledBeforeTheService) {
    serve_archive("other-arch");
    serve_archive("other-version");
    serve_archive("listed");
    metadata.java_runtimes = {listed("other-arch", "99", "aarch64"),
                              listed("other-version", "99.0"), listed("listed")};
    // Set before the resolution, since the task texts are picked while it runs.
    i18n::text::set_lang(i18n::text::Lang::Russian);
    auto found = resolve("/nonexistent/java");
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(found->path, data / "java" / "99" / "bin" / "java");
    EXPECT_EQ(found->version, "99.0.1");
    EXPECT_EQ(requests_to("/listed.tar.gz"), 1u);
    EXPECT_EQ(requests_to("/other-arch.tar.gz") + requests_to("/other-version.tar.gz"), 0u);
    EXPECT_EQ(requests_to(PACKAGES), 0u);
    // Finishing the task does not change its label, so the unpacking text stays the last one.
    EXPECT_EQ(task_history(),
              (std::pair<std::vector<std::string>, bool>{
                  {"Проверка Java", "Установка Java 99", "Распаковка Java"}, true}));
}

TEST_F(ResolveJavaTest, WithoutAListedArchiveThePackageServiceDecides) {
    auto none = resolve();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "no Java versions available");
    EXPECT_EQ(requests_to(PACKAGES), 1u);
    // The failed download leaves the task unfinished, and the label stays at the installing step
    // because nothing was unpacked.
    EXPECT_EQ(task_history(), (std::pair<std::vector<std::string>, bool>{
                                  {"Checking Java", "Installing Java 99"}, false}));

    serve_archive("zulu99");
    // Replaces the empty list with one package whose download address points back at this server.
    server.route("GET", PACKAGES,
                 ScriptedResponse::json(200, R"([{"name":"zulu99.tar.gz","download_url":")" +
                                                 server.url("/zulu99.tar.gz") + R"("}])"));
    auto found = resolve();
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(found->path, data / "java" / "99" / "bin" / "java");
    EXPECT_TRUE(task_history().second);

    // A listed archive that fails is not followed by the service.
    std::filesystem::remove_all(data / "java");
    // The archive unpacks, but its Java reports 11.0.1 where 99 was asked for, so validation turns
    // it down.
    serve_archive("broken", "11.0.1");
    metadata.java_runtimes = {listed("broken")};
    // The two resolutions above already asked the service, so the count is compared with this
    // value and not with zero.
    auto before = requests_to(PACKAGES);
    auto failed = resolve();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "downloaded Java installation did not pass validation");
    EXPECT_EQ(requests_to(PACKAGES), before);
    EXPECT_FALSE(task_history().second);
}

TEST_F(ResolveJavaTest, TheResolvedPathIsReportedAsText) {
    auto [sender, receiver] = backend::events::create_event_queue();
    // The literal is split after \xff because a hex escape takes in every hex digit that follows,
    // and the d of "dk" is one.
    persist_java_installation(InstanceHandle{"local:one"},
                              std::filesystem::path("/opt/j\xff"
                                                    "dk/bin/java"),
                              sender);
    persist_java_installation(InstanceHandle{"local:two"},
                              JavaInstallation{"17", "/usr/lib/jvm/17/bin/java"}, sender);
    auto sent = receiver.drain();
    ASSERT_EQ(sent.size(), 2u);
    const auto* first = sent[0].get_if<backend::events::JavaResolved>();
    ASSERT_TRUE(first && first->path);
    EXPECT_EQ(first->handle.text, "local:one");
    // The single invalid byte becomes one replacement character and the text around it is kept.
    EXPECT_EQ(**first->path, "/opt/j\uFFFDdk/bin/java");
    const auto* second = sent[1].get_if<backend::events::JavaResolved>();
    ASSERT_TRUE(second && second->path);
    EXPECT_EQ(**second->path, "/usr/lib/jvm/17/bin/java");

    // A closed queue drops the event.
    { auto gone = std::move(receiver); }
    // There is nothing left to read the event from, so the test passes if the call simply returns.
    persist_java_installation(InstanceHandle{"local:one"}, std::filesystem::path("/x"), sender);
}

}  // namespace
}  // namespace backend::install
