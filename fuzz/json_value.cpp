// The strict JSON reader on any text, as the generic value: what it accepts
// writes in both forms, and each reads back as the same value.
// Seeds: utils/text/json_test.cpp

#include "fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using utils::json::Value;
    auto input = vantor::fuzz::text(data, size);
    vantor::fuzz::json_round_trip<Value>(input);
    if (auto value = utils::json::parse_value(input)) {
        auto pretty = utils::json::to_string_pretty(*value);
        vantor::fuzz::check(pretty.has_value(), "a parsed value cannot be written pretty");
        auto again = utils::json::parse_value(*pretty);
        vantor::fuzz::check(again && *again == *value, "the pretty form reads back differently",
                            *pretty);
    }
    return 0;
}
