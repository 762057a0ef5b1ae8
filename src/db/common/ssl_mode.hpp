// The saved `sslMode` of a server connection, read once for every driver.
//
// Users write the mode of the client they know: libpq's "require" or
// MySQL's "REQUIRED", "verify_ca" or "verify-ca". Case, blanks and "_" for
// "-" do not matter, and each mode is known by both its names; a driver
// offers the modes its client has, under the names its users read in the
// refusal of any other text.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace tw::db {

//! How a connection asks for TLS.
enum class SslMode {
  LibraryDefault,  //!< nothing saved: the client library's default
  Disabled,        //!< "disable", "disabled"
  Allow,           //!< "allow": TLS only when the server insists
  Preferred,       //!< "prefer", "preferred"
  Required,        //!< "require", "required"
  VerifyCa,        //!< "verify-ca"
  VerifyFull,      //!< "verify-full", "verify-identity"
};

//! A mode a driver offers, with the name its refusal text gives it.
using OfferedSslMode = std::pair<SslMode, std::string_view>;

//! Non-blocking. Reads a saved `sslMode` (see the file comment); absent or
//! empty (blanks only): `LibraryDefault`. Throws `DbError` "Unknown sslMode
//! "<text>": expected a, b or c" (the names of `offered`) for a text that
//! names no mode of `offered`.
SslMode parse_ssl_mode(const std::optional<std::string>& text, std::span<const OfferedSslMode> offered);

}  // namespace tw::db
