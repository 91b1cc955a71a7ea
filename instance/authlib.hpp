#pragma once

// The built-in library entry of the authlib-injector agent (1.2.8), which
// the launch puts before the game for providers that need it.

#include "instance/version_metadata.hpp"

namespace instance::authlib {

// A copy of the built-in entry, which is parsed once on first use: the
// default of an instance metadata document's "authlib_injector".
version_metadata::Library default_authlib_injector_library();

}  // namespace instance::authlib
