// The application context: its constants, the parsers of the build's
// constants, and the context thread (8 MiB stack; exit code 101 when a
// constant does not parse).
#include <gtest/gtest.h>
#include <pthread.h>

#include "shell/context.hpp"

namespace tw::shell {
namespace {

// Checks the built application context field by field, then the two parsers for version and
// address text, then the thread that builds a context. Parsers report bad text by throwing
// ContextError, while a context that fails on its thread ends the whole process, so that case runs
// as a death test in a child process. Expected values are written out here, so a change to the
// application's constants needs a matching change in these tests.
TEST(GenerateContext, MainWindowAndIdentity) {
  Context c = generate_context();
  EXPECT_EQ(c.config.product_name, "Tarnwick");
  EXPECT_EQ(c.config.version, "0.5.1");
  ASSERT_EQ(c.config.windows.size(), 1u);
  const WindowConfig& w = c.config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Tarnwick");
  EXPECT_EQ(w.width, 1200);
  EXPECT_EQ(w.height, 900);
  EXPECT_TRUE(w.center);
  EXPECT_FALSE(w.x || w.y);
  EXPECT_TRUE(w.create && w.visible && w.focus && w.decorations && w.resizable && w.maximizable && w.minimizable &&
              w.closable && w.drag_drop_enabled && w.shadow);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent || w.always_on_top || w.incognito || w.use_https_scheme ||
               w.scripting_disabled);
  EXPECT_EQ(c.config.dev_url.port, 1424);
  EXPECT_EQ(c.config.dev_url.path, "/");
  EXPECT_EQ(c.config.frontend_dist, "../frontend/dist");
  EXPECT_EQ(c.config.bundle_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                                      "icons/icon.ico"}));
  // This build always sends a strict policy with its pages.
  EXPECT_NE(c.config.content_security_policy.find("default-src 'self'"), std::string::npos);
}

// The same version as the text 0.5.1 checked above, here split into 0, 5 and 1. A version bump has
// to change both tests.
TEST(GenerateContext, PackageVersionAgreesWithTheText) {
  Context c = generate_context();
  EXPECT_EQ(c.package.name, "Tarnwick");
  EXPECT_EQ(c.package.version.major, 0u);
  EXPECT_EQ(c.package.version.minor, 5u);
  EXPECT_EQ(c.package.version.patch, 1u);
  EXPECT_TRUE(c.package.version.pre.empty());
  EXPECT_TRUE(c.package.version.build.empty());
  EXPECT_EQ(c.package.authors, "you");
  EXPECT_EQ(c.package.description, "A DB Viewer App");
  EXPECT_EQ(c.package.package_name, "Tarnwick");
}

TEST(GenerateContext, IconAssetsAndAuthority) {
  Context c = generate_context();
  // 32 x 32 pixels of 4 bytes each make 4096. The assertion stops the test before the indexing
  // below could run past a shorter icon.
  ASSERT_EQ(c.default_window_icon.size(), 4096u);
  EXPECT_EQ(c.default_window_icon.data(), default_icon_rgba().data());  // referenced, not copied
  EXPECT_EQ(c.default_window_icon[3], 0u);                              // transparent corner
  // Row 16, column 16 is pixel 16 * 32 + 16 = 528; its alpha is the fourth byte, at 528 * 4 + 3 =
  // 2115.
  EXPECT_EQ(c.default_window_icon[(16 * 32 + 16) * 4 + 3], 0xffu);      // opaque centre
  ASSERT_NE(c.assets, nullptr);
  EXPECT_TRUE(c.assets->find("/index.html"));
  EXPECT_EQ(c.authority.catalogue().size(), 13u);
  // check yields something only when it refuses, so false here means that main may listen and true
  // below that history may not.
  EXPECT_FALSE(c.authority.check({"plugin:event|listen", "main", "main", true}));
  EXPECT_TRUE(c.authority.check({"plugin:event|listen", "history", "history", true}));
}

TEST(SemVer, ParsesOnlySemanticVersions) {
  // The first hyphen starts the pre-release part and the plus sign ends it, so the dot inside rc.1
  // does not count as a fourth number.
  SemVer v = SemVer::parse("1.22.333-rc.1+b7");
  EXPECT_EQ(v.major, 1u);
  EXPECT_EQ(v.minor, 22u);
  EXPECT_EQ(v.patch, 333u);
  EXPECT_EQ(v.pre, "rc.1");
  EXPECT_EQ(v.build, "b7");
  // These cover too few and too many numbers, a leading zero, letters, and a hyphen or plus sign
  // with nothing after it.
  for (const char* bad : {"", "0.5", "0.5.1.2", "01.5.1", "a.b.c", "0.5.1-", "0.5.1+", "0..1", "0.5.x"}) {
    EXPECT_THROW(SemVer::parse(bad), ContextError) << bad;
  }
}

TEST(Url, ParsesAbsoluteAddressesOnly) {
  Url u = Url::parse("http://localhost:1424/");
  EXPECT_EQ(u.scheme, "http");
  EXPECT_EQ(u.host, "localhost");
  EXPECT_EQ(u.port, 1424);
  // An address without a path gets the root path.
  EXPECT_EQ(Url::parse("https://example.com").path, "/");
  // In turn: no "://", an empty scheme, an empty host, a port above 65535, a space in the host, a
  // letter after the port's digits, a scheme starting with a digit, and a space in the path.
  for (const char* bad : {"localhost:1424", "://x/", "http://", "http://host:99999/", "http://ho st/",
                          "http://host:12a/", "1http://host/", "http://host/a b"}) {
    EXPECT_THROW(Url::parse(bad), ContextError) << bad;
  }
}

TEST(ContextThread, RunsOnAnEightMebibyteStack) {
  std::size_t stack = 0;
  Context c = build_context_on_thread([&] {
    pthread_attr_t attr;
    // Called inside the builder, so pthread_self is the context thread and not the test's own. It
    // fills attr from the running thread, and attr must be destroyed afterwards.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return generate_context();
  });
  // At least, not exactly, since the system may give a thread more than was asked for.
  EXPECT_GE(stack, kContextStackSize);
  EXPECT_EQ(c.config.windows.size(), 1u);
}

using ContextThreadDeathTest = ::testing::Test;

TEST(ContextThreadDeathTest, BrokenConstantsEndTheProcessWithCode101) {
#ifdef TARNWICK_SANITIZED
  // The child ends the process with exit() from a second thread; under
  // AddressSanitizer that exit waits for ever on the sanitizer's own lock.
  GTEST_SKIP() << "exit() from a second thread hangs under AddressSanitizer";
#endif
  // This style runs the test binary afresh for the child instead of only forking, which matters
  // when the process may have other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    ContextConstants constants;
  };
  // Each case starts from the default constants and breaks one field, so the exit can be put down
  // to that field.
  std::vector<Case> cases;
  cases.push_back({"version", {}});
  cases.back().constants.version = "0.5";
  cases.push_back({"development address", {}});
  cases.back().constants.dev_url = "localhost:1424";
  cases.push_back({"window pattern", {}});
  cases.back().constants.capability.windows.push_back("[main");
  for (const auto& c : cases) {
    // The statement runs in the child, and the text is matched against its standard error. All
    // three failures share one message; c.what only labels a failed expectation.
    EXPECT_EXIT(build_context_on_thread([&] { return generate_context_from(c.constants); }),
                ::testing::ExitedWithCode(101), "the generated application context failed during creation")
        << c.what;
  }
}

}  // namespace
}  // namespace tw::shell
