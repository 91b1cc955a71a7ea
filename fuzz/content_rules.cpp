// Content rules of instance documents: what reads writes and reads back as
// the same rule, and every path a read rule holds may be attached to the
// game directory.
// Seeds: instance/content_test.cpp instance/instance_metadata_test.cpp

#include "fuzz/fuzz.hpp"
#include "instance/content.hpp"

namespace {

void check_path(const std::string& path) {
    vantor::fuzz::check(instance::content::is_safe_game_path(path),
                        "a rule that was read holds a path outside the game directory", path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using instance::content::ContentRule;
    auto input = vantor::fuzz::text(data, size);
    vantor::fuzz::json_round_trip<ContentRule>(input);
    vantor::fuzz::json_round_trip<instance::content::ModEntry>(input);
    auto rule = utils::json::from_str<ContentRule>(input);
    if (!rule) {
        return 0;
    }
    check_path(rule->path);
    if (const auto* file = std::get_if<instance::content::FileRule>(&rule->kind)) {
        if (file->object) {
            check_path(file->object->path);
        }
    } else if (const auto* dir = std::get_if<instance::content::DirectoryRule>(&rule->kind)) {
        for (const auto& object : dir->objects) {
            check_path(object.path);
        }
    }
    return 0;
}
