// Batches of rows in one transaction, multi-row statements, and the
// row-by-row rerun that names the failing rows.
#include "db/common/batch_insert.hpp"

#include <algorithm>

#include "db/common/db_error.hpp"
#include "db/sql_text.hpp"

namespace tw::db {

void RowBatch::add_text(std::string_view text) {
  if (in_row_++ >= columns.size()) return;
  slots_.push_back({text_.size(), text.size(), CellKind::Text});
  text_.append(text);
}

void RowBatch::add_null() {
  if (in_row_++ >= columns.size()) return;
  slots_.push_back({});
}

void RowBatch::add_value(const json::Value& v) {
  if (v.is_string()) {
    add_text(v.get_ref<const std::string&>());
  } else if (v.is_null()) {
    add_null();
  } else if (in_row_++ < columns.size()) {
    slots_.push_back({values_.size(), 0, CellKind::Value});
    values_.push_back(v);
  }
}

void RowBatch::end_row() {
  for (; in_row_ < columns.size(); ++in_row_) slots_.push_back({});
  in_row_ = 0;
  ++rows_;
}

void RowBatch::add_row(const std::vector<json::Value>& values) {
  for (const auto& v : values) add_value(v);
  end_row();
}

void RowBatch::add_rows(const std::vector<std::vector<json::Value>>& rows) {
  for (const auto& row : rows) add_row(row);
}

json::Value RowBatch::value(std::size_t row, std::size_t column) const {
  CellView c = cell(row, column);
  switch (c.kind) {
    case CellKind::Text:
      return json::Value(std::string(c.text));
    case CellKind::Value:
      return *c.value;
    case CellKind::Null:
      break;
  }
  return {};
}

void RowBatch::clear() {
  text_.clear();
  slots_.clear();
  values_.clear();
  rows_ = 0;
  in_row_ = 0;
}

namespace {

// "INSERT INTO t (a, b) VALUES ", with `override` before VALUES.
std::string insert_head(const Dialect& dialect, std::string_view table, const std::vector<std::string>& columns,
                        std::string_view override) {
  std::string sql = "INSERT INTO ";
  sql += table;
  sql += " (";
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (c) sql += ", ";
    sql += dialect.identifier(columns[c]);
  }
  sql += ") ";
  if (!override.empty()) {
    sql += override;
    sql += ' ';
  }
  sql += "VALUES ";
  return sql;
}

// The placeholders of `count` rows of `columns` values after `sql`.
void append_placeholders(std::string& sql, const Dialect& dialect, std::size_t columns, std::size_t count) {
  std::size_t n = 0;
  for (std::size_t r = 0; r < count; ++r) {
    sql += r ? ", (" : "(";
    for (std::size_t c = 0; c < columns; ++c) {
      if (c) sql += ", ";
      sql += dialect.parameter(++n);
    }
    sql += ')';
  }
}

// The bound values of rows [first, first + count) of `batch`, in order.
void bind_rows(std::vector<BoundValue>& params, const RowBatch& batch, std::size_t first, std::size_t count,
               const ValueBinder& bind) {
  params.clear();
  params.reserve(count * batch.columns.size());
  for (std::size_t r = first; r < first + count; ++r) {
    for (std::size_t c = 0; c < batch.columns.size(); ++c) params.push_back(bind(batch.value(r, c), batch.columns[c]));
  }
}

// The literals of row `r` of `batch` as "(v1, v2)" after `sql`.
void append_literal_row(std::string& sql, const RowBatch& batch, std::size_t r, const ValueBinder& bind) {
  sql += '(';
  for (std::size_t c = 0; c < batch.columns.size(); ++c) {
    if (c) sql += ", ";
    sql += bind(batch.value(r, c), batch.columns[c]).literal;
  }
  sql += ')';
}

}  // namespace

EditStatement build_multi_insert(const Dialect& dialect, std::string_view table, const RowBatch& batch,
                                 std::size_t first, std::size_t count, const ValueBinder& bind, bool inline_values,
                                 std::string_view insert_override) {
  EditStatement st;
  st.sql = insert_head(dialect, table, batch.columns, insert_override);
  if (inline_values) {
    for (std::size_t r = first; r < first + count; ++r) {
      if (r > first) st.sql += ", ";
      append_literal_row(st.sql, batch, r, bind);
    }
    return st;
  }
  append_placeholders(st.sql, dialect, batch.columns.size(), count);
  bind_rows(st.params, batch, first, count, bind);
  return st;
}

std::size_t rows_per_statement(std::size_t columns, std::size_t max_params, std::size_t max_rows) {
  if (columns == 0) return 1;
  return std::clamp<std::size_t>(max_params / columns, 1, std::max<std::size_t>(max_rows, 1));
}

namespace {

// The fast path: every statement of the batch in one transaction. With
// bound values the text of a full statement is written once and run again
// with the values of each chunk; with inline values each statement ends
// after the row that takes its text past `kMaxStatementBytes` (a server
// refuses a statement longer than its packet limit).
bool run_whole(BatchRunner& runner, const Dialect& dialect, std::string_view table, const RowBatch& batch,
               const ValueBinder& bind, std::size_t per) {
  try {
    runner.begin();
  } catch (const std::exception&) {
    return false;
  }
  try {
    const std::string head = insert_head(dialect, table, batch.columns, runner.insert_override());
    const std::size_t n = batch.size();
    if (runner.binds_arrays()) {
      std::string sql = head;
      append_placeholders(sql, dialect, batch.columns.size(), 1);
      runner.run_array(sql, batch);
    } else if (runner.inline_values()) {
      EditStatement st;
      for (std::size_t first = 0; first < n;) {
        st.sql = head;
        std::size_t r = first;
        for (; r < n && r - first < per && (r == first || st.sql.size() < kMaxStatementBytes); ++r) {
          if (r > first) st.sql += ", ";
          append_literal_row(st.sql, batch, r, bind);
        }
        runner.run(st);
        first = r;
      }
    } else {
      EditStatement st;
      std::size_t text_rows = 0;  // the rows the placeholders of st.sql are for
      for (std::size_t first = 0; first < n; first += per) {
        std::size_t count = std::min(per, n - first);
        if (count != text_rows) {
          st.sql = head;
          append_placeholders(st.sql, dialect, batch.columns.size(), count);
          text_rows = count;
        }
        if (runner.binds_rows()) {
          runner.run_rows(st.sql, batch, first, count);
        } else {
          bind_rows(st.params, batch, first, count, bind);
          runner.run(st);
        }
      }
    }
    runner.commit();
    return true;
  } catch (const std::exception&) {
    runner.rollback();
    return false;
  }
}

}  // namespace

BatchOutcome run_batch_insert(BatchRunner& runner, const Dialect& dialect, std::string_view table,
                              const RowBatch& batch, const ValueBinder& bind, std::size_t max_params,
                              std::size_t max_rows) {
  BatchOutcome out;
  if (batch.empty()) return out;
  if (batch.columns.empty()) {
    for (std::size_t i = 0; i < batch.size(); ++i) out.failures.push_back({i, std::string(kNoColumnsText)});
    return out;
  }
  if (run_whole(runner, dialect, table, batch, bind, rows_per_statement(batch.columns.size(), max_params, max_rows))) {
    out.inserted = batch.size();
    return out;
  }
  // Some row failed: find which, keeping every row that goes in.
  insert_singly(runner, dialect, table, batch, 0, batch.size(), bind, out);
  return out;
}

void insert_singly(BatchRunner& runner, const Dialect& dialect, std::string_view table, const RowBatch& batch,
                   std::size_t first, std::size_t end, const ValueBinder& bind, BatchOutcome& out) {
  for (std::size_t i = first; i < end; ++i) {
    try {
      runner.begin();
    } catch (const std::exception& e) {
      out.failures.push_back({i, message_of(e)});
      continue;
    }
    try {
      runner.run(
          build_multi_insert(dialect, table, batch, i, 1, bind, runner.inline_values(), runner.insert_override()));
      runner.commit();
      ++out.inserted;
    } catch (const std::exception& e) {
      runner.rollback();
      out.failures.push_back({i, message_of(e)});
    }
  }
}

}  // namespace tw::db
