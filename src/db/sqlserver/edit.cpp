// Row edits and the import's batches of SQL Server; see sqlserver_driver.hpp.
//
// A value shown as "0x…" goes back as the bytes it names when its column
// holds bytes: SQL Server converts no text to bytes by itself, and compares
// bytes with a text as text, so a key of bytes given as text would match no
// row. A float goes into a text or decimal column with its digits
// (literals.hpp). The table's column types are read for these, and only
// when an edit carries such a value.
//
// A row edit runs inside its own savepoint (BEGIN TRANSACTION, then SAVE
// TRANSACTION), so an edit whose key matches several rows is undone
// without ending a transaction the tab had open.
#include <algorithm>

#include "db/common/batch_insert.hpp"
#include "db/common/row_edit.hpp"
#include "db/sql_text.hpp"
#include "db/sqlserver/catalog_sql.hpp"
#include "db/sqlserver/literals.hpp"
#include "db/sqlserver/sqlserver_driver.hpp"

namespace tw::sqlserver {
namespace {

class Runner : public db::EditRunner {
 public:
  Runner(SqlServerDriver& driver, Session::Use& use, const OpContext& op) : driver_(driver), use_(use), op_(op) {}
  void begin() override { driver_.run_statement(use_, "BEGIN TRANSACTION; SAVE TRANSACTION tw_edit", op_); }
  std::uint64_t run(const db::EditStatement& st) override { return driver_.run_statement(use_, st.sql, op_); }
  json::RawJsonArray read_rows(const db::EditStatement& st) override { return driver_.read_rows(use_, st.sql, op_); }
  void commit() override { driver_.run_statement(use_, "COMMIT TRANSACTION", op_); }
  void rollback() noexcept override {
    try {
      // Back to the savepoint, then the count this edit added is taken off.
      driver_.run_statement(use_, "ROLLBACK TRANSACTION tw_edit; COMMIT TRANSACTION", OpContext{});
    } catch (const DbError&) {
    }
  }

 private:
  SqlServerDriver& driver_;
  Session::Use& use_;
  const OpContext& op_;
};

// One batch of the import in a savepoint of its own. The values are
// written into the statement as literals, as for a row edit, so a
// statement is bounded by the 1000 rows a VALUES list may hold rather than
// by the 2100 parameters of a call. An error that dooms the transaction
// (a conversion error) leaves only a whole rollback.
class BatchRunner : public db::BatchRunner {
 public:
  BatchRunner(SqlServerDriver& driver, Session::Use& use, const OpContext& op) : driver_(driver), use_(use), op_(op) {}
  void begin() override { driver_.run_statement(use_, "BEGIN TRANSACTION; SAVE TRANSACTION tw_batch", op_); }
  void run(const db::EditStatement& st) override { driver_.run_statement(use_, st.sql, op_); }
  void commit() override { driver_.run_statement(use_, "COMMIT TRANSACTION", op_); }
  bool inline_values() const override { return true; }
  void rollback() noexcept override {
    try {
      driver_.run_statement(use_,
                            "IF XACT_STATE() = -1 ROLLBACK TRANSACTION ELSE IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION "
                            "tw_batch; IF @@TRANCOUNT > 0 COMMIT TRANSACTION",
                            OpContext{});
    } catch (const DbError&) {
    }
  }

 private:
  SqlServerDriver& driver_;
  Session::Use& use_;
  const OpContext& op_;
};

// Reads the name and type columns of the table-definition query.
class ColumnKindSink : public ResultSink {
 public:
  void columns(const std::vector<ColumnMeta>&) override {}
  void row(DBPROCESS* dbproc) override {
    auto text = [&](int c) {
      const BYTE* p = dbdata(dbproc, c);
      return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(dbdatlen(dbproc, c)))
               : std::string();
    };
    kinds.add(text(1), text(2));
  }
  ColumnKinds kinds;
};

// The kinds of table `ref`'s columns, read only when one of `values` is a
// "0x…" text or a float (else no literal depends on them).
ColumnKinds column_kinds(Session::Use& use, const std::string& ref, const std::vector<const json::Value*>& values,
                         const OpContext& op) {
  if (std::none_of(values.begin(), values.end(), [](const json::Value* v) { return literal_depends_on_column(*v); }))
    return {};
  ColumnKindSink sink;
  use->run(definition_columns_query(ref), &sink, op.cancel);
  return std::move(sink.kinds);
}

std::vector<std::pair<std::string, const json::Value*>> sorted_members(const json::Value& object) {
  std::vector<std::pair<std::string, const json::Value*>> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.emplace_back(it.key(), &it.value());
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

}  // namespace

RowChangeResult SqlServerDriver::insert_row(std::string_view table_name, const json::Value& data, OptText catalog,
                                            OptText schema, const OpContext& op) {
  db::check_insert_row(data);
  const std::string ref = table_ref(table_name, catalog, schema);
  const auto members = sorted_members(data);
  std::vector<const json::Value*> given;
  for (const auto& m : members) given.push_back(m.second);
  auto use = enter(op);
  const ColumnKinds kinds = column_kinds(use, ref, given, op);
  std::vector<std::string> names, values;
  for (const auto& [name, v] : members) {
    names.push_back(quote_ident(name));
    values.push_back(column_literal(*v, name, kinds));
  }
  db::EditStatement st;
  st.sql = "INSERT INTO " + ref + " (" + sql::join(names, ", ") + ") VALUES (" + sql::join(values, ", ") + ")";
  st.display = st.sql;
  Runner runner(*this, use, op);
  return db::run_row_edit(runner, st);
}

db::ValueBinder batch_binder(ColumnKinds kinds) {
  return [kinds = std::move(kinds)](const json::Value& v, const std::string& column) {
    if (v.is_null()) return db::BoundValue::null();
    db::BoundValue b;
    b.kind = db::BoundValue::Text;
    b.literal = column_literal(v, column, kinds);
    return b;
  };
}

db::BatchOutcome SqlServerDriver::insert_rows(std::string_view table_name, const db::RowBatch& batch, OptText catalog,
                                              OptText schema, const OpContext& op) {
  const std::string ref = table_ref(table_name, catalog, schema);
  std::vector<json::Value> cells;
  cells.reserve(batch.size() * batch.columns.size());
  for (std::size_t r = 0; r < batch.size(); ++r) {
    for (std::size_t c = 0; c < batch.columns.size(); ++c) cells.push_back(batch.value(r, c));
  }
  std::vector<const json::Value*> values;
  values.reserve(cells.size());
  for (const auto& v : cells) values.push_back(&v);
  auto use = enter(op);
  const ColumnKinds kinds = column_kinds(use, ref, values, op);
  BatchRunner runner(*this, use, op);
  return db::run_batch_insert(runner, kDialect, ref, batch, batch_binder(kinds), SIZE_MAX, kMaxRowsPerInsert);
}

RowChangeResult SqlServerDriver::update_row(std::string_view table_name, const json::Value& pks,
                                            std::string_view column, const json::Value& value, OptText catalog,
                                            OptText schema, const OpContext& op) {
  db::check_update_key(pks);
  const std::string ref = table_ref(table_name, catalog, schema);
  const auto keys = sorted_members(pks);
  std::vector<const json::Value*> given{&value};
  for (const auto& k : keys) given.push_back(k.second);
  auto use = enter(op);
  const ColumnKinds kinds = column_kinds(use, ref, given, op);
  std::vector<std::string> conditions;
  for (const auto& [name, v] : keys) conditions.push_back(key_condition(name, *v, kinds));
  db::EditStatement st;
  st.sql = "UPDATE " + ref + " SET " + quote_ident(column) + " = " + column_literal(value, column, kinds) + " WHERE " +
           sql::join(conditions, " AND ");
  st.display = st.sql;
  // Its key conditions are the ones above, with the literals of the same rule.
  db::EditStatement read = db::build_key_select(kDialect, ref, pks, column, value, batch_binder(kinds), true);
  Runner runner(*this, use, op);
  return db::run_row_edit(runner, st, &read);
}

}  // namespace tw::sqlserver
