// Reading a collection (`execute_query`) and the listings of collections.
#include <algorithm>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "db/common/text_chunks.hpp"
#include "db/common/timer.hpp"
#include "db/mongo/mongo_driver.hpp"
#include "db/mongo/query_text.hpp"
#include "db/mongo/server_cancel.hpp"
#include "db/sql_text.hpp"
#include "util/c_text.hpp"

namespace tw::mongo {
namespace {

// Documents read between two looks at the cancel token: a look takes a
// lock, a document costs about as much to convert.
constexpr std::size_t kCancelCheckDocuments = 64;

// The columns of a read: every field name of its documents in the order
// first met, each with the kind of the first document that holds it. The
// documents of a collection need not share their fields; named after the
// first document alone, a field that only later ones hold had no column, so
// the grid showed it nowhere and a CSV or xlsx export left it out of the file.
class ColumnCollector {
 public:
  explicit ColumnCollector(QueryResult& result) : result_(result) {}

  void add(const bson_t* doc) {
    bson_iter_t it;
    if (!bson_iter_init(&it, doc)) return;
    while (bson_iter_next(&it)) {
      std::string_view key(bson_iter_key(&it), bson_iter_key_len(&it));
      if (seen_.find(key) != seen_.end()) continue;
      seen_.emplace(key);
      result_.columns.push_back(sql::lossy_utf8(key));
      result_.columnTypes.emplace_back(bson_kind_name(&it));
    }
  }

 private:
  // Looked up by the stored bytes of a name, so a field met again costs no
  // copy of its name.
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  QueryResult& result_;
  std::unordered_set<std::string, KeyHash, std::equal_to<>> seen_;
};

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

// The options of a page: skip and limit, in `_id` order so that the pages
// of an unchanged collection neither overlap nor leave documents out.
BsonPtr page_options(const CollectionRead& read) {
  BsonPtr opts = new_document();
  if (!read.limit && !read.skip) return opts;
  bson_t sort;
  BSON_APPEND_DOCUMENT_BEGIN(opts.get(), "sort", &sort);
  BSON_APPEND_INT32(&sort, "_id", 1);
  bson_append_document_end(opts.get(), &sort);
  // A limit of 0 means "no limit" to the server; LIMIT 0 asks for no rows.
  if (read.limit && *read.limit == 0) return BsonPtr();
  if (read.limit) BSON_APPEND_INT64(opts.get(), "limit", *read.limit);
  if (read.skip) BSON_APPEND_INT64(opts.get(), "skip", *read.skip);
  return opts;
}

// The error of a command that failed: the cancel text when the user
// cancelled it (the server then answers "interrupted"), else the client's.
[[noreturn]] void throw_failed(const bson_error_t& error, const OpContext& op) {
  if (op.cancel.cancelled()) throw DbError(std::string(kCancelledText));
  throw DbError(error.message);
}

// The number of documents matching the read's filter, as the client's
// count_documents asks for it, but with the command's options of our own
// (its comment, for a cancel).
std::int64_t count_documents(mongoc_collection_t* coll, const CollectionRead& read, const ServerCancel& cancel,
                             const OpContext& op) {
  BsonPtr pipeline = new_document();
  bson_t stages;
  bson_t stage;
  bson_t group;
  bson_t sum;
  BSON_APPEND_ARRAY_BEGIN(pipeline.get(), "pipeline", &stages);
  BSON_APPEND_DOCUMENT_BEGIN(&stages, "0", &stage);
  BSON_APPEND_DOCUMENT(&stage, "$match", read.filter.get());
  bson_append_document_end(&stages, &stage);
  BSON_APPEND_DOCUMENT_BEGIN(&stages, "1", &stage);
  BSON_APPEND_DOCUMENT_BEGIN(&stage, "$group", &group);
  BSON_APPEND_INT32(&group, "_id", 1);
  BSON_APPEND_DOCUMENT_BEGIN(&group, "n", &sum);
  BSON_APPEND_INT32(&sum, "$sum", 1);
  bson_append_document_end(&group, &sum);
  bson_append_document_end(&stage, &group);
  bson_append_document_end(&stages, &stage);
  bson_append_array_end(pipeline.get(), &stages);
  BsonPtr opts = new_document();
  cancel.tag(opts.get());
  CursorPtr cursor(mongoc_collection_aggregate(coll, MONGOC_QUERY_NONE, pipeline.get(), opts.get(), nullptr));
  const bson_t* doc = nullptr;
  std::int64_t n = 0;
  if (mongoc_cursor_next(cursor.get(), &doc)) {
    bson_iter_t it;
    if (bson_iter_init_find(&it, doc, "n") && BSON_ITER_HOLDS_NUMBER(&it)) n = bson_iter_as_int64(&it);
  }
  bson_error_t error;
  if (mongoc_cursor_error(cursor.get(), &error)) throw_failed(error, op);
  return n;
}

QueryResult count_result(mongoc_collection_t* coll, const CollectionRead& read, const db::OpTimer& timer,
                         const ServerCancel& cancel, const OpContext& op) {
  std::int64_t n = count_documents(coll, read, cancel, op);
  QueryResult r;
  r.columns = {read.count_column};
  r.columnTypes = {"Int64"};
  json::RawArrayWriter rows;
  std::string& out = rows.begin_element();
  out += '{';
  json::append_quoted(out, read.count_column);
  out += ':';
  json::append_i64(out, n);
  out += '}';
  r.rows = std::move(rows).finish();
  r.executionTimeMs = timer.elapsed_ms();
  return r;
}

}  // namespace

QueryResult MongoDriver::execute_query(std::string_view query, OptText table_name, OptText database, OptText schema,
                                       const OpContext& op) {
  db::OpTimer timer;
  // The table export writes the collection's name bare after "SELECT * FROM "
  // and passes it as the table name too: that name is the collection whole,
  // where reading the bare text would split "logs.2024" at its dot into a
  // database and a collection, and refuse a name with a space.
  CollectionRead read =
      table_name && query == "SELECT * FROM " + *table_name ? whole_collection(*table_name) : parse_query_text(query);
  std::string db_name = read.database ? *read.database : pick_database(database, schema);
  ClientPool::Lease lease = borrow(op);
  CollectionPtr coll = collection_of(lease.get(), db_name, read.collection);
  // A count or a find may run long on the server before its first answer:
  // a cancel ends it there.
  ServerCancel cancel(*pool_, op.cancel);
  if (read.kind == CollectionRead::Kind::Count) return count_result(coll.get(), read, timer, cancel, op);

  QueryResult result;
  result.primaryKeys = {"_id"};
  result.tableName = read.collection;
  BsonPtr opts = page_options(read);
  if (!opts) {  // LIMIT 0
    result.executionTimeMs = timer.elapsed_ms();
    return result;
  }
  cancel.tag(opts.get());
  CursorPtr cursor(mongoc_collection_find_with_opts(coll.get(), read.filter.get(), opts.get(), nullptr));
  db::TextChunks text;
  text.append("[");
  std::string row;
  std::size_t count = 0;
  ColumnCollector columns(result);
  const bson_t* doc = nullptr;
  while (mongoc_cursor_next(cursor.get(), &doc)) {
    // The cursor goes with `cursor` on the way out, which tells the server
    // to drop it: a cancelled read leaves nothing open there.
    if (count % kCancelCheckDocuments == 0 && op.cancel.cancelled()) throw DbError(std::string(kCancelledText));
    columns.add(doc);
    row.clear();
    if (count) row += ',';
    append_document_row(row, doc);
    text.append(row);
    ++count;
  }
  bson_error_t error;
  if (mongoc_cursor_error(cursor.get(), &error)) throw_failed(error, op);
  if (op.cancel.cancelled()) throw DbError(std::string(kCancelledText));
  text.append("]");
  result.rows = json::RawJsonArray(text.take(), count);
  result.executionTimeMs = timer.elapsed_ms();
  return result;
}

namespace {

// The documents of a streamed read, kept as their bytes until the last has
// come and the columns (every field name) are known; far smaller than
// their JSON, and in a few large blocks.
class DocumentStore {
 public:
  void add(const bson_t* doc) {
    const std::size_t n = doc->len;
    if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < n) {
      blocks_.emplace_back();
      blocks_.back().reserve(std::max(n, kBlockBytes));
    }
    blocks_.back().append(reinterpret_cast<const char*>(bson_get_data(doc)), n);
  }
  //! Calls `fn(const bson_t*)` with each document, in order.
  template <class Fn>
  void for_each(Fn&& fn) const {
    for (const auto& block : blocks_) {
      for (std::size_t at = 0; at < block.size();) {
        std::uint32_t len = 0;
        std::memcpy(&len, block.data() + at, sizeof len);  // a document starts with its length
        bson_t doc;
        if (!bson_init_static(&doc, reinterpret_cast<const std::uint8_t*>(block.data() + at), len)) return;
        fn(&doc);
        at += len;
      }
    }
  }

 private:
  static constexpr std::size_t kBlockBytes = std::size_t{4} << 20;
  std::vector<std::string> blocks_;
};

}  // namespace

void MongoDriver::stream_query(std::string_view query, OptText table_name, OptText database, OptText schema,
                               db::RowSink& sink, const OpContext& op) {
  CollectionRead read =
      table_name && query == "SELECT * FROM " + *table_name ? whole_collection(*table_name) : parse_query_text(query);
  std::string db_name = read.database ? *read.database : pick_database(database, schema);
  QueryResult columns;
  DocumentStore docs;
  {
    ClientPool::Lease lease = borrow(op);
    CollectionPtr coll = collection_of(lease.get(), db_name, read.collection);
    ServerCancel cancel(*pool_, op.cancel);
    if (read.kind == CollectionRead::Kind::Count) {
      const std::string digits = std::to_string(count_documents(coll.get(), read, cancel, op));
      sink.columns({read.count_column}, {"Int64"});
      db::Cell n{db::Cell::Number, db::ValueKind::Unknown, false, digits};
      sink.row(db::CellRow{std::span(&n, 1), {}});
      if (op.cancel.cancelled()) throw DbError(std::string(kCancelledText));
      return;
    }
    BsonPtr opts = page_options(read);
    if (!opts) return;  // LIMIT 0: no result, not even its columns
    cancel.tag(opts.get());
    CursorPtr cursor(mongoc_collection_find_with_opts(coll.get(), read.filter.get(), opts.get(), nullptr));
    ColumnCollector collector(columns);
    const bson_t* doc = nullptr;
    for (std::size_t count = 0; mongoc_cursor_next(cursor.get(), &doc); ++count) {
      if (count % kCancelCheckDocuments == 0 && op.cancel.cancelled()) throw DbError(std::string(kCancelledText));
      collector.add(doc);
      docs.add(doc);
    }
    bson_error_t error;
    if (mongoc_cursor_error(cursor.get(), &error)) throw_failed(error, op);
  }
  // The documents go to the sink once the last has come, each field as its
  // typed cell: no JSON in between.
  if (op.cancel.cancelled()) throw DbError(std::string(kCancelledText));
  sink.columns(columns.columns, columns.columnTypes);
  DocumentCells cells(columns.columns);
  docs.for_each([&](const bson_t* d) { cells.hand_on(d, sink); });
  if (op.cancel.cancelled()) throw DbError(std::string(kCancelledText));
}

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
