#pragma once

// The local instance store: the directories under "instances", their
// descriptors, and the names new instance directories get.

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>

#include "instance/handle.hpp"

namespace instance::storage {

using handle::InstanceHandle;

// The instances root of a data directory: `data_dir`/instances.
std::filesystem::path instances_dir(const std::filesystem::path& data_dir);

// The directory name for a new local instance called `display_name`: the
// name trimmed, transliterated to ASCII, lower-cased, each run of blanks,
// "-", "." and "_" turned into one "-" (none at either end), every other
// character dropped; "instance" when nothing is left. Made unique against
// `taken` (exactly, case-sensitively) by "-2", "-3", ... Touches no disk.
std::string allocate_local_dir_name(const std::unordered_set<std::string>& taken,
                                    std::string_view display_name);

}  // namespace instance::storage
