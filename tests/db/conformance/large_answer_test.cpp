// A large answer under a memory bound: the heap a driver uses while it
// builds 200,000 rows, against the size of the answer it hands back.
//
// The measure is a counting allocator (this file replaces the global
// operator new and delete of the test program): it adds up the bytes in use
// and keeps their high-water mark while a measurement is open. It counts
// exactly, whatever the timing, so the bound needs no slack for noise. The
// answer itself is one answer's worth; the bound allows nine tenths of one
// more for everything else (a row being written, column names, a grown
// buffer), so it fails only when a second copy of the answer is alive at
// some moment: rows kept as a JSON tree, the text assembled in a string
// that doubles as it grows, or the answer copied on its way out.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <new>

#include "commands/query_answer.hpp"
#include "db/conformance/conformance.hpp"
#include "support/row_log.hpp"
#include "db/driver_registry.hpp"
#include "db/mongo/mongo_support.hpp"

namespace {

std::atomic<std::int64_t> g_in_use{0};
std::atomic<std::int64_t> g_peak{0};
std::atomic<bool> g_measuring{false};

void counted(void* p) {
  if (!p) return;
  std::int64_t now = g_in_use.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed) +
                     static_cast<std::int64_t>(malloc_usable_size(p));
  if (!g_measuring.load(std::memory_order_relaxed)) return;
  std::int64_t peak = g_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

void released(void* p) {
  if (p) g_in_use.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
}

void* allocate(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  counted(p);
  return p;
}

void* allocate_aligned(std::size_t n, std::align_val_t a) {
  auto align = static_cast<std::size_t>(a);
  std::size_t rounded = ((n ? n : 1) + align - 1) / align * align;
  void* p = std::aligned_alloc(align, rounded);
  counted(p);
  return p;
}

// This file's operator new takes its memory from malloc, so its operator
// delete hands it back with free; GCC cannot see the pairing.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void release(void* p) noexcept {
  released(p);
  std::free(p);
}

// The high-water mark of heap bytes in use since construction, above what
// was in use then.
class HeapPeak {
 public:
  HeapPeak() : base_(g_in_use.load()) {
    g_peak.store(base_);
    g_measuring.store(true);
  }
  ~HeapPeak() { g_measuring.store(false); }
  std::int64_t extra() const { return g_peak.load() - base_; }

 private:
  std::int64_t base_;
};

// A measure that did not see a joined copy of the rows would see nothing.
// The count is the whole process's: another thread (a pool's reaper, a
// driver's own threads) may free a little while the copy is made.
void expect_the_heap_measure_sees_a_copy(const tw::QueryResult& r) {
  constexpr std::int64_t kOtherThreads = 64 << 10;
  HeapPeak peak;
  const std::string copy = r.rows.joined();
  EXPECT_GE(peak.extra() + kOtherThreads, static_cast<std::int64_t>(copy.size()));
}

}  // namespace

void* operator new(std::size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new(std::size_t n, std::align_val_t a) {
  if (void* p = allocate_aligned(n, a)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate_aligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate_aligned(n, a);
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }

namespace tw::test::conformance {
namespace {

constexpr std::size_t kRows = 200000;
// The heap high-water a driver may reach while building, in tenths of the
// answer's size: the answer and nine tenths of another.
constexpr std::int64_t kBoundInTenths = 19;

TEST_P(DriverConformance, LargeAnswerIsBuiltWithoutCopies) {
  TW_SKIP_UNLESS_APPLIES(Case::LargeAnswer);
  const std::string sql = dialect().numbered_rows(kRows);
  // A first small statement, so that what a driver sets up once (a pooled
  // connection, caches) is not counted against the answer.
  ASSERT_EQ(run(dialect().numbered_rows(3)).rows.count, 3u);

  QueryResult r;
  std::int64_t extra = 0;
  {
    HeapPeak peak;
    r = run(sql);
    extra = peak.extra();
  }
  ASSERT_EQ(r.rows.count, kRows);
  ASSERT_EQ(r.columns, (std::vector<std::string>{"id", "txt"}));
  const std::string last = R"({"id":200000,"txt":"row number 200000"}])";
  ASSERT_GE(r.rows.text.size(), last.size());
  EXPECT_EQ(r.rows.text.substr(r.rows.text.size() - last.size()), last);

  auto answer = static_cast<std::int64_t>(r.rows.text.size());
  std::cout << entry().name << ": answer " << answer << " bytes, heap high-water during the call " << extra
            << " bytes (" << static_cast<double>(extra) / static_cast<double>(answer) << " answers)\n";
  RecordProperty("answer_bytes", std::to_string(answer));
  RecordProperty("heap_peak_bytes", std::to_string(extra));
  // The rows live in mapped chunks, outside the heap, so the answer counts
  // once beside the heap's high-water mark; a heap copy of them would show.
  expect_the_heap_measure_sees_a_copy(r);
  EXPECT_LE((extra + answer) * 10, kBoundInTenths * answer)
      << "a second copy of the answer was alive while it was built";
}

// Counts what a streamed read hands on and keeps only the last row's cells,
// as the JSON of the grid's answer.
class CountingSink : public db::RowSink {
 public:
  void columns(const std::vector<std::string>& n, const std::vector<std::string>&) override {
    names = n;
    ++columns_given;
  }
  void row(const db::CellRow& r) override {
    ++rows;
    last = "{";
    for (std::size_t c = 0; c < r.cells.size(); ++c) {
      if (c) last += ',';
      json::append_quoted(last, names[c]);
      last += ':';
      put_cell_json(last, r.cells[c]);
    }
    last += '}';
  }
  std::size_t columns_given = 0;
  std::size_t rows = 0;
  std::vector<std::string> names;
  std::string last;
};

// The heap a streamed read of the same 200,000 rows may hold at once: a
// few rows' worth and the client's buffers, far below the 7 MB the whole
// answer takes.
constexpr std::int64_t kStreamBound = 1 << 20;

TEST_P(DriverConformance, StreamedReadHoldsARowNotTheResult) {
  TW_SKIP_UNLESS_APPLIES(Case::LargeAnswer);
  CountingSink warm;
  driver().stream_query(dialect().numbered_rows(3), std::nullopt, std::nullopt, std::nullopt, warm, OpContext{});
  ASSERT_EQ(warm.rows, 3u);
  ASSERT_EQ(warm.columns_given, 1u);

  CountingSink sink;
  std::int64_t extra = 0;
  {
    HeapPeak peak;
    driver().stream_query(dialect().numbered_rows(kRows), std::nullopt, std::nullopt, std::nullopt, sink, OpContext{});
    extra = peak.extra();
  }
  EXPECT_EQ(sink.rows, kRows);
  EXPECT_EQ(sink.columns_given, 1u);
  EXPECT_EQ(sink.names, (std::vector<std::string>{"id", "txt"}));
  EXPECT_EQ(sink.last, R"({"id":200000,"txt":"row number 200000"})");
  std::cout << entry().name << ": streamed " << sink.rows << " rows, heap high-water " << extra << " bytes\n";
  EXPECT_LE(extra, kStreamBound) << "the streamed read kept more than a few rows";
}

// The answer `execute_query` sends for a large result: the head, the rows
// in the chunks the driver wrote them into, and the tail, together the
// same bytes as the generic writer makes of the record.
void expect_answer_is_the_records_text(QueryResult r) {
  const std::string expected = json::write_compact(r);
  const std::vector<std::string_view> written = r.rows.text.pieces();
  ASSERT_GT(written.size(), 1u) << "a large result fills more than one chunk";
  QueryAnswer a = write_query_answer(std::move(r));
  EXPECT_EQ(a.head.size() + a.rows.size() + a.tail.size(), expected.size());
  EXPECT_TRUE(a.joined() == expected) << "the answer's bytes differ from the record's compact text";
  EXPECT_EQ(a.head, expected.substr(0, a.head.size()));
  EXPECT_FALSE(a.head.empty());
  ASSERT_EQ(a.rows.pieces().size(), written.size());
  for (std::size_t i = 0; i < written.size(); ++i) {
    EXPECT_EQ(a.rows.pieces()[i].data(), written[i].data()) << "the rows were moved or copied to make the answer";
  }
}

TEST_P(DriverConformance, LargeAnswerKeepsItsBytes) {
  TW_SKIP_UNLESS_APPLIES(Case::LargeAnswer);
  QueryResult r = run(dialect().numbered_rows(kRows));
  ASSERT_EQ(r.rows.count, kRows);
  expect_answer_is_the_records_text(std::move(r));
}

}  // namespace
}  // namespace tw::test::conformance

// --- MongoDB: the same bound on a read of documents ---------------------------------
// Its fixture is a collection on the peer, not an SQL row generator.

namespace tw::test::conformance {
namespace {

constexpr std::size_t kMongoDocuments = 50000;

TEST(MongoLargeAnswer, ReadIsBuiltWithoutCopies) {
  auto peer = mongo_peer_config();
  if (!peer) GTEST_SKIP() << "TARNWICK_TEST_MONGO_PORT is not set: no MongoDB test peer";
  const std::string db = "tw_conformance_large_answer";
  seed_numbered_documents(*peer, db, "numbered", kMongoDocuments);
  ConnectionConfig c = *peer;
  c.database = db;
  std::shared_ptr<DbDriver> driver = DriverRegistry::global().open(c).driver;
  auto run = [&](const std::string& text) {
    return driver->execute_query(text, std::nullopt, std::nullopt, std::nullopt, OpContext{});
  };
  ASSERT_EQ(run("numbered {\"id\": {\"$lte\": 3}}").rows.count, 3u);

  QueryResult r;
  std::int64_t extra = 0;
  {
    HeapPeak peak;
    r = run("numbered");
    extra = peak.extra();
  }
  ASSERT_EQ(r.rows.count, kMongoDocuments);
  const std::string last = R"(,"id":50000,"txt":"row number 50000"}])";
  ASSERT_GE(r.rows.text.size(), last.size());
  EXPECT_EQ(r.rows.text.substr(r.rows.text.size() - last.size()), last);
  auto answer = static_cast<std::int64_t>(r.rows.text.size());
  std::cout << "mongo: answer " << answer << " bytes, heap high-water during the call " << extra << " bytes\n";
  expect_the_heap_measure_sees_a_copy(r);
  EXPECT_LE((extra + answer) * 10, kBoundInTenths * answer)
      << "a second copy of the answer was alive while it was built";
  expect_answer_is_the_records_text(std::move(r));
  driver.reset();
  drop_mongo_database(*peer, db);
}

}  // namespace
}  // namespace tw::test::conformance
