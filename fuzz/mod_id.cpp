// Mod ids read from jars held in memory: any bytes give an id, none or an
// error within the search's bounds; the lenient readers of legacy metadata
// take any text.
// Seeds: zips instance/mod_id_test.cpp
// Timeout: 5

#include "instance/mod_id.hpp"

#include "fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto input = vantor::fuzz::text(data, size);
    static_cast<void>(utils::mod_id::extract_mod_id_from_bytes_sync(input));
    if (auto document = utils::mod_id::parse_json_lenient(input)) {
        static_cast<void>(utils::mod_id::parse_mcmod_info_first_modid(*document));
    }
    static_cast<void>(utils::mod_id::normalize_legacy_info_json(input));
    return 0;
}
