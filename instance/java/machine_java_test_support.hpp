#pragma once

// The Java on this machine's PATH, for tests that run a real Java.

#include <optional>
#include <string>

#include "instance/java/discovery.hpp"

namespace vantor::test {

struct MachineJava {
    utils::java::JavaInstallation installation;
    // The major version it reports: 17 for 17.0.2, 8 for 1.8.0_392.
    std::string major;
};

// None when no Java is on PATH or it reports no version.
std::optional<MachineJava> machine_java();

// A major version the machine's Java does not satisfy.
std::string other_major(const MachineJava& java);

}  // namespace vantor::test
