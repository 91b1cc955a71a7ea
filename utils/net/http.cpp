/*
 * Runs HTTP requests on libcurl's multi interface and offers them as Asio coroutines. Each client
 * starts one engine thread that owns the multi handle; other threads reach it by queueing commands
 * and waking its poll. `Client::send` configures an easy handle, queues it and suspends until the
 * callbacks have stored the final headers. The `Response` then draws body bytes from a bounded
 * buffer: a full buffer pauses curl, and taking bytes queues a resume. A handle must be fully
 * configured before it is queued, because the engine thread drives it from then on. Dropping a
 * response or its awaiting coroutine early cancels the transfer.
 */
#include "utils/net/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "utils/async/runtime.hpp"

namespace utils::http {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using Kind = Error::Kind;

namespace {

// A streamed body holds at most this much before the transfer pauses.
constexpr std::size_t MAX_BUFFERED = 2 * 1024 * 1024;
// What curl reads from a connection at once, and so the largest piece it
// hands over: fewer, larger pieces cost fewer calls and locks per byte.
constexpr long RECEIVE_BUFFER = 64 * 1024;
// How long an idle connection stays open for reuse.
constexpr long IDLE_CONNECTION_SECONDS = 90;

// Returns a view into `s`, so the result is valid only as long as the underlying characters. Line
// ends are cut at the back only, where curl's header lines carry them: "  text/html\r\n" becomes
// "text/html", and a bare "\r\n" becomes empty, which `on_header` takes as the end of a header
// block.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

std::string_view kind_name(Kind kind) {
    switch (kind) {
        case Kind::Builder:
            return "Builder";
        case Kind::Scheme:
            return "Scheme";
        case Kind::Connect:
            return "Connect";
        case Kind::Request:
            return "Request";
        case Kind::Timeout:
            return "Timeout";
        case Kind::Redirect:
            return "Redirect";
        case Kind::Status:
            return "Status";
        case Kind::Body:
            return "Body";
        case Kind::Decode:
            return "Decode";
        case Kind::Aborted:
            return "Aborted";
    }
    return "Unknown";
}

// Messages and logs never show the user name and password of a URL.
std::string display_url(std::string_view text) {
    auto parsed = url::parse(text);
    return parsed ? parsed->without_userinfo() : std::string(text);
}

Error make_error(Kind kind, std::string_view url, std::vector<std::string> causes = {}) {
    Error error;
    error.kind = kind;
    error.url = display_url(url);
    error.causes = std::move(causes);
    return error;
}

// curl_global_init has to come before other curl use, and clients may be created from several
// threads at once, hence the once flag.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// Names compare without regard to case. With repeated headers the first one wins; later values can
// be reached only by walking `headers`.
std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (boost::beast::iequals(key, name))
            return value;
    }
    return std::nullopt;
}

// A code Beast has no reason for still gets a readable text: 404 gives "404 Not Found", while 299
// gives "299 <unknown status code>".
std::string status_text(unsigned status) {
    auto reason = boost::beast::http::obsolete_reason(boost::beast::http::int_to_status(status));
    if (reason == "<unknown-status>")
        return fmt::format("{} <unknown status code>", status);
    return fmt::format("{} {}", status, std::string_view(reason.data(), reason.size()));
}

std::string Error::message() const {
    std::string text;
    // Cleared for the kinds whose text stands without a URL; the URL is still part of `debug`.
    bool with_url = true;
    switch (kind) {
        case Kind::Builder:
            text = "builder error";
            break;
        case Kind::Scheme:
            text = "URL scheme is not allowed";
            break;
        case Kind::Connect:
        case Kind::Request:
            text = "error sending request";
            break;
        case Kind::Timeout:
            text = "operation timed out";
            with_url = false;
            break;
        case Kind::Redirect:
            text = "error following redirect";
            break;
        case Kind::Status: {
            // A 404 reads "HTTP status client error (404 Not Found) for url (...)"; from 500 on
            // the word is "server".
            auto code = status().value_or(0);
            text = fmt::format("HTTP status {} error ({})", code < 500 ? "client" : "server",
                               status_text(code));
            break;
        }
        case Kind::Body:
            text = "request or response body error";
            with_url = false;
            break;
        case Kind::Decode:
            text = "error decoding response body";
            with_url = false;
            break;
        case Kind::Aborted:
            text = "operation was aborted";
            with_url = false;
            break;
    }
    if (with_url && !url.empty())
        text += fmt::format(" for url ({})", url);
    return text;
}

std::string Error::debug() const {
    std::string text = fmt::format("Error {{ kind: {}, url: \"{}\"", kind_name(kind), url);
    if (auto code = status())
        text += fmt::format(", status: {}", *code);
    if (is_connect())
        text += ", connect: true";
    if (!causes.empty()) {
        text += ", source: [";
        for (std::size_t i = 0; i < causes.size(); ++i) {
            if (i > 0)
                text += ", ";
            // Causes are free text, so quotes and backslashes are escaped to keep the end of each
            // quoted item recognisable: bad "x" is printed as "bad \"x\"".
            std::string escaped;
            for (char c : causes[i]) {
                if (c == '"' || c == '\\')
                    escaped += '\\';
                escaped += c;
            }
            text += fmt::format("\"{}\"", escaped);
        }
        text += "]";
    }
    text += " }";
    return text;
}

Error Error::decode(std::string_view url, std::string cause) {
    return make_error(Kind::Decode, url, {std::move(cause)});
}

Request Request::get(std::string_view url) {
    Request request;
    request.url = std::string(url);
    return request;
}

Request Request::post_json(std::string_view url, std::string json) {
    Request request;
    request.method = "POST";
    request.url = std::string(url);
    request.body = std::move(json);
    request.headers.emplace_back("Content-Type", "application/json");
    return request;
}

Request Request::post_form(std::string_view url,
                           std::span<const std::pair<std::string, std::string>> fields) {
    Request request;
    request.method = "POST";
    request.url = std::string(url);
    request.body = url::form_urlencoded(fields);
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    return request;
}

// Appends and does not replace. Setting Content-Type on a request made by `post_json` therefore
// leaves two entries, and both go into the list given to curl.
Request& Request::header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

// ---------------------------------------------------------------------------
// One transfer: shared by the engine thread (curl callbacks) and the awaiting
// side. Everything both touch is under `mutex`.

enum class WaitFor { Headers, Chunk };

// The body bytes the reader has not taken yet, with the sizes of the pieces
// curl handed them over in. A batch swaps the whole buffer for the reader's
// own, so storage goes back and forth instead of being allocated per piece;
// a single piece is copied from the front.
class BodyBuffer {
  public:
    // Bytes before `taken_` are already handed out but not yet erased, so they must not count
    // towards the buffer limit or the wake-up threshold.
    std::size_t size() const { return bytes_.size() - taken_; }
    bool empty() const { return size() == 0; }

    // Keeps the rule that the lengths in `pieces_` add up to `size()`; `take_piece` relies on it
    // when it cuts from the front.
    void append(const char* data, std::size_t length) {
        bytes_.append(data, length);
        pieces_.push_back(length);
    }

    // Hands everything over in `into`, whose storage stays here.
    void take_all(std::string& into) {
        // Bytes already given out by `take_piece` have to go first, or the swap would deliver them
        // a second time.
        if (taken_ > 0) {
            bytes_.erase(0, taken_);
            taken_ = 0;
        }
        into.clear();
        std::swap(into, bytes_);
        pieces_.clear();
    }

    // Hands the first piece over in `into`.
    void take_piece(std::string& into) {
        // The last piece is all that is left, so swapping the storage replaces a copy. An empty
        // buffer also ends here and yields an empty `into`.
        if (pieces_.size() <= 1) {
            take_all(into);
            return;
        }
        const std::size_t length = pieces_.front();
        pieces_.pop_front();
        into.assign(bytes_, taken_, length);
        taken_ += length;
        // The front goes once it outweighs the rest: each byte moves about once.
        if (taken_ >= size()) {
            bytes_.erase(0, taken_);
            taken_ = 0;
        }
    }

  private:
    std::string bytes_;
    std::size_t taken_ = 0;
    std::deque<std::size_t> pieces_;
};

struct Transfer {
    std::shared_ptr<Engine> engine;  // keeps the engine running while this exists
    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;
    std::string request_url;
    // curl keeps a pointer to this array, so it must live as long as `easy`; the destructor body
    // cleans up the handle while the array still exists.
    char error_buffer[CURL_ERROR_SIZE] = {};
    std::optional<std::chrono::milliseconds> stall_timeout;

    // Engine thread only.
    Clock::time_point last_activity = Clock::now();
    bool follow_redirects = true;
    // Headers of the answer being received. They are collected without the lock and move to
    // `headers` only once the answer proves to be the final one, so the awaiting side does not see
    // those of a redirect that is being followed.
    Headers pending_headers;
    curl_off_t uploaded = 0;

    std::mutex mutex;
    bool headers_ready = false;
    std::uint16_t status = 0;
    Headers headers;
    std::string final_url;
    BodyBuffer body;
    // A reader waiting for body bytes is woken once this many have come.
    std::size_t wake_at = 1;
    // The wait for the headers is one for `wake_at` body bytes too.
    bool headers_wait_for_body = false;
    bool paused = false;
    bool done = false;
    bool cancelled = false;
    std::optional<Error> error;
    // The suspended await, if any.
    std::shared_ptr<runtime::Waiter> waiter;
    WaitFor waiting_for = WaitFor::Headers;

    // Runs on whichever thread drops the last reference. The engine's `active` set holds one while
    // the handle is attached, so the handle has left the multi handle by now. The handle goes
    // before the list because it still points to it.
    ~Transfer() {
        if (easy)
            curl_easy_cleanup(easy);
        if (header_list)
            curl_slist_free_all(header_list);
    }

    // An ended or cancelled transfer satisfies both kinds of wait, so a waiter cannot hang on it.
    // A plain header wait needs just the headers. With `headers_wait_for_body` and `wake_at` 4096,
    // headers plus 1000 body bytes are not enough; the wait goes on until 4096 bytes are there,
    // the transfer pauses or it ends.
    bool ready_locked(WaitFor what) const {
        if (done || cancelled)
            return true;
        if (what == WaitFor::Headers && (!headers_ready || !headers_wait_for_body))
            return headers_ready;
        // A paused transfer gets nothing more until the reader takes what is there.
        return body.size() >= wake_at || paused;
    }

    // Called with the lock held; the returned waiter is woken after unlocking.
    std::shared_ptr<runtime::Waiter> take_ready_waiter_locked() {
        // Moving the pointer out empties the slot, so one suspended await is woken at most once,
        // even when headers, body and end arrive in quick succession.
        if (waiter && ready_locked(waiting_for))
            return std::move(waiter);
        return {};
    }

    void cancel();
};

// Commands from other threads to the engine thread.
struct Command {
    // `send` queues Add, `take_batch` queues Resume once a paused buffer has been emptied or
    // reduced, and Remove comes from a dropped response or an abandoned await.
    enum class Type { Add, Remove, Resume } type;
    std::shared_ptr<Transfer> transfer;
};

// The part of the engine the thread itself owns a share of, so it can end
// on its own even when the last reference to the engine is dropped on it.
struct EngineCore {
    CURLM* multi = nullptr;
    std::mutex mutex;
    std::vector<Command> commands;
    bool stopping = false;

    ~EngineCore() {
        if (multi)
            curl_multi_cleanup(multi);
    }

    void push(Command command) {
        {
            std::lock_guard lock(mutex);
            commands.push_back(std::move(command));
        }
        // Ends the engine's poll early; without it a command could lie in the queue for up to the
        // one second the poll may last. The wake-up is one of the few multi calls curl allows from
        // another thread.
        curl_multi_wakeup(multi);
    }

    void run();
};

namespace {

// Engine threads whose last transfer was released on the thread itself: a
// thread cannot join itself, so it is handed over here and joined by the
// next client made, or when the process ends. No engine thread is ever left
// running on its own.
class EngineThreads {
  public:
    static EngineThreads& instance() {
        static EngineThreads threads;
        return threads;
    }

    void adopt(std::thread thread) {
        std::lock_guard lock(mutex_);
        ended_.push_back(std::move(thread));
    }

    // Such a thread has nothing left to do but return.
    void join_ended() {
        // The list is swapped out so that joining happens without the lock; an engine thread
        // calling `adopt` meanwhile is not held up by a join.
        std::vector<std::thread> ended;
        {
            std::lock_guard lock(mutex_);
            ended.swap(ended_);
        }
        for (auto& thread : ended)
            thread.join();
    }

    ~EngineThreads() { join_ended(); }

  private:
    std::mutex mutex_;
    std::vector<std::thread> ended_;
};

}  // namespace

struct Engine {
    std::shared_ptr<EngineCore> core;
    std::thread thread;

    // Reached when neither a client nor a transfer refers to the engine any more. The thread holds
    // its own share of `core`, so the multi handle stays valid until `run` has returned, even if
    // this object is gone first.
    ~Engine() {
        {
            std::lock_guard lock(core->mutex);
            core->stopping = true;
        }
        curl_multi_wakeup(core->multi);
        // Joining from the engine thread itself would be a deadlock, and destroying a thread
        // object that is still joinable ends the process, so the handle is moved out instead.
        if (thread.get_id() == std::this_thread::get_id()) {
            // The last transfer was released on the engine thread itself; it
            // sees `stopping` and ends after this returns.
            EngineThreads::instance().adopt(std::move(thread));
        } else {
            thread.join();
        }
    }
};

// Only marks the transfer and wakes its waiter. curl stops when a callback next sees the flag or
// when a Remove command is handled, which is why callers that give up a transfer push Remove as
// well.
void Transfer::cancel() {
    std::shared_ptr<runtime::Waiter> resume;
    {
        std::lock_guard lock(mutex);
        cancelled = true;
        resume = std::move(waiter);
    }
    if (resume)
        resume->wake();
}

namespace {

void finish(Transfer& transfer, std::optional<Error> error) {
    std::shared_ptr<runtime::Waiter> resume;
    {
        std::lock_guard lock(transfer.mutex);
        // The first end counts; a later call must not overwrite the error a reader may already
        // have seen.
        if (transfer.done)
            return;
        transfer.done = true;
        // Cancelling takes precedence over whatever curl reported. It also covers Remove, which
        // passes no error: without this an abandoned transfer would look like a body that ended
        // normally.
        if (transfer.cancelled) {
            transfer.error = make_error(Kind::Aborted, transfer.request_url);
        } else {
            transfer.error = std::move(error);
        }
        // The waiter is taken under the lock but woken after it, so code that runs on waking can
        // lock the transfer straight away.
        resume = transfer.take_ready_waiter_locked();
    }
    if (resume)
        resume->wake();
}

std::string os_error_text(long os_errno) {
    return fmt::format("{} (os error {})", std::strerror(static_cast<int>(os_errno)), os_errno);
}

// Turns curl's result into the error kinds callers tell apart.
std::optional<Error> classify(Transfer& transfer, CURLcode code) {
    if (code == CURLE_OK)
        return std::nullopt;
    bool headers_ready;
    {
        std::lock_guard lock(transfer.mutex);
        if (transfer.cancelled)
            return make_error(Kind::Aborted, transfer.request_url);
        headers_ready = transfer.headers_ready;
    }
    std::vector<std::string> causes;
    causes.emplace_back(curl_easy_strerror(code));
    if (transfer.error_buffer[0] != '\0' && causes.front() != transfer.error_buffer) {
        causes.emplace_back(trim(transfer.error_buffer));
    }
    long os_errno = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_OS_ERRNO, &os_errno);
    if (os_errno != 0)
        causes.push_back(os_error_text(os_errno));
    long redirects = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_REDIRECT_COUNT, &redirects);
    curl_off_t connect_time = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_CONNECT_TIME_T, &connect_time);

    // Captures `causes` by reference, so a phrase added in the switch below is included as long as
    // it is added before the call.
    auto error = [&](Kind kind) { return make_error(kind, transfer.request_url, causes); };
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: {
            auto e = error(Kind::Timeout);
            // The flag is true only if curl recorded no connect time and no final headers came,
            // that is, if time ran out before a connection was known to exist.
            e.source = Error::TimeoutPhase{connect_time == 0 && !headers_ready};
            return e;
        }
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
            if (code == CURLE_COULDNT_CONNECT)
                causes.emplace_back("connection error");
            return error(Kind::Connect);
        case CURLE_TOO_MANY_REDIRECTS:
            return error(Kind::Redirect);
        case CURLE_UNSUPPORTED_PROTOCOL:
            // The first URL's scheme was checked before sending: here curl
            // refused a redirect's target (counted once curl takes it up), or
            // the answer was no HTTP at all.
            if (redirects > 0)
                return error(Kind::Redirect);
            break;
        case CURLE_URL_MALFORMAT:
            return error(Kind::Builder);
        case CURLE_BAD_CONTENT_ENCODING:
            return error(Kind::Decode);
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
            causes.emplace_back("connection closed before message completed");
            break;
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
            if (os_errno == ECONNRESET) {
                causes.emplace_back("connection reset");
            } else if (os_errno == EPIPE) {
                causes.emplace_back("broken pipe");
            } else if (os_errno == ECONNABORTED) {
                causes.emplace_back("connection aborted");
            } else {
                causes.emplace_back("connection error");
            }
            break;
        default:
            break;
    }
    // What is left is told apart by progress: once a response has been handed out the failure
    // belongs to its body, before that to the request.
    return error(headers_ready ? Kind::Body : Kind::Request);
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    std::string_view line(data, length);
    transfer.last_activity = Clock::now();
    {
        std::lock_guard lock(transfer.mutex);
        // Returning less than `length` makes curl fail the transfer; `classify` then sees
        // `cancelled` and reports Aborted instead of a write error.
        if (transfer.cancelled)
            return 0;
        if (transfer.headers_ready)
            return length;  // trailers
    }
    if (line.starts_with("HTTP/")) {
        // A new answer begins: an interim 1xx or a redirect came before.
        transfer.pending_headers.clear();
        return length;
    }
    if (!trim(line).empty()) {
        auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            transfer.pending_headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                                  std::string(trim(line.substr(colon + 1))));
        }
        return length;
    }
    // The end of one answer's headers: final unless it is an interim answer
    // or a redirect that curl is about to follow.
    long status = 0;
    // The blank line closes a block. For a followed redirect the blocks might be 302 with
    // Location, then 200: the first returns here without publishing anything, the next status line
    // clears its headers, and the second block is published. With redirects off, the 302 itself is
    // the final answer.
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200)
        return length;
    const bool will_follow = transfer.follow_redirects && status >= 300 && status < 400 &&
                             status != 304 && find_header(transfer.pending_headers, "Location");
    if (will_follow)
        return length;
    char* effective = nullptr;
    curl_easy_getinfo(transfer.easy, CURLINFO_EFFECTIVE_URL, &effective);
    std::shared_ptr<runtime::Waiter> resume;
    {
        std::lock_guard lock(transfer.mutex);
        transfer.headers_ready = true;
        transfer.status = static_cast<std::uint16_t>(status);
        // From here on, header lines are trailers and are dropped by the `headers_ready` check
        // above, so `headers` no longer changes.
        transfer.headers = std::move(transfer.pending_headers);
        transfer.final_url = display_url(effective ? effective : transfer.request_url);
        resume = transfer.take_ready_waiter_locked();
    }
    if (resume)
        resume->wake();
    return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    transfer.last_activity = Clock::now();
    std::shared_ptr<runtime::Waiter> resume;
    bool paused;
    {
        std::lock_guard lock(transfer.mutex);
        if (transfer.cancelled)
            return CURL_WRITEFUNC_ERROR;
        if (!transfer.headers_ready) {
            // Body of an answer whose headers were not taken as final (an
            // unfollowed redirect's body, say): nothing waits for it.
            return length;
        }
        // An empty buffer accepts a piece of any size, so a pause implies that there are bytes to
        // take. This matters because `take_batch` clears `paused` only when it takes bytes; a
        // pause with nothing buffered would not be lifted.
        if (!transfer.body.empty() && transfer.body.size() + length > MAX_BUFFERED) {
            // curl hands the same bytes again once resumed.
            transfer.paused = true;
        } else {
            transfer.body.append(data, length);
        }
        paused = transfer.paused;
        resume = transfer.take_ready_waiter_locked();
    }
    if (resume)
        resume->wake();
    return paused ? CURL_WRITEFUNC_PAUSE : length;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
    // curl calls this regularly even when no data moves, which lets a cancellation stop a transfer
    // whose other callbacks are silent. A nonzero return aborts it.
    auto& transfer = *static_cast<Transfer*>(user);
    // Bytes going out count as activity for the stall limit too.
    if (ulnow != transfer.uploaded) {
        transfer.uploaded = ulnow;
        transfer.last_activity = Clock::now();
    }
    std::lock_guard lock(transfer.mutex);
    return transfer.cancelled ? 1 : 0;
}

}  // namespace

void EngineCore::run() {
    std::set<std::shared_ptr<Transfer>> active;
    // The single way out of `active`. A transfer that has already left is ignored, so a Remove
    // arriving after curl finished does no harm.
    auto remove = [&](const std::shared_ptr<Transfer>& transfer, std::optional<Error> error) {
        auto it = active.find(transfer);
        if (it == active.end())
            return;
        // Detach before releasing: dropping the last reference runs curl_easy_cleanup, which must
        // not happen to a handle still in the multi handle. `keep` holds the transfer until
        // `finish` is through.
        curl_multi_remove_handle(multi, transfer->easy);
        auto keep = *it;
        active.erase(it);
        finish(*keep, std::move(error));
    };

    for (;;) {
        std::vector<Command> pending;
        bool stop;
        {
            std::lock_guard lock(mutex);
            pending.swap(commands);
            stop = stopping;
        }
        // Commands are handled in the order they were pushed, so an Add and a Remove in the same
        // batch start the transfer and take it out again.
        for (auto& command : pending) {
            auto& transfer = command.transfer;
            switch (command.type) {
                case Command::Type::Add:
                    if (curl_multi_add_handle(multi, transfer->easy) == CURLM_OK) {
                        // The stall limit counts from here, not from the object's creation, so
                        // time spent in the queue is not charged to the server.
                        transfer->last_activity = Clock::now();
                        active.insert(transfer);
                    } else {
                        finish(*transfer, make_error(Kind::Builder, transfer->request_url,
                                                     {"could not start the transfer"}));
                    }
                    break;
                case Command::Type::Remove:
                    remove(transfer, std::nullopt);
                    break;
                case Command::Type::Resume:
                    if (active.contains(transfer)) {
                        // Restarts the stall clock, or the time the reader took would count as
                        // silence from the server. The unpause can call `on_body` before it
                        // returns, so the transfer's mutex must not be held here.
                        transfer->last_activity = Clock::now();
                        curl_easy_pause(transfer->easy, CURLPAUSE_CONT);
                    }
                    break;
            }
        }
        // Dropping these references may destroy the engine on this very thread, which sets
        // `stopping`. The value in `stop` was read earlier, so the next round acts on it; the
        // wake-up from `~Engine` keeps the poll short.
        pending.clear();
        if (stop && active.empty())
            return;

        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            Transfer* raw = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &raw);
            // Copied out before `remove`, since curl invalidates the message once its handle
            // leaves the multi handle.
            const CURLcode code = message->data.result;
            // The private pointer is raw; looking it up in `active` gives back a counted reference
            // to hold during classification.
            auto it = std::find_if(active.begin(), active.end(),
                                   [raw](const auto& t) { return t.get() == raw; });
            if (it == active.end())
                continue;
            auto transfer = *it;
            remove(transfer, classify(*transfer, code));
        }

        // Our own stall limit: millisecond precision, and a transfer paused
        // for a slow reader is not stalled.
        const auto now = Clock::now();
        // The poll lasts one second or until the nearest stall deadline, whichever is sooner. With
        // a limit of 30 s and the last byte 29.4 s ago it is 600 ms. Rounding up turns the last
        // 0.4 ms into 1 instead of 0, which would spin.
        auto wait = std::chrono::milliseconds(1000);
        std::vector<std::shared_ptr<Transfer>> stalled;
        for (const auto& transfer : active) {
            if (!transfer->stall_timeout)
                continue;
            bool paused;
            {
                std::lock_guard lock(transfer->mutex);
                paused = transfer->paused;
            }
            if (paused)
                continue;
            auto deadline = transfer->last_activity + *transfer->stall_timeout;
            if (deadline <= now) {
                // Collected first and removed after the loop, because `remove` erases from the set
                // being walked.
                stalled.push_back(transfer);
            } else {
                wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
            }
        }
        for (auto& transfer : stalled) {
            auto error = make_error(
                Kind::Timeout, transfer->request_url,
                {fmt::format("no data received for {} ms", transfer->stall_timeout->count()),
                 "operation timed out"});
            curl_off_t connect_time = 0;
            curl_easy_getinfo(transfer->easy, CURLINFO_CONNECT_TIME_T, &connect_time);
            {
                std::lock_guard lock(transfer->mutex);
                error.source = Error::TimeoutPhase{connect_time == 0 && !transfer->headers_ready};
            }
            remove(transfer, std::move(error));
        }
        if (!stalled.empty())
            wait = std::chrono::milliseconds(0);
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
}

// ---------------------------------------------------------------------------
// Awaiting a transfer.

namespace {

// Removes a transfer whose awaiting coroutine went away: cancelled, or
// destroyed without resuming when its runtime was torn down.
struct AbandonUnlessResumed {
    std::shared_ptr<Transfer> transfer;
    bool resumed = false;

    // Also runs when a suspended coroutine frame is destroyed, where no code after the await is
    // reached. The engine's own reference would otherwise keep the transfer going with nobody to
    // read it.
    ~AbandonUnlessResumed() {
        if (!resumed) {
            transfer->cancel();
            transfer->engine->core->push({Command::Type::Remove, transfer});
        }
    }
};

// Suspends until `what` is ready or the transfer ended; a cancellation of
// the awaiting coroutine cancels the transfer and completes the wait (the
// caller sees `cancelled`). The engine thread wakes the waiter; the runtime
// keeps that safe against its own teardown.
asio::awaitable<void> wait_for(std::shared_ptr<Transfer> transfer, WaitFor what) {
    auto waiter = runtime::Waiter::make();
    {
        std::lock_guard lock(transfer->mutex);
        // The check and the storing of the waiter share one lock, so the engine cannot finish in
        // between and leave the wait without a wake-up. There is one slot for a waiter, so a
        // transfer can have only one suspended await at a time.
        if (transfer->ready_locked(what))
            co_return;
        transfer->waiting_for = what;
        transfer->waiter = waiter;
    }
    // Created after the early return, so a wait that is already satisfied does not cancel the
    // transfer.
    AbandonUnlessResumed guard{transfer};
    try {
        co_await waiter->wait();
        guard.resumed = true;
    } catch (const boost::system::system_error& e) {
        // An abort is swallowed but `resumed` stays false, so the guard cancels the transfer on
        // leaving and the caller finds `cancelled` set. Other errors pass through, and the guard
        // cancels then too.
        if (e.code() != asio::error::operation_aborted)
            throw;
    }
}

}  // namespace

// ---------------------------------------------------------------------------

std::expected<Client, Error> Client::create(ClientOptions options) {
    global_init();
    EngineThreads::instance().join_ended();
    auto core = std::make_shared<EngineCore>();
    core->multi = curl_multi_init();
    if (!core->multi)
        return std::unexpected(make_error(Kind::Builder, "", {"curl_multi_init failed"}));
    // Connections are kept and reused across the transfers of one client.
    curl_multi_setopt(core->multi, CURLMOPT_MAXCONNECTS, 64L);
    auto engine = std::make_shared<Engine>();
    engine->core = core;
    try {
        engine->thread = std::thread([core] { core->run(); });
    } catch (const std::exception& e) {
        return std::unexpected(make_error(Kind::Builder, "", {e.what()}));
    }
    return Client(std::move(engine), std::move(options));
}

namespace {

// An absent limit becomes 0, with which curl applies no overall limit and its built-in connect
// timeout. A given limit is raised to at least 1 ms, so that a limit of zero is not read as
// "none".
long to_ms(std::optional<std::chrono::milliseconds> value) {
    return value ? static_cast<long>(std::max<std::int64_t>(1, value->count())) : 0L;
}

template <class T>
T pick(const std::optional<T>& override_value, const T& client_value) {
    // A value set on the request wins even if it is false: a request can switch off redirects that
    // the client allows.
    return override_value ? *override_value : client_value;
}

}  // namespace

asio::awaitable<std::expected<Response, Error>> Client::send(Request request) const {
    auto parsed = url::parse(request.url);
    if (!parsed) {
        co_return std::unexpected(
            make_error(Kind::Builder, request.url, {std::string(parsed.error().message())}));
    }
    if (!parsed->is_http()) {
        co_return std::unexpected(
            make_error(Kind::Scheme, parsed->as_str(),
                       {fmt::format("the scheme \"{}\" is not http or https", parsed->scheme())}));
    }

    // Until the Add command below, this coroutine alone uses the transfer, so no lock is taken. On
    // an early return its destructor frees the handle and the header list.
    auto transfer = std::make_shared<Transfer>();
    transfer->engine = engine_;
    transfer->request_url = parsed->as_str();
    transfer->easy = curl_easy_init();
    if (!transfer->easy) {
        co_return std::unexpected(
            make_error(Kind::Builder, transfer->request_url, {"curl_easy_init failed"}));
    }
    CURL* easy = transfer->easy;
    const auto& limits = request.limits;
    const bool follow = pick(limits.follow_redirects, options_.follow_redirects);
    transfer->follow_redirects = follow;
    transfer->stall_timeout = pick(limits.stall_timeout, options_.stall_timeout);
    if (request.wait_for_body > 0) {
        transfer->headers_wait_for_body = true;
        // Capped because the buffer pauses at that size; a larger threshold could not be met by
        // size alone.
        transfer->wake_at = std::min(request.wait_for_body, MAX_BUFFERED);
    }

    curl_easy_setopt(easy, CURLOPT_URL, transfer->request_url.c_str());
    // Raw pointers are enough here and for the callbacks: `active` owns the transfer for as long
    // as its handle is attached.
    curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error_buffer);
    // Keeps curl from using signals for timeouts, which is not workable with several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(options_.max_redirects));
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    // Offers HTTP/2 over TLS only; plain http stays with HTTP/1.1.
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    // Keeps a proxy's answer to CONNECT away from `on_header`, which should see only answers to
    // the request itself.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     to_ms(pick(limits.connect_timeout, options_.connect_timeout)));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, to_ms(pick(limits.timeout, options_.timeout)));
    curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, IDLE_CONNECTION_SECONDS);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, RECEIVE_BUFFER);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    // curl does not call the progress function unless this is switched off, and both upload
    // activity and cancellation of a silent transfer depend on it.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, transfer.get());

    if (request.method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (request.method == "POST") {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
    } else {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
        // The size must be set before the copy: without it curl measures the body up to the first
        // zero byte and would cut binary data short.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, request.body->data());
    } else if (request.method == "POST") {
        // A POST without a body still needs an explicit empty one, or curl would try to read the
        // data from its read callback.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
        curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, "");
    }
    // No "Expect: 100-continue" round trip before bodies.
    transfer->header_list = curl_slist_append(transfer->header_list, "Expect:");
    for (const auto& [name, value] : request.headers) {
        // Header values never carry line breaks into the request.
        if (name.find_first_of("\r\n:") != std::string::npos ||
            value.find_first_of("\r\n") != std::string::npos) {
            co_return std::unexpected(make_error(Kind::Builder, transfer->request_url,
                                                 {fmt::format("invalid header {}", name)}));
        }
        // In curl's list "Name:" with nothing after it removes a header, as done with "Expect:"
        // above. An empty value is therefore written as "Name;", which sends the header with no
        // value.
        auto line = value.empty() ? name + ";" : name + ": " + value;
        transfer->header_list = curl_slist_append(transfer->header_list, line.c_str());
    }
    // curl does not copy the list, so the transfer keeps it until its handle is cleaned up.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->header_list);

    engine_->core->push({Command::Type::Add, transfer});
    // From here on only locals are used: the Client may be gone by the
    // time the answer comes.
    co_await wait_for(transfer, WaitFor::Headers);

    std::unique_lock lock(transfer->mutex);
    if (transfer->cancelled) {
        lock.unlock();
        co_return std::unexpected(make_error(Kind::Aborted, transfer->request_url));
    }
    // An error that came after the headers is not reported here: the response is returned, and
    // reading its body delivers the bytes received and then the error.
    if (!transfer->headers_ready) {
        auto error = transfer->error.value_or(
            make_error(Kind::Request, transfer->request_url, {"no answer"}));
        lock.unlock();
        co_return std::unexpected(std::move(error));
    }
    // The constructor of `Response` locks the same mutex, which is not recursive, so it has to be
    // free by then.
    lock.unlock();
    co_return Response(std::move(transfer));
}

Response::Response(std::shared_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {
    std::lock_guard lock(transfer_->mutex);
    status_ = transfer_->status;
    headers_ = transfer_->headers;
    url_ = transfer_->final_url;
}

// The source is left with a null `transfer_`, so its destructor has nothing to abandon.
Response::Response(Response&&) noexcept = default;

Response& Response::operator=(Response&& other) noexcept {
    if (this != &other) {
        // The old transfer has to be stopped explicitly; overwriting the pointer would leave it
        // active in the engine.
        abandon();
        transfer_ = std::move(other.transfer_);
        status_ = other.status_;
        headers_ = std::move(other.headers_);
        url_ = std::move(other.url_);
    }
    return *this;
}

Response::~Response() {
    abandon();
}

void Response::abandon() {
    if (!transfer_)
        return;
    bool running;
    {
        std::lock_guard lock(transfer_->mutex);
        // The transfer may still finish right after this check. That is harmless, as the engine
        // ignores a Remove for a transfer that is no longer active.
        running = !transfer_->done;
    }
    if (running) {
        transfer_->cancel();
        transfer_->engine->core->push({Command::Type::Remove, transfer_});
    }
    transfer_.reset();
}

namespace {

// Hands what the body holds over to `into` once it is ready (see
// `Response::next_batch`), or only its first piece; none when it is not
// ready.
std::optional<std::expected<bool, Error>> take_batch(const std::shared_ptr<Transfer>& shared,
                                                     std::string& into, std::size_t wanted,
                                                     bool one_piece = false) {
    Transfer& transfer = *shared;
    bool resume = false;
    std::expected<bool, Error> result = true;
    {
        std::lock_guard lock(transfer.mutex);
        // Set before the readiness check, because on nullopt the caller goes on to wait and the
        // engine compares the buffer with this threshold. A `wanted` of 0 becomes 1.
        transfer.wake_at = std::clamp<std::size_t>(wanted, 1, MAX_BUFFERED);
        if (!transfer.ready_locked(WaitFor::Chunk))
            return std::nullopt;
        // Back to the default, so that a large threshold does not carry over to a later wait.
        transfer.wake_at = 1;
        into.clear();
        if (transfer.cancelled) {
            result = std::unexpected(make_error(Kind::Aborted, transfer.request_url));
        } else if (!transfer.body.empty()) {
            if (one_piece) {
                transfer.body.take_piece(into);
            } else {
                transfer.body.take_all(into);
            }
            // Bytes before a failure are handed over first; the failure comes next.
            result = !(transfer.done && !transfer.error && transfer.body.empty());
            resume = std::exchange(transfer.paused, false);
        } else if (transfer.error) {
            // Copied and not moved out, so reading again after a failure reports the same error.
            result = std::unexpected(*transfer.error);
        } else {
            result = !transfer.done;
        }
    }
    // Queued once the transfer's lock is released, so that lock and the command queue's are not
    // held together.
    if (resume)
        transfer.engine->core->push({Command::Type::Resume, shared});
    return result;
}

}  // namespace

// Does not suspend: nullopt means that fewer than `wanted` bytes are there and the transfer is
// still running. A response without a transfer, such as one moved from, reports the end at once.
std::optional<std::expected<bool, Error>> Response::try_next_batch(std::string& into,
                                                                   std::size_t wanted) {
    if (!transfer_) {
        into.clear();
        return false;
    }
    return take_batch(transfer_, into, wanted);
}

asio::awaitable<std::expected<bool, Error>> Response::next_batch(std::string& into,
                                                                 std::size_t wanted) {
    // A reference of its own keeps the transfer valid if the response is moved or destroyed during
    // the wait. `into` is a reference, so the caller must keep that string alive until the await
    // completes.
    auto transfer = transfer_;
    if (!transfer) {
        into.clear();
        co_return false;
    }
    // What is there already is taken without a round through the executor.
    for (;;) {
        if (auto taken = take_batch(transfer, into, wanted))
            co_return std::move(*taken);
        co_await wait_for(transfer, WaitFor::Chunk);
    }
}

asio::awaitable<std::expected<std::optional<std::string>, Error>> Response::next_chunk() {
    auto transfer = transfer_;
    if (!transfer)
        co_return std::optional<std::string>{};
    std::string piece;
    std::optional<std::expected<bool, Error>> more;
    while (!(more = take_batch(transfer, piece, 1, true)))
        co_await wait_for(transfer, WaitFor::Chunk);
    if (!*more)
        co_return std::unexpected(std::move(more->error()));
    // The final piece comes with false but is still returned; the call after it finds an empty
    // buffer and a finished transfer, and yields nullopt as the end.
    if (piece.empty() && !**more)
        co_return std::optional<std::string>{};
    co_return std::optional<std::string>(std::move(piece));
}

asio::awaitable<std::expected<std::string, Error>> Response::text() {
    std::string body;
    std::string batch;
    for (;;) {
        // The largest threshold means few wake-ups: a body of 5 MiB arrives in about three
        // batches. An error drops what was collected so far.
        auto more = co_await next_batch(batch, MAX_BUFFERED);
        if (!more)
            co_return std::unexpected(std::move(more.error()));
        // The first batch is adopted by swapping, so a body that fits into one batch is not copied
        // here.
        if (body.empty()) {
            std::swap(body, batch);
        } else {
            body += batch;
        }
        if (!*more)
            co_return body;
    }
}

std::expected<Response, Error> Response::error_for_status() && {
    // Covers 400 to 599. Anything else, including an unfollowed redirect such as 302, passes
    // through by move. In the failing case nothing is moved, so the transfer stays with the
    // caller's object and is abandoned when that is destroyed.
    if (status_ >= 400 && status_ < 600) {
        auto error = make_error(Kind::Status, url_);
        error.source = status_;
        return std::unexpected(std::move(error));
    }
    return std::move(*this);
}

// ---------------------------------------------------------------------------
// Whole answers and JSON bodies

asio::awaitable<void> unwind_if_cancelled(const Error& error) {
    // Other kinds return without effect, and the caller goes on to report its error as a value.
    if (error.is_aborted()) {
        co_await runtime::throw_if_cancelled();
    }
}

asio::awaitable<std::expected<Answer, Error>> fetch_answer(Client client, Request request,
                                                           bool fail_on_status) {
    // `client` and `request` are parameters by value, so the coroutine frame owns them and they do
    // not depend on the caller's objects across this suspension.
    auto response = co_await client.send(std::move(request));
    if (!response) {
        co_await unwind_if_cancelled(response.error());
        co_return std::unexpected(std::move(response.error()));
    }
    if (fail_on_status) {
        // On success the response moves into `checked` and is then assigned back. The emptied
        // `*response` has no transfer left, so that assignment cancels nothing.
        auto checked = std::move(*response).error_for_status();
        if (!checked) {
            co_return std::unexpected(std::move(checked.error()));
        }
        *response = std::move(*checked);
    }
    // The URL is the one the final answer came from, after redirects, and not necessarily the one
    // requested.
    Answer answer{response->status(), response->url(), response->header("Content-Type"), {}};
    auto body = co_await response->text();
    if (!body) {
        co_await unwind_if_cancelled(body.error());
        co_return std::unexpected(std::move(body.error()));
    }
    answer.body = std::move(*body);
    co_return answer;
}

Error json_decode_error(const Answer& answer, const json::Error& error) {
    // The Decode message leaves out the URL, so the address passed here shows up in `debug` and in
    // the error's `url` field.
    return Error::decode(answer.url, error.text());
}

}  // namespace utils::http
