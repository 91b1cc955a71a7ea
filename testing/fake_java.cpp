#include "testing/fake_java.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "testing/text_file.hpp"

#ifndef VANTOR_FAKE_JAVA
#error "VANTOR_FAKE_JAVA is set by the build"
#endif

namespace vantor::test {

namespace fs = std::filesystem;

std::string java_version_output(std::string_view version) {
    return "openjdk version \"" + std::string(version) +
           "\" 2024-01-16\nOpenJDK Runtime Environment (build " + std::string(version) + ")\n";
}

std::string fake_java_bytes() {
    std::ifstream in(VANTOR_FAKE_JAVA, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) {
        throw std::runtime_error("cannot read " VANTOR_FAKE_JAVA);
    }
    return bytes;
}

fs::path write_fake_java(const fs::path& home, std::string_view error_output) {
    auto java = home / "bin" / "java";
    fs::create_directories(java.parent_path());
    // Copied, not linked: the program looks for its text beside what /proc/self/exe names, and a
    // symbolic link would resolve to the original.
    fs::copy_file(VANTOR_FAKE_JAVA, java, fs::copy_options::overwrite_existing);
    fs::permissions(java, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    write_text_file(java.string() + ".stderr", error_output);
    return java;
}

}  // namespace vantor::test
