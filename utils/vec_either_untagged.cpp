/*
 * Reads and writes a key as either a list of steps or one bare string. Reading buffers the whole
 * value first and then picks the shape by its type, and a failure in any step surfaces as a single
 * mismatch of the outer shape. Writing chooses the form that reading will turn back into the same
 * key.
 */
#include "utils/vec_either_untagged.hpp"

#include <optional>

namespace utils::vec_either_untagged {

namespace {

// The steps' own shape; its mismatch is reported as the outer shape's.
std::optional<EitherUntagged> read_step(const json::Buffered& item) {
    if (auto text = json::from_buffered<std::string>(item, std::nullopt)) {
        return EitherUntagged{std::move(*text)};
    }
    // Reached for non-strings only; negative numbers and fractions do not fit the unsigned type
    // and end as no step.
    if (auto index = json::from_buffered<std::uint64_t>(item, std::nullopt)) {
        return EitherUntagged{*index};
    }
    return std::nullopt;
}

}  // namespace

std::expected<std::vector<EitherUntagged>, json::Error> VecOrSingle::read(json::Reader& r) {
    auto buffered = r.read_buffered();
    if (!buffered) {
        return std::unexpected(std::move(buffered.error()));
    }
    // The array form is tried first, then the bare string.
    if (const auto* items = std::get_if<json::Buffered::Array>(&buffered->data)) {
        std::vector<EitherUntagged> key;
        bool matched = true;
        for (const auto& item : *items) {
            auto step = read_step(item);
            if (!step) {
                // One bad step rejects the whole key, and control falls through to the shared
                // error below.
                matched = false;
                break;
            }
            key.push_back(std::move(*step));
        }
        if (matched) {
            return key;
        }
    } else if (auto* text = std::get_if<std::string>(&buffered->data)) {
        return std::vector<EitherUntagged>{EitherUntagged{std::move(*text)}};
    }
    return std::unexpected(r.error(json::untagged_mismatch("VecOrSingle")));
}

json::Value VecOrSingle::write(const std::vector<EitherUntagged>& key) {
    // A lone index is not shortened, because a bare number would be refused on reading.
    if (key.size() == 1) {
        if (const auto* text = std::get_if<std::string>(&key.front())) {
            return *text;
        }
    }
    json::Value out = json::Value::array();
    for (const auto& step : key) {
        std::visit([&](const auto& v) { out.push_back(v); }, step);
    }
    return out;
}

}  // namespace utils::vec_either_untagged
