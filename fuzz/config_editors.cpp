// Configuration files edited by an install: any text of any of the four
// kinds, with options read from the input or a fixed set, gives an edited
// text or an error; an edited JSON file is JSON again. The first byte picks
// the kind; the options come before a NUL, the file's text after it.
// Seeds: backend/install/config_test.cpp
// Seed choices: 4

#include <vector>

#include "backend/install/config.hpp"
#include "fuzz/fuzz.hpp"
#include "utils/text/json.hpp"

namespace {

using utils::files::ConfigOption;
using utils::files::ConfigType;

std::vector<ConfigOption> fixed_options() {
    std::vector<ConfigOption> options;
    for (const char* text : {R"({"key":["a","b"],"value":1})", R"({"key":[0,"x"],"value":"v"})",
                             R"({"key":["list",2],"value":[true,null]})"}) {
        options.push_back(*utils::json::from_str<ConfigOption>(text));
    }
    return options;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    static const std::vector<ConfigOption> fixed = fixed_options();
    constexpr ConfigType TYPES[] = {ConfigType::Json, ConfigType::Yaml, ConfigType::Toml,
                                    ConfigType::Properties};
    const ConfigType type = TYPES[data[0] % std::size(TYPES)];
    auto [options_text, file_text] = vantor::fuzz::split(vantor::fuzz::text(data + 1, size - 1));
    auto read = utils::json::from_str<std::vector<ConfigOption>>(options_text);
    const std::vector<ConfigOption>& options = read ? *read : fixed;
    // Without a NUL the whole input is the file, edited with the fixed set.
    if (!read && file_text.empty()) {
        file_text = options_text;
    }
    auto edited = backend::install::edit_config_text(type, file_text, options);
    if (edited && type == ConfigType::Json) {
        vantor::fuzz::check(utils::json::parse_value(*edited).has_value(),
                            "an edited JSON file is not JSON", *edited);
    }
    return 0;
}
