// Opening a MongoDB connection, the database rule, what it can do, and the
// texts of what MongoDB has no counterpart for.
#include "db/mongo/mongo_driver.hpp"

#include "db/mongo/register.hpp"

#include "util/c_text.hpp"

namespace tw::mongo {

std::string working_database(const std::optional<std::string>& database) {
  return database && !database->empty() ? *database : std::string("test");
}

MongoDriver::MongoDriver(std::string database, std::shared_ptr<ClientPool> pool, bool every_database)
    : database_(std::move(database)), pool_(std::move(pool)), every_database_(every_database) {}

std::shared_ptr<MongoDriver> MongoDriver::open(const ConnectionConfig& config) {
  std::string url = build_connection_url(config);
  // This repeats the test in `working_database`: a connection saved with no database, or with an
  // empty one, runs its queries in "test" but lists every database. Change the two together.
  const bool every_database = !config.database || config.database->empty();
  return std::make_shared<MongoDriver>(working_database(config.database), ClientPool::open(url, login_of(config)),
                                       every_database);
}

std::string MongoDriver::pick_database(const OptText& first, const OptText& second) const {
  // Only absence moves on to the next choice. A present but empty `first` wins, so "" with
  // `second` "shop" gives "", not "shop".
  std::string name = first ? *first : second ? *second : database_;
  if (has_nul(name)) throw DbError(nul_message("A database name"));
  return name;
}

// Both tests come before `acquire`, which may block while every client is in use. The closed flag
// is read first, so a cancelled operation on a closed driver answers "Not connected".
ClientPool::Lease MongoDriver::borrow(const OpContext& op) const {
  if (closed_.load()) throw DbError(std::string(kNotConnected));
  if (op.cancel.cancelled()) throw DbError(std::string(kit::kCancelled));
  return pool_->acquire();
}

// Only raises the flag that `borrow` reads. `pool_` stays untouched, because other threads may be
// reading that pointer without a lock.
void MongoDriver::disconnect() noexcept { closed_.store(true); }

// Borrows no client, so it answers for a name that no collection has, and after `disconnect` too.
TableDefinition MongoDriver::get_table_definition(std::string_view table_name, OptText, OptText, const OpContext&) {
  TableDefinition def;
  def.name = std::string(table_name);
  return def;
}

// The three abilities switched off here are the ones `refusal` has texts for; keep the two in
// step.
DriverCapabilities MongoDriver::capabilities() const {
  DriverCapabilities c;
  c.alterTable = false;
  c.routines = false;
  c.views = false;
  return c;
}

std::string MongoDriver::refusal(Ability ability) const {
  switch (ability) {
    case Ability::AlterTable:
      return std::string(kAlterRefusal);
    case Ability::Routines:
      return std::string(kRoutineRefusal);
    case Ability::Views:
      return std::string(kViewRefusal);
  }
  return DbDriver::refusal(ability);
}

std::string MongoDriver::generate_table_sql(const std::optional<TableDefinition>& old_definition,
                                            const TableDefinition& new_definition, const OpContext&) {
  // With an old definition this is the preview of an alter, which could
  // not be run: showing a create text there would promise a change.
  if (old_definition) throw DbError(refusal(Ability::AlterTable));
  return "db.createCollection(\"" + new_definition.name + "\")";
}

}  // namespace tw::mongo

extern "C" void tarnwick_mongo_open(const tw::ConnectionConfig& config, tw::OpenedDriver& out) {
  out = tw::OpenedDriver{tw::mongo::MongoDriver::open(config), "Unknown"};
}
