// The history file: its exact layout, the copy kept in memory, appends that
// overlap across threads and processes, and damaged files kept aside.
#include "history/history_manager.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "history/store_error.hpp"
#include "json/json.hpp"
#include "support/log_capture.hpp"
#include "support/test_support.hpp"
#include "util/atomic_file.hpp"
#include "util/run_in_children.hpp"

namespace fs = std::filesystem;
using tw::AppSettings;
using tw::HistoryManager;
using tw::QueryHistoryEntry;
using tw::test::read_text_file;
using tw::test::TempDir;
using tw::test::write_text_file;

namespace {

// Runs a HistoryManager on a temporary folder and checks both the file on disk and the JSON it
// returns. Entries differ by id, and sometimes by query, until a test changes more; they go in
// through add and come back through list_json, or straight from the file when the copy in memory
// must not hide a mistake. The folder is passed on each call, so one manager can serve several
// folders and several managers can share one. Failures are made by writing bad text, by putting a
// folder where the file belongs, or by failing a write at a chosen stage.
QueryHistoryEntry entry(std::string id, std::string query = "SELECT 1") {
  QueryHistoryEntry e;
  e.id = std::move(id);
  e.query = std::move(query);
  e.timestamp = "2025-03-01T10:00:00.000Z";
  e.connectionId = "c1";
  e.durationMs = 12;
  e.status = "success";
  e.affectedRows = 3;
  e.scriptId = "tab-1";
  return e;
}

// Turns the text back into entries, so tests can compare values without depending on the layout,
// which has its own test.
std::vector<QueryHistoryEntry> parse_list(const std::string& json_text) {
  return tw::json::read_text<std::vector<QueryHistoryEntry>>(json_text);
}

// The files beside the history file whose names mark them as kept aside.
std::vector<fs::path> kept_aside(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    // What follows the prefix is left open. Directory order is unspecified, so the result has no
    // useful order either.
    if (e.path().filename().string().starts_with("query-history.json.damaged-")) out.push_back(e.path());
  }
  return out;
}

// A new folder and manager for each test. Members are destroyed in reverse order, so the manager
// goes before the folder it works in.
struct HistoryFile : ::testing::Test {
  TempDir data;
  HistoryManager history;
  fs::path file() const { return HistoryManager::file_path(data.path()); }
};

}  // namespace

TEST_F(HistoryFile, FileIsTheIndentedArrayOldestFirst) {
  auto odd = entry("b", "SELECT \"x\",\n 'ä' / 2");
  // An absent tab id must be written as null, not left out.
  odd.scriptId.reset();
  odd.errorMessage = "tab\there";
  // The largest unsigned 128-bit value. It has 39 digits, far more than a double can hold, so it
  // shows that durations are written as exact integers.
  odd.durationMs = ~static_cast<unsigned __int128>(0);
  history.add(data.path(), entry("a"), AppSettings{});
  history.add(data.path(), odd, AppSettings{});
  const std::string text = read_text_file(file());
  // This ties the file to write_pretty; the checks after it spell out parts of the layout, so a
  // change inside write_pretty itself is noticed as well.
  EXPECT_EQ(text, tw::json::write_pretty(std::vector<QueryHistoryEntry>{entry("a"), odd}));
  EXPECT_TRUE(text.starts_with("[\n  {\n    \"id\": \"a\",\n    \"query\": \"SELECT 1\",\n")) << text;
  // Quotes and line breaks are escaped, while ä stays as UTF-8.
  EXPECT_NE(text.find("\"query\": \"SELECT \\\"x\\\",\\n 'ä' / 2\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"durationMs\": 340282366920938463463374607431768211455,"), std::string::npos);
  EXPECT_NE(text.find("\"scriptId\": null,"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n  }\n]"));
  EXPECT_EQ(parse_list(history.list_json(data.path())), (std::vector<QueryHistoryEntry>{entry("a"), odd}));

  AppSettings none;
  none.enableHistoryRetentionPerConnection = true;
  // A limit of zero also drops the entry being added. The file then holds an empty array and is
  // not removed.
  none.historyMaxPerConnection = 0;
  history.add(data.path(), entry("c"), none);
  EXPECT_EQ(read_text_file(file()), "[]");
}

TEST_F(HistoryFile, MissingFileIsAnEmptyListAndClearRemovesTheFile) {
  EXPECT_EQ(history.list_json(data.path()), "[]");
  // Listing creates the folder even when there is no history yet.
  EXPECT_TRUE(fs::is_directory(data.path() / "history"));
  // Clearing without a file must not throw.
  history.clear(data.path());
  history.add(data.path(), entry("a"), AppSettings{});
  history.clear(data.path());
  EXPECT_FALSE(fs::exists(file()));
  // The copy in memory has to go with the file, or the old entry would still be listed.
  EXPECT_EQ(history.list_json(data.path()), "[]");
  history.add(data.path(), entry("b"), AppSettings{});
  EXPECT_EQ(parse_list(history.list_json(data.path())).size(), 1u);
}

TEST_F(HistoryFile, ForTabAnswersOnlyThatTabsEntries) {
  auto other = entry("b");
  other.scriptId = "tab-2";
  auto none = entry("c");
  none.scriptId.reset();
  for (const auto& e : {entry("a"), other, none, entry("d")}) history.add(data.path(), e, AppSettings{});
  auto got = parse_list(history.for_tab_json(data.path(), "tab-1"));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].id, "a");
  EXPECT_EQ(got[1].id, "d");
  // Tab ids are compared with their case, and no match gives an empty array, not an error.
  EXPECT_EQ(history.for_tab_json(data.path(), "TAB-1"), "[]");
}

TEST_F(HistoryFile, ChangesByAnotherWriterAreSeenDespiteTheKeptCopy) {
  history.add(data.path(), entry("a"), AppSettings{});
  // Listing here makes sure the manager has its copy before the file changes behind its back. The
  // ids a and z have one letter each, so the file size alone cannot reveal the change.
  ASSERT_EQ(parse_list(history.list_json(data.path())).size(), 1u);
  // Another process replaces the file (same size, even).
  ASSERT_TRUE(tw::write_file_atomic(file(), tw::json::write_pretty(std::vector<QueryHistoryEntry>{entry("z")})));
  auto got = parse_list(history.list_json(data.path()));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, "z");
  // The append has to start from the file as it is now: z then b. Starting from the stale copy
  // would bring back a and lose z.
  history.add(data.path(), entry("b"), AppSettings{});
  got = parse_list(read_text_file(file()));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].id, "z");
}

TEST_F(HistoryFile, OverlappingAppendsFromThreadsAndProcessesLoseNoEntry) {
  constexpr int kThreads = 4, kProcesses = 3, kEach = 15;
  std::vector<std::thread> threads;
  HistoryManager second;  // a second copy in the same process
  // Even threads share one manager and odd threads the other, so appends overlap both within a
  // manager and between two.
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        (t % 2 ? second : history)
            .add(data.path(), entry("t" + std::to_string(t) + "-" + std::to_string(i)), AppSettings{});
      }
    });
  }
  // The threads finish before the child processes start, so each kind of overlap is tested by
  // itself.
  for (auto& th : threads) th.join();
  auto statuses = tw::test::run_in_children(kProcesses, [&](int p) {
    // Each child uses a manager of its own, so the file is what the writers have in common.
    HistoryManager own;
    for (int i = 0; i < kEach; ++i) own.add(data.path(), entry("p" + std::to_string(p) + "-" + std::to_string(i)), {});
    return 0;
  });
  for (int s : statuses) EXPECT_EQ(s, 0);
  auto got = parse_list(history.list_json(data.path()));
  // (4 + 3) * 15 = 105 entries, well below the default cap of 1000, so retention cannot explain a
  // missing one.
  EXPECT_EQ(got.size(), static_cast<std::size_t>((kThreads + kProcesses) * kEach));
  // A matching count could hide one lost entry and one written twice; distinct ids rule that out.
  std::set<std::string> unique;
  for (const auto& e : got) unique.insert(e.id);
  EXPECT_EQ(unique.size(), got.size());
}

// Reading and appending treat damage differently. Listing throws and leaves the file alone, while
// an append moves it aside and starts a new file, so a query that ran is still recorded. An empty
// file and a plain null count as damaged too, not as an empty history.
TEST_F(HistoryFile, DamagedFileIsKeptAsideNeverReplaced) {
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"truncated", R"([
  {
    "id": "a",
    "query": "SEL)"},
      {"invalid UTF-8", "[{\"id\":\"\xff\xfe\"}]"},
      {"wrong types",
       R"([{"id":1,"query":"q","timestamp":"t","connectionId":"c","durationMs":0,"status":"s","affectedRows":0}])"},
      {"not an array", "null"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for each case, so exactly one file is expected beside the history file.
    TempDir dir;
    fs::create_directories(dir.path() / "history");
    const fs::path f = HistoryManager::file_path(dir.path());
    write_text_file(f, c.text);
    try {
      history.list_json(dir.path());
      ADD_FAILURE() << "a damaged file listed";
    } catch (const tw::StoreError& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find(" at line "), std::string::npos) << text;
      // Searching backwards from position 0 can match just at the start, so this tests how the
      // message begins.
      EXPECT_EQ(text.rfind(f.string() + " cannot be read (", 0), 0u) << text;
      EXPECT_NE(text.find("). Repair or remove it; the next query that runs keeps it aside"), std::string::npos)
          << text;
    }
    // A failed listing must not change a byte, since the user may still repair the file.
    EXPECT_EQ(read_text_file(f), c.text);

    // Created after the listing, around the append whose messages are checked.
    tw::test::LogCapture log;
    history.add(dir.path(), entry("new"), AppSettings{});
    auto aside = kept_aside(dir.path() / "history");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_NE(log.text().find(f.string() + " cannot be read ("), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("it was kept as " + aside[0].string()), std::string::npos) << log.text();
    // The kept file has the original bytes, broken UTF-8 included.
    EXPECT_EQ(read_text_file(aside[0]), c.text);
    auto got = parse_list(read_text_file(f));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, "new");
  }
}

TEST_F(HistoryFile, ReadFailureFailsTheAppendAndLeavesTheFile) {
  history.add(data.path(), entry("a"), AppSettings{});
  const std::string before = read_text_file(file());
  fs::remove(file());
  // A path that cannot be read at all is not the same as damaged content: the append throws and
  // nothing is moved aside.
  fs::create_directory(file());  // a folder where the file should be
  EXPECT_THROW(history.add(data.path(), entry("b"), AppSettings{}), tw::StoreError);
  EXPECT_TRUE(fs::is_directory(file()));
}

TEST_F(HistoryFile, LargeQueryTextIsStoredWhole) {
  // 20 MiB in one query. The second append has to carry this entry along when the file is written
  // again.
  const std::string big(20 * 1024 * 1024, 'x');
  history.add(data.path(), entry("big", big), AppSettings{});
  history.add(data.path(), entry("small"), AppSettings{});
  HistoryManager fresh;  // reads the file, not a kept copy
  auto got = parse_list(fresh.list_json(data.path()));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].query, big);
}

TEST_F(HistoryFile, FailedWriteLeavesFileAndMemoryAsTheyWere) {
  history.add(data.path(), entry("a"), AppSettings{});
  const std::string before = read_text_file(file());
  // Fails with a full disk just before the rename, when the new content has been prepared but the
  // old file is still in place. Other stages return 0 and go on.
  tw::testing_faults::set_write_fault_hook([](tw::testing_faults::WriteStage stage, std::size_t) {
    return stage == tw::testing_faults::WriteStage::kBeforeRename ? ENOSPC : 0;
  });
  EXPECT_THROW(history.add(data.path(), entry("lost"), AppSettings{}), tw::StoreError);
  // The hook is global, so it must be cleared or later writes would fail as well. EXPECT_THROW
  // does not end the test, so this line is reached even if the check fails.
  tw::testing_faults::set_write_fault_hook(nullptr);
  EXPECT_EQ(read_text_file(file()), before);
  // If the failed entry had stayed in memory, this append would write "lost" to the file between a
  // and b.
  history.add(data.path(), entry("b"), AppSettings{});
  auto got = parse_list(history.list_json(data.path()));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].id, "a");
  EXPECT_EQ(got[1].id, "b");
}
