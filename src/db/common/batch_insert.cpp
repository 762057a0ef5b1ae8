// Batches of rows in one transaction, multi-row statements, and the
// row-by-row rerun that names the failing rows.
#include "db/common/batch_insert.hpp"

#include <algorithm>

#include "db/driver.hpp"
#include "db/sql_text.hpp"

namespace tw::db {

EditStatement build_multi_insert(const Dialect& dialect, std::string_view table, const RowBatch& batch,
                                 std::size_t first, std::size_t count, const ValueBinder& bind, bool inline_values) {
  EditStatement st;
  std::vector<std::string> names;
  for (const auto& c : batch.columns) names.push_back(dialect.identifier(c));
  st.sql = "INSERT INTO " + std::string(table) + " (" + sql::join(names, ", ") + ") VALUES ";
  // Room for the placeholders (or short literals) of every row at once, so
  // the text of a long statement is not copied as it grows.
  st.sql.reserve(st.sql.size() + count * (batch.columns.size() * (inline_values ? 16 : 8) + 4));
  if (!inline_values) st.params.reserve(count * batch.columns.size());
  for (std::size_t r = first; r < first + count; ++r) {
    if (r > first) st.sql += ", ";
    st.sql += '(';
    const auto& row = batch.rows[r];
    for (std::size_t c = 0; c < batch.columns.size(); ++c) {
      static const json::Value kNull;
      if (c) st.sql += ", ";
      if (inline_values) {
        st.sql += bind(c < row.size() ? row[c] : kNull, batch.columns[c]).literal;
        continue;
      }
      st.params.push_back(bind(c < row.size() ? row[c] : kNull, batch.columns[c]));
      st.sql += dialect.parameter(st.params.size());
    }
    st.sql += ')';
  }
  return st;
}

std::size_t rows_per_statement(std::size_t columns, std::size_t max_params) {
  if (columns == 0) return 1;
  return std::clamp<std::size_t>(max_params / columns, 1, 500);
}

namespace {

std::string failure_text(const std::exception& e) {
  if (auto* d = dynamic_cast<const DbError*>(&e)) return d->message();
  return e.what();
}

// The fast path: every statement of the batch in one transaction.
bool run_whole(BatchRunner& runner, const Dialect& dialect, std::string_view table, const RowBatch& batch,
               const ValueBinder& bind, std::size_t per) {
  try {
    runner.begin();
  } catch (const std::exception&) {
    return false;
  }
  try {
    for (std::size_t first = 0; first < batch.rows.size(); first += per) {
      std::size_t count = std::min(per, batch.rows.size() - first);
      runner.run(build_multi_insert(dialect, table, batch, first, count, bind, runner.inline_values()));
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
                              const RowBatch& batch, const ValueBinder& bind, std::size_t max_params) {
  BatchOutcome out;
  if (batch.rows.empty()) return out;
  if (batch.columns.empty()) {
    for (std::size_t i = 0; i < batch.rows.size(); ++i) out.failures.push_back({i, std::string(kNoColumnsText)});
    return out;
  }
  if (run_whole(runner, dialect, table, batch, bind, rows_per_statement(batch.columns.size(), max_params))) {
    out.inserted = batch.rows.size();
    return out;
  }
  // Some row failed: find which, keeping every row that goes in.
  for (std::size_t i = 0; i < batch.rows.size(); ++i) {
    try {
      runner.begin();
    } catch (const std::exception& e) {
      out.failures.push_back({i, failure_text(e)});
      continue;
    }
    try {
      runner.run(build_multi_insert(dialect, table, batch, i, 1, bind, runner.inline_values()));
      runner.commit();
      ++out.inserted;
    } catch (const std::exception& e) {
      runner.rollback();
      out.failures.push_back({i, failure_text(e)});
    }
  }
  return out;
}

}  // namespace tw::db
