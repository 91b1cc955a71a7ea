/*
 * Creates uniquely named directories for tests and deletes them, contents included, on
 * destruction. A non-empty path_ means ownership: the constructor sets it only after it has
 * created the directory, a move passes it on and empties the source, and removal does nothing once
 * it is empty. The function at the end uses the same class with /dev/shm as the parent, after
 * comparing device numbers.
 */
#include "testing/temp_dir.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <stdexcept>
#include <system_error>

namespace vantor::test {

TemporaryDir::TemporaryDir(std::string_view prefix, const std::filesystem::path& parent) {
    std::random_device device;
    // Two 32-bit draws fill the 64-bit seed: one is shifted into the upper half, the other covers
    // the lower.
    std::mt19937_64 rng((static_cast<std::uint64_t>(device()) << 32) ^ device());
    const auto folder = parent.empty() ? std::filesystem::temp_directory_path() : parent;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = folder / fmt::format("{}-{}-{:016x}", prefix, ::getpid(), rng());
        std::error_code ec;
        // False without an error means that the name is taken; false with one is not told apart
        // and also leads to another random name.
        if (std::filesystem::create_directory(candidate, ec)) {
            path_ = std::move(candidate);
            return;
        }
    }
    throw std::runtime_error("could not create a temporary directory in " + folder.string());
}

TemporaryDir::~TemporaryDir() {
    remove();
}

TemporaryDir::TemporaryDir(TemporaryDir&& other) noexcept : path_(std::move(other.path_)) {
    // A moved-from path has an unspecified value; clearing it keeps the other destructor from
    // deleting the directory now owned here.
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
        // permissions follows symbolic links, so without this check the mode of a target outside
        // the tree could change. A directory gets its new mode here before the increment descends
        // into it.
        if (!it->is_symlink(ec)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
    }
    std::filesystem::remove_all(path_, ec);
    path_.clear();
}

std::optional<TemporaryDir> temporary_dir_elsewhere(const std::filesystem::path& near,
                                                    std::string_view prefix) {
    const std::filesystem::path shm = "/dev/shm";
    struct stat shm_stat {};
    struct stat near_stat {};
    // Equal device numbers mean that `near` already lies in the same file system. A `near` that
    // does not exist gives none as well.
    if (::stat(shm.c_str(), &shm_stat) != 0 || !S_ISDIR(shm_stat.st_mode) ||
        ::stat(near.c_str(), &near_stat) != 0 || shm_stat.st_dev == near_stat.st_dev ||
        ::access(shm.c_str(), W_OK) != 0) {
        return std::nullopt;
    }
    try {
        return TemporaryDir(prefix, shm);
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

}  // namespace vantor::test
