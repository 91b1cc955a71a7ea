#pragma once

// The steps of a Java install, for the module's own sources and tests; not
// for other modules.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "instance/java/download.hpp"

namespace utils::java_download::detail {

// Whether archives may be fetched from the URL: https, or plain http to this
// machine's own loopback address, where no network lies in between.
bool archive_url_allowed(const url::Url& url);

// `utils::tar::unpack_tar_gz` with the Java archive's wording and error.
std::expected<void, IoFailure> unpack_tar_gz(const fs::path& archive, const fs::path& destination);

// The Java home of an unpacked top folder: its `Contents/Home` when that is
// a folder (not a link), otherwise the top folder itself. Blocking.
fs::path resolve_java_home_dir(const fs::path& extracted);

// Puts the Java home in place of `version_dir`: an earlier runtime there is
// moved into `staging` first and moved back when the new one cannot be
// renamed into place. `staging` is on the same file system. Blocking.
std::expected<void, IoFailure> install_extracted_java(const fs::path& java_home,
                                                      const fs::path& version_dir,
                                                      const fs::path& staging);

// The SHA-256 of the bytes as lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace utils::java_download::detail
