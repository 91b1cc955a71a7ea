// Reading a NeoForge Maven metadata document and ordering the versions of
// one game version, over a synthetic document of N published versions.
//
//   vantor-bench neoforge-order N GAME_VERSION
//
// The versions are "<minor>.<patch>.<build>" with every fourth a beta,
// spread over the game versions 1.20.x and 1.21.x. The last line of output
// is one JSON object with the figures of the run.

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>

#include "bench/mode.hpp"
#include "generate/loader/forge.hpp"

namespace bench {

namespace {

std::string synthetic_document(std::size_t count) {
    std::string out = "<metadata><versioning><versions>";
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t minor = 20 + i % 2;
        std::size_t patch = (i / 2) % 7;
        std::size_t build = i / 14;
        out += fmt::format("<version>{}.{}.{}{}</version>", minor, patch, build,
                           i % 4 == 3 ? "-beta" : "");
    }
    return out + "</versions></versioning></metadata>";
}

int run(std::span<char*> args) {
    if (args.size() != 2) {
        return 2;
    }
    std::size_t count = 0;
    std::string_view count_text = args[0];
    auto [end, ec] =
        std::from_chars(count_text.data(), count_text.data() + count_text.size(), count);
    if (ec != std::errc{} || end != count_text.data() + count_text.size()) {
        return 2;
    }
    std::string game = args[1];
    std::string document = synthetic_document(count);

    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    auto metadata = generate::loader::forge::parse_neoforge_maven_metadata(document);
    auto parsed = Clock::now();
    if (!metadata) {
        return fail(metadata.error().message());
    }
    auto matching = metadata->get_matching_versions(game);
    auto ordered = Clock::now();
    std::chrono::duration<double> parse_seconds = parsed - start;
    std::chrono::duration<double> order_seconds = ordered - parsed;
    std::printf("%s\n", fmt::format(R"({{"versions":{},"bytes":{},"matched":{},"newest":"{}",)"
                                    R"("parse_seconds":{:.6f},"order_seconds":{:.6f}}})",
                                    count, document.size(), matching.size(),
                                    matching.empty() ? "" : matching.front(), parse_seconds.count(),
                                    order_seconds.count())
                            .c_str());
    return 0;
}

const bool registered = register_mode({"neoforge-order", "N GAME_VERSION", run});

}  // namespace

}  // namespace bench
