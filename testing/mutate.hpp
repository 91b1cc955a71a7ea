#pragma once

// Small random edits of a text, for tests that compare two readers of the
// same input over many near-valid texts.

#include <random>
#include <string>
#include <string_view>

namespace vantor::test {

// `text` with one to three bytes inserted, replaced or removed; the bytes
// come from `alphabet`.
std::string mutate(std::string text, std::string_view alphabet, std::mt19937& rng);

}  // namespace vantor::test
