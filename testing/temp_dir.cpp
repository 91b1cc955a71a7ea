#include "testing/temp_dir.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <random>
#include <stdexcept>
#include <system_error>

namespace vantor::test {

TemporaryDir::TemporaryDir(std::string_view prefix) {
    std::random_device device;
    std::mt19937_64 rng((static_cast<std::uint64_t>(device()) << 32) ^ device());
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / fmt::format("{}-{}-{:016x}", prefix, ::getpid(), rng());
        std::error_code ec;
        if (std::filesystem::create_directory(candidate, ec)) {
            path_ = std::move(candidate);
            return;
        }
    }
    throw std::runtime_error("could not create a temporary directory in " + base.string());
}

TemporaryDir::~TemporaryDir() {
    remove();
}

TemporaryDir::TemporaryDir(TemporaryDir&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
}

TemporaryDir& TemporaryDir::operator=(TemporaryDir&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

void TemporaryDir::remove() noexcept {
    if (path_.empty())
        return;
    std::error_code ec;
    // Tests may leave read-only entries behind; make them writable first.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::none, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_symlink(ec)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
    }
    std::filesystem::remove_all(path_, ec);
    path_.clear();
}

}  // namespace vantor::test
