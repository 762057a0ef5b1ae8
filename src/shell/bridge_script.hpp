// The page side of the command and event bridge: the script that defines
// `window.__TARNWICK__` before any page script runs.
//
//   invoke(cmd, args) -> Promise<string>  resolves with the compact JSON
//                                         answer text, rejects with the error
//                                         text (a string)
//   listen(event, cb) -> Promise<unlisten> cb({event, payload, windowLabel, id})
//   emit(event, payload) -> Promise<void>
//   label                                 this window's label
//   transport                             "webkit" or "http"
//
// Arguments travel as JSON text and answers come back as text, so key order
// and 64-bit integers survive and large results cost one JSON.parse in the
// page. Both transports share one core; only the way a call is sent and an
// event arrives differs.
#pragma once

#include <optional>
#include <string>

namespace tw::shell {

//! The script message handler the WebKit transport posts to.
inline constexpr const char* kMessageHandlerName = "tarnwick";

//! The document-start user script of a window labelled `label`.
std::string webkit_bridge_script(const std::string& label);

//! /__tarnwick/bridge.js of the loopback test bridge. `label` is the label
//! the page was opened for, when the address named one.
std::string http_bridge_script(const std::optional<std::string>& label, const std::string& token);

}  // namespace tw::shell
