/*
 * Fetches a Java archive, unpacks it and puts it in place as `java/<version>` below the data
 * directory. One route asks the Zulu metadata service for a package per archive type, the other
 * starts from a given URL; both take the version's lock first, stream the body into a file in
 * `.tmp`, unpack into a staging folder there, rename the result into place and then run the
 * installed Java to validate it. Blocking file work is handed to spawn_blocking, and failures
 * travel as JavaDownloadError. The temporary file belongs to a guard, the unpacked files to a
 * StagingDir, so both go away however the install ends.
 */
#include "instance/java/download.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <memory>
#include <vector>

#include "build_config/build_config.hpp"
#include "build_config/java_endpoints.hpp"
#include "instance/java/download_detail.hpp"
#include "utils/async/folder_lock.hpp"
#include "utils/async/limit.hpp"
#include "utils/error.hpp"
#include "utils/files/paths.hpp"
#include "utils/files/tar.hpp"
#include "utils/system/logging.hpp"
#include "utils/text/text.hpp"

using utils::java::JavaInstallation;
using utils::runtime::Task;

namespace utils::java_download {

namespace {

const logging::Logger LOG("utils::java_download");

using Kind = JavaDownloadError::Kind;

// Returning std::unexpected rather than a Result lets one helper serve coroutines with different
// value types.
std::unexpected<JavaDownloadError> fail(JavaDownloadError error) {
    return std::unexpected(std::move(error));
}

std::unexpected<JavaDownloadError> fail(Kind kind) {
    return std::unexpected(JavaDownloadError::of(kind));
}

// `error` has to be an errno value. Filesystem errors reach this through ec.value(), which on
// POSIX systems is the same number.
IoFailure os_failure(int error, std::string text) {
    return IoFailure{std::error_code(error, std::generic_category()), std::move(text)};
}

// Text from the service or a backend that must be one plain name of a path.
std::expected<void, IoFailure> check_component(std::string_view text) {
    // Applied before a text becomes part of a path, so that the joined path stays in the folder it
    // is meant for. The refusal is reported as an I/O failure with EINVAL.
    if (auto checked = paths::check_name(text); !checked) {
        return std::unexpected(os_failure(EINVAL, checked.error().message()));
    }
    return {};
}

// A number unique to each staging name this process makes.
std::string unique_suffix() {
    // The counter separates concurrent installs of this process, the pid those of other processes:
    // process 4242 makes 4242-1, then 4242-2. A later process may get the same pid, so a folder
    // left behind can still bear the name; make_staging_dir() refuses that case.
    static std::atomic<std::uint64_t> next{0};
    return fmt::format("{}-{}", ::getpid(), next.fetch_add(1) + 1);
}

// Staging lies below the data directory so that it normally shares a file system with `java/`; a
// rename cannot cross from one file system to another.
fs::path tmp_dir(const fs::path& data_dir) {
    return data_dir / ".tmp";
}

// ---- Installs of one version, one at a time ----

fs::path version_dir_of(const fs::path& data_dir, std::string_view version) {
    // The version is joined as it comes. install_locked() checks that it is a plain name before
    // anything is moved to this path.
    return data_dir / "java" / std::string(version);
}

struct VersionLock {
    // The version stays locked for as long as this permit lives, so the holder has to keep the
    // struct in a named variable.
    limit::Permit permit;
    // Another install of the version held the lock first.
    bool waited;
};

Task<VersionLock> lock_version(const fs::path& data_dir, std::string_view version) {
    // The lock is keyed by the version's folder, so installs of different versions, or into
    // different data directories, do not wait for each other.
    auto lock = folder_lock::limiter_of(version_dir_of(data_dir, version));
    // Trying first is what tells the two cases apart: success means nobody held the lock, failure
    // means this caller queued behind another install and should look at its result.
    if (auto permit = lock.try_acquire()) {
        co_return VersionLock{std::move(*permit), false};
    }
    auto permit = co_await lock.acquire();
    co_return VersionLock{std::move(permit), true};
}

// ---- Validation ----

Task<Result<JavaInstallation>> validate_installed(fs::path data_dir, std::string version) {
    // The path and the version are taken by value because a coroutine keeps its own copies of such
    // parameters while it is suspended; references would depend on the caller.
    auto executable = paths::Rel::attach(
        data_dir, paths::JavaVersionDir::bin_path(paths::Rel::join("java", version), "java"));
    if (!co_await java::check_java(executable.string(), version)) {
        co_return fail(Kind::InvalidDownloadedJava);
    }
    // check_java() gives only yes or no, so the installation is read in a second step. That step
    // can fail on its own and is then reported the same way.
    auto installation = co_await java::get_installation(executable.string());
    if (!installation) {
        co_return fail(Kind::InvalidDownloadedJava);
    }
    co_return std::move(*installation);
}

// ---- The staging folder of one install ----

// A fresh folder in `.tmp`, removed with everything in it when the install
// is over: explicitly on every ordinary end, here when the install is
// abandoned on the way.
class StagingDir {
  public:
    explicit StagingDir(fs::path path) : path_(std::move(path)) {}
    // The source is left with an empty path, which the destructor takes as nothing to remove.
    // Without the exchange two objects could delete one folder.
    StagingDir(StagingDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    StagingDir& operator=(StagingDir&&) = delete;
    // Errors go into `ec` and are dropped, because a destructor has nobody to report them to and
    // must not throw.
    ~StagingDir() {
        if (!path_.empty()) {
            std::error_code ec;
            fs::remove_all(path_, ec);
        }
    }

    const fs::path& path() const { return path_; }

    // Removes the folder; a failure is left for the start-up clean-up of
    // `.tmp`.
    Task<void> remove() {
        // The path is given up before the first suspension, so the destructor will not try to
        // remove the folder a second time.
        auto path = std::exchange(path_, {});
        co_await files::remove_file_or_dir(std::move(path));
    }

  private:
    fs::path path_;
};

Task<Result<StagingDir>> make_staging_dir(fs::path data_dir) {
    auto path = tmp_dir(data_dir) / fmt::format("java_unpack.{}", unique_suffix());
    auto made = co_await runtime::spawn_blocking([&path]() -> std::error_code {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        // create_directory() returns false without an error when the folder already exists. That
        // is turned into file_exists, because unpacking into a folder with old content would mix
        // two installs.
        if (!ec && !fs::create_directory(path, ec) && !ec) {
            ec = std::make_error_code(std::errc::file_exists);
        }
        return ec;
    });
    if (made) {
        co_return fail(JavaDownloadError::io(files::IoError{made, path}));
    }
    co_return StagingDir(std::move(path));
}

// ---- Unpacking ----

Task<Result<void>> unpack(fs::path archive, std::string archive_type, fs::path destination) {
    // Only "tar.gz" is told apart; any other type is handed to the zip extractor. tar unpacking is
    // a blocking function and needs spawn_blocking, while extract_zip is awaited directly.
    if (archive_type == "tar.gz") {
        // The lambda owns both paths, so the work does not refer to this coroutine's parameters.
        auto work = [archive = std::move(archive), destination = std::move(destination)] {
            return detail::unpack_tar_gz(archive, destination);
        };
        auto unpacked = co_await runtime::spawn_blocking(std::move(work));
        if (!unpacked) {
            co_return fail(JavaDownloadError::io(std::move(unpacked.error())));
        }
        co_return Result<void>{};
    }
    auto extracted = co_await files::extract_zip(std::move(archive), std::move(destination), false);
    if (!extracted) {
        co_return fail(JavaDownloadError::extract(std::move(extracted.error())));
    }
    co_return Result<void>{};
}

// The install itself, with the version's lock held by the caller.
Task<Result<JavaInstallation>> install_locked(fs::path archive, std::string archive_type,
                                              std::string archive_name, std::string version,
                                              fs::path data_dir) {
    // For the type "tar.gz" and the name "jre-17.tar.gz" the ending is ".tar.gz" and the stem
    // "jre-17".
    auto ending = "." + archive_type;
    if (archive_name.size() < ending.size() || !archive_name.ends_with(ending)) {
        co_return fail(Kind::NoFileExtensionInName);
    }
    auto stem = archive_name.substr(0, archive_name.size() - ending.size());
    // The stem comes from the service or the caller and is used below as the name of a folder
    // inside the unpacked tree, so it must not contain a way out of it.
    if (auto checked = check_component(stem); !checked) {
        co_return fail(JavaDownloadError::io(std::move(checked.error())));
    }
    // The version becomes the last part of the target folder, whose old content is moved away;
    // this check has to come before any work on disk.
    if (auto checked = check_component(version); !checked) {
        co_return fail(JavaDownloadError::io(std::move(checked.error())));
    }
    auto staging = co_await make_staging_dir(data_dir);
    if (!staging) {
        co_return fail(std::move(staging.error()));
    }
    // Unpacking goes one level below the staging folder, which keeps names from the archive apart
    // from "previous", where install_extracted_java() parks the runtime being replaced.
    auto unpack_dir = staging->path() / "unpacked";
    auto unpacked = co_await runtime::spawn_blocking([&unpack_dir] {
        std::error_code ec;
        fs::create_directory(unpack_dir, ec);
        return ec;
    });
    // Success is the initial state, and failures from here on are collected in `placed` instead of
    // being returned at once, so that each of them passes the removal of the staging folder below.
    Result<void> placed;
    if (unpacked) {
        placed = fail(JavaDownloadError::io(files::IoError{unpacked, unpack_dir}));
    } else {
        placed = co_await unpack(std::move(archive), archive_type, unpack_dir);
    }
    if (placed) {
        // Capturing by reference works because this coroutine is suspended, with its variables
        // alive, until the moving is done.
        auto move = [&] {
            // The archive is expected to hold a single top folder named like the archive without
            // its ending. If it does not, install_extracted_java() fails because that folder does
            // not exist.
            auto home = detail::resolve_java_home_dir(unpack_dir / stem);
            std::error_code ec;
            fs::create_directories(data_dir / "java", ec);
            if (ec) {
                return std::expected<void, IoFailure>(std::unexpected(
                    os_failure(ec.value(), files::IoError{ec, data_dir / "java"}.message())));
            }
            return detail::install_extracted_java(home, version_dir_of(data_dir, version),
                                                  staging->path());
        };
        if (auto moved = co_await runtime::spawn_blocking(std::move(move)); !moved) {
            placed = fail(JavaDownloadError::io(std::move(moved.error())));
        }
    }
    // Runs after success and failure alike. On success it also deletes the runtime that was
    // replaced, which is why it must not come before the move has been settled.
    co_await staging->remove();
    if (!placed) {
        co_return fail(std::move(placed.error()));
    }
    // Validation runs the Java at its final place, since that is the path handed back to the
    // caller.
    co_return co_await validate_installed(std::move(data_dir), std::move(version));
}

// ---- Downloading ----

class Sha256 {
  public:
    Sha256() : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
        // A context that cannot be set up is dropped at once, so a null `ctx_` is the single sign
        // of failure the other methods have to test.
        if (ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) {
            ctx_.reset();
        }
    }
    void update(std::string_view bytes) {
        if (ctx_) {
            EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size());
        }
    }
    // Gives 64 lowercase hex digits, two for each of the 32 bytes. After a failure the text is
    // empty, which cannot equal a published hash, so the download ends as a checksum mismatch.
    // Finishing closes the computation: call this once, after the last update().
    std::string hex_digest() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        if (!ctx_ || EVP_DigestFinal_ex(ctx_.get(), digest, &size) != 1) {
            return {};
        }
        std::string hex;
        for (unsigned int i = 0; i < size; ++i) {
            hex += fmt::format("{:02x}", digest[i]);
        }
        return hex;
    }

  private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

// A file being written from the network, closed on destruction.
class ArchiveFile {
  public:
    // Takes ownership of `fd`; -1 means that there is none, either because close() ran or because
    // the object was moved from.
    ArchiveFile(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    ArchiveFile(ArchiveFile&& other) noexcept
        : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}
    ArchiveFile& operator=(ArchiveFile&&) = delete;
    ~ArchiveFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    static std::expected<ArchiveFile, files::IoError> create(fs::path path) {
        // O_CLOEXEC keeps the descriptor out of programs started meanwhile, such as a Java being
        // probed for its version.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            return std::unexpected(
                files::IoError{std::error_code(errno, std::generic_category()), std::move(path)});
        }
        return ArchiveFile(std::move(path), fd);
    }

    // write() may take fewer bytes than offered: if 4096 of 16384 are accepted, the view shrinks
    // to the remaining 12288 and the loop goes round again. An interrupted call is repeated
    // without counting as progress.
    std::expected<void, files::IoError> write(std::string_view bytes) {
        while (!bytes.empty()) {
            auto n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                // A write that takes nothing would never end.
                int error = n < 0 ? errno : EIO;
                return std::unexpected(
                    files::IoError{std::error_code(error, std::generic_category()), path_});
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }

    // Called explicitly on the ordinary path because some file systems report a failed write only
    // on closing, and the destructor ignores that result.
    std::expected<void, files::IoError> close() {
        // The descriptor is given up before it is closed, so the destructor cannot close the
        // number again after it may have been reused. EINTR counts as closed for the same reason:
        // Linux has already released the descriptor then.
        int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0 && errno != EINTR) {
            return std::unexpected(
                files::IoError{std::error_code(errno, std::generic_category()), path_});
        }
        return {};
    }

  private:
    fs::path path_;
    int fd_;
};

// Zero stands for an unknown length. The whole header has to be one number that fits into 64 bits:
// "123" gives 123, while "123abc" or a number too large gives 0.
std::uint64_t stated_length(const http::Response& response) {
    auto header = response.header("Content-Length");
    std::uint64_t length = 0;
    if (!header) {
        return 0;
    }
    auto [end, error] = std::from_chars(header->data(), header->data() + header->size(), length);
    return error == std::errc() && end == header->data() + header->size() ? length : 0;
}

// Streams the body into the file; with `sha256`, the bytes must hash to it.
Task<Result<void>> stream_body(http::Response& response, fs::path path,
                               const progress::ProgressTracker& tracker,
                               std::optional<std::string> sha256) {
    auto created = co_await runtime::spawn_blocking([&path] { return ArchiveFile::create(path); });
    if (!created) {
        co_return fail(JavaDownloadError::io(created.error()));
    }
    // The stated length serves the progress display only; it is not compared with the number of
    // bytes that arrive.
    tracker.set_length(stated_length(response));
    Sha256 digest;
    while (true) {
        auto chunk = co_await response.next_chunk();
        if (!chunk) {
            // This has to come before the error is moved into the result on the next line.
            co_await http::unwind_if_cancelled(chunk.error());
            co_return fail(JavaDownloadError::http(std::move(chunk.error())));
        }
        // A chunk that is present but holds no value marks the end of the body, as opposed to an
        // error.
        if (!*chunk) {
            break;
        }
        const std::string& piece = **chunk;
        // Hashing and writing leave the async threads together. Each piece is awaited before the
        // next is requested, so the digest and the file see the bytes in the same order, and the
        // references the lambda captures stay valid.
        auto written = co_await runtime::spawn_blocking([&] {
            if (sha256) {
                digest.update(piece);
            }
            return created->write(piece);
        });
        if (!written) {
            co_return fail(JavaDownloadError::io(written.error()));
        }
        // Progress moves only once the piece has been written, so it does not run ahead of the
        // file.
        tracker.inc(piece.size());
    }
    auto closed = co_await runtime::spawn_blocking([&] { return created->close(); });
    if (!closed) {
        co_return fail(JavaDownloadError::io(closed.error()));
    }
    // The comparison is exact, so the expected hash has to be in lowercase. On a mismatch the file
    // stays where it is; in fetch_archive() the guard removes it.
    if (sha256) {
        auto actual = digest.hex_digest();
        if (actual != *sha256) {
            co_return fail(JavaDownloadError::checksum(ChecksumMismatch{*sha256, actual}));
        }
    }
    co_return Result<void>{};
}

// The URL is reported without its user information, so credentials in it do not reach messages or
// logs.
http::Error refused_scheme(const url::Url& url) {
    return http::Error{http::Error::Kind::Scheme,
                       url.without_userinfo(),
                       {},
                       {"Java archives are fetched over https only"}};
}

// Fetches one archive into a fresh file of `.tmp`, removed again when the
// returned guard goes.
Task<Result<files::TempFileGuard>> fetch_archive(http::Client client, url::Url url,
                                                 fs::path data_dir, std::string archive_type,
                                                 const progress::ProgressTracker& tracker,
                                                 std::optional<std::string> sha256) {
    // Refused before a request is made, so nothing is sent to a URL that is not allowed.
    if (!detail::archive_url_allowed(url)) {
        co_return fail(JavaDownloadError::http(refused_scheme(url)));
    }
    auto request = http::Request::get(url);
    auto response = co_await client.send(std::move(request));
    if (!response) {
        co_await http::unwind_if_cancelled(response.error());
        co_return fail(JavaDownloadError::http(std::move(response.error())));
    }
    // A redirect may have led elsewhere.
    auto final_url = url::parse(response->url());
    // The same rule is applied to the address that finally answered, before its body is stored.
    // When that address cannot be parsed, the error names the URL that was asked for.
    if (!final_url || !detail::archive_url_allowed(*final_url)) {
        co_return fail(
            JavaDownloadError::http(final_url ? refused_scheme(*final_url) : refused_scheme(url)));
    }
    // Without this test the page sent along with a 404 would be saved and only fail later as a
    // broken archive.
    if (response->status() < 200 || response->status() > 299) {
        http::Error status;
        status.kind = http::Error::Kind::Status;
        status.url = final_url->without_userinfo();
        status.source = response->status();
        co_return fail(JavaDownloadError::http(std::move(status)));
    }
    auto path = co_await java_archive_download_path(std::move(data_dir), std::move(archive_type));
    if (!path) {
        co_return fail(std::move(path.error()));
    }
    // The guard exists before the first byte is written, so a partial file is removed when the
    // transfer fails. On success it is moved to the caller, and the file lives as long as the
    // guard does.
    files::TempFileGuard guard(*path);
    auto written = co_await stream_body(*response, *path, tracker, std::move(sha256));
    if (!written) {
        co_return fail(std::move(written.error()));
    }
    co_return std::move(guard);
}

void announce_unpacking(const progress::ProgressTracker& tracker,
                        const std::optional<std::string>& message) {
    // Without a message the tracker is left alone. With one, the length goes back to zero first,
    // because the byte count of the download says nothing about unpacking.
    if (message) {
        tracker.set_length(0);
        tracker.set_message(*message);
    }
}

// Finding no entry is an ordinary result: the platform has no package of this archive type and the
// caller goes on to the next.
std::optional<JavaDownloadTarget> target_for(std::string_view os, std::string_view arch,
                                             std::string_view archive_type) {
    for (const auto& target : JAVA_DOWNLOAD_TARGETS) {
        if (target.os == os && target.arch == arch && target.archive_type == archive_type) {
            return target;
        }
    }
    return std::nullopt;
}

// The debug form of what a kind carries: the JSON reader's error and the
// URL parser's by name.
struct DebugCause : error::Cause {
    using Cause::operator();
    // Declaring operator() here would hide the overloads of the base, hence the using declaration
    // above. A known position is written as line:column, for instance 3:14, and an unknown one as
    // none.
    std::string operator()(const json::Error& e) const {
        return fmt::format(
            "Error {{ message: {}, position: {} }}", json::quoted(e.message),
            e.position ? fmt::format("{}:{}", e.position->line, e.position->column) : "none");
    }
    std::string operator()(const url::ParseError& e) const {
        return fmt::format("ParseError({})", e.message());
    }
};

// An entry holds only a kind's name and its text, so a new Kind needs a line here and a larger
// array size. With a size above the number of lines the array would compile and end in empty
// entries.
constexpr std::array<error::KindText, 13> KINDS = {{
    {"NoJavaVersionsAvailable", "no Java versions available"},
    {"InvalidDownloadedJava", "downloaded Java installation did not pass validation"},
    {"NoVersionsArray", "Java metadata response does not contain a versions array"},
    {"NoPackageName", "Java metadata response is missing package name"},
    {"NoDownloadURL", "Java metadata response is missing download URL"},
    {"NoFileNameInURL", "download URL does not contain a file name"},
    {"NoFileExtensionInName", "archive name does not have the expected file extension"},
    {"Http", "network request failed while downloading Java"},
    {"Json", "failed to parse Java metadata JSON"},
    {"Url", "failed to parse Java download URL"},
    {"Io", "file I/O failed while downloading/installing Java"},
    {"Extract", "failed to extract Java archive"},
    {"Checksum", "downloaded Java archive does not match its published checksum"},
}};

}  // namespace

// ---------------------------------------------------------------------------
// The error

JavaDownloadError JavaDownloadError::io(const files::IoError& error) {
    return io(IoFailure{error.code, error.message()});
}

std::string IoFailure::debug() const {
    return fmt::format("IoFailure {{ code: {}, text: {} }}", code.value(), json::quoted(text));
}

std::string ChecksumMismatch::message() const {
    return fmt::format("expected SHA-256 {}, got {}", expected, actual);
}

std::string ChecksumMismatch::debug() const {
    return fmt::format("ChecksumMismatch {{ expected: {}, actual: {} }}", json::quoted(expected),
                       json::quoted(actual));
}

std::string JavaDownloadError::message() const {
    return error::kind_message(KINDS, kind, error::carries_something(source), source);
}

std::string JavaDownloadError::debug() const {
    return error::kind_debug(KINDS, kind, error::carries_something(source), source,
                             DebugCause{{true}});
}

// ---------------------------------------------------------------------------
// The steps

std::pair<std::string, std::string> current_platform() {
    // Both names are constants of the build, so nothing about the machine is detected at run time.
    return {std::string(build_config::JAVA_OS_NAME), std::string(build_config::JAVA_ARCH_NAME)};
}

std::string get_java_download_params_for_target(std::string_view version,
                                                const JavaDownloadTarget& target) {
    // The operating system is given as `zulu_os`, the name meant for the service, while
    // target_for() matches on `os`. The request for `sha256_hash` matters because
    // query_zulu_package() reads the published checksum from that field.
    return fmt::format(
        "java_version={}&os={}&arch={}&archive_type={}&java_package_type=jre&javafx_bundled="
        "false&latest=true&release_status=ga&include_fields=sha256_hash",
        version, target.zulu_os, target.arch, target.archive_type);
}

Task<Result<std::optional<ZuluPackage>>> query_zulu_package(http::Client client,
                                                            std::string version,
                                                            JavaDownloadTarget target) {
    auto url = fmt::format("{}/metadata/v1/zulu/packages/?{}",
                           build_config::java_endpoints::azul_api_url(),
                           get_java_download_params_for_target(version, target));
    auto request = http::Request::get(url);
    // The status is not looked at: an error document fails as a document.
    auto answer = co_await http::fetch_answer(std::move(client), std::move(request), false);
    if (!answer) {
        co_return fail(JavaDownloadError::http(std::move(answer.error())));
    }
    // A body that is no JSON fails here; an error sent as a JSON object gets past this and fails
    // the array test below.
    auto document = json::from_str<json::Value>(answer->body);
    if (!document) {
        co_return fail(JavaDownloadError::json(std::move(document.error())));
    }
    if (!document->is_array()) {
        co_return fail(Kind::NoVersionsArray);
    }
    // An empty array is a valid answer, not an error: there is no package for this combination,
    // and download_java() may try another archive type.
    if (document->empty()) {
        co_return std::nullopt;
    }
    const auto& first = document->front();
    // Returns null when the element is no object, the key is absent or its value is no string. The
    // pointer leads into `document`, so it must not be used after that is gone.
    auto text_of = [&first](std::string_view key) -> const std::string* {
        if (!first.is_object()) {
            return nullptr;
        }
        auto found = first.find(std::string(key));
        return found != first.end() && found->is_string() ? found->get_ptr<const std::string*>()
                                                          : nullptr;
    };
    const auto* name = text_of("name");
    if (name == nullptr) {
        co_return fail(Kind::NoPackageName);
    }
    const auto* download_url = text_of("download_url");
    if (download_url == nullptr) {
        co_return fail(Kind::NoDownloadURL);
    }
    auto parsed = url::parse(*download_url);
    if (!parsed) {
        co_return fail(JavaDownloadError::url(parsed.error()));
    }
    ZuluPackage package{*name, std::move(*parsed), std::nullopt};
    // A missing or empty hash leaves `sha256` unset, and the archive is then stored without a
    // comparison.
    if (const auto* sha256 = text_of("sha256_hash"); sha256 != nullptr && !sha256->empty()) {
        std::string lower = *sha256;
        // Sha256::hex_digest() writes lowercase and the comparison is exact, so "AB12" has to
        // become "ab12". Only A to F can occur as capitals in a hex text.
        for (char& c : lower) {
            if (c >= 'A' && c <= 'F') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        package.sha256 = std::move(lower);
    }
    co_return std::move(package);
}

Task<Result<fs::path>> java_archive_download_path(fs::path data_dir, std::string archive_type) {
    // The type ends up in a file name, so a separator in it would lead to another folder.
    if (auto checked = check_component(archive_type); !checked) {
        co_return fail(JavaDownloadError::io(std::move(checked.error())));
    }
    auto dir = tmp_dir(data_dir);
    auto made = co_await runtime::spawn_blocking([&dir] {
        std::error_code ec;
        fs::create_directories(dir, ec);
        return ec;
    });
    if (made) {
        co_return fail(JavaDownloadError::io(files::IoError{made, dir}));
    }
    // The type "zip" gives a name like java_download.4242-7.zip. Only the folder is created here;
    // the file appears when stream_body() opens it.
    co_return dir / fmt::format("java_download.{}.{}", unique_suffix(), archive_type);
}

Task<Result<void>> write_response_to_file(http::Response& response, fs::path path,
                                          const progress::ProgressTracker& tracker) {
    co_return co_await stream_body(response, std::move(path), tracker, std::nullopt);
}

Task<Result<JavaInstallation>> install_java_from_archive(fs::path archive, std::string archive_type,
                                                         std::string archive_name,
                                                         std::string version, fs::path data_dir) {
    // The lock is kept in a local until the install has been awaited. Code that already holds it
    // has to call install_locked() directly, as it would otherwise wait for its own permit.
    auto lock = co_await lock_version(data_dir, version);
    co_return co_await install_locked(std::move(archive), std::move(archive_type),
                                      std::move(archive_name), std::move(version),
                                      std::move(data_dir));
}

namespace detail {

Task<Result<JavaInstallation>> download_java(http::Client client, std::string version,
                                             fs::path data_dir,
                                             const progress::ProgressTracker& tracker,
                                             std::optional<std::string> unpack_message) {
    auto [os, arch] = current_platform();
    auto lock = co_await lock_version(data_dir, version);
    // The existing folder is validated only after waiting. A caller that gets the lock at once
    // downloads and replaces whatever is there, so a call can be used to install a version anew.
    if (lock.waited) {
        // The install this one waited for may have put the version in place.
        if (auto ready = co_await validate_installed(data_dir, version)) {
            co_return std::move(*ready);
        }
    }
    // The order of ARCHIVE_TYPES is the order of preference. Having no target or no package leads
    // to the next type, while a failed query or download ends the whole attempt.
    for (auto archive_type : ARCHIVE_TYPES) {
        auto target = target_for(os, arch, archive_type);
        if (!target) {
            continue;
        }
        auto package = co_await query_zulu_package(client, version, *target);
        if (!package) {
            co_return fail(std::move(package.error()));
        }
        if (!*package) {
            continue;
        }
        auto& found = **package;
        if (!found.sha256) {
            LOG.warn("Java package {} has no sha256_hash; downloading it unverified", found.name);
        }
        std::string type(archive_type);
        auto archive = co_await fetch_archive(client, found.download_url, data_dir, type, tracker,
                                              found.sha256);
        if (!archive) {
            co_return fail(std::move(archive.error()));
        }
        announce_unpacking(tracker, unpack_message);
        // The path is copied out, and `archive` keeps guarding the file until this round of the
        // loop ends, so one archive is deleted before the next type is tried.
        fs::path archive_path = *archive->path();
        auto installed =
            co_await install_locked(std::move(archive_path), type, found.name, version, data_dir);
        if (installed) {
            co_return std::move(*installed);
        }
        // A failed install gives way to the next archive type.
    }
    // Reached when no type had both a target and a package, and also when each install that was
    // tried failed; the errors of those installs are not passed on.
    co_return fail(Kind::NoJavaVersionsAvailable);
}

Task<Result<JavaInstallation>> download_java_archive(http::Client client, url::Url url,
                                                     std::string archive_type, std::string name,
                                                     std::string version, fs::path data_dir,
                                                     const progress::ProgressTracker& tracker,
                                                     std::string unpack_message) {
    auto lock = co_await lock_version(data_dir, version);
    // As in download_java(), only a caller that had to wait looks for a finished install.
    if (lock.waited) {
        if (auto ready = co_await validate_installed(data_dir, version)) {
            co_return std::move(*ready);
        }
    }
    // This route is given no published hash, so the bytes are not compared with one; validation
    // after the install is what judges the result.
    auto archive = co_await fetch_archive(std::move(client), std::move(url), data_dir, archive_type,
                                          tracker, std::nullopt);
    if (!archive) {
        co_return fail(std::move(archive.error()));
    }
    announce_unpacking(tracker, unpack_message);
    fs::path archive_path = *archive->path();
    co_return co_await install_locked(std::move(archive_path), std::move(archive_type),
                                      std::move(name), std::move(version), std::move(data_dir));
}

// https is accepted for any host. Plain http is accepted only for a server on this same machine,
// where the traffic does not cross a network.
bool archive_url_allowed(const url::Url& url) {
    if (url.scheme() == "https") {
        return true;
    }
    if (url.scheme() != "http") {
        return false;
    }
    // The parser writes IPv4 hosts in dotted decimal, so 127/8 is a prefix
    // of digits and dots.
    auto host = url.host().value_or("");
    // The prefix alone would also accept a host name such as "127.example"; requiring digits and
    // dots throughout leaves numeric addresses only.
    bool loopback_v4 =
        host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string_view::npos;
    return host == "localhost" || host == "[::1]" || loopback_v4;
}

std::expected<void, IoFailure> unpack_tar_gz(const fs::path& archive_path,
                                             const fs::path& destination) {
    // Turns the tar reader's own error into an IoFailure, keeping its code and its message.
    auto unpacked = tar::unpack_tar_gz(archive_path, destination, "Java archive");
    if (!unpacked) {
        return std::unexpected(IoFailure{unpacked.error().code(), unpacked.error().message()});
    }
    return {};
}

fs::path resolve_java_home_dir(const fs::path& extracted) {
    auto home = extracted / "Contents" / "Home";
    std::error_code ec;
    // symlink_status() does not follow a link at the end of the path, so a `Home` that is a link
    // does not count as the runtime's home. A missing folder only sets `ec`, and the extracted
    // folder itself is returned.
    return fs::is_directory(fs::symlink_status(home, ec)) ? home : extracted;
}

// Swaps folders by renaming and copies nothing. `staging` has to exist and be on the same file
// system as `version_dir`, and the caller removes it afterwards together with the old runtime
// parked in it.
std::expected<void, IoFailure> install_extracted_java(const fs::path& java_home,
                                                      const fs::path& version_dir,
                                                      const fs::path& staging) {
    auto io = [](std::error_code ec, const fs::path& path) {
        return std::unexpected(os_failure(ec.value(), files::IoError{ec, path}.message()));
    };
    std::error_code ec;
    // A link would be moved as a link, pointing wherever the archive chose.
    if (!fs::is_directory(fs::symlink_status(java_home, ec))) {
        return io(std::make_error_code(std::errc::no_such_file_or_directory), java_home);
    }
    auto previous = staging / "previous";
    bool kept = false;
    // The entry itself is examined, so a link at this place counts as present even if its target
    // is gone, and it is moved aside like a folder.
    if (fs::symlink_status(version_dir, ec).type() != fs::file_type::not_found && !ec) {
        // The old runtime is moved, not deleted, so that it can be put back if the next rename
        // fails.
        fs::rename(version_dir, previous, ec);
        if (ec) {
            return io(ec, version_dir);
        }
        kept = true;
    }
    fs::rename(java_home, version_dir, ec);
    if (ec) {
        if (kept) {
            // The restoring rename has its own error code so that `ec` still holds the reason for
            // the failure reported below.
            std::error_code restore;
            fs::rename(previous, version_dir, restore);
        }
        return io(ec, java_home);
    }
    return {};
}

std::string sha256_hex(std::string_view bytes) {
    // Uses the same class as the download, so its result can be compared directly with the hashes
    // checked there.
    Sha256 digest;
    digest.update(bytes);
    return digest.hex_digest();
}

}  // namespace detail

}  // namespace utils::java_download
