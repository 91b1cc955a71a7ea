/*
 * Tests what a manifest fetch reports, what the job around it does when the fetch breaks off, and
 * how cache files are named. The fetch tests run the coroutine to its end against a scripted local
 * HTTP server and look at which side of the result comes back: a manifest, a failure without text,
 * or a failure with text. The job test walks the whole loop by hand: a job puts its event in a
 * queue, the test takes it out and passes it to handle_fetch_finished, and only then can
 * start_fetch request the URL again.
 */
#include "backend/catalog/catalog.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <stdexcept>

#include "testing/http_server.hpp"
#include "testing/temp_dir.hpp"
#include "utils/system/logging.hpp"
#include "utils/system/logging_test_support.hpp"

using backend::events::FetchFailed;
using backend::state::BackendState;
using instance::manifest::InstanceManifest;
using utils::runtime::Task;

namespace backend::catalog {
namespace {

using namespace std::chrono_literals;

// Turns the coroutine into a plain call: block_on holds the test's thread until the result is
// there. Both dereferences assume success, so callers must pass URLs that parse.
struct Fetch {
    utils::runtime::Runtime runtime{2};
    // Declared after the runtime, so it is destroyed before it.
    utils::http::Client client = *utils::http::Client::create();

    FetchResult operator()(const std::string& url, std::chrono::milliseconds timeout = 10s) {
        return runtime.block_on(fetch_backend_catalog(client, *utils::url::parse(url), timeout));
    }
};

const std::string MANIFEST =
    R"({"instances":[{"id":"a","display_name":"A","url":"http://127.0.0.1:1/a.json","sha1":"x",)"
    R"("auth_backend":null,"required_java_version":"17"}]})";

TEST(CatalogFetch, AManifestIsLoaded) {
    vantor::test::HttpServer server;
    server.route("GET", "/m.json", vantor::test::ScriptedResponse::json(200, MANIFEST));
    Fetch fetch;
    auto result = fetch(server.url("/m.json"));
    // get_if gives null when the variant holds a failure, so the assertion must come before the
    // dereference.
    auto* manifest = std::get_if<std::shared_ptr<const InstanceManifest>>(&result);
    ASSERT_NE(manifest, nullptr);
    EXPECT_EQ((*manifest)->instances.at(0).id, "a");
}

TEST(CatalogFetch, UnreachableOrSilentBackendsAreOfflineWithoutText) {
    vantor::test::HttpServer server;
    vantor::test::ScriptedResponse stall;
    // With no headers coming back, the 300ms timeout passed below is what ends this request.
    stall.stall_before_headers = true;
    server.route("GET", "/slow.json", stall);
    // A port nothing listens on: take one from a server that is gone.
    std::string refused;
    {
        // The block destroys this server before the fetch, while the string outside keeps its URL.
        vantor::test::HttpServer gone;
        refused = gone.url("/m.json");
    }
    Fetch fetch;
    // One capture spans both URLs, so the offline line checked after the loop may come from either
    // of them.
    vantor::test::LogCapture log;
    for (const auto& url : {refused, server.url("/slow.json?token=secret")}) {
        auto result = fetch(url, 300ms);
        auto* failed = std::get_if<FetchFailed>(&result);
        ASSERT_NE(failed, nullptr) << url;
        EXPECT_FALSE(failed->error) << url;
    }
    EXPECT_TRUE(log.contains("is offline or timed out"));
    EXPECT_FALSE(log.contains("secret")) << "log lines show URLs without their query";
}

TEST(CatalogFetch, ErrorAnswersAndBadBodiesFailWithTheirText) {
    vantor::test::HttpServer server;
    server.route("GET", "/404.json", vantor::test::ScriptedResponse::text(404, "no"));
    vantor::test::LogCapture log;
    server.route("GET", "/bad.json",
                 vantor::test::ScriptedResponse::json(200, "{\"instances\": 3}"));
    Fetch fetch;
    // The two paths fail at different points: the first by its status, the second with status 200
    // and valid JSON in which "instances" is a number instead of a list. Both end with the same
    // prefix in their text.
    for (const auto& path : {"/404.json?key=secret", "/bad.json"}) {
        auto result = fetch(server.url(path));
        auto* failed = std::get_if<FetchFailed>(&result);
        ASSERT_NE(failed, nullptr) << path;
        ASSERT_TRUE(failed->error) << path;
        EXPECT_TRUE(
            (*failed->error)->starts_with("network request failed while fetching manifest: "))
            << **failed->error;
        EXPECT_EQ((*failed->error)->find("secret"), std::string::npos) << **failed->error;
    }
    EXPECT_FALSE(log.contains("secret"));
}

// The co_return is never reached, but it makes this function a coroutine. The exception is
// therefore raised when the job awaits the fetch, not while the argument for fetch_job is being
// built.
Task<FetchResult> throwing_fetch() {
    throw std::runtime_error("broken fetch");
    co_return FetchFailed{};
}

// One hour is far beyond the 20s that next_event waits, so within the test only the abort can end
// this fetch.
Task<FetchResult> endless_fetch() {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 1h);
    co_await timer.async_wait(boost::asio::use_awaitable);
    co_return FetchFailed{};
}

// The next event; none when nothing came in time.
Task<std::optional<backend::events::BackendEvent>> next_event(
    backend::events::EventReceiver& events) {
    using namespace boost::asio::experimental::awaitable_operators;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 20s);
    // The first side to finish cancels the other; index 0 is the queue, index 1 the timer. A job
    // that never reports thus fails the test after 20s instead of hanging it.
    auto first = co_await (events.recv() || timer.async_wait(boost::asio::use_awaitable));
    if (first.index() != 0) {
        co_return std::nullopt;
    }
    co_return std::get<0>(std::move(first));
}

// A fetch job that ends without a result (it throws, or it is aborted) still
// reports a failure, so its URL is not left in flight and the next refresh
// fetches it.
TEST(CatalogFetch, AJobThatEndsWithoutAResultStillReleasesItsUrl) {
    vantor::test::HttpServer server;
    server.route("GET", "/m.json", vantor::test::ScriptedResponse::json(200, MANIFEST));
    vantor::test::TemporaryDir dir;
    utils::runtime::Runtime runtime(2);
    BackendState state(dir.path(), *utils::http::Client::create(), runtime.executor());
    auto url = *utils::url::parse(server.url("/m.json"));
    auto [events, event_queue] = backend::events::create_event_queue();
    auto [frontend, messages] = utils::channel::unbounded<bridge::message::MessageToFrontend>();
    vantor::test::LogCapture log;

    for (bool abort : {false, true}) {
        SCOPED_TRACE(abort ? "aborted" : "throws");
        // Sets up by hand the state of a running fetch, because the job is spawned directly with a
        // fake fetch. The second round needs this again, since the first one leaves the entry
        // Loaded.
        state.catalog[url].status = state::FetchStatus::Loading;
        state.fetches_in_flight.insert(url.as_str());
        auto job = utils::runtime::spawn(
            runtime.executor(), fetch_job(abort ? endless_fetch() : throwing_fetch(), url, events));
        if (abort) {
            // The abort can arrive before the job has taken its first step or while it waits on
            // the timer; the event is expected either way.
            job.abort();
        }
        auto event = runtime.block_on(next_event(event_queue));
        ASSERT_TRUE(event);
        auto* finished = std::get_if<backend::events::FetchFinished>(&event->value);
        ASSERT_NE(finished, nullptr);
        EXPECT_EQ(finished->url, url);
        auto* failed = std::get_if<FetchFailed>(&finished->result);
        ASSERT_NE(failed, nullptr);
        ASSERT_TRUE(failed->error);
        EXPECT_EQ(**failed->error, FETCH_ENDED_EARLY);
        // Moves the result out of the event, so the checks through `failed`, which points into it,
        // come first.
        handle_fetch_finished(state, url, std::move(finished->result), frontend);
        EXPECT_TRUE(state.fetches_in_flight.empty());
        EXPECT_EQ(state.catalog[url].status, state::FetchStatus::Failed);

        // Counted before the restart: exactly one more request shows that the URL was free again.
        // Had it still been in flight, no job would start and next_event would come back empty.
        auto requests = server.request_count();
        start_fetch(state, url, events);
        event = runtime.block_on(next_event(event_queue));
        ASSERT_TRUE(event);
        finished = std::get_if<backend::events::FetchFinished>(&event->value);
        ASSERT_NE(finished, nullptr);
        handle_fetch_finished(state, url, std::move(finished->result), frontend);
        EXPECT_EQ(state.catalog[url].status, state::FetchStatus::Loaded);
        EXPECT_EQ(server.request_count(), requests + 1);
    }
    EXPECT_TRUE(log.contains("broken fetch"));
}

TEST(CatalogCache, TheNameDependsOnlyOnTheUrlText) {
    auto path = catalog_cache_path("/data", "https://example.invalid/data/instance_manifest.json");
    EXPECT_EQ(path.parent_path(), std::filesystem::path("/data/catalog_cache"));
    // 40 hex digits of the SHA-1 plus the 5 characters of ".json".
    EXPECT_EQ(path.filename().string().size(), 45u);
    EXPECT_TRUE(path.filename().string().ends_with(".json"));
    // The well-known SHA-1 of "abc", which pins the hash to the bare text. With another naming
    // scheme, files cached earlier would no longer be found.
    EXPECT_EQ(catalog_cache_path("/data", "abc").filename(),
              "a9993e364706816aba3e25717850c26c9cd0d89d.json");
    EXPECT_NE(catalog_cache_path("/data", "abc"), catalog_cache_path("/data", "abd"));
}

}  // namespace
}  // namespace backend::catalog
