// Transliteration of any bytes: the result is ASCII, and ASCII text stays as
// it is.
// Seeds: utils/text/transliterate_test.cpp instance/instance_id_test.cpp

#include "utils/text/transliterate.hpp"

#include <algorithm>

#include "fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto input = vantor::fuzz::text(data, size);
    auto ascii = utils::transliterate::to_ascii(input);
    auto is_ascii = [](std::string_view text) {
        return std::all_of(text.begin(), text.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    vantor::fuzz::check(is_ascii(ascii), "transliteration gave a byte that is not ASCII", ascii);
    if (is_ascii(input)) {
        vantor::fuzz::check(ascii == input, "transliteration changed ASCII text", ascii);
    }
    return 0;
}
