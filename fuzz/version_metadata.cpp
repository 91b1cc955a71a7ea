// Version documents: reading any text, then what a read document drives
// without a network: its argument lists on two platforms and the files of
// its libraries, which all lie below the data directory.
// Seeds: instance/version_metadata_test.cpp instance/arguments_test.cpp instance/rules_test.cpp

#include "instance/version_metadata.hpp"

#include "fuzz/fuzz.hpp"
#include "instance/arguments.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace vm = instance::version_metadata;
    auto version = vm::parse(vantor::fuzz::text(data, size));
    if (!version) {
        return 0;
    }
    if (auto arguments = vm::get_arguments(*version)) {
        for (const auto* list : {&arguments->game, &arguments->jvm}) {
            for (const auto& argument : *list) {
                static_cast<void>(
                    instance::arguments::get_matching_values(argument, "linux", "x86_64"));
                static_cast<void>(
                    instance::arguments::get_matching_values(argument, "osx", "arm64"));
            }
        }
    }
    const std::filesystem::path root = "/data";
    const instance::rules::OsArch platforms[] = {{"linux", "x86_64"}, {"windows", "x86"}};
    for (const auto& library : version->libraries) {
        for (const auto& platform : platforms) {
            auto tasks = vm::get_check_tasks(library, root, platform);
            if (!tasks) {
                continue;
            }
            for (const auto& task : *tasks) {
                vantor::fuzz::check(vantor::fuzz::stays_below(task.path, root),
                                    "a library file lies outside the data directory",
                                    task.path.string());
            }
        }
    }
    return 0;
}
