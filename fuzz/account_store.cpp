// The account store ("auth_data.json"): what reads writes and reads back as
// the same providers and accounts.
// Seeds: auth/storage_test.cpp auth/providers/base_test.cpp

#include "auth/storage.hpp"
#include "fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using auth::storage::AuthStorage;
    auto store = AuthStorage::from_text("/data", vantor::fuzz::text(data, size));
    if (!store) {
        return 0;
    }
    auto written = store->to_json();
    vantor::fuzz::check(written.has_value(), "a store that was read cannot be written");
    auto again = AuthStorage::from_text("/data", *written);
    vantor::fuzz::check(again.has_value(), "the written store does not read back", *written);
    vantor::fuzz::check(
        again->providers() == store->providers() && again->accounts() == store->accounts(),
        "the written store reads back differently", *written);
    return 0;
}
