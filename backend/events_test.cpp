/*
 * Builds a BackendEvent from JavaResolved and checks that its tag is 9.
 */
#include "backend/events.hpp"

#include <gtest/gtest.h>

namespace backend::events {
namespace {

TEST(Events, TagsFollowTheirOrder) {
    EXPECT_EQ(BackendEvent(JavaResolved{}).tag(), 9u);
}

}  // namespace
}  // namespace backend::events
