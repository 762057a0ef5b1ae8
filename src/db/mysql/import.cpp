// The import's batches into a MySQL or MariaDB table (`insert_rows`): by
// the server's load path, array-bound INSERTs or multi-row INSERTs, each
// batch in a transaction of its own, every value bound by the rule of the
// row edits (edit.hpp, binding.hpp).
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <limits>

#include "db/common/batch_insert.hpp"
#include "db/mysql/facts.hpp"
#include "db/mysql/binding.hpp"
#include "db/mysql/decode.hpp"
#include "db/mysql/edit.hpp"
#include "db/mysql/local_infile.hpp"
#include "db/mysql/mysql_driver.hpp"
#include "db/sql_text.hpp"

namespace tw::mysql {
namespace {

// The bytes of a length in the protocol's length-encoded form.
std::uint64_t lenenc_bytes(std::uint64_t n) { return n < 251 ? 1 : n < (1u << 16) ? 3 : n < (1u << 24) ? 4 : 9; }

// A request for one packet of `bytes` to a server that takes at most
// `limit` (0: not known) would make the server drop the connection, and
// with it whatever it had not committed: such a request is refused before
// it is sent. Only a single row's refusal is ever shown; a statement of
// several rows is refused and its rows tried one by one.
void check_packet(std::uint64_t bytes, std::uint64_t limit) {
  if (limit == 0 || bytes < limit) return;
  throw MysqlError(0, "The row is larger than the server takes: it needs a packet of " + std::to_string(bytes) +
                          " bytes, and the server's max_allowed_packet is " + std::to_string(limit));
}

std::atomic<bool> array_insert_disabled{false};
std::atomic<std::uint64_t> array_runs{0};
std::atomic<bool> load_data_disabled{false};
std::atomic<std::uint64_t> load_runs{0};

// The arrays of one run of an array-bound insert, filled row by row. A
// column's buffer type is one for the whole run, so a value of another
// kind than the column's earlier ones in the run (a boolean among texts)
// ends the run before its row. Every value binds by `bind_cell`, the rule
// of the row edits.
class ArrayRun {
 public:
  //! A run of more than one row stays within `max_packet` (0: no bound).
  ArrayRun(const db::RowBatch& batch, const ColumnKinds& kinds, std::uint64_t max_packet)
      : batch_(batch), params_(batch.columns.size()), kinds_(batch.columns.size(), kUnset), max_packet_(max_packet) {
    for (const auto& c : batch.columns) columns_.push_back(kind_of_column(kinds, c));
  }

  std::size_t rows() const { return rows_; }
  std::size_t bytes() const { return bytes_held_; }
  //! The bytes of the request that runs it: the command, the statement id,
  //! the flags and the types, then each value with its indicator.
  std::uint64_t packet_bytes() const { return 7 + 2 * params_.size() + packet_values_; }

  void clear() {
    for (auto& p : params_) {
      p.clear();
      p.type = MYSQL_TYPE_STRING;
    }
    std::fill(kinds_.begin(), kinds_.end(), kUnset);
    made_.clear();
    rows_ = 0;
    bytes_held_ = 0;
    packet_values_ = 0;
  }

  //! Adds row `r` of the batch; false (nothing added) when one of its
  //! values needs another buffer type than its column has in this run, or
  //! the run would pass the packet bound with it (an empty run takes any
  //! row). Throws `DbError` for a value its column cannot take.
  bool add(std::size_t r) {
    const std::size_t n = params_.size();
    row_cells_.resize(n);
    std::uint64_t row_packet = 0;
    for (std::size_t c = 0; c < n; ++c) {
      row_cells_[c] = bind_cell(batch_.cell(r, c), columns_[c], batch_.columns[c]);
      int kind = row_cells_[c].kind;
      if (kind != BoundCell::Null && kinds_[c] != kUnset && kinds_[c] != kind) return false;
      const std::uint64_t size = kind == BoundCell::Integer ? 8
                                 : kind == BoundCell::Null  ? 0
                                                            : row_cells_[c].text().size();
      row_packet += 1 + (kind == BoundCell::Integer || kind == BoundCell::Null ? size : lenenc_bytes(size) + size);
    }
    if (rows_ > 0 && max_packet_ > 0 && packet_bytes() + row_packet > max_packet_) return false;
    for (std::size_t c = 0; c < n; ++c) put(c, row_cells_[c]);
    packet_values_ += row_packet;
    ++rows_;
    return true;
  }

  //! The arrays, every one holding a value per row of the run.
  const std::vector<ParamArray>& params() {
    for (std::size_t c = 0; c < params_.size(); ++c) {
      if (kinds_[c] == BoundCell::Integer) params_[c].integers.resize(rows_);
    }
    return params_;
  }

 private:
  static constexpr int kUnset = -1;

  void put(std::size_t c, BoundCell& v) {
    ParamArray& p = params_[c];
    if (v.kind != BoundCell::Null && kinds_[c] == kUnset) {
      kinds_[c] = v.kind;
      p.type = v.kind == BoundCell::Integer ? MYSQL_TYPE_LONGLONG
               : v.kind == BoundCell::Bytes ? MYSQL_TYPE_BLOB
                                            : MYSQL_TYPE_STRING;
    }
    p.indicators.push_back(v.kind == BoundCell::Null ? STMT_INDICATOR_NULL : STMT_INDICATOR_NONE);
    if (v.kind == BoundCell::Integer) {
      // Only a column of integers has integers (its texts go unread).
      p.integers.resize(rows_ + 1);
      p.integers.back() = v.integer;
      bytes_held_ += 9;
      return;
    }
    const char* data = "";
    unsigned long length = 0;
    if (v.kind != BoundCell::Null) {
      const std::string_view held = v.by_ref ? v.ref : std::string_view(made_.emplace_back(std::move(v.made)));
      data = held.data();
      length = static_cast<unsigned long>(held.size());
    }
    p.data.push_back(data);
    p.lengths.push_back(length);
    bytes_held_ += length + 2;  // the value, its indicator and (mostly) its length
  }

  const db::RowBatch& batch_;
  std::vector<ColumnKind> columns_;
  std::vector<ParamArray> params_;
  std::vector<int> kinds_;            // the kind of each column in this run
  std::vector<BoundCell> row_cells_;  // the row being added
  std::deque<std::string> made_;      // texts and bytes made for values held as something else
  std::size_t rows_ = 0;
  std::size_t bytes_held_ = 0;
  std::uint64_t max_packet_ = 0;
  std::uint64_t packet_values_ = 0;  // the values' bytes in the request
};

// The prepared-statement protocol counts bound values in 16 bits.
constexpr std::size_t kMysqlMaxParams = 65535;
// Rows of one INSERT: a server parses one long statement of literals much
// faster than many short ones (the text is also bounded in bytes by the
// shared batch code, below any packet limit).
constexpr std::size_t kMysqlMaxRows = 5000;

// A field of the load's file: tab-separated, backslash escapes, \N for
// NULL. Byte-string and BIT columns take their field as hex, which the
// statement unhexes, so their bytes never meet the text conversion.
void append_load_field(std::string& out, const BoundCell& c, ColumnKind kind) {
  const bool hex = kind == ColumnKind::Bytes || kind == ColumnKind::Bit;
  auto append_hex = [&](std::string_view bytes) {
    sql::append_hex(out, {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
  };
  switch (c.kind) {
    case BoundCell::Null:
      out += "\\N";
      return;
    case BoundCell::Integer: {
      std::string digits = std::to_string(c.integer);
      if (!hex) {
        out += digits;
      } else if (kind == ColumnKind::Bit) {
        append_hex(bit_bytes(digits).value_or(std::string(1, '\0')));  // an integer bound to BIT is its value
      } else {
        append_hex(digits);  // an integer bound to bytes is its text
      }
      return;
    }
    case BoundCell::Text:
    case BoundCell::Bytes:
      break;
  }
  std::string_view t = c.text();
  if (hex) {
    append_hex(t);
    return;
  }
  std::size_t run = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char ch = t[i];
    const char* esc = ch == '\\' ? "\\\\" : ch == '\t' ? "\\t" : ch == '\n' ? "\\n" : ch == '\0' ? "\\0" : nullptr;
    if (!esc) continue;
    out.append(t.data() + run, i - run);
    out += esc;
    run = i + 1;
  }
  out.append(t.data() + run, t.size() - run);
}

// The load statement of a batch into `table` (quoted and qualified).
std::string load_statement(const std::string& table, const std::vector<std::string>& columns,
                           const std::vector<ColumnKind>& kinds) {
  // The file name is never read (local_infile.hpp). The separators are hex
  // literals, the same in every sql_mode.
  std::string sql = "LOAD DATA LOCAL INFILE 'tarnwick-import' INTO TABLE " + table +
                    " CHARACTER SET utf8mb4 FIELDS TERMINATED BY X'09' ESCAPED BY X'5C' LINES TERMINATED BY X'0A' (";
  std::string set;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (c > 0) sql += ", ";
    const std::string name = kDialect.identifier(columns[c]);
    if (kinds[c] == ColumnKind::Bytes || kinds[c] == ColumnKind::Bit) {
      const std::string var = "@tarnwick_load_" + std::to_string(c);  // a session variable of its own
      sql += var;
      set += (set.empty() ? " SET " : ", ") + name + " = UNHEX(" + var + ")";
    } else {
      sql += name;
    }
  }
  return sql + ")" + set;
}

// The failure of a row the server would have stored with a value changed
// (the warning follows in parentheses); the row was undone.
constexpr std::string_view kValueChangedText = "The server would have changed a value of the row, so it was not stored";
// The same for a table that keeps its rows as they are written: the row
// is there, with the changed value.
constexpr std::string_view kStoredChangedText =
    "The row was stored with a value the server changed, and the table cannot undo that";

// A load's file is produced this many bytes at a time.
constexpr std::size_t kLoadChunkBytes = 64u << 10;

// One batch of the import: a transaction per batch (or per row on the
// rerun), a savepoint when the connection already has one open.
//
// Where the server takes loads from the client (local_infile), the batch
// goes through the server's own load path, LOAD DATA LOCAL INFILE, fed
// from the batch's rows (local_infile.hpp). A load turns a bad value into a
// warning and goes on, so a load that stored fewer rows than it was given,
// or warned at all, is undone (to a savepoint) and the batch runs again by
// the path below, whose errors are exact: the shared batch code then
// reruns a failing batch row by row and names the bad row.
//
// On a server with bulk operations (MariaDB) that path is one INSERT of one
// row prepared once and run with the values of many rows bound as arrays:
// the server parses no value text at all, and no value enters the
// statement. Elsewhere the rows go as multi-row INSERT statements.
//
// A statement the server answers with a warning changed a value (a text
// cut, a bad number stored as 0): it counts as failed, so the batch is
// undone and its rows run one by one, and a row that warns fails by the
// warning's text.
//
// All of that rests on the rollback. Where it may not undo everything (the
// table's engine is not transactional, or an insert trigger may write to a
// table whose engine is not), a batch that failed half-way would leave
// rows behind, and its rerun would store them twice: such a table takes
// its rows one statement each (`row_by_row`), which either stores the row
// or fails it alone (in a statement of one row, STRICT_TRANS_TABLES fails a
// bad value instead of warning). No load either: a load warns and stores.
class MysqlBatchRunner : public db::BatchRunner {
 public:
  MysqlBatchRunner(Connection& conn, const TableRules& rules, std::string table)
      : conn_(conn),
        kinds_(rules.kinds),
        bind_(binder_of(rules.kinds)),
        table_(std::move(table)),
        row_by_row_(!rules.undoable || rules.triggers),
        undoable_(rules.undoable),
        max_packet_(rules.max_packet),
        arrays_(!row_by_row_ && !array_insert_disabled.load() && conn.bulk_capable()),
        loads_(!row_by_row_ && rules.loads && !load_data_disabled.load()) {}
  //! Whether every row must go in a statement of its own (above).
  bool row_by_row() const { return row_by_row_; }
  bool binds_arrays() const override { return arrays_ || loads_; }
  void run_array(const std::string& sql, const db::RowBatch& batch) override {
    if (loads_ && load(batch)) return;
    if (arrays_) {
      run_arrays(sql, batch);
      return;
    }
    const std::size_t per = db::rows_per_statement(batch.columns.size(), kMysqlMaxParams, kMysqlMaxRows);
    for (std::size_t first = 0; first < batch.size(); first += per) {
      std::size_t count = std::min(per, batch.size() - first);
      run(db::build_multi_insert(kDialect, table_, batch, first, count, bind_, literals_));
    }
  }
  void begin() override {
    unsigned status = 0;
    mariadb_get_infov(conn_.handle(), MARIADB_CONNECTION_SERVER_STATUS, &status);
    nested_ = (status & SERVER_STATUS_IN_TRANS) != 0;
    // The literals escape backslashes, which a session in
    // NO_BACKSLASH_ESCAPES mode would read as text: it gets bound values.
    literals_ = (status & SERVER_STATUS_NO_BACKSLASH_ESCAPES) == 0;
    // A transaction could undo nothing of a table that keeps every row
    // as it is written.
    if (!undoable_) return;
    conn_.run(nested_ ? "SAVEPOINT tarnwick_batch" : "START TRANSACTION");
  }
  bool inline_values() const override { return literals_; }
  void run(const db::EditStatement& e) override {
    if (e.params.empty()) {
      check_packet(1 + e.sql.size(), max_packet_);
      conn_.run(e.sql);
      check_warnings();
      return;
    }
    std::vector<Param> params;
    params.reserve(e.params.size());
    // The execute request: command, statement id, flags, iterations, the
    // NULL bitmap, the types, then the values.
    std::uint64_t packet = 11 + (e.params.size() + 7) / 8 + 2 * e.params.size();
    for (const auto& b : e.params) {
      params.push_back(param_of(b));
      const Param& p = params.back();
      packet += p.kind == Param::Int ? 8 : p.kind == Param::Null ? 0 : lenenc_bytes(p.text.size()) + p.text.size();
    }
    check_packet(std::max<std::uint64_t>(packet, 1 + e.sql.size()), max_packet_);
    conn_.execute(e.sql, params);
    check_warnings();
  }
  void commit() override {
    if (!undoable_) return;
    conn_.run(nested_ ? "RELEASE SAVEPOINT tarnwick_batch" : "COMMIT");
  }
  void rollback() noexcept override {
    if (!undoable_) return;
    try {
      conn_.run(nested_ ? "ROLLBACK TO SAVEPOINT tarnwick_batch" : "ROLLBACK");
      if (nested_) conn_.run("RELEASE SAVEPOINT tarnwick_batch");
    } catch (const DbError&) {
      conn_.mark_broken();
    }
  }

 private:
  // True when the server stored the whole batch, exactly; else nothing of
  // it is left.
  bool load(const db::RowBatch& batch) {
    std::vector<ColumnKind> kinds;
    kinds.reserve(batch.columns.size());
    for (const auto& c : batch.columns) kinds.push_back(kind_of_column(kinds_, c));
    std::size_t next = 0;
    const LoadSource source = [&](std::string& out) {
      const std::size_t stop = out.size() + kLoadChunkBytes;
      while (next < batch.size() && out.size() < stop) {
        const std::size_t r = next++;
        for (std::size_t c = 0; c < kinds.size(); ++c) {
          if (c > 0) out += '\t';
          append_load_field(out, bind_cell(batch.cell(r, c), kinds[c], batch.columns[c]), kinds[c]);
        }
        out += '\n';
      }
      return next < batch.size();
    };
    conn_.run("SAVEPOINT tarnwick_load");
    try {
      load_runs.fetch_add(1, std::memory_order_relaxed);
      LoadOutcome got = load_local(conn_, load_statement(table_, batch.columns, kinds), source);
      if (got.rows == batch.size() && got.warnings == 0) {
        conn_.run("RELEASE SAVEPOINT tarnwick_load");
        return true;
      }
    } catch (const DbError&) {
      if (conn_.broken()) throw;
    }
    conn_.run("ROLLBACK TO SAVEPOINT tarnwick_load");
    conn_.run("RELEASE SAVEPOINT tarnwick_load");
    return false;
  }

  // Throws `MysqlError` when the last statement warned: with the first
  // warning's text, and whether the row stays (the table keeps rows as
  // they are written; nothing of a failed row is committed otherwise).
  void check_warnings() {
    if (mysql_warning_count(conn_.handle()) == 0) return;
    std::string what = "a warning";
    try {
      Rows w = conn_.query("SHOW WARNINGS LIMIT 1");
      if (!w.cells.empty() && w.cells[0].size() >= 3) {
        const auto& c = w.cells[0];
        what = c[0].value_or("Warning") + " " + c[1].value_or("") + ": " + c[2].value_or("");
      }
    } catch (const DbError&) {
      if (conn_.broken()) throw;
    }
    throw MysqlError(0, std::string(undoable_ ? kValueChangedText : kStoredChangedText) + " (" + what + ")");
  }

  void run_arrays(const std::string& sql, const db::RowBatch& batch) {
    ArrayStatement st(conn_, sql);
    ArrayRun run(batch, kinds_, max_packet_);
    auto send = [&] {
      array_runs.fetch_add(1, std::memory_order_relaxed);
      check_packet(run.packet_bytes(), max_packet_);
      st.run(run.params(), run.rows());
      check_warnings();
      run.clear();
    };
    for (std::size_t r = 0; r < batch.size(); ++r) {
      if (!run.add(r)) {
        send();
        run.add(r);  // an empty run takes any row
      }
      if (run.bytes() >= kArrayRunBytes) send();
    }
    if (run.rows() > 0) send();
  }

  Connection& conn_;
  const ColumnKinds& kinds_;
  db::ValueBinder bind_;
  std::string table_;
  bool row_by_row_ = false;
  bool undoable_ = true;
  std::uint64_t max_packet_ = 0;
  bool arrays_ = false;
  bool loads_ = false;
  bool nested_ = false;
  bool literals_ = false;
};

}  // namespace

void set_array_insert_disabled(bool disabled) { array_insert_disabled.store(disabled); }

std::uint64_t array_insert_runs() { return array_runs.load(); }

void set_load_data_disabled(bool disabled) { load_data_disabled.store(disabled); }

std::uint64_t load_data_runs() { return load_runs.load(); }

db::BatchOutcome MySqlDriver::insert_rows(std::string_view table_name, const db::RowBatch& batch, OptText catalog,
                                          OptText schema, const OpContext& op) {
  std::optional<std::string> db = object_database(catalog, schema);
  auto lease = borrow(op);
  const TableRules rules = table_rules(lease.conn(), db, table_name, true);
  const std::string table = kDialect.qualified(db, std::nullopt, table_name);
  MysqlBatchRunner runner(lease.conn(), rules, table);
  const db::ValueBinder bind = binder_of(rules.kinds);
  if (runner.row_by_row() && !batch.columns.empty()) {
    db::BatchOutcome out;
    db::insert_singly(runner, kDialect, table, batch, 0, batch.size(), bind, out);
    return out;
  }
  return db::run_batch_insert(runner, kDialect, table, batch, bind, kMysqlMaxParams, kMysqlMaxRows);
}

}  // namespace tw::mysql
