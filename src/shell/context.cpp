// Assembly of the application context and the thread it is built on.
#include "shell/context.hpp"

#include <pthread.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace tw::shell {

namespace {

// Parses the build constants strictly and assembles them into one context, on a separate thread
// whose failure ends the process. The parsers throw on the first bad part, and
// `generate_context_from` lets those exceptions pass. `context_thread` catches them and leaves
// either a result or a failure text in a job that sits on the caller's stack. The caller reads
// that job only after joining the thread, so no lock is needed.
bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// `whole` serves only the error text. "0" passes and "07" does not. The limit of 19 digits keeps
// `stoull` from overflowing, as 9999999999999999999 still fits in 64 bits.
std::uint64_t version_number(const std::string& part, const std::string& whole) {
  if (!all_digits(part) || (part.size() > 1 && part[0] == '0') || part.size() > 19) {
    throw ContextError("invalid version `" + whole + "`: `" + part + "` is not a version number");
  }
  return std::stoull(part);
}

// Shared by host names and the pre-release and build parts of a version. Dots may only separate
// non-empty pieces, so "a.b" passes while ".a", "a." and "a..b" fail.
bool ident_chars(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.';
    if (!ok) return false;
  }
  return s.front() != '.' && s.back() != '.' && s.find("..") == std::string::npos;
}

// The default icon: a rounded dark-teal square with a light "T", drawn at
// compile time so that the pixels are read-only data of the executable.
constexpr std::array<std::uint8_t, 32 * 32 * 4> make_icon() {
  std::array<std::uint8_t, 32 * 32 * 4> px{};
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      std::uint8_t* p = &px[(static_cast<std::size_t>(y) * 32 + static_cast<std::size_t>(x)) * 4];
      // Corner rounding radius 6.
      int cx = x < 6 ? 6 - x : (x > 25 ? x - 25 : 0);
      int cy = y < 6 ? 6 - y : (y > 25 ? y - 25 : 0);
      bool inside = cx * cx + cy * cy <= 36;
      bool bar = (y >= 7 && y <= 10 && x >= 7 && x <= 24) || (x >= 14 && x <= 17 && y >= 7 && y <= 25);
      if (!inside) {
        p[0] = p[1] = p[2] = p[3] = 0;
      } else if (bar) {
        p[0] = 0xe8, p[1] = 0xf4, p[2] = 0xf2, p[3] = 0xff;
      } else {
        p[0] = 0x12, p[1] = 0x5e, p[2] = 0x66, p[3] = 0xff;
      }
    }
  }
  return px;
}

constexpr auto kIcon = make_icon();

}  // namespace

Url Url::parse(const std::string& text) {
  auto fail = [&](const char* why) { return ContextError("invalid address `" + text + "`: " + why); };
  auto sep = text.find("://");
  if (sep == std::string::npos || sep == 0) throw fail("no scheme");
  Url u;
  u.scheme = text.substr(0, sep);
  for (std::size_t i = 0; i < u.scheme.size(); ++i) {
    char c = u.scheme[i];
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!(alpha || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))) {
      throw fail("bad scheme");
    }
  }
  std::string rest = text.substr(sep + 3);
  auto slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  u.path = slash == std::string::npos ? "/" : rest.substr(slash);
  auto colon = authority.rfind(':');
  u.host = authority.substr(0, colon);
  if (colon != std::string::npos) {
    std::string port = authority.substr(colon + 1);
    // The length test runs before `stoul`, so the conversion cannot overflow. An empty port, as in
    // "host:", fails `all_digits`.
    if (!all_digits(port) || port.size() > 5 || std::stoul(port) > 65535) throw fail("bad port");
    u.port = static_cast<std::uint16_t>(std::stoul(port));
  }
  if (!ident_chars(u.host)) throw fail("bad host");
  for (char c : u.path) {
    // The cast keeps bytes from 0x80 up out of the refused range where `char` is signed.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) throw fail("bad path");
  }
  return u;
}

SemVer SemVer::parse(const std::string& text) {
  SemVer v;
  std::string core = text;
  // The build part is cut off first because it may itself contain a dash: "1.0.0+a-b" has no
  // pre-release part.
  if (auto plus = core.find('+'); plus != std::string::npos) {
    v.build = core.substr(plus + 1);
    core.resize(plus);
    if (!ident_chars(v.build)) throw ContextError("invalid version `" + text + "`: bad build part");
  }
  if (auto dash = core.find('-'); dash != std::string::npos) {
    v.pre = core.substr(dash + 1);
    core.resize(dash);
    if (!ident_chars(v.pre)) throw ContextError("invalid version `" + text + "`: bad pre-release part");
  }
  auto d1 = core.find('.');
  auto d2 = d1 == std::string::npos ? d1 : core.find('.', d1 + 1);
  if (d2 == std::string::npos || core.find('.', d2 + 1) != std::string::npos) {
    throw ContextError("invalid version `" + text + "`: expected major.minor.patch");
  }
  v.major = version_number(core.substr(0, d1), text);
  v.minor = version_number(core.substr(d1 + 1, d2 - d1 - 1), text);
  v.patch = version_number(core.substr(d2 + 1), text);
  return v;
}

std::span<const std::uint8_t> default_icon_rgba() { return {kIcon.data(), kIcon.size()}; }

Context generate_context_from(const ContextConstants& k) {
  Config config;
  config.product_name = k.product_name;
  config.version = k.version;
  config.identifier = k.identifier;

  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = k.product_name;
  main.center = true;
  main.width = 1200;
  main.height = 900;
  config.windows.push_back(main);

  config.dev_url = Url::parse(k.dev_url);
  config.frontend_dist = "../frontend/dist";
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};
  config.content_security_policy = std::string(kContentSecurityPolicy);

  const AssetTable* assets = &embedded_assets();

  PackageInfo package{k.product_name, SemVer::parse(k.version), "you", "A DB Viewer App", k.product_name};

  Catalogue catalogue = build_catalogue();
  // Resolved while `catalogue` is still whole; the return statement below moves it away.
  AccessTable table = resolve_capability(catalogue, k.capability);

  return Context{std::move(config), assets, std::move(package), AccessAuthority(std::move(catalogue), std::move(table)),
                 default_icon_rgba()};
}

Context generate_context() { return generate_context_from(ContextConstants{}); }

namespace {

struct ThreadJob {
  const std::function<Context()>* make;
  std::optional<Context> result;
  std::string failure;
};

// No exception may leave a thread's start function, as that would terminate the process without
// the messages printed by the caller.
void* context_thread(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  try {
    job->result.emplace((*job->make)());
  } catch (const std::exception& e) {
    job->failure = message_of(e);
  } catch (...) {
    job->failure = "unknown failure";
  }
  return nullptr;
}

}  // namespace

Context build_context_on_thread(const std::function<Context()>& make) {
  ThreadJob job{&make, std::nullopt, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackSize);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  pthread_setname_np(thread, "tw-gen-context");  // 15 characters at most
  // Joining makes the job's fields visible here and ends the thread's use of this stack frame. The
  // name has to be set before it, while the handle is still valid.
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::fprintf(stderr, "thread 'generate-context' failed: %s\n", job.failure.c_str());
    std::fputs("the generated application context failed during creation\n", stderr);
    // `_exit` runs no exit handlers and flushes no streams, so buffered output would be lost
    // without these calls.
    std::fflush(stderr);
    std::fflush(stdout);
    ::_exit(101);
  }
  return std::move(*job.result);
}

}  // namespace tw::shell
