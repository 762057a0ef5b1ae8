// SQLite cell decoding and the row writer; see decode.hpp.
#include "db/sqlite/decode.hpp"
#include "app/logging.hpp"

#include <sys/mman.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <new>

#include <spdlog/spdlog.h>

#include "db/sql_text.hpp"
#include "json/json.hpp"

namespace tw::sqlite {
namespace {

// Chunks grow from 64 KiB to 16 MiB, so a small result costs little and a
// large one few mappings.
constexpr std::size_t kFirstChunk = 64u << 10;
constexpr std::size_t kMaxChunk = 16u << 20;

std::shared_ptr<spdlog::logger> logger() { return log_target("app_lib::db::sqlite"); }

const char* storage_name(int storage) {
  switch (storage) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
  }
}

std::string mismatch(std::string_view column, int storage, CellType wanted) {
  return "mismatched types; column '" + std::string(column) + "' holds a value of storage class " +
         storage_name(storage) + ", which cannot be read as " + std::string(type_name(wanted));
}

void append_int(std::string& out, sqlite3_int64 v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_real(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  json::append_double(out, d);
}

void append_hex_cell(std::string& out, const void* p, int n) {
  out += "\"0x";
  sql::append_hex(out, {static_cast<const unsigned char*>(p), static_cast<std::size_t>(n)});
  out += '"';
}

}  // namespace

std::string_view type_name(CellType t) {
  switch (t) {
    case CellType::Null: return "NULL";
    case CellType::Integer: return "INTEGER";
    case CellType::Real: return "REAL";
    case CellType::Text: return "TEXT";
    case CellType::Blob: return "BLOB";
    case CellType::Boolean: return "BOOLEAN";
    case CellType::Date: return "DATE";
    case CellType::Time: return "TIME";
    case CellType::DateTime: return "DATETIME";
  }
  return "NULL";
}

CellType type_for_declared(const char* declared) {
  if (!declared) return CellType::Null;
  std::string t(declared);
  for (char& c : t) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (t == "int4" || t == "int8") return CellType::Integer;
  if (t == "bool" || t == "boolean") return CellType::Boolean;
  if (t == "date") return CellType::Date;
  if (t == "time") return CellType::Time;
  if (t == "datetime" || t == "timestamp") return CellType::DateTime;
  auto has = [&](const char* part) { return t.find(part) != std::string::npos; };
  if (has("int")) return CellType::Integer;
  if (has("char") || has("clob") || has("text")) return CellType::Text;
  if (has("blob")) return CellType::Blob;
  if (has("real") || has("floa") || has("doub")) return CellType::Real;
  return CellType::Null;
}

void append_cell(std::string& out, sqlite3_stmt* stmt, int i, CellType type, bool declared,
                 std::string_view column_name) {
  int storage = sqlite3_column_type(stmt, i);
  if (storage == SQLITE_NULL) {
    out += "null";
    return;
  }
  std::string failure;
  auto text_cell = [&]() -> bool {
    auto* p = sqlite3_column_text(stmt, i);
    auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
    if (p && !is_valid_utf8(p, n)) return false;
    append_json_string(out, {reinterpret_cast<const char*>(p), p ? n : 0});
    return true;
  };
  switch (type) {
    case CellType::Boolean:
      if (storage == SQLITE_INTEGER) {
        out += sqlite3_column_int64(stmt, i) != 0 ? "true" : "false";
        return;
      }
      failure = mismatch(column_name, storage, type);
      break;
    case CellType::Integer:
      if (storage == SQLITE_INTEGER) {
        append_int(out, sqlite3_column_int64(stmt, i));
        return;
      }
      failure = mismatch(column_name, storage, type);
      break;
    case CellType::Real:
      if (storage == SQLITE_FLOAT) {
        append_real(out, sqlite3_column_double(stmt, i));
        return;
      }
      failure = mismatch(column_name, storage, type);
      break;
    case CellType::Blob:
      if (storage == SQLITE_TEXT) {
        if (text_cell()) return;
        // Text that is no UTF-8 is shown by its bytes.
        auto* p = sqlite3_column_blob(stmt, i);
        append_hex_cell(out, p, sqlite3_column_bytes(stmt, i));
        return;
      }
      if (storage == SQLITE_BLOB) {
        auto* p = sqlite3_column_blob(stmt, i);
        append_hex_cell(out, p, sqlite3_column_bytes(stmt, i));
        return;
      }
      failure = mismatch(column_name, storage, type);
      break;
    case CellType::Null:
      if (!declared) {
        // An expression column: its value's own storage class decides.
        switch (storage) {
          case SQLITE_INTEGER: append_int(out, sqlite3_column_int64(stmt, i)); return;
          case SQLITE_FLOAT: append_real(out, sqlite3_column_double(stmt, i)); return;
          case SQLITE_BLOB: {
            auto* p = sqlite3_column_blob(stmt, i);
            append_hex_cell(out, p, sqlite3_column_bytes(stmt, i));
            return;
          }
          default: break;
        }
      }
      [[fallthrough]];
    default:
      if (storage == SQLITE_TEXT) {
        if (text_cell()) return;
        failure = "invalid UTF-8 in the text of column '" + std::string(column_name) + "'";
      } else {
        failure = mismatch(column_name, storage, CellType::Text);
      }
      break;
  }
  // The value's text by SQLite's own conversion takes every storage class.
  if (text_cell()) return;
  logger()->error("Failed to decode SQLite column '{}' (type: {}): {}", column_name, type_name(type), failure);
  append_json_string(out, "[Decode Error: " + failure + "]");
}

namespace {

// Page-aligned inner part of [p, p + n); empty for less than 1 MiB.
std::pair<void*, std::size_t> inner_pages(char* p, std::size_t n) {
  constexpr std::size_t kPage = 4096;
  if (n < (1u << 20)) return {nullptr, 0};
  auto begin = (reinterpret_cast<std::uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(kPage - 1);
  if (end <= begin) return {nullptr, 0};
  return {reinterpret_cast<void*>(begin), end - begin};
}

// Asks for huge pages on a large fresh buffer: fewer faults, fewer TLB misses.
void prefer_huge_pages(char* p, std::size_t n) {
  auto [at, len] = inner_pages(p, n);
  if (len) madvise(at, len, MADV_HUGEPAGE);
}

// Faults in the pages of a large fresh buffer in one call instead of one
// page fault per 4 KiB during the copy; a kernel without the call just
// takes the faults.
void prefault(char* p, std::size_t n) {
#ifdef MADV_POPULATE_WRITE
  auto [at, len] = inner_pages(p, n);
  if (len) madvise(at, len, MADV_POPULATE_WRITE);
#else
  (void)p;
  (void)n;
#endif
}

}  // namespace

TextChunks::~TextChunks() {
  for (auto& c : chunks_) release(c);
}

void TextChunks::release(Chunk& c) {
  if (c.data) munmap(c.data, c.size);
  c.data = nullptr;
}

void TextChunks::append(std::string_view s) {
  while (!s.empty()) {
    if (chunks_.empty() || chunks_.back().used == chunks_.back().size) {
      std::size_t size = chunks_.empty() ? kFirstChunk : std::min(chunks_.back().size * 2, kMaxChunk);
      // Anonymous mappings: pages become resident only as they are written,
      // and each chunk goes back to the system the moment it is copied out.
      // Faulted in at once: far cheaper than one page fault per 4 KiB
      // while rows are written.
      void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) throw std::bad_alloc();
      prefer_huge_pages(static_cast<char*>(p), size);
      prefault(static_cast<char*>(p), size);
      chunks_.push_back({static_cast<char*>(p), 0, size});
    }
    Chunk& c = chunks_.back();
    std::size_t n = std::min(s.size(), c.size - c.used);
    std::memcpy(c.data + c.used, s.data(), n);
    c.used += n;
    total_ += n;
    s.remove_prefix(n);
  }
}

std::string TextChunks::take() {
  std::string out;
  // A large reservation is mapped but untouched, so it grows resident only
  // as fast as the chunks shrink.
  // Headroom for the answer's head and tail, so the command's writer can
  // build the whole answer in this buffer instead of copying it once more.
  constexpr std::size_t kAnswerHeadroom = 64 * 1024;
  out.reserve(total_ + kAnswerHeadroom);
  prefer_huge_pages(out.data(), total_);
  for (auto& c : chunks_) {
    prefault(out.data() + out.size(), c.used);
    out.append(c.data, c.used);
    release(c);
  }
  chunks_.clear();
  total_ = 0;
  return out;
}

RowsBuilder::RowsBuilder(sqlite3_stmt* stmt) : stmt_(stmt) {
  int n = sqlite3_column_count(stmt);
  for (int i = 0; i < n; ++i) {
    const char* name = sqlite3_column_name(stmt, i);
    const char* decl = sqlite3_column_decltype(stmt, i);
    names_.emplace_back(name ? name : "");
    types_.push_back(type_for_declared(decl));
    declared_.push_back(decl != nullptr && *decl != '\0');
  }
  // One key per distinct name, at the place of its first column; the value
  // is read from the last column of that name.
  for (int i = 0; i < n; ++i) {
    bool seen = false;
    for (auto& k : keys_) {
      if (names_[static_cast<std::size_t>(k.column)] == names_[static_cast<std::size_t>(i)]) {
        k.column = i;
        seen = true;
        break;
      }
    }
    if (!seen) {
      std::string prefix = keys_.empty() ? "" : ",";
      append_json_string(prefix, is_valid_utf8(reinterpret_cast<const unsigned char*>(names_[i].data()),
                                               names_[i].size())
                                     ? names_[i]
                                     : std::string("?"));
      prefix += ':';
      keys_.push_back({std::move(prefix), i});
    }
  }
  text_.append("[");
}

void RowsBuilder::add_row() {
  row_.clear();
  row_ += count_ ? ",{" : "{";
  for (const auto& k : keys_) {
    row_ += k.prefix;
    auto c = static_cast<std::size_t>(k.column);
    append_cell(row_, stmt_, k.column, types_[c], declared_[c], names_[c]);
  }
  row_ += '}';
  text_.append(row_);
  ++count_;
}

void RowsBuilder::finish(QueryResult& out) {
  text_.append("]");
  out.columns = std::move(names_);
  out.columnTypes.clear();
  for (auto t : types_) out.columnTypes.emplace_back(type_name(t));
  out.rows.text = text_.take();
  out.rows.count = count_;
}

}  // namespace tw::sqlite
