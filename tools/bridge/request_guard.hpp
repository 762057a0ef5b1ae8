// Who may talk to the loopback bridge: the admission rule every request
// passes before any handler runs.
//
// The token proves the caller was given the bridge's address line; the
// cookie carries it for the bridge's own pages. Browsers send cookies by
// host, not by port, so a page served from another port of 127.0.0.1 would
// send the cookie too: the browser's own marks (Origin, Sec-Fetch-Site)
// decide whether a request comes from the bridge's origin. The rule:
//   - the Host header names the bridge (127.0.0.1:PORT or localhost:PORT);
//   - an Origin header, when present, is exactly http://HOST of the request
//     ("null" and every other origin are foreign);
//   - Sec-Fetch-Site, when present, is "same-origin" or "none" (a typed
//     address); "same-site", "cross-site" or anything else is foreign;
//   - the token arrives as the `token` parameter or the X-Tarnwick-Token
//     header, or as the cookie on a request that a browser marked as
//     same-origin (Origin or Sec-Fetch-Site). A request without either mark
//     comes from a non-browser client (curl, scripts), which must name the
//     token itself.
#pragma once

#include <httplib.h>

#include <optional>
#include <string>

namespace tw::bridge {

struct BridgeIdentity {
  int port = 0;       // the port the bridge listens on (127.0.0.1 only)
  std::string token;  // the secret of this run
};

//! Non-blocking, pure. Why `req` must be refused (answered 403 before any
//! handler runs), or nothing when it may proceed. The token comparison
//! takes the same time whatever the guess.
std::optional<std::string> request_refusal(const httplib::Request& req, const BridgeIdentity& bridge);

//! The token carried by the `tarnwick_token` cookie of `req` (empty if none).
std::string cookie_token(const httplib::Request& req);

}  // namespace tw::bridge
