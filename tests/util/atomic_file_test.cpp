// Crash-safe writes: replaced content, kept permission bits, injected I/O
// faults, a writer killed mid-way, and the per-path lock.
#include "util/atomic_file.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.hpp"
#include "util/as_other_user.hpp"
#include "util/run_in_children.hpp"

namespace fs = std::filesystem;
using tw::test::read_text_file;
using tw::test::TempDir;
using tw::test::write_text_file;
using tw::testing_faults::WriteStage;

namespace {

using tw::test::mode_of;

// Drives the atomic write through plain use, injected faults, killed writers and competing threads
// and processes, then looks at the target's content and at what is left in its folder. Faults come
// through a hook that the write calls at its stages; a nonzero answer is the errno it must fail
// with, 0 lets it go on. The hook is shared state, so it has to be cleared before a later write in
// the same process is expected to succeed. Folder listings are sorted because directory iteration
// has no fixed order.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The entries without the lock files, which stay beside a written file for
// the next writer; what matters here is that no temporary file is left.
std::vector<std::string> entries_but_locks(const fs::path& dir) {
  std::vector<std::string> names = entries(dir);
  std::erase_if(names, [](const std::string& n) { return n.ends_with(".lock"); });
  return names;
}

// Clears the hook on every way out of the scope, an early return by a failed ASSERT included, so a
// fault cannot leak into later writes.
struct HookGuard {
  explicit HookGuard(tw::testing_faults::WriteFaultHook h) { tw::testing_faults::set_write_fault_hook(h); }
  ~HookGuard() { tw::testing_faults::set_write_fault_hook(nullptr); }
};

}  // namespace

TEST(AtomicFile, CreatesAndReplacesWholeContent) {
  TempDir dir;
  const fs::path file = dir / "settings.json";
  ASSERT_TRUE(tw::write_file_atomic(file, "first version, rather long"));
  // The second text is shorter on purpose: writing its 6 bytes over the first 26 without cutting
  // the file would leave a tail of 20.
  ASSERT_TRUE(tw::write_file_atomic(file, "second"));
  EXPECT_EQ(read_text_file(file), "second");
  EXPECT_EQ(tw::read_file(file).value(), "second");
  // Beside it only the lock file, which stays for later writers.
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"settings.json", "settings.json.lock"}));
}

TEST(AtomicFile, KeepsPermissionBitsOfTheTarget) {
  TempDir dir;
  const fs::path file = dir / "connections.json";
  write_text_file(file, "old");
  ::chmod(file.c_str(), 0640);
  // A new file renamed over the target brings its own mode along, so 0640 survives only if the
  // write carries it over.
  ASSERT_TRUE(tw::write_file_atomic(file, "new"));
  EXPECT_EQ(mode_of(file), 0640u);
}

TEST(AtomicFile, WritesThroughASymbolicLink) {
  TempDir dir;
  write_text_file(dir / "real.json", "old");
  fs::create_symlink(dir / "real.json", dir / "link.json");
  ASSERT_TRUE(tw::write_file_atomic(dir / "link.json", "new"));
  // A rename onto the link's own path would put a regular file in its place; the link must stay
  // and its target must get the text.
  EXPECT_TRUE(fs::is_symlink(dir / "link.json"));
  EXPECT_EQ(read_text_file(dir / "real.json"), "new");
}

TEST(AtomicFile, ReadOfMissingFileGivesTheOsMessage) {
  TempDir dir;
  std::string error;
  EXPECT_FALSE(tw::read_file(dir / "absent.json", &error));
  EXPECT_EQ(error, "No such file or directory");
}

TEST(AtomicFile, ReadOnlyFileIsRefusedWithTheOsMessageAndKept) {
  TempDir dir;
  const fs::path file = dir / "settings.json";
  write_text_file(file, "old");
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(file.c_str(), 0444);
  // When the test does not run as root, the check runs as the owner, who may write in the folder.
  // A rename would then succeed in spite of the file's 0444, so the refusal has to come from the
  // target's own mode.
  std::string answer = tw::test::run_as_other_user([&] {
    tw::FileResult r = tw::write_file_atomic(file, "new");
    return r ? std::string("written") : r.error;
  });
  EXPECT_EQ(answer, "Permission denied");
  EXPECT_EQ(read_text_file(file), "old");
  // The full listing is used here: a refused write must not leave even a lock file.
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"settings.json"});
}

// Each injected fault must leave the old content and no temporary file.
struct FaultCase {
  const char* name;
  tw::testing_faults::WriteFaultHook hook;
  int expected_errno;
};

class AtomicFileFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(AtomicFileFault, LeavesOldContentAndNoTemporaryFile) {
  TempDir dir;
  const fs::path file = dir / "query-history.json";
  write_text_file(file, "old content");
  // Three chunks and 17 bytes: when the disk-full case strikes at two chunks, data is still
  // outstanding.
  std::string big(3 * tw::testing_faults::kWriteChunk + 17, 'x');
  tw::FileResult r;
  {
    // The inner block ends the guard's life before the second write, which must run without a
    // fault; `r` is declared outside to outlive it.
    HookGuard guard(GetParam().hook);
    r = tw::write_file_atomic(file, big);
  }
  EXPECT_EQ(r.error, std::strerror(GetParam().expected_errno));
  EXPECT_EQ(read_text_file(file), "old content");
  EXPECT_EQ(entries_but_locks(dir.path()), std::vector<std::string>{"query-history.json"});
  // The next write goes through.
  ASSERT_TRUE(tw::write_file_atomic(file, big));
  EXPECT_EQ(read_text_file(file), big);
}

INSTANTIATE_TEST_SUITE_P(
    Stages, AtomicFileFault,
    ::testing::Values(
        FaultCase{"DiskFullAfterTwoChunks",
                  [](WriteStage s, std::size_t bytes) {
                    return s == WriteStage::kBeforeChunk && bytes >= 2 * tw::testing_faults::kWriteChunk ? ENOSPC : 0;
                  },
                  ENOSPC},
        FaultCase{"FsyncFails", [](WriteStage s, std::size_t) { return s == WriteStage::kBeforeFsync ? EIO : 0; }, EIO},
        FaultCase{"RenameFails", [](WriteStage s, std::size_t) { return s == WriteStage::kBeforeRename ? EXDEV : 0; },
                  EXDEV}),
    [](const auto& info) { return std::string(info.param.name); });

// A writer process killed in the middle of its write (power loss, OOM
// killer) leaves the old file; the next write removes its temporary file.
namespace {
// `stop_here` has no parameter for these, so they are globals. They are set in the child after the
// fork, which leaves the parent's copies as they were.
int g_signal_fd = -1;
WriteStage g_stop_stage;

// Halts the writer at the chosen stage and answers 0 at the others so that the write goes on. For
// kBeforeChunk it waits until at least one chunk is counted, so the kill falls in the middle of
// the data and not before it.
int stop_here(WriteStage stage, std::size_t bytes) {
  bool mid_data = stage == WriteStage::kBeforeChunk && bytes >= tw::testing_faults::kWriteChunk;
  if ((g_stop_stage == WriteStage::kBeforeChunk && mid_data) ||
      (g_stop_stage == WriteStage::kBeforeRename && stage == WriteStage::kBeforeRename)) {
    // This byte tells the parent that the stage is reached, so the kill needs no sleep or guess at
    // timing.
    char c = 'k';
    (void)!::write(g_signal_fd, &c, 1);
    // `pause` returns after a handled signal; the loop keeps the process here until SIGKILL.
    for (;;) ::pause();
  }
  return 0;
}
}  // namespace

class AtomicFileKilledWriter : public ::testing::TestWithParam<WriteStage> {};

TEST_P(AtomicFileKilledWriter, OldFileSurvivesAndStaleTemporaryIsSwept) {
  TempDir dir;
  const fs::path file = dir / "auto-session.json";
  write_text_file(file, "old session");
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    g_signal_fd = fds[1];
    g_stop_stage = GetParam();
    tw::testing_faults::set_write_fault_hook(stop_here);
    (void)tw::write_file_atomic(file, std::string(4 * tw::testing_faults::kWriteChunk, 'n'));
    ::_exit(3);  // not reached: the parent kills us inside the write
  }
  ::close(fds[1]);
  char c = 0;
  // Blocks until the hook reports. The parent has closed its own write end, so a child that ends
  // without reporting gives end of file, and the read answers 0 and fails the test instead of
  // hanging.
  ASSERT_EQ(::read(fds[0], &c, 1), 1);
  ::close(fds[0]);
  ::kill(pid, SIGKILL);
  // Waiting also reaps the child. Until then its process id would stay taken, although the process
  // is dead.
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));

  EXPECT_EQ(read_text_file(file), "old session");
  // The target and one leftover: this proves there is something to sweep, without which the last
  // check would pass for nothing.
  EXPECT_EQ(entries_but_locks(dir.path()).size(), 2u) << "the dead writer's temporary file";
  ASSERT_TRUE(tw::write_file_atomic(file, "new session"));
  EXPECT_EQ(read_text_file(file), "new session");
  EXPECT_EQ(entries_but_locks(dir.path()), std::vector<std::string>{"auto-session.json"});
}

INSTANTIATE_TEST_SUITE_P(Stages, AtomicFileKilledWriter,
                         ::testing::Values(WriteStage::kBeforeChunk, WriteStage::kBeforeRename), [](const auto& info) {
                           return info.param == WriteStage::kBeforeChunk ? "MidData" : "BeforeRename";
                         });

TEST(AtomicFileLock, SerialisesReadModifyWriteAcrossPathSpellings) {
  TempDir dir;
  fs::create_directories(dir / "sub");
  const fs::path plain = dir / "counter";
  // Names the same file as `plain` by another text. "sub" has to exist, because the system
  // resolves `..` through the real folder.
  const fs::path roundabout = dir.path() / "sub" / ".." / "." / "counter";
  write_text_file(plain, "0");
  constexpr int kThreads = 8, kRounds = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Held from the read to the end of the round. Without it two threads could both read 5 and
        // both write 6, and the sum would fall short of 8 * 40 = 320. Odd threads use the plain
        // path, even ones the roundabout one, so both spellings must lead to one lock.
        tw::FileLock lock = tw::lock_file(t % 2 ? plain : roundabout);
        int n = std::stoi(tw::read_file(lock).value());
        // Read and write are given the held lock instead of a path. A failed ASSERT here leaves
        // only this thread's lambda.
        ASSERT_TRUE(tw::write_file_atomic(lock, std::to_string(n + 1)));
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(read_text_file(plain), std::to_string(kThreads * kRounds));
}

// The app, tarnwick-invoke and a second app instance change the same files:
// the lock must hold across processes, not only across threads.
TEST(AtomicFileLock, SerialisesReadModifyWriteAcrossProcesses) {
  TempDir dir;
  const fs::path counter = dir / "counter";
  write_text_file(counter, "0");
  constexpr int kProcesses = 6, kRounds = 50;
  // The children report by exit status: 2 for a lock that does not hold against other processes, 1
  // for a failed write, 0 for all 50 rounds done.
  std::vector<int> statuses = tw::test::run_in_children(kProcesses, [&](int) {
    for (int i = 0; i < kRounds; ++i) {
      tw::FileLock lock = tw::lock_file(counter);
      if (!lock.excludes_other_processes()) return 2;
      int n = std::stoi(tw::read_file(lock).value());
      if (!tw::write_file_atomic(lock, std::to_string(n + 1))) return 1;
    }
    return 0;
  });
  EXPECT_EQ(statuses, std::vector<int>(kProcesses, 0));
  // 6 * 50 = 300; a smaller number means that an increment was lost between two processes.
  EXPECT_EQ(read_text_file(counter), std::to_string(kProcesses * kRounds));
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"counter", "counter.lock"}));
}

TEST(AtomicFile, PathsWithANulAreRefusedNotCut) {
  TempDir dir;
  write_text_file(dir / "a.json", "kept");
  // The length 7 covers the NUL and ".other"; without it the string would end at the NUL. Cut
  // there, the path would name the existing a.json, whose content shows below whether that
  // happened.
  const fs::path bad = (dir / "a.json").string() + std::string("\0.other", 7);
  tw::FileResult r = tw::write_file_atomic(bad, "new");
  EXPECT_EQ(r.error, "a file path must not contain a NUL character");
  std::string error;
  EXPECT_FALSE(tw::read_file(bad, &error));
  EXPECT_EQ(error, "a file path must not contain a NUL character");
  EXPECT_EQ(read_text_file(dir / "a.json"), "kept");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"a.json"});
}
