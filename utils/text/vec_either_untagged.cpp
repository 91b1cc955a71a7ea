#include "utils/text/vec_either_untagged.hpp"

namespace utils::vec_either_untagged {

std::expected<std::vector<EitherUntagged>, json::Error> VecOrSingle::read(json::Reader& r) {
    auto buffered = r.read_buffered();
    if (!buffered) {
        return std::unexpected(std::move(buffered.error()));
    }
    // The array form is tried first, then the bare string; a step that
    // matches neither of its own shapes is the outer shape's mismatch.
    if (auto key = json::from_buffered<std::vector<EitherUntagged>>(*buffered, std::nullopt)) {
        return key;
    }
    if (auto* text = std::get_if<std::string>(&buffered->data)) {
        return std::vector<EitherUntagged>{EitherUntagged{std::move(*text)}};
    }
    return std::unexpected(r.error(json::untagged_mismatch("VecOrSingle")));
}

json::Value VecOrSingle::write(const std::vector<EitherUntagged>& key) {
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
