// SQLite cell decoding; see decode.hpp.
#include "db/sqlite/decode.hpp"

#include <charconv>
#include <cmath>

#include "db/common/float_cell.hpp"
#include "db/sql_text.hpp"
#include "json/json.hpp"

namespace tw::sqlite {
namespace {

using db::close_number;
using db::close_plain_text;
using db::open_number;
using db::open_plain_text;
using db::put_boolean;
using db::put_bytes;
using db::put_null;
using db::put_text;

template <class Out>
void put_int(Out& out, sqlite3_int64 v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string& digits = open_number(out);
  digits.append(buf, r.ptr);
  close_number(out);
}

template <class Out>
void put_blob(Out& out, const void* p, int n) {
  put_bytes(out, {static_cast<const unsigned char*>(p), static_cast<std::size_t>(n)});
}

// A value that its column's type does not read, as a text: an integer's
// digits, a real's shortest round-trip digits (SQLite's own text of a real
// keeps only 15), text as it stands, and anything that is no UTF-8 by its
// bytes. Answers the value's kind.
template <class Out>
db::ValueKind put_as_text(Out& out, sqlite3_stmt* stmt, int i, int storage) {
  switch (storage) {
    case SQLITE_INTEGER: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, sqlite3_column_int64(stmt, i));
      open_plain_text(out).append(buf, r.ptr);
      close_plain_text(out);
      return db::ValueKind::Integer;
    }
    case SQLITE_FLOAT: {
      const double d = sqlite3_column_double(stmt, i);
      if (!std::isfinite(d)) {
        db::append_float_cell(out, d);  // "Infinity", "-Infinity": already a text
      } else {
        db::append_float_cell(open_plain_text(out), d);
        close_plain_text(out);
      }
      return db::ValueKind::Real;
    }
    case SQLITE_TEXT: {
      auto* p = sqlite3_column_text(stmt, i);
      auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
      if (!p || is_valid_utf8(p, n)) {
        put_text(out, {reinterpret_cast<const char*>(p), p ? n : 0});
        return db::ValueKind::Text;
      }
      db::put_stored(out, db::ValueKind::TextHex);
      put_blob(out, p, static_cast<int>(n));
      return db::ValueKind::TextHex;
    }
    default:
      break;
  }
  put_blob(out, sqlite3_column_blob(stmt, i), sqlite3_column_bytes(stmt, i));
  return db::ValueKind::Bytes;
}

// The storage class of a cell, which its shown value does not always tell
// (an integer in a BLOB column shows as text); a text that is no UTF-8 is
// told where it is read.
db::ValueKind stored_kind(int storage) {
  switch (storage) {
    case SQLITE_NULL:
      return db::ValueKind::Null;
    case SQLITE_INTEGER:
      return db::ValueKind::Integer;
    case SQLITE_FLOAT:
      return db::ValueKind::Real;
    case SQLITE_TEXT:
      return db::ValueKind::Text;
    default:
      return db::ValueKind::Bytes;
  }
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

template <class Out>
db::ValueKind append_cell(Out& out, sqlite3_stmt* stmt, int i, CellType type, bool declared) {
  int storage = sqlite3_column_type(stmt, i);
  const db::ValueKind kind = stored_kind(storage);
  db::put_stored(out, kind);
  switch (storage) {
    case SQLITE_NULL:
      put_null(out);
      return kind;
    case SQLITE_BLOB:
      // Bytes are shown as bytes in every column, also when they happen to
      // be text.
      put_blob(out, sqlite3_column_blob(stmt, i), sqlite3_column_bytes(stmt, i));
      return kind;
    default:
      break;
  }
  switch (type) {
    case CellType::Boolean:
      if (storage == SQLITE_INTEGER) {
        // Only 0 and 1 are the booleans; any other integer is shown as it is.
        auto v = sqlite3_column_int64(stmt, i);
        if (v == 0 || v == 1) {
          put_boolean(out, v != 0);
        } else {
          put_int(out, v);
        }
        return kind;
      }
      break;
    case CellType::Integer:
      if (storage == SQLITE_INTEGER) {
        put_int(out, sqlite3_column_int64(stmt, i));
        return kind;
      }
      break;
    case CellType::Real:
      if (storage == SQLITE_FLOAT) {
        db::append_float_cell(out, sqlite3_column_double(stmt, i));
        return kind;
      }
      break;
    case CellType::Null:
      if (!declared) {
        // An expression column: its value's own storage class decides.
        if (storage == SQLITE_INTEGER) {
          put_int(out, sqlite3_column_int64(stmt, i));
          return kind;
        }
        if (storage == SQLITE_FLOAT) {
          db::append_float_cell(out, sqlite3_column_double(stmt, i));
          return kind;
        }
      }
      break;
    default:
      break;
  }
  return put_as_text(out, stmt, i, storage);
}

template db::ValueKind append_cell(std::string& out, sqlite3_stmt* stmt, int i, CellType type, bool declared);
template db::ValueKind append_cell(db::CellOut& out, sqlite3_stmt* stmt, int i, CellType type, bool declared);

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
  for (int i = 0; i < n; ++i) {
    const char* decl = sqlite3_column_decltype(stmt, i);
    const CellType type = type_for_declared(decl);
    // A declared type no rule reads (NUMERIC, DECIMAL(10,2), JSON, UUID)
    // is named as declared: the column's cells are read as text all the
    // same, and the name tells an editor what the column takes.
    if (type == CellType::Null && decl && *decl) {
      types.emplace_back(decl);
    } else {
      types.emplace_back(type_name(type));
    }
  }
  return types;
}

RowsBuilder::RowsBuilder(sqlite3_stmt* stmt, db::RowSink* sink, Kinds kinds)
    : stmt_(stmt), writer_(column_names(stmt), column_type_names(stmt), sink) {
  int n = sqlite3_column_count(stmt);
  if (kinds == Kinds::Told) kinds_.emplace(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const char* decl = sqlite3_column_decltype(stmt, i);
    types_.push_back(type_for_declared(decl));
    declared_.push_back(decl != nullptr && *decl != '\0');
  }
}

}  // namespace tw::sqlite
