// The entry points of the HTTP module (http_curl.cpp, built as
// tarnwick-http.so beside the programs), apart from libcurl's headers:
// `HttpClient` and `check_request_address` forward to them, so a process
// that never makes a request never loads libcurl. A program that links the
// module's code in (the tests) has the entry points itself.
#pragma once

#include <optional>
#include <string>

#include "ai/http_client.hpp"

//! Blocking. `HttpClient::send` under `limits`: answers into `out` or
//! throws `HttpError`.
extern "C" void tarnwick_http_send(const tw::ai::HttpLimits& limits, const tw::ai::HttpRequest& request,
                                   const tw::CancelToken* cancel, tw::ai::HttpResponse& out);
//! `check_request_address`, answered into `out`.
extern "C" void tarnwick_http_check_address(const std::string& url, bool carries_secret,
                                            std::optional<std::string>& out);

namespace tw::ai {

//! The module's file name, beside the executable.
inline constexpr const char* kHttpModuleFile = "tarnwick-http.so";

}  // namespace tw::ai
