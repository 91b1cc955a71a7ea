// Asset index documents: what reads writes and reads back as the same
// index, and every object it names lies below the assets folder.
// Seeds: instance/assets_test.cpp

#include "fuzz/fuzz.hpp"
#include "instance/assets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using instance::assets::AssetsMetadata;
    auto input = vantor::fuzz::text(data, size);
    vantor::fuzz::json_round_trip<AssetsMetadata>(input);
    auto index = utils::json::from_str<AssetsMetadata>(input);
    if (!index) {
        return 0;
    }
    const std::filesystem::path root = "/data";
    auto tasks = instance::assets::get_check_tasks(*index, root, {}, false);
    if (tasks) {
        for (const auto& task : *tasks) {
            vantor::fuzz::check(vantor::fuzz::stays_below(task.path, root / "assets" / "objects"),
                                "an asset object lies outside its folder", task.path.string());
        }
    }
    return 0;
}
