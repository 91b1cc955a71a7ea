/*
 * Finds Java executables and decides whether one reports a wanted version and is built for this
 * processor. A path text is first resolved to a file. That path then feeds a `-version` run, whose
 * error output yields the version, and a reader of ELF, Mach-O, PE and COFF headers, which checks
 * the tables it walks against the file size as well as comparing the machine number. A search
 * gathers candidates first and tests them afterwards, in the same order. Header reads at fixed
 * offsets rely on size tests made earlier, some of them in the calling function.
 */
#include "instance/java/discovery.hpp"

#include <pwd.h>
#include <re2/re2.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "instance/java/discovery_detail.hpp"
#include "utils/files/files.hpp"
#include "utils/files/paths.hpp"
#include "utils/system/process.hpp"
#include "utils/text/text.hpp"

namespace utils::java {

namespace {

// The identifiers of the processor the launcher is built for.
#if defined(__x86_64__)
constexpr std::uint16_t ELF_MACHINE = 62;        // EM_X86_64
constexpr std::uint32_t MACHO_CPU = 0x01000007;  // CPU_TYPE_X86_64
constexpr std::uint16_t COFF_MACHINE = 0x8664;   // IMAGE_FILE_MACHINE_AMD64
#elif defined(__aarch64__)
constexpr std::uint16_t ELF_MACHINE = 183;       // EM_AARCH64
constexpr std::uint32_t MACHO_CPU = 0x0100000C;  // CPU_TYPE_ARM64
constexpr std::uint16_t COFF_MACHINE = 0xAA64;   // IMAGE_FILE_MACHINE_ARM64
#else
#error "unsupported build target"
#endif

// The error output kept from a version probe; the rest is read and dropped
// so a chatty child cannot fill the launcher's memory.
constexpr std::size_t MAX_PROBE_OUTPUT = 1024 * 1024;

// ---- Executable resolution ----

bool names_regular_file(const fs::path& path) {
    // The error_code overload turns a missing or unreadable path into a plain false; the other
    // overload would throw. Links are followed.
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

std::optional<std::string> home_directory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return std::string(home);
    }
    // sysconf gives -1 when the system names no limit, hence the fallback size. The loop below
    // doubles the buffer while getpwuid_r answers ERANGE and gives up at 1 MiB, so 16384 bytes can
    // double six times.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
        return std::nullopt;
    }
    // `pw_dir` points into `buffer`, which dies with this function, so the text has to be copied
    // out.
    return std::string(found->pw_dir);
}

// The components of a relative text: pieces between separators, without
// empty ones and without "." past the first.
std::vector<std::string_view> components(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at <= text.size()) {
        auto end = text.find('/', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        auto piece = text.substr(at, end - at);
        // A "." survives only as the very first piece: "./a/./b" gives ".", "a", "b". Keeping it
        // lets the caller see that "./java" has a directory part. The views point into `text` and
        // live no longer than it does.
        if (!piece.empty() && (piece != "." || (out.empty() && at == 0))) {
            out.push_back(piece);
        }
        at = end + 1;
    }
    return out;
}

std::vector<fs::path> lookup_candidates(std::string_view text) {
    std::error_code ec;
    std::optional<fs::path> cwd = fs::current_path(ec);
    if (ec) {
        cwd.reset();
    }
    if (text.starts_with('/')) {
        return {fs::path(std::string(text))};
    }
    auto parts = components(text);
    // Two or more components mean a directory part, so "./java" becomes <cwd>/java and is not
    // looked up in PATH. The leading "." counts here but is left out of the joined path.
    if (cwd && parts.size() >= 2) {
        fs::path candidate = *cwd;
        bool leading = true;
        for (auto part : parts) {
            if (leading && part == ".") {
                continue;
            }
            leading = false;
            candidate /= std::string(part);
        }
        return {candidate};
    }
    const char* search_path = std::getenv("PATH");
    if (search_path == nullptr) {
        return {};
    }
    std::vector<fs::path> out;
    // The outer optional says whether the lookup was made, the inner one whether it found a
    // directory. A failed lookup is therefore not repeated for later "~" pieces.
    std::optional<std::optional<std::string>> home;  // looked up on first need
    std::string_view rest = search_path;
    for (bool more = true; more;) {
        // For "/a:/b" the first round takes "/a" and leaves "/b". The second finds no colon, takes
        // all that is left and clears `more`, which ends the loop.
        auto colon = rest.find(':');
        more = colon != std::string_view::npos;
        std::string piece(rest.substr(0, colon));
        rest.remove_prefix(more ? colon + 1 : rest.size());
        if (piece == "~" || piece.starts_with("~/")) {
            if (!home) {
                home = home_directory();
            }
            if (*home) {
                // With a home of /home/u, "~/bin" becomes "/home/u/bin" and "~" alone becomes
                // "/home/u". Without a home directory the piece keeps its "~", is not absolute,
                // and is dropped below.
                piece = **home + piece.substr(1);
            }
        }
        fs::path dir(piece);
        if (!dir.is_absolute()) {
            continue;  // "", "." or "bin" would run whatever the current folder holds
        }
        out.push_back(dir / std::string(text));
    }
    return out;
}

// ---- Version probe ----

// `.` stops at a line feed and repetition is greedy, so a match spans the
// first line holding two double quotes, from its first to its last one.
const re2::RE2& version_pattern() {
    // Compiled on the first call and shared by later ones; the language makes that first
    // initialisation thread-safe. The group captures the text without the outer quotes, and a bare
    // pair of quotes gives an empty capture.
    static const re2::RE2 JAVA_VERSION_RGX("\"(.*)?\"");
    return JAVA_VERSION_RGX;
}

// ---- Architecture test ----

// Reads fixed-size numbers from the data, refusing any that do not fit.
class Bytes {
  public:
    // `big_endian` describes the file's byte order, not the host's. The object only views the
    // data, so the bytes must outlive it.
    Bytes(std::string_view data, bool big_endian) : data_(data), big_(big_endian) {}

    std::size_t size() const { return data_.size(); }
    bool fits(std::uint64_t offset, std::uint64_t length) const {
        // Written as a subtraction because `offset + length` could wrap: offsets and lengths come
        // from the file and may be as large as 2^64 - 1. The first test keeps the subtraction from
        // going below zero.
        return offset <= data_.size() && length <= data_.size() - offset;
    }
    // The number of `width` bytes at `offset`; the data must hold it.
    std::uint64_t at(std::uint64_t offset, unsigned width) const {
        std::uint64_t value = 0;
        for (unsigned i = 0; i < width; ++i) {
            // Bytes are taken from the most significant down. Little-endian 3E 00 with width 2
            // reads index 1, then index 0, giving 0x003E = 62; big-endian data is read from index
            // 0 upwards.
            auto byte = static_cast<unsigned char>(data_[offset + (big_ ? i : width - 1 - i)]);
            value = value << 8 | byte;
        }
        return value;
    }
    std::optional<std::uint64_t> read(std::uint64_t offset, unsigned width) const {
        if (!fits(offset, width)) {
            return std::nullopt;
        }
        return at(offset, width);
    }

  private:
    std::string_view data_;
    bool big_;
};

// A table of `count` entries of `entry_size` bytes at `offset` lies in the data.
bool table_fits(const Bytes& b, std::uint64_t offset, std::uint64_t count,
                std::uint64_t entry_size) {
    // The division limits `count` before the multiplication, so the product cannot wrap. In 100
    // bytes of data, 40-byte entries allow a count of at most 2. The max() avoids a division by
    // zero for an entry size of 0.
    return count <= b.size() / std::max<std::uint64_t>(entry_size, 1) &&
           b.fits(offset, count * entry_size);
}

bool fat_macho_has_current_arch(const Bytes& b, std::uint64_t entry_size) {
    // The caller has already refused data below 16 bytes, which covers this read. The entry table
    // follows at offset 8, and one entry with our processor is enough; a count of 0 gives false.
    auto count = b.at(4, 4);
    if (!table_fits(b, 8, count, entry_size)) {
        return false;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        if (b.at(8 + i * entry_size, 4) == MACHO_CPU) {
            return true;
        }
    }
    return false;
}

bool elf_has_current_arch(std::string_view data) {
    // Indexing directly is within bounds only because binary_data_has_current_arch demands 16
    // bytes first.
    auto elf_class = static_cast<unsigned char>(data[4]);
    auto order = static_cast<unsigned char>(data[5]);
    if (elf_class != 2 || (order != 1 && order != 2)) {
        return false;  // 32-bit files never qualify; unknown byte orders are malformed
    }
    Bytes b(data, order == 2);
    constexpr std::uint64_t HEADER = 64, PROGRAM_ENTRY = 56, SECTION_ENTRY = 64;
    if (!b.fits(0, HEADER)) {
        return false;
    }
    auto ph_offset = b.at(32, 8), sh_offset = b.at(40, 8);
    auto ph_size = b.at(54, 2), ph_count = b.at(56, 2);
    auto sh_size = b.at(58, 2), sh_count = b.at(60, 2);
    if (ph_count > 0) {
        // `ph_size` may exceed the 56 bytes read here, since it serves as the stride from entry to
        // entry. It may not be smaller, or the fields read below could lie beyond the checked
        // table.
        if (ph_size < PROGRAM_ENTRY || !table_fits(b, ph_offset, ph_count, ph_size)) {
            return false;
        }
        for (std::uint64_t i = 0; i < ph_count; ++i) {
            auto entry = ph_offset + i * ph_size;
            if (!b.fits(b.at(entry + 8, 8), b.at(entry + 32, 8))) {  // p_offset, p_filesz
                return false;
            }
        }
    }
    if (sh_offset != 0) {
        // The first entry must fit before anything else, because the section count may have to be
        // read from it.
        if (sh_size < SECTION_ENTRY || !b.fits(sh_offset, SECTION_ENTRY)) {
            return false;
        }
        // A count of 0 with a table present is held in the first entry's size.
        if (sh_count == 0) {
            sh_count = b.at(sh_offset + 32, 8);
        }
        if (!table_fits(b, sh_offset, sh_count, sh_size)) {
            return false;
        }
        constexpr std::uint64_t SHT_NOBITS = 8;
        for (std::uint64_t i = 0; i < sh_count; ++i) {
            auto entry = sh_offset + i * sh_size;
            // A section of this type, such as .bss, takes no room in the file, so its size may
            // exceed the file's without the file being cut short.
            if (b.at(entry + 4, 4) != SHT_NOBITS &&
                !b.fits(b.at(entry + 24, 8), b.at(entry + 32, 8))) {  // sh_offset, sh_size
                return false;
            }
        }
    }
    // Compared last, so a file for the right machine still gives false when one of its tables or
    // segments runs past the end.
    return b.at(18, 2) == ELF_MACHINE;
}

bool thin_macho_has_current_arch(std::string_view data, bool big_endian, bool is_64) {
    Bytes b(data, big_endian);
    std::uint64_t header = is_64 ? 32 : 28;
    if (!b.fits(0, header)) {
        return false;
    }
    auto command_count = b.at(16, 4), commands_size = b.at(20, 4);
    // This makes `end` a position inside the data, which the reads in the loop below depend on.
    if (!b.fits(header, commands_size)) {
        return false;
    }
    auto end = header + commands_size;
    auto at = header;
    for (std::uint64_t i = 0; i < command_count; ++i) {
        // A command starts with two 4-byte fields, its type and its size; both must lie before
        // `end` to be read.
        if (at + 8 > end) {
            return false;
        }
        auto size = b.at(at + 4, 4);
        // The size covers the 8-byte start as well, so less than 8 is malformed. With `end` at 132
        // and `at` at 112, a size above 20 is refused; this keeps `at` from passing `end`.
        if (size < 8 || size > end - at) {
            return false;
        }
        at += size;
    }
    return b.at(4, 4) == MACHO_CPU;
}

// The section table and the symbol table (with its string table) of a COFF
// file lie in the data.
bool coff_tables_fit(const Bytes& b, std::uint64_t sections, std::uint64_t section_count,
                     std::uint64_t symbols, std::uint64_t symbol_count, std::uint64_t symbol_size) {
    constexpr std::uint64_t SECTION_ENTRY = 40;
    if (!table_fits(b, sections, section_count, SECTION_ENTRY)) {
        return false;
    }
    for (std::uint64_t i = 0; i < section_count; ++i) {
        auto entry = sections + i * SECTION_ENTRY;
        auto raw_size = b.at(entry + 16, 4), raw_offset = b.at(entry + 20, 4);
        // An offset of 0 marks a section without bytes in the file, so its size is not held
        // against the file's length.
        if (raw_offset != 0 && !b.fits(raw_offset, raw_size)) {
            return false;
        }
    }
    if (symbols == 0 || symbol_count == 0) {
        return true;
    }
    if (!table_fits(b, symbols, symbol_count, symbol_size)) {
        return false;
    }
    // The string table follows the symbols directly and opens with its own 4-byte size. Ten
    // 18-byte symbols at 1000 put it at 1180. When those four bytes are cut off, read() gives none
    // and the result is false.
    auto strings = symbols + symbol_count * symbol_size;
    auto strings_size = b.read(strings, 4);
    return strings_size && b.fits(strings, *strings_size);
}

bool pe_has_current_arch(std::string_view data) {
    Bytes b(data, false);
    auto pe = b.read(0x3C, 4);
    // 24 bytes are the 4-byte signature plus the 20-byte COFF header, which covers the fixed reads
    // below. The explicit length of 4 is needed because the signature holds zero bytes, at which a
    // plain literal would end.
    if (!pe || !b.fits(*pe, 24) || data.substr(*pe, 4) != std::string_view("PE\0\0", 4)) {
        return false;
    }
    auto coff = *pe + 4;
    auto optional_size = b.at(coff + 16, 2);
    // The optional header must hold at least its 2-byte magic, read next.
    if (optional_size < 2 || !b.fits(coff + 20, optional_size)) {
        return false;
    }
    auto magic = b.at(coff + 20, 2);
    if (magic != 0x10B && magic != 0x20B) {
        return false;
    }
    // The section table starts right after the optional header. With the signature at 128, the
    // COFF header is at 132 and the optional header at 152; an optional header of 240 bytes puts
    // the sections at 392.
    if (!coff_tables_fit(b, coff + 20 + optional_size, b.at(coff + 2, 2), b.at(coff + 8, 4),
                         b.at(coff + 12, 4), 18)) {
        return false;
    }
    return b.at(coff, 2) == COFF_MACHINE;
}

bool coff_object_has_current_arch(std::string_view data) {
    Bytes b(data, false);
    // The caller guarantees only 16 bytes, while this header takes 20. It has also compared the
    // machine already, so only the tables are left to check here.
    if (!b.fits(0, 20)) {
        return false;
    }
    return coff_tables_fit(b, 20 + b.at(16, 2), b.at(2, 2), b.at(8, 4), b.at(12, 4), 18);
}

// {D1BAA1C7-BAEE-4BA9-AF20-FAF66AA4DCB8}, as stored in the file.
constexpr std::string_view BIG_OBJECT_CLASS_ID(
    "\xC7\xA1\xBA\xD1\xEE\xBA\xA9\x4B\xAF\x20\xFA\xF6\x6A\xA4\xDC\xB8", 16);

bool is_big_object(std::string_view data) {
    Bytes b(data, false);
    // The size test comes first and guards the reads after it. The first field is 0 where a plain
    // object has its machine, so the two kinds cannot be confused; the real machine sits at offset
    // 6.
    return b.fits(0, 56) && b.at(0, 2) == 0 && b.at(2, 2) == 0xFFFF && b.at(4, 2) >= 2 &&
           data.substr(12, 16) == BIG_OBJECT_CLASS_ID;
}

bool big_object_has_current_arch(std::string_view data) {
    Bytes b(data, false);
    // Call only after is_big_object, which proves that the 56-byte header is present. Compared
    // with a plain object, the section count is 4 bytes wide and a symbol takes 20 bytes instead
    // of 18.
    return coff_tables_fit(b, 56, b.at(44, 4), b.at(48, 4), b.at(52, 4), 20) &&
           b.at(6, 2) == COFF_MACHINE;
}

}  // namespace

std::optional<fs::path> resolve_binary_path(std::string_view text) {
    fs::path as_given{std::string(text)};
    // A bare name is a command to look up, never a file of the current directory.
    if (text.find('/') != std::string_view::npos && names_regular_file(as_given)) {
        return as_given;
    }
    for (auto& candidate : lookup_candidates(text)) {
        // Both tests are needed: a directory can pass the X_OK test too, because there the bit
        // means permission to enter it.
        if (names_regular_file(candidate) && ::access(candidate.c_str(), X_OK) == 0) {
            return std::move(candidate);
        }
    }
    return std::nullopt;
}

bool binary_data_has_current_arch(std::string_view data) {
    // The dispatch and the readers it calls index the first bytes without further tests, so this
    // minimum must stay at least as large as what they read.
    if (data.size() < 16) {
        return false;
    }
    // Reading big-endian keeps the magic in file order. A little-endian 64-bit Mach-O stores
    // 0xFEEDFACF as CF FA ED FE, which arrives here as 0xCFFAEDFE and so selects the little-endian
    // reader.
    Bytes big(data, true);
    auto magic = big.at(0, 4);
    switch (magic) {
        case 0xCAFEBABE:
            return fat_macho_has_current_arch(big, 20);
        case 0xCAFEBABF:
            return fat_macho_has_current_arch(big, 32);
        case 0x7F454C46:
            return elf_has_current_arch(data);
        case 0xFEEDFACE:
        case 0xFEEDFACF:
            return thin_macho_has_current_arch(data, true, magic == 0xFEEDFACF);
        case 0xCEFAEDFE:
        case 0xCFFAEDFE:
            return thin_macho_has_current_arch(data, false, magic == 0xCFFAEDFE);
        default:
            break;
    }
    if (data.starts_with("MZ")) {
        return pe_has_current_arch(data);
    }
    if (is_big_object(data)) {
        return big_object_has_current_arch(data);
    }
    // A plain COFF object starts with its machine; only ours can qualify.
    if (Bytes(data, false).at(0, 2) == COFF_MACHINE) {
        return coff_object_has_current_arch(data);
    }
    return false;
}

namespace detail {

bool version_matches(std::string_view reported, std::string_view required) {
    return reported.starts_with(required) || reported.starts_with("1." + std::string(required));
}

std::optional<std::string> version_from_probe_output(std::string_view error_output) {
    // RE2 treats its input as UTF-8 by default, so the raw bytes are converted before matching.
    auto text = utils::text::lossy_utf8(error_output);
    std::string version;
    // A line such as `java version "1.8.0_392"` gives 1.8.0_392. Because the match runs to the
    // last quote, `"a" b "c"` would give `a" b "c`. An empty version still counts as found.
    if (!re2::RE2::PartialMatch(text, version_pattern(), &version)) {
        return std::nullopt;
    }
    return version;
}

utils::runtime::Task<std::optional<std::string>> read_java_version(
    fs::path executable, std::chrono::milliseconds timeout) {
    process::Command command;
    command.program = std::move(executable);
    command.args = {"-version"};
    // Java prints the `-version` text to its error stream, so that is the stream captured.
    command.err = process::Stdio::Capture;
    command.capture_limit = MAX_PROBE_OUTPUT;
    auto child = process::spawn(command);
    if (!child) {
        co_return std::nullopt;
    }
    using namespace boost::asio::experimental::awaitable_operators;
    // The first side to finish ends the wait and the other is cancelled. Index 0 means the child
    // exited, index 1 that the time ran out.
    auto ended = co_await (child->wait() || utils::runtime::sleep_for(timeout));
    if (ended.index() != 0) {
        // Not waited for again: whatever it left holding its pipes could keep
        // that wait going past the limit. Dropped, it is reaped when it ends.
        child->kill();
        co_return std::nullopt;
    }
    co_return version_from_probe_output(child->captured_err());
}

utils::runtime::Task<bool> binary_matches_current_arch(fs::path executable) {
    // The whole file is loaded, not just its header, because the tables being checked may lie
    // anywhere up to its end.
    auto bytes = co_await utils::files::read_file(std::move(executable));
    co_return bytes&& binary_data_has_current_arch(*bytes);
}

}  // namespace detail

utils::runtime::Task<std::optional<JavaInstallation>> get_installation(std::string path_text) {
    auto path = resolve_binary_path(path_text);
    if (!path) {
        co_return std::nullopt;
    }
    // The probe gets a copy of the path, as the original is still needed for the result.
    auto version = co_await detail::read_java_version(*path);
    if (!version) {
        co_return std::nullopt;
    }
    co_return JavaInstallation{std::move(*version), std::move(*path)};
}

utils::runtime::Task<bool> check_java(std::string path_text, std::string required) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto path = resolve_binary_path(path_text);
    if (!path) {
        co_return false;
    }
    // Both run to the end; the slower one decides when the answer is ready.
    auto probe = detail::read_java_version(*path);
    auto arch = detail::binary_matches_current_arch(*path);
    // The operator runs both tasks concurrently and yields their results in operand order. The
    // tasks can only be moved, hence the std::move calls.
    auto [version, arch_ok] = co_await (std::move(probe) && std::move(arch));
    // `version` is tested before it is dereferenced; a failed probe makes the answer false
    // whatever the architecture test found.
    co_return version&& detail::version_matches(*version, required) && arch_ok;
}

namespace detail {

// Both parameters refer to the caller's objects, which must stay alive until the returned task has
// finished; search_java keeps them in its own frame while it waits.
utils::runtime::Task<bool> does_match(const JavaInstallation& installation,
                                      std::string_view required) {
    // The prefix test costs nothing next to reading an entire executable, so it goes first.
    if (!version_matches(installation.version, required)) {
        co_return false;
    }
    co_return co_await binary_matches_current_arch(installation.path);
}

utils::runtime::Task<std::vector<JavaInstallation>> find_java_in_dir(JavaLocation location) {
    std::vector<JavaInstallation> found;
    std::error_code ec;
    fs::directory_iterator entries(fs::path(location.base), ec);
    // The listing and the status calls are quick and run here; each entry's
    // probe ends before the next entry is read.
    for (; !ec && entries != fs::directory_iterator(); entries.increment(ec)) {
        const fs::path entry = entries->path();
        // Kept apart from `ec`, which steers the loop: a failed status call on one entry must not
        // end the listing. Such an entry does not count as a regular file and is still probed.
        std::error_code status_ec;
        if (fs::is_regular_file(entry, status_ec)) {
            continue;
        }
        if (!location.prefix.empty() &&
            !utils::text::lossy_utf8(entry.filename().native()).starts_with(location.prefix)) {
            continue;
        }
        fs::path executable = entry;
        if (!location.sub_path.empty()) {
            executable /= fs::path(location.sub_path);
        }
        // An entry "x" of /usr/lib/jvm is tried as /usr/lib/jvm/x/bin/java. If there is no such
        // file, get_installation gives none and the entry is passed over. Links to directories are
        // tried as well, so one Java may be found under several names.
        executable = executable / "bin" / "java";
        auto installation = co_await get_installation(executable.string());
        if (installation) {
            found.push_back(std::move(*installation));
        }
    }
    co_return found;
}

utils::runtime::Task<std::vector<JavaInstallation>> find_java_installations(
    std::span<const JavaLocation> locations) {
    std::vector<JavaInstallation> all;
    // Locations are searched one after another, which keeps the result in the order given;
    // search_java relies on that order for its choice.
    for (const auto& location : locations) {
        auto found = co_await find_java_in_dir(location);
        std::ranges::move(found, std::back_inserter(all));
    }
    co_return all;
}

std::optional<fs::path> managed_java_path(const fs::path& data_dir, std::string_view version) {
    // The version comes from an instance's metadata: it must stay one folder
    // name below java/.
    if (!utils::paths::check_name(version)) {
        return std::nullopt;
    }
    auto dir = utils::paths::Rel::join("java", version);
    return utils::paths::Rel::attach(data_dir, utils::paths::JavaVersionDir::bin_path(dir, "java"));
}

utils::runtime::Task<std::optional<JavaInstallation>> search_java(
    std::span<const JavaLocation> locations, fs::path data_dir, std::string required) {
    auto candidates = co_await find_java_installations(locations);
    std::string bare_name = "java";
    if (auto on_path = co_await get_installation(std::move(bare_name))) {
        candidates.push_back(std::move(*on_path));
    }
    // The required text doubles as the folder name here. If it cannot be one, this source is
    // skipped and the other candidates still count.
    if (auto managed = managed_java_path(data_dir, required)) {
        if (auto installation = co_await get_installation(managed->string())) {
            candidates.push_back(std::move(*installation));
        }
    }
    // The first match wins and ends the search, so executables of later candidates are not read.
    // Candidates found twice are harmless to the choice, as the earlier one is taken.
    for (auto& candidate : candidates) {
        if (co_await does_match(candidate, required)) {
            co_return std::move(candidate);
        }
    }
    co_return std::nullopt;
}

}  // namespace detail

utils::runtime::Task<std::optional<JavaInstallation>> get_java(fs::path data_dir,
                                                               std::string required) {
    // The span refers to a constant with static storage, so it stays valid however long the search
    // is suspended.
    co_return co_await detail::search_java(detail::SYSTEM_JAVA_LOCATIONS, std::move(data_dir),
                                           std::move(required));
}

}  // namespace utils::java
