// tarnwick-bench-sqlite DB OUT [QUERY]: opens the SQLite file DB with the
// driver, runs QUERY (default "SELECT * FROM t") through execute_query and
// writes the QueryResult's compact JSON to OUT, as the command would answer
// it. The rows text is written straight from the result, so the answer is
// never copied whole once more for the file, and each piece's memory goes
// back to the system once written, as tarnwick-invoke lets it go.
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "db/common/text_chunks.hpp"
#include "db/sqlite/sqlite_driver.hpp"
#include "json/json.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DB OUT [QUERY]\n", argv[0]);
    return 2;
  }
  std::string query = argc > 3 ? argv[3] : "SELECT * FROM t";
  try {
    auto driver = tw::sqlite::SqliteDriver::open(argv[1]);
    tw::CancelToken none;
    auto t0 = std::chrono::steady_clock::now();
    tw::QueryResult r = driver->execute_query(query, std::nullopt, std::nullopt, std::nullopt, none);
    auto t1 = std::chrono::steady_clock::now();
    tw::json::RawJsonArray rows = std::move(r.rows);
    r.rows = {};
    std::string frame = tw::json::write_compact(r);
    const std::string marker = "\"rows\":[]";
    auto at = frame.find(marker);
    if (at == std::string::npos) throw std::runtime_error("unexpected layout of the answer");
    at += marker.size() - 2;  // the position of "[]"
    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out) throw std::runtime_error(std::string("cannot open ") + argv[2]);
    bool ok = std::fwrite(frame.data(), 1, at, out) == at;
    // As tarnwick-invoke does: each piece's memory goes once it is written.
    const std::size_t row_bytes = rows.text.size();
    std::move(rows.text).drain([&](std::string_view p) {
      ok = ok && std::fwrite(p.data(), 1, p.size(), out) == p.size();
      tw::db::ChunkPool::shared().release_kept();
    });
    tw::db::ChunkPool::shared().release_kept();
    ok = ok && std::fwrite(frame.data() + at + 2, 1, frame.size() - at - 2, out) == frame.size() - at - 2;
    ok = std::fclose(out) == 0 && ok;
    if (!ok) throw std::runtime_error("write failed");
    auto t2 = std::chrono::steady_clock::now();
    std::fprintf(stderr, "%zu rows, %zu bytes of rows; query %.3f s, write %.3f s\n", rows.count, row_bytes,
                 std::chrono::duration<double>(t1 - t0).count(), std::chrono::duration<double>(t2 - t1).count());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
  return 0;
}
