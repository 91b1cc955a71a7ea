#pragma once

// Environment variables changed for one test and restored when the value
// goes away, in reverse order. The environment is the process's: tests that
// use this must not run their subject on other threads meanwhile.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantor::test {

class ScopedEnv {
  public:
    ScopedEnv() = default;
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    ScopedEnv& set(const std::string& name, const std::string& value);
    ScopedEnv& unset(const std::string& name);

  private:
    void save(const std::string& name);
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace vantor::test
