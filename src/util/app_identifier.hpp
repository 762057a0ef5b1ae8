// The application identifier: it names the per-user configuration folder
// and the log folder, and scopes the keyring's entries to this program. In
// util, below everything that uses it (the secret store among them).
#pragma once

namespace tw {

//! The application identifier.
inline constexpr const char* kAppIdentifier = "com.tarnwick.app";

}  // namespace tw
