// The launcher's settings ("settings.json") and an instance's user settings:
// what reads writes and reads back as the same settings. The first byte
// picks the file.
// Seeds: backend/settings/settings_test.cpp instance/user_settings_test.cpp
// Seed choices: 2

#include "backend/settings/settings.hpp"

#include "fuzz/fuzz.hpp"
#include "instance/user_settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    auto input = vantor::fuzz::text(data + 1, size - 1);
    if (data[0] % 2 == 0) {
        vantor::fuzz::json_round_trip<backend::settings::Settings>(input);
        return 0;
    }
    namespace us = instance::user_settings;
    auto settings = us::parse_settings(input);
    if (!settings) {
        return 0;
    }
    auto written = us::settings_text(*settings);
    vantor::fuzz::check(written.has_value(), "instance settings that were read cannot be written");
    auto again = us::parse_settings(*written);
    vantor::fuzz::check(again && *again == *settings,
                        "written instance settings read back differently", *written);
    return 0;
}
