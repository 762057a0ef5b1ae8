// The listings of a MongoDB server: databases, collections, the object
// tree, and whether a collection exists.
#include <string>
#include <vector>

#include "db/mongo/bson_json.hpp"
#include "db/mongo/mongo_driver.hpp"
#include "util/c_text.hpp"

namespace tw::mongo {
namespace {

// The JSON array text of `names` as rows of one "Name" cell.
json::RawJsonArray names_to_rows(const std::vector<std::string>& names) {
  json::RawArrayWriter rows;
  for (const auto& n : names) {
    std::string& out = rows.begin_element();
    out += R"({"Name":)";
    json::append_quoted(out, n);
    out += '}';
  }
  return std::move(rows).finish();
}

QueryResult name_list(json::RawJsonArray rows) {
  QueryResult r;
  r.columns = {"Name"};
  r.columnTypes = {"TEXT"};
  r.rows = std::move(rows);
  return r;
}

}  // namespace

std::vector<std::string> MongoDriver::collection_names(const std::string& db_name, const OpContext& op) const {
  ClientPool::Lease lease = borrow(op);
  DatabasePtr db = database_of(lease.get(), db_name);
  bson_error_t error;
  char** names = mongoc_database_get_collection_names_with_opts(db.get(), nullptr, &error);
  if (!names) throw DbError(error.message);
  std::vector<std::string> out;
  for (char** n = names; *n; ++n) out.emplace_back(*n);
  bson_strfreev(names);
  return out;
}

std::vector<std::string> MongoDriver::database_names(const OpContext& op) const {
  ClientPool::Lease lease = borrow(op);
  // Only the databases this user may read, where the server can tell: a
  // user without the right to list all gets the list of its own.
  BsonPtr opts = new_document();
  BSON_APPEND_BOOL(opts.get(), "authorizedDatabases", true);
  bson_error_t error;
  char** names = mongoc_client_get_database_names_with_opts(lease.get(), opts.get(), &error);
  if (!names) throw DbError(error.message);
  std::vector<std::string> out;
  for (char** n = names; *n; ++n) out.emplace_back(*n);
  bson_strfreev(names);
  return out;
}

bool MongoDriver::table_exists(std::string_view table_name, OptText catalog, OptText schema, const OpContext& op) {
  std::string db_name = pick_database(catalog, schema);
  std::string name(table_name);
  if (has_nul(name)) throw DbError(nul_message("A collection name"));
  ClientPool::Lease lease = borrow(op);
  DatabasePtr db = database_of(lease.get(), db_name);
  // The name goes as a value of the listing's filter, never into a text
  // the server reads as a pattern or a command.
  BsonPtr opts = new_document();
  bson_t filter;
  BSON_APPEND_DOCUMENT_BEGIN(opts.get(), "filter", &filter);
  bson_append_utf8(&filter, "name", 4, name.data(), static_cast<int>(name.size()));
  bson_append_document_end(opts.get(), &filter);
  CursorPtr cursor(mongoc_database_find_collections_with_opts(db.get(), opts.get()));
  const bson_t* doc = nullptr;
  bool found = false;
  // A peer that ignores the filter still answers the whole list: look at
  // each name rather than trusting that any answer is the one asked for.
  while (!found && mongoc_cursor_next(cursor.get(), &doc)) {
    bson_iter_t it;
    if (bson_iter_init_find(&it, doc, "name") && BSON_ITER_HOLDS_UTF8(&it)) {
      std::uint32_t len = 0;
      const char* text = bson_iter_utf8(&it, &len);
      found = std::string_view(text, len) == name;
    }
  }
  bson_error_t error;
  if (!found && mongoc_cursor_error(cursor.get(), &error)) throw DbError(error.message);
  return found;
}

QueryResult MongoDriver::get_table_list(OptText catalog, OptText, const OpContext& op) {
  // A connection scoped to one database lists that one whatever is asked;
  // one that shows every database lists the one its tree node names.
  std::string db_name =
      every_database_ && catalog && !catalog->empty() ? pick_database(catalog, std::nullopt) : database_;
  return name_list(names_to_rows(collection_names(db_name, op)));
}

QueryResult MongoDriver::get_routine_list(OptText, OptText, const OpContext&) { return name_list({}); }

std::vector<DbObject> MongoDriver::get_objects(const OpContext& op) {
  std::vector<DbObject> out;
  auto add_collections = [&](const std::string& db_name, const OptText& catalog) {
    std::vector<std::string> names = collection_names(db_name, op);
    if (names.empty() && catalog) {
      // The database's own node, so that a database without collections
      // still shows in the tree.
      DbObject o;
      o.name = db_name;
      o.objectType = "database";
      o.catalog = catalog;
      out.push_back(std::move(o));
    }
    for (auto& name : names) {
      DbObject o;
      o.name = std::move(name);
      o.objectType = "collection";
      o.catalog = catalog;
      out.push_back(std::move(o));
    }
  };
  if (!every_database_) {
    add_collections(database_, std::nullopt);
    return out;
  }
  for (const auto& db_name : database_names(op)) add_collections(db_name, db_name);
  return out;
}

}  // namespace tw::mongo
