// The import's batches into a PostgreSQL table (`insert_rows`, and the
// stream of batches `open_batch_stream` opens): by COPY where the table
// takes its rows so, else by INSERTs, each batch in a transaction of our
// own (edit.hpp), on the call's one connection.
#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

#include "db/common/batch_insert.hpp"
#include "db/common/number_text.hpp"
#include "db/common/text_chunks.hpp"
#include "db/postgres/decode.hpp"
#include "db/postgres/edit.hpp"
#include "db/postgres/names.hpp"
#include "db/postgres/postgres_driver.hpp"
#include "db/sql_text.hpp"
#include "util/c_text.hpp"

namespace tw::postgres {
namespace {

// The wire protocol counts the bound values of a statement in 16 bits.
constexpr std::size_t kPostgresMaxParams = 65535;

// Whether the import's target takes its rows by COPY exactly as it takes
// INSERTs: a plain or partitioned table without rules (COPY ignores rules)
// and without row security (COPY refuses it). Views, foreign tables and
// the rest take INSERTs.
bool copy_like_insert(Connection& conn, const std::string& table) {
  if (conn.transaction_status() == PQTRANS_INERROR) return false;
  try {
    Rows r = conn.query(
        "SELECT c.relkind IN ('r', 'p') AND NOT c.relhasrules AND NOT c.relrowsecurity FROM pg_catalog.pg_class c "
        "WHERE c.oid = to_regclass($1)",
        {table});
    return r.size() == 1 && r.cells[0][0] == "t";
  } catch (const DbError&) {
    return false;
  }
}

// The bytes a field of COPY's text format must escape.
constexpr bool copy_escaped(char c) { return c == '\\' || c == '\n' || c == '\r' || c == '\t'; }

// Appends `text` as a field of COPY's text format: backslash, line feed,
// carriage return and tab escaped, so no value can end a field, a row or
// the data.
void append_copy_field(std::string& out, std::string_view text) {
  std::size_t from = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (!copy_escaped(c)) continue;
    out.append(text, from, at - from);
    out += '\\';
    out += c == '\\' ? '\\' : c == '\n' ? 'n' : c == '\r' ? 'r' : 't';
    from = at + 1;
  }
  out.append(text, from);
}

// A text in COPY's text format, by the binder's rule: as it stands, or the
// grid's "0x…" hex as bytes for a bytea column.
void append_copy_text(std::string& out, std::string_view s, bool bytea) {
  if (bytea && s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    if (auto raw = sql::parse_hex_literal(s)) {
      out += "\\\\x";
      sql::append_hex(out, *raw);
      return;
    }
  }
  append_copy_field(out, s);
}

// One cell in COPY's text format, by the binder's rule: NULL as \N, a text
// as `append_copy_text` writes it, anything else as its compact JSON (a
// whole double as its digits).
void append_copy_cell(std::string& out, const db::CellView& v, bool bytea) {
  switch (v.kind) {
    case db::CellKind::Null:
      out += "\\N";
      return;
    case db::CellKind::Text:
      append_copy_text(out, v.text, bytea);
      return;
    case db::CellKind::Value:
      append_copy_field(out, db::number_param_text(*v.value));
      return;
  }
}

// The data of one COPY goes to libpq in pieces of about this size.
constexpr std::size_t kCopyChunkBytes = 1u << 20;
// Rows are written out in pieces of about this size as they are encoded,
// so the server always has data to work on.
constexpr std::size_t kPieceBytes = 256u << 10;

// Per column of `columns`, whether it is one of the bytea columns `bytes`.
std::vector<bool> bytea_flags(const std::vector<std::string>& columns, const std::set<std::string>& bytes) {
  std::vector<bool> out;
  out.reserve(columns.size());
  for (const auto& column : columns) out.push_back(bytes.count(column) > 0);
  return out;
}

// Appends row `r` of `batch` to `out` in COPY's text format, as one line;
// `is_bytea` tells per column whether it is a bytea column.
void append_copy_row(std::string& out, const db::RowBatch& batch, std::size_t r, const std::vector<bool>& is_bytea) {
  for (std::size_t col = 0; col < batch.columns.size(); ++col) {
    if (col) out += '\t';
    append_copy_cell(out, batch.cell(r, col), is_bytea[col]);
  }
  out += '\n';
}

// The rows of COPY text `data` (as `append_copy_row` writes them) back as
// a batch of texts and NULLs for `columns`. A text keeps what its escapes
// stand for; the grid's "0x…" hex of a bytea column comes back as bytea's
// own "\x…" input, which every path binds as the same bytes.
db::RowBatch decode_copy_rows(std::string_view data, const std::vector<std::string>& columns) {
  db::RowBatch batch;
  batch.columns = columns;
  std::string field;
  std::size_t at = 0;
  while (at < data.size()) {
    for (;;) {
      field.clear();
      bool null = false;
      const std::size_t from = at;
      for (; at < data.size() && data[at] != '\t' && data[at] != '\n'; ++at) {
        if (data[at] != '\\' || at + 1 >= data.size()) {
          field += data[at];
          continue;
        }
        const char e = data[++at];
        if (e == 'N' && at == from + 1) null = true;
        field += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
      }
      if (null && at == from + 2) {
        batch.add_null();
      } else {
        batch.add_text(field);
      }
      if (at >= data.size() || data[at++] == '\n') break;
    }
    batch.end_row();
  }
  return batch;
}

// The statement that starts a COPY of `columns` into `table`.
std::string copy_statement(const std::string& table, const std::vector<std::string>& columns) {
  std::string sql = "COPY " + table + " (";
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (c) sql += ", ";
    sql += quote_ident(columns[c]);
  }
  sql += ") FROM STDIN";
  return sql;
}

// Starts COPY `sql` on `conn`. Throws `PgError` with the server's text when
// the server refuses it.
void start_copy(Connection& conn, const std::string& sql) {
  if (has_nul(sql)) throw DbError(nul_message("query"));  // a C string would end there
  PGconn* c = conn.handle();
  Result start(PQexec(c, sql.c_str()));
  if (PQresultStatus(start.get()) != PGRES_COPY_IN) {
    throw result_error(start.get(), c, sql);
  }
}

// Hands `data` to the open COPY of `conn` in pieces; false once libpq
// refuses one (the server has ended the COPY with an error, or the
// connection is gone).
bool send_copy_data(Connection& conn, std::string_view data) {
  PGconn* c = conn.handle();
  for (std::size_t at = 0; at < data.size(); at += kCopyChunkBytes) {
    const std::size_t n = std::min(kCopyChunkBytes, data.size() - at);
    if (PQputCopyData(c, data.data() + at, static_cast<int>(n)) != 1) return false;
  }
  return true;
}

// The data line of a COPY that the server names in an error's context
// ("COPY t, line 12, column v: …"), 1-based; none when it names none.
std::optional<std::size_t> copy_line_of(const PGresult* res) {
  const char* context = PQresultErrorField(res, PG_DIAG_CONTEXT);
  if (!context) return std::nullopt;
  std::string_view text(context);
  for (std::size_t at = 0; at < text.size();) {
    std::size_t eol = text.find('\n', at);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = text.substr(at, eol - at);
    at = eol + 1;
    if (line.substr(0, 5) != "COPY ") continue;
    const std::size_t mark = line.find(", line ");
    if (mark == std::string_view::npos) continue;
    std::size_t n = 0, i = mark + 7;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9' && n < (SIZE_MAX - 9) / 10; ++i) {
      n = n * 10 + static_cast<std::size_t>(line[i] - '0');
    }
    if (i > mark + 7 && n > 0) return n;
  }
  return std::nullopt;
}

// Ends the open COPY of `conn` (or gives up on it when `sent` is false),
// then reads every result, so the connection is ready for the rollback or
// the next statement. Throws `PgError` with the server's text when the
// COPY failed (its rows are then void), having set `failed_line` (when
// given) to the data line the server named.
void end_copy(Connection& conn, bool sent, std::optional<std::size_t>* failed_line = nullptr) {
  PGconn* c = conn.handle();
  PQputCopyEnd(c, sent ? nullptr : "the rows could not be sent");
  std::optional<PgError> failure;
  while (PGresult* raw = PQgetResult(c)) {
    Result r(raw);
    if (PQresultStatus(raw) != PGRES_COMMAND_OK && !failure) {
      failure.emplace(result_error(raw, c));
      if (failed_line) *failed_line = copy_line_of(raw);
    }
  }
  if (failure) throw *failure;
  if (!sent) throw PgError(error_text(nullptr, c));
}

// Runs `COPY table (columns) FROM STDIN` with rows [first, end) of `batch`
// on `conn`, encoding them into `buffer` (kept by the caller so its pages
// are touched once). Throws `PgError` with the server's text when the
// server refuses a row (the whole COPY is then void), having set
// `failed_line` (when given) to the data line it named; the connection is
// ready again either way.
void copy_rows(Connection& conn, const std::string& table, const db::RowBatch& batch, std::size_t first,
               std::size_t end, const std::vector<bool>& is_bytea, std::string& buffer,
               std::optional<std::size_t>* failed_line = nullptr) {
  start_copy(conn, copy_statement(table, batch.columns));
  buffer.clear();
  bool sent = true;
  for (std::size_t r = first; r < end && sent; ++r) {
    append_copy_row(buffer, batch, r, is_bytea);
    if (buffer.size() >= kPieceBytes) {
      sent = send_copy_data(conn, buffer);
      buffer.clear();
    }
  }
  if (sent) sent = send_copy_data(conn, buffer);
  buffer.clear();
  end_copy(conn, sent, failed_line);
}

// One batch of the import: a transaction per batch (or per row on the
// rerun), a savepoint when the connection already has one open. The rows
// of a batch go in by one COPY where the table takes them so (the server's
// bulk path, many times faster than multi-row INSERTs); else, and on the
// row-by-row rerun of a failed batch, by INSERTs whose values bind as text,
// as for a row edit: the VALUES of an INSERT take their column types from
// the target table, so the server converts each one.
class PgBatchRunner : public db::BatchRunner {
 public:
  PgBatchRunner(Connection& conn, std::string table, bool copy, std::set<std::string> bytes)
      : tx_(conn, "tarnwick_batch"),
        table_(std::move(table)),
        copy_(copy),
        overriding_(PQserverVersion(conn.handle()) >= 100000),
        bytes_(std::move(bytes)) {}
  void begin() override { tx_.begin(); }
  // COPY stores the value a row gives an identity column GENERATED ALWAYS;
  // the INSERTs of a table that takes no COPY, and of a failed batch's
  // rerun, store it too (a bad row is then named by its own fault, not by
  // the identity column's).
  std::string_view insert_override() const override { return overriding_ ? "OVERRIDING SYSTEM VALUE" : ""; }
  void run(const db::EditStatement& e) override {
    bind_params(e, params_);
    tx_.conn().execute(e.sql, params_);
  }
  bool binds_arrays() const override { return copy_; }
  void run_array(const std::string&, const db::RowBatch& batch) override {
    copy_rows(tx_.conn(), table_, batch, 0, batch.size(), bytea_flags(batch.columns, bytes_), buffer_);
  }
  void commit() override { tx_.commit(); }
  void rollback() noexcept override { tx_.rollback(); }

 private:
  OwnTransaction tx_;
  std::string table_;
  bool copy_;
  bool overriding_;  // the server reads OVERRIDING SYSTEM VALUE (10 on)
  std::set<std::string> bytes_;
  std::string buffer_;  // the COPY text being sent
  std::vector<Param> params_;
};

// The COPY text of the batches a stream holds, one after the other in
// blocks of the shared chunk pool (db/common/text_chunks.hpp): memory
// advised to be backed by huge pages and kept for reuse once given back,
// so holding tens of megabytes costs few page faults, and none once the
// pool has such blocks ready. Not thread-safe.
class HeldText {
 public:
  HeldText() = default;
  HeldText(const HeldText&) = delete;
  HeldText& operator=(const HeldText&) = delete;
  ~HeldText() { clear(); }

  std::size_t size() const { return size_; }

  //! Appends `text`; throws `std::bad_alloc` when no memory is left.
  void append(std::string_view text) {
    while (!text.empty()) {
      if (blocks_.empty() || last_used_ == blocks_.back().second) {
        blocks_.push_back(db::ChunkPool::shared().take(kBlockBytes));
        last_used_ = 0;
      }
      auto& [data, cap] = blocks_.back();
      const std::size_t n = std::min(text.size(), cap - last_used_);
      std::memcpy(data + last_used_, text.data(), n);
      last_used_ += n;
      size_ += n;
      text.remove_prefix(n);
    }
  }

  //! The `size` bytes from `offset` (within what was appended).
  std::string copy(std::size_t offset, std::size_t size) const {
    std::string out;
    out.reserve(size);
    std::size_t at = 0;  // where the block starts in the text
    for (const auto& [data, cap] : blocks_) {
      const std::size_t end = at + cap;
      if (offset < end && size > 0) {
        const std::size_t n = std::min(size, end - offset);
        out.append(data + (offset - at), n);
        offset += n;
        size -= n;
      }
      at = end;
    }
    return out;
  }

  //! Gives the blocks back to the pool.
  void clear() noexcept {
    for (const auto& [data, cap] : blocks_) db::ChunkPool::shared().give_back(data, cap);
    blocks_.clear();
    last_used_ = 0;
    size_ = 0;
  }

 private:
  // One huge page. Blocks this small are not readied ahead: the ones given
  // back by the last COPY are taken again, so a stream maps only the most
  // it holds at once.
  static constexpr std::size_t kBlockBytes = db::kChunkBlockBytes;
  std::vector<std::pair<char*, std::size_t>> blocks_;
  std::size_t last_used_ = 0;
  std::size_t size_ = 0;
};

// One COPY held open over many batches of the import: the server pays for
// each COPY it starts far more than for its rows, so one COPY takes batch
// after batch and ends (and commits) only once it holds `kStreamBatches`
// batches or `kStreamBytes` bytes of data, or the stream finishes. Until
// then its rows are not known good: the stream keeps each batch's COPY
// text, and when the COPY fails (or its commit does) reruns every held
// batch by `run_batch_insert`, a COPY per batch and a failing batch row by
// row, so good rows stay and each bad row is named. After a failure the
// next COPY holds one batch, and each COPY that commits doubles the number
// again, so a file with many bad rows does not pay the long run many times.
// A table that takes no COPY gets each batch by `run_batch_insert` at once.
class PgCopyStream : public db::BatchStream {
 public:
  PgCopyStream(Borrowed held, const CancelToken& cancel, std::string table, std::vector<std::string> columns, bool copy,
               const std::set<std::string>& bytes)
      : held_(std::move(held)),
        cancel_(cancel_scope(held_.conn(), cancel)),
        tx_(held_.conn(), "tarnwick_copy"),
        table_(std::move(table)),
        columns_(std::move(columns)),
        is_bytea_(bytea_flags(columns_, bytes)),
        copy_(copy),
        runner_(held_.conn(), table_, copy, bytes),
        bind_(binder_for(bytes)) {}
  PgCopyStream(const PgCopyStream&) = delete;
  PgCopyStream& operator=(const PgCopyStream&) = delete;
  ~PgCopyStream() override {
    if (!open_) return;
    // Given up on: the rows held are neither settled nor kept.
    try {
      end_copy(held_.conn(), false);
    } catch (const DbError&) {
    }
    tx_.rollback();
  }

  std::vector<db::BatchOutcome> add(const db::RowBatch& batch) override {
    std::vector<db::BatchOutcome> out;
    if (batch.empty()) return out;
    if (!copy_ || batch.columns != columns_) {
      // The rows held first, so that outcomes stay in order.
      out = finish();
      out.push_back(insert_batch(batch));
      return out;
    }
    held_batches_.push_back({held_text_.size(), 0, batch.size()});
    bool sent = true;
    try {
      if (!open_) {
        tx_.begin();
        try {
          start_copy(held_.conn(), copy_statement(table_, columns_));
        } catch (...) {
          tx_.rollback();
          throw;
        }
        open_ = true;
      }
    } catch (const DbError&) {
      sent = false;
    }
    // The rows go out in pieces as they are written, so the server always
    // has data to work on; each piece is held as well. The buffer is kept
    // from piece to piece: its pages are touched once.
    auto put = [&] {
      held_text_.append(encoded_);
      if (sent) sent = send_copy_data(held_.conn(), encoded_);
      encoded_.clear();
    };
    encoded_.clear();
    for (std::size_t r = 0; r < batch.size(); ++r) {
      append_copy_row(encoded_, batch, r, is_bytea_);
      if (encoded_.size() >= kPieceBytes) put();
    }
    put();
    held_batches_.back().size = held_text_.size() - held_batches_.back().offset;
    if (!sent) return end_held(false);
    if (held_batches_.size() >= limit_ || held_text_.size() >= kStreamBytes) return end_held(true);
    return out;
  }

  std::vector<db::BatchOutcome> finish() override {
    if (held_batches_.empty()) return {};
    return end_held(true);
  }

  //! The most COPYs the rerun of one batch runs before going row by row.
  static constexpr std::size_t kRerunCopies = 16;
  //! The most batches one COPY holds, and its bytes of data at most.
  static constexpr std::size_t kStreamBatches = 40;
  static constexpr std::size_t kStreamBytes = 32u << 20;

 private:
  struct Held {
    std::size_t offset;  // of the batch's rows in COPY's text format, in held_text_
    std::size_t size;
    std::size_t rows;
  };

  db::BatchOutcome insert_batch(const db::RowBatch& batch) {
    return db::run_batch_insert(runner_, kDialect, table_, batch, bind_, kPostgresMaxParams);
  }

  // Reruns a held batch: a COPY of its rows. When it fails at a row the
  // server names, that row goes alone by INSERT (which names its fault)
  // and the rows before and after it by COPYs again, so a few bad rows
  // cost a few COPYs and not a statement per row; when the server names no
  // row, or after `kRerunCopies` COPYs, the rest go row by row.
  db::BatchOutcome rerun(const db::RowBatch& batch) {
    db::BatchOutcome out;
    std::size_t copies = 0;
    rerun_rows(batch, 0, batch.size(), copies, out);
    return out;
  }

  void rerun_rows(const db::RowBatch& batch, std::size_t first, std::size_t end, std::size_t& copies,
                  db::BatchOutcome& out) {
    while (first < end) {
      std::optional<std::size_t> line;
      if (copies < kRerunCopies) {
        ++copies;
        if (copy_range(batch, first, end, line)) {
          out.inserted += end - first;
          return;
        }
      }
      if (!line || *line > end - first) {
        db::insert_singly(runner_, kDialect, table_, batch, first, end, bind_, out);
        return;
      }
      const std::size_t bad = first + *line - 1;
      rerun_rows(batch, first, bad, copies, out);
      db::insert_singly(runner_, kDialect, table_, batch, bad, bad + 1, bind_, out);
      first = bad + 1;
    }
  }

  // Rows [first, end) of `batch` by one COPY in a transaction of its own;
  // false when it failed, with `line` the data line the server named.
  bool copy_range(const db::RowBatch& batch, std::size_t first, std::size_t end, std::optional<std::size_t>& line) {
    try {
      tx_.begin();
    } catch (const DbError&) {
      return false;
    }
    try {
      copy_rows(held_.conn(), table_, batch, first, end, is_bytea_, encoded_, &line);
      tx_.commit();
      return true;
    } catch (const DbError&) {
      tx_.rollback();
      return false;
    }
  }

  // Ends the open COPY (`sent`: with all its data) and commits it; settles
  // the held batches as inserted, or when anything failed reruns them.
  std::vector<db::BatchOutcome> end_held(bool sent) {
    bool committed = false;
    if (open_) {
      open_ = false;
      try {
        end_copy(held_.conn(), sent);
        tx_.commit();
        committed = true;
      } catch (const DbError&) {
        tx_.rollback();
      }
    }
    std::vector<db::BatchOutcome> out;
    out.reserve(held_batches_.size());
    if (committed) {
      for (const auto& h : held_batches_) out.push_back({h.rows, {}});
      limit_ = std::min(limit_ * 2, kStreamBatches);
    } else {
      limit_ = 1;
      for (const auto& h : held_batches_)
        out.push_back(rerun(decode_copy_rows(held_text_.copy(h.offset, h.size), columns_)));
    }
    held_batches_.clear();
    held_text_.clear();
    return out;
  }

  Borrowed held_;
  kit::CancelScope cancel_;
  OwnTransaction tx_;
  std::string table_;
  std::vector<std::string> columns_;
  std::vector<bool> is_bytea_;
  bool copy_;
  PgBatchRunner runner_;
  db::ValueBinder bind_;
  std::string encoded_;  // the COPY text of the batch being added
  HeldText held_text_;
  std::vector<Held> held_batches_;
  std::size_t limit_ = kStreamBatches;
  bool open_ = false;
};

}  // namespace

db::BatchOutcome PostgresDriver::insert_rows(std::string_view table_name, const db::RowBatch& batch, OptText,
                                             OptText schema, const OpContext& op) {
  check_target(table_name, schema);
  for (const auto& c : batch.columns) check_name_length("column", c);
  std::string table = qualified(schema, table_name);
  Borrowed held = borrow(op);
  kit::CancelScope cancel = cancel_scope(held.conn(), op.cancel);
  std::set<std::string> bytes = bytea_columns(held.conn(), table);
  PgBatchRunner runner(held.conn(), table, copy_like_insert(held.conn(), table), bytes);
  return db::run_batch_insert(runner, kDialect, table, batch, binder_for(std::move(bytes)), kPostgresMaxParams);
}

std::unique_ptr<db::BatchStream> PostgresDriver::open_batch_stream(std::string_view table_name,
                                                                   const std::vector<std::string>& columns, OptText,
                                                                   OptText schema, const OpContext& op) {
  check_target(table_name, schema);
  for (const auto& c : columns) check_name_length("column", c);
  std::string table = qualified(schema, table_name);
  Borrowed held = borrow(op);
  std::set<std::string> bytes = bytea_columns(held.conn(), table);
  const bool copy = copy_like_insert(held.conn(), table);
  return std::make_unique<PgCopyStream>(std::move(held), op.cancel, std::move(table), columns, copy, bytes);
}

}  // namespace tw::postgres
