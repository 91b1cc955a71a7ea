#pragma once

// Loader and game version texts from catalogues, requests and installer
// output become folder names, file names and URL segments, so each must be
// one plain name made of ASCII letters, digits and "._+-".

#include <string_view>

namespace generate::loader {

bool is_safe_version_text(std::string_view text);

// A game version id as vanilla takes it: any text that can name one folder
// ("1.14 Pre-Release 5" included); it is percent-encoded in every URL.
bool is_game_version_id(std::string_view text);

}  // namespace generate::loader
