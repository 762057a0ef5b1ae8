// Runs one function in several forked processes at once, for tests of
// what must hold across processes (file locks). The children wait on a
// pipe until all are forked, so their work overlaps; each ends with
// `_exit` and the function's answer as its exit status.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

namespace tw::test {

//! Blocking. Forks `count` children that each run `body(index)` and exit
//! with its answer (0 for success); waits for all of them and answers
//! their exit statuses (-1 for a child that did not exit normally). The
//! body must not use GoogleTest assertions: a child reports by its status.
inline std::vector<int> run_in_children(int count, const std::function<int(int)>& body) {
  int go[2];
  if (::pipe(go) != 0) return std::vector<int>(static_cast<std::size_t>(count), -1);
  std::vector<pid_t> pids;
  for (int i = 0; i < count; ++i) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(go[1]);
      char c;
      // Returns 0 (end of file) once the parent closes its end: all forked.
      while (::read(go[0], &c, 1) < 0) {
      }
      ::close(go[0]);
      int status = 99;
      try {
        status = body(i);
      } catch (...) {
        status = 98;
      }
      ::_exit(status);
    }
    pids.push_back(pid);
  }
  ::close(go[0]);
  ::close(go[1]);
  std::vector<int> statuses;
  for (pid_t pid : pids) {
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
      statuses.push_back(-1);
    } else {
      statuses.push_back(WEXITSTATUS(status));
    }
  }
  return statuses;
}

}  // namespace tw::test
