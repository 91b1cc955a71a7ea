#pragma once

// Providing a Java runtime when no installed one fits: a JRE package looked
// up in the Azul Zulu metadata service, or an archive an instance's metadata
// lists, streamed into the data directory's `.tmp`, unpacked into a staging
// folder of its own there, and its Java home moved to `java/<version>` and
// validated.
//
// Installs of one Java version below one data directory run one at a time;
// an install that waited for another of the same version uses that one's
// runtime when it is valid instead of downloading again. Nothing here logs:
// every failure is a `JavaDownloadError`, worded by the caller.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "instance/java/discovery.hpp"
#include "instance/java/runtime.hpp"
#include "utils/async/progress.hpp"
#include "utils/async/runtime.hpp"
#include "utils/files/files.hpp"
#include "utils/net/http.hpp"
#include "utils/net/url.hpp"
#include "utils/text/json.hpp"

namespace utils::java_download {

namespace fs = std::filesystem;

// One platform the package service is asked about.
struct JavaDownloadTarget {
    std::string_view zulu_os;       // the service's `os`
    std::string_view os;            // compared with `current_platform`
    std::string_view arch;          // compared with `current_platform`; the service's `arch`
    std::string_view archive_type;  // the service's `archive_type`
};

inline constexpr std::array<JavaDownloadTarget, 4> JAVA_DOWNLOAD_TARGETS = {{
    {"windows", "windows", "x64", "zip"},
    {"linux-glibc", "linux", "x64", "tar.gz"},
    {"macos", "macos", "x64", "tar.gz"},
    {"macos", "macos", "aarch64", "tar.gz"},
}};

// The archive types tried, in order.
inline constexpr std::array<std::string_view, 2> ARCHIVE_TYPES = {"tar.gz", "zip"};

// What the service says of one package.
struct ZuluPackage {
    std::string name;  // the archive's file name
    url::Url download_url;
    // The archive's SHA-256 in hexadecimal, when the answer gives one.
    std::optional<std::string> sha256;
    bool operator==(const ZuluPackage&) const = default;
};

// Why an I/O step failed: the system's error where there is one, and the
// text of the failure.
struct IoFailure {
    std::error_code code;
    std::string text;

    // The text.
    std::string message() const { return text; }
    std::string debug() const;
    bool operator==(const IoFailure&) const = default;
};

// An archive whose bytes are not the ones the service published.
struct ChecksumMismatch {
    std::string expected;
    std::string actual;

    // "expected SHA-256 {}, got {}"
    std::string message() const;
    std::string debug() const;
    bool operator==(const ChecksumMismatch&) const = default;
};

struct JavaDownloadError {
    enum class Kind {
        NoJavaVersionsAvailable,
        InvalidDownloadedJava,
        NoVersionsArray,
        NoPackageName,
        NoDownloadURL,
        NoFileNameInURL,
        NoFileExtensionInName,
        Http,
        Json,
        Url,
        Io,
        Extract,
        Checksum,
    };
    using Source = std::variant<std::monostate, http::Error, json::Error, url::ParseError,
                                IoFailure, files::ExtractZipError, ChecksumMismatch>;

    Kind kind = Kind::NoJavaVersionsAvailable;
    Source source{};

    static JavaDownloadError of(Kind kind) { return {kind, {}}; }
    static JavaDownloadError http(http::Error error) { return {Kind::Http, std::move(error)}; }
    static JavaDownloadError json(json::Error error) { return {Kind::Json, std::move(error)}; }
    static JavaDownloadError url(url::ParseError error) { return {Kind::Url, error}; }
    static JavaDownloadError io(IoFailure failure) { return {Kind::Io, std::move(failure)}; }
    static JavaDownloadError io(const files::IoError& error);
    static JavaDownloadError extract(files::ExtractZipError error) {
        return {Kind::Extract, std::move(error)};
    }
    static JavaDownloadError checksum(ChecksumMismatch mismatch) {
        return {Kind::Checksum, std::move(mismatch)};
    }

    // "no Java versions available", "network request failed while
    // downloading Java: {}", ...
    std::string message() const;
    // The kind's name, with the wrapped error's debug form in parentheses.
    std::string debug() const;
    bool operator==(const JavaDownloadError&) const = default;
};

template <class T>
using Result = std::expected<T, JavaDownloadError>;

// The (OS, architecture) pair of the build, as the package service names it.
std::pair<std::string, std::string> current_platform();

// The query text of the service's package list for one version and target.
std::string get_java_download_params_for_target(std::string_view version,
                                                const JavaDownloadTarget& target);

// The first package the service lists for the version and target; none when
// it lists none. The answer must be a JSON array whose first element names
// the package and its download URL.
runtime::Task<Result<std::optional<ZuluPackage>>> query_zulu_package(http::Client client,
                                                                     std::string version,
                                                                     JavaDownloadTarget target);

// A fresh path in the data directory's `.tmp` (created when missing) for one
// downloaded archive: "java_download.<process id>-<n>.<archive type>", with a
// number unique in the process. An archive type that is not one plain name
// is refused.
runtime::Task<Result<fs::path>> java_archive_download_path(fs::path data_dir,
                                                           std::string archive_type);

// Streams the body of an answer into the file (created or truncated):
// `set_length` with the stated body length (0 when none), `inc` per piece
// written. Nothing is synchronised to stable storage and `finish` is not
// called.
runtime::Task<Result<void>> write_response_to_file(http::Response& response, fs::path path,
                                                   const progress::ProgressTracker& tracker);

// Unpacks the archive ("tar.gz", or a zip for any other type) into a staging
// folder of its own in `.tmp`, takes its top folder `<name less its type>`
// (or the `Contents/Home` inside it, the layout of macOS packages) as the Java
// home, puts it in place of `java/<version>` and checks the result with
// `check_java` and `get_installation`. The staging folder is removed however
// the install ends; an earlier runtime of the version is kept when the new
// one cannot be moved into place.
runtime::Task<Result<java::JavaInstallation>> install_java_from_archive(fs::path archive,
                                                                        std::string archive_type,
                                                                        std::string archive_name,
                                                                        std::string version,
                                                                        fs::path data_dir);

namespace detail {
runtime::Task<Result<java::JavaInstallation>> download_java(
    http::Client client, std::string version, fs::path data_dir,
    const progress::ProgressTracker& tracker, std::optional<std::string> unpack_message);
runtime::Task<Result<java::JavaInstallation>> download_java_archive(
    http::Client client, url::Url url, std::string archive_type, std::string name,
    std::string version, fs::path data_dir, const progress::ProgressTracker& tracker,
    std::string unpack_message);
}  // namespace detail

// The whole package-service path: for each archive type this platform has a
// target for, the service's package is downloaded and installed; the first
// install that succeeds is the result. A failed install moves on to the next
// type; with none left the result is `NoJavaVersionsAvailable`. A failed
// query, request, write or checksum ends it at once. With an unpack message,
// the tracker's length is cleared and its label set to it once the archive
// is in.
template <progress::Tracker T>
runtime::Task<Result<java::JavaInstallation>> download_java(
    http::Client client, std::string version, fs::path data_dir, T tracker,
    std::optional<std::string> unpack_message) {
    co_return co_await detail::download_java(std::move(client), std::move(version),
                                             std::move(data_dir), tracker,
                                             std::move(unpack_message));
}

// The path of an archive the instance's metadata lists: downloaded, then
// installed as `install_java_from_archive` does; its result, an install
// error included.
template <progress::Tracker T>
runtime::Task<Result<java::JavaInstallation>> download_java_from_runtime(
    http::Client client, const instance::java_runtime::JavaRuntime& runtime, std::string version,
    fs::path data_dir, T tracker, std::string unpack_message) {
    url::Url url = runtime.url;
    std::string archive_type = runtime.archive_type;
    std::string name = runtime.name;
    co_return co_await detail::download_java_archive(
        std::move(client), std::move(url), std::move(archive_type), std::move(name),
        std::move(version), std::move(data_dir), tracker, std::move(unpack_message));
}

}  // namespace utils::java_download
