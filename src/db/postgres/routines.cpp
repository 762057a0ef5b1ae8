// Routine and view texts for the editors, and saving them.
//
// A save runs the user's text as written (one statement, extended
// protocol); the definition's schema decides only the search path it runs
// under, so unqualified names in it resolve in, and new objects land in,
// that schema. The switch and the text run on one connection, and the
// switch is reset before a pooled connection is lent again. A text that
// declares a name longer than the server keeps is refused before it runs
// (names.hpp).
//
// Overloads: a routine is read by the name the tree gave it
// (routine_names.hpp), and a bare name that several routines share is
// refused, never answered with the text of one of them. A routine text is
// saved in a transaction (or a savepoint in the tab's own) that is undone
// when the text replaced an existing routine other than the one the
// definition names: CREATE OR REPLACE f(text) written over the text of
// f(integer) would otherwise overwrite f(text), which nobody opened.
#include "db/postgres/names.hpp"
#include "db/postgres/postgres_driver.hpp"
#include "db/postgres/routine_names.hpp"

namespace tw::postgres {
namespace {

// The routines a name ($1) may mean in a schema ($2): those named by it
// whole or by its bare name ($3), each with its kind, schema, signature
// name, whether its own name is the whole name, and its schema quoted. The
// names are compared as texts: as the server's name type they would be cut
// short at 63 bytes and could meet another.
const std::string kRoutineCandidatesSql =
    "SELECT p.oid::int8, p.prokind, n.nspname, " + routine_signature_sql() +
    ", p.proname::text = $1::text, pg_catalog.quote_ident(n.nspname)\n"
    "FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace\n"
    "WHERE p.proname::text IN ($1::text, $3::text) AND n.nspname = COALESCE($2, current_schema())\n"
    "ORDER BY p.oid";

// The routines, other than $3, whose catalog row changed since the oids
// $1 and their row versions $2 were read, named with their schema.
const std::string kReplacedRoutinesSql =
    "SELECT pg_catalog.quote_ident(n.nspname) || '.' || " + routine_signature_sql() +
    "\n"
    "FROM ROWS FROM (pg_catalog.unnest($1::oid[]), pg_catalog.unnest($2::xid[])) AS b(oid, x)\n"
    "JOIN pg_catalog.pg_proc p ON p.oid = b.oid JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace\n"
    "WHERE NOT (p.xmin = b.x) AND p.oid <> $3::oid\n"
    "ORDER BY 1";

constexpr const char* kViewSql =
    "SELECT pg_catalog.pg_get_viewdef(c.oid, true), n.nspname\n"
    "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace\n"
    "WHERE c.oid = to_regclass($1) AND c.relkind IN ('v', 'm')";

// The catalog's routines with their row versions, as the oids and the
// xmin of each (both as array texts, in one order).
constexpr const char* kRoutineVersionsSql =
    "SELECT pg_catalog.array_agg(oid ORDER BY oid)::text, pg_catalog.array_agg(xmin ORDER BY oid)::text\n"
    "FROM pg_catalog.pg_proc";

// One routine as a name found it.
struct FoundRoutine {
  std::string oid;
  char kind = 'f';        // pg_proc.prokind: f, p, a, w
  std::string schema;     // its schema's name
  std::string signature;  // f(integer)
  std::string qualified;  // public.f(integer), "My Schema".f(integer)
};

// What a name means in a schema: its routine, or none; `shared` lists the
// signatures of the routines that share the bare name it gave.
struct NameLookup {
  std::optional<FoundRoutine> routine;
  std::vector<std::string> shared;
};

// A signature name means its routine; a bare name the one routine of that
// name, and nothing when several share it.
NameLookup look_up(Connection& conn, std::string_view name, const OptText& schema) {
  Rows r = conn.query(kRoutineCandidatesSql, {std::string(name), schema, routine_bare_name(name)});
  auto found = [&](std::size_t i) {
    const auto& row = r.cells[i];
    FoundRoutine f;
    f.oid = row[0].value_or("0");
    f.kind = row[1] && !row[1]->empty() ? (*row[1])[0] : 'f';
    f.schema = row[2].value_or("");
    f.signature = row[3].value_or("");
    f.qualified = row[5].value_or("") + "." + f.signature;
    return f;
  };
  NameLookup out;
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (r.cells[i][3] == name) {
      out.routine = found(i);
      return out;
    }
  }
  std::vector<std::size_t> whole;
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (r.cells[i][4] == "t") whole.push_back(i);
  }
  if (whole.size() == 1) {
    out.routine = found(whole[0]);
  } else {
    for (std::size_t i : whole) out.shared.push_back(r.cells[i][3].value_or(""));
  }
  return out;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// The connection a save runs on, switched to the definition's schema when
// it names one. Refuses a name the server would cut short before anything
// runs.
Borrowed enter_for_save(PostgresDriver& driver, const OptText& schema, const std::string& text, const OpContext& op) {
  OptText target = given_schema(schema);
  check_name_length_if("schema", target);
  if (std::optional<std::string> name = long_identifier_in(text)) check_name_length("", *name);
  std::optional<Borrowed> held;
  try {
    held.emplace(driver.borrow(op));
    if (target) {
      (*held)->execute("SET search_path TO " + quote_ident(*target));
      (*held)->search_path_changed = true;
    }
  } catch (const DbError& e) {
    throw DbError("Failed to set schema context: " + e.message());
  }
  return std::move(*held);
}

void run_text(Connection& conn, const std::string& text, const char* failure, const OpContext& op) {
  try {
    kit::CancelScope cancel = cancel_scope(conn, op.cancel);
    conn.execute(text);
  } catch (const DbError& e) {
    if (op.cancel.cancelled()) throw DbError(std::string(kit::kCancelled));
    throw DbError(failure + e.message());
  }
}

// Runs the routine text of `d` so that it replaces no existing routine but
// the one `d` names: the routines' row versions are read before the text
// runs and compared after it, and a text that changed another routine is
// undone. Inside the tab's open transaction this is a savepoint of it.
void save_over_own(Connection& conn, const RoutineDefinition& d, const OpContext& op) {
  const bool nested = conn.transaction_status() != PQTRANS_IDLE;
  bool begun = false;
  auto undo = [&]() noexcept {
    try {
      if (nested) {
        conn.execute("ROLLBACK TO SAVEPOINT tarnwick_routine");
        conn.execute("RELEASE SAVEPOINT tarnwick_routine");
      } else {
        conn.execute("ROLLBACK");
      }
    } catch (const DbError&) {
      // A pooled connection still in a transaction is closed on release.
    }
  };
  std::optional<std::string> refused;
  try {
    kit::CancelScope cancel = cancel_scope(conn, op.cancel);
    conn.execute(nested ? "SAVEPOINT tarnwick_routine" : "BEGIN");
    begun = true;
    const NameLookup own = look_up(conn, d.name, given_schema(d.schema));
    Rows before = conn.query(kRoutineVersionsSql);
    conn.execute(d.definition);
    Rows replaced = conn.query(kReplacedRoutinesSql, {before.cells.at(0).at(0), before.cells.at(0).at(1),
                                                      own.routine ? own.routine->oid : std::string("0")});
    if (replaced.size() > 0) {
      std::vector<std::string> others;
      for (const auto& row : replaced.cells) others.push_back(row[0].value_or(""));
      const std::string list = joined(others);
      refused = "the text replaces " + list + ", " +
                (own.routine ? "which is not the routine opened here (" + own.routine->qualified + ")"
                             : std::string("which was not opened here")) +
                "; nothing was saved. Open " + list + " to change it";
      undo();
    } else {
      conn.execute(nested ? "RELEASE SAVEPOINT tarnwick_routine" : "COMMIT");
    }
  } catch (const DbError& e) {
    if (begun) undo();
    if (op.cancel.cancelled()) throw DbError(std::string(kit::kCancelled));
    throw DbError("Failed to save routine: " + e.message());
  }
  if (refused) throw DbError("Failed to save routine: " + *refused);
}

}  // namespace

RoutineDefinition PostgresDriver::get_routine_definition(std::string_view name, std::string_view routine_type,
                                                         OptText catalog, OptText schema, const OpContext& op) {
  Borrowed held = borrow(op);
  OptText s = given_schema(schema);
  const std::string in_schema = s ? " in schema \"" + *s + "\"" : std::string();
  NameLookup found = look_up(held.conn(), name, s);
  if (!found.routine && !found.shared.empty()) {
    throw DbError("Routine \"" + std::string(name) + "\" is overloaded" + in_schema + ": " + joined(found.shared) +
                  "; open one of them by its argument types");
  }
  if (!found.routine) throw DbError("Routine \"" + std::string(name) + "\" was not found" + in_schema);
  // pg_get_functiondef refuses an aggregate; its CREATE AGGREGATE text is
  // not kept anywhere.
  if (found.routine->kind == 'a') {
    throw DbError("Routine \"" + std::string(name) + "\" is an aggregate function, which has no CREATE FUNCTION text");
  }
  Rows r = held->query("SELECT pg_catalog.pg_get_functiondef($1::oid)", {found.routine->oid});
  RoutineDefinition out;
  out.name = std::string(name);
  out.routineType = std::string(routine_type);
  out.definition = r.size() > 0 ? r.cells[0][0].value_or("") : std::string();
  out.catalog = catalog;
  out.schema = s ? s : OptText(found.routine->schema);
  return out;
}

void PostgresDriver::save_routine(const RoutineDefinition& definition, const OpContext& op) {
  Borrowed held = enter_for_save(*this, definition.schema, definition.definition, op);
  if (creates_routine(definition.definition)) {
    save_over_own(held.conn(), definition, op);
  } else {
    run_text(held.conn(), definition.definition, "Failed to save routine: ", op);
  }
}

ViewDefinition PostgresDriver::get_view_definition(std::string_view name, OptText catalog, OptText schema,
                                                   const OpContext& op) {
  Borrowed held = borrow(op);
  Rows r = held->query(kViewSql, {qualified(schema, name)});
  if (r.size() == 0) throw DbError("View \"" + std::string(name) + "\" does not exist");
  ViewDefinition out;
  out.name = std::string(name);
  std::string nsp = r.cells[0][1].value_or("public");
  out.definition =
      "CREATE OR REPLACE VIEW " + quote_ident(nsp) + "." + quote_ident(name) + " AS\n" + r.cells[0][0].value_or("");
  out.catalog = catalog;
  out.schema = nsp;
  return out;
}

void PostgresDriver::save_view(const ViewDefinition& definition, const OpContext& op) {
  Borrowed held = enter_for_save(*this, definition.schema, definition.definition, op);
  run_text(held.conn(), definition.definition, "Failed to save view: ", op);
}

}  // namespace tw::postgres
