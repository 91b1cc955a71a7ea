#include "instance/storage.hpp"

#include "instance/localized.hpp"
#include "utils/transliterate.hpp"

namespace instance::storage {

namespace {

std::string unique_name(const std::unordered_set<std::string>& taken, std::string wanted) {
    if (!taken.contains(wanted)) {
        return wanted;
    }
    for (unsigned long counter = 2;; ++counter) {
        std::string candidate = wanted + "-" + std::to_string(counter);
        if (!taken.contains(candidate)) {
            return candidate;
        }
    }
}

}  // namespace

std::filesystem::path instances_dir(const std::filesystem::path& data_dir) {
    return data_dir / "instances";
}

std::string allocate_local_dir_name(const std::unordered_set<std::string>& taken,
                                    std::string_view display_name) {
    const std::string ascii =
        utils::transliterate::to_ascii(localized::trim_white_space(display_name));
    std::string slug;
    bool after_dash = false;
    for (char c : ascii) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            slug += c;
            after_dash = false;
        } else if (c >= 'A' && c <= 'Z') {
            slug += static_cast<char>(c - 'A' + 'a');
            after_dash = false;
        } else if (c == ' ' || c == '-' || c == '.' || c == '_') {
            if (!slug.empty() && !after_dash) {
                slug += '-';
                after_dash = true;
            }
        }
    }
    while (slug.ends_with('-')) {
        slug.pop_back();
    }
    if (slug.empty()) {
        slug = "instance";
    }
    return unique_name(taken, std::move(slug));
}

}  // namespace instance::storage
