// `MySqlDriver::get_objects`: the object tree of the connection, by the
// query set of the server's family (query_sets.hpp).
#include "db/mysql/decode.hpp"
#include "db/mysql/mysql_driver.hpp"
#include "db/mysql/query_sets.hpp"

namespace tw::mysql {

std::vector<DbObject> MySqlDriver::get_objects(const OpContext& op) {
  db::ObjectWriter out;
  write_objects(out, op);
  return db::objects_of(out.finish());
}

void MySqlDriver::write_objects(db::ObjectWriter& out, const OpContext& op) {
  switch (choose_query_set(version_)) {
    case QuerySet::Legacy:
    case QuerySet::V8:
      // The legacy set is the v8 one unchanged.
      v8::write_objects_for_db(database_, *pool_, op.cancel, out);
      return;
    case QuerySet::V84:
      break;
  }
  if (database_ && !database_->empty()) {
    v84::write_schema_objects(*database_, *pool_, op.cancel, out);
    return;
  }
  std::optional<std::string> name;
  try {
    Borrowed lease = lend(Borrowed(pool_->acquire(op.cancel)), op.cancel);
    Rows r = lease->query("SELECT DATABASE() as db");
    if (r.size() > 0) name = read_cell(r, 0, "db", ReadRule::TextThenBytes);
  } catch (const DbError&) {
    name.reset();
  }
  if (!name) {
    v84::write_all_objects(*pool_, op.cancel, out);
    return;
  }
  v84::write_schema_objects(*name, *pool_, op.cancel, out);
}

}  // namespace tw::mysql
