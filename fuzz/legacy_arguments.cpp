// The single game argument line of older version documents: it splits into
// pieces that hold no white space and, put back together, are the line's
// other characters in order.
// Seeds: instance/arguments_test.cpp instance/version_metadata_test.cpp

#include "fuzz/fuzz.hpp"
#include "instance/arguments.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto line = vantor::fuzz::text(data, size);
    auto arguments = instance::arguments::legacy_arguments(line);
    std::size_t at = 0;
    for (const auto& argument : arguments.game) {
        const auto* piece = std::get_if<std::string>(&argument);
        vantor::fuzz::check(piece != nullptr, "a legacy argument is not plain text");
        vantor::fuzz::check(!piece->empty(), "a legacy argument is empty");
        for (char c : *piece) {
            vantor::fuzz::check(c != ' ' && c != '\t' && c != '\n' && c != '\r',
                                "a legacy argument holds white space", *piece);
        }
        auto found = line.find(*piece, at);
        vantor::fuzz::check(found != std::string_view::npos,
                            "a legacy argument is not a piece of the line", *piece);
        at = found + piece->size();
    }
    return 0;
}
