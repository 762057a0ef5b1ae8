// HttpClient: the one HTTP client of the AI assistant, on libcurl.
//
// Every request is checked before it leaves: a request that carries a
// secret (an API key) goes over https to any host, plain http only to the
// loopback interface, so the key never crosses a network in clear. A request
// without a secret (an Ollama server the user named, often on the local
// network and without TLS) may use plain http to any host. Redirects are never followed, so a key sent in a
// header never reaches another host; a 3xx answer is an error. Each request
// has a connect time-out and a stall time-out (no byte moved for that long
// ends it), so a silent server ends in a clear error instead of a tab that
// waits for ever; a slow server that keeps sending is waited for. A request
// can be cancelled through a `CancelToken`: the hook wakes the transfer
// loop and the progress callback aborts the transfer.
//
// Error texts never hold the request's query string or any of the
// request's secrets: each secret is replaced by "[redacted]" in every text
// the client produces.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/runtime.hpp"
#include "util/error.hpp"

namespace tw::ai {

//! A request that could not be made or whose answer never came whole.
//! `cancelled()` tells a cancel from every other failure.
class HttpError : public Error {
 public:
  HttpError(const std::string& message, bool cancelled = false) : Error(message), cancelled_(cancelled) {}
  //! True when the request ended because its token was cancelled.
  bool cancelled() const { return cancelled_; }

 private:
  bool cancelled_;
};

//! The text of a request ended by a cancel.
inline constexpr const char* kGenerationCancelled = "Generation cancelled by user";

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::optional<std::string> body;                           // POST body (JSON)
  //! Texts that must never appear in an error (API keys).
  std::vector<std::string> secrets;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

//! The limits of every request of one client.
struct HttpLimits {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds stall_timeout{120'000};
  std::size_t max_body_bytes = 32u << 20;
};

class HttpClient {
 public:
  explicit HttpClient(HttpLimits limits = {}) : limits_(limits) {}

  //! Blocking until the whole answer is read, a limit is hit or `cancel`
  //! is cancelled. Answers the status and body of any answer outside 300 to
  //! 399; throws `HttpError` for a refused address, a redirect, a failed
  //! transfer, a time-out or a cancel. Safe to call from many threads.
  HttpResponse send(const HttpRequest& request, const CancelToken* cancel = nullptr) const;

  const HttpLimits& limits() const { return limits_; }

 private:
  HttpLimits limits_;
};

//! Nullopt when `url` may be requested: an http or https address whose
//! host is given; with `carries_secret`, http only to loopback (localhost,
//! 127.0.0.0/8, ::1). Else the reason, without the address's query string.
std::optional<std::string> check_request_address(const std::string& url, bool carries_secret);

//! `text` with every non-empty secret of `secrets` replaced by "[redacted]".
std::string redact(std::string text, const std::vector<std::string>& secrets);

//! The standard reason phrase of an HTTP status, or "<unknown status code>".
std::string status_reason(long status);

}  // namespace tw::ai
