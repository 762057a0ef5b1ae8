// The HTTP transfers of `HttpClient` on libcurl; see http_client.hpp.
//
// Loading libcurl maps and initialises a dozen libraries (TLS, HTTP/2, IDN,
// SSH, LDAP, Kerberos) before `main`, so this code is a module of its own,
// tarnwick-http.so, opened on the first request (http_transport.hpp).
//
// Each request runs on its own easy handle inside its own multi handle, so
// that a cancel hook can wake the wait (`curl_multi_wakeup`) and the
// progress callback, called on every turn of the loop, ends the transfer at
// once. The stall clock restarts whenever a byte goes up or comes down.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <mutex>

#include "ai/http_client.hpp"
#include "ai/http_transport.hpp"
#include "app/text_scan.hpp"

namespace tw::ai {
namespace {

using Clock = std::chrono::steady_clock;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlParts {
  std::string scheme;
  std::string host;
  std::string shown;  // scheme://host[:port]/path, never the query
};

std::optional<UrlParts> parse_url(const std::string& url, std::string& why) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> h(curl_url(), curl_url_cleanup);
  if (!h) {
    why = "out of memory";
    return std::nullopt;
  }
  CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) {
    why = curl_url_strerror(rc);
    return std::nullopt;
  }
  auto part = [&](CURLUPart p) -> std::string {
    char* v = nullptr;
    if (curl_url_get(h.get(), p, &v, 0) != CURLUE_OK || !v) return {};
    std::string s(v);
    curl_free(v);
    return s;
  };
  UrlParts out;
  out.scheme = text::ascii_lower(part(CURLUPART_SCHEME));
  out.host = text::ascii_lower(part(CURLUPART_HOST));
  std::string port = part(CURLUPART_PORT);
  out.shown = out.scheme + "://" + out.host + (port.empty() ? "" : ":" + port) + part(CURLUPART_PATH);
  return out;
}

bool is_loopback_host(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8 written as a dotted quad.
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (!std::isdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return dots == 3 && host.rfind("127.", 0) == 0;
}

std::string duration_text(std::chrono::milliseconds ms) {
  if (ms.count() % 1000 == 0) return std::to_string(ms.count() / 1000) + " s";
  return std::to_string(ms.count()) + " ms";
}

// What the callbacks of one transfer share with the loop.
struct Transfer {
  const CancelToken* cancel = nullptr;
  std::chrono::milliseconds stall{0};
  std::size_t max_body = 0;
  std::string body;
  curl_off_t last_moved = -1;
  Clock::time_point last_change = Clock::now();
  bool stalled = false;
  bool cancelled = false;
  bool too_big = false;

  // True when the transfer must end now (cancel or stall).
  bool must_stop(curl_off_t moved) {
    if (cancel && cancel->cancelled()) {
      cancelled = true;
      return true;
    }
    const auto now = Clock::now();
    if (moved != last_moved) {
      last_moved = moved;
      last_change = now;
    } else if (now - last_change > stall) {
      stalled = true;
      return true;
    }
    return false;
  }
};

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->body.size() + n > t->max_body) {
    t->too_big = true;
    return 0;
  }
  t->body.append(data, n);
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  return t->must_stop(dlnow + ulnow) ? 1 : 0;
}

std::optional<std::string> check_address(const std::string& url, bool carries_secret) {
  global_init();
  std::string why;
  auto parts = parse_url(url, why);
  if (!parts) return "The address cannot be used: " + why;
  if (parts->host.empty()) return "The address names no host: " + parts->shown;
  if (parts->scheme == "https") return std::nullopt;
  if (parts->scheme == "http") {
    if (!carries_secret || is_loopback_host(parts->host)) return std::nullopt;
    return "Refusing to send over plain http to " + parts->host +
           ": use an https address (http is allowed to this computer only)";
  }
  return "Unsupported address scheme '" + parts->scheme + "': use https";
}

HttpResponse send(const HttpLimits& limits, const HttpRequest& request, const CancelToken* cancel) {
  global_init();
  const bool carries_secret =
      std::any_of(request.secrets.begin(), request.secrets.end(), [](const std::string& s) { return !s.empty(); });
  if (auto refused = check_address(request.url, carries_secret)) throw HttpError(redact(*refused, request.secrets));
  std::string why;
  const UrlParts parts = *parse_url(request.url, why);
  auto fail = [&](const std::string& text, bool cancelled = false) -> HttpError {
    return HttpError(redact(text, request.secrets), cancelled);
  };
  if (cancel && cancel->cancelled()) throw fail(kGenerationCancelled, true);

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
  if (!easy || !multi) throw fail("Could not start an HTTP request: out of memory");

  Transfer t;
  t.cancel = cancel;
  t.stall = limits.stall_timeout;
  t.max_body = limits.max_body_bytes;

  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
  // No "Expect: 100-continue": a server that ignores it would cost every
  // larger prompt a second of waiting.
  if (request.method == "POST") headers = curl_slist_append(headers, "Expect:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, curl_slist_free_all);

  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
  // A proxy from the environment is never used for this computer itself.
  curl_easy_setopt(e, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  if (header_list) curl_easy_setopt(e, CURLOPT_HTTPHEADER, header_list.get());
  if (request.method == "POST") {
    const std::string& body = request.body ? *request.body : std::string();
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body ? request.body->c_str() : "");
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }

  curl_multi_add_handle(multi.get(), e);
  CURLcode result = CURLE_OK;
  {
    CURLM* m = multi.get();
    CancelRegistration wake;
    if (cancel) wake = cancel->on_cancel([m] { curl_multi_wakeup(m); });
    int running = 1;
    bool done = false;
    while (!done) {
      CURLMcode mc = curl_multi_perform(m, &running);
      if (mc != CURLM_OK) throw fail(std::string("HTTP transfer failed: ") + curl_multi_strerror(mc));
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
        if (msg->msg == CURLMSG_DONE) {
          result = msg->data.result;
          done = true;
        }
      }
      if (done) break;
      // The progress callback is the abort point; this check only keeps a
      // cancel from waiting for the next callback when none comes.
      if (t.must_stop(t.last_moved)) break;
      curl_multi_poll(m, nullptr, 0, 100, nullptr);
    }
    wake.reset();
  }
  curl_multi_remove_handle(multi.get(), e);

  const std::string where = " (" + request.method + " " + parts.shown + ")";
  if (t.cancelled) throw fail(kGenerationCancelled, true);
  if (t.stalled) {
    throw fail("No data from the server for " + duration_text(limits.stall_timeout) + "; the request was stopped" +
               where);
  }
  if (t.too_big) {
    throw fail("The answer is larger than " + std::to_string(limits.max_body_bytes >> 20) + " MiB" + where);
  }
  if (result != CURLE_OK) {
    std::string text = errbuf[0] ? errbuf : curl_easy_strerror(result);
    // No overall limit is set, so a time-out is always the connect limit.
    if (result == CURLE_OPERATION_TIMEDOUT) {
      text = "No connection to the server within " + duration_text(limits.connect_timeout) + ": " + text;
    }
    throw fail(text + where);
  }
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 300 && status < 400) {
    throw fail("The server answered with a redirect (HTTP " + std::to_string(status) + "); redirects are not followed" +
               where);
  }
  return HttpResponse{status, std::move(t.body)};
}

}  // namespace
}  // namespace tw::ai

extern "C" void tarnwick_http_send(const tw::ai::HttpLimits& limits, const tw::ai::HttpRequest& request,
                                   const tw::CancelToken* cancel, tw::ai::HttpResponse& out) {
  out = tw::ai::send(limits, request, cancel);
}

extern "C" void tarnwick_http_check_address(const std::string& url, bool carries_secret,
                                            std::optional<std::string>& out) {
  out = tw::ai::check_address(url, carries_secret);
}
