// Routine and view definitions: reading their CREATE text and saving an
// edited one.
//
// A routine cannot be replaced in place, so saving drops it and runs the
// new text, with the old text kept as a backup that runs again when the
// new one fails. The old routine is dropped only when that backup was
// really read (or the routine does not exist yet): when reading it fails
// for any other reason (missing rights, a lost connection) or gives no
// text, nothing is dropped and the save answers that failure, since a
// failed create would otherwise leave the routine gone for good.
//
// The statements of one save run on one pooled connection, after a switch
// to the object's database (the texts the server gives name the object
// without it); that connection is closed afterwards rather than handed
// back with its changed default database.
#include "db/common/statement_run.hpp"
#include "db/mysql/mysql_driver.hpp"
#include "db/mysql/decode.hpp"
#include "db/sql_text.hpp"

namespace tw::mysql {
namespace {

bool is_procedure(std::string_view routine_type) { return sql::ieq(routine_type, "procedure"); }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::size_t find_ascii_ci(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return std::string_view::npos;
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
    bool ok = true;
    for (std::size_t k = 0; k < word.size() && ok; ++k) ok = ascii_lower(text[i + k]) == ascii_lower(word[k]);
    if (ok) return i;
  }
  return std::string_view::npos;
}

void switch_database(Connection& conn, const std::optional<std::string>& db) {
  if (!db) return;
  try {
    conn.run("USE " + sql::quote_identifier(*db, kDialect));
  } catch (const MysqlError& e) {
    throw with_prefix(e, kit::switch_failure_prefix("database", *db));
  }
}

}  // namespace

//! The view text made into CREATE OR REPLACE (see save_view).
std::string create_or_replace(std::string_view text) {
  if (find_ascii_ci(text, "CREATE OR REPLACE") != std::string_view::npos) return std::string(text);
  std::size_t at = find_ascii_ci(text, "CREATE");
  if (at == std::string_view::npos) return std::string(text);
  return std::string(text.substr(0, at)) + "CREATE OR REPLACE" + std::string(text.substr(at + 6));
}

std::string MySqlDriver::read_create_text(Connection& conn, const std::string& statement, int position,
                                          const char* column_name) const {
  Rows r = conn.query(statement);
  if (r.size() == 0) throw MysqlError(0, "no rows returned by a query that expected to return at least one row");
  const auto& row = r.cells[0];
  auto pick = [&](int col) -> std::optional<std::string> {
    if (col < 0 || static_cast<std::size_t>(col) >= row.size() || !row[static_cast<std::size_t>(col)])
      return std::nullopt;
    const std::string& v = *row[static_cast<std::size_t>(col)];
    return is_valid_utf8(v) ? v : lossy_utf8(v);
  };
  if (auto v = pick(position)) return *v;
  if (auto v = pick(r.find(column_name))) return *v;
  return {};
}

RoutineDefinition MySqlDriver::get_routine_definition(std::string_view name, std::string_view routine_type,
                                                      OptText catalog, OptText schema, const OpContext& op) {
  bool proc = is_procedure(routine_type);
  std::string ref = qualified_name(object_database(catalog, schema), name);
  auto lease = borrow(op);
  RoutineDefinition d;
  d.definition =
      read_create_text(lease.conn(), std::string(proc ? "SHOW CREATE PROCEDURE " : "SHOW CREATE FUNCTION ") + ref, 2,
                       proc ? "Create Procedure" : "Create Function");
  d.name = std::string(name);
  d.routineType = std::string(routine_type);
  d.catalog = std::move(catalog);
  d.schema = std::move(schema);
  return d;
}

void MySqlDriver::save_routine(const RoutineDefinition& def, const OpContext& op) {
  bool proc = is_procedure(def.routineType);
  auto db = object_database(def.catalog, def.schema);
  std::string ref = qualified_name(db, def.name);
  auto lease = borrow(op);
  lease.discard();

  // A routine without a name yet is a new one: there is nothing to keep or
  // drop (the server refuses an empty name outright).
  std::optional<std::string> backup;
  if (def.name.empty()) {
    switch_database(lease.conn(), db);
    try {
      lease->run(def.definition);
    } catch (const DbError& e) {
      throw with_prefix(e, "Failed to create routine and no backup was available: ");
    }
    return;
  }
  try {
    backup =
        read_create_text(lease.conn(), std::string(proc ? "SHOW CREATE PROCEDURE " : "SHOW CREATE FUNCTION ") + ref, 2,
                         proc ? "Create Procedure" : "Create Function");
    if (backup->empty()) {
      throw DbError(
          "Failed to read the current routine as a backup (the server gave no text; the account may lack the "
          "rights to see it), so it was not replaced.");
    }
  } catch (const MysqlError& e) {
    if (e.code != kRoutineDoesNotExist) {
      throw with_prefix<DbError>(e, "Failed to read the current routine as a backup, so it was not replaced: ");
    }
    backup.reset();  // a new routine: nothing to keep
  }

  switch_database(lease.conn(), db);
  try {
    lease->run(std::string(proc ? "DROP PROCEDURE IF EXISTS " : "DROP FUNCTION IF EXISTS ") + ref);
  } catch (const DbError& e) {
    throw with_prefix(e, "Failed to drop existing routine: ");
  }
  try {
    lease->run(def.definition);
    return;
  } catch (const DbError& e) {
    const std::string& create_error = e.message();
    if (!backup) throw DbError("Failed to create routine and no backup was available: " + create_error);
    try {
      lease->run(*backup);
    } catch (const DbError& again) {
      throw DbError("Failed to create routine: " + create_error +
                    ". Restoring the original routine also failed, so it no longer exists: " + again.message());
    }
    throw DbError("Failed to create routine: " + create_error + ". The original routine was restored.");
  }
}

ViewDefinition MySqlDriver::get_view_definition(std::string_view name, OptText catalog, OptText schema,
                                                const OpContext& op) {
  std::string ref = qualified_name(object_database(catalog, schema), name);
  auto lease = borrow(op);
  ViewDefinition d;
  d.definition = read_create_text(lease.conn(), "SHOW CREATE VIEW " + ref, 1, "Create View");
  d.name = std::string(name);
  d.catalog = std::move(catalog);
  d.schema = std::move(schema);
  return d;
}

void MySqlDriver::save_view(const ViewDefinition& def, const OpContext& op) {
  auto db = object_database(def.catalog, def.schema);
  std::string ref = qualified_name(db, def.name);
  auto lease = borrow(op);
  lease.discard();
  std::optional<std::string> backup;
  try {
    backup = read_create_text(lease.conn(), "SHOW CREATE VIEW " + ref, 1, "Create View");
    if (backup->empty()) backup.reset();
  } catch (const DbError&) {
    if (lease->broken()) throw;
  }
  switch_database(lease.conn(), db);
  try {
    lease->run(create_or_replace(def.definition));
  } catch (const DbError& e) {
    const std::string& error = e.message();
    if (backup && !lease->broken()) {
      try {
        lease->run(*backup);
      } catch (const DbError&) {
        // The failed CREATE OR REPLACE left the old view in place anyway.
      }
    }
    throw DbError("Failed to save view: " + error);
  }
}

}  // namespace tw::mysql
