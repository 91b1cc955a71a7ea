// Records of the strict JSON reader: configuration edits (key paths of
// either shape), backend manifests, account provider descriptions and
// instance descriptors. The first byte picks the record.
// Seeds: utils/text/json_test.cpp utils/files/files_test.cpp instance/manifest_test.cpp
// Seeds: auth/providers/base_test.cpp instance/storage_test.cpp
// Seed choices: 4

#include "auth/providers/base.hpp"
#include "fuzz/fuzz.hpp"
#include "instance/manifest.hpp"
#include "instance/storage.hpp"
#include "utils/files/files.hpp"

namespace {

using Read = void (*)(std::string_view);
constexpr Read READERS[] = {
    &vantor::fuzz::json_round_trip<utils::files::ConfigOption>,
    &vantor::fuzz::json_round_trip<instance::manifest::InstanceManifest>,
    &vantor::fuzz::json_round_trip<auth::providers::AuthProviderConfig>,
    &vantor::fuzz::json_round_trip<instance::storage::LocalInstance>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0) {
        READERS[data[0] % std::size(READERS)](vantor::fuzz::text(data + 1, size - 1));
    }
    return 0;
}
