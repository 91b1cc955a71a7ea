#pragma once

// Screen states drawn offscreen for scripts/screenshots, from the same
// fixtures as the tests.

#include <QImage>
#include <QSize>
#include <functional>
#include <string>
#include <vector>

#include "frontend/harness_test_support.hpp"

namespace vantor::test {

struct Shot {
    std::string name;
    bool russian = false;
    std::function<void(UiHarness&)> setup;
    QSize size = {1280, 800};
    // What is saved; the window as drawn when empty.
    std::function<QImage(UiHarness&)> capture = {};
};

// The details panel and the create-local dialog.
std::vector<Shot> details_shots();

}  // namespace vantor::test
