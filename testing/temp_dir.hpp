#pragma once

// A fresh directory for one test, removed with everything in it when the
// value goes away. Named after the process and a random number, so parallel
// test processes never share one.

#include <filesystem>
#include <optional>
#include <string_view>

namespace vantor::test {

class TemporaryDir {
  public:
    // In `parent`, or in the system's folder for temporary files when empty.
    explicit TemporaryDir(std::string_view prefix = "vantor-test",
                          const std::filesystem::path& parent = {});
    ~TemporaryDir();
    TemporaryDir(const TemporaryDir&) = delete;
    TemporaryDir& operator=(const TemporaryDir&) = delete;
    TemporaryDir(TemporaryDir&& other) noexcept;
    TemporaryDir& operator=(TemporaryDir&& other) noexcept;

    const std::filesystem::path& path() const { return path_; }

  private:
    void remove() noexcept;
    std::filesystem::path path_;
};

// A fresh directory on another file system than `near`, for tests of what
// crosses file systems: in /dev/shm, a memory file system wherever Linux
// runs. None when there is no such file system.
std::optional<TemporaryDir> temporary_dir_elsewhere(const std::filesystem::path& near,
                                                    std::string_view prefix = "vantor-test");

}  // namespace vantor::test
