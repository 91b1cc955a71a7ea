#pragma once

// A fresh directory for one test, removed with everything in it when the
// value goes away. Named after the process and a random number, so parallel
// test processes never share one.

#include <filesystem>
#include <string_view>

namespace vantor::test {

class TemporaryDir {
  public:
    explicit TemporaryDir(std::string_view prefix = "vantor-test");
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

}  // namespace vantor::test
