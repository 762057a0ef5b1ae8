// The loopback bridge's admission rule: only its own origin, with the token;
// the ambient cookie only where a browser vouched for the origin.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "request_guard.hpp"

using tw::bridge::BridgeIdentity;
using tw::bridge::cookie_token;
using tw::bridge::request_refusal;

namespace {

// Turns table rows into httplib requests and checks what request_refusal says of each against
// kBridge: no value when the request is admitted, or the exact refusal text. The first test covers
// single headers and token placement through request_for, the second adds a duplicate header to a
// request whose marks all match, and the last calls cookie_token alone. The rows spell out port
// 4100 themselves, so a new port in kBridge has to be carried into them.
const BridgeIdentity kBridge{4100, "0123abcd"};

// Where a request carries the token. WrongHeader uses the same place as Header, so those two
// differ only in the value sent.
enum class Token { None, Param, Header, Cookie, WrongHeader };

struct Case {
  const char* name;
  // Null leaves the Host header out altogether, which must be refused just like a foreign host.
  const char* host;
  const char* origin;  // null: no Origin header
  const char* site;    // null: no Sec-Fetch-Site header
  Token token;
  const char* refusal;  // null: admitted
};

// Sets only what the row names, because an absent header and an empty one are different inputs.
// Method and path stay the same for all rows, so a different verdict can come only from the
// headers or the token.
httplib::Request request_for(const Case& c) {
  httplib::Request req;
  req.method = "POST";
  req.path = "/__tarnwick/invoke";
  if (c.host) req.set_header("Host", c.host);
  if (c.origin) req.set_header("Origin", c.origin);
  if (c.site) req.set_header("Sec-Fetch-Site", c.site);
  switch (c.token) {
    case Token::None:
      break;
    case Token::Param:
      // Goes straight into the parsed parameters, since no server runs here to split a query
      // string.
      req.params.emplace("token", kBridge.token);
      break;
    case Token::Header:
      req.set_header("X-Tarnwick-Token", kBridge.token);
      break;
    case Token::Cookie:
      // Another cookie comes first, so the token has to be found past the start of the header.
      req.set_header("Cookie", "theme=dark; tarnwick_token=" + kBridge.token);
      break;
    case Token::WrongHeader:
      // Same length as the real token and different only in the last character, e for d, so
      // comparing a prefix or the length would wrongly admit it.
      req.set_header("X-Tarnwick-Token", "0123abce");
      break;
  }
  return req;
}

}  // namespace

TEST(BridgeGuard, AdmitsOnlyTheBridgesOwnOriginWithTheToken) {
  const Case cases[] = {
      // Non-browser clients name the token themselves.
      {"curl with the header", "127.0.0.1:4100", nullptr, nullptr, Token::Header, nullptr},
      {"curl with the parameter, localhost", "localhost:4100", nullptr, nullptr, Token::Param, nullptr},
      // The bridge's own pages.
      {"page fetch", "127.0.0.1:4100", "http://127.0.0.1:4100", "same-origin", Token::Cookie, nullptr},
      {"page asset or event stream", "127.0.0.1:4100", nullptr, "same-origin", Token::Cookie, nullptr},
      {"typed address", "127.0.0.1:4100", nullptr, "none", Token::Cookie, nullptr},
      {"page on localhost", "localhost:4100", "http://localhost:4100", "same-origin", Token::Cookie, nullptr},
      // Pages of other origins, with or without the token.
      {"other port, cookie", "127.0.0.1:4100", "http://127.0.0.1:4101", "same-site", Token::Cookie,
       "forbidden: request from another origin"},
      {"other port, token", "127.0.0.1:4100", "http://127.0.0.1:4101", nullptr, Token::Header,
       "forbidden: request from another origin"},
      {"other host name, same port", "127.0.0.1:4100", "http://localhost:4100", nullptr, Token::Cookie,
       "forbidden: request from another origin"},
      {"other scheme", "127.0.0.1:4100", "https://127.0.0.1:4100", nullptr, Token::Header,
       "forbidden: request from another origin"},
      {"opaque origin", "127.0.0.1:4100", "null", nullptr, Token::Cookie, "forbidden: request from another origin"},
      {"script tag of another port", "127.0.0.1:4100", nullptr, "same-site", Token::Cookie,
       "forbidden: request from another site"},
      {"cross-site with the token", "127.0.0.1:4100", nullptr, "cross-site", Token::Param,
       "forbidden: request from another site"},
      {"unknown site mark", "127.0.0.1:4100", nullptr, "same-ish", Token::Header,
       "forbidden: request from another site"},
      // The cookie alone says nothing about who sent it.
      {"cookie without a browser mark", "127.0.0.1:4100", nullptr, nullptr, Token::Cookie, "forbidden"},
      {"no token", "127.0.0.1:4100", "http://127.0.0.1:4100", "same-origin", Token::None, "forbidden"},
      {"wrong token", "127.0.0.1:4100", nullptr, nullptr, Token::WrongHeader, "forbidden"},
      {"foreign host", "evil.example:4100", nullptr, nullptr, Token::Header, "forbidden: unknown host"},
      {"other port in the host", "127.0.0.1:4101", nullptr, nullptr, Token::Header, "forbidden: unknown host"},
      {"no host", nullptr, nullptr, nullptr, Token::Header, "forbidden: unknown host"},
  };
  for (const auto& c : cases) {
    std::optional<std::string> why = request_refusal(request_for(c), kBridge);
    if (c.refusal) {
      // The whole text is compared, which keeps a bare "forbidden" (token missing, wrong or not
      // accepted) apart from the refusals that give a reason after the colon.
      EXPECT_EQ(why, std::optional<std::string>(c.refusal)) << c.name;
    } else {
      EXPECT_EQ(why, std::nullopt) << c.name;
    }
  }
}

// The starting request has a matching host, origin, site and token, so the added header alone can
// cause each refusal.
TEST(BridgeGuard, RefusesRepeatedMarks) {
  Case own{"own", "127.0.0.1:4100", "http://127.0.0.1:4100", "same-origin", Token::Header, nullptr};
  httplib::Request two_origins = request_for(own);
  // httplib keeps headers in a multimap, so this stands beside the first Origin instead of
  // replacing it.
  two_origins.headers.emplace("Origin", "http://127.0.0.1:4101");
  EXPECT_EQ(request_refusal(two_origins, kBridge), "forbidden: repeated origin headers");
  httplib::Request two_sites = request_for(own);
  two_sites.headers.emplace("Sec-Fetch-Site", "cross-site");
  EXPECT_EQ(request_refusal(two_sites, kBridge), "forbidden: repeated origin headers");
  // A second Host falls under the host refusal, not the one for repeated origin headers. The first
  // value is the bridge's own, so a check that read only that one would let the request pass.
  httplib::Request two_hosts = request_for(own);
  two_hosts.headers.emplace("Host", "evil.example");
  EXPECT_EQ(request_refusal(two_hosts, kBridge), "forbidden: unknown host");
}

// An empty result means no such cookie. The name must match as a whole: xtarnwick_token ends in
// the right name and still yields nothing.
TEST(BridgeGuard, CookieTokenIsFoundAmongOtherCookies) {
  struct CookieCase {
    const char* header;
    const char* token;
  };
  const CookieCase cases[] = {
      {"tarnwick_token=abc", "abc"},
      {"a=1; tarnwick_token=abc; b=2", "abc"},
      {"xtarnwick_token=abc", ""},
      {"a=1", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    httplib::Request req;
    req.set_header("Cookie", c.header);
    EXPECT_EQ(cookie_token(req), c.token) << c.header;
  }
}
