// See real_reading.hpp.
#include "db/sqlite/real_reading.hpp"

#include <sqlite3.h>

#include <bit>
#include <cstdint>

namespace tw::sqlite {
namespace {

// A literal is read by the same conversion as a text cast to REAL. One
// reader per thread: its connection takes no lock (a dump asks it for
// every real, and the locks cost as much as the reading).
class RealReader {
 public:
  RealReader() {
    constexpr int kFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(":memory:", &db_, kFlags, nullptr) == SQLITE_OK) {
      sqlite3_prepare_v2(db_, "SELECT CAST(?1 AS REAL)", -1, &st_, nullptr);
    }
  }
  RealReader(const RealReader&) = delete;
  RealReader& operator=(const RealReader&) = delete;
  ~RealReader() {
    sqlite3_finalize(st_);
    sqlite3_close(db_);
  }

  bool reads(std::string_view digits, double value) {
    if (!st_) return true;
    sqlite3_bind_text(st_, 1, digits.data(), static_cast<int>(digits.size()), SQLITE_STATIC);
    const bool same =
        sqlite3_step(st_) == SQLITE_ROW && sqlite3_column_type(st_, 0) == SQLITE_FLOAT &&
        std::bit_cast<std::uint64_t>(sqlite3_column_double(st_, 0)) == std::bit_cast<std::uint64_t>(value);
    // The next call binds its own text before it steps; the binding of a
    // text that is gone is never read.
    sqlite3_reset(st_);
    return same;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* st_ = nullptr;
};

}  // namespace

bool reads_real(std::string_view digits, double value) {
  thread_local RealReader reader;
  return reader.reads(digits, value);
}

}  // namespace tw::sqlite
