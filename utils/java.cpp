/*
 * Finds a Java executable from a text the user typed and decides whether it can serve a required
 * version on this processor. The check reads the file header first, then runs the program with
 * -version, cuts the version out of what it printed and compares it by prefix. The steps block on
 * files, a pipe and a child process, so the coroutine at the end hands them as one piece of work
 * to a blocking thread.
 */
#include "utils/java.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <vector>

extern char** environ;

namespace utils::java {

namespace {

constexpr auto PROBE_TIMEOUT = std::chrono::seconds(15);
constexpr std::size_t MAX_OUTPUT = 64 * 1024;

// Directories usually carry the execute bit too, so access() alone would let them through. A path
// that cannot be examined counts as not executable.
bool is_executable_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

#if defined(__x86_64__)
constexpr std::uint16_t ELF_MACHINE = 62;
constexpr std::uint32_t MACHO_CPU = 0x01000007;
#elif defined(__aarch64__)
constexpr std::uint16_t ELF_MACHINE = 183;
constexpr std::uint32_t MACHO_CPU = 0x0100000C;
#else
#error "unsupported build target"
#endif

std::uint32_t read_u32(const unsigned char* p, bool big_endian) {
    return big_endian ? (std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 |
                         std::uint32_t(p[2]) << 8 | p[3])
                      : (std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 |
                         std::uint32_t(p[1]) << 8 | p[0]);
}

// The whole output of `executable -version`, or none when it could not be
// run or did not end in time.
std::optional<std::string> run_version_probe(const fs::path& executable) {
    int fds[2];
    // Close-on-exec keeps both pipe ends out of any other child; the copies made by dup2 for
    // descriptors 1 and 2 lose the flag and survive the exec.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    std::string program = executable.string();
    std::string flag = "-version";
    char* argv[] = {program.data(), flag.data(), nullptr};
    pid_t pid = -1;
    int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    // The parent closes its write end right after this. While it held one open, the read loop
    // would never see end of file, even after the child had exited.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        return std::nullopt;
    }

    std::string output;
    bool timed_out = false;
    auto deadline = std::chrono::steady_clock::now() + PROBE_TIMEOUT;
    std::array<char, 4096> buffer{};
    for (;;) {
        // The time left is computed anew on each pass, so interrupted calls and a slowly printing
        // child cannot extend the deadline. Less than a whole millisecond left truncates to 0 and
        // counts as timed out.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            timed_out = ready == 0;
            break;
        }
        auto n = ::read(fds[0], buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        // Reading goes on past the limit and drops the bytes, so the child does not block on a
        // full pipe. The limit is tested before appending: with 65535 bytes held, one more full
        // buffer still goes in, giving 69631.
        if (output.size() < MAX_OUTPUT) {
            output.append(buffer.data(), static_cast<std::size_t>(n));
        }
    }
    ::close(fds[0]);
    if (timed_out) {
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    // Reaps the child, killed or not, so it does not stay behind as a zombie. Its exit status is
    // not used.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timed_out) {
        return std::nullopt;
    }
    return output;
}

}  // namespace

std::optional<fs::path> resolve_binary_path(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    if (text.find('/') == std::string_view::npos) {
        const char* path_variable = std::getenv("PATH");
        std::string_view dirs = path_variable ? path_variable : "";
        while (true) {
            auto colon = dirs.find(':');
            auto dir = dirs.substr(0, colon);
            // An empty PATH entry means the current directory, so ":/usr/bin" tries "./java"
            // before "/usr/bin/java". An unset PATH is handled like an empty one.
            fs::path candidate = fs::path(dir.empty() ? "." : std::string(dir)) / std::string(text);
            if (is_executable_file(candidate)) {
                return candidate;
            }
            if (colon == std::string_view::npos) {
                return std::nullopt;
            }
            dirs.remove_prefix(colon + 1);
        }
    }
    fs::path path;
    if (text == "~" || text.starts_with("~/")) {
        const char* home = std::getenv("HOME");
        if (home == nullptr || *home == '\0') {
            return std::nullopt;
        }
        // Drops the slash along with the tilde: "~/jdk/bin/java" leaves "jdk/bin/java". Joining a
        // right-hand side that starts with a slash would discard the home directory.
        path = fs::path(home) / std::string(text.substr(text.size() > 1 ? 2 : 1));
    } else {
        path = fs::path(std::string(text));
    }
    if (path.is_relative()) {
        std::error_code ec;
        auto cwd = fs::current_path(ec);
        if (ec) {
            return std::nullopt;
        }
        path = cwd / path;
    }
    if (!is_executable_file(path)) {
        return std::nullopt;
    }
    return path;
}

std::optional<std::string> parse_version_output(std::string_view output) {
    auto at = output.find("version \"");
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    // The searched text is 9 characters long, so start lands just behind the opening quote. An
    // empty pair of quotes counts as no version.
    auto start = at + 9;
    auto end = output.find('"', start);
    if (end == std::string_view::npos || end == start) {
        return std::nullopt;
    }
    return std::string(output.substr(start, end - start));
}

bool version_matches(std::string_view version, std::string_view required) {
    if (required.empty()) {
        return false;
    }
    // For "1.8.0_392" and required "8" the first test fails, then "8.0_392" is left after the "1."
    // and matches.
    return version.starts_with(required) ||
           (version.starts_with("1.") && version.substr(2).starts_with(required));
}

bool matches_current_architecture(const fs::path& executable) {
    std::error_code ec;
    auto real = fs::canonical(executable, ec);
    std::ifstream in(ec ? executable : real, std::ios::binary);
    std::array<unsigned char, 4096> header{};
    in.read(reinterpret_cast<char*>(header.data()), header.size());
    // A file that cannot be opened gives a count of 0 and ends in the size test below as no match.
    auto size = static_cast<std::size_t>(in.gcount());
    if (size >= 20 && header[0] == 0x7f && header[1] == 'E' && header[2] == 'L' &&
        header[3] == 'F') {
        bool big = header[5] == 2;
        // The field takes bytes 18 and 19, hence the minimum of 20. Little-endian bytes 3e 00 give
        // 0x003e, which is 62.
        std::uint16_t machine = big ? std::uint16_t(header[18] << 8 | header[19])
                                    : std::uint16_t(header[19] << 8 | header[18]);
        return machine == ELF_MACHINE;
    }
    if (size < 8) {
        return false;
    }
    auto magic = read_u32(header.data(), true);
    if (magic == 0xcffaedfe || magic == 0xcefaedfe) {  // thin Mach-O, little-endian
        return read_u32(header.data() + 4, false) == MACHO_CPU;
    }
    if (magic == 0xcafebabe) {  // universal: a big-endian list of architectures
        auto count = read_u32(header.data() + 4, true);
        // The count comes from the file, so the loop also stops at the bytes read: each entry
        // takes 20 bytes after an 8-byte head, and 4096 bytes hold 204 whole entries.
        for (std::uint32_t i = 0; i < count && 8 + 20 * (i + 1) <= size; ++i) {
            if (read_u32(header.data() + 8 + 20 * i, true) == MACHO_CPU) {
                return true;
            }
        }
    }
    return false;
}

utils::runtime::Task<bool> check_java(fs::path executable, std::string required) {
    // Capturing by reference works because both parameters live in the coroutine frame, which
    // stays suspended until the work is done. The header test goes first so that a file of another
    // architecture, or a script, is not started.
    auto work = [&executable, &required] {
        if (!matches_current_architecture(executable)) {
            return false;
        }
        auto output = run_version_probe(executable);
        if (!output) {
            return false;
        }
        auto version = parse_version_output(*output);
        return version && version_matches(*version, required);
    };
    co_return co_await utils::runtime::spawn_blocking(std::move(work));
}

}  // namespace utils::java
