// Row edits from the result grid: `insert_row` and `update_row`, built and
// run by the shared row-edit kit (db/common/row_edit.hpp).
//
// SQLite's binding rule: values are typed by the table column they go
// into: a JSON true/false as 1/0, numbers as numbers, and for a BLOB column
// a "0x…" text (the grid's form of a binary cell) as the bytes it names,
// so a binary key matches and an edited binary cell stays binary; likewise
// "Infinity" and "-Infinity" into a REAL column and "true" and "false"
// (any case) into a BOOLEAN one, the texts those cells are shown as; and a
// decimal text into a REAL column (or one with a fraction or an exponent
// into an INTEGER column) as the nearest double, read here.
//
// An edit runs inside a savepoint, which nests in a transaction the
// connection may already have open and is a transaction of its own
// otherwise.
#include <charconv>
#include <limits>
#include <map>
#include <optional>

#include "db/sqlite/facts.hpp"
#include "db/common/batch_insert.hpp"
#include "db/common/number_text.hpp"
#include "db/common/row_edit.hpp"
#include "db/sql_text.hpp"
#include "db/sqlite/decode.hpp"
#include "db/sqlite/edit.hpp"
#include "db/sqlite/sqlite_driver.hpp"

namespace tw::sqlite {
namespace {

// Whether a column of `column_type` has words that stand for its values.
constexpr bool has_words(CellType column_type) {
  return column_type == CellType::Real || column_type == CellType::Boolean;
}

// The words a REAL column's infinities and a BOOLEAN column's values are
// shown as (and written to a CSV file as) go back as those values, not as
// texts beside them; none for any other text.
std::optional<db::BoundValue> word_value(std::string_view s, CellType column_type) {
  if (!has_words(column_type)) return std::nullopt;
  db::BoundValue b;
  if (column_type == CellType::Real && (s == "Infinity" || s == "-Infinity")) {
    b.kind = db::BoundValue::Real;
    b.real = s[0] == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    b.literal = s[0] == '-' ? "-9e999" : "9e999";
    return b;
  }
  if (column_type == CellType::Boolean) {
    const std::string word = sql::ascii_upper(s);
    if (word == "TRUE" || word == "FALSE") {
      b.kind = db::BoundValue::Integer;
      b.integer = word == "TRUE" ? 1 : 0;
      b.literal = b.integer ? "1" : "0";
      return b;
    }
  }
  return std::nullopt;
}

// A REAL column's value given as a decimal text ("0.30000000000000004", as
// the grid sends a number of more digits than it holds, and as a CSV file
// holds every number), read as the nearest double: SQLite's own reading of
// such a text is not always the nearest (7.036870839547745e+177 is stored
// one unit in the last place above it). Any other text (white space around
// the number, a word, past the range of a double) is left to the column's
// affinity. So is an INTEGER column's text of a whole number; one with a
// fraction or an exponent it reads as a real first, which is bound here as
// well (the column then keeps an integral one as its integer, as it does
// the text).
std::optional<double> decimal_real(std::string_view s, CellType column_type) {
  if (column_type == CellType::Integer && s.find_first_of(".eE") == std::string_view::npos) return std::nullopt;
  if (!db::is_decimal_number(s)) return std::nullopt;
  const char* first = s.data() + (s.front() == '+' ? 1 : 0);
  double d = 0;
  auto [end, ec] = std::from_chars(first, s.data() + s.size(), d);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return d;
}

// `literals`: also writes each value's literal for the display text; the
// import's batches show no text and leave it empty.
db::BoundValue bound_for(const json::Value& v, CellType column_type, bool literals) {
  db::BoundValue b;
  if (v.is_null()) return db::BoundValue::null();
  const bool past_int64 = v.is_number_unsigned() &&
                          v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (v.is_boolean()) {
    b.kind = db::BoundValue::Integer;
    b.integer = v.get<bool>() ? 1 : 0;
    b.literal = b.integer ? "1" : "0";
  } else if (v.is_number_integer() && !past_int64) {
    b.kind = db::BoundValue::Integer;
    b.integer = v.get<std::int64_t>();
    b.literal = std::to_string(b.integer);
  } else if (v.is_number_float() && column_type == CellType::Text) {
    // A TEXT column would turn the real into a text of 15 digits
    // (0.30000000000000004 into "0.3"): it gets the number's own digits.
    b.kind = db::BoundValue::Text;
    json::append_double(b.text, v.get<double>());
    if (literals) b.literal = kDialect.string_literal(b.text);
  } else if (v.is_number_float()) {
    b.kind = db::BoundValue::Real;
    b.real = v.get<double>();
    json::append_double(b.literal, b.real);
  } else if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (column_type == CellType::Blob) {
      if (auto bytes = sql::parse_hex_literal(s)) {
        b.kind = db::BoundValue::Bytes;
        b.text.assign(bytes->begin(), bytes->end());
        if (literals) b.literal = kDialect.bytes_literal(*bytes);
        return b;
      }
    }
    if (auto word = word_value(s, column_type)) return *word;
    if (column_type == CellType::Real || column_type == CellType::Integer) {
      if (auto d = decimal_real(s, column_type)) {
        b.kind = db::BoundValue::Real;
        b.real = *d;
        json::append_double(b.literal, b.real);
        return b;
      }
    }
    b.kind = db::BoundValue::Text;
    b.text = s;
    if (literals) b.literal = kDialect.string_literal(s);
  } else {
    // A JSON column's array or object: stored as its compact JSON text.
    // So is an integer past SQLite's range: its digits, which the column's
    // affinity turns into a real where it can.
    b.kind = db::BoundValue::Text;
    b.text = v.dump();
    if (literals) b.literal = kDialect.string_literal(b.text);
  }
  return b;
}

void bind(Statement& st, int i, const db::BoundValue& b) {
  switch (b.kind) {
    case db::BoundValue::Null:
      st.bind_null(i);
      break;
    case db::BoundValue::Integer:
      st.bind_int(i, b.integer);
      break;
    case db::BoundValue::Real:
      st.bind_double(i, b.real);
      break;
    case db::BoundValue::Text:
      st.bind_text(i, b.text);
      break;
    case db::BoundValue::Bytes:
      st.bind_blob(i, std::vector<unsigned char>(b.text.begin(), b.text.end()));
      break;
  }
}

// The type names of the table's columns by name (empty when the table is
// unknown: then the statement itself reports the missing table).
std::map<std::string, CellType> column_types(sqlite3* db, std::string_view table) {
  std::map<std::string, CellType> types;
  try {
    for (auto& c : table_info(db, table)) types[c.name] = type_for_declared(c.type.c_str());
  } catch (const DbError&) {
  }
  return types;
}

db::ValueBinder binder_for(sqlite3* db, std::string_view table, bool literals = true) {
  return [types = column_types(db, table), literals](const json::Value& v, const std::string& column) {
    auto it = types.find(column);
    return bound_for(v, it == types.end() ? CellType::Null : it->second, literals);
  };
}

// Whether `table` names a view (in the temporary schema first, which
// hides the main one, as the statement resolves it).
bool is_view(sqlite3* db, std::string_view table) {
  Statement st = Statement::prepare(
      db,
      "SELECT type = 'view' FROM (SELECT type, 0 AS o FROM temp.sqlite_master WHERE name = ?1 COLLATE NOCASE "
      "AND type IN ('table', 'view') UNION ALL SELECT type, 1 FROM main.sqlite_master WHERE name = ?1 "
      "COLLATE NOCASE AND type IN ('table', 'view')) ORDER BY o LIMIT 1");
  st.bind_text(1, std::string(table));
  return st.step() && st.integer(0) != 0;
}

// One edit on a lent connection, inside a savepoint of its own.
class SqliteEditRunner : public db::EditRunner {
 public:
  //! `matches`: for an edit of a view, the count of the rows its key
  //! matches, run before the edit. SQLite counts no change an INSTEAD OF
  //! trigger makes, so the edit's own count would be 0 for a view; the
  //! trigger runs once for each row the key matches, and that is the
  //! count the edit answers.
  explicit SqliteEditRunner(sqlite3* db, const db::EditStatement* matches = nullptr) : db_(db), matches_(matches) {}
  void begin() override {
    outermost_ = sqlite3_get_autocommit(db_) != 0;
    exec(db_, "SAVEPOINT tarnwick_row_edit");
  }
  std::uint64_t run(const db::EditStatement& e) override {
    std::optional<std::uint64_t> matched;
    if (matches_) {
      Statement count = bound(*matches_);
      if (count.step()) matched = static_cast<std::uint64_t>(count.integer(0));
    }
    Statement st = bound(e);
    st.run();
    return matched.value_or(static_cast<std::uint64_t>(sqlite3_changes64(db_)));
  }
  // Decoded as `execute_query` decodes its rows.
  json::RawJsonArray read_rows(const db::EditStatement& e) override {
    Statement st = bound(e);
    RowsBuilder rows(st.get());
    while (st.step()) rows.add_row();
    QueryResult out;
    rows.finish(out);
    return std::move(out.rows);
  }
  void commit() override { exec(db_, "RELEASE tarnwick_row_edit"); }
  void rollback() noexcept override {
    // Undo, then drop the savepoint; when it was the outermost one its
    // transaction ends with it.
    sqlite3_exec(db_, "ROLLBACK TO tarnwick_row_edit", nullptr, nullptr, nullptr);
    sqlite3_exec(db_, "RELEASE tarnwick_row_edit", nullptr, nullptr, nullptr);
    // A release that failed (a busy database) leaves our own transaction
    // open; it must not outlive the edit.
    if (outermost_ && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }

 private:
  Statement bound(const db::EditStatement& e) {
    Statement st = Statement::prepare(db_, e.sql);
    for (std::size_t i = 0; i < e.params.size(); ++i) bind(st, static_cast<int>(i + 1), e.params[i]);
    return st;
  }

  sqlite3* db_;
  const db::EditStatement* matches_;
  bool outermost_ = false;
};

// One batch of the import on a lent connection: a savepoint per batch (or
// per row on the rerun), so an open transaction of the connection is
// neither committed nor ended.
class SqliteBatchRunner : public db::BatchRunner {
 public:
  //! `types`: the type of each column of the batch, in batch order.
  SqliteBatchRunner(sqlite3* db, std::vector<CellType> types) : db_(db), types_(std::move(types)) {}
  void begin() override {
    outermost_ = sqlite3_get_autocommit(db_) != 0;
    exec(db_, "SAVEPOINT tarnwick_batch");
  }
  bool binds_rows() const override { return true; }
  // The rows' texts are bound where they lie (SQLITE_STATIC: the batch
  // outlives the run), but for the words that stand for a value of their
  // column (`word_value`) and the decimal texts `decimal_real` reads;
  // every other value goes through the binding rule of the row edits,
  // `bound_for`.
  void run_rows(const std::string& sql, const db::RowBatch& batch, std::size_t first, std::size_t count) override {
    sqlite3_stmt* raw = prepared(sql);
    int at = 0;
    for (std::size_t r = first; r < first + count; ++r) {
      for (std::size_t c = 0; c < batch.columns.size(); ++c) {
        const db::CellView v = batch.cell(r, c);
        CellType type = c < types_.size() ? types_[c] : CellType::Null;
        ++at;
        if (v.kind == db::CellKind::Text && type != CellType::Blob) {
          if (has_words(type)) {
            if (auto word = word_value(v.text, type)) {
              bind(last_, at, *word);
              continue;
            }
          }
          if (type == CellType::Real || type == CellType::Integer) {
            if (auto d = decimal_real(v.text, type)) {
              last_.bind_double(at, *d);
              continue;
            }
          }
          if (sqlite3_bind_text64(raw, at, v.text.data(), v.text.size(), SQLITE_STATIC, SQLITE_UTF8) != SQLITE_OK) {
            throw last_error(db_);
          }
        } else {
          bind(last_, at, bound_for(batch.value(r, c), type, false));
        }
      }
    }
    step_and_clear(raw);
  }
  void run(const db::EditStatement& e) override {
    sqlite3_stmt* raw = prepared(e.sql);
    // The values outlive the run, so texts are bound where they lie, not
    // copied (SQLITE_STATIC); the bindings are cleared before `e` goes.
    for (std::size_t i = 0; i < e.params.size(); ++i) {
      const auto& b = e.params[i];
      int at = static_cast<int>(i + 1);
      if (b.kind == db::BoundValue::Text) {
        int rc = sqlite3_bind_text64(raw, at, b.text.data(), b.text.size(), SQLITE_STATIC, SQLITE_UTF8);
        if (rc != SQLITE_OK) throw last_error(db_);
      } else {
        bind(last_, at, b);
      }
    }
    step_and_clear(raw);
  }
  void commit() override { exec(db_, "RELEASE tarnwick_batch"); }
  void rollback() noexcept override {
    sqlite3_exec(db_, "ROLLBACK TO tarnwick_batch", nullptr, nullptr, nullptr);
    sqlite3_exec(db_, "RELEASE tarnwick_batch", nullptr, nullptr, nullptr);
    if (outermost_ && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }

 private:
  // The statements of a batch are mostly one text (a full chunk of rows):
  // it is prepared once and run again with new values.
  sqlite3_stmt* prepared(const std::string& sql) {
    if (!last_ || sql != last_sql_) {
      last_ = Statement::prepare(db_, sql);
      last_sql_ = sql;
    }
    return last_.get();
  }
  // Runs the bound statement; the bindings never outlive the values.
  void step_and_clear(sqlite3_stmt* raw) {
    try {
      last_.run();
    } catch (...) {
      sqlite3_reset(raw);
      sqlite3_clear_bindings(raw);
      throw;
    }
    sqlite3_reset(raw);
    sqlite3_clear_bindings(raw);
  }

  sqlite3* db_;
  std::vector<CellType> types_;
  bool outermost_ = false;
  Statement last_;
  std::string last_sql_;
};

// SQLite's bound-value limit (SQLITE_MAX_VARIABLE_NUMBER) since 3.32.
constexpr std::size_t kSqliteMaxParams = 32766;

}  // namespace

RowChangeResult run_row_edit(sqlite3* db, const db::EditStatement& st, const db::EditStatement* read_back,
                             const db::EditStatement* matches) {
  SqliteEditRunner runner(db, matches);
  return db::run_row_edit(runner, st, read_back);
}

RowChangeResult SqliteDriver::insert_row(std::string_view table_name, const json::Value& data, OptText, OptText,
                                         const OpContext& op) {
  db::check_insert_row(data);
  Borrowed lease = borrow(op);
  kit::CancelScope scope = cancel_scope(lease.conn(), op.cancel);
  db::EditStatement st = db::build_insert(kDialect, kDialect.qualified(std::nullopt, std::nullopt, table_name), data,
                                          binder_for(lease->db(), table_name));
  return run_row_edit(lease->db(), st);
}

db::BatchOutcome SqliteDriver::insert_rows(std::string_view table_name, const db::RowBatch& batch, OptText, OptText,
                                           const OpContext& op) {
  Borrowed lease = borrow(op);
  kit::CancelScope scope = cancel_scope(lease.conn(), op.cancel);
  std::map<std::string, CellType> by_name = column_types(lease->db(), table_name);
  std::vector<CellType> types;
  for (const auto& c : batch.columns) {
    auto it = by_name.find(c);
    types.push_back(it == by_name.end() ? CellType::Null : it->second);
  }
  SqliteBatchRunner runner(lease->db(), std::move(types));
  int limit = sqlite3_limit(lease->db(), SQLITE_LIMIT_VARIABLE_NUMBER, -1);
  std::size_t max_params = limit > 0 ? static_cast<std::size_t>(limit) : kSqliteMaxParams;
  return db::run_batch_insert(runner, kDialect, kDialect.qualified(std::nullopt, std::nullopt, table_name), batch,
                              binder_for(lease->db(), table_name, false), max_params);
}

RowChangeResult SqliteDriver::update_row(std::string_view table_name, const json::Value& pks, std::string_view column,
                                         const json::Value& value, OptText, OptText, const OpContext& op) {
  db::check_update_key(pks);
  Borrowed lease = borrow(op);
  kit::CancelScope scope = cancel_scope(lease.conn(), op.cancel);
  const std::string table = kDialect.qualified(std::nullopt, std::nullopt, table_name);
  const db::ValueBinder bind = binder_for(lease->db(), table_name);
  db::EditStatement st = db::build_update(kDialect, table, pks, column, value, bind);
  db::EditStatement read = db::build_key_select(kDialect, table, pks, column, value, bind);
  std::optional<db::EditStatement> matches;
  if (is_view(lease->db(), table_name)) {
    // The key as it stands before the edit: no column is matched by the
    // new value.
    matches = db::build_key_select(kDialect, table, pks, {}, value, bind);
    matches->sql = "SELECT count(*) FROM (" + matches->sql + ")";
  }
  return run_row_edit(lease->db(), st, &read, matches ? &*matches : nullptr);
}

}  // namespace tw::sqlite
