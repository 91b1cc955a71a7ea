/*
 * Applies one to three random single-byte edits, drawing every choice from the caller's generator,
 * so an equal generator state gives an equal result. `alphabet` must not be empty.
 */
#include "testing/mutate.hpp"

namespace vantor::test {

std::string mutate(std::string text, std::string_view alphabet, std::mt19937& rng) {
    for (int edits = 1 + static_cast<int>(rng() % 3); edits > 0; --edits) {
        // May be one past the end, where only insertion acts.
        const std::size_t at = rng() % (text.size() + 1);
        const char c = alphabet[rng() % alphabet.size()];
        switch (rng() % 3) {
            case 0:
                text.insert(at, 1, c);
                break;
            case 1:
                if (at < text.size()) {
                    text[at] = c;
                }
                break;
            default:
                if (at < text.size()) {
                    text.erase(at, 1);
                }
        }
    }
    return text;
}

}  // namespace vantor::test
