// HttpClient; see http_client.hpp. The transfers themselves are libcurl's,
// in the HTTP module (http_transport.hpp), loaded on the first request.
#include "ai/http_client.hpp"

#include "ai/http_transport.hpp"
#include "util/module.hpp"

// Defined when the program links the HTTP module's code in (the tests).
extern "C" decltype(tarnwick_http_send) tarnwick_http_send __attribute__((weak));
// A weak reference with no definition resolves to a null address instead of failing the link, so
// this source builds with or without the module's code.
extern "C" decltype(tarnwick_http_check_address) tarnwick_http_check_address __attribute__((weak));

namespace tw::ai {
namespace {

// The signature comes from the declaration through decltype, but the symbol is looked up by text:
// the string must match the extern "C" name exactly, and the compiler can't check that.
const ModuleEntry<decltype(tarnwick_http_send)> kSend{tarnwick_http_send, kHttpModuleFile, "tarnwick_http_send"};
const ModuleEntry<decltype(tarnwick_http_check_address)> kCheckAddress{tarnwick_http_check_address, kHttpModuleFile,
                                                                       "tarnwick_http_check_address"};

// Names `HttpError` as the error type for a failed load, so a caller that handles failed requests
// handles a module that won't open in the same way.
template <class Fn>
Fn* entry_of(const ModuleEntry<Fn>& entry) {
  return entry.template get_or_throw<HttpError>("The HTTP client could not be loaded: ");
}

}  // namespace

std::string redact(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& s : secrets) {
    // An empty string is found at every position, so without this skip the loop would insert
    // markers for ever.
    if (s.empty()) continue;
    for (std::size_t p = text.find(s); p != std::string::npos; p = text.find(s, p)) {
      text.replace(p, s.size(), "[redacted]");
      // 10 is the length of "[redacted]". Resuming behind the marker keeps a secret such as "red"
      // from matching inside it. In "key=abc" the match at 4 is replaced and the search goes on at
      // 14.
      p += 10;
    }
  }
  return text;
}

std::string status_reason(long status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 413:
      return "Payload Too Large";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "<unknown status code>";
  }
}

HttpResponse HttpClient::send(const HttpRequest& request, const CancelToken* cancel) const {
  auto* transfer = entry_of(kSend);
  HttpResponse out;
  transfer(limits_, request, cancel, out);
  return out;
}

// A refused address comes back as text, yet a module that cannot be loaded still throws
// `HttpError`.
std::optional<std::string> check_request_address(const std::string& url, bool carries_secret) {
  auto* check = entry_of(kCheckAddress);
  std::optional<std::string> out;
  check(url, carries_secret, out);
  return out;
}

}  // namespace tw::ai
