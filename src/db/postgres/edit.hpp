// What the row edits and the import of PostgreSQL share: how a value
// binds to its column, the transaction of our own that each runs in, and
// the check of the names they write into their statements.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/common/row_edit.hpp"
#include "db/postgres/connection.hpp"

namespace tw::postgres {

//! PostgreSQL's type oid of bytea.
inline constexpr Oid kByteaOid = 17;

//! Blocking. The columns of `table` that hold bytea: of that type, or of a
//! domain over it (followed through domains over domains to the base
//! type). An array of such a domain is an array type, no domain, and is
//! not one of them: its text is an array literal. None when the catalog
//! cannot be read (inside a failed transaction, say). Never throws.
std::set<std::string> bytea_columns(Connection& conn, const std::string& table);

//! The binding rule of the values for a table whose bytea columns are `bytes`.
db::ValueBinder binder_for(std::set<std::string> bytes);

//! The statement's values as libpq parameters: NULL, else the text.
void bind_params(const db::EditStatement& e, std::vector<Param>& params);

//! Refuses a table or schema name the server would cut short: the
//! statement would reach another table than the one named. Throws `DbError`.
void check_target(std::string_view table, const OptText& schema);

// A transaction of our own, or a savepoint named `savepoint` when the
// connection already has one open (a BEGIN there would only warn, and the
// COMMIT would end the user's transaction).
class OwnTransaction {
 public:
  OwnTransaction(Connection& conn, const char* savepoint) : conn_(conn), savepoint_(savepoint) {}
  void begin() {
    nested_ = conn_.transaction_status() != PQTRANS_IDLE;
    conn_.execute(nested_ ? std::string("SAVEPOINT ") + savepoint_ : std::string("BEGIN"));
  }
  void commit() { conn_.execute(nested_ ? std::string("RELEASE SAVEPOINT ") + savepoint_ : std::string("COMMIT")); }
  void rollback() noexcept {
    try {
      if (nested_) {
        conn_.execute(std::string("ROLLBACK TO SAVEPOINT ") + savepoint_);
        conn_.execute(std::string("RELEASE SAVEPOINT ") + savepoint_);
      } else {
        conn_.execute("ROLLBACK");
      }
    } catch (const DbError&) {
      // A pooled connection still in a transaction is closed on release.
    }
  }
  Connection& conn() { return conn_; }

 private:
  Connection& conn_;
  const char* savepoint_;
  bool nested_ = false;
};

}  // namespace tw::postgres
