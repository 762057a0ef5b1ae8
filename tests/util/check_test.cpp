// TW_ASSERT stops the checked build on a broken rule and costs the
// programs' tree nothing: there its condition is not even evaluated.
#include "util/check.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

namespace {

int check_evaluations = 0;
bool counted_check(bool value) {
  ++check_evaluations;
  return value;
}

#if defined(TARNWICK_SANITIZED)

// The assertion's end, watched from outside: a forked child breaks the rule
// with its standard error on a pipe. (GoogleTest's death tests are not used:
// under the sanitizers the parent's match of the child's text hung in
// glibc's regexec.) The suite's name has GoogleTest run it first in its
// shard, before any test starts a thread.
TEST(CheckDeathTest, BrokenRuleStopsWithRuleConditionAndPlace) {
  int err[2];
  ASSERT_EQ(::pipe(err), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(err[1], STDERR_FILENO);
    ::close(err[0]);
    ::close(err[1]);
    TW_ASSERT(counted_check(false), "a rule that does not hold");
    ::_exit(0);
  }
  ::close(err[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) != 0;) {
    if (n > 0)
      text.append(buf, static_cast<std::size_t>(n));
    else if (errno != EINTR)
      break;
  }
  ::close(err[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << "status " << status;
  EXPECT_NE(text.find("check_test.cpp:"), std::string::npos) << text;
  EXPECT_NE(text.find(": assertion failed: a rule that does not hold (counted_check(false))"), std::string::npos)
      << text;
}

TEST(Check, KeptRuleIsEvaluatedOnceAndGoesOn) {
  check_evaluations = 0;
  TW_ASSERT(counted_check(true), "holds");
  EXPECT_EQ(check_evaluations, 1);
}

#else

TEST(Check, ConditionIsNotEvaluatedOutsideTheCheckedBuild) {
  check_evaluations = 0;
  TW_ASSERT(counted_check(false), "would fail");
  EXPECT_EQ(check_evaluations, 0);
}

#endif

}  // namespace
