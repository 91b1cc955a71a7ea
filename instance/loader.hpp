#pragma once

// The loader a local instance is made with.

#include <cstdint>

namespace instance::loader {

// One byte, with the same numbering wherever a loader choice is carried.
enum class LoaderKind : std::uint8_t { Vanilla = 0, Fabric = 1, Forge = 2, NeoForge = 3 };

}  // namespace instance::loader
