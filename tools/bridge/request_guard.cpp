// The admission rule of the loopback bridge.
#include "request_guard.hpp"

#include <openssl/crypto.h>

namespace tw::bridge {

namespace {

bool same_secret(const std::string& a, const std::string& b) {
  return !b.empty() && a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::string cookie_token(const httplib::Request& req) {
  std::string cookies = req.get_header_value("Cookie");
  const std::string key = "tarnwick_token=";
  for (std::size_t pos = 0; pos < cookies.size();) {
    while (pos < cookies.size() && (cookies[pos] == ' ' || cookies[pos] == ';')) ++pos;
    std::size_t end = cookies.find(';', pos);
    std::string item = cookies.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (item.rfind(key, 0) == 0) return item.substr(key.size());
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return {};
}

std::optional<std::string> request_refusal(const httplib::Request& req, const BridgeIdentity& bridge) {
  const std::string port = std::to_string(bridge.port);
  const std::string host = req.get_header_value("Host");
  if (req.get_header_value_count("Host") != 1 || (host != "127.0.0.1:" + port && host != "localhost:" + port)) {
    return "forbidden: unknown host";
  }
  // One of each mark at most: a second copy could say something else to
  // whoever reads it next.
  if (req.get_header_value_count("Origin") > 1 || req.get_header_value_count("Sec-Fetch-Site") > 1) {
    return "forbidden: repeated origin headers";
  }
  const bool has_origin = req.has_header("Origin");
  if (has_origin && req.get_header_value("Origin") != "http://" + host) {
    return "forbidden: request from another origin";
  }
  const bool has_site = req.has_header("Sec-Fetch-Site");
  const std::string site = req.get_header_value("Sec-Fetch-Site");
  if (has_site && site != "same-origin" && site != "none") {
    return "forbidden: request from another site";
  }
  if (same_secret(req.get_param_value("token"), bridge.token) ||
      same_secret(req.get_header_value("X-Tarnwick-Token"), bridge.token)) {
    return std::nullopt;
  }
  // The cookie is ambient: it counts only where a browser vouched that the
  // request comes from the bridge's own page.
  if ((has_origin || has_site) && same_secret(cookie_token(req), bridge.token)) return std::nullopt;
  return "forbidden";
}

}  // namespace tw::bridge
