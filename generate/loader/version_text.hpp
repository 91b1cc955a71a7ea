#pragma once

// Loader and game version texts from catalogues, requests and installer
// output become folder names, file names and URL segments, so each must be
// one plain name made of ASCII letters, digits and "._+-".

#include <string_view>

namespace generate::loader {

bool is_safe_version_text(std::string_view text);

}  // namespace generate::loader
