// `MySqlDriver::get_objects`: the object tree of the connection, by the
// query set of the server's family (query_sets.hpp).
#include "db/mysql/decode.hpp"
#include "db/mysql/mysql_driver.hpp"
#include "db/mysql/query_sets.hpp"

namespace tw::mysql {

std::vector<DbObject> MySqlDriver::get_objects(const OpContext& op) {
  switch (choose_query_set(version_)) {
    case QuerySet::Legacy:
      return legacy::get_objects_for_db(database_, *pool_, op.cancel);
    case QuerySet::V8:
      return v8::get_objects_for_db(database_, *pool_, op.cancel);
    case QuerySet::V84:
      break;
  }
  if (database_ && !database_->empty()) return v84::get_objects_for_db(*database_, *pool_, op.cancel);
  std::optional<std::string> name;
  try {
    Borrowed lease(pool_->acquire(op.cancel), pool_->params(), op.cancel);
    Rows r = lease->query("SELECT DATABASE() as db");
    if (r.size() > 0) name = read_cell(r, 0, "db", ReadRule::TextThenBytes);
  } catch (const DbError&) {
    name.reset();
  }
  if (!name) return v84::get_all_objects(*pool_, op.cancel);
  return v84::get_objects_for_db(*name, *pool_, op.cancel);
}

}  // namespace tw::mysql
