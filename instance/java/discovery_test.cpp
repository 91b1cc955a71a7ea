/*
 * Tests how a Java executable is resolved from a typed text, judged by its binary header, asked
 * for its version and picked from several places. Small builders write object-file headers field
 * by field, so the architecture cases need no real binaries, while shell scripts and fake runtimes
 * in temporary folders stand in for Java elsewhere. Cases that depend on the current directory run
 * in a forked child, and the search cases share a fixture holding the folders, the environment and
 * the runtime that drives the coroutines. Checks against the machine's own Java are skipped when
 * it has none.
 */
#include "instance/java/discovery.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>

#include "instance/java/discovery_detail.hpp"
#include "instance/java/machine_java_test_support.hpp"
#include "testing/fake_java.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "testing/text_file.hpp"

namespace utils::java {
namespace {

using detail::binary_matches_current_arch;
using detail::JavaLocation;
using detail::read_java_version;
using detail::search_java;
using detail::version_from_probe_output;
using detail::version_matches;

// The machine numbers of this build's processor and of another one.
#if defined(__x86_64__)
constexpr std::uint16_t HOST_ELF = 62, OTHER_ELF = 183;
constexpr std::uint32_t HOST_MACHO = 0x01000007, OTHER_MACHO = 0x0100000C;
constexpr std::uint16_t HOST_COFF = 0x8664, OTHER_COFF = 0xAA64;
#else
// Every build other than x86-64 takes this branch, which swaps the two sets, so each format still
// has one number to accept and one to refuse.
constexpr std::uint16_t HOST_ELF = 183, OTHER_ELF = 62;
constexpr std::uint32_t HOST_MACHO = 0x0100000C, OTHER_MACHO = 0x01000007;
constexpr std::uint16_t HOST_COFF = 0xAA64, OTHER_COFF = 0x8664;
#endif

// Missing parent folders are made on the way and an existing file is overwritten, so a test only
// names the final path.
void write_file(const fs::path& path, std::string_view text, bool executable = false) {
    fs::create_directories(path.parent_path());
    {
        // The inner block closes the stream, so the text has reached the file before its mode
        // changes and before a test starts it as a program.
        std::ofstream out(path, std::ios::binary);
        out << text;
    }
    // The mode is replaced, not added to: 0700 or 0600 whatever the umask, so `executable` alone
    // decides whether the file can be run.
    fs::permissions(
        path, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
}

// ---- Architecture fixtures ----

// Bytes in one byte order.
struct Out {
    explicit Out(bool big_endian = false) : big(big_endian) {}

    // Consulted by n() only; raw() and pad_to() write the same bytes in either order.
    bool big;
    std::string bytes;

    // Writes the low `width` bytes of `value`. For n(0x4000, 4) the shifts are 24, 16, 8, 0 in
    // big-endian order, giving 00 00 40 00, and 0, 8, 16, 24 in little-endian order, giving 00 40
    // 00 00. `width` must not exceed 8, since shifting a 64-bit value by 64 or more is undefined.
    Out& n(std::uint64_t value, unsigned width) {
        for (unsigned i = 0; i < width; ++i) {
            unsigned shift = 8 * (big ? width - 1 - i : i);
            bytes.push_back(static_cast<char>(value >> shift & 0xFF));
        }
        return *this;
    }
    Out& raw(std::string_view text) {
        bytes += text;
        return *this;
    }
    // `size` is the absolute length to reach, not a number of bytes to add. Taking the maximum
    // means that bytes already written are never cut off.
    Out& pad_to(std::size_t size) {
        bytes.resize(std::max(size, bytes.size()), '\0');
        return *this;
    }
};

// A 64-bit ELF header; a section table of `sections` entries at `sh_offset`.
std::string elf64(std::uint16_t machine, bool big = false, std::uint64_t sh_offset = 0,
                  std::uint16_t sections = 0) {
    // With the default arguments this is a complete header of 64 bytes that declares no sections:
    // 16 bytes of identification, 36 up to and including the flags, and 12 of sizes and counts.
    Out o(big);
    // The literal is split because a hex escape takes as many hex digits as follow it: written in
    // one piece, the E of ELF would become part of the escape.
    o.raw(
         "\x7F"
         "ELF")
        .n(2, 1)
        .n(big ? 2 : 1, 1)
        .n(1, 1)
        .pad_to(16);
    o.n(2, 2).n(machine, 2).n(1, 4).n(0, 8).n(0, 8).n(sh_offset, 8).n(0, 4);
    // The second 64 is the size of one section entry, so the declared table covers 64 * `sections`
    // bytes from `sh_offset`.
    o.n(64, 2).n(56, 2).n(0, 2).n(64, 2).n(sections, 2).n(0, 2);
    return o.bytes;
}

std::string elf32(std::uint16_t machine) {
    // The machine number lies at offset 18 as in elf64(), so the class byte after the magic is
    // what tells the two apart. Padding to 52 completes the 32-bit header, which keeps a refusal
    // from being a matter of length.
    Out o;
    o.raw(
         "\x7F"
         "ELF")
        .n(1, 1)
        .n(1, 1)
        .n(1, 1)
        .pad_to(16);
    return o.n(2, 2).n(machine, 2).n(1, 4).pad_to(52).bytes;
}

// A thin Mach-O header with one load command of `command_size` bytes when
// `commands` is 1; the commands' total size is declared as given.
std::string macho(std::uint32_t cpu, bool big, bool is_64, std::uint32_t commands = 0,
                  std::uint32_t commands_size = 0, std::uint32_t command_size = 0) {
    Out o(big);
    // Seven fields of four bytes make the 28-byte header of the 32-bit form; the 64-bit form adds
    // a reserved field and ends at 32. All of them, the magic included, follow the byte order of
    // `o`.
    o.n(is_64 ? 0xFEEDFACF : 0xFEEDFACE, 4).n(cpu, 4).n(3, 4).n(2, 4);
    o.n(commands, 4).n(commands_size, 4).n(0, 4);
    if (is_64) {
        o.n(0, 4);
    }
    // `command_size` alone decides whether a command is written. `commands` and `commands_size`
    // are only declared, which lets a case claim two commands, or 64 bytes of them, and hold a
    // single one of 16.
    if (command_size > 0) {
        // The chained calls run before the argument of pad_to() is evaluated, so size() already
        // counts the command's first eight bytes. For a 64-bit header and a `command_size` of 16
        // that is 40 + 16 - 8 = 48: 32 of header and 16 of command.
        o.n(0x19, 4).n(command_size, 4).pad_to(o.bytes.size() + command_size - 8);
    }
    return o.bytes;
}

// A universal header declaring `declared` entries and holding those of `cpus`.
std::string fat(bool is_64, std::vector<std::uint32_t> cpus, std::uint32_t declared) {
    // Universal headers are big-endian on every platform, so there is no byte order to choose
    // here.
    Out o(true);
    o.n(is_64 ? 0xCAFEBABF : 0xCAFEBABE, 4).n(declared, 4);
    // An entry takes 20 bytes in the 32-bit form and 32 in the 64-bit form. The offsets and sizes
    // point at slices that are never written, so an accepted case also shows that the table alone
    // is judged.
    for (auto cpu : cpus) {
        o.n(cpu, 4).n(0, 4);
        if (is_64) {
            o.n(0x4000, 8).n(0x1000, 8).n(14, 4).n(0, 4);
        } else {
            o.n(0x4000, 4).n(0x1000, 4).n(14, 4);
        }
    }
    return o.bytes;
}

std::string fat(bool is_64, std::vector<std::uint32_t> cpus) {
    // The count is taken before the vector is moved; inside the call, the order in which the
    // arguments are evaluated could leave an emptied vector to count.
    auto count = static_cast<std::uint32_t>(cpus.size());
    return fat(is_64, std::move(cpus), count);
}

// A PE image: DOS header, signature, COFF header, an optional header that is
// only its magic.
std::string pe(std::uint16_t machine, std::string_view signature = std::string_view("PE\0\0", 4),
               std::uint16_t magic = 0x20B) {
    Out o;
    // The four bytes at 0x3C hold the offset of the signature, 0x40, which is exactly where the
    // next bytes land. The signature's views are built with a length of 4 because a plain literal
    // would end at its first NUL.
    o.raw("MZ").pad_to(0x3C).n(0x40, 4).raw(signature);
    // The COFF header takes the 20 bytes from 0x44 and declares an optional header of 2 bytes, the
    // magic at 0x58. The image therefore ends at 0x5A.
    o.n(machine, 2).n(0, 2).n(0, 4).n(0, 4).n(0, 4).n(2, 2).n(0x22, 2).n(magic, 2);
    return o.bytes;
}

// A COFF object's header with `sections` section entries declared and none
// present.
std::string coff(std::uint16_t machine, std::uint16_t sections = 0) {
    Out o;
    // These 20 bytes start with the machine number itself, with no signature before it. Declaring
    // a section without adding its entry makes a header that promises more than the data holds.
    return o.n(machine, 2).n(sections, 2).n(0, 4).n(0, 4).n(0, 4).n(0, 2).n(0, 2).bytes;
}

std::string big_object(std::uint16_t machine) {
    Out o;
    // The machine number comes at offset 6 here, behind three two-byte fields, whereas coff() has
    // it at offset 0. A reader that took the first two bytes for a machine would see zero.
    o.n(0, 2).n(0xFFFF, 2).n(2, 2).n(machine, 2).n(0, 4);
    o.raw(std::string_view("\xC7\xA1\xBA\xD1\xEE\xBA\xA9\x4B\xAF\x20\xFA\xF6\x6A\xA4\xDC\xB8", 16));
    return o.pad_to(56).bytes;
}

// Byte order does not matter for acceptance: ELF and Mach-O headers pass in both orders when the
// machine number fits. Width is treated differently by format, as a 32-bit ELF is refused while a
// 32-bit Mach-O passes.
TEST(JavaArchitecture, ObjectFilesAreJudgedByTheirMachineAndHeaders) {
    struct Case {
        std::string name;
        std::string bytes;
        bool accepted;
    };
    auto host_elf = elf64(HOST_ELF);
    auto host_macho = macho(HOST_MACHO, false, true);
    // The refused lengths miss by a known amount. The ELF cases are 128 bytes long: a table at 64
    // with one entry ends at 128, with two at 192. The Mach-O case has 48 bytes, but commands of
    // 64 bytes after a 32-byte header would end at 96. A universal 32-bit header with two entries
    // has 48 bytes, and three declared ones need 68; in the 64-bit form one entry gives 40 and two
    // need 72.
    const std::vector<Case> cases = {
        {"ELF 64-bit, little-endian", host_elf, true},
        {"ELF 64-bit, big-endian", elf64(HOST_ELF, true), true},
        {"ELF 64-bit, other processor", elf64(OTHER_ELF), false},
        {"ELF 32-bit with this machine number", elf32(HOST_ELF), false},
        {"ELF cut inside its header", host_elf.substr(0, 40), false},
        {"ELF with a section table in the data",
         elf64(HOST_ELF, false, 64, 1) + std::string(64, '\0'), true},
        {"ELF whose section table runs past the end",
         elf64(HOST_ELF, false, 64, 2) + std::string(64, '\0'), false},
        {"ten bytes of an ELF header", host_elf.substr(0, 10), false},
        {"empty", "", false},
        {"Mach-O 64-bit, little-endian", host_macho, true},
        {"Mach-O 64-bit, big-endian", macho(HOST_MACHO, true, true), true},
        {"Mach-O 32-bit, little-endian", macho(HOST_MACHO, false, false), true},
        {"Mach-O 32-bit, big-endian", macho(HOST_MACHO, true, false), true},
        {"Mach-O, other processor", macho(OTHER_MACHO, false, true), false},
        {"Mach-O with one load command", macho(HOST_MACHO, false, true, 1, 16, 16), true},
        {"Mach-O whose load commands run past the end", macho(HOST_MACHO, false, true, 1, 64, 16),
         false},
        {"Mach-O declaring more load commands than it holds",
         macho(HOST_MACHO, false, true, 2, 16, 16), false},
        {"universal 32-bit with this processor", fat(false, {OTHER_MACHO, HOST_MACHO}), true},
        {"universal 32-bit without it", fat(false, {OTHER_MACHO}), false},
        {"universal 32-bit, table past the end", fat(false, {HOST_MACHO, OTHER_MACHO}, 3), false},
        {"universal 64-bit with this processor", fat(true, {OTHER_MACHO, HOST_MACHO}), true},
        {"universal 64-bit without it", fat(true, {OTHER_MACHO}), false},
        {"universal 64-bit, table past the end", fat(true, {HOST_MACHO}, 2), false},
        {"PE image", pe(HOST_COFF), true},
        {"PE32 image", pe(HOST_COFF, std::string_view("PE\0\0", 4), 0x10B), true},
        {"PE image, other processor", pe(OTHER_COFF), false},
        {"PE image, i386", pe(0x14C), false},
        {"MZ without a PE signature", pe(HOST_COFF, std::string_view("NE\0\0", 4)), false},
        {"PE image with an unknown optional header",
         pe(HOST_COFF, std::string_view("PE\0\0", 4), 0x107), false},
        {"PE image cut before its optional header", pe(HOST_COFF).substr(0, 0x50), false},
        {"COFF object", coff(HOST_COFF), true},
        {"COFF object, other processor", coff(OTHER_COFF), false},
        {"COFF object whose sections are missing", coff(HOST_COFF, 1), false},
        {"COFF big object", big_object(HOST_COFF), true},
        {"COFF big object, other processor", big_object(OTHER_COFF), false},
        {"shell script", "#!/bin/sh\nexec java \"$@\"\n", false},
    };
    for (const auto& c : cases) {
        // The loop goes on after a failed expectation, and the name tells which entry of the table
        // it was.
        EXPECT_EQ(binary_data_has_current_arch(c.bytes), c.accepted) << c.name;
    }
}

// ---- Resolution ----

// What `resolve_binary_path(text)` gives in a child process whose current
// directory is `cwd` (removed once entered when `remove_cwd`), so this
// process's directory never changes.
std::string resolve_in(const fs::path& cwd, const std::string& text, bool remove_cwd = false) {
    // The answer travels through this pipe: the child writes it as plain text and the parent reads
    // until the end. Texts in angle brackets stand for results that are not paths.
    int fds[2];
    if (::pipe(fds) != 0) {
        return "<pipe failed>";
    }
    // The child starts with a copy of the environment, so a PATH or HOME set by the test
    // beforehand holds there too.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // The child enters the folder first and removes it afterwards, which leaves it without a
        // valid current directory. rmdir() takes empty folders only, so `cwd` must hold nothing
        // when `remove_cwd` is set. A failure here does not stop the child, but its exit code
        // makes the parent discard the answer.
        int code = ::chdir(cwd.c_str()) == 0 && (!remove_cwd || ::rmdir(cwd.c_str()) == 0) ? 0 : 1;
        auto found = resolve_binary_path(text);
        std::string answer = found ? found->string() : "<none>";
        // A short write counts as failure. The child then leaves through _exit(), so it neither
        // runs exit handlers nor returns into the test runner as a second copy of it.
        if (::write(fds[1], answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) {
            code = 1;
        }
        ::_exit(code);
    }
    ::close(fds[1]);
    std::string answer;
    char buffer[256];
    ssize_t n;
    // The read ends only when no write end is open any more, which is why the parent closes its
    // own copy first. The child is waited for after the reading, so a long answer cannot block
    // both sides.
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) {
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal counts as failed too, whatever it managed to write.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "<child failed>";
    }
    return answer;
}

TEST(JavaResolution, AFileThatExistsIsTakenAsTypedBeforeAnyLookup) {
    vantor::test::TemporaryDir dir;
    auto work = dir.path() / "work";
    write_file(work / "plain", "not executable");
    write_file(work / "sub" / "plain", "not executable");
    vantor::test::ScopedEnv env;
    // This folder is never created, so an answer can only come from the text as typed.
    env.set("PATH", (dir.path() / "bin").string());

    // Texts with a directory part also take files that cannot be executed.
    EXPECT_EQ(resolve_in(work, "./plain"), "./plain");
    EXPECT_EQ(resolve_in(work, "sub/plain"), "sub/plain");
    auto absolute = (work / "plain").string();
    // An absolute path does not depend on the current directory, so it can be resolved in this
    // process without a child.
    EXPECT_EQ(resolve_binary_path(absolute), absolute);

    EXPECT_FALSE(resolve_binary_path(""));
    EXPECT_FALSE(resolve_binary_path(work.string())) << "a directory";
    EXPECT_FALSE(resolve_binary_path((work / "missing").string()));
}

TEST(JavaResolution, ABareNameNeverRunsAFileOfTheCurrentDirectory) {
    vantor::test::TemporaryDir dir;
    auto work = fs::canonical(dir.path()) / "work";
    // Both files are executable and share the name, so only the place searched decides between
    // them.
    write_file(work / "java", "#!/bin/sh\n", true);
    write_file(dir.path() / "bin" / "java", "#!/bin/sh\n", true);
    vantor::test::ScopedEnv env;

    // A java dropped where the launcher was started from is not the command.
    env.set("PATH", (dir.path() / "bin").string());
    EXPECT_EQ(resolve_in(work, "java"), (dir.path() / "bin" / "java").string());
    env.set("PATH", "/nonexistent");
    EXPECT_EQ(resolve_in(work, "java"), "<none>");
    env.unset("PATH");
    EXPECT_EQ(resolve_in(work, "java"), "<none>");

    // Only absolute PATH pieces are searched: empty ones, "." and pieces
    // below the current directory are passed over.
    write_file(work / "sub" / "java", "#!/bin/sh\n", true);
    write_file(work / "bin" / "java", "#!/bin/sh\n", true);
    for (std::string path : {":/nonexistent", "/nonexistent:", "/nonexistent::/x", ".", "./", "./.",
                             "", "./sub", "sub", "bin", "sub/../bin"}) {
        env.set("PATH", path);
        EXPECT_EQ(resolve_in(work, "java"), "<none>") << "PATH=" << path;
    }
    // A relative piece in front is skipped without ending the search, and the absolute one after
    // it still counts.
    env.set("PATH", "bin:" + (dir.path() / "bin").string());
    EXPECT_EQ(resolve_in(work, "java"), (dir.path() / "bin" / "java").string());
}

TEST(JavaResolution, BareNamesAreLookedUpAlongThePathSkippingWhatCannotRun) {
    vantor::test::TemporaryDir dir;
    // An unusual name keeps a Java installed on the machine from answering in place of the files
    // made here.
    const std::string name = "vantor-test-java";
    write_file(dir.path() / "a" / name, "not executable");
    write_file(dir.path() / "b" / name, "#!/bin/sh\n", true);
    write_file(dir.path() / "home" / "bin" / name, "#!/bin/sh\n", true);
    write_file(dir.path() / "b" / "sub" / name, "#!/bin/sh\n", true);
    vantor::test::ScopedEnv env;

    // The first piece does not exist and the second holds a file without execute permission; the
    // lookup has to get past both to reach `b`.
    env.set("PATH", (dir.path() / "missing").string() + ":" + (dir.path() / "a").string() + ":" +
                        (dir.path() / "b").string());
    EXPECT_EQ(resolve_binary_path(name), dir.path() / "b" / name);

    env.unset("PATH");
    EXPECT_FALSE(resolve_binary_path(name));

    // A piece starting with the component "~" is below HOME; "~x" is not.
    env.set("HOME", (dir.path() / "home").string());
    env.set("PATH", "/nonexistent:~/bin");
    EXPECT_EQ(resolve_binary_path(name), dir.path() / "home" / "bin" / name);
    // Not being the component "~", this piece is an ordinary relative one and is passed over like
    // the others.
    env.set("PATH", "~bin");
    EXPECT_FALSE(resolve_binary_path(name));
}

TEST(JavaResolution, TextsWithADirectoryPartStayBelowTheCurrentDirectory) {
    vantor::test::TemporaryDir dir;
    const std::string name = "vantor-test-java";
    auto work = dir.path() / "work";
    fs::create_directories(work);
    write_file(dir.path() / "b" / "sub" / name, "#!/bin/sh\n", true);
    write_file(dir.path() / "home" / "sub" / name, "#!/bin/sh\n", true);
    vantor::test::ScopedEnv env;
    env.set("PATH", (dir.path() / "b").string());
    env.set("HOME", (dir.path() / "home").string());

    EXPECT_EQ(resolve_in(work, "sub/" + name), "<none>");
    // "~" in the text is a folder of that name.
    EXPECT_EQ(resolve_in(work, "~/sub/" + name), "<none>");
    write_file(work / "~" / "sub" / name, "#!/bin/sh\n", true);
    // The answer keeps the text as typed, with "~" unexpanded and the path still relative.
    EXPECT_EQ(resolve_in(work, "~/sub/" + name), "~/sub/" + name);

    // Without a current directory the search path is used instead.
    auto gone = dir.path() / "gone";
    fs::create_directories(gone);
    // The folder must be empty, since the child removes it after entering. With nothing to be
    // relative to, "sub/" plus the name is joined to the PATH piece and found in `b`.
    EXPECT_EQ(resolve_in(gone, "sub/" + name, true), (dir.path() / "b" / "sub" / name).string());
}

// ---- Version ----

TEST(JavaVersion, TheRuleIsAPlainPrefixOfTheVersionOrOfItsOldForm) {
    struct Case {
        std::string_view reported;
        std::string_view required;
        bool matches;
    };
    // The old form puts "1." before the requirement: "8" fits "1.8.0_392" through "1.8". No
    // separator has to follow the prefix, so "2" fits "21.0.1". "1.7.0" fails for "17" because it
    // starts with neither "17" nor "1.17".
    for (auto c :
         {Case{"1.8.0_392", "8", true}, Case{"8.0.1", "8", true}, Case{"17.0.2", "17", true},
          Case{"17-ea", "17", true}, Case{"1.7.0", "17", false}, Case{"21.0.1", "2", true},
          Case{"17.0.2", "8", false}, Case{"", "8", false}, Case{"1.8", "1.8", true}}) {
        EXPECT_EQ(version_matches(c.reported, c.required), c.matches)
            << c.reported << " for " << c.required;
    }
}

TEST(JavaVersion, TheVersionIsBetweenTheQuotesOfTheFirstLineHoldingTwo) {
    struct Case {
        std::string_view output;
        std::optional<std::string> version;
    };
    // The text runs from the first to the last quote of the line, hence x" b "y for two quoted
    // words. Lines are judged one by one: a quote opened on one line and closed on the next yields
    // nothing, and a line with a single quote is passed over. Empty quotes give an empty version,
    // which differs from none. The byte that is not valid UTF-8 comes back as the replacement
    // character.
    const std::vector<Case> cases = {
        {"openjdk version \"21.0.2\" 2024-01-16\nOpenJDK Runtime Environment\n", "21.0.2"},
        {"java version \"1.8.0_392\"\n", "1.8.0_392"},
        {"Picked up JAVA_TOOL_OPTIONS: -Da=\"b\"\nopenjdk version \"17\"\n", "b"},
        {"a \"x\" b \"y\" c\n", "x\" b \"y"},
        {"openjdk version \"\" 2024\n", ""},
        {"version \"17\nbuild\" 2\n", std::nullopt},
        {"one \" quote\nand \"another\"\n", "another"},
        {"", std::nullopt},
        {"no quotes at all\n", std::nullopt},
        {"version \"1\xFF\"", "1\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(version_from_probe_output(c.output), c.version) << c.output;
    }
}

TEST(JavaVersion, TheProbeReadsTheErrorOutputAndIgnoresTheExitStatus) {
    vantor::test::TemporaryDir dir;
    auto failing = dir.path() / "failing";
    write_file(failing, "#!/bin/sh\necho 'openjdk version \"17.0.2\"' >&2\nexit 3\n", true);
    auto to_stdout = dir.path() / "stdout";
    write_file(to_stdout, "#!/bin/sh\necho 'openjdk version \"17.0.2\"'\n", true);
    // Both outputs exceed what a pipe usually buffers: 4,000,000 bytes go to standard output and
    // 200,000 to the error output before the version. A probe that left either one unread in a
    // full pipe would leave the script blocked and never see the last line.
    auto chatty = dir.path() / "chatty";
    write_file(chatty,
               "#!/bin/sh\nhead -c 4000000 /dev/zero\nhead -c 200000 /dev/zero | tr '\\0' x >&2\n"
               "echo >&2\necho 'version \"9\"' >&2\n",
               true);
    // Written without execute permission, so starting it fails although its text would report 17.
    auto plain = dir.path() / "plain";
    write_file(plain, "#!/bin/sh\necho 'version \"17\"' >&2\n");
    auto hanging = dir.path() / "hanging";
    // exec replaces the shell, so the process the probe started is the sleeping one itself and no
    // second process is left behind.
    write_file(hanging, "#!/bin/sh\nexec sleep 30\n", true);

    utils::runtime::Runtime runtime(2);
    EXPECT_EQ(runtime.block_on(read_java_version(failing)), "17.0.2");
    EXPECT_EQ(runtime.block_on(read_java_version(to_stdout)), std::nullopt);
    EXPECT_EQ(runtime.block_on(read_java_version(chatty)), "9");
    EXPECT_EQ(runtime.block_on(read_java_version(plain)), std::nullopt) << "cannot be started";
    EXPECT_EQ(runtime.block_on(read_java_version(dir.path() / "missing")), std::nullopt);
    EXPECT_EQ(runtime.block_on(read_java_version(hanging, std::chrono::milliseconds(200))),
              std::nullopt);
    // What the child leaves behind holding its error output does not hold up
    // the probe past its limit (without the limit this would never return).
    auto leaves_child = dir.path() / "leaves-child";
    auto grandchild = dir.path() / "grandchild.pid";
    // The background sleep inherits the error output and keeps it open after the script itself has
    // ended. Its pid is written to a file because the test has to end that process on its own.
    write_file(
        leaves_child,
        "#!/bin/sh\nsleep 1000 &\necho $! > '" + grandchild.string() + "'\nexec sleep 1000\n",
        true);
    EXPECT_EQ(runtime.block_on(read_java_version(leaves_child, std::chrono::milliseconds(200))),
              std::nullopt);
    // The file may still be empty if the script was stopped early; then there is no pid to signal.
    // std::stoi stops at the newline that echo adds.
    if (auto pid = vantor::test::read_text_file(grandchild); !pid.empty()) {
        ::kill(std::stoi(pid), SIGKILL);
    }

    // get_installation() resolves the text and probes the version but does not judge the
    // architecture: a script is accepted here, while check_java() refuses one in the next test.
    auto found = runtime.block_on(get_installation(failing.string()));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->version, "17.0.2");
    EXPECT_EQ(found->path, failing);
    EXPECT_FALSE(runtime.block_on(get_installation(plain.string())));
    EXPECT_FALSE(runtime.block_on(get_installation((dir.path() / "missing").string())));
}

// ---- The whole check ----

TEST(JavaCheck, TheMachinesJavaPassesForItsOwnVersionOnly) {
    vantor::test::TemporaryDir dir;
    utils::runtime::Runtime runtime(2);
    // A script reports any version but is no executable of this processor.
    auto script = dir.path() / "java";
    // The path exists, the script runs and the version fits, which leaves the architecture as the
    // reason for the refusal.
    write_file(script, "#!/bin/sh\necho 'openjdk version \"17.0.2\"' >&2\n", true);
    EXPECT_FALSE(runtime.block_on(check_java(script.string(), "17")));
    EXPECT_FALSE(runtime.block_on(check_java((dir.path() / "missing").string(), "17")));
    EXPECT_FALSE(runtime.block_on(binary_matches_current_arch(dir.path())));
    EXPECT_FALSE(runtime.block_on(binary_matches_current_arch(dir.path() / "missing")));

    auto machine = vantor::test::machine_java();
    // The expectations above need no installed Java and have already run when the rest is skipped.
    if (!machine) {
        GTEST_SKIP() << "no java on PATH";
    }
    const auto& java = machine->installation;
    const auto& major = machine->major;
    ASSERT_FALSE(major.empty()) << java.version;
    EXPECT_TRUE(runtime.block_on(binary_matches_current_arch(java.path)));
    // The bare name makes this go through the PATH lookup as well as the architecture and version
    // checks.
    EXPECT_TRUE(runtime.block_on(check_java("java", major))) << java.version;
    EXPECT_FALSE(runtime.block_on(check_java("java", vantor::test::other_major(*machine))));

    // A copy that cannot be executed resolves as typed but cannot be probed.
    auto copy = dir.path() / "copy";
    fs::copy_file(fs::canonical(java.path), copy);
    // Existing is enough for a typed path and reading is enough for the architecture check; only
    // the version probe has to run the file, so that is the step that fails.
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(resolve_binary_path(copy.string()), copy);
    EXPECT_TRUE(runtime.block_on(binary_matches_current_arch(copy)));
    EXPECT_FALSE(runtime.block_on(check_java(copy.string(), major)));
}

// ---- The search ----

// A data directory, folders standing in for the system's Java locations,
// and a PATH without any Java.
struct SearchFixture {
    vantor::test::TemporaryDir dir;
    // Members are initialised in declaration order, so `dir` has to stay ahead of the paths built
    // from it, and `system` and `homebrew` ahead of their texts below. Destruction runs the other
    // way round: the runtime ends before the environment and the folder go.
    fs::path data_dir = dir.path() / "data";
    fs::path system = dir.path() / "jvm";
    fs::path homebrew = dir.path() / "opt";
    vantor::test::ScopedEnv env;
    utils::runtime::Runtime runtime{2};

    SearchFixture() {
        // PATH points at an existing but empty folder, so a Java on the machine cannot win a
        // search.
        fs::create_directories(dir.path() / "empty");
        env.set("PATH", (dir.path() / "empty").string());
    }

    std::vector<JavaLocation> locations() const {
        // Each entry gives a folder, the path from one of its entries to the Java home, and a
        // prefix the entry's name must have. The first kind expects `<entry>/Contents/Home`, the
        // second the home itself in an entry starting with "openjdk".
        return {{system_text, "Contents/Home", ""}, {homebrew_text, "", "openjdk"}};
    }
    // A fake Java of `version` at `home`.
    fs::path java(const fs::path& home, std::string_view version) {
        // The result is the path of the executable, not of the home; tests compare it with what a
        // search found and put its parent folder on PATH.
        return vantor::test::write_fake_java(home, vantor::test::java_version_output(version));
    }
    fs::path managed(std::string_view required, std::string_view version) {
        // The folder is named after the required version and need not agree with the version
        // reported, as with "2" and 21.0.1 in a later test.
        return java(data_dir / "java" / std::string(required), version);
    }
    std::optional<JavaInstallation> search(std::string required) {
        // The list stays in a local until block_on() returns, so it outlives the coroutine working
        // on it.
        auto found = locations();
        return runtime.block_on(search_java(found, data_dir, std::move(required)));
    }

  private:
    // Held by the fixture, these texts outlast each search, whatever a JavaLocation keeps of them.
    std::string system_text = system.string();
    std::string homebrew_text = homebrew.string();
};

TEST(JavaSearch, SystemRuntimesComeBeforeTheSearchPathAndTheManagedOne) {
    // The runtimes are added from the last place searched to the first, so each new one has to
    // displace the answer before it: managed, then PATH, then system.
    SearchFixture f;
    EXPECT_FALSE(f.search("17")) << "nothing installed";

    auto managed = f.managed("17", "17.0.9");
    auto found = f.search("17");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, managed);
    EXPECT_EQ(found->version, "17.0.9");

    auto on_path = f.java(f.dir.path() / "path-jdk", "17.0.5");
    f.env.set("PATH", on_path.parent_path().string());
    EXPECT_EQ(f.search("17")->path, on_path);

    auto system = f.java(f.system / "zulu-17.jdk" / "Contents" / "Home", "17.0.2");
    EXPECT_EQ(f.search("17")->path, system);
    EXPECT_EQ(f.search("17")->version, "17.0.2");

    // Versions that do not fit are passed over, whatever comes first.
    auto found21 = f.search("21");
    EXPECT_FALSE(found21);
    f.managed("21", "21.0.1");
    ASSERT_TRUE(f.search("21"));
    EXPECT_EQ(f.search("21")->version, "21.0.1");
}

TEST(JavaSearch, EntriesAreTakenInListingOrderAndByTheirNames) {
    SearchFixture f;
    // Under the homebrew-like folder only names starting with "openjdk" count.
    f.java(f.homebrew / "temurin-17", "17.0.1");
    EXPECT_FALSE(f.search("17"));
    write_file(f.homebrew / "openjdk-file", "a regular file is no runtime");
    f.java(f.homebrew / "openjdk", "17.0.3");
    f.java(f.homebrew / "openjdk-17", "17.0.4");

    // Nothing sorts them: the first the listing yields wins.
    std::string first;
    // The expected winner is read from the same folder listing, because its order depends on the
    // file system. Nothing may be added to the folder between this loop and the search.
    for (const auto& entry : fs::directory_iterator(f.homebrew)) {
        auto name = entry.path().filename().string();
        if (name == "openjdk" || name == "openjdk-17") {
            first = name;
            break;
        }
    }
    auto found = f.search("17");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, f.homebrew / first / "bin" / "java");

    // A link to a runtime folder is scanned like the folder.
    fs::create_directories(f.system);
    fs::create_directory_symlink(f.homebrew / "openjdk", f.system / "linked");
    utils::runtime::Runtime runtime(1);
    auto listed = runtime.block_on(detail::find_java_in_dir({f.homebrew.string(), "", "openjdk"}));
    // Two entries count, `openjdk` and `openjdk-17`: `temurin-17` lacks the prefix and
    // `openjdk-file` is no folder.
    EXPECT_EQ(listed.size(), 2u);
}

TEST(JavaSearch, TheVersionRuleAndTheArchitectureDecide) {
    SearchFixture f;
    f.java(f.system / "jdk8.jdk" / "Contents" / "Home", "1.8.0_392");
    // Right version, but a script: no executable of this processor.
    write_file(f.system / "script.jdk" / "Contents" / "Home" / "bin" / "java",
               "#!/bin/sh\necho 'openjdk version \"11.0.2\"' >&2\n", true);
    EXPECT_EQ(f.search("8")->version, "1.8.0_392");
    EXPECT_FALSE(f.search("11"));
    // The script stays in a place searched earlier, so finding the managed runtime also shows that
    // a refused candidate does not end the search.
    auto managed = f.managed("11", "11.0.20");
    EXPECT_EQ(f.search("11")->path, managed);
    // A plain prefix test: 2 is satisfied by 21.
    f.managed("2", "21.0.1");
    EXPECT_EQ(f.search("2")->version, "21.0.1");
}

TEST(JavaSearch, AVersionThatIsNoFolderNameNamesNoManagedRuntime) {
    SearchFixture f;
    // Joined unchecked, "../../outside" would lead from `data/java` up to this runtime.
    f.java(f.dir.path() / "outside", "17.0.1");
    EXPECT_EQ(detail::managed_java_path(f.data_dir, "17"),
              f.data_dir / "java" / "17" / "bin" / "java");
    // The backslash is refused as well, although it is an ordinary character in POSIX file names.
    for (std::string_view version : {"../../outside", "..", ".", "", "a/b", "a\\b"}) {
        EXPECT_FALSE(detail::managed_java_path(f.data_dir, version)) << version;
    }
    EXPECT_FALSE(f.search("../../outside"));
}

TEST(JavaSearch, TheMachinesJavaIsFoundForItsVersion) {
    auto machine = vantor::test::machine_java();
    if (!machine) {
        GTEST_SKIP() << "no java on PATH";
    }
    vantor::test::TemporaryDir dir;
    utils::runtime::Runtime runtime(2);
    // The data folder is empty, so no managed runtime can answer. The version is compared instead
    // of the path, because another fitting runtime may come before the one on PATH.
    auto found = runtime.block_on(get_java(dir.path(), machine->major));
    ASSERT_TRUE(found);
    EXPECT_TRUE(detail::version_matches(found->version, machine->major)) << found->version;
    EXPECT_TRUE(runtime.block_on(check_java(found->path.string(), machine->major)));
}

}  // namespace
}  // namespace utils::java
