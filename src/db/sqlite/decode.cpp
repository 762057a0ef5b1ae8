// SQLite cell decoding; see decode.hpp.
#include "db/sqlite/decode.hpp"
#include "app/logging.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <new>

#include <spdlog/spdlog.h>

#include "db/sql_text.hpp"
#include "json/json.hpp"

namespace tw::sqlite {
namespace {

std::shared_ptr<spdlog::logger> logger() { return log_target("app_lib::db::sqlite"); }

const char* storage_name(int storage) {
  switch (storage) {
    case SQLITE_INTEGER:
      return "INTEGER";
    case SQLITE_FLOAT:
      return "REAL";
    case SQLITE_TEXT:
      return "TEXT";
    case SQLITE_BLOB:
      return "BLOB";
    default:
      return "NULL";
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
    case CellType::Null:
      return "NULL";
    case CellType::Integer:
      return "INTEGER";
    case CellType::Real:
      return "REAL";
    case CellType::Text:
      return "TEXT";
    case CellType::Blob:
      return "BLOB";
    case CellType::Boolean:
      return "BOOLEAN";
    case CellType::Date:
      return "DATE";
    case CellType::Time:
      return "TIME";
    case CellType::DateTime:
      return "DATETIME";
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
          case SQLITE_INTEGER:
            append_int(out, sqlite3_column_int64(stmt, i));
            return;
          case SQLITE_FLOAT:
            append_real(out, sqlite3_column_double(stmt, i));
            return;
          case SQLITE_BLOB: {
            auto* p = sqlite3_column_blob(stmt, i);
            append_hex_cell(out, p, sqlite3_column_bytes(stmt, i));
            return;
          }
          default:
            break;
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

std::vector<std::string> RowsBuilder::column_names(sqlite3_stmt* stmt) {
  std::vector<std::string> names;
  int n = sqlite3_column_count(stmt);
  for (int i = 0; i < n; ++i) {
    const char* name = sqlite3_column_name(stmt, i);
    names.emplace_back(name ? name : "");
  }
  return names;
}

std::vector<std::string> RowsBuilder::column_type_names(sqlite3_stmt* stmt) {
  std::vector<std::string> types;
  int n = sqlite3_column_count(stmt);
  for (int i = 0; i < n; ++i) types.emplace_back(type_name(type_for_declared(sqlite3_column_decltype(stmt, i))));
  return types;
}

RowsBuilder::RowsBuilder(sqlite3_stmt* stmt, db::RowSink* sink)
    : stmt_(stmt), writer_(column_names(stmt), column_type_names(stmt), sink) {
  int n = sqlite3_column_count(stmt);
  for (int i = 0; i < n; ++i) {
    const char* decl = sqlite3_column_decltype(stmt, i);
    types_.push_back(type_for_declared(decl));
    declared_.push_back(decl != nullptr && *decl != '\0');
  }
}

}  // namespace tw::sqlite
