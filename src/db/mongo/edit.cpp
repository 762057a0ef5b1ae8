// The row edits (one field of one document, one new document) and the
// creation of a collection.
#include <algorithm>
#include <optional>
#include <unordered_map>

#include "app/logging.hpp"
#include "db/common/row_edit.hpp"
#include "db/mongo/bson_json.hpp"
#include "db/mongo/mongo_driver.hpp"

namespace tw::mongo {
namespace {

// The compact JSON of a key map or a new document for the message text;
// empty when it cannot be written (text that is not UTF-8).
std::string message_json(const json::Value& v) {
  try {
    return v.dump();
  } catch (const std::exception&) {
    return {};
  }
}

// The numeric kind of the field `column` (a dotted path reaches into
// embedded documents) of the first document `filter` matches; none when
// the field is missing or holds no number.
std::optional<bson_type_t> stored_number_kind(mongoc_collection_t* coll, const bson_t* filter,
                                              std::string_view column) {
  std::string path(column);
  BsonPtr opts = new_document();
  bson_t projection;
  BSON_APPEND_DOCUMENT_BEGIN(opts.get(), "projection", &projection);
  BSON_APPEND_INT32(&projection, path.c_str(), 1);
  bson_append_document_end(opts.get(), &projection);
  BSON_APPEND_INT64(opts.get(), "limit", 1);
  CursorPtr cursor(mongoc_collection_find_with_opts(coll, filter, opts.get(), nullptr));
  const bson_t* doc = nullptr;
  if (!mongoc_cursor_next(cursor.get(), &doc)) {
    bson_error_t error;
    if (mongoc_cursor_error(cursor.get(), &error)) throw DbError(error.message);
    return std::nullopt;
  }
  bson_iter_t it;
  bson_iter_t field;
  if (!bson_iter_init(&it, doc) || !bson_iter_find_descendant(&it, path.c_str(), &field)) return std::nullopt;
  switch (bson_iter_type(&field)) {
    case BSON_TYPE_INT32:
    case BSON_TYPE_INT64:
    case BSON_TYPE_DOUBLE:
    case BSON_TYPE_DECIMAL128:
      return bson_iter_type(&field);
    default:
      return std::nullopt;
  }
}

// The numeric kind in which the collection holds the field `name` of a new
// document: its kind in the first document (in the server's order) that
// holds the field and not null; none when no document does, when that one
// holds no number there, or when `name` names no plain field (a dot would
// read as a path, a leading "$" as an operator).
std::optional<bson_type_t> held_number_kind(mongoc_collection_t* coll, const std::string& name) {
  if (name.empty() || name.front() == '$' || name.find('.') != std::string::npos) return std::nullopt;
  BsonPtr filter = new_document();
  bson_t held;
  BSON_APPEND_DOCUMENT_BEGIN(filter.get(), name.c_str(), &held);
  BSON_APPEND_BOOL(&held, "$exists", true);
  BSON_APPEND_NULL(&held, "$ne");
  bson_append_document_end(filter.get(), &held);
  return stored_number_kind(coll, filter.get(), name);
}

// The document of the new row `data`, each field converted as the value of
// an edit in the numeric kind `kind_of` answers for it.
template <class KindOf>
BsonPtr new_row_document(const json::Value& data, KindOf kind_of) {
  BsonPtr doc = new_document();
  try {
    for (auto it = data.begin(); it != data.end(); ++it) {
      append_edit_value(doc.get(), it.key(), it.value(),
                        it.value().is_number() ? kind_of(it.key()) : std::optional<bson_type_t>());
    }
  } catch (const ConversionError& e) {
    throw DbError(e.message());
  }
  return doc;
}

std::int64_t reply_count(const bson_t* reply, const char* key) {
  bson_iter_t it;
  if (bson_iter_init_find(&it, reply, key) && BSON_ITER_HOLDS_NUMBER(&it)) return bson_iter_as_int64(&it);
  return 0;
}

// The document `filter` matches after an update, as `execute_query` writes
// it; none when the filter matches no document or several, or the read
// fails (logged: the update is done all the same).
std::optional<json::RawJsonObject> stored_document(mongoc_collection_t* coll, const bson_t* filter) {
  BsonPtr opts = new_document();
  BSON_APPEND_INT64(opts.get(), "limit", 2);
  CursorPtr cursor(mongoc_collection_find_with_opts(coll, filter, opts.get(), nullptr));
  json::RawArrayWriter rows;
  const bson_t* doc = nullptr;
  while (mongoc_cursor_next(cursor.get(), &doc)) append_document_row(rows.begin_element(), doc);
  bson_error_t error;
  if (mongoc_cursor_error(cursor.get(), &error)) {
    log_target("app_lib::db::mongo")->debug("the edited document was not read back: {}", error.message);
    return std::nullopt;
  }
  return db::only_row(std::move(rows).finish());
}

// The filter of the key values `pks`: each field matched by {"$eq": …},
// so that a key value in the shape of an operator ({"$ne": null}) is the
// literal document it is and matches only a key that holds it, never every
// document. A type wrapper ({"$oid": …}) still reads as the value it names.
BsonPtr key_filter(const json::Value& pks) {
  BsonPtr filter = new_document();
  try {
    for (auto it = pks.begin(); it != pks.end(); ++it) {
      if (it.key().find('\0') != std::string::npos) throw DbError("A field name must not contain a NUL character.");
      bson_t match;
      BSON_APPEND_DOCUMENT_BEGIN(filter.get(), it.key().c_str(), &match);
      append_json(&match, "$eq", it.value());
      bson_append_document_end(filter.get(), &match);
    }
  } catch (const ConversionError& e) {
    throw DbError(e.message());
  }
  return filter;
}

// Whether `field` can be named in $set: a dot there reads as a path into
// embedded documents. (A name that starts with "$" cannot be stored by
// $set nor by a replacement; the server's refusal is the answer.)
bool plain_field(std::string_view field) { return field.find('.') == std::string_view::npos; }

// The first document `filter` matches (with only the field `field` when
// it is given); none when none does.
std::optional<BsonPtr> first_document(mongoc_collection_t* coll, const bson_t* filter,
                                      const std::optional<std::string>& field) {
  BsonPtr opts = new_document();
  if (field) {
    bson_t projection;
    BSON_APPEND_DOCUMENT_BEGIN(opts.get(), "projection", &projection);
    BSON_APPEND_INT32(&projection, field->c_str(), 1);
    bson_append_document_end(opts.get(), &projection);
  }
  BSON_APPEND_INT64(opts.get(), "limit", 1);
  CursorPtr cursor(mongoc_collection_find_with_opts(coll, filter, opts.get(), nullptr));
  const bson_t* doc = nullptr;
  if (mongoc_cursor_next(cursor.get(), &doc)) return BsonPtr(bson_copy(doc));
  bson_error_t error;
  if (mongoc_cursor_error(cursor.get(), &error)) throw DbError(error.message);
  return std::nullopt;
}

// The field `field` (by its whole name, never as a path) of `doc`; false
// when `doc` has none.
bool find_field(const std::optional<BsonPtr>& doc, std::string_view field, bson_iter_t& out) {
  if (!doc) return false;
  const std::string name(field);
  return bson_iter_init(&out, doc->get()) && bson_iter_find(&out, name.c_str());
}

// `held` with the field `field` set to `value` (converted in the kinds
// that field holds), in its place, or added last when it has none.
BsonPtr with_field(const bson_t* held, std::string_view field, const json::Value& value) {
  BsonPtr out = new_document();
  bson_iter_t it;
  bool set = false;
  if (bson_iter_init(&it, held)) {
    while (bson_iter_next(&it)) {
      if (std::string_view(bson_iter_key(&it)) != field) {
        bson_append_iter(out.get(), nullptr, 0, &it);
        continue;
      }
      append_edit_value(out.get(), field, value, &it);
      set = true;
    }
  }
  if (!set) append_edit_value(out.get(), field, value, nullptr);
  return out;
}

// The filter of the one document `doc`: its _id.
BsonPtr id_filter(const bson_t* doc) {
  BsonPtr filter = new_document();
  bson_iter_t id;
  if (!bson_iter_init_find(&id, doc, "_id")) throw DbError("The document to update has no _id.");
  bson_t match;
  BSON_APPEND_DOCUMENT_BEGIN(filter.get(), "_id", &match);
  bson_append_iter(&match, "$eq", 3, &id);
  bson_append_document_end(filter.get(), &match);
  return filter;
}

}  // namespace

RowChangeResult MongoDriver::update_row(std::string_view table_name, const json::Value& pks, std::string_view column,
                                        const json::Value& value, OptText catalog, OptText schema,
                                        const OpContext& op) {
  // An empty filter matches every document: the update would land on
  // whichever one the server finds first.
  if (!pks.is_object() || pks.empty())
    throw DbError("An update needs the key values of the document (its _id); none were given.");
  std::string db_name = pick_database(catalog, schema);
  BsonPtr filter = key_filter(pks);
  if (column.find('\0') != std::string_view::npos) throw DbError("A field name must not contain a NUL character.");

  ClientPool::Lease lease = borrow(op);
  CollectionPtr coll = collection_of(lease.get(), db_name, std::string(table_name));
  // The value keeps the kinds of the value it replaces: the grid shows a
  // 32-bit integer, a double and a 64-bit integer alike, and an edit of
  // one (or of a document or an array holding it) must not turn it into
  // another; a wrapper the value comes in names its kind itself.
  const bool plain = plain_field(column);
  std::optional<BsonPtr> held;
  if (!plain) {
    held = first_document(coll.get(), filter.get(), std::nullopt);
  } else if (value.is_number() || value.is_structured()) {
    held = first_document(coll.get(), filter.get(), std::string(column));
  }
  bson_t reply;
  bson_error_t error;
  bool ok = false;
  if (plain) {
    bson_iter_t field;
    const bool found = find_field(held, column, field);
    BsonPtr update = new_document();
    bson_t set;
    BSON_APPEND_DOCUMENT_BEGIN(update.get(), "$set", &set);
    try {
      append_edit_value(&set, column, value, found ? &field : nullptr);
    } catch (const ConversionError& e) {
      bson_append_document_end(update.get(), &set);
      throw DbError(e.message());
    }
    bson_append_document_end(update.get(), &set);
    ok = mongoc_collection_update_one(coll.get(), filter.get(), update.get(), nullptr, &reply, &error);
  } else {
    // A field whose name holds a dot cannot be named in $set, which would
    // read it as a path ("a.b" as the field b of a) and change another
    // field than the one edited: the document is replaced by itself with
    // that one field changed.
    if (!held) {
      RowChangeResult none;
      none.query = "db." + std::string(table_name) + ".replaceOne(" + message_json(pks) + ", {...})";
      return none;
    }
    BsonPtr replacement;
    try {
      replacement = with_field(held->get(), column, value);
    } catch (const ConversionError& e) {
      throw DbError(e.message());
    }
    BsonPtr opts = new_document();
    BSON_APPEND_BOOL(opts.get(), "validate", false);  // the field's own name is no path
    ok = mongoc_collection_replace_one(coll.get(), id_filter(held->get()).get(), replacement.get(), opts.get(), &reply,
                                       &error);
  }
  std::int64_t changed = ok ? reply_count(&reply, "modifiedCount") : 0;
  const bool matched = ok && reply_count(&reply, "matchedCount") == 1;
  bson_destroy(&reply);
  if (!ok) throw DbError(error.message);

  RowChangeResult r;
  r.affectedRows = static_cast<std::uint64_t>(changed < 0 ? 0 : changed);
  if (matched) r.row = stored_document(coll.get(), filter.get());
  r.query = plain ? "db." + std::string(table_name) + ".updateOne(" + message_json(pks) + ", {\"$set\": {\"" +
                        std::string(column) + "\":...}})"
                  : "db." + std::string(table_name) + ".replaceOne(" + message_json(pks) + ", {...})";
  return r;
}

RowChangeResult MongoDriver::insert_row(std::string_view table_name, const json::Value& data, OptText catalog,
                                        OptText schema, const OpContext& op) {
  std::string db_name = pick_database(catalog, schema);
  if (!data.is_object()) throw DbError("A new document must be a JSON object of fields.");
  // Converted once before the server is asked anything, so that a value
  // that cannot be stored fails first.
  auto no_kind = [](const std::string&) { return std::optional<bson_type_t>(); };
  BsonPtr doc = new_row_document(data, no_kind);
  std::string text = "db." + std::string(table_name) + ".insertOne(" + message_json(data) + ")";
  ClientPool::Lease lease = borrow(op);
  CollectionPtr coll = collection_of(lease.get(), db_name, std::string(table_name));
  // The grid shows Int32, Int64, Double and Decimal128 values alike as
  // plain numbers, and a number typed into a new row must take the kind the
  // collection holds that field in, as an update keeps the kind of the
  // number it replaces.
  bool numbers = std::any_of(data.begin(), data.end(), [](const json::Value& v) { return v.is_number(); });
  if (numbers)
    doc = new_row_document(data, [&](const std::string& name) { return held_number_kind(coll.get(), name); });
  bson_error_t error;
  if (!mongoc_collection_insert_one(coll.get(), doc.get(), nullptr, nullptr, &error)) throw DbError(error.message);
  return RowChangeResult{1, std::move(text)};
}

db::BatchOutcome MongoDriver::insert_rows(std::string_view table_name, const db::RowBatch& batch, OptText catalog,
                                          OptText schema, const OpContext& op) {
  std::string db_name = pick_database(catalog, schema);
  ClientPool::Lease lease = borrow(op);
  CollectionPtr coll = collection_of(lease.get(), db_name, std::string(table_name));
  // One look-up per field and batch: per row it would search the
  // collection again for every number of every row (a whole scan each for
  // a field no document holds yet).
  std::unordered_map<std::string, std::optional<bson_type_t>> kinds;
  auto kind_of = [&](const std::string& name) {
    auto found = kinds.find(name);
    if (found == kinds.end()) found = kinds.emplace(name, held_number_kind(coll.get(), name)).first;
    return found->second;
  };
  db::BatchOutcome out;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    json::Value data = json::Value::object();
    for (std::size_t c = 0; c < batch.columns.size(); ++c) data[batch.columns[c]] = batch.value(i, c);
    try {
      BsonPtr doc = new_row_document(data, kind_of);
      bson_error_t error;
      if (!mongoc_collection_insert_one(coll.get(), doc.get(), nullptr, nullptr, &error)) throw DbError(error.message);
      ++out.inserted;
    } catch (const DbError& e) {
      out.failures.push_back({i, e.message()});
    }
  }
  return out;
}

void MongoDriver::create_table(const TableDefinition& definition, const OpContext& op) {
  if (definition.name.find('\0') != std::string::npos)
    throw DbError("A collection name must not contain a NUL character");
  // The database the row edits and `table_exists` use for the same
  // catalog, so an import that found no collection creates it where it
  // then writes.
  std::string db_name = pick_database(definition.catalog, definition.schema);
  ClientPool::Lease lease = borrow(op);
  DatabasePtr db = database_of(lease.get(), db_name);
  bson_error_t error;
  mongoc_collection_t* created = mongoc_database_create_collection(db.get(), definition.name.c_str(), nullptr, &error);
  if (!created) throw DbError(error.message);
  mongoc_collection_destroy(created);
}

}  // namespace tw::mongo
