#pragma once

// TEMPORARY: the provider description and the localized text as generic
// JSON until their modules reach this branch; removed at the merge.

#include "utils/json.hpp"

namespace auth::providers {
using AuthProviderConfig = utils::json::Value;
}

namespace instance::localized {
using LocalizedString = utils::json::Value;
}
