// Reading a collection (`execute_query`).
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "db/common/statement_run.hpp"
#include "db/common/text_chunks.hpp"
#include "db/mongo/document_cells.hpp"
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

// The error of a command that failed, the client's text: a cancelled one
// answers "interrupted", which the run answers as the user's cancel.
[[noreturn]] void throw_failed(const bson_error_t& error) { throw DbError(error.message); }

// The number of documents matching the read's filter, as the client's
// count_documents asks for it, but with the command's options of our own
// (its comment, for a cancel).
std::int64_t count_documents(mongoc_collection_t* coll, const CollectionRead& read, const ServerCancel& cancel) {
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
  if (mongoc_cursor_error(cursor.get(), &error)) throw_failed(error);
  return n;
}

void count_result(mongoc_collection_t* coll, const CollectionRead& read, const ServerCancel& cancel, QueryResult& r) {
  std::int64_t n = count_documents(coll, read, cancel);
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
}

// What the analysis of a query text tells a MongoDB run: the read, the
// database it reads, and the collection its rows come from (none for a
// count, whose one row is no document).
struct Info {
  CollectionRead read;
  std::string database;
  OptText table_name;
};

}  // namespace

// The parts of a statement run that are MongoDB's
// (db/common/statement_run.hpp). A count or a find may run long on the
// server before its first answer: its command carries the comment a
// cancel ends it by there (server_cancel.hpp). Its rows are documents,
// keyed by `_id`.
struct MongoDriver::StatementRun : kit::SqlRun {
  MongoDriver& driver;
  OptText database;
  OptText schema;

  // The table export writes the collection's name bare after "SELECT * FROM "
  // and passes it as the table name too: that name is the collection whole,
  // where reading the bare text would split "logs.2024" at its dot into a
  // database and a collection, and refuse a name with a space.
  Info analyze(std::string_view query, OptText table_name) const {
    Info info;
    info.read =
        table_name && query == "SELECT * FROM " + *table_name ? whole_collection(*table_name) : parse_query_text(query);
    info.database = info.read.database ? *info.read.database : driver.pick_database(database, schema);
    if (info.read.kind != CollectionRead::Kind::Count) info.table_name = info.read.collection;
    return info;
  }
  ClientPool::Lease borrow(const OpContext& op) { return driver.borrow(op); }
  kit::CancelScope cancel(ClientPool::Lease&, const CancelToken& token) { return kit::CancelScope(token, {}); }
  std::vector<std::string> keys(ClientPool::Lease&, const std::string&) { return {"_id"}; }

  kit::Ran statement(ClientPool::Lease& lease, const Info& info, QueryResult& result, const CancelToken& token) {
    const CollectionRead& read = info.read;
    CollectionPtr coll = collection_of(lease.get(), info.database, read.collection);
    ServerCancel cancel(*driver.pool_, token);
    kit::Ran ran{true, 0};
    if (read.kind == CollectionRead::Kind::Count) {
      count_result(coll.get(), read, cancel, result);
      return ran;
    }
    BsonPtr opts = page_options(read);
    if (!opts) return ran;  // LIMIT 0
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
      if (kit::cancelled_at(token, count, kCancelCheckDocuments)) kit::throw_cancelled();
      columns.add(doc);
      row.clear();
      if (count) row += ',';
      append_document_row(row, doc);
      text.append(row);
      ++count;
    }
    bson_error_t error;
    if (mongoc_cursor_error(cursor.get(), &error)) throw_failed(error);
    if (token.cancelled()) kit::throw_cancelled();
    text.append("]");
    result.rows = json::RawJsonArray(text.take(), count);
    return ran;
  }

  // An export's read: the documents are kept as their bytes until the last
  // has come and the columns (every field name) are known, then handed to
  // the sink field by field as typed cells, no JSON in between. A count is
  // its one row; LIMIT 0 answers nothing, not even columns.
  void stream(ClientPool::Lease& lease, const Info& info, db::RowSink& sink, const CancelToken& token) {
    const CollectionRead& read = info.read;
    QueryResult columns;
    DocumentStore docs;
    {
      CollectionPtr coll = collection_of(lease.get(), info.database, read.collection);
      ServerCancel cancel(*driver.pool_, token);
      if (read.kind == CollectionRead::Kind::Count) {
        const std::string digits = std::to_string(count_documents(coll.get(), read, cancel));
        sink.columns({read.count_column}, {"Int64"});
        db::Cell n{db::Cell::Number, db::ValueKind::Unknown, false, digits};
        sink.row(db::CellRow{std::span(&n, 1), {}});
        return;
      }
      BsonPtr opts = page_options(read);
      if (!opts) return;
      cancel.tag(opts.get());
      CursorPtr cursor(mongoc_collection_find_with_opts(coll.get(), read.filter.get(), opts.get(), nullptr));
      ColumnCollector collector(columns);
      const bson_t* doc = nullptr;
      for (std::size_t count = 0; mongoc_cursor_next(cursor.get(), &doc); ++count) {
        if (kit::cancelled_at(token, count, kCancelCheckDocuments)) kit::throw_cancelled();
        collector.add(doc);
        docs.add(doc);
      }
      bson_error_t error;
      if (mongoc_cursor_error(cursor.get(), &error)) throw_failed(error);
    }
    if (token.cancelled()) kit::throw_cancelled();
    sink.columns(columns.columns, columns.columnTypes);
    DocumentCells cells(columns.columns);
    std::size_t count = 0;
    docs.for_each([&](const bson_t* d) {
      if (kit::cancelled_at(token, ++count, kCancelCheckDocuments)) kit::throw_cancelled();
      cells.hand_on(d, sink);
    });
  }
};

QueryResult MongoDriver::execute_query(std::string_view query, OptText table_name, OptText database, OptText schema,
                                       const OpContext& op) {
  StatementRun run{{}, *this, std::move(database), std::move(schema)};
  return kit::execute_statement(run, query, std::move(table_name), op);
}

void MongoDriver::stream_query(std::string_view query, OptText table_name, OptText database, OptText schema,
                               db::RowSink& sink, const OpContext& op) {
  StatementRun run{{}, *this, std::move(database), std::move(schema)};
  kit::stream_statement(run, query, std::move(table_name), sink, op);
}

}  // namespace tw::mongo
