// The log facility: module loggers before and after set-up, the errors-only
// filter and the 40,000-byte cap of a log file.
#include "app/logging.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
using tw::test::ScopedEnv;
using tw::test::TempDir;

TEST(Logging, ModuleLoggersExistBeforeSetUpAndAreShared) {
  auto a = tw::log_target("app_lib::db::sqlite");
  ASSERT_NE(a, nullptr);
  a->error("logged before the facility was set up");  // must not crash
  // Compares pointers: asking for the same name again gives the same logger, not an equal copy.
  EXPECT_EQ(tw::log_target("app_lib::db::sqlite"), a);
  EXPECT_EQ(a->name(), "app_lib::db::sqlite");
  EXPECT_EQ(a->level(), spdlog::level::err);
}

TEST(Logging, DefaultFolderFollowsXdgDataHome) {
  {
    ScopedEnv x("XDG_DATA_HOME", "/data/home");
    EXPECT_EQ(tw::default_log_dir(), fs::path("/data/home") / tw::kAppIdentifier / "logs");
  }
  // Without XDG_DATA_HOME the folder is derived from HOME. The block above ends first so that its
  // override is gone by now.
  ScopedEnv x("XDG_DATA_HOME", std::nullopt);
  ScopedEnv h("HOME", "/home/u");
  EXPECT_EQ(tw::default_log_dir(), fs::path("/home/u/.local/share") / tw::kAppIdentifier / "logs");
}

namespace {
// Keeps the standard-output sink from flooding the test report.
struct QuietStdout {
  // A duplicate of the real standard output, kept so the destructor can put it back.
  int saved = ::dup(1);
  QuietStdout() {
    // Text already buffered must go out before the switch, or it would end up in /dev/null.
    std::fflush(stdout);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::close(null);
  }
  ~QuietStdout() {
    // Flushed while descriptor 1 still points at /dev/null; otherwise buffered log lines would
    // appear in the report after the restore.
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
  }
};
}  // namespace

TEST(Logging, WritesOnlyErrorsAndNoFilePassesTheCap) {
  TempDir dir;
  const fs::path logs = dir / "logs";
  QuietStdout quiet;
  tw::init_logging(logs);
  auto lg = tw::log_target("app_lib::db::postgres");
  lg->warn("a warning that is dropped");
  lg->info("an info record that is dropped");
  // 120 records of over 900 bytes make more than 108,000 bytes, beyond what two capped files can
  // hold, so older records have to go.
  for (int i = 0; i < 120; ++i) lg->error("record {} {}", i, std::string(900, 'e'));
  // This record alone is larger than the cap, so it cannot be stored whole; the test only looks
  // for its opening words.
  lg->error("one huge record {}", std::string(100000, 'h'));
  spdlog::error("through the default logger");
  // Both loggers are flushed before the files are measured and read.
  lg->flush();
  spdlog::default_logger()->flush();

  std::string all;
  int files = 0;
  for (const auto& e : fs::directory_iterator(logs)) {
    ++files;
    EXPECT_LE(fs::file_size(e.path()), tw::kLogFileMaxBytes) << e.path();
    all += tw::test::read_text_file(e.path());
  }
  EXPECT_EQ(files, 2) << "the current file and one older one";
  EXPECT_NE(all.find("through the default logger"), std::string::npos);
  EXPECT_NE(all.find("app_lib::db::postgres"), std::string::npos);
  EXPECT_NE(all.find("one huge record"), std::string::npos);
  // Both filtered messages contain this word and no error record does, so one search covers the
  // two levels.
  EXPECT_EQ(all.find("dropped"), std::string::npos);
}
