/*
 * Probes the Java on PATH and reduces its version to a major number for tests that need a real
 * one.
 */
#include "instance/java/machine_java_test_support.hpp"

#include <string_view>

#include "utils/async/runtime.hpp"

namespace vantor::test {

std::optional<MachineJava> machine_java() {
    utils::runtime::Runtime runtime(1);
    auto installation = runtime.block_on(utils::java::get_installation("java"));
    if (!installation) {
        return std::nullopt;
    }
    std::string_view version = installation->version;
    // In the old scheme the major comes second: "1.8.0_392" loses "1." and is cut at the next dot.
    if (version.starts_with("1.")) {
        version.remove_prefix(2);
    }
    std::string major(version.substr(0, version.find_first_of(".-+_")));
    return MachineJava{std::move(*installation), std::move(major)};
}

std::string other_major(const MachineJava& java) {
    return java.major == "8" ? "11" : "8";
}

}  // namespace vantor::test
